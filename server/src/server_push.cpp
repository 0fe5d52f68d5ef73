#include "server_push.h"

#include <algorithm>
#include <string_view>

#include "server_handlers.h"

namespace ridor::server {

namespace {

constexpr std::string_view kAnswerHead = R"({"code":0,"message":"success","pushes":[)";
constexpr std::string_view kAnswerTail = "]}";
constexpr std::string_view kEntryHead = R"({"id":)";
constexpr std::string_view kEntryPayload = R"(,"payload":)";
// An entry's text beside its payload: the keys, an id of up to 20 digits, the brace and a comma.
constexpr size_t kEntryOverhead = kEntryHead.size() + 20 + kEntryPayload.size() + 2;
// An answer carries the pushes of one token, at most kMaxPerToken of them: so every answer, all
// of a token's pushes at their largest, fits within what the device reads.
static_assert(kAnswerHead.size() + kAnswerTail.size() +
                  PushHub::kMaxPerToken * (PushHub::kMaxPayloadBytes + kEntryOverhead) <=
              PushHub::kMaxAnswerBytes);

uint64_t microsecondsNow() {
  return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

}  // namespace

PushHub::PushHub(size_t maxListeners)
    : maxListeners_(maxListeners), firstId_(microsecondsNow()), nextId_(firstId_) {}

void PushHub::dropOldest(Queues::iterator queue) {
  queuedBytes_ -= queue->second.front().payload.size();
  queue->second.pop_front();
  if (queue->second.empty()) queues_.erase(queue);
}

size_t PushHub::send(const std::string& token, std::string payload) {
  std::lock_guard lock(mutex_);
  // The token whose first push is the oldest of all.
  auto oldest = [this] {
    return std::min_element(queues_.begin(), queues_.end(), [](auto& a, auto& b) {
      return a.second.front().id < b.second.front().id;
    });
  };
  auto it = queues_.find(token);
  if (it == queues_.end() && queues_.size() >= kMaxTokens) {
    auto dropped = oldest();
    for (const auto& push : dropped->second) queuedBytes_ -= push.payload.size();
    queues_.erase(dropped);
  }
  if (it != queues_.end() && it->second.size() >= kMaxPerToken) dropOldest(it);
  while (!queues_.empty() && queuedBytes_ + payload.size() > kMaxQueuedBytes) dropOldest(oldest());
  queuedBytes_ += payload.size();
  queues_[token].push_back({nextId_++, std::move(payload)});
  wake_.notify_all();
  auto waiting = listening_.find(token);
  return waiting == listening_.end() ? 0 : waiting->second;
}

PushHub::Collected PushHub::collect(const std::string& token, std::optional<uint64_t> after,
                                    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (closed_) return {Outcome::kClosed, {}};
  // An id this run never gave (a clock that ran ahead in an earlier run) acknowledges nothing.
  if (after && *after >= firstId_ && *after < nextId_) {
    auto it = queues_.find(token);
    while (it != queues_.end() && it->second.front().id <= *after) {
      const bool last = it->second.size() == 1;
      dropOldest(it);
      if (last) it = queues_.end();
    }
  }
  auto ready = [&] { return closed_ || queues_.count(token) > 0; };
  if (!ready()) {
    if (listeners_ >= maxListeners_) return {Outcome::kBusy, {}};
    ++listeners_;
    ++listening_[token];
    wake_.wait_for(lock, timeout, ready);
    --listeners_;
    if (--listening_[token] == 0) listening_.erase(token);
  }
  // A listener woken by the server's stop is answered as at the end of its wait.
  auto it = queues_.find(token);
  if (it == queues_.end()) return {Outcome::kTimeout, {}};
  return {Outcome::kPushes, {it->second.begin(), it->second.end()}};
}

size_t PushHub::listening() {
  std::lock_guard lock(mutex_);
  return listeners_;
}

size_t PushHub::queuedBytes() {
  std::lock_guard lock(mutex_);
  return queuedBytes_;
}

void PushHub::shutdown() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  wake_.notify_all();
}

std::string listenAnswer(const std::vector<PushHub::Push>& pushes) {
  std::string text(kAnswerHead);
  for (const auto& push : pushes) {
    if (&push != &pushes.front()) text += ',';
    text += kEntryHead;
    text += std::to_string(push.id);
    text += kEntryPayload;
    text += push.payload;
    text += '}';
  }
  text += kAnswerTail;
  return text;
}

namespace {

// How long one listen request waits at most, and by default; well within the clients' time-outs.
constexpr int kMaxWaitSeconds = 25;
constexpr int kDefaultWaitSeconds = 20;

// GET /push/listen?wait=SECONDS&after=ID with the device's push token in "x-push-token" (a
// header, so that it never shows in a request log): {"code": 0, "pushes": [{"id": ID,
// "payload": {...}}, ...]}, empty when none came within the wait. "after" is the id of the last
// push the device took, absent when it has taken none.
void listen(Context& c, const Request& req, Response& res) {
  const std::string token = req.header("x-push-token");
  if (token.empty() || token.size() > 4096) {
    return sendError(res, kBadField, "\"x-push-token\" must name the device's push token", 400);
  }
  int wait = kDefaultWaitSeconds;
  if (req.hasParam("wait")) {
    try {
      wait = std::stoi(req.param("wait"));
    } catch (const std::exception&) {
      wait = -1;
    }
    if (wait < 0 || wait > kMaxWaitSeconds) {
      return sendError(
          res, kBadField,
          "\"wait\" must be a whole number from 0 to " + std::to_string(kMaxWaitSeconds), 400);
    }
  }
  std::optional<uint64_t> after;
  if (req.hasParam("after")) {
    const std::string text = req.param("after");
    size_t end = 0;
    try {
      if (!text.empty() && text.front() != '-' && text.front() != '+') {
        after = std::stoull(text, &end);
      }
    } catch (const std::exception&) {
    }
    if (!after || end != text.size()) {
      return sendError(res, kBadField, "\"after\" must be the id of a push", 400);
    }
  }
  auto collected = c.pushes.collect(token, after, std::chrono::seconds(wait));
  switch (collected.outcome) {
    case PushHub::Outcome::kBusy:
      return sendError(res, kTooManyListeners, "too many devices listen for pushes", 503);
    case PushHub::Outcome::kClosed:
      return sendError(res, kInternalError, "the server is stopping", 503);
    default:
      break;
  }
  res.setHeader("Cache-Control", "no-store");
  res.setContent(listenAnswer(collected.pushes), "application/json");
}

}  // namespace

void registerPushChannel(HttpServer& server, Context& context) {
  server.route("GET", "/push/listen",
               [&context](const Request& req, Response& res) { listen(context, req, res); });
}

}  // namespace ridor::server
