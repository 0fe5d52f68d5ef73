// The banner queue and the banner screen on the manual clock with the
// static web engine, against the local platform server: which banners are
// queued and shown, when they are revealed and close themselves, the box
// that hides a banner for today, the page bridge, and what a closed screen
// leaves alone.
#include <gtest/gtest.h>

#include <algorithm>

#include "device/foundation/device_profile.h"
#include "device/ui/application.h"
#include "device/ui/device.h"
#include "screens_fixture.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVManager.h"
#include "sdk/screens/BannerTestViewController.h"
#include "sdk/screens/BannerViewController.h"
#include "sdk/services/MVPromotion.h"

namespace {

using namespace device::ui;
using nlohmann::json;
using screenstest::ScreensTest;

// Records each banner callback as "finished:<name>" or "link:<link>", in arrival order.
class BannerDelegate : public RIDORDelegate {
 public:
  // The two operations passed to the base match the two banner callbacks overridden below.
  BannerDelegate() : RIDORDelegate({Op::didFinishedBanner, Op::didReceivedBannerLink}) {}
  std::vector<std::string> events;
  void didFinishedLogin() override {}
  void didFailedLogin(int) override {}
  void didFinishedBanner(const std::string& name) override { events.push_back("finished:" + name); }
  void didReceivedBannerLink(const std::string& link) override { events.push_back("link:" + link); }
};

class BannerTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    // The push token is set before the guest login, which must finish with its one event before
    // the banner delegate is registered, so the recorder starts empty.
    RIDOR::getUser()->pushToken = "PUSH-TOKEN-0123456789";
    RIDOR::Login(EPlatformTypeGuest);
    ASSERT_TRUE(waitForEvents(1));
    RIDOR::setDelgate(banners_);
    auto& promotion = MVPromotion::sharedInstance();
    // The queue and the current banner view are cleared so no banner from an earlier test is left.
    promotion.bannerList.reset();
    promotion.bannerView.reset();
    // The profile is saved here and restored in TearDown, because a test changes its safe-area
    // insets.
    profile_ = device::DeviceProfile::current();
    Screen::main().setInterfaceOrientation(InterfaceOrientationPortrait);
    MVLog::clearLogs();
  }
  void TearDown() override {
    // Undoes SetUp and any test's root, profile, orientation and promotion changes before the base
    // teardown.
    Application::shared().setRootViewController(nullptr);
    device::DeviceProfile::set(profile_);
    Screen::main().setInterfaceOrientation(InterfaceOrientationPortrait);
    MVPromotion::sharedInstance().bannerView.reset();
    MVPromotion::sharedInstance().bannerList.reset();
    ScreensTest::TearDown();
  }

  // A promotion entry whose page is the server's banner page of `key`.
  json entry(const std::string& key, const std::string& kind, const std::string& direction,
             const std::string& location, const std::string& closeDuration = "0",
             const std::string& isNotShow = "1") {
    // Every value is a string. closeDuration "0" means no display-time close, and isNotShow
    // defaults to "1". In these tests bannerType "1" is a strip placed by location T or B, "2" is
    // large, and "3" or a kind-1 centred entry yields nothing.
    return {{"promotionKey", key},
            {"bannerType", kind},
            {"direction", direction},
            {"location", location},
            {"isNotShow", isNotShow},
            {"closeDuration", closeDuration},
            {"promotionUrl", server().baseUrl() + "/pages/banner/" + key}};
  }
  void answer(const json& entries, const std::string& name = "main") {
    // Wraps the entries as {"code": 0, "data": entries} and hands them straight to
    // didReceivePromotions under the request name, with no network request.
    MVPromotion::didReceivePromotions(json{{"code", 0}, {"data", entries}}, name);
  }
  json dashboard(const std::string& showAuto) {
    // A dashboard answer with direction V, a link to the server's spring dashboard page, and the
    // given showAuto text.
    return {{"code", 0},
            {"data",
             {{"direction", "V"},
              {"linkUrl", server().baseUrl() + "/pages/dashboard?event=spring"},
              {"showAuto", showAuto}}}};
  }

  std::shared_ptr<BannerViewController> top() {
    // The banner the root presents, or null if none is presented or the top controller is another
    // type.
    return std::dynamic_pointer_cast<BannerViewController>(root_->presentedViewController());
  }
  // Waits until the screen's page has loaded and its events were handled.
  bool loaded(const std::shared_ptr<BannerViewController>& screen) {
    // False without a screen or web view; otherwise waits for loading to end, then runs pending
    // work so events from the load are handled, and reports whether loading ended.
    if (!screen || !screen->webviewMain) return false;
    const bool done = runUntil([&] { return !screen->webviewMain->isLoading(); });
    loop().runPending();
    return done;
  }
  // The banner on show once its page has loaded and it was revealed.
  std::shared_ptr<BannerViewController> revealed() {
    auto screen = top();
    if (!loaded(screen)) return nullptr;
    // A banner is revealed 0.5 s after its page loads, as the clock test pins down; this returns
    // null if it is not showing by then.
    loop().advance(0.5);
    return screen && screen->isShowBanner ? screen : nullptr;
  }
  // The banner on show once its reveal has ended, so it can be closed.
  std::shared_ptr<BannerViewController> shown() {
    auto screen = revealed();
    // Another 0.5 s, because closes within 0.5 s of the reveal are ignored.
    loop().advance(0.5);
    return screen;
  }
  bool tap(const BannerViewController& screen, const std::string& prefix) {
    for (const auto& c : screen.webviewMain->pageCommands()) {
      // rfind at position 0 is a starts-with test; only the first command with the prefix is
      // tapped, and false means none matched.
      if (c.message.rfind(prefix, 0) == 0) return screen.webviewMain->tapPageCommand(c);
    }
    return false;
  }
  std::vector<std::string> queueKeys() {
    std::vector<std::string> keys;
    // Each queued banner's ID; an absent list reads as empty.
    for (const auto& b : MVPromotion::sharedInstance().bannerList.value_or(
             std::vector<std::shared_ptr<MVBanner>>{}))
      keys.push_back(b->bannerID);
    return keys;
  }
  std::vector<std::string>& events() { return banners_->events; }

  std::shared_ptr<BannerDelegate> banners_ = std::make_shared<BannerDelegate>();
  device::DeviceProfile profile_;
};

TEST_F(BannerTest, PlacesAreQueuedByOrientationFromTheServersAnswer) {
  struct Case {
    const char* name;
    int orientation;
    const char* shown;
    int type;
  };
  // "MAIN" reaches the main place despite its case, and an unknown name falls back to main; in
  // each case only the entry for the current orientation is queued.
  const Case cases[] = {
      {"MAIN", InterfaceOrientationPortrait, "main-001", EBannerTypeSlideTopPortrait},
      {"login", InterfaceOrientationLandscapeRight, "login-002", EBannerTypeBigBasicLandscape},
      {"shop", InterfaceOrientationPortrait, "shop-001", EBannerTypeBigFullPortrait},
      {"ingame", InterfaceOrientationLandscapeLeft, "ingame-002", EBannerTypeSlideBottomLandscape},
      {"somewhere", InterfaceOrientationPortrait, "main-001", EBannerTypeSlideTopPortrait},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen::main().setInterfaceOrientation(c.orientation);
    RIDOR::ShowBanner(std::string(c.name));
    // ShowBanner goes through the server, so the loop runs until its answer presents a banner.
    ASSERT_TRUE(runUntil([&] { return top() != nullptr; }));
    auto screen = top();
    EXPECT_EQ(screen->bannerInfo->bannerID, c.shown);
    EXPECT_EQ(screen->bannerType, c.type);
    EXPECT_EQ(screen->modalPresentationStyle, ModalPresentationStyle::OverFullScreen);
    EXPECT_EQ(queueKeys(), std::vector<std::string>{c.shown});
    EXPECT_TRUE(RIDOR::IsOpenedBanner());
    ASSERT_TRUE(loaded(screen));
    EXPECT_EQ(screen->webviewMain->request()->url, server().baseUrl() + "/pages/banner/" + c.shown);
    // The game's CloseBanner dismisses at once and leaves no banner open.
    RIDOR::CloseBanner();
    EXPECT_FALSE(top());
    EXPECT_FALSE(RIDOR::IsOpenedBanner());
  }
  // Each close by the game ended its one-banner queue.
  EXPECT_EQ(events(), (std::vector<std::string>{"finished:main", "finished:login", "finished:shop",
                                                "finished:ingame", "finished:main"}));
}

TEST_F(BannerTest, AnswersWithNothingToShowReportTheEndOnceAndShowNothing) {
  // Five answers that leave nothing to show; each must report the end once and present nothing.
  const std::vector<std::pair<std::string, std::optional<json>>> cases = {
      {"no answer", std::nullopt},
      {"no data", json{{"code", 0}}},
      {"other orientation", json{{"code", 0}, {"data", {entry("h", "2", "H", "C")}}}},
      {"unknown kind", json{{"code", 0}, {"data", {entry("x", "3", "V", "C")}}}},
      {"kind 1 centred", json{{"code", 0}, {"data", {entry("c", "1", "V", "C")}}}},
  };
  for (const auto& [label, answer] : cases) {
    SCOPED_TRACE(label);
    events().clear();
    MVPromotion::didReceivePromotions(answer, "shop");
    EXPECT_EQ(events(), std::vector<std::string>{"finished:shop"});
    EXPECT_FALSE(top());
    EXPECT_FALSE(RIDOR::IsOpenedBanner());
  }
}

TEST_F(BannerTest, EventDashboardFollowsShowAutoAndTheStoredDate) {
  const std::string today = MVUtil::getCurrentDate();
  struct Case {
    const char* label;
    int request;
    const char* showAuto;
    std::optional<std::string> stored;
    bool shown;
    std::optional<std::string> storedAfter;
  };
  // showAuto "3" never opens automatically, "2" opens once per stored date, "1" always opens, and
  // a non-number opens and stores today's date. Manual requests ignore showAuto and the date, and
  // leave the stored value as they found it.
  const Case cases[] = {
      {"auto, never", EBannerRequestTypeEventAuto, "3", std::nullopt, false, std::nullopt},
      {"auto, once a date, not yet", EBannerRequestTypeEventAuto, "2", "2000-01-01", true, today},
      {"auto, once a date, already", EBannerRequestTypeEventAuto, "2", today, false, today},
      {"auto, always", EBannerRequestTypeEventAuto, "1", today, true, today},
      {"auto, not a number", EBannerRequestTypeEventAuto, "soon", std::nullopt, true, today},
      {"manual ignores showAuto 3", EBannerRequestTypeEventManual, "3", std::nullopt, true,
       std::nullopt},
      {"manual ignores the date", EBannerRequestTypeEventManual, "2", today, true, today},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    events().clear();
    MVUtil::setCacheData(MVPromotion::kEventBannerKey,
                         c.stored ? std::optional<json>(*c.stored) : std::nullopt);
    // value() throws if a request type has no name.
    const std::string name = MVBanner::requestName(c.request).value();
    MVPromotion::didReceiveDashboard(dashboard(c.showAuto), name, c.request);
    EXPECT_EQ(MVUtil::getCacheText(MVPromotion::kEventBannerKey), c.storedAfter);
    auto screen = top();
    if (!c.shown) {
      EXPECT_FALSE(screen);
      EXPECT_EQ(events(), std::vector<std::string>{"finished:" + name});
      continue;
    }
    ASSERT_TRUE(screen);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(screen->bannerType, EBannerTypeEvent);
    // The dashboard link gets "&auto=true" or "&auto=false" appended according to the request
    // type.
    const char* suffix = c.request == EBannerRequestTypeEventAuto ? "&auto=true" : "&auto=false";
    EXPECT_EQ(screen->bannerInfo->bannerURL,
              server().baseUrl() + "/pages/dashboard?event=spring" + suffix);
    // Shown at once, with the event's own close control.
    EXPECT_TRUE(screen->isShowBanner);
    EXPECT_TRUE(screen->viewEvent->isVisible());
    EXPECT_TRUE(screen->buttonClose->hidden);
    EXPECT_FALSE(screen->buttonCloseEvent->hidden);
    RIDOR::CloseBanner();
    EXPECT_EQ(events(), std::vector<std::string>{"finished:" + name});
  }
}

TEST_F(BannerTest, TheServersAutomaticDashboardOpensOncePerDate) {
  // The sample server answers "showAuto" 2.
  RIDOR::ShowBanner(std::string("eventauto"));
  ASSERT_TRUE(runUntil([&] { return top() != nullptr; }));
  RIDOR::CloseBanner();
  RIDOR::ShowBanner(std::string("eventauto"));
  ASSERT_TRUE(runUntil([&] { return events().size() == 2; }));
  EXPECT_FALSE(top());
  EXPECT_TRUE(logged("[showBanner] It's already showed event banner for today."));
  EXPECT_EQ(events(), (std::vector<std::string>{"finished:eventauto", "finished:eventauto"}));
}

TEST_F(BannerTest, RevealAndDisplayTimeCloseFollowTheClock) {
  device::DeviceProfile profile = profile_;
  // A top inset of 44 and a bottom inset of 34 appear in the close log and in the slide-out
  // transforms.
  profile.safeAreaInsets = {44, 0, 34, 0};
  device::DeviceProfile::set(profile);
  struct Case {
    const char* label;
    json entry;
    // From the display-time close to the screen's dismissal.
    double slideOut;
    AffineTransform transformAfter;
  };
  const double vh = Screen::main().bounds().height();
  const Case cases[] = {
      {"top strip", entry("t", "1", "V", "T", "3"), 0.5, {0, -(100 + 44)}},
      {"bottom strip", entry("b", "1", "V", "B", "3"), 1.0, {0, vh + 34}},
      {"large", entry("l", "2", "V", "C", "3"), 0.0, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    events().clear();
    answer(json::array({c.entry}));
    auto screen = top();
    ASSERT_TRUE(loaded(screen));
    // Page loaded at t: nothing shows before t + 0.5.
    loop().advance(0.499);
    EXPECT_FALSE(screen->isShowBanner);
    EXPECT_FALSE(screen->webviewMain->superview()->isVisible());
    loop().advance(0.001);
    EXPECT_TRUE(screen->isShowBanner);
    EXPECT_TRUE(screen->webviewMain->superview()->isVisible());
    if (c.slideOut > 0) {
      // The strip slides in over 0.5 s to its place.
      EXPECT_EQ(View::lastAnimationDuration(), 0.5);
      // slideOut 0.5 marks the top strip, resting at y 0; the bottom strip rests at the screen
      // height minus the strip container's height.
      const double y = c.slideOut == 0.5 ? 0 : vh - screen->viewSlideTop->frame().height();
      EXPECT_EQ(screen->webviewMain->superview()->frame().y(), y);
      EXPECT_EQ(screen->webviewMain->frame().height(), 100);
      // ...and its page is scrolled back to its top-left corner.
      const auto& scripts = screen->webviewMain->evaluatedScripts();
      EXPECT_NE(std::find(scripts.begin(), scripts.end(), "window.scrollTo(0, 0)"), scripts.end());
    }
    // Within 0.5 s of the reveal a close does nothing.
    loop().advance(0.49);
    screen->pushCloseBanner(nullptr);
    EXPECT_TRUE(screen->isShowBanner);
    // The display time of 3 s starts closing at reveal + 3.5 s.
    loop().advance(3.5 - 0.49 - 0.001);
    EXPECT_TRUE(screen->isShowBanner);
    loop().advance(0.001);
    EXPECT_FALSE(screen->isShowBanner);
    EXPECT_TRUE(logged("[pushCloseBanner] left : 0, top : 44, right : 0, bottom : 34"));
    // A strip stays presented for exactly its slide-out after isShowBanner goes false.
    if (c.slideOut > 0) {
      EXPECT_EQ(screen->webviewMain->superview()->transform, c.transformAfter);
      EXPECT_EQ(top(), screen);
      loop().advance(c.slideOut - 0.001);
      EXPECT_EQ(top(), screen);
      loop().advance(0.001);
    }
    EXPECT_FALSE(top());
    EXPECT_TRUE(screen->isClosed());
    // answer() defaults to the name "main", so one "finished:main" ends each case.
    EXPECT_EQ(events(), std::vector<std::string>{"finished:main"});
    EXPECT_TRUE(queueKeys().empty());
  }
}

TEST_F(BannerTest, WithoutADisplayTimeABannerStaysUntilClosed) {
  // closeDuration "0": even ten minutes later the banner is still up.
  answer(json::array({entry("stay", "2", "V", "F", "0")}));
  auto screen = revealed();
  ASSERT_TRUE(screen);
  loop().advance(600);
  EXPECT_EQ(top(), screen);
  EXPECT_TRUE(screen->isShowBanner);
}

TEST_F(BannerTest, WebPagesAndTheDashboardShowWhileTheirPageLoadsAndAreRevealedOnce) {
  // A web page is shown at once, while still loading, in the basic container.
  RIDOR::ShowWebview(server().baseUrl() + "/pages/banner/web", false);
  auto screen = top();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->isShowBanner);
  EXPECT_TRUE(screen->webviewMain->isLoading());
  EXPECT_TRUE(screen->viewBigBasic->isVisible());
  // Five web views, one per container, on one configuration with one "ios"
  // handler; only the basic one loads, and a web page does not bounce.
  EXPECT_EQ(screen->webviewMain, screen->webBigBasic);
  for (const auto& web :
       {screen->webSlideTop, screen->webSlideBottom, screen->webBigFull, screen->webEvent}) {
    EXPECT_EQ(web->configuration(), screen->webBigBasic->configuration());
    EXPECT_FALSE(web->request());
  }
  EXPECT_EQ(screen->webBigBasic->configuration()->userContentController->handlerNames(),
            std::vector<std::string>{"ios"});
  EXPECT_FALSE(screen->webBigBasic->settings().bounces);
  EXPECT_FALSE(screen->webSlideTop->settings().scrollEnabled);
  EXPECT_EQ(screen->webBigBasic->frame(), screen->viewBigBasic->bounds());
  ASSERT_TRUE(loaded(screen));
  loop().advance(1);
  // Revealed once only: its later page loads ask for nothing more.
  int reveals = 0;
  for (const auto& line : MVLog::sharedManager().logs())
    if (line.find("showBanner : ") != std::string::npos) ++reveals;
  EXPECT_EQ(reveals, 1);

  // Closing blanks the page on show; the web views that loaded nothing are
  // left alone.
  screen->pushClose(nullptr);
  ASSERT_TRUE(screen->webBigBasic->request());
  EXPECT_EQ(screen->webBigBasic->request()->url, "");
  for (const auto& web :
       {screen->webSlideTop, screen->webSlideBottom, screen->webBigFull, screen->webEvent})
    EXPECT_FALSE(web->request());
}

TEST_F(BannerTest, WebPagesTakeTheTypeOfTheOrientationAndStayOutsideTheQueue) {
  struct Case {
    int orientation;
    bool full;
    int type;
  };
  const Case cases[] = {{InterfaceOrientationPortrait, false, EBannerTypeWebBasicPortrait},
                        {InterfaceOrientationPortrait, true, EBannerTypeWebFullPortrait},
                        {InterfaceOrientationLandscapeRight, false, EBannerTypeWebBasicLandscape},
                        {InterfaceOrientationLandscapeLeft, true, EBannerTypeWebFullLandscape}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Screen::main().setInterfaceOrientation(c.orientation);
    RIDOR::ShowWebview(server().baseUrl() + "/pages/banner/web", c.full);
    auto screen = top();
    ASSERT_TRUE(screen);
    // The type follows the orientation and the full flag.
    EXPECT_EQ(screen->bannerType, c.type);
    EXPECT_TRUE(screen->bannerInfo->isWebviewType);
    // Not the presenter's banner screen: the game's calls do not reach it.
    EXPECT_FALSE(RIDOR::IsOpenedBanner());
    RIDOR::CloseBanner();
    RIDOR::SendMessageForBanner(std::string("hello"));
    EXPECT_EQ(top(), screen);
    EXPECT_TRUE(screen->webviewMain->evaluatedScripts().empty());
    ASSERT_TRUE(loaded(screen));
    ASSERT_TRUE(tap(*screen, "close:"));
    EXPECT_FALSE(top());
  }
  // An empty URL logs that it is not valid and shows nothing, and no web page in this test
  // reported an end.
  RIDOR::ShowWebview(std::string(""), true);
  EXPECT_FALSE(top());
  EXPECT_TRUE(logged("[showWebView] url is not valid."));
  EXPECT_TRUE(events().empty());
}

TEST_F(BannerTest, TheQueueMovesOnOneScreenAtATimeAndReportsItsEndOnce) {
  answer(json::array({entry("a", "2", "V", "C"), entry("b", "2", "V", "F")}));
  auto first = shown();
  ASSERT_TRUE(first);
  // The banner on show stays at the front of the queue until it closes: {a, b} while a shows, {b}
  // while b shows.
  EXPECT_EQ(queueKeys(), (std::vector<std::string>{"a", "b"}));
  first->pushCloseBanner(nullptr);
  auto second = top();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->bannerInfo->bannerID, "b");
  EXPECT_EQ(queueKeys(), std::vector<std::string>{"b"});
  EXPECT_TRUE(events().empty());
  ASSERT_TRUE((second = shown()));
  second->pushCloseBanner(nullptr);
  EXPECT_FALSE(top());
  // The end is reported once, after the last banner closes.
  EXPECT_EQ(events(), std::vector<std::string>{"finished:main"});
  EXPECT_TRUE(queueKeys().empty());
}

TEST_F(BannerTest, EveryWayABannerClosesEndsItsRequestOnceWithItsName) {
  // The close control, the display time and a page that cannot be shown go
  // on to the next banner; the page's "close:" and "deep:" and the game's
  // CloseBanner end the request there, without the rest of its queue.
  enum class Way { Control, PageClose, DeepLink, GameClose, DisplayTime, FailedPage };
  struct Case {
    const char* label;
    Way way;
    bool next;
  };
  const Case cases[] = {
      {"its close control", Way::Control, true},
      {"the page's close:", Way::PageClose, false},
      {"the page's deep:", Way::DeepLink, false},
      {"the game's CloseBanner", Way::GameClose, false},
      {"its display time", Way::DisplayTime, true},
      {"a page that fails", Way::FailedPage, true},
  };
  // Only the end events, ignoring link events.
  auto finished = [&] {
    std::vector<std::string> ends;
    for (const auto& e : events())
      if (e.rfind("finished:", 0) == 0) ends.push_back(e);
    return ends;
  };
  for (const auto& c : cases) {
    // With two banners one follows the first; with three the closing loop below handles more than
    // one.
    for (int count : {2, 3}) {
      SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(count) + " banners");
      events().clear();
      json entries = json::array();
      std::vector<std::string> keys;
      for (int i = 0; i < count; ++i) {
        keys.push_back("k" + std::to_string(i));
        entries.push_back(
            entry(keys.back(), "2", "V", "C", c.way == Way::DisplayTime ? "2" : "0"));
      }
      if (c.way == Way::FailedPage)
        entries[0]["promotionUrl"] = "https://127.0.0.1:1/pages/banner/" + keys[0];
      answer(entries, "shop");

      // The first banner closes the case's way.
      auto first = top();
      ASSERT_TRUE(first);
      ASSERT_EQ(first->bannerInfo->bannerID, keys[0]);
      switch (c.way) {
        case Way::Control:
          ASSERT_EQ(shown(), first);
          ASSERT_TRUE(first->buttonClose->tap());
          break;
        case Way::PageClose:
          ASSERT_EQ(shown(), first);
          ASSERT_TRUE(tap(*first, "close:"));
          break;
        case Way::DeepLink:
          ASSERT_EQ(shown(), first);
          ASSERT_TRUE(tap(*first, "deep:"));
          break;
        case Way::GameClose:
          ASSERT_EQ(shown(), first);
          RIDOR::CloseBanner();
          break;
        case Way::DisplayTime:
          // Revealed 0.5 s after its page loaded, closing 0.5 s plus 2 s later.
          ASSERT_TRUE(loaded(first));
          // Revealed at 0.5 s and closing at 2.5 s, inside the 3 s advanced; a large banner has no
          // slide-out.
          loop().advance(3.0);
          break;
        case Way::FailedPage:
          ASSERT_TRUE(runUntil([&] { return first->isClosed(); }));
          break;
      }
      EXPECT_TRUE(first->isClosed());

      // What follows: the next banner, or the end of the request.
      if (c.next) {
        auto next = top();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->bannerInfo->bannerID, keys[1]);
        EXPECT_TRUE(RIDOR::IsOpenedBanner());
        EXPECT_TRUE(finished().empty());
        EXPECT_EQ(queueKeys(), std::vector<std::string>(keys.begin() + 1, keys.end()));
        // The rest close by their close control.
        for (auto screen = top(); screen; screen = top()) {
          ASSERT_EQ(shown(), screen);
          EXPECT_TRUE(finished().empty());
          ASSERT_TRUE(screen->buttonClose->tap());
        }
      } else {
        EXPECT_FALSE(top());
        EXPECT_FALSE(RIDOR::IsOpenedBanner());
        EXPECT_EQ(finished(), std::vector<std::string>{"finished:shop"});
      }
      // Nothing pending shows or reports anything more.
      loop().advance(10);
      EXPECT_FALSE(top());
      EXPECT_FALSE(RIDOR::IsOpenedBanner());
      EXPECT_TRUE(queueKeys().empty());
      EXPECT_EQ(finished(), std::vector<std::string>{"finished:shop"});
    }
  }
}

TEST_F(BannerTest, DeepLinksGoToTheGameAndCloseEveryBannerButTheDashboard) {
  // A top strip with a deep link, then a large banner that must never show.
  answer(json::array({entry("deal", "1", "V", "T", "0"), entry("next", "2", "V", "C")}));
  auto screen = revealed();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(tap(*screen, "deep:"));
  // Closed at once (no slide-out), and the request ends without its next banner.
  EXPECT_EQ(events(),
            (std::vector<std::string>{"link:ridor://promotion/deal", "finished:main"}));
  EXPECT_FALSE(top());
  EXPECT_TRUE(queueKeys().empty());

  events().clear();
  // On the dashboard, deep: passes the link to the game but leaves the dashboard open and reports
  // no end.
  MVPromotion::didReceiveDashboard(dashboard("1"), "eventmanual", EBannerRequestTypeEventManual);
  ASSERT_TRUE(loaded(screen = top()));
  ASSERT_TRUE(tap(*screen, "deep:"));
  EXPECT_EQ(events(), std::vector<std::string>{"link:ridor://event/dashboard"});
  EXPECT_EQ(top(), screen);
}

TEST_F(BannerTest, TheBoxHidesABannerForTodayOnlyWhenItClosesTheBannerItsWay) {
  // The stored key is "banner_" followed by the banner ID.
  const std::string key = "banner_login-001";
  const std::string today = MVUtil::getCurrentDate();

  // Ticked on a shown banner: it closes, and the date is kept.
  RIDOR::ShowBanner(std::string("login"));
  ASSERT_TRUE(runUntil([&] { return top() != nullptr; }));
  auto screen = revealed();
  ASSERT_TRUE(screen);
  EXPECT_FALSE(screen->buttonTodayBasic->hidden);
  EXPECT_EQ(screen->labelTodayBasic->text, MVUtil::getLocalString("TEXT_NOTICE_SHOW_TODAY"));
  // 0.5 s after the reveal the guard has passed, so ticking the box both ticks it and closes the
  // banner, keeping today's date.
  loop().advance(0.5);
  screen->pushToday(nullptr);
  EXPECT_EQ(screen->buttonTodayBasic->imageName, "res.bundle/check_on.png");
  EXPECT_FALSE(top());
  EXPECT_EQ(MVUtil::getCacheText(key), today);

  // Hidden for the rest of the date: reported, not shown.
  events().clear();
  // The same place again finds today's date: it reports the end, shows nothing and logs the skip.
  RIDOR::ShowBanner(std::string("login"));
  ASSERT_TRUE(runUntil([&] { return !events().empty(); }));
  EXPECT_EQ(events(), std::vector<std::string>{"finished:login"});
  EXPECT_FALSE(top());
  EXPECT_FALSE(RIDOR::IsOpenedBanner());
  EXPECT_TRUE(logged("[banner_login-001] banner is not showing for today."));

  // Ticked within 0.5 s of the reveal: the box stays ticked, the banner
  // stays, and its later close through pushCloseBanner keeps the date.
  struct Case {
    const char* label;
    bool untick;
    bool closeByPage;
    bool stored;
  };
  // A tick within the guard stays on while the banner stays. The date is kept only when the box is
  // still on at a later pushCloseBanner; unticking, or closing through the page's close:, keeps
  // nothing.
  const Case cases[] = {{"closed later", false, false, true},
                        {"unticked again", true, false, false},
                        {"closed by the page", false, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Cleared per case so an earlier case's date cannot satisfy the check.
    MVUtil::clearCacheData("banner_box");
    answer(json::array({entry("box", "2", "V", "C")}));
    ASSERT_TRUE((screen = revealed()));
    screen->pushToday(nullptr);
    EXPECT_TRUE(screen->isTodayOn);
    EXPECT_EQ(top(), screen);
    if (c.untick) screen->pushToday(nullptr);
    loop().advance(0.5);
    if (c.closeByPage) {
      ASSERT_TRUE(tap(*screen, "close:"));
    } else {
      screen->pushCloseBanner(nullptr);
    }
    EXPECT_FALSE(top());
    EXPECT_EQ(MVUtil::getCacheText("banner_box") == today, c.stored);
  }
}

TEST_F(BannerTest, BannersHiddenForTodayAreSkippedEachReportedOnce) {
  const std::string today = MVUtil::getCurrentDate();
  // Two banners dated today and one with an old date.
  MVUtil::setCacheData("banner_one", today);
  MVUtil::setCacheData("banner_two", today);
  MVUtil::setCacheData("banner_three", "2000-01-01");
  answer(json::array({entry("one", "2", "V", "C"), entry("two", "2", "V", "C"),
                      entry("three", "2", "V", "C")}),
         "shop");
  // Each skipped banner reports the shop end at once, then the shown one reports a third after
  // closing, so the request ends once per banner.
  EXPECT_EQ(events(), (std::vector<std::string>{"finished:shop", "finished:shop"}));
  auto screen = shown();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->bannerInfo->bannerID, "three");
  screen->pushCloseBanner(nullptr);
  EXPECT_EQ(events().size(), 3u);
}

TEST_F(BannerTest, ABannerThatCannotShowClosesAndTheQueueMovesOn) {
  // No page (connection refused), no type: neither may leave an invisible
  // screen over the game.
  json unreachable = entry("gone", "2", "V", "C");
  unreachable["promotionUrl"] = "https://127.0.0.1:1/pages/banner/gone";
  answer(json::array({unreachable, entry("ok", "2", "V", "C")}));
  // The unreachable first banner closes itself and the queue moves on to "ok" without reporting an
  // end.
  ASSERT_TRUE(runUntil([&] { return top() && top()->bannerInfo->bannerID == "ok"; }));
  EXPECT_EQ(queueKeys(), std::vector<std::string>{"ok"});
  EXPECT_TRUE(events().empty());
  RIDOR::CloseBanner();

  auto& promotion = MVPromotion::sharedInstance();
  auto none = std::make_shared<MVBanner>();
  none->bannerID = "none";
  none->bannerName = "main";
  // A hand-built queue with one banner named "main" and no type.
  promotion.bannerList = std::vector<std::shared_ptr<MVBanner>>{none};
  events().clear();
  MVPromotion::showBannerPopup(EBannerTypeNone);
  ASSERT_TRUE(top());
  // A typeless banner is presented, then removed by pending work, reporting the end under its
  // banner name.
  loop().runPending();
  EXPECT_FALSE(top());
  EXPECT_EQ(events(), std::vector<std::string>{"finished:main"});
  EXPECT_FALSE(RIDOR::IsOpenedBanner());
}

TEST_F(BannerTest, AClosedScreensPendingStepsLeaveNewerScreensAlone) {
  struct Case {
    const char* label;
    // Closes the first screen while its display-time close or slide-out is pending.
    std::function<void(BannerViewController&)> close;
  };
  const Case cases[] = {
      {"the game's close before the display time",
       [](BannerViewController&) { RIDOR::CloseBanner(); }},
      {"the page's close before the display time",
       [this](BannerViewController& s) { ASSERT_TRUE(tap(s, "close:")); }},
      {"the game's close during the slide-out",
       [this](BannerViewController& s) {
         // At 2.5 s the display-time close starts the 1.0 s bottom-strip slide-out, and the game
         // closes during it.
         loop().advance(2.5);  // the display time: the slide-out starts
         ASSERT_FALSE(s.isShowBanner);
         RIDOR::CloseBanner();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    events().clear();
    // A bottom strip closing itself 2.5 s after its reveal began.
    answer(json::array({entry("old", "1", "V", "B", "2")}));
    auto first = revealed();
    ASSERT_TRUE(first);
    c.close(*first);
    EXPECT_FALSE(top());
    EXPECT_EQ(events(), std::vector<std::string>{"finished:main"});

    // A newer request's banner is up when the old steps fall due.
    events().clear();
    answer(json::array({entry("new", "2", "V", "C"), entry("later", "2", "V", "C")}), "shop");
    auto second = revealed();
    ASSERT_TRUE(second);
    // Ten seconds lets the first screen's timers fall due; the newer screen, its queue and the
    // event list must be untouched.
    loop().advance(10);
    EXPECT_EQ(top(), second);
    EXPECT_TRUE(second->isShowBanner);
    EXPECT_TRUE(RIDOR::IsOpenedBanner());
    EXPECT_EQ(queueKeys(), (std::vector<std::string>{"new", "later"}));
    EXPECT_TRUE(events().empty());
    RIDOR::CloseBanner();
  }
}

TEST_F(BannerTest, EachOfTwoOverlappingRequestsEndsOnceWithItsOwnName) {
  // "login" is a large banner, "main" a top strip; the server answers both.
  enum Step { AskLogin, AskMain, Answers, CloseByControl, CloseByPage };
  struct Case {
    const char* label;
    std::vector<Step> steps;
  };
  // Five orders of asking, answering and closing for two requests.
  const Case cases[] = {
      {"the second asked before the first's answer", {AskLogin, AskMain, Answers}},
      {"the second answered while the first is on show",
       {AskLogin, Answers, AskMain, Answers, CloseByControl}},
      {"the second answered while the first's page close is on its way",
       {AskLogin, Answers, AskMain, Answers, CloseByPage}},
      {"the second asked while the first is on show, answered after it closed",
       {AskLogin, Answers, AskMain, CloseByControl, Answers}},
      {"the second asked after the first closed",
       {AskLogin, Answers, CloseByControl, AskMain, Answers}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    events().clear();
    std::vector<std::string> shownNames;
    // Closes the banner on show once it can be closed, noting its request.
    auto close = [&](bool byPage) {
      auto screen = shown();
      ASSERT_TRUE(screen);
      EXPECT_TRUE(RIDOR::IsOpenedBanner());
      // The expected end comes from the shown banner's own request name, in close order.
      shownNames.push_back("finished:" + screen->bannerInfo->bannerName);
      if (byPage) {
        ASSERT_TRUE(tap(*screen, "close:"));
      } else {
        screen->pushCloseBanner(nullptr);
      }
      // One second covers the main strip's slide-out, so the screen has closed before the next
      // step.
      loop().advance(1.0);  // the strip's slide-out
      EXPECT_TRUE(screen->isClosed());
    };
    for (Step step : c.steps) {
      switch (step) {
        case AskLogin:
          RIDOR::ShowBanner(std::string("login"));
          break;
        case AskMain:
          RIDOR::ShowBanner(std::string("main"));
          break;
        case Answers:
          // settle returns whether the pending answers arrived.
          ASSERT_TRUE(settle());
          break;
        case CloseByControl:
        case CloseByPage:
          close(step == CloseByPage);
          break;
      }
      // A banner on show is open to the game, whatever came after it.
      if (top()) {
        EXPECT_TRUE(RIDOR::IsOpenedBanner());
      }
    }
    // Closes whatever is left, settling after each so an answer held back arrives.
    while (top()) {
      close(false);
      ASSERT_TRUE(settle());
    }
    EXPECT_FALSE(RIDOR::IsOpenedBanner());
    // Both were shown, and each request ended once, with its own name, as
    // its banner closed.
    EXPECT_EQ(events(), shownNames);
    auto sorted = events();
    std::sort(sorted.begin(), sorted.end());
    // Sorted, the ends are exactly one login and one main, whatever the order.
    EXPECT_EQ(sorted, (std::vector<std::string>{"finished:login", "finished:main"}));
  }
}

TEST_F(BannerTest, AnAnswerThatComesWhileABannerIsOnShowWaitsForItToClose) {
  const std::string today = MVUtil::getCurrentDate();
  struct Case {
    const char* label;
    std::function<void(BannerViewController&)> close;
  };
  const Case cases[] = {
      {"the page's close", [this](BannerViewController& s) { ASSERT_TRUE(tap(s, "close:")); }},
      {"the game's close", [](BannerViewController&) { RIDOR::CloseBanner(); }},
      {"its close control", [](BannerViewController& s) { s.pushCloseBanner(nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    events().clear();
    // An old date makes the automatic dashboard with showAuto "2" due.
    MVUtil::setCacheData(MVPromotion::kEventBannerKey, "2000-01-01");
    // The game asks for the day's dashboard just as the person closes a
    // banner: the answer comes before the close.
    answer(json::array({entry("old", "2", "V", "C")}), "login");
    auto old = shown();
    ASSERT_TRUE(old);
    // The dashboard answer arrives while a banner is up: it waits, reports nothing and does not
    // write the date yet.
    MVPromotion::didReceiveDashboard(dashboard("2"), "eventauto", EBannerRequestTypeEventAuto);
    EXPECT_EQ(top(), old);
    EXPECT_TRUE(RIDOR::IsOpenedBanner());
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(MVUtil::getCacheText(MVPromotion::kEventBannerKey), "2000-01-01");
    c.close(*old);
    // After the close the old request ends first; then the dashboard shows and the date is written
    // only at that point.
    EXPECT_EQ(events(), std::vector<std::string>{"finished:login"});
    auto dashboardScreen = top();
    ASSERT_TRUE(dashboardScreen);
    EXPECT_EQ(dashboardScreen->bannerType, EBannerTypeEvent);
    EXPECT_TRUE(RIDOR::IsOpenedBanner());
    EXPECT_EQ(MVUtil::getCacheText(MVPromotion::kEventBannerKey), today);
    RIDOR::CloseBanner();
    EXPECT_FALSE(top());
    EXPECT_EQ(events(), (std::vector<std::string>{"finished:login", "finished:eventauto"}));
  }

  // A dashboard that cannot be presented was not shown: the date stays.
  events().clear();
  MVUtil::setCacheData(MVPromotion::kEventBannerKey, "2000-01-01");
  // A plain controller on the root blocks presenting, so the dashboard reports its end and the
  // date stays.
  ASSERT_TRUE(root_->presentViewController(std::make_shared<ViewController>(), false));
  MVPromotion::didReceiveDashboard(dashboard("2"), "eventauto", EBannerRequestTypeEventAuto);
  EXPECT_EQ(events(), std::vector<std::string>{"finished:eventauto"});
  EXPECT_EQ(MVUtil::getCacheText(MVPromotion::kEventBannerKey), "2000-01-01");
  root_->dismissViewController(false);
  // Once the blocker is dismissed, the same answer shows the dashboard and writes today's date.
  MVPromotion::didReceiveDashboard(dashboard("2"), "eventauto", EBannerRequestTypeEventAuto);
  EXPECT_TRUE(top());
  EXPECT_EQ(MVUtil::getCacheText(MVPromotion::kEventBannerKey), today);
}

TEST_F(BannerTest, AQueueReplacedBeforeItShowedEndsUnseen) {
  answer(json::array({entry("on-show", "2", "V", "C")}), "ingame");
  auto screen = shown();
  ASSERT_TRUE(screen);
  // Two answers while the banner is on show: the first one's queue waits,
  // and the second replaces it before it was shown.
  answer(json::array({entry("login-a", "2", "V", "C"), entry("login-b", "2", "V", "C")}), "login");
  answer(json::array({entry("shop-a", "2", "V", "C")}), "shop");
  // The later shop answer replaced the waiting login queue, which ends unseen with its own name
  // while the ingame banner stays.
  EXPECT_EQ(events(), std::vector<std::string>{"finished:login"});
  EXPECT_EQ(top(), screen);
  EXPECT_EQ(queueKeys(), std::vector<std::string>{"shop-a"});
  // Closing the ingame banner ends its request, then shop-a shows.
  screen->pushCloseBanner(nullptr);
  EXPECT_EQ(events(), (std::vector<std::string>{"finished:login", "finished:ingame"}));
  ASSERT_TRUE(top());
  EXPECT_EQ(top()->bannerInfo->bannerID, "shop-a");
  EXPECT_EQ(queueKeys(), std::vector<std::string>{"shop-a"});
}

TEST_F(BannerTest, TheGamesTextReachesTheDashboardAsOneStringLiteral) {
  // Texts with non-ASCII letters, quotes, a backslash, script-breaking text and a newline.
  const std::vector<std::string> texts = {"테스트 메시지를 출력합니다.",
                                          "it's",
                                          "say \"hi\"",
                                          "back\\slash",
                                          "');alert(1);('",
                                          "</script>\n"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const std::string script = BannerViewController::dashboardMessageScript(text);
    const std::string prefix = "window.mobileinterface.$emit('custom-message-to-dashboard', ";
    ASSERT_EQ(script.rfind(prefix, 0), 0u);
    ASSERT_EQ(script.back(), ')');
    // The argument between the fixed prefix and the final ')'.
    const std::string literal = script.substr(prefix.size(), script.size() - prefix.size() - 1);
    // One double-quoted JSON string that gives the text back, without a
    // line break or a character outside ASCII in it.
    EXPECT_EQ(json::parse(literal).get<std::string>(), text);
    EXPECT_EQ(literal.front(), '"');
    EXPECT_EQ(literal.find('\n'), std::string::npos);
    // Every byte below 0x80, so non-ASCII text must reach the literal escaped.
    EXPECT_TRUE(std::all_of(literal.begin(), literal.end(),
                            [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
  }

  MVPromotion::didReceiveDashboard(dashboard("1"), "eventmanual", EBannerRequestTypeEventManual);
  auto screen = top();
  ASSERT_TRUE(screen);
  // Empty text evaluates nothing; "it's" evaluates exactly the script built by
  // dashboardMessageScript and is logged.
  RIDOR::SendMessageForBanner(std::string(""));
  EXPECT_TRUE(screen->webviewMain->evaluatedScripts().empty());
  RIDOR::SendMessageForBanner(std::string("it's"));
  EXPECT_EQ(screen->webviewMain->evaluatedScripts(),
            std::vector<std::string>{BannerViewController::dashboardMessageScript("it's")});
  EXPECT_TRUE(logged("SendMessageForBanner : it's"));
}

TEST_F(BannerTest, TheCouponPageCarriesTheTokenButNoLogLineShowsIt) {
  const std::string token = *RIDOR::getUser()->accessTokenPlatform;
  // A longer token keeps the log search below from matching by chance.
  ASSERT_GT(token.size(), 8u);
  RIDOR::ShowCouponPopup();
  auto screen = top();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->bannerType, EBannerTypeWebFullPortrait);
  EXPECT_EQ(screen->bannerInfo->bannerURL, server().baseUrl() + "/pages/coupon?token=" + token);
  ASSERT_TRUE(loaded(screen));
  // The navigation log line shows the coupon URL only up to "token=", and no log line contains the
  // token.
  EXPECT_TRUE(logged("[didFinishNavigation] url : " + server().baseUrl() + "/pages/coupon?token="));
  EXPECT_NE(screen->webviewMain->pageTitle().find("Coupons"), std::string::npos);
  for (const auto& line : MVLog::sharedManager().logs())
    EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST_F(BannerTest, TheTestPopupStandsInAsTheGamesRootWhileOpen) {
  RIDOR::ShowBannerTestPopup();
  auto popup =
      std::dynamic_pointer_cast<BannerTestViewController>(root_->presentedViewController());
  ASSERT_TRUE(popup);
  // While open, the popup is the game root and keeps the previous root.
  EXPECT_EQ(RIDOR::getGameRootViewController(), popup);
  EXPECT_EQ(popup->oldGameRootViewController, root_);

  // Tags 1 to 4 request their place; the banner shows over the popup.
  const std::pair<int, const char*> buttons[] = {
      {1, "login"}, {2, "main"}, {3, "shop"}, {4, "ingame"}};
  for (const auto& [tag, name] : buttons) {
    SCOPED_TRACE(name);
    Button button;
    button.tag = tag;
    popup->pushButtons(&button);
    ASSERT_TRUE(runUntil([&] { return popup->presentedViewController() != nullptr; }));
    auto banner = std::dynamic_pointer_cast<BannerViewController>(popup->presentedViewController());
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->bannerInfo->bannerName, name);
    RIDOR::CloseBanner();
  }
  Button other;
  // Any other tag only logs the orientation and requests no banner.
  other.tag = 5;
  MVLog::clearLogs();
  popup->pushButtons(&other);
  EXPECT_TRUE(logged("orientation : 1"));
  EXPECT_FALSE(logged("ShowBanner"));

  // Closed while a banner shows over it: the popup goes, and the root is
  // the game's again at once.
  Button main;
  main.tag = 2;
  popup->pushButtons(&main);
  ASSERT_TRUE(runUntil([&] { return popup->presentedViewController() != nullptr; }));
  auto banner = std::dynamic_pointer_cast<BannerViewController>(popup->presentedViewController());
  ASSERT_TRUE(banner);
  events().clear();
  // Closing the popup with a banner over it gives the root back to the game at once, closes the
  // banner, and ends its request once, with nothing more ten seconds later.
  popup->pushClose(nullptr);
  EXPECT_EQ(RIDOR::getGameRootViewController(), root_);
  EXPECT_FALSE(root_->presentedViewController());
  // The banner went with it, and its display time closes nothing later.
  EXPECT_TRUE(banner->isClosed());
  EXPECT_FALSE(RIDOR::IsOpenedBanner());
  EXPECT_EQ(events(), std::vector<std::string>{"finished:main"});
  loop().advance(10);
  EXPECT_EQ(events(), std::vector<std::string>{"finished:main"});
}

TEST_F(BannerTest, BannersArePresentedOnlyOnAScreenThatIsOnShow) {
  // The window shows the game's root.
  Application::shared().setRootViewController(root_);
  const std::string today = MVUtil::getCurrentDate();
  auto openPopup = [&] {
    RIDOR::ShowBannerTestPopup();
    return std::dynamic_pointer_cast<BannerTestViewController>(root_->presentedViewController());
  };

  // The popup closes while the day's dashboard waits behind its banner: the
  // banner's request ends, and the dashboard shows on the game's screen once
  // the popup has gone, not on the popup.
  MVUtil::setCacheData(MVPromotion::kEventBannerKey, "2000-01-01");
  auto popup = openPopup();
  ASSERT_TRUE(popup);
  Button login;
  login.tag = 1;
  popup->pushButtons(&login);
  ASSERT_TRUE(runUntil([&] { return popup->presentedViewController() != nullptr; }));
  // The due dashboard waits behind the login banner that shows on the popup.
  MVPromotion::didReceiveDashboard(dashboard("2"), "eventauto", EBannerRequestTypeEventAuto);
  EXPECT_TRUE(events().empty());
  // Closing the popup ends the login request; nothing is presented and the date is not yet
  // written.
  popup->pushClose(nullptr);
  EXPECT_EQ(events(), std::vector<std::string>{"finished:login"});
  EXPECT_FALSE(popup->presentedViewController());
  EXPECT_FALSE(root_->presentedViewController());
  EXPECT_FALSE(RIDOR::IsOpenedBanner());
  EXPECT_EQ(MVUtil::getCacheText(MVPromotion::kEventBannerKey), "2000-01-01");
  // Pending work then shows the dashboard on the game's screen, not the popup, and writes the
  // date.
  loop().runPending();
  EXPECT_FALSE(popup->presentedViewController());
  auto shownOnGame = top();
  ASSERT_TRUE(shownOnGame);
  EXPECT_EQ(shownOnGame->bannerType, EBannerTypeEvent);
  EXPECT_TRUE(RIDOR::IsOpenedBanner());
  EXPECT_EQ(MVUtil::getCacheText(MVPromotion::kEventBannerKey), today);
  RIDOR::CloseBanner();
  EXPECT_EQ(events(), (std::vector<std::string>{"finished:login", "finished:eventauto"}));
  EXPECT_FALSE(RIDOR::IsOpenedBanner());

  // The popup closes on the first of two banners: the request ends there,
  // and its second banner shows nowhere.
  events().clear();
  ASSERT_TRUE((popup = openPopup()));
  answer(json::array({entry("first", "2", "V", "C"), entry("second", "2", "V", "C")}), "ingame");
  ASSERT_TRUE(popup->presentedViewController());
  // Closing the popup on the first of two banners ends the ingame request; the second shows
  // nowhere, even after ten seconds.
  popup->pushClose(nullptr);
  loop().advance(10);
  EXPECT_FALSE(root_->presentedViewController());
  EXPECT_FALSE(RIDOR::IsOpenedBanner());
  EXPECT_TRUE(queueKeys().empty());
  EXPECT_EQ(events(), std::vector<std::string>{"finished:ingame"});

  // A game's root that has left the window: the banner shows on the screen
  // on top.
  events().clear();
  // A new game root that is not in the window: the banner is presented by the root that is on
  // show, then the old root is restored.
  RIDOR::setGameRootViewController(std::make_shared<ViewController>());
  answer(json::array({entry("gone", "2", "V", "C")}), "shop");
  ASSERT_TRUE(top());
  EXPECT_EQ(top()->bannerInfo->bannerID, "gone");
  EXPECT_TRUE(RIDOR::IsOpenedBanner());
  RIDOR::CloseBanner();
  EXPECT_EQ(events(), std::vector<std::string>{"finished:shop"});
  RIDOR::setGameRootViewController(root_);
}

}  // namespace
