/*
 * Converts seconds to clock steps and implements the manual clock, whose two time points move
 * together under one mutex.
 */
#include "device/foundation/clock.h"

#include <algorithm>

namespace device {

std::chrono::nanoseconds toNanoseconds(double seconds) {
  constexpr double kMaxSeconds = 100.0 * 365 * 24 * 3600;
  // Written as !(seconds > 0) so that NaN, for which every comparison is false, also maps to zero.
  if (!(seconds > 0)) return std::chrono::nanoseconds(0);
  return std::chrono::round<std::chrono::nanoseconds>(
      std::chrono::duration<double>(std::min(seconds, kMaxSeconds)));
}

ManualClock::ManualClock(Wall start) : mono_(std::chrono::steady_clock::now()), wall_(start) {}

Clock::Monotonic ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return mono_;
}

Clock::Wall ManualClock::wallNow() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  mono_ += by;
  // Both durations are nanoseconds, so the cast is exact and the two clocks stay in step.
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
}

}  // namespace device
