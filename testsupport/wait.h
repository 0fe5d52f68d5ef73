#pragma once

// The one limit on how long a test waits for something, and the wait by
// polling (for a thread or a program that the test started). A test of the
// device layer and above waits for its own process's work by running the
// main run loop: runLoopUntil (temp_home.h), within the same limit.
//
// A wait ends as soon as what it waits for holds; the limit only ends a test
// that would otherwise hang. It is generous because a busy machine (several
// builds and test runs at once) makes everything many times slower, and the
// sanitizer builds more so: CMake gives their slow-down as
// RIDOR_TEST_TIME_SCALE (cmake/ridor.cmake), which also scales each test's
// time-out to stay above this limit.

#include <chrono>
#include <functional>
#include <thread>

// Programs outside the tests that use their fixtures (benchmarks) run unscaled.
#ifndef RIDOR_TEST_TIME_SCALE
#define RIDOR_TEST_TIME_SCALE 1
#endif

namespace testsupport {

inline constexpr double kWaitSeconds = 60.0 * RIDOR_TEST_TIME_SCALE;
inline constexpr std::chrono::duration<double> kWaitLimit{kWaitSeconds};

// Checks `done` every few milliseconds until it holds; false when it still
// does not after the limit.
inline bool pollUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(kWaitLimit);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace testsupport
