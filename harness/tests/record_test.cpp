#include <gtest/gtest.h>

#include "harness/MVTestBaseActor.h"
#include "harness/MVTestReporter.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"
#include "testsupport/platform_fixture.h"
#include "testsupport/sdk_fixture.h"

namespace {

// A platform peer whose login answers carry a huge message.
class RecordTest : public testsupport::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    MVLog::setEchoEnabled(false);
    auto& s = https().server();
    serveSelfServerInfo();
    s.Post("/v1.0/account/login", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"code":500,"message":")" + std::string(4 << 20, 'm') + R"("})",
                      "application/json");
    });
    s.Post("/v1.0/log/sdk", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"code":0})", "application/json");
    });
    startServer();
    writeBundle();
    RIDOR::initSDK(std::string("GAMEKEY"), EServiceModeAlpha,
                   std::make_shared<device::ui::ViewController>(),
                   std::make_shared<testsupport::RecordingDelegate>());
    ASSERT_TRUE(runUntil([] { return RIDOR::sharedManager().isGetServerInfo; }));
  }
};

TEST_F(RecordTest, HugeAnswerLeavesABoundedRecordAndLog) {
  auto actor = std::make_shared<MVTestActorLogin>();
  std::optional<bool> passed;
  actor->run(1, [&](bool ok) { passed = ok; });
  ASSERT_TRUE(
      runUntil([&] { return passed.has_value() && device::URLLoader::shared().inFlight() == 0; }));
  loop().runPending();
  EXPECT_EQ(passed, false);
  EXPECT_EQ(actor->responseCode, "500");
  EXPECT_LE(actor->responseMessage.size(), 4096u);
  EXPECT_TRUE(actor->responseMessage.starts_with("mmmm"));
  EXPECT_TRUE(actor->responseMessage.ends_with(MVLog::kCutMarker));
  std::size_t held = 0;
  for (const auto& line : MVLog::sharedManager().logs()) held += line.size();
  EXPECT_LT(held, 1u << 20) << "the log keeps the huge answer";
  MVTestReporter::clearLogs();
}

}  // namespace
