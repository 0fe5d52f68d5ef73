#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <unordered_set>
#include <vector>

#include "device/foundation/clock.h"

namespace device {

// The application's main run loop: the main queue, delayed tasks and one-shot
// timers. Tasks may be posted from any thread; they run one at a time on the
// thread that drives the loop (the main thread), in order of due time and,
// for equal times, in order of posting.
class RunLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;

  // The process's main loop. The thread that first asks for it is its main
  // thread.
  static RunLoop& main();

  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Replaces the clock (before tasks are scheduled). Defaults to SystemClock.
  void setClock(std::shared_ptr<Clock> clock);
  const Clock& clock() const;
  std::shared_ptr<Clock> sharedClock() const;

  // Any thread.
  void post(Task task);
  // Delays in seconds are taken to the nearest nanosecond, so decimal
  // delays add up exactly (1.001 s + 2.499 s is 3.5 s).
  TimerId postAfter(double seconds, Task task);
  TimerId postAfter(std::chrono::nanoseconds delay, Task task);
  // Cancels a delayed task or timer that has not run yet; false otherwise.
  bool cancel(TimerId id);

  // Drives the loop on the calling thread, which becomes the main thread.
  void run();   // until stop()
  void stop();  // any thread
  // Runs every task that is due now, including those they post for now.
  // Returns the number of tasks run.
  std::size_t runPending();
  // Runs due tasks, waiting for posts from other threads (and, with a real
  // clock, for delayed tasks), until `done` is true or `timeoutSeconds` of
  // real time have passed. Returns whether `done` became true.
  bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
  // Manual clock only: moves time forward by `seconds` (to the nearest
  // nanosecond), firing every task that falls due on the way at its own time.
  void advance(double seconds);
  void advance(std::chrono::nanoseconds by);

  bool isMainThread() const;
  void adoptCurrentThreadAsMain();
  std::size_t pendingCount() const;

  // Another event loop that shares the main thread (a toolkit's, such as
  // GLib's for a browser engine). While one is installed, the loop does not
  // sleep on its own: it lets the pump wait for and dispatch its events, so
  // the pump's callbacks run on the main thread between our tasks.
  class EventPump {
   public:
    virtual ~EventPump() = default;
    // Main thread: dispatches the pump's ready events, waiting at most
    // `maxWait` for one (zero: no waiting).
    virtual void pump(std::chrono::nanoseconds maxWait) = 0;
    // Any thread: ends a wait in pump() early (a task was posted).
    virtual void wakeUp() = 0;
  };
  // Installs (or, with nullptr, removes) the pump; main thread.
  void setEventPump(std::shared_ptr<EventPump> pump);

 private:
  struct Entry {
    Clock::Monotonic due;
    std::uint64_t seq;
    TimerId id;
    std::shared_ptr<Task> task;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.due != b.due ? a.due > b.due : a.seq > b.seq;
    }
  };

  TimerId schedule(Clock::Monotonic due, Task task);
  // Sleeps until `wakeAt` (steady clock), a post, or stop(); unlocks `lock`
  // while an event pump waits.
  void waitUntil(std::unique_lock<std::mutex>& lock,
                 std::optional<std::chrono::steady_clock::time_point> wakeAt);
  // Pops one due task under the lock; empty when none is due.
  std::shared_ptr<Task> popDue();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::priority_queue<Entry, std::vector<Entry>, Later> queue_;
  std::unordered_set<TimerId> live_;       // queued and not cancelled
  std::unordered_set<TimerId> cancelled_;  // still queued, to be skipped
  std::shared_ptr<Clock> clock_;
  std::uint64_t nextSeq_ = 1;
  bool stopRequested_ = false;
  std::thread::id mainThread_;
  std::shared_ptr<EventPump> pump_;
};

}  // namespace device
