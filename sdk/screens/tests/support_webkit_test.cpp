// The customer-support screen in the browser engine against the local
// platform server over HTTPS: real clicks on the page's buttons reach the
// screen through "ios", and a server the configured CA did not sign shows
// nothing.
#include <gtest/gtest.h>

#include "device/foundation/url_loader.h"
#include "device/ui/application.h"
#include "device/ui/controls.h"
#include "screens_fixture.h"
#include "sdk/core/MVUser.h"
#include "sdk/core/RIDOR.h"
#include "sdk/screens/SupportViewController.h"
#include "testsupport/https_server.h"
#include "testsupport/web_engine.h"

namespace {

using namespace device::ui;
using screenstest::ScreensTest;

class SupportPageTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    RIDOR_REQUIRE_WEB_ENGINE();
    RIDOR::getUser()->platformUID = "U-100";
  }

  std::shared_ptr<SupportViewController> openLoaded() {
    RIDOR::ShowSupportView();
    auto screen =
        std::dynamic_pointer_cast<SupportViewController>(root_->presentedViewController());
    if (!screen || !screen->webviewMain->request()) return nullptr;
    const auto loaded = testsupport::waitForWebEvent(
        "the support page to load", [&] { return !screen->webviewMain->isLoading(); });
    if (!loaded) {
      ADD_FAILURE() << loaded.message();
      return nullptr;
    }
    return screen;
  }

  const PageCommand* command(const SupportViewController& screen, const std::string& prefix) {
    for (const auto& c : screen.webviewMain->pageCommands()) {
      if (c.message.rfind(prefix, 0) == 0) return &c;
    }
    return nullptr;
  }
};

TEST_F(SupportPageTest, ClicksOnThePageCloseOpenTheBrowserAndLogDeepLinks) {
  auto screen = openLoaded();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(logged("[didFinishNavigation] url : " + server().baseUrl() + "/v1.0/web/cs?"));
  EXPECT_EQ(screen->webviewMain->pageTitle(), "Support");
  ASSERT_EQ(screen->webviewMain->pageCommands().size(), 3u);

  // "web:": the browser gets the address; the screen stays.
  const auto opened = Application::shared().openedURLs().size();
  ASSERT_TRUE(screen->webviewMain->tapPageCommand(*command(*screen, "web:")));
  ASSERT_TRUE(testsupport::waitForWebEvent("the browser to open the page's address", [&] {
    return Application::shared().openedURLs().size() > opened;
  }));
  EXPECT_EQ(Application::shared().openedURLs().back(),
            server().baseUrl() + "/pages/terms/001?gamekey=" + kGameKey);
  EXPECT_TRUE(logged("web - open web url."));
  EXPECT_EQ(root_->presentedViewController(), screen);

  // "deep:": logged only; the screen stays.
  ASSERT_TRUE(screen->webviewMain->tapPageCommand(*command(*screen, "deep:")));
  ASSERT_TRUE(testsupport::waitForWebEvent("the deep link's log line",
                                           [&] { return logged("deep - url : ridor://support"); }));
  EXPECT_EQ(root_->presentedViewController(), screen);

  // "close:": the screen closes itself.
  ASSERT_TRUE(screen->webviewMain->tapPageCommand(*command(*screen, "close:")));
  ASSERT_TRUE(testsupport::waitForWebEvent("the page's close to close the screen", [&] {
    return root_->presentedViewController() == nullptr;
  }));
  EXPECT_TRUE(logged("[didReceiveScriptMessage] message.body : close:"));
  EXPECT_TRUE(screen->forceClose);
}

// The page is shown at the phone's width: long values (a game key, a user
// key) wrap instead of running past its right edge.
TEST_F(SupportPageTest, LongValuesWrapWithinThePhonesWidth) {
  RIDOR::sharedManager().gameKey = "GAMEKEY-" + std::string(120, 'K');
  RIDOR::getUser()->platformUID = "U-" + std::string(120, '7');
  auto screen = openLoaded();
  ASSERT_TRUE(screen);
  ASSERT_EQ(screen->webviewMain->pageTitle(), "Support");
  std::optional<JavaScriptResult> result;
  screen->webviewMain->evaluateJavaScript(
      "JSON.stringify([document.documentElement.scrollWidth, "
      "document.documentElement.clientWidth, document.body.innerText.indexOf('" +
          std::string(120, 'K') + "') >= 0])",
      [&](const JavaScriptResult& r) { result = r; });
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
  ASSERT_TRUE(result->value && result->value->is_string()) << result->error.value_or("");
  const auto widths = nlohmann::json::parse(result->value->get<std::string>());
  const double scrollWidth = widths[0].get<double>();
  const double clientWidth = widths[1].get<double>();
  // Laid out at the web view's width, which is the phone's.
  EXPECT_GT(clientWidth, 0);
  EXPECT_LE(clientWidth, screen->webviewMain->frame().width());
  EXPECT_LE(scrollWidth, clientWidth);
  EXPECT_TRUE(widths[2].get<bool>()) << "the game key is not on the page";
}

TEST_F(SupportPageTest, AServerTheConfiguredCADidNotSignShowsNoPage) {
  // The configured CA is another one: the platform server's certificate is
  // not signed by it.
  testsupport::HttpsServer other(tempPath() / "other-tls");
  device::URLLoader::shared().setCAFile(other.caFile());
  auto screen = openLoaded();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->webviewMain->pageCommands().empty());
  EXPECT_FALSE(logged("[didCommitNavigation]"));
  EXPECT_FALSE(logged("[didFinishNavigation]"));
  // The close control still takes the person back.
  ASSERT_TRUE(screen->view()->find<Button>("buttonClose")->tap());
  EXPECT_FALSE(root_->presentedViewController());
}

}  // namespace
