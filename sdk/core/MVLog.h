#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/foundation/log_line.h"
#include "sdk/core/MVFormat.h"

// Listener of the log; both operations are optional (the defaults do nothing).
class MVLogDelegate {
 public:
  virtual ~MVLogDelegate() = default;
  // A line is about to be stored.
  virtual void didPushedLog(const std::string& line) {}
  // The log has just been told to clear, before the lines are dropped.
  virtual void didClearedLog() {}
};

// The SDK's one log: every line is echoed to the system log (standard error)
// and kept in memory, as a list and as one text, at most kMaxLines lines,
// the oldest dropped first. Silent in the real service mode. Appends, drops
// and clears from any thread are serialised.
class MVLog {
 public:
  static constexpr std::size_t kMaxLines = 10000;
  // Largest line kept or echoed, in bytes: the device's one log-line cap. A
  // longer line is cut (on a character boundary) and ends with kCutMarker,
  // so that one huge answer or push cannot make the log hold hundreds of
  // megabytes; a message is formatted no further than the cap.
  static constexpr std::size_t kMaxLineBytes = device::kMaxLogLineBytes;
  static constexpr std::string_view kCutMarker = device::kLogLineCutMarker;
  // `text` cut to at most `maxBytes` bytes, the marker included, when it is longer.
  static std::string capped(std::string text, std::size_t maxBytes = kMaxLineBytes);

  static MVLog& sharedManager();

  template <typename... Args>
  static void pushLog(std::string_view format, const Args&... args) {
    if (isSilenced()) return;
    // One byte past the cap is enough to know that the line is cut.
    pushMessage(MVFormatUpTo(kMaxLineBytes + 1, format, args...));
  }
  static void pushMessage(const std::string& message);
  static void clearLogs();

  void addLogData(const std::string& line);
  void popLogData();

  // Every held line followed by "\n"; absent until the first line is stored.
  std::optional<std::string> logText() const;
  void setLogText(std::optional<std::string> text);
  std::vector<std::string> logs() const;
  std::size_t lineCount() const;

  void setDelegate(std::weak_ptr<MVLogDelegate> delegate);
  std::shared_ptr<MVLogDelegate> delegate() const;

  // Whether the system-log echo goes to standard error (on by default;
  // programs that draw on the terminal turn it off).
  static void setEchoEnabled(bool enabled);

 private:
  static bool isSilenced();
  void popLocked();

  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
  bool hasLines_ = false;  // the list exists once a line was stored
  // logText is text_ from head_ on: dropping the oldest line moves head_,
  // and the dead prefix is compacted once it is half the buffer, so an
  // append at the cap costs O(1) amortised instead of a copy of the log.
  std::string text_;
  std::size_t head_ = 0;
  bool hasText_ = false;
  std::weak_ptr<MVLogDelegate> delegate_;
};
