#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A web server on a free port of 127.0.0.1 whose page never comes: it holds
// every client at one stage of a page load, until it is destroyed.
class StallingPeer {
 public:
  enum class Stage {
    Connected,  // takes the connection, never reads nor sends a byte
    Handshake,  // reads the client's opening (its TLS hello), never answers it
    Request,    // reads the whole request, never answers it
    Answer,     // sends the answer's head and the start of its page, never the rest
  };

  // Over TLS with the material in `tlsDir` (made, or reused as the platform
  // server and HttpsServer reuse it) when given; plain HTTP otherwise.
  StallingPeer(Stage stage, const std::optional<std::filesystem::path>& tlsDir);
  ~StallingPeer();
  StallingPeer(const StallingPeer&) = delete;
  StallingPeer& operator=(const StallingPeer&) = delete;

  bool start();
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string baseUrl() const;
  // How many clients got as far as the stage: connected, sent their
  // opening, sent their request, got the start of the answer.
  int reached() const { return reached_.load(); }

 private:
  void holdConnections();
  void reachedOne();

  const Stage stage_;
  const bool tls_;
  int port_ = 0;
  std::atomic<int> reached_{0};
  // Connected and Handshake: a listener of our own.
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  // Request and Answer: an HTTP server whose handler waits until released.
  std::unique_ptr<httplib::Server> http_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::thread thread_;
};

}  // namespace testsupport
