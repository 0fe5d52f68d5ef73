/*
 * Checks what a guest login run keeps when the platform peer answers badly: a huge error answer
 * must leave the run's record and the shared log bounded, and only a code reading as a whole 0, or
 * no code at all, may pass a run. SetUp serves server info, login and log-upload routes, starts
 * the server and initialises the SDK. answerLoginsWith swaps the login body. runLogin drives the
 * loop until one run has ended and its requests are done.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "harness/MVTestBaseActor.h"
#include "harness/MVTestReporter.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"
#include "testsupport/platform_fixture.h"
#include "testsupport/sdk_fixture.h"

namespace {

// A platform peer that answers every login with `loginBody_` (at first one
// with a huge message).
class RecordTest : public testsupport::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    MVLog::setEchoEnabled(false);
    auto& s = https().server();
    serveSelfServerInfo();
    s.Post("/v1.0/account/login", [this](const httplib::Request&, httplib::Response& res) {
      // The handler runs on the server's thread while the test thread may swap the body, so both
      // sides take mutex_.
      std::lock_guard lock(mutex_);
      res.set_content(loginBody_, "application/json");
    });
    s.Post("/v1.0/log/sdk", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"code":0})", "application/json");
    });
    startServer();
    writeBundle();
    RIDOR::initSDK(std::string("GAMEKEY"), EServiceModeAlpha,
                   std::make_shared<device::ui::ViewController>(),
                   std::make_shared<testsupport::RecordingDelegate>());
    // Logins run only once the SDK has fetched its server info; a failed wait stops the test here.
    ASSERT_TRUE(runUntil([] { return RIDOR::sharedManager().isGetServerInfo; }));
  }
  void TearDown() override {
    MVTestReporter::clearLogs();
    SdkTest::TearDown();
  }

  void answerLoginsWith(std::string body) {
    std::lock_guard lock(mutex_);
    loginBody_ = std::move(body);
  }
  // Runs one guest login and waits for its end; what the completion got.
  std::optional<bool> runLogin(const std::shared_ptr<MVTestBaseActor>& actor, int i) {
    std::optional<bool> passed;
    actor->run(i, [&](bool ok) { passed = ok; });
    EXPECT_TRUE(runUntil(
        [&] { return passed.has_value() && device::URLLoader::shared().inFlight() == 0; }));
    // Work queued by the completion is handled before the record is checked.
    loop().runPending();
    return passed;
  }

  std::mutex mutex_;
  // 4 << 20 is 4,194,304 bytes of 'm', four megabytes inside a code-500 answer.
  std::string loginBody_ = R"({"code":500,"message":")" + std::string(4 << 20, 'm') + R"("})";
};

TEST_F(RecordTest, HugeAnswerLeavesABoundedRecordAndLog) {
  auto actor = std::make_shared<MVTestActorLogin>();
  EXPECT_EQ(runLogin(actor, 1), false);
  EXPECT_EQ(actor->responseCode, "500");
  EXPECT_LE(actor->responseMessage.size(), 4096u);
  EXPECT_TRUE(actor->responseMessage.starts_with("mmmm"));
  EXPECT_TRUE(actor->responseMessage.ends_with(MVLog::kCutMarker));
  std::size_t held = 0;
  for (const auto& line : MVLog::sharedManager().logs()) held += line.size();
  // The four-megabyte message must not be held whole: all stored lines together stay under one
  // megabyte.
  EXPECT_LT(held, 1u << 20) << "the log keeps the huge answer";
}

// A run passes when its code reads as 0 or it has none; a code that is not
// a whole number in range fails it, in its record and in the summary alike.
TEST_F(RecordTest, OnlyAWholeZeroCodeOrNoCodePassesARun) {
  struct Case {
    const char* body;
    bool passed;
    const char* code;
  } cases[] = {
      {R"({"code":0})", true, "0"},
      {R"({"code":"0"})", true, "0"},
      {R"({"message":"no code"})", true, ""},
      {R"({"code":null})", true, ""},
      {R"({"code":7})", false, "7"},
      {R"({"code":1e300})", false, "1e+300"},
      {R"({"code":0.5})", false, "0.5"},
      {R"({"code":false})", false, "0"},
      {R"({"code":"abc"})", false, "abc"},
      {R"({"code":"99999999999999999999"})", false, "99999999999999999999"},
  };
  std::vector<std::shared_ptr<MVTestBaseActor>> actors;
  int passedRuns = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answerLoginsWith(c.body);
    auto actor = std::make_shared<MVTestActorLogin>();
    // Each case gets the next index, 0 to 9, from the count of earlier actors.
    EXPECT_EQ(runLogin(actor, static_cast<int>(actors.size())), c.passed);
    EXPECT_EQ(actor->result, c.passed ? "Passed" : "Failed");
    EXPECT_EQ(actor->responseCode, c.code);
    actors.push_back(actor);
    if (c.passed) ++passedRuns;
  }
  ASSERT_EQ(passedRuns, 4);
  // Four passing runs of ten give 4 / 10 × 100 = 40.00%.
  EXPECT_EQ(MVTestReporter::summary(actors, true), "Result : (4/10) - 40.00%");
}

}  // namespace
