#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>

#include "device/foundation/url_loader.h"
#include "fake_screen.h"
#include "harness/MVTestReporter.h"
#include "harness/MVTestRunner.h"
#include "sdk/core/MVNetwork.h"
#include "testsupport/platform_fixture.h"

namespace {

class RunnerTest : public testsupport::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    initSDK();
    MVTestManager::sharedInstance().viewTestViewer = screen_;
  }

  // Starts a test and waits for its summary line.
  void runTest(int type, long count) {
    auto runner = std::make_shared<MVTestRunnerAuth>();
    runner->run(type, count, {});
    ASSERT_TRUE(runUntil([&] { return !screen_->plainLines.empty() && screen_->stops > 0; }));
    runner_ = runner;
  }
  std::string summaryLine() const { return screen_->plainLines.back(); }

  std::shared_ptr<FakeTestScreen> screen_ = std::make_shared<FakeTestScreen>();
  std::shared_ptr<MVTestRunnerAuth> runner_;
};

TEST_F(RunnerTest, TwoHundredGuestLoginsAllPass) {
  runTest(0, 200);
  EXPECT_EQ(summaryLine(), "\nResult : (200/200) - 100.00%");
  EXPECT_EQ(screen_->stops, 1);
  ASSERT_EQ(screen_->entries.size(), 200u);
  std::set<std::string> indexes;
  for (const auto& a : runner_->testActors) {
    EXPECT_EQ(a->type, "FT-A1");
    EXPECT_EQ(a->result, "Passed");
    EXPECT_EQ(a->responseCode, "0");
    indexes.insert(a->index);
  }
  EXPECT_EQ(indexes.size(), 200u);
  EXPECT_EQ(MVTestReporter::sharedInstance().testActors->size(), 200u);
}

// A test of any count keeps at most maxRunsInFlight runs (and their
// requests) out at once; each finished run starts the next, every index once.
TEST_F(RunnerTest, RunsAreOutAWindowAtATimeAndEveryIndexRunsOnce) {
  auto runner = std::make_shared<MVTestRunnerAuth>();
  runner->maxRunsInFlight = 8;
  const long count = 3 * runner->maxRunsInFlight + 5;
  runner->run(1, count, {});
  std::size_t most = 0;
  auto& loader = device::URLLoader::shared();
  ASSERT_TRUE(runUntil([&] {
    most = std::max(most, loader.inFlight());
    return !runner->isRun;
  }));
  EXPECT_GT(most, 0u);
  EXPECT_LE(most, static_cast<std::size_t>(runner->maxRunsInFlight));
  std::set<std::string> indexes;
  for (const auto& a : runner->testActors) {
    EXPECT_EQ(a->result, "Passed");
    indexes.insert(a->index);
  }
  EXPECT_EQ(indexes.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(indexes.count("0") + indexes.count(std::to_string(count - 1)), 2u);
}

// Past the time it was given, a test starts no further run: only the runs in
// flight are left, whatever the count.
TEST_F(RunnerTest, NoRunStartsAfterTheTimeGiven) {
  auto runner = std::make_shared<MVTestRunnerAuth>();
  runner->maxRunsInFlight = 8;
  runner->startRunsBefore = std::chrono::steady_clock::now() + std::chrono::hours(1);
  runner->run(0, MVTestRunner::kMaxCount, {});  // the first window starts
  runner->startRunsBefore = std::chrono::steady_clock::now();
  ASSERT_TRUE(settle());
  EXPECT_EQ(runner->testActors.size(), static_cast<std::size_t>(runner->maxRunsInFlight));
  EXPECT_TRUE(runner->isRun);
  EXPECT_EQ(device::URLLoader::shared().inFlight(), 0u);
  runner->stop();
}

TEST_F(RunnerTest, LoginLogoutRunsCarryTheLogoutAnswer) {
  runTest(1, 5);
  EXPECT_EQ(summaryLine(), "\nResult : (5/5) - 100.00%");
  for (const auto& a : runner_->testActors) {
    EXPECT_EQ(a->type, "FT-A2");
    EXPECT_EQ(a->result, "Passed");
    EXPECT_EQ(a->responseCode, "0");
  }
  EXPECT_TRUE(screen_->entries.front().ends_with("FT-A2 : Passed")) << screen_->entries.front();
}

TEST_F(RunnerTest, FailingAnswersAreRecordedWithTheirCodes) {
  server().faults().arm("/v1.0/account/login", {ridor::server::FaultKind::kHttp500, 1, 0});
  server().faults().arm("/v1.0/account/login", {ridor::server::FaultKind::kNotJson, 1, 0});
  runTest(0, 3);
  EXPECT_EQ(summaryLine(), "\nResult : (1/3) - 33.33%");
  std::multiset<std::string> codes;
  for (const auto& a : runner_->testActors) codes.insert(a->responseCode);
  EXPECT_EQ(codes.count("-1002"), 1u);  // the answer that was not JSON
  EXPECT_EQ(codes.count("0"), 1u);
  EXPECT_EQ(codes.count("1500"), 1u);
}

// The run loop here runs on a manual clock, as in a scripted session: the
// records still carry the real time the server took.
TEST_F(RunnerTest, RecordsMeasureRealTimeOnAManualClock) {
  ASSERT_TRUE(loop().clock().isManual());
  server().faults().arm("/v1.0/account/login", {ridor::server::FaultKind::kDelay, 1, 300});
  runTest(0, 1);
  ASSERT_EQ(runner_->testActors.size(), 1u);
  const auto& record = *runner_->testActors.front();
  EXPECT_EQ(record.result, "Passed");
  EXPECT_GE(std::strtod(record.latency.c_str(), nullptr), 300.0) << record.latency;
  EXPECT_GE(std::strtod(record.endTimestamps.c_str(), nullptr) -
                std::strtod(record.startTimestamps.c_str(), nullptr),
            300.0);
  EXPECT_LT(record.startDates, record.endDates);
  EXPECT_LE(record.endDates, record.dates);
}

TEST_F(RunnerTest, DeadServerFailsEveryRunWithoutAnswer) {
  server().stop();
  runTest(0, 4);
  EXPECT_EQ(summaryLine(), "\nResult : (0/4) - 0.00%");
  for (const auto& a : runner_->testActors) {
    EXPECT_EQ(a->result, "Failed");
    EXPECT_EQ(a->responseCode, "-1002");
    EXPECT_EQ(a->responseMessage, "response message is none.");
  }
  EXPECT_EQ(screen_->entries.front().find("Failed(code : -1002)") != std::string::npos, true);
}

TEST_F(RunnerTest, RunsThatCanNeverReportEndAfterTheStallTime) {
  auto runner = std::make_shared<MVTestRunnerAuth>();
  runner->run(7, 3, {});  // no such test type: nothing is sent
  loop().advance(MVTestRunner::kStallSeconds - 0.5);
  EXPECT_TRUE(runner->isRun);
  loop().advance(1);
  EXPECT_FALSE(runner->isRun);
  ASSERT_EQ(screen_->plainLines.size(), 2u);
  EXPECT_EQ(summaryLine(), "\nResult : (0/3) - 0.00%");
  ASSERT_GE(screen_->plainLines.size(), 2u);
  EXPECT_NE(screen_->plainLines[0].find("did not report back"), std::string::npos);
}

// A slow run counts once. The stall waits longer than a login and a logout
// can legitimately take; a run the test gave up on stays recorded as it was,
// and its late answer reaches neither its own test nor the next one.
TEST_F(RunnerTest, ASlowRunIsRecordedOnceAndNeverLeaksIntoTheNextTest) {
  auto reported = [] { return *MVTestReporter::sharedInstance().testActors; };
  const ridor::server::Fault slowLogin{ridor::server::FaultKind::kDelay, 1, 1000};

  // Slow, yet within what two requests may take: one record, passed.
  server().faults().arm("/v1.0/account/login", slowLogin);
  auto slow = std::make_shared<MVTestRunnerAuth>();
  slow->run(1, 1, {});
  loop().runPending();  // the login leaves; its answer takes a second
  loop().advance(2 * MVNetwork::kTimeoutSeconds - 1);
  EXPECT_TRUE(slow->isRun);
  ASSERT_TRUE(settle());
  loop().runPending();
  EXPECT_FALSE(slow->isRun);
  ASSERT_EQ(reported().size(), 1u);
  EXPECT_EQ(reported()[0]->result, "Passed");
  EXPECT_EQ(MVTestReporter::summary(reported(), false), "Result :(1/1) - 100.00%");

  // Given up on: recorded once as failed; the next test shows only its own run.
  server().faults().arm("/v1.0/account/login", slowLogin);
  auto stalled = std::make_shared<MVTestRunnerAuth>();
  stalled->run(1, 1, {});
  loop().runPending();
  loop().advance(MVTestRunner::kStallSeconds + 1);
  EXPECT_FALSE(stalled->isRun);
  ASSERT_EQ(reported().size(), 1u);
  EXPECT_EQ(reported()[0]->responseCode, "-1002");
  ASSERT_EQ(stalled->testActors.size(), 1u);

  auto next = std::make_shared<MVTestRunnerAuth>();
  next->run(0, 1, {});
  // Until the late answer and anything it might start have been handled.
  ASSERT_TRUE(runUntil([&] { return !next->isRun; }));
  ASSERT_TRUE(settle());
  loop().runPending();
  ASSERT_EQ(reported().size(), 1u);
  EXPECT_EQ(reported()[0]->type, "FT-A1");
  EXPECT_EQ(reported()[0]->result, "Passed");
  EXPECT_EQ(next->testActors.size(), 1u);
  EXPECT_EQ(stalled->testActors.size(), 1u);
  EXPECT_EQ(stalled->testActors[0]->responseCode, "-1002");
}

}  // namespace
