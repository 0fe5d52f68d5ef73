/*
 * Keeps tasks in a priority queue ordered by due time, then by a sequence number that is also the
 * task's id, so tasks due at the same time run in posting order. Cancellation is lazy: cancelled
 * ids stay queued until popDue drops them. Every driver pops one due task under the lock and runs
 * it unlocked, so tasks may post or cancel freely. Sleeping goes through the condition variable
 * or, when one is installed, the event pump.
 */
#include "device/foundation/run_loop.h"

#include <algorithm>
#include <chrono>

namespace device {

RunLoop& RunLoop::main() {
  static RunLoop loop;
  return loop;
}

RunLoop::RunLoop()
    : clock_(std::make_shared<SystemClock>()), mainThread_(std::this_thread::get_id()) {}

RunLoop::~RunLoop() = default;

void RunLoop::setClock(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(mutex_);
  // nullptr puts a SystemClock back.
  clock_ = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

const Clock& RunLoop::clock() const {
  std::lock_guard lock(mutex_);
  return *clock_;
}

std::shared_ptr<Clock> RunLoop::sharedClock() const {
  std::lock_guard lock(mutex_);
  return clock_;
}

// Both the condition variable and the pump are woken, so a sleeping loop recomputes its wake time.
RunLoop::TimerId RunLoop::schedule(Clock::Monotonic due, Task task) {
  TimerId id;
  std::shared_ptr<EventPump> pump;
  {
    std::lock_guard lock(mutex_);
    id = nextSeq_++;
    queue_.push(Entry{due, id, id, std::make_shared<Task>(std::move(task))});
    live_.insert(id);
    pump = pump_;
  }
  wake_.notify_all();
  if (pump) pump->wakeUp();
  return id;
}

void RunLoop::setEventPump(std::shared_ptr<EventPump> pump) {
  std::lock_guard lock(mutex_);
  pump_ = std::move(pump);
}

void RunLoop::waitUntil(std::unique_lock<std::mutex>& lock,
                        std::optional<std::chrono::steady_clock::time_point> wakeAt) {
  if (!pump_) {
    if (wakeAt) {
      wake_.wait_until(lock, *wakeAt);
    } else {
      wake_.wait(lock);
    }
    return;
  }
  // The pump sleeps in its own poll; posts and stop() wake it up.
  auto pump = pump_;
  // With no due time the pump waits at most an hour before the loop checks again; a due time
  // already past gives a zero wait.
  auto wait = std::chrono::nanoseconds(std::chrono::hours(1));
  if (wakeAt) {
    wait =
        std::max(std::chrono::nanoseconds(0), std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  *wakeAt - std::chrono::steady_clock::now()));
  }
  // The lock is released while the pump waits, so other threads and the pump's callbacks can post.
  lock.unlock();
  pump->pump(wait);
  lock.lock();
}

void RunLoop::post(Task task) {
  schedule(sharedClock()->now(), std::move(task));
}

RunLoop::TimerId RunLoop::postAfter(double seconds, Task task) {
  return postAfter(toNanoseconds(seconds), std::move(task));
}

RunLoop::TimerId RunLoop::postAfter(std::chrono::nanoseconds delay, Task task) {
  return schedule(sharedClock()->now() + std::max(delay, std::chrono::nanoseconds(0)),
                  std::move(task));
}

bool RunLoop::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  // A task that has run or was already cancelled gives false; its entry leaves the queue only when
  // popDue reaches it.
  if (live_.erase(id) == 0) return false;
  cancelled_.insert(id);
  return true;
}

std::shared_ptr<RunLoop::Task> RunLoop::popDue() {
  while (!queue_.empty()) {
    const Entry& top = queue_.top();
    // Only the earliest entry matters: when it is not due, nothing is.
    if (top.due > clock_->now()) return nullptr;
    auto task = top.task;
    TimerId id = top.id;
    queue_.pop();
    live_.erase(id);
    if (cancelled_.erase(id) > 0) continue;
    return task;
  }
  return nullptr;
}

std::size_t RunLoop::runPending() {
  std::shared_ptr<EventPump> pump;
  {
    std::lock_guard lock(mutex_);
    pump = pump_;
  }
  // The other loop's ready events count as pending work too.
  if (pump) pump->pump(std::chrono::nanoseconds(0));
  std::size_t ran = 0;
  for (;;) {
    std::shared_ptr<Task> task;
    {
      std::lock_guard lock(mutex_);
      task = popDue();
    }
    if (!task) return ran;
    // An empty task is counted but not called.
    if (*task) (*task)();
    ++ran;
  }
}

bool RunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + toNanoseconds(timeoutSeconds);
  for (;;) {
    runPending();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    // stop() ends runUntil with done()'s answer. Because runUntil does not clear the flag on
    // entry, a stop() made before the call ends it after one pass.
    if (stopRequested_) {
      stopRequested_ = false;
      return done();
    }
    // With a manual clock the wait ends only at the deadline, on a post or on stop(), since manual
    // time does not pass by itself.
    auto wakeAt = deadline;
    if (!queue_.empty()) {
      const auto due = queue_.top().due;
      // A task fell due while tasks ran, so the loop runs again without sleeping.
      if (due <= clock_->now()) continue;
      if (!clock_->isManual()) {
        // Real clock: the monotonic clock is steady_clock, so due times are comparable.
        wakeAt = std::min(wakeAt, due);
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return done();
    waitUntil(lock, wakeAt);
  }
}

void RunLoop::run() {
  adoptCurrentThreadAsMain();
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = false;
  }
  for (;;) {
    runPending();
    std::unique_lock lock(mutex_);
    if (stopRequested_) {
      stopRequested_ = false;
      return;
    }
    if (!queue_.empty()) {
      const auto due = queue_.top().due;
      if (due <= clock_->now()) continue;
      if (!clock_->isManual()) {
        waitUntil(lock, due);
        continue;
      }
    }
    // A manual clock with only future tasks sleeps until a post or stop().
    waitUntil(lock, std::nullopt);
  }
}

void RunLoop::stop() {
  std::shared_ptr<EventPump> pump;
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    pump = pump_;
  }
  wake_.notify_all();
  if (pump) pump->wakeUp();
}

void RunLoop::advance(double seconds) {
  advance(toNanoseconds(seconds));
}

void RunLoop::advance(std::chrono::nanoseconds by) {
  auto manual = std::dynamic_pointer_cast<ManualClock>(sharedClock());
  if (!manual) return;  // time moves by itself on a real clock
  // Example: at 0 with tasks due at 1 s and 3 s, advance(2 s) moves the clock to 1 s, runs the
  // first task, stops before 3 s, then sets 2 s. Tasks posted on the way for times before 2 s run
  // too.
  const auto target = manual->now() + std::max(by, std::chrono::nanoseconds(0));
  for (;;) {
    runPending();
    Clock::Monotonic next;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || queue_.top().due > target) break;
      next = queue_.top().due;
    }
    if (next > manual->now()) manual->advance(next - manual->now());
  }
  if (target > manual->now()) manual->advance(target - manual->now());
  runPending();
}

bool RunLoop::isMainThread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == mainThread_;
}

void RunLoop::adoptCurrentThreadAsMain() {
  std::lock_guard lock(mutex_);
  mainThread_ = std::this_thread::get_id();
}

// Counts queued, uncancelled tasks, whether due or not.
std::size_t RunLoop::pendingCount() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

}  // namespace device
