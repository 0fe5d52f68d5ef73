// Test fixture: a platform server on a free loopback port with a temporary directory (TLS
// material) and a private in-memory database, and an HTTPS client that verifies the server's
// certificate against the generated ca.pem.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform_server.h"
#include "result_codes.h"
#include "testsupport/wait.h"

namespace ridor::server::testing {

inline constexpr const char* kGameKey = "C1F8294BE3A0C57F82D14E9B6A0F3C28";

// One answer as a client sees it.
struct Answer {
  bool received = false;  // false: transport failure (no answer)
  int status = 0;
  std::string body;
  nlohmann::json json;  // discarded when the body is not JSON

  // The "code" of a JSON object answer; -1 when there is none.
  int code() const;
  std::string text(const char* key) const;
};

// The answer a test client got (or did not get) for one request.
Answer toAnswer(const httplib::Result& result);

struct Session {
  std::string userKey;
  std::string accessToken;
  std::string refreshToken;
};

// The sample configuration, which the tests use as the server's configuration.
Config sampleConfig();
std::string sampleConfigPath();

// A private temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Lets a test change the configuration before the server starts.
  virtual void configure(Config&) {}
  // Lets a test change the server's options (after configure()).
  virtual void configureServer(ServerOptions&) {}

  std::unique_ptr<httplib::Client> client() const;
  Answer get(const std::string& path, const std::string& token = "") const;
  Answer post(const std::string& path, const nlohmann::json& body,
              const std::string& token = "") const;
  Answer postRaw(const std::string& path, const std::string& body,
                 const std::string& token = "") const;
  // An admin request with the server's admin secret; a POST sends `body` as JSON.
  Answer admin(const std::string& method, const std::string& path,
               const nlohmann::json& body = nlohmann::json::object(),
               const httplib::Headers& headers = {}) const;

  // A guest login that must succeed.
  Session guestLogin(const std::string& deviceKey);
  nlohmann::json loginBody(const std::string& deviceKey) const;

  TempDir dir_;
  std::unique_ptr<PlatformServer> server_;
  bool https_ = true;
};

}  // namespace ridor::server::testing
