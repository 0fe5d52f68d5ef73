#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "device/ui/web_engine_webkit.h"

namespace testsupport {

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
