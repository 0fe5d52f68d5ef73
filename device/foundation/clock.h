#pragma once

#include <chrono>
#include <mutex>
#include <type_traits>

namespace device {

// The time source of the main run loop and of every date the device reports.
// Programs use SystemClock; tests use ManualClock and move time forward
// explicitly, so delays of seconds take no real time.
class Clock {
 public:
  using Monotonic = std::chrono::steady_clock::time_point;
  using Wall = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time used to order and fire delayed tasks.
  virtual Monotonic now() const = 0;
  // Calendar time used for dates and timestamps.
  virtual Wall wallNow() const = 0;
  // True when time only moves by advance(); the run loop then never waits
  // in real time for a delayed task.
  virtual bool isManual() const { return false; }
};

// Time is counted in whole nanoseconds throughout: delays, steps of a
// manual clock and both kinds of time point.
static_assert(std::is_same_v<Clock::Monotonic::duration, std::chrono::nanoseconds>);
static_assert(std::is_same_v<Clock::Wall::duration, std::chrono::nanoseconds>);

// Seconds as whole nanoseconds, to the nearest one. Truncating would lose a
// nanosecond on most decimal values (1.001 s as a double is 1.000999999...
// s), and the losses add up over a series of delays or steps. Zero or less
// (and NaN) is zero; longer than a century is a century, which keeps the
// conversion in range.
std::chrono::nanoseconds toNanoseconds(double seconds);

class SystemClock final : public Clock {
 public:
  Monotonic now() const override { return std::chrono::steady_clock::now(); }
  Wall wallNow() const override { return std::chrono::system_clock::now(); }
};

class ManualClock final : public Clock {
 public:
  // Starts at the current calendar time unless a start is given.
  explicit ManualClock(Wall start = std::chrono::system_clock::now());

  Monotonic now() const override;
  Wall wallNow() const override;
  bool isManual() const override { return true; }

  // Moves both clocks forward; only the run loop should call this while
  // tasks are scheduled (RunLoop::advance), so timers fire in order.
  void advance(std::chrono::nanoseconds by);

 private:
  mutable std::mutex mutex_;
  Monotonic mono_;
  Wall wall_;
};

}  // namespace device
