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
#include "testsupport/https_server.h"
#include "testsupport/loopback_peers.h"
#include "testsupport/stalling_peer.h"
#include "testsupport/web_engine.h"

namespace {

using namespace device::ui;
using screenstest::ScreensTest;
using testsupport::waitForWebEvent;

// Records each banner callback the game receives as a string in `events`, "finished:<name>" or
// "link:<link>", in the order they arrive; the base is handed only the two banner operations, and
// the login callbacks do nothing.
class Delegate : public RIDORDelegate {
 public:
  Delegate() : RIDORDelegate({Op::didFinishedBanner, Op::didReceivedBannerLink}) {}
  // Appended to and never trimmed by the delegate, so a test that shows a second banner clears it
  // first to compare whole vectors.
  std::vector<std::string> events;
  void didFinishedLogin() override {}
  void didFailedLogin(int) override {}
  void didFinishedBanner(const std::string& name) override { events.push_back("finished:" + name); }
  void didReceivedBannerLink(const std::string& link) override { events.push_back("link:" + link); }
};

// Tells when a web view's load starts, and passes every navigation event on
// to the screen's own delegate.
struct StartWatch : WebViewNavigationDelegate {
  // Weak, so a screen delegate that has gone away just stops receiving the forwarded events.
  std::weak_ptr<WebViewNavigationDelegate> screen;
  // Set by the first start of a navigation and never reset.
  bool started = false;
  void didStartNavigation(WebView& w) override {
    started = true;
    if (auto d = screen.lock()) d->didStartNavigation(w);
  }
  void didCommitNavigation(WebView& w) override {
    if (auto d = screen.lock()) d->didCommitNavigation(w);
  }
  void didFinishNavigation(WebView& w) override {
    if (auto d = screen.lock()) d->didFinishNavigation(w);
  }
  void didFailProvisionalNavigation(WebView& w, const WebError& e) override {
    if (auto d = screen.lock()) d->didFailProvisionalNavigation(w, e);
  }
  void didFailNavigation(WebView& w, const WebError& e) override {
    if (auto d = screen.lock()) d->didFailNavigation(w, e);
  }
};

class BannerPageTest : public ScreensTest {
 protected:
  // The guest login must finish (one event) before banners_ replaces the fixture's delegate, so
  // banners_ starts with no login events; the promotion's list and view are cleared so no earlier
  // queue or screen is presented.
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
    // Drops any banner screen still held so it does not outlive the test.
    MVPromotion::sharedInstance().bannerView.reset();
    ScreensTest::TearDown();
  }

  // Asks for the banners of `name` and waits for the banner screen's page
  // to finish loading; the reveal then follows on the test's clock.
  std::shared_ptr<BannerViewController> show(const std::string& name) {
    // Polls until the root presents a BannerViewController whose web view exists and has stopped
    // loading; on a time-out the failure lists what the game heard so far.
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
    // A page that loaded but offers no page commands has none of its buttons, so clicks could not
    // reach the screen.
    if (screen->webviewMain->pageCommands().empty()) {
      ADD_FAILURE() << "the banner page of \"" << name << "\" loaded without its buttons";
      return nullptr;
    }
    // If the screen is not marked shown one second of test time later, nullptr is returned without
    // an extra failure, so the caller's ASSERT_TRUE reports it.
    loop().advance(1.0);
    return screen->isShowBanner ? screen : nullptr;
  }
  // Taps the first page command whose message starts with `prefix` (rfind at 0 is a prefix test:
  // "web:" matches "web:…") and returns the tap's result; false when no command matches.
  bool click(const BannerViewController& screen, const std::string& prefix) {
    for (const auto& c : screen.webviewMain->pageCommands()) {
      if (c.message.rfind(prefix, 0) == 0) return screen.webviewMain->tapPageCommand(c);
    }
    return false;
  }
  // The page's value of a script, read back from the engine.
  std::optional<nlohmann::json> evaluate(WebView& web, const std::string& script) {
    // Filled by the engine's callback; the wait polls it, and nullopt plus a failure comes back if
    // no answer arrives.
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

  // One delegate per test, since gtest builds a fresh fixture for each test.
  std::shared_ptr<Delegate> banners_ = std::make_shared<Delegate>();
};

TEST_F(BannerPageTest, ClicksOnTheBannerPageOpenTheBrowserHandADeepLinkAndClose) {
  auto screen = show("login");
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->webviewMain->pageTitle(), "Promotion");
  EXPECT_TRUE(screen->viewBigBasic->isVisible());

  // "web:": the browser gets the address; the banner stays.
  const auto opened = Application::shared().openedURLs().size();
  // The count is taken just before the click, so the wait below looks for a new address rather
  // than one opened earlier.
  ASSERT_TRUE(click(*screen, "web:"));
  ASSERT_TRUE(waitForWebEvent("the browser to open the page's address",
                              [&] { return Application::shared().openedURLs().size() > opened; }));
  EXPECT_EQ(Application::shared().openedURLs().back(),
            server().baseUrl() + "/pages/banner/login-001");
  // Opening the browser leaves the banner presented.
  EXPECT_EQ(root_->presentedViewController(), screen);

  // "deep:": the game gets the link and the banner closes.
  ASSERT_TRUE(click(*screen, "deep:"));
  ASSERT_TRUE(waitForWebEvent("the deep link to close the banner",
                              [&] { return root_->presentedViewController() == nullptr; }));
  // Only the first event is checked; the deep link arrives before anything the close may report.
  EXPECT_EQ(banners_->events.front(), "link:ridor://promotion/login-001");

  // "close:": the banner closes and the request ends.
  banners_->events.clear();
  // A second banner, under the request name "shop", is shown after events were cleared; the extra
  // parentheses allow the assignment inside the assertion.
  ASSERT_TRUE((screen = show("shop")));
  ASSERT_TRUE(click(*screen, "close:"));
  ASSERT_TRUE(waitForWebEvent("the page's close to close the banner",
                              [&] { return root_->presentedViewController() == nullptr; }));
  // Exactly one event: the close reports the request's name and no link.
  EXPECT_EQ(banners_->events, std::vector<std::string>{"finished:shop"});
}

TEST_F(BannerPageTest, TheDashboardShowsTheGamesTextsIntact) {
  auto screen = show("eventmanual");
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->webviewMain->pageTitle(), "Event dashboard");
  // A Korean sentence, a text with both quote kinds, and a text shaped like script that would end
  // a quoted string and set the title.
  const std::vector<std::string> texts = {"테스트 메시지를 출력합니다.", "it's \"quoted\"",
                                          "');document.title='hacked';('"};
  // Each text is sent in this order; the page is expected to list one li per message.
  for (const auto& text : texts) RIDOR::SendMessageForBanner(text);
  // Reads the text content of every li under #messages in document order.
  const auto shown =
      evaluate(*screen->webviewMain,
               "Array.from(document.querySelectorAll('#messages li')).map(function (li) {"
               " return li.textContent; })");
  ASSERT_TRUE(shown);
  // The texts must come back unchanged and in the order sent.
  EXPECT_EQ(*shown, nlohmann::json(texts));
  // The title is unchanged, so the third text was shown as text rather than run.
  EXPECT_EQ(evaluate(*screen->webviewMain, "document.title"), nlohmann::json("Event dashboard"));
}

// A banner whose page cannot be had closes unshown and the queue moves on,
// over http and https: a port the engine refuses (its load ends on a blank
// page of its own), a refused connection however its address is spelled or
// reached, and a server that holds the load (when the load's time-out
// passes), before or after its page began to arrive.
struct Unreachable {
  // Selects how the first banner's address is made unreachable in the switch below.
  enum Kind { BlockedPort, Refused, HostInUpperCase, Redirected, Stalled } kind;
  // Becomes the instantiated test's name.
  const char* name;
  // Only read for Stalled: how far the peer lets the load get before holding it.
  testsupport::StallingPeer::Stage stage = testsupport::StallingPeer::Stage::Connected;
  // Only read for Stalled: whether the peer serves TLS from the test's certificate directory.
  bool tls = false;
};

class UnreachableBannerTest : public BannerPageTest,
                              public ::testing::WithParamInterface<Unreachable> {};

TEST_P(UnreachableBannerTest, ClosesUnshownAndTheQueueMovesOn) {
  const Unreachable c = GetParam();
  const std::string closed = std::to_string(testsupport::closedLoopbackPort());
  // "0" means no closed loopback port could be found, and every Refused-style case depends on one.
  ASSERT_NE(closed, "0");
  std::optional<testsupport::HttpsServer> redirects;
  std::optional<testsupport::StallingPeer> peer;
  std::string url;
  switch (c.kind) {
    case Unreachable::BlockedPort:
      url = "http://127.0.0.1:1/x";
      break;
    case Unreachable::Refused:
      url = "http://127.0.0.1:" + closed + "/x";
      break;
    case Unreachable::HostInUpperCase:
      url = "http://LOCALHOST:" + closed + "/x";
      break;
    case Unreachable::Redirected:
      // An HTTPS server whose /away answers with a redirect to HTTPS on the closed port.
      redirects.emplace(tempPath() / "tls");
      redirects->server().Get("/away", [closed](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("https://127.0.0.1:" + closed + "/x");
      });
      ASSERT_TRUE(redirects->start());
      url = redirects->baseUrl() + "/away";
      break;
    case Unreachable::Stalled:
      // The peer gets the certificate directory only when the case asks for TLS.
      peer.emplace(c.stage, c.tls ? std::optional(tempPath() / "tls") : std::nullopt);
      ASSERT_TRUE(peer->start());
      url = peer->baseUrl() + "/x";
      break;
  }
  // Builds one promotion entry with the given key and address; the other fields are fixed for both
  // entries.
  auto entry = [&](const std::string& key, const std::string& url) {
    return nlohmann::json{{"promotionKey", key}, {"bannerType", "2"}, {"direction", "V"},
                          {"location", "C"},     {"isNotShow", "1"},  {"closeDuration", "0"},
                          {"promotionUrl", url}};
  };
  // Two entries under the request "main": the unreachable one first, then a reachable page that
  // must follow it.
  MVPromotion::didReceivePromotions(
      nlohmann::json{
          {"code", 0},
          {"data", {entry("unreachable", url), entry("ok", server().baseUrl() + "/pages/banner/ok")}}},
      "main");
  std::shared_ptr<BannerViewController> failed;
  // Waits only until a banner screen with a web view is presented, not for its load to end.
  ASSERT_TRUE(runUntil([&] {
    failed = std::dynamic_pointer_cast<BannerViewController>(root_->presentedViewController());
    return failed && failed->webviewMain;
  }));
  ASSERT_EQ(failed->bannerInfo->bannerID, "unreachable");
  // The load's time-out counts on the test's clock from the moment the
  // engine started the load.
  if (peer) {
    // StartWatch takes the web view's navigation delegate and forwards every event to the original
    // one, so the screen still sees its navigation while the test learns when the load began.
    auto started = std::make_shared<StartWatch>();
    started->screen = failed->webviewMain->navigationDelegate;
    failed->webviewMain->navigationDelegate = started;
    // The peer must have reached its stage at least once, so the hold is on the intended step.
    ASSERT_TRUE(waitForWebEvent("the page's load to start and reach its stage",
                                [&] { return started->started && peer->reached() > 0; }));
    // One second before the time-out the banner must still be open; 1.5 more seconds then passes
    // the time-out by half a second.
    loop().advance(WebPageViewController::kTimeoutSeconds - 1);
    EXPECT_FALSE(failed->isClosed());
    loop().advance(1.5);
  }
  // Non-stalled cases close without the clock moving.
  ASSERT_TRUE(
      waitForWebEvent("the unreachable banner to close", [&] { return failed->isClosed(); }));
  EXPECT_FALSE(failed->isShowBanner);
  std::shared_ptr<BannerViewController> next;
  ASSERT_TRUE(waitForWebEvent("the next banner", [&] {
    next = std::dynamic_pointer_cast<BannerViewController>(root_->presentedViewController());
    return next && next->bannerInfo->bannerID == "ok";
  }));
  // Closing the failed banner tells the game nothing.
  EXPECT_TRUE(banners_->events.empty());
  // The request ends when the banner that follows closes.
  ASSERT_TRUE(waitForWebEvent("the next banner's page to load",
                              [&] { return !next->webviewMain->isLoading(); }));
  // Closing the following banner ends the request, reported once under its name "main".
  RIDOR::CloseBanner();
  EXPECT_EQ(banners_->events, std::vector<std::string>{"finished:main"});
}

using Stage = testsupport::StallingPeer::Stage;
// Seven cases; only the Stalled ones pass a stage, and the two HTTPS ones also set tls.
INSTANTIATE_TEST_SUITE_P(
    Pages, UnreachableBannerTest,
    ::testing::Values(Unreachable{Unreachable::BlockedPort, "BlockedPort"},
                      Unreachable{Unreachable::Refused, "Refused"},
                      Unreachable{Unreachable::HostInUpperCase, "HostInUpperCase"},
                      Unreachable{Unreachable::Redirected, "RedirectedToARefusal"},
                      Unreachable{Unreachable::Stalled, "HttpConnected", Stage::Connected},
                      Unreachable{Unreachable::Stalled, "HttpsHandshake", Stage::Handshake, true},
                      Unreachable{Unreachable::Stalled, "HttpsAnswerBegun", Stage::Answer, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
