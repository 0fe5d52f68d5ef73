// The push channel: pushes the admin interface sends to a push token wait here until the device
// that holds the token collects them. A device listens with a long-poll (GET /push/listen): the
// request is answered as soon as pushes for its token are waiting, or empty after a while, and
// the device asks again.
//
// A push stays queued until the device shows that it arrived: every push has an id, and each
// listen names the id of the last push the device took (`after`), which drops that push and the
// ones before it. So a push handed to a listener that has gone (the app quit while its request
// waited) is answered again to the device's next listen, and one that arrived is never answered
// twice. Ids grow across the server's runs too (they start from the time the hub was made), so
// an id the device kept from an earlier run acknowledges nothing of this one.
//
// It takes only what the device can deliver: a payload of at most kMaxPayloadBytes (the handler
// refuses larger ones), and every answer fits within the kMaxAnswerBytes the device reads.
// Bounded: at most kMaxQueuedBytes of payload text waiting in all, kMaxTokens tokens with pushes
// waiting (the one whose pushes are oldest is dropped for a new one) and kMaxPerToken pushes each
// (the oldest push is dropped), and at most `maxListeners` requests waiting at once, so that
// listeners never hold every worker thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ridor::server {

class PushHub {
 public:
  // The largest payload the device's push service delivers (its JSON text without spaces).
  static constexpr size_t kMaxPayloadBytes = 4096;
  // The largest listen answer the device reads.
  static constexpr size_t kMaxAnswerBytes = 1 << 20;
  static constexpr size_t kMaxQueuedBytes = 16 << 20;
  static constexpr size_t kMaxTokens = 1000;
  static constexpr size_t kMaxPerToken = 100;

  struct Push {
    uint64_t id = 0;
    std::string payload;  // the JSON object's text, without spaces
  };

  explicit PushHub(size_t maxListeners);

  // Queues a push (a JSON object's text of at most kMaxPayloadBytes) for the token and wakes its
  // listeners. How many listeners were waiting for it.
  size_t send(const std::string& token, std::string payload);

  enum class Outcome { kPushes, kTimeout, kBusy, kClosed };
  struct Collected {
    Outcome outcome = Outcome::kTimeout;
    std::vector<Push> pushes;  // in the order they were sent
  };
  // Drops the token's pushes up to the id `after` (those the device has taken), then answers the
  // ones still waiting, waiting up to `timeout` for the first one. The pushes answered stay
  // queued until a later call acknowledges them. kBusy at once when `maxListeners` requests
  // already wait; kClosed at once after shutdown(), which ends the wait of those waiting then
  // (they get the pushes waiting, or none).
  Collected collect(const std::string& token, std::optional<uint64_t> after,
                    std::chrono::milliseconds timeout);

  // Ends every listener's wait and refuses new ones (the server is stopping).
  void shutdown();

  size_t maxListeners() const { return maxListeners_; }
  // Listen requests waiting now.
  size_t listening();
  // Bytes of payload text waiting now.
  size_t queuedBytes();

 private:
  using Queues = std::map<std::string, std::deque<Push>>;
  // Drops the oldest push of the token, and the token once it has none left.
  void dropOldest(Queues::iterator queue);

  const size_t maxListeners_;
  std::mutex mutex_;
  std::condition_variable wake_;
  Queues queues_;  // never an empty queue
  std::map<std::string, size_t> listening_;  // listeners waiting, per token
  size_t listeners_ = 0;
  size_t queuedBytes_ = 0;
  const uint64_t firstId_;
  uint64_t nextId_;
  bool closed_ = false;
};

// The text of a listen answer that carries `pushes`:
// {"code":0,"message":"success","pushes":[{"id":N,"payload":{...}},...]}.
std::string listenAnswer(const std::vector<PushHub::Push>& pushes);

}  // namespace ridor::server
