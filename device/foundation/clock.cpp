#include "device/foundation/clock.h"

namespace device {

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
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
}

}  // namespace device
