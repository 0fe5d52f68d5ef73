// A scripted console session of the sample application's push-consent action.
#include <gtest/gtest.h>

#include "sample_program.h"

namespace {

using sampletest::SampleProgramTest;

TEST_F(SampleProgramTest, ConsoleTurnsPushConsentsOnAndOffAndReadsThemBack) {
  auto outcome = runProgram({"--manual-clock", "--script",
                             std::string(RIDOR_SOURCE_DIR) + "/app/scripts/push_on_off.console"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(requestsStartingWith("POST /v1.0/terms/agree"), 2);
  EXPECT_EQ(requestsStartingWith("GET /v1.0/terms/agree"), 1);
}

}  // namespace
