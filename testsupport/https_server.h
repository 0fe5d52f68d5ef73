#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace testsupport {

// An HTTPS server on 127.0.0.1 with a free port and its own local CA, for
// tests that need a peer with answers of their own making. Routes are added
// on server() before start().
class HttpsServer {
 public:
  // Makes (or reuses) TLS material in `tlsDir`.
  explicit HttpsServer(const std::filesystem::path& tlsDir);
  ~HttpsServer();

  httplib::Server& server() { return *server_; }
  bool start();
  void stop();

  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string hostPort() const;
  // "https://127.0.0.1:<port>"
  std::string baseUrl() const;
  // The CA certificate that clients must trust.
  const std::filesystem::path& caFile() const { return caFile_; }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::filesystem::path caFile_;
  int port_ = 0;
};

}  // namespace testsupport
