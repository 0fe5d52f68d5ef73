// What `ridor-sample --run-test` tells a script through its exit status, and
// the time-out it may be given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sample_program.h"

namespace {

using ridor::server::Fault;
using ridor::server::FaultKind;
using sampletest::SampleProgramTest;

// A run that failed fails the program, whichever stage failed; the summary
// still shows what passed.
TEST_F(SampleProgramTest, RunTestExitsWithOneWhenAnyRunFailed) {
  struct Case {
    std::string type;
    std::string count;
    std::string faultPath;
    int faults;
    std::string summary;
    std::string said;
  };
  const Case cases[] = {
      {"FT-A1", "2", "/v1.0/account/login", 2, "Result : (0/2) - 0.00%", "2 of 2 runs failed"},
      {"FT-A1", "3", "/v1.0/account/login", 1, "Result : (2/3) - 66.67%", "1 of 3 runs failed"},
      {"FT-A2", "2", "/v1.0/account/logout", 1, "Result : (1/2) - 50.00%", "1 of 2 runs failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.count + ", faults on " + c.faultPath);
    server().faults().clear();
    server().faults().arm(c.faultPath, Fault{FaultKind::kHttp500, c.faults, 0});
    const auto outcome = runProgram({"--manual-clock", "--run-test", c.type, "--count", c.count});
    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("summary: " + c.summary), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("ridor-sample: " + c.said + "\n"), std::string::npos)
        << outcome.output;
  }
}

// A time-out that is not a number of seconds above 0 is a usage error; one
// too short to finish ends the program saying that it ran out of time, and
// nothing about the server.
TEST_F(SampleProgramTest, RunTestTimeOutIsPositiveAndRunningOutOfItIsSaid) {
  for (const std::string timeout : {"0", "-1", "-0.5", "ten", "nan", "inf", "86401"}) {
    const auto outcome =
        runProgram({"--manual-clock", "--run-test", "FT-A1", "--count", "1", "--timeout", timeout});
    EXPECT_NE(outcome.status, 0) << timeout << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find("the time-out is a number of seconds, more than 0 and at most "
                                  "86400 (given: " +
                                  timeout + ")"),
              std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.find("summary:"), std::string::npos) << outcome.output;
  }

  const auto outcome =
      runProgram({"--manual-clock", "--run-test", "FT-A1", "--count", "1", "--timeout", "0.001"});
  EXPECT_EQ(outcome.status, 1) << outcome.output;
  EXPECT_NE(
      outcome.output.find("ridor-sample: the test did not finish in time (--timeout 0.001 s): "),
      std::string::npos)
      << outcome.output;
  EXPECT_EQ(outcome.output.find("could not be used"), std::string::npos) << outcome.output;
}

}  // namespace
