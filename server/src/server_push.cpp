#include "server_push.h"

#include <algorithm>

#include "server_handlers.h"

namespace ridor::server {

size_t PushHub::send(const std::string& token, nlohmann::json payload) {
  std::lock_guard lock(mutex_);
  auto it = queues_.find(token);
  if (it == queues_.end()) {
    if (queues_.size() >= kMaxTokens) {
      auto oldest = std::min_element(queues_.begin(), queues_.end(), [](auto& a, auto& b) {
        return a.second.oldest < b.second.oldest;
      });
      queues_.erase(oldest);
    }
    it = queues_.emplace(token, Queue{}).first;
  }
  Queue& queue = it->second;
  if (queue.pushes.size() >= kMaxPerToken) queue.pushes.pop_front();
  if (queue.pushes.empty()) queue.oldest = sequence_;
  ++sequence_;
  queue.pushes.push_back(std::move(payload));
  wake_.notify_all();
  auto waiting = listening_.find(token);
  return waiting == listening_.end() ? 0 : waiting->second;
}

PushHub::Collected PushHub::collect(const std::string& token, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (closed_) return {Outcome::kClosed, {}};
  auto ready = [&] { return closed_ || queues_.count(token) > 0; };
  if (!ready()) {
    if (listeners_ >= maxListeners_) return {Outcome::kBusy, {}};
    ++listeners_;
    ++listening_[token];
    wake_.wait_for(lock, timeout, ready);
    --listeners_;
    if (--listening_[token] == 0) listening_.erase(token);
  }
  auto it = queues_.find(token);
  if (it == queues_.end()) return {closed_ ? Outcome::kClosed : Outcome::kTimeout, {}};
  Collected collected;
  collected.outcome = Outcome::kPushes;
  for (auto& push : it->second.pushes) collected.pushes.push_back(std::move(push));
  queues_.erase(it);
  return collected;
}

size_t PushHub::listening() {
  std::lock_guard lock(mutex_);
  return listeners_;
}

void PushHub::shutdown() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  wake_.notify_all();
}

namespace {

// How long one listen request waits at most, and by default; well within the clients' time-outs.
constexpr int kMaxWaitSeconds = 25;
constexpr int kDefaultWaitSeconds = 20;

// GET /push/listen?wait=SECONDS with the device's push token in "x-push-token" (a header, so
// that it never shows in a request log): {"code": 0, "pushes": [payload, ...]}, empty when none
// came within the wait.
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
  auto collected = c.pushes.collect(token, std::chrono::seconds(wait));
  switch (collected.outcome) {
    case PushHub::Outcome::kBusy:
      return sendError(res, kTooManyListeners, "too many devices listen for pushes", 503);
    case PushHub::Outcome::kClosed:
      return sendError(res, kInternalError, "the server is stopping", 503);
    default:
      break;
  }
  nlohmann::json pushes = nlohmann::json::array();
  for (auto& push : collected.pushes) pushes.push_back(std::move(push));
  sendJson(res, {{"code", kSuccess}, {"message", "success"}, {"pushes", std::move(pushes)}});
}

}  // namespace

void registerPushChannel(HttpServer& server, Context& context) {
  server.route("GET", "/push/listen",
               [&context](const Request& req, Response& res) { listen(context, req, res); });
}

}  // namespace ridor::server
