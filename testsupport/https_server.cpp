#include "testsupport/https_server.h"

#include <chrono>
#include <stdexcept>

#include "server_tls.h"
#include "testsupport/wait.h"

namespace testsupport {

HttpsServer::HttpsServer(const std::filesystem::path& tlsDir) {
  std::string error;
  auto files = ridor::server::ensureTlsMaterial(tlsDir.string(), &error);
  // The constructor has no other way to report missing TLS material, so it throws.
  if (!files) throw std::runtime_error("TLS material: " + error);
  caFile_ = files->caCert;
  server_ =
      std::make_unique<httplib::SSLServer>(files->serverCert.c_str(), files->serverKey.c_str());
  server_->set_keep_alive_timeout(1);
}

HttpsServer::~HttpsServer() {
  stop();
}

bool HttpsServer::start() {
  if (!server_->is_valid()) return false;
  // Binding before the thread starts means port_ is known when start() returns; a negative port
  // means the bind failed.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits for the listen loop to run, so a request made right after start() finds the server.
  return pollUntil([&] { return server_->is_running(); });
}

void HttpsServer::stop() {
  // The joinable check lets stop() run twice, as it does when the destructor follows an explicit
  // stop or a failed start.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string HttpsServer::hostPort() const {
  return "127.0.0.1:" + std::to_string(port_);
}
std::string HttpsServer::baseUrl() const {
  return "https://" + hostPort();
}

}  // namespace testsupport
