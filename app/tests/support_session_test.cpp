// A scripted console session of the sample application with web pages in
// the browser engine (under a display).
#include <gtest/gtest.h>

#include "sample_program.h"
#include "testsupport/web_engine.h"

namespace {

using sampletest::SampleProgramTest;

TEST_F(SampleProgramTest, ConsoleOpensTheSupportPageAndItsCloseButtonReturnsToTheMenu) {
  RIDOR_REQUIRE_WEB_ENGINE();
  auto outcome = runProgram({"--manual-clock", "--script",
                             std::string(RIDOR_SOURCE_DIR) + "/app/scripts/support_page.console"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("web pages: WebKitGTK"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("opened in browser: " + server().baseUrl() +
                                "/pages/terms/001?gamekey=" + kGameKey),
            std::string::npos)
      << outcome.output;
}

// Time passes for real after pages were shown: the browser engine's own timers
// run (without --manual-clock), and the program must go on and end cleanly,
// with nothing for the sanitizers to report in their builds.
TEST_F(SampleProgramTest, AfterPagesWereShownTheProgramRunsOnTheRealClockAndEndsCleanly) {
  RIDOR_REQUIRE_WEB_ENGINE();
  auto outcome = runProgram(
      {"--script", std::string(RIDOR_SOURCE_DIR) + "/app/scripts/pages_in_real_time.console"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("web pages: WebKitGTK"), std::string::npos) << outcome.output;
  for (const char* report : {"runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer"}) {
    EXPECT_EQ(outcome.output.find(report), std::string::npos) << report << "\n" << outcome.output;
  }
}

}  // namespace
