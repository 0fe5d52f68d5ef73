#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "device/foundation/run_loop.h"
#include "device/ui/web_engine_webkit.h"

namespace testsupport {

// How long a test waits for an event of the browser engine (a page
// finished loading, a click's message, a script's result). The wait ends on
// the event itself; this bound only ends a test that would hang. The engine
// starts a process per page, which on a busy machine (several test runs at
// once) takes many times as long as on an idle one.
inline constexpr double kWebEventWaitSeconds = 60;

// Runs the main loop until `done` holds; when it does not within
// kWebEventWaitSeconds, the failure names `what` the test waited for.
inline ::testing::AssertionResult waitForWebEvent(const std::string& what,
                                                  const std::function<bool()>& done) {
  if (device::RunLoop::main().runUntil(done, kWebEventWaitSeconds))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "waited " << kWebEventWaitSeconds << " s for " << what << ", in vain";
}

inline bool runningInCI() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

}  // namespace testsupport

// Starts the browser engine for a test (in SetUp or the test body). Without
// a display the test cannot run: under CI=true it fails, elsewhere it is
// skipped; either way with the reason.
#define RIDOR_REQUIRE_WEB_ENGINE()                           \
  do {                                                       \
    std::string whyNoEngine;                                 \
    if (!device::ui::webkit::start(&whyNoEngine)) {          \
      if (testsupport::runningInCI()) FAIL() << whyNoEngine; \
      GTEST_SKIP() << whyNoEngine;                           \
    }                                                        \
  } while (0)
