// The customer-support screen with the static web engine: its address, its
// load, the page bridge's commands and its close control.
#include <gtest/gtest.h>

#include "device/ui/application.h"
#include "device/ui/device.h"
#include "screens_fixture.h"
#include "sdk/core/MVDevice.h"
#include "sdk/core/MVUser.h"
#include "sdk/core/RIDOR.h"
#include "sdk/screens/SupportViewController.h"

namespace {

using namespace device::ui;
using nlohmann::json;
using screenstest::ScreensTest;

// Seeds the user's platform UID and the device's OS version and model with characters that must be
// percent-encoded (space, &, =, /, a non-ASCII letter, #), so the support address built from them
// shows its encoding.
class SupportTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    RIDOR::getUser()->platformUID = "user 7&admin=1";
    RIDOR::getDevice()->osVersion = "17.2";
    RIDOR::getDevice()->mobileModel = "Phone/Ä#1";
  }

  // Presents the support screen through the SDK entry point; the cast gives null when the root
  // presents nothing or another kind of screen, and callers assert against that.
  std::shared_ptr<SupportViewController> open() {
    RIDOR::ShowSupportView();
    return std::dynamic_pointer_cast<SupportViewController>(root_->presentedViewController());
  }

  // Pumps the loop through runUntil until the main web view stops loading; false means runUntil
  // gave up before the load ended.
  bool loaded(const SupportViewController& screen) {
    return runUntil([&] { return !screen.webviewMain->isLoading(); });
  }
};

TEST_F(SupportTest, OpensOverTheGameWithTheUsersPageAndItsValuesPercentEncoded) {
  auto screen = open();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(logged("ShowSupportView"));
  EXPECT_EQ(screen->modalPresentationStyle, ModalPresentationStyle::OverFullScreen);
  EXPECT_TRUE(screen->wasAnimated());
  EXPECT_FALSE(screen->forceClose);
  ASSERT_TRUE(screen->webviewMain);
  EXPECT_EQ(screen->webviewMain->frame(), screen->view()->bounds());

  // Worked encoding: "user 7&admin=1" becomes "user%207%26admin%3D1", so "&admin=1" cannot turn
  // into a query parameter of its own; "Phone/Ä#1" becomes "Phone%2F%C3%84%231", with Ä sent as
  // its two UTF-8 bytes and # kept out of the fragment.
  const std::string expected = server().baseUrl() + "/v1.0/web/cs?gameKey=" + kGameKey +
                               "&userKey=user%207%26admin%3D1&os=iOS&version=17.2"
                               "&model=Phone%2F%C3%84%231";
  ASSERT_TRUE(screen->webviewMain->request());
  EXPECT_EQ(screen->webviewMain->request()->url, expected);
  EXPECT_EQ(screen->webviewMain->request()->cachePolicy,
            URLCachePolicy::ReloadIgnoringLocalCacheData);
  EXPECT_EQ(screen->webviewMain->request()->timeoutSeconds, 10);

  ASSERT_TRUE(loaded(*screen));
  EXPECT_TRUE(logged("[didCommitNavigation] url : " + expected));
  EXPECT_TRUE(logged("[didFinishNavigation] url : " + expected));
  // The server read the values back as they were.
  EXPECT_NE(screen->webviewMain->html().find("user 7&amp;admin=1"), std::string::npos);
  // The served page offers three bridge commands in this order: close, web with an https address,
  // and a deep link; the next test posts these same prefixes by hand.
  std::vector<std::string> messages;
  for (const auto& c : screen->webviewMain->pageCommands()) messages.push_back(c.message);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "close:");
  EXPECT_EQ(messages[1].rfind("web:https://", 0), 0u);
  EXPECT_EQ(messages[2], "deep:ridor://support");
}

// Each case posts one body to the "ios" handler of a freshly opened, loaded screen, then checks
// whether the screen closed, which address reached the browser and which lines were logged.
TEST_F(SupportTest, PageCommandsCloseOpenTheBrowserOrOnlyLog) {
  struct Case {
    json body;
    bool closes;
    std::optional<std::string> opened;  // the address the browser gets
    std::vector<std::string> lines;     // logged, in this order
  };
  // Bodies are JSON, so a number (42) is covered too and is only logged; "close:" closes the
  // screen even when "web:" follows it in the same body.
  const std::vector<Case> cases = {
      {"close:web:https://example.com", true, {}, {"[SupportViewController] closeView"}},
      // The prefix goes once: the address keeps its own "web:".
      {"web:https://example.com/a?next=web:b&x=deep:c",
       false,
       "https://example.com/a?next=web:b&x=deep:c",
       {"web - url : https://example.com/a?next=web:b&x=deep:c", "web - open web url."}},
      {"web:http://example.com", false, "http://example.com", {"web - open web url."}},
      // Only http and https reach the browser, wherever "http" appears.
      {"web:javascript:alert('https://x')", false, {}, {"web - url : javascript:alert"}},
      {"web:file:///etc/passwd#http://x", false, {}, {"web - url : file:///etc/passwd"}},
      {"deep:ridor://support?deep:x", false, {}, {"deep - url : ridor://support?deep:x"}},
      {"hello", false, {}, {"message.body : hello"}},
      {42, false, {}, {"message.body : 42"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto screen = open();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(loaded(*screen));
    // Clearing the log and counting the opened URLs for each case keeps each case from seeing the
    // previous case's lines or addresses.
    MVLog::clearLogs();
    const auto opened = Application::shared().openedURLs().size();
    ASSERT_TRUE(screen->webviewMain->postMessage("ios", c.body));
    // The posted message is handled on the loop, so pending work must run before the screen's
    // state is read.
    loop().runPending();
    EXPECT_EQ(root_->presentedViewController() == nullptr, c.closes);
    EXPECT_EQ(screen->forceClose, c.closes);
    if (c.opened) {
      ASSERT_EQ(Application::shared().openedURLs().size(), opened + 1);
      EXPECT_EQ(Application::shared().openedURLs().back(), *c.opened);
    } else {
      EXPECT_EQ(Application::shared().openedURLs().size(), opened);
      EXPECT_FALSE(logged("web - open web url."));
    }
    for (const auto& line : c.lines) EXPECT_TRUE(logged(line)) << line;
    // A screen that stayed open is closed by hand, so the next open() presents a new one and the
    // root is empty after every case.
    if (!c.closes) screen->closeView();
    EXPECT_FALSE(root_->presentedViewController());
  }
}

// With userInfo gone no support address can be built, so the web view never gets a request; the
// close button must still be there and must still work.
TEST_F(SupportTest, WithoutAPageTheCloseControlStillClosesTheScreen) {
  // Saves the manager's user info and leaves null in its place; it is put back at the end of the
  // test.
  auto user = std::exchange(RIDOR::sharedManager().userInfo, nullptr);
  auto screen = open();
  ASSERT_TRUE(screen);
  EXPECT_FALSE(screen->webviewMain->request());
  EXPECT_FALSE(SupportViewController::supportPageAddress());

  // The close control sits in front of the page.
  auto close = screen->view()->find<Button>("buttonClose");
  ASSERT_TRUE(close);
  // As the last subview, the button is drawn above the web view and stays tappable over the page.
  EXPECT_EQ(screen->view()->subviews().back(), close);
  ASSERT_TRUE(close->tap());
  EXPECT_FALSE(root_->presentedViewController());
  EXPECT_TRUE(screen->forceClose);
  EXPECT_TRUE(logged("[SupportViewController] closeView"));
  RIDOR::sharedManager().userInfo = user;
}

// screenOrientation is read on each call, so one controller is checked against three settings: 3
// must give the landscape mask, and 0 and 4 the portrait mask.
TEST_F(SupportTest, FollowsTheFixedScreenOrientation) {
  SupportViewController screen;
  for (auto [orientation, mask] :
       std::vector<std::pair<int, unsigned>>{{3, InterfaceOrientationMaskLandscape},
                                             {0, InterfaceOrientationMaskPortrait},
                                             {4, InterfaceOrientationMaskPortrait}}) {
    RIDOR::sharedManager().screenOrientation = orientation;
    EXPECT_EQ(screen.supportedInterfaceOrientations(), mask) << orientation;
  }
  EXPECT_FALSE(screen.shouldAutorotate());
  EXPECT_TRUE(screen.prefersStatusBarHidden());
}

}  // namespace
