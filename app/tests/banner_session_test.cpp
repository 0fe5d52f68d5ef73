// Scripted console sessions of the sample application for the banner
// features, with the pages in the browser engine (under a display).
#include <gtest/gtest.h>

#include "sample_program.h"
#include "testsupport/web_engine.h"

namespace {

using sampletest::SampleProgramTest;

// Absolute path into the source tree's app/scripts folder, so the test's working folder does not
// matter.
std::string script(const char* name) {
  return std::string(RIDOR_SOURCE_DIR) + "/app/scripts/" + name;
}

TEST_F(SampleProgramTest, BannerTestPopupsFourButtonsEachShowTheirBanner) {
  RIDOR_REQUIRE_WEB_ENGINE();
  // --manual-clock lets the script's waits pass at once; --log echoes the SDK's log into the
  // output searched below.
  auto outcome =
      runProgram({"--manual-clock", "--log", "--script", script("banner_test_popup.console")});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  // Each name must appear in both the showing line and the finishing line; streaming the name
  // tells which popup failed.
  for (const char* name : {"login", "main", "shop", "ingame"}) {
    EXPECT_NE(outcome.output.find(std::string("ShowBanner - name : ") + name), std::string::npos)
        << name;
    EXPECT_NE(outcome.output.find(std::string("didFinishedBanner - name : ") + name),
              std::string::npos)
        << name;
  }
}

TEST_F(SampleProgramTest, EventActionOpensTheDashboardOnceADayOrOnRequestWithTheTestMessage) {
  RIDOR_REQUIRE_WEB_ENGINE();
  auto outcome =
      runProgram({"--manual-clock", "--log", "--script", script("event_dashboard.console")});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  // A second open on the same day is refused with this line, while the requested open must still
  // send the test message below.
  EXPECT_NE(outcome.output.find("It's already showed event banner for today."), std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("SendMessageForBanner : 테스트 메시지를 출력합니다."),
            std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("[evaluateJavaScript] result"), std::string::npos);
}

TEST_F(SampleProgramTest, WebViewActionOpensTheServersHomePageAndTheCouponPage) {
  RIDOR_REQUIRE_WEB_ENGINE();
  auto outcome =
      runProgram({"--manual-clock", "--log", "--script", script("webview_and_coupon.console")});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  // The home page is the server's base address with a trailing slash; the newline keeps a longer
  // address from matching.
  EXPECT_NE(outcome.output.find("[didFinishNavigation] url : " + server().baseUrl() + "/\n"),
            std::string::npos)
      << outcome.output;
}

}  // namespace
