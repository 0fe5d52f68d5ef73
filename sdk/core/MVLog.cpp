#include "sdk/core/MVLog.h"

#include <atomic>
#include <cstdio>

#include "device/foundation/run_loop.h"
#include "device/foundation/system_facts.h"
#include "sdk/core/RIDOR.h"

namespace {
std::atomic<bool> echoEnabled{true};
}

MVLog& MVLog::sharedManager() {
  static MVLog log;
  return log;
}

bool MVLog::isSilenced() {
  return RIDOR::currentServiceMode() == EServiceModeReal;
}

void MVLog::setEchoEnabled(bool enabled) {
  echoEnabled = enabled;
}

std::string MVLog::capped(std::string text, std::size_t maxBytes) {
  return device::cappedLogLine(std::move(text), maxBytes);
}

void MVLog::pushMessage(const std::string& message) {
  if (isSilenced()) return;
  const auto now = device::RunLoop::main().clock().wallNow();
  const std::string head =
      MVFormat("[%@] [MVLOG] ", device::formatDate(now, "%Y-%m-%d %H:%M:%S", false, true));
  // The whole stored line, head included, keeps to the cap: the message is
  // cut once, and the echo shows the same cut message.
  const std::string shown = capped(message, kMaxLineBytes - head.size());
  // The echo may reach a terminal: texts from outside (a server's user key,
  // a push's address) are shown made printable there, and kept as they came.
  // Spelling out a control character takes up to six bytes, so the echo is
  // cut again after it is made printable.
  if (echoEnabled) std::fprintf(stderr, "%s\n", device::printableLogLine(shown).c_str());
  sharedManager().addLogData(head + shown);
}

void MVLog::addLogData(const std::string& original) {
  if (isSilenced()) return;
  const std::string line = capped(original);
  if (auto d = delegate()) d->didPushedLog(line);
  std::lock_guard lock(mutex_);
  hasLines_ = true;
  if (lines_.size() >= kMaxLines) popLocked();
  lines_.push_back(line);
  hasText_ = true;
  text_ += line;
  text_ += '\n';
}

void MVLog::popLogData() {
  if (isSilenced()) return;
  std::lock_guard lock(mutex_);
  popLocked();
}

void MVLog::popLocked() {
  if (lines_.empty()) return;
  head_ += lines_.front().size() + 1;
  if (head_ > text_.size()) head_ = text_.size();
  lines_.pop_front();
  if (head_ > text_.size() / 2) {
    text_.erase(0, head_);
    head_ = 0;
  }
}

void MVLog::clearLogs() {
  if (isSilenced()) return;
  MVLog& log = sharedManager();
  {
    std::lock_guard lock(log.mutex_);
    if (log.lines_.empty()) return;
  }
  if (auto d = log.delegate()) d->didClearedLog();
  std::lock_guard lock(log.mutex_);
  log.text_.clear();
  log.head_ = 0;
  log.hasText_ = true;
  log.lines_.clear();
}

std::optional<std::string> MVLog::logText() const {
  std::lock_guard lock(mutex_);
  if (!hasText_) return std::nullopt;
  return text_.substr(head_);
}

void MVLog::setLogText(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  hasText_ = text.has_value();
  text_ = text.value_or("");
  head_ = 0;
}

std::vector<std::string> MVLog::logs() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

std::size_t MVLog::lineCount() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

void MVLog::setDelegate(std::weak_ptr<MVLogDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<MVLogDelegate> MVLog::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}
