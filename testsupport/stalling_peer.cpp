#include "testsupport/stalling_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "device/foundation/run_loop.h"
#include "server_tls.h"
#include "testsupport/loopback_peers.h"
#include "testsupport/wait.h"

namespace testsupport {

StallingPeer::StallingPeer(Stage stage, const std::optional<std::filesystem::path>& tlsDir)
    : stage_(stage), tls_(tlsDir.has_value()) {
  if (stage_ == Stage::Connected || stage_ == Stage::Handshake) return;
  if (tls_) {
    std::string error;
    auto files = ridor::server::ensureTlsMaterial(tlsDir->string(), &error);
    if (!files) throw std::runtime_error("TLS material: " + error);
    http_ =
        std::make_unique<httplib::SSLServer>(files->serverCert.c_str(), files->serverKey.c_str());
  } else {
    http_ = std::make_unique<httplib::Server>();
  }
  auto hold = [this] {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return release_; });
  };
  if (stage_ == Stage::Request) {
    http_->Get(".*", [this, hold](const httplib::Request&, httplib::Response& res) {
      reachedOne();
      hold();
      res.status = 503;
    });
  } else {
    // A length is announced (a page sent in chunks would be compressed, and
    // so held back whole, for a client that takes gzip).
    http_->Get(".*", [this, hold](const httplib::Request&, httplib::Response& res) {
      const std::string start =
          "<!DOCTYPE html><html><head><title>Never ends</title></head><body><p>" +
          std::string(4096, 'x') + "</p>";
      res.set_content_provider(start.size() + 4096, "text/html",
                               [this, hold, start](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) {
                                   sink.write(start.data(), start.size());
                                   reachedOne();
                                 }
                                 hold();
                                 return false;  // ends the connection without the rest
                               });
    });
  }
}

StallingPeer::~StallingPeer() {
  {
    std::lock_guard lock(mutex_);
    release_ = true;
  }
  released_.notify_all();
  if (http_) {
    if (thread_.joinable()) {
      http_->stop();
      thread_.join();
    }
    return;
  }
  if (thread_.joinable()) {
    const char stop = 0;
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : {listener_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

bool StallingPeer::start() {
  if (http_) {
    port_ = http_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { http_->listen_after_bind(); });
    return pollUntil([&] { return http_->is_running(); });
  }
  listener_ = detail::boundLoopbackSocket(&port_);
  if (listener_ < 0 || ::listen(listener_, 64) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) return false;
  thread_ = std::thread([this] { holdConnections(); });
  return true;
}

// A test waits for a client to get this far by running the main run loop,
// which sleeps until something is posted to it.
void StallingPeer::reachedOne() {
  ++reached_;
  device::RunLoop::main().post([] {});
}

std::string StallingPeer::baseUrl() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Takes every connection; at the Handshake stage also reads what each client
// sends (and drops it), so that its opening was taken but never answered.
void StallingPeer::holdConnections() {
  struct Held {
    int fd;
    bool opened = false;
  };
  std::vector<Held> held;
  for (;;) {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (stage_ == Stage::Handshake)
      for (const auto& connection : held) fds.push_back({connection.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[1].revents) break;
    for (std::size_t i = fds.size(); i-- > 2;) {
      if (!fds[i].revents) continue;
      auto& connection = held[i - 2];
      char scratch[4096];
      if (::read(connection.fd, scratch, sizeof scratch) <= 0) {
        // The client went away.
        ::close(connection.fd);
        held.erase(held.begin() + std::ptrdiff_t(i - 2));
      } else if (!std::exchange(connection.opened, true)) {
        reachedOne();
      }
    }
    if (fds[0].revents) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      held.push_back({connection});
      if (stage_ == Stage::Connected) reachedOne();
    }
  }
  for (const auto& connection : held) ::close(connection.fd);
}

}  // namespace testsupport
