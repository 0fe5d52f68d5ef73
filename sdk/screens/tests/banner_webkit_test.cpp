// The banner screen in the browser engine against the local platform
// server over HTTPS: real clicks on a banner page's buttons reach the screen
// through "ios", and the game's text reaches the event dashboard's page.
#include <gtest/gtest.h>

#include "device/ui/application.h"
#include "device/ui/device.h"
#include "screens_fixture.h"
#include "sdk/core/RIDOR.h"
#include "sdk/screens/BannerViewController.h"
#include "sdk/services/MVPromotion.h"
#include "testsupport/web_engine.h"

namespace {

using namespace device::ui;
using screenstest::ScreensTest;
using testsupport::waitForWebEvent;

class Delegate : public RIDORDelegate {
 public:
  Delegate() : RIDORDelegate({Op::didFinishedBanner, Op::didReceivedBannerLink}) {}
  std::vector<std::string> events;
  void didFinishedLogin() override {}
  void didFailedLogin(int) override {}
  void didFinishedBanner(const std::string& name) override { events.push_back("finished:" + name); }
  void didReceivedBannerLink(const std::string& link) override { events.push_back("link:" + link); }
};

class BannerPageTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    RIDOR_REQUIRE_WEB_ENGINE();
    RIDOR::getUser()->pushToken = "PUSH-TOKEN-0123456789";
    RIDOR::Login(EPlatformTypeGuest);
    ASSERT_TRUE(waitForEvents(1));
    RIDOR::setDelgate(banners_);
    MVPromotion::sharedInstance().bannerList.reset();
    MVPromotion::sharedInstance().bannerView.reset();
    Screen::main().setInterfaceOrientation(InterfaceOrientationPortrait);
  }
  void TearDown() override {
    MVPromotion::sharedInstance().bannerView.reset();
    ScreensTest::TearDown();
  }

  // Asks for the banners of `name` and waits for the banner screen's page
  // to finish loading; the reveal then follows on the test's clock.
  std::shared_ptr<BannerViewController> show(const std::string& name) {
    RIDOR::ShowBanner(name);
    std::shared_ptr<BannerViewController> screen;
    const auto loaded = waitForWebEvent("the banner page of \"" + name + "\" to load", [&] {
      screen = std::dynamic_pointer_cast<BannerViewController>(root_->presentedViewController());
      return screen && screen->webviewMain && !screen->webviewMain->isLoading();
    });
    if (!loaded) {
      std::string heard;
      for (const auto& event : banners_->events) heard += " " + event;
      ADD_FAILURE() << loaded.message() << " ("
                    << (!screen ? "no banner screen was presented"
                                : "its page " + screen->webviewMain->url().value_or("") +
                                      " is still loading")
                    << "; the game heard:" << heard << ")";
      return nullptr;
    }
    if (screen->webviewMain->pageCommands().empty()) {
      ADD_FAILURE() << "the banner page of \"" << name << "\" loaded without its buttons";
      return nullptr;
    }
    loop().advance(1.0);
    return screen->isShowBanner ? screen : nullptr;
  }
  bool click(const BannerViewController& screen, const std::string& prefix) {
    for (const auto& c : screen.webviewMain->pageCommands()) {
      if (c.message.rfind(prefix, 0) == 0) return screen.webviewMain->tapPageCommand(c);
    }
    return false;
  }
  // The page's value of a script, read back from the engine.
  std::optional<nlohmann::json> evaluate(WebView& web, const std::string& script) {
    std::optional<JavaScriptResult> result;
    web.evaluateJavaScript(script, [&](const JavaScriptResult& r) { result = r; });
    const auto answered =
        waitForWebEvent("the result of " + script, [&] { return result.has_value(); });
    if (!answered) {
      ADD_FAILURE() << answered.message();
      return std::nullopt;
    }
    return result->value;
  }

  std::shared_ptr<Delegate> banners_ = std::make_shared<Delegate>();
};

TEST_F(BannerPageTest, ClicksOnTheBannerPageOpenTheBrowserHandADeepLinkAndClose) {
  auto screen = show("login");
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->webviewMain->pageTitle(), "Promotion");
  EXPECT_TRUE(screen->viewBigBasic->isVisible());

  // "web:": the browser gets the address; the banner stays.
  const auto opened = Application::shared().openedURLs().size();
  ASSERT_TRUE(click(*screen, "web:"));
  ASSERT_TRUE(waitForWebEvent("the browser to open the page's address",
                              [&] { return Application::shared().openedURLs().size() > opened; }));
  EXPECT_EQ(Application::shared().openedURLs().back(),
            server().baseUrl() + "/pages/banner/login-001");
  EXPECT_EQ(root_->presentedViewController(), screen);

  // "deep:": the game gets the link and the banner closes.
  ASSERT_TRUE(click(*screen, "deep:"));
  ASSERT_TRUE(waitForWebEvent("the deep link to close the banner",
                              [&] { return root_->presentedViewController() == nullptr; }));
  EXPECT_EQ(banners_->events.front(), "link:ridor://promotion/login-001");

  // "close:": the banner closes and the request ends.
  banners_->events.clear();
  ASSERT_TRUE((screen = show("shop")));
  ASSERT_TRUE(click(*screen, "close:"));
  ASSERT_TRUE(waitForWebEvent("the page's close to close the banner",
                              [&] { return root_->presentedViewController() == nullptr; }));
  EXPECT_EQ(banners_->events, std::vector<std::string>{"finished:shop"});
}

TEST_F(BannerPageTest, TheDashboardShowsTheGamesTextsIntact) {
  auto screen = show("eventmanual");
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->webviewMain->pageTitle(), "Event dashboard");
  const std::vector<std::string> texts = {"테스트 메시지를 출력합니다.", "it's \"quoted\"",
                                          "');document.title='hacked';('"};
  for (const auto& text : texts) RIDOR::SendMessageForBanner(text);
  const auto shown =
      evaluate(*screen->webviewMain,
               "Array.from(document.querySelectorAll('#messages li')).map(function (li) {"
               " return li.textContent; })");
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, nlohmann::json(texts));
  EXPECT_EQ(evaluate(*screen->webviewMain, "document.title"), nlohmann::json("Event dashboard"));
}

TEST_F(BannerPageTest, APageTheEngineRefusesClosesUnshownAndTheQueueMovesOn) {
  // The engine refuses port 1 without a failure: its load ends on a blank
  // page of its own.
  auto entry = [&](const std::string& key, const std::string& url) {
    return nlohmann::json{{"promotionKey", key}, {"bannerType", "2"}, {"direction", "V"},
                          {"location", "C"},     {"isNotShow", "1"},  {"closeDuration", "0"},
                          {"promotionUrl", url}};
  };
  MVPromotion::didReceivePromotions(
      nlohmann::json{{"code", 0},
                     {"data",
                      {entry("refused", "http://127.0.0.1:1/x"),
                       entry("ok", server().baseUrl() + "/pages/banner/ok")}}},
      "main");
  std::shared_ptr<BannerViewController> refused;
  ASSERT_TRUE(runUntil([&] {
    refused = std::dynamic_pointer_cast<BannerViewController>(root_->presentedViewController());
    return refused && refused->webviewMain;
  }));
  ASSERT_EQ(refused->bannerInfo->bannerID, "refused");
  ASSERT_TRUE(waitForWebEvent("the refused banner's load to end",
                              [&] { return !refused->webviewMain->isLoading(); }));
  loop().runPending();
  loop().advance(1.0);  // past the reveal that a loaded page gets

  EXPECT_FALSE(refused->isShowBanner);
  EXPECT_TRUE(refused->isClosed());
  EXPECT_TRUE(logged("[didFailNavigation] error : The page load ended at "));
  std::shared_ptr<BannerViewController> next;
  ASSERT_TRUE(waitForWebEvent("the next banner", [&] {
    next = std::dynamic_pointer_cast<BannerViewController>(root_->presentedViewController());
    return next && next->bannerInfo->bannerID == "ok";
  }));
  EXPECT_TRUE(banners_->events.empty());
}

}  // namespace
