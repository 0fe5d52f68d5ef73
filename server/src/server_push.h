// The push channel: pushes the admin interface sends to a push token wait here until the device
// that holds the token collects them. A device listens with a long-poll (GET /push/listen): the
// request is answered as soon as pushes for its token are waiting, or empty after a while, and
// the device asks again.
//
// Bounded: at most kMaxTokens tokens with pushes waiting (the one whose pushes are oldest is
// dropped for a new one), at most kMaxPerToken pushes each (the oldest is dropped), and at most
// `maxListeners` requests waiting at once, so that listeners never hold every worker thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ridor::server {

class PushHub {
 public:
  static constexpr size_t kMaxTokens = 1000;
  static constexpr size_t kMaxPerToken = 100;

  explicit PushHub(size_t maxListeners) : maxListeners_(maxListeners) {}

  // Queues a push for the token and wakes its listeners. How many listeners were waiting for it.
  size_t send(const std::string& token, nlohmann::json payload);

  enum class Outcome { kPushes, kTimeout, kBusy, kClosed };
  struct Collected {
    Outcome outcome = Outcome::kTimeout;
    std::vector<nlohmann::json> pushes;  // in the order they were sent
  };
  // Takes the pushes waiting for the token, waiting up to `timeout` for the first one. kBusy at
  // once when `maxListeners` requests already wait; kClosed once shutdown() was called.
  Collected collect(const std::string& token, std::chrono::milliseconds timeout);

  // Wakes every listener and refuses new ones (the server is stopping).
  void shutdown();

  size_t maxListeners() const { return maxListeners_; }
  // Listen requests waiting now.
  size_t listening();

 private:
  struct Queue {
    std::deque<nlohmann::json> pushes;
    uint64_t oldest = 0;  // sequence number of its oldest push
  };

  const size_t maxListeners_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Queue> queues_;
  std::map<std::string, size_t> listening_;  // listeners waiting, per token
  size_t listeners_ = 0;
  uint64_t sequence_ = 0;
  bool closed_ = false;
};

}  // namespace ridor::server
