/*
 * Supplies the ServerTest fixture. SetUp loads the sample configuration and lets a subclass change
 * it through configure(). It then sets the fixed options, lets configureServer() override them,
 * and starts a PlatformServer with an in-memory database and TLS files under the fixture's private
 * TempDir. Each request helper builds a fresh client with client(), sends one request and turns
 * the result into an Answer with toAnswer(). An Answer's code() and text() read fields of a JSON
 * object body without throwing.
 */
#include "test_server.h"

#include <cstdlib>

#include "testsupport/admin_client.h"

namespace ridor::server::testing {

using nlohmann::json;

int Answer::code() const {
  // Gives -1 for a non-object body, a missing key or a non-integer value; for example {"code":"0"}
  // gives -1 because the value is a string.
  if (!json.is_object()) return -1;
  auto it = json.find("code");
  return it != json.end() && it->is_number_integer() ? it->get<int>() : -1;
}

std::string Answer::text(const char* key) const {
  // An empty result cannot tell a missing or non-string value from an empty string.
  if (!json.is_object()) return {};
  auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string sampleConfigPath() {
  return std::string(RIDOR_SOURCE_DIR) + "/server/sample-config.json";
}

Config sampleConfig() {
  ConfigResult result = loadConfig(sampleConfigPath());
  // EXPECT rather than ASSERT because fatal assertions only work in void functions: the test is
  // marked failed and carries on with a default Config.
  EXPECT_TRUE(result.config.has_value()) << result.error;
  return result.config.value_or(Config{});
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ridor-server-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, which is why the pattern is a writable std::string; on
  // failure path_ stays empty, and SetUp asserts against that.
  if (char* made = mkdtemp(pattern.data())) path_ = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void ServerTest::SetUp() {
  ASSERT_FALSE(dir_.path().empty());
  ServerOptions options;
  options.config = sampleConfig();
  // configure() edits only the configuration; configureServer() runs after dbPath, port and the
  // rest are set, so it can override any of them.
  configure(options.config);
  options.dbPath = ":memory:";
  options.https = https_;
  options.tlsDir = (dir_.path() / "tls").string();
  // Port 0 asks for a free port rather than a fixed one, so tests can run side by side.
  options.port = 0;
  options.threads = 16;
  configureServer(options);
  std::string error;
  server_ = PlatformServer::create(std::move(options), &error);
  ASSERT_TRUE(server_) << error;
  // If SetUp stops here, gtest still calls TearDown, which stops the created server.
  ASSERT_TRUE(server_->start(&error)) << error;
}

void ServerTest::TearDown() {
  // The null check covers a SetUp that failed before or at create().
  if (server_) server_->stop();
}

std::unique_ptr<httplib::Client> ServerTest::client() const {
  auto client = std::make_unique<httplib::Client>(server_->baseUrl());
  // With https_ set, the client trusts only the server's generated CA; a subclass that clears
  // https_ before SetUp gets plain HTTP.
  if (https_) {
    client->set_ca_cert_path(server_->caCertPath());
    client->enable_server_certificate_verification(true);
  }
  // httplib takes these in seconds.
  client->set_connection_timeout(5);
  client->set_read_timeout(10);
  return client;
}

Answer toAnswer(const httplib::Result& result) {
  Answer answer;
  // A transport failure leaves received false and status 0.
  if (!result) return answer;
  answer.received = true;
  answer.status = result->status;
  answer.body = result->body;
  // Parsing without exceptions turns a non-JSON body into a discarded value, so code() then yields
  // -1.
  answer.json = json::parse(answer.body, nullptr, false);
  return answer;
}

namespace {

httplib::Headers headers(const std::string& token) {
  httplib::Headers h = {{"Accept", "application/json"}};
  // The token header is sent only when the token is non-empty, so the default "" makes an
  // unauthenticated request.
  if (!token.empty()) h.emplace("x-user-token", token);
  return h;
}

}  // namespace

Answer ServerTest::get(const std::string& path, const std::string& token) const {
  return toAnswer(client()->Get(path.c_str(), headers(token)));
}

Answer ServerTest::post(const std::string& path, const json& body, const std::string& token) const {
  // postRaw takes the body as text, so a test can also send malformed JSON.
  return postRaw(path, body.dump(2), token);
}

Answer ServerTest::postRaw(const std::string& path, const std::string& body,
                           const std::string& token) const {
  return toAnswer(client()->Post(path.c_str(), headers(token), body, "application/json"));
}

Answer ServerTest::admin(const std::string& method, const std::string& path, const json& body,
                         const httplib::Headers& headers) const {
  // Goes through adminRequest, which adds the admin secret, instead of client().
  return toAnswer(testsupport::adminRequest(*server_, method, path, body, headers));
}

json ServerTest::loginBody(const std::string& deviceKey) const {
  // As the SDK builds it: every value a text, empty identity of a guest left out.
  return {{"idpKey", "1"},       {"gameKey", kGameKey}, {"deviceKey", deviceKey},
          {"carrier", "wifi"},   {"countryCode", "kr"}, {"utc", "9.00"},
          {"language", "ko_kr"}, {"market", "1"},       {"model", "iPhone15,2"},
          {"os", "1"},           {"osVersion", "17.0"}, {"sdkVersion", "0.9.1"},
          {"gameVersion", "1.0"}};
}

Session ServerTest::guestLogin(const std::string& deviceKey) {
  Answer answer = post("/v1.0/account/login", loginBody(deviceKey));
  EXPECT_EQ(answer.code(), 0) << answer.body;
  // A failed login is recorded as a test failure, and all three fields then come back empty.
  return {answer.text("userKey"), answer.text("accessToken"), answer.text("refreshToken")};
}

}  // namespace ridor::server::testing
