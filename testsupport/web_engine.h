#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "device/foundation/run_loop.h"
#include "device/ui/web_engine_webkit.h"
#include "testsupport/temp_home.h"
#include "testsupport/wait.h"

namespace testsupport {

// Runs the main loop until `done` holds, for an event of the browser engine
// (a page finished loading, a click's message, a script's result); when it
// does not within the tests' wait limit, the failure names `what` the test
// waited for.
inline ::testing::AssertionResult waitForWebEvent(const std::string& what,
                                                  const std::function<bool()>& done) {
  if (runLoopUntil(done)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "waited " << kWaitSeconds << " s for " << what
                                       << ", in vain";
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
