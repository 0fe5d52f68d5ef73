// The terms-agreement screen and its term pages with the static web engine,
// on the manual clock, against the local platform server.
#include <gtest/gtest.h>

#include "device/ui/application.h"
#include "device/ui/device.h"
#include "device/ui/toast.h"
#include "screens_fixture.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVSupport.h"
#include "sdk/screens/AgreementViewController.h"
#include "sdk/screens/CommonWebViewController.h"

namespace {

using namespace device::ui;
using nlohmann::json;
using screenstest::ScreensTest;

// Records the terms callbacks, and what the game could see when it heard
// didAgreedTerms.
class TermsDelegate : public RIDORDelegate {
 public:
  // The three operations passed to the base match the three terms callbacks this class overrides
  // below.
  TermsDelegate()
      : RIDORDelegate(
            {Op::didAgreedTerms, Op::didAgreedTermsAndNightPush, Op::didFailedShowAgreementView}) {}
  // Callback names in arrival order; tests clear it before each case so comparisons see only that
  // case's callbacks.
  std::vector<std::string> events;
  // Optional hook run inside didAgreedTerms after the name is recorded; the agreeing test sets it
  // to sample the stored flag and the presented screen at the moment the game is told, then resets
  // it to nullptr.
  std::function<void()> onAgreedTerms;
  // The login callbacks are empty overrides, so this delegate records only the terms callbacks.
  void didFinishedLogin() override {}
  void didFailedLogin(int) override {}
  void didAgreedTerms() override {
    events.push_back("didAgreedTerms");
    if (onAgreedTerms) onAgreedTerms();
  }
  void didAgreedTermsAndNightPush() override { events.push_back("didAgreedTermsAndNightPush"); }
  void didFailedShowAgreementView() override { events.push_back("didFailedShowAgreementView"); }
  // Counts exact matches only; for events {"didAgreedTermsAndNightPush",
  // "didAgreedTermsAndNightPush"} it gives 2 for that name and 0 for "didAgreedTerms".
  std::size_t count(const std::string& event) const {
    return std::count(events.begin(), events.end(), event);
  }
};

// Turns 0–255 channels into the 0–1 fractions Color holds, with alpha fixed at 1; rgb(255, 132,
// 58) becomes about {1.0, 0.518, 0.227, 1.0}, so expected colours compare equal only when built
// the same way.
Color rgb(int r, int g, int b) {
  return {r / 255.0, g / 255.0, b / 255.0, 1.0};
}

class AgreementTest : public ScreensTest {
 protected:
  // The base setup must run first; the recording delegate is then registered so every test hears
  // the terms callbacks.
  void SetUp() override {
    ScreensTest::SetUp();
    RIDOR::setDelgate(terms_);
  }

  // Asks the SDK for the screen, lets pending work run, then casts whatever the root presents; the
  // result is null both when nothing was presented and when some other controller is on top.
  std::shared_ptr<AgreementViewController> open() {
    RIDOR::ShowAgreementView();
    settle();
    return std::dynamic_pointer_cast<AgreementViewController>(root_->presentedViewController());
  }

  // ASSERT inside a void helper only returns from the helper, so a missing or untappable button
  // fails the test while the caller carries on; the name is streamed so the failure says which
  // button.
  static void tap(const std::shared_ptr<AgreementViewController>& screen, const std::string& name) {
    auto button = screen->view()->find<Button>(name);
    ASSERT_TRUE(button) << name;
    ASSERT_TRUE(button->tap()) << name;
  }

  // Both layouts show boxes 1 to 3 as `checked` and the agree button by both
  // required boxes.
  static void expectLook(AgreementViewController& s, std::array<bool, 3> checked) {
    // Index [box][0] is the vertical outlet and [box][1] the horizontal one, matching the " V"/"
    // H" label in the trace below.
    const std::array<std::array<std::shared_ptr<Label>, 2>, 3> texts = {
        {{s.labelText1V, s.labelText1H},
         {s.labelText2V, s.labelText2H},
         {s.labelText3V, s.labelText3H}}};
    const std::array<std::array<std::shared_ptr<Button>, 2>, 3> checks = {
        {{s.buttonCheck1V, s.buttonCheck1H},
         {s.buttonCheck2V, s.buttonCheck2H},
         {s.buttonCheck3V, s.buttonCheck3H}}};
    for (int box = 0; box < 3; ++box) {
      for (int layout = 0; layout < 2; ++layout) {
        SCOPED_TRACE("box " + std::to_string(box + 1) + (layout ? " H" : " V"));
        // A ticked box shows white text and check_on; an unticked one shows rgb(166, 171, 189)
        // text and check_off.
        EXPECT_EQ(texts[box][layout]->textColor,
                  checked[box] ? rgb(255, 255, 255) : rgb(166, 171, 189));
        EXPECT_EQ(checks[box][layout]->imageName,
                  checked[box] ? "res.bundle/check_on.png" : "res.bundle/check_off.png");
      }
    }
    // Only boxes 1 and 2 decide the agree state; box 3 is ignored, so {false, false, true} expects
    // isAgreedAll false and the inactive colours.
    const bool all = checked[0] && checked[1];
    EXPECT_EQ(s.isAgreedAll, all);
    for (const auto& label : {s.labelAgreeAllV, s.labelAgreeAllH})
      EXPECT_EQ(label->textColor, all ? rgb(255, 255, 255) : rgb(30, 35, 53));
    for (const auto& button : {s.buttonAgreeAllV, s.buttonAgreeAllH}) {
      EXPECT_EQ(button->backgroundColor, all ? rgb(255, 132, 58) : rgb(153, 158, 176));
      // The agree button stays enabled in both states and only its colours change; a tap without
      // both required boxes has no effect, as the agreeing tests check.
      EXPECT_TRUE(button->enabled);
    }
  }

  // The bodies of the remote log entries of a type, oldest first.
  std::vector<std::string> remoteLog(const std::string& type) {
    // Settles first so remote log uploads queued by the screen have reached the server before its
    // storage is read.
    settle();
    std::vector<std::string> out;
    // Reads up to 10000 entries from offset 0 and keeps the server's order; if storage returns
    // nothing the result is simply empty.
    if (auto entries = server().storage().remoteLogs(0, 10000))
      for (const auto& e : *entries)
        if (e.logType == type) out.push_back(e.logBody);
    return out;
  }

  std::optional<ridor::server::Consents> deviceConsents() {
    // Looks up the consents the server stored for this game key and the device's mobile ID;
    // dereferencing mobileID requires the device record to have one.
    return server().storage().deviceConsents(kGameKey, *RIDOR::getDevice()->mobileID);
  }

  static std::vector<std::string> toasts() {
    std::vector<std::string> out;
    // Each toast currently active in the shared ToastCenter, as its message, in the center's
    // order.
    for (const auto& t : ToastCenter::shared().activeToasts()) out.push_back(t->message());
    return out;
  }

  // The address the server gives for a term page of this game and language.
  std::string termPage(const char* type) {
    // For type "001" this gives baseUrl + "/pages/terms/001?gamekey=" + kGameKey + "&language=" +
    // the device locale, the same string the SDK must store as termUrl1.
    return server().baseUrl() + "/pages/terms/" + type + "?gamekey=" + kGameKey +
           "&language=" + *RIDOR::getDevice()->locale;
  }

  // A fresh delegate per test, registered in SetUp.
  std::shared_ptr<TermsDelegate> terms_ = std::make_shared<TermsDelegate>();
};

// ------------------------------------------------------------ deciding

TEST_F(AgreementTest, StoredAgreementTellsTheGameAndAsksTheServerNothing) {
  struct Case {
    json stored;
    bool agreed;
  };
  // The string "1" and the number 1 both count as agreed; "0" and "2" do not, so the stored value
  // must equal one in either form.
  for (const auto& c : std::vector<Case>{{"1", true}, {1, true}, {"0", false}, {"2", false}}) {
    SCOPED_TRACE(c.stored.dump());
    MVUtil::setCacheData("agreeterms", c.stored);
    terms_->events.clear();
    // The request count is taken before each open so each case checks its own increase, not a
    // total across iterations.
    const int asked = requestsStartingWith("GET /v1.0/terms/url");
    auto screen = open();
    // isFirstTime is the inverse of the stored agreement in every case.
    EXPECT_EQ(MVSupport::sharedInstance().isFirstTime, !c.agreed);
    // An agreed device gets no screen, one didAgreedTerms and no address request; an unagreed one
    // gets the screen, no callback and exactly one request.
    if (c.agreed) {
      EXPECT_FALSE(screen);
      EXPECT_EQ(terms_->events, std::vector<std::string>{"didAgreedTerms"});
      EXPECT_EQ(requestsStartingWith("GET /v1.0/terms/url"), asked);
    } else {
      ASSERT_TRUE(screen);
      EXPECT_TRUE(terms_->events.empty());
      EXPECT_EQ(requestsStartingWith("GET /v1.0/terms/url"), asked + 1);
      // Dismissed without animation so the next iteration's open finds the root free.
      screen->dismissViewController(false);
    }
  }
}

TEST_F(AgreementTest, FirstTimeShowsBothLayoutsWithTheirTextsAndEveryBoxOff) {
  // After launch, neither screen class may have been logged as not registered.
  RIDOR::didFinishLaunching(Application::shared(), nullptr);
  EXPECT_FALSE(logged("not registered : AgreementViewController"));
  EXPECT_FALSE(logged("not registered : CommonWebViewController"));

  auto screen = open();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(logged("ShowAgreementView"));
  EXPECT_EQ(screen->modalPresentationStyle, ModalPresentationStyle::OverFullScreen);
  EXPECT_TRUE(screen->wasAnimated());
  EXPECT_TRUE(MVSupport::sharedInstance().isFirstTime);
  // The two addresses come from the server's answer to the addresses' request: page types 001 and
  // 003 for this game and locale.
  EXPECT_EQ(MVSupport::sharedInstance().termUrl1, termPage("001"));
  EXPECT_EQ(MVSupport::sharedInstance().termUrl2, termPage("003"));

  // A missing localized string maps to "", which the non-empty check below then reports.
  auto text = [](const char* key) { return MVUtil::getLocalString(std::string(key)).value_or(""); };
  const std::vector<std::pair<std::array<std::shared_ptr<Label>, 2>, const char*>> labels = {
      {{screen->labelTitleV, screen->labelTitleH}, "TEXT_AGREEMENT_TITLE"},
      {{screen->labelText1V, screen->labelText1H}, "TEXT_AGREEMENT_TEXT1"},
      {{screen->labelText2V, screen->labelText2H}, "TEXT_AGREEMENT_TEXT2"},
      {{screen->labelText3V, screen->labelText3H}, "TEXT_AGREEMENT_TEXT3"},
      {{screen->labelSelectAllV, screen->labelSelectAllH}, "TEXT_SELECT_ALL"},
      {{screen->labelAgreeAllV, screen->labelAgreeAllH}, "TEXT_AGREE"}};
  for (const auto& [pair, key] : labels) {
    for (const auto& label : pair) {
      ASSERT_TRUE(label) << key;
      EXPECT_FALSE(text(key).empty()) << key;
      EXPECT_EQ(label->text, text(key)) << key;
    }
  }
  // Every outlet of both layouts is wired.
  for (const auto& button : {screen->buttonArrow1V, screen->buttonArrow2V, screen->buttonArrow3V,
                             screen->buttonArrow1H, screen->buttonArrow2H, screen->buttonArrow3H})
    EXPECT_TRUE(button);
  // A fresh screen has every box off, so the agree label and button show their inactive colours.
  expectLook(*screen, {false, false, false});
  // In portrait the vertical layout is visible and the horizontal one hidden.
  EXPECT_TRUE(screen->viewVertical->isVisible());
  EXPECT_FALSE(screen->viewHorizontal->isVisible());
  EXPECT_TRUE(screen->prefersStatusBarHidden());
  EXPECT_FALSE(screen->shouldAutorotate());
}

// ------------------------------------------------------------ ticking

TEST_F(AgreementTest, BoxesAndSelectAllDrawBothLayoutsAndReportTheNightChoice) {
  struct Case {
    std::vector<std::string> taps;
    std::array<bool, 3> checked;
    std::size_t nightReports;  // didAgreedTermsAndNightPush
  };
  // In every case the night report count equals the number of times box 3 went from off to on:
  // turning it off again (second case) or never ticking it (third case) adds nothing.
  const std::vector<Case> cases = {
      {{"buttonCheck3V", "buttonCheck1V"}, {true, false, true}, 1},
      {{"buttonCheck3V", "buttonCheck1V", "buttonCheck1V"}, {false, false, true}, 1},
      {{"buttonCheck1V", "buttonCheck2V"}, {true, true, false}, 0},
      {{"buttonCheck1V", "buttonCheck3V", "buttonCheck2V"}, {true, true, true}, 1},
      {{"buttonSelectAllV"}, {true, true, true}, 1},
      {{"buttonSelectAllV", "buttonSelectAllV"}, {false, false, false}, 1},
      // The two ticks already turned select-all on: it now turns everything off.
      {{"buttonCheck1V", "buttonCheck2V", "buttonSelectAllV"}, {false, false, false}, 0},
      {{"buttonCheck3V", "buttonSelectAllV"}, {true, true, true}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.taps));
    terms_->events.clear();
    auto screen = open();
    ASSERT_TRUE(screen);
    for (const auto& name : c.taps) tap(screen, name);
    // The model flags are read first, then expectLook checks that both layouts drew the same
    // state.
    const std::array<bool, 3> checked = {screen->isChecked1, screen->isChecked2,
                                         screen->isChecked3};
    EXPECT_EQ(checked, c.checked);
    expectLook(*screen, c.checked);
    EXPECT_EQ(terms_->count("didAgreedTermsAndNightPush"), c.nightReports);
    // With the event list equal in size to the night reports, ticking produced no didAgreedTerms
    // or other callback.
    EXPECT_EQ(terms_->events.size(), c.nightReports);  // nothing else, nothing agreed
    // Ticking alone never stores an agreement.
    EXPECT_FALSE(MVSupport::hasAgreedTerms());
    screen->dismissViewController(false);
  }
}

// ------------------------------------------------------------ term pages

TEST_F(AgreementTest, TermPagesOpenOverTheScreenReportTheirAddressAndCloseThroughTheirPage) {
  auto screen = open();
  ASSERT_TRUE(screen);
  // Box 1 is ticked first so the final expectLook proves that opening and closing a term page
  // leaves the box state untouched.
  tap(screen, "buttonCheck1V");
  // Each arrow with the page type it should open and the remote log prefix it should write.
  for (const auto& [arrow, type, line] :
       std::vector<std::tuple<const char*, const char*, const char*>>{
           {"buttonArrow1V", "001", "pushText1 - url : "},
           {"buttonArrow2V", "003", "pushText2 - url : "}}) {
    SCOPED_TRACE(arrow);
    const std::string address = termPage(type);
    // The arrow presents the page over the agreement screen, not over the root.
    tap(screen, arrow);
    auto page =
        std::dynamic_pointer_cast<CommonWebViewController>(screen->presentedViewController());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->modalPresentationStyle, ModalPresentationStyle::FullScreen);
    EXPECT_EQ(page->webviewURL, address);
    EXPECT_FALSE(page->isScrollEnabled);
    EXPECT_FALSE(page->webviewMain->settings().scrollEnabled);
    EXPECT_TRUE(page->webviewMain->hasScriptMessageHandler("ios"));
    EXPECT_EQ(page->webviewMain->frame(), page->view()->bounds());
    ASSERT_TRUE(page->webviewMain->request());
    // The page request bypasses the local cache and gives up after 10 seconds.
    EXPECT_EQ(page->webviewMain->request()->cachePolicy,
              URLCachePolicy::ReloadIgnoringLocalCacheData);
    EXPECT_EQ(page->webviewMain->request()->timeoutSeconds, 10);
    // Drives the loop until loading ends; the assertion fails if it never does.
    ASSERT_TRUE(runUntil([&] { return !page->webviewMain->isLoading(); }));
    EXPECT_TRUE(logged("[didFinishNavigation] url : " + address));
    const auto entries = remoteLog("Agreements");
    ASSERT_FALSE(entries.empty());
    // The newest Agreements entry is the prefix followed by the address.
    EXPECT_EQ(entries.back(), line + address);

    // The page's own Close button posts "close:"; the boxes below stay.
    const auto& commands = page->webviewMain->pageCommands();
    // The page command whose message is exactly "close:".
    auto close = std::find_if(commands.begin(), commands.end(),
                              [](const PageCommand& c) { return c.message == "close:"; });
    ASSERT_NE(close, commands.end());
    ASSERT_TRUE(page->webviewMain->tapPageCommand(*close));
    // runPending delivers the posted script message before dismissal is checked.
    loop().runPending();
    EXPECT_FALSE(screen->presentedViewController());
    // Only the page goes; the root still presents the agreement screen.
    EXPECT_EQ(root_->presentedViewController(), screen);
    EXPECT_TRUE(logged("[CommonWebViewController] closeView"));
    expectLook(*screen, {true, false, false});
  }
}

TEST_F(AgreementTest, TermPageCommandsOpenTheBrowserOnlyForWebAddressesAndLogDeepLinks) {
  struct Case {
    const char* body;
    std::optional<std::string> opened;
    const char* line;
  };
  // Each body is a kind and a payload joined by ':'. Only a web kind whose payload is an https
  // address opens the browser; a web payload with another scheme and any deep payload are only
  // logged.
  const std::vector<Case> cases = {
      {"web:https://example.com/terms", "https://example.com/terms", "web - open web url."},
      {"web:ridor://terms", std::nullopt, "web - url : ridor://terms"},
      {"deep:ridor://terms/001", std::nullopt, "deep - url : ridor://terms/001"},
  };
  auto screen = open();
  ASSERT_TRUE(screen);
  tap(screen, "buttonArrow1V");
  auto page = std::dynamic_pointer_cast<CommonWebViewController>(screen->presentedViewController());
  ASSERT_TRUE(page);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Logs are cleared per case so logged() cannot match a line from an earlier case.
    MVLog::clearLogs();
    // URLs are compared by count against this snapshot, so only this case's opening counts.
    const auto before = Application::shared().openedURLs();
    ASSERT_TRUE(page->webviewMain->postMessage("ios", c.body));
    loop().runPending();
    EXPECT_TRUE(logged(c.line));
    // None of these commands closes the page.
    EXPECT_EQ(screen->presentedViewController(), page);  // still open
    auto after = Application::shared().openedURLs();
    if (c.opened) {
      ASSERT_EQ(after.size(), before.size() + 1);
      EXPECT_EQ(after.back(), *c.opened);
    } else {
      EXPECT_EQ(after.size(), before.size());
    }
  }
}

TEST_F(AgreementTest, TermPageWithoutAnAddressOpensBlankAndItsCloseControlLeavesIt) {
  auto screen = open();
  ASSERT_TRUE(screen);
  // Without termUrl2 the page gets no request at all, and the remote log writes "(null)" in place
  // of the address.
  MVSupport::sharedInstance().termUrl2.reset();
  tap(screen, "buttonArrow2V");
  auto page = std::dynamic_pointer_cast<CommonWebViewController>(screen->presentedViewController());
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->webviewMain->request());
  EXPECT_EQ(remoteLog("Agreements").back(), "pushText2 - url : (null)");
  // The page's own buttonClose returns to the agreement screen.
  ASSERT_TRUE(page->view()->find<Button>("buttonClose")->tap());
  EXPECT_EQ(root_->presentedViewController(), screen);
  EXPECT_FALSE(screen->presentedViewController());

  // Without a device record the arrows open nothing.
  auto device = std::exchange(RIDOR::sharedManager().deviceInfo, nullptr);
  tap(screen, "buttonArrow1V");
  EXPECT_FALSE(screen->presentedViewController());
  RIDOR::sharedManager().deviceInfo = device;
}

// ------------------------------------------------------------ agreeing

TEST_F(AgreementTest, AgreeingNeedsBothRequiredBoxesAndDoesNothingVisibleOtherwise) {
  // None of these tap sets ticks both box 1 and box 2.
  for (const auto& taps : std::vector<std::vector<std::string>>{
           {}, {"buttonCheck1V"}, {"buttonCheck2V", "buttonCheck3V"}}) {
    SCOPED_TRACE(::testing::PrintToString(taps));
    terms_->events.clear();
    auto screen = open();
    ASSERT_TRUE(screen);
    for (const auto& name : taps) tap(screen, name);
    // The agree-request count is taken before the tap so any request it sent would show as an
    // increase.
    const int agreements = requestsStartingWith("POST /v1.0/terms/agree");
    tap(screen, "buttonAgreeAllV");
    // Settles so a request, had one been sent, would have reached the server before the counts are
    // compared.
    settle();
    EXPECT_EQ(root_->presentedViewController(), screen);
    EXPECT_FALSE(screen->isAgreedAll);
    EXPECT_FALSE(MVSupport::hasAgreedTerms());
    EXPECT_EQ(terms_->count("didAgreedTerms"), 0u);
    EXPECT_EQ(requestsStartingWith("POST /v1.0/terms/agree"), agreements);
    // The agree tap also raises no alert.
    EXPECT_FALSE(AlertCenter::shared().frontAlert());
    screen->dismissViewController(false);
  }
}

TEST_F(AgreementTest, AgreeingStoresClosesTellsTheGameSendsTheChoiceAndToastsANightConsent) {
  struct Case {
    std::vector<std::string> taps;
    bool night;
  };
  // Two required ticks without the night box, and select-all with it.
  for (const auto& c : std::vector<Case>{{{"buttonCheck1V", "buttonCheck2V"}, false},
                                         {{"buttonSelectAllV"}, true}}) {
    SCOPED_TRACE(c.night);
    MVUtil::clearCacheData("agreeterms");
    MVLog::clearLogs();
    terms_->events.clear();
    // Set to the opposite of the expected result so the later check proves that agreeing wrote the
    // value.
    MVSupport::sharedInstance().isAgreedNightPush = !c.night;
    auto screen = open();
    ASSERT_TRUE(screen);
    for (const auto& name : c.taps) tap(screen, name);
    // Cleared after the taps so the select-all case's night report is not compared; only the
    // agreement callback remains.
    terms_->events.clear();

    // What the game can see when it hears the agreement: stored, screen closed.
    bool storedAtCallback = false, closedAtCallback = false;
    // Sampled inside the callback: the agreement is already stored and the root presents nothing,
    // so storing and closing both happen before the game is told.
    terms_->onAgreedTerms = [&] {
      storedAtCallback = MVSupport::hasAgreedTerms();
      closedAtCallback = !root_->presentedViewController();
    };
    // The alert raised after agreeing carries this message; tapping its first button closes it.
    RIDOR::sharedManager().pushAlertMessage = "Welcome";
    tap(screen, "buttonAgreeAllV");
    terms_->onAgreedTerms = nullptr;
    EXPECT_EQ(terms_->events, std::vector<std::string>{"didAgreedTerms"});
    EXPECT_TRUE(storedAtCallback);
    EXPECT_TRUE(closedAtCallback);
    EXPECT_EQ(MVUtil::getCacheText("agreeterms"), "1");
    EXPECT_EQ(MVSupport::sharedInstance().isAgreedNightPush, c.night);
    ASSERT_TRUE(AlertCenter::shared().frontAlert());
    EXPECT_EQ(AlertCenter::shared().frontAlert()->alertMessage(), "Welcome");
    AlertCenter::shared().frontAlert()->tapButtonAt(0);

    // The log line ends in "1" with the night box and "0" without it.
    const std::string line =
        std::string("pushAgree - isAgreedNightPush : ") + (c.night ? "1" : "0");
    EXPECT_TRUE(logged(line));
    EXPECT_EQ(remoteLog("Agreements").back(), line);
    // The consent request went out with the night box; the server kept it.
    auto consents = deviceConsents();
    ASSERT_TRUE(consents);
    EXPECT_TRUE(consents->allowNotice);
    EXPECT_EQ(consents->allowNight, c.night);
    EXPECT_EQ(RIDOR::getUser()->isAgreedNightPush, c.night);

    // The toast comes one second after agreeing, and only for the night consent.
    loop().advance(0.9);
    EXPECT_TRUE(toasts().empty());
    loop().advance(0.1);
    if (c.night) {
      // The toast text includes today's date from getCurrentDate and is compared in full.
      EXPECT_EQ(toasts(), std::vector<std::string>{"[모르반델] " + MVUtil::getCurrentDate() +
                                                   " 야간 시간 PUSH 알림(광고성 정보 포함) "
                                                   "수신을 동의하셨습니다."});
    } else {
      EXPECT_TRUE(toasts().empty());
    }
    // Moves the clock well past the toast's time, and pushAlertMessage is cleared, so neither
    // carries into the next case.
    loop().advance(5);
    RIDOR::sharedManager().pushAlertMessage.reset();
  }
}

TEST_F(AgreementTest, NightToastReadsTheChoiceKeptWhenTheScreenClosed) {
  // A weak pointer watches the screen's lifetime without extending it; the block drops the strong
  // reference this code holds.
  std::weak_ptr<AgreementViewController> weak;
  {
    auto screen = open();
    ASSERT_TRUE(screen);
    tap(screen, "buttonSelectAllV");
    tap(screen, "buttonAgreeAllV");
    weak = screen;
  }
  settle();
  // The screen is gone before the toast falls due, yet the toast still appears at one second with
  // the night text.
  EXPECT_TRUE(weak.expired());  // the screen is gone before the toast's time
  loop().advance(1.0);
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_NE(toasts()[0].find("야간 시간 PUSH"), std::string::npos);
}

TEST_F(AgreementTest, FailedAgreementRequestStillLeavesTheTermsAgreed) {
  auto screen = open();
  ASSERT_TRUE(screen);
  tap(screen, "buttonCheck1V");
  tap(screen, "buttonCheck2V");
  // A drop fault is armed on the agree request only.
  server().faults().arm("/v1.0/terms/agree", {ridor::server::FaultKind::kDrop, 1, 0});
  tap(screen, "buttonAgreeAllV");
  settle();
  // Even with the request dropped, the game hears the agreement, it is stored and the screen is
  // closed.
  EXPECT_EQ(terms_->events, std::vector<std::string>{"didAgreedTerms"});
  EXPECT_TRUE(MVSupport::hasAgreedTerms());
  EXPECT_FALSE(root_->presentedViewController());
  // The next request finds the terms agreed.
  terms_->events.clear();
  EXPECT_FALSE(open());
  EXPECT_EQ(terms_->events, std::vector<std::string>{"didAgreedTerms"});
}

// ------------------------------------------------------------ failures

TEST_F(AgreementTest, WithoutTermAddressesTheGameHearsTheScreenCouldNotBeShown) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> restore;
  };
  // Holds the user record the second case takes away, so its restore can put it back.
  std::shared_ptr<MVUser> user;
  const std::vector<Case> cases = {
      {"no answer to the addresses' request",
       [&] {
         server().faults().arm("/v1.0/terms/url", {ridor::server::FaultKind::kDrop, 1, 0});
       },
       [] {}},
      {"no user record", [&] { user = std::exchange(RIDOR::sharedManager().userInfo, nullptr); },
       [&] { RIDOR::sharedManager().userInfo = user; }},
      {"no server information",
       [&] {
         // Clearing the flag makes the open fetch server information, and that request is the one
         // dropped.
         RIDOR::sharedManager().isGetServerInfo = false;
         server().faults().arm(RIDOR::kServerInfoPath, {ridor::server::FaultKind::kDrop, 1, 0});
       },
       [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    terms_->events.clear();
    c.arrange();
    // Each failure gives no screen, exactly one didFailedShowAgreementView and a "not shown" log
    // line.
    EXPECT_FALSE(open());
    EXPECT_EQ(terms_->events, std::vector<std::string>{"didFailedShowAgreementView"});
    EXPECT_TRUE(logged("[showAgreementView] not shown : "));
    // The first and third cases restore nothing, yet the next open is expected to succeed.
    c.restore();
    // Asked again, the screen comes.
    terms_->events.clear();
    auto screen = open();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(terms_->events.empty());
    screen->dismissViewController(false);
  }
}

TEST_F(AgreementTest, BeforeTheServerInformationTheScreenIsShownOnceNotOncePerEntry) {
  // Without server information the open first fetches it; the flag is set afterwards.
  RIDOR::sharedManager().isGetServerInfo = false;
  const int asked = requestsStartingWith("GET /v1.0/terms/url");
  auto screen = open();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(RIDOR::sharedManager().isGetServerInfo);
  // The information lists four entries; one request for the addresses, one screen.
  EXPECT_EQ(requestsStartingWith("GET /v1.0/terms/url"), asked + 1);
  EXPECT_FALSE(screen->presentedViewController());
  EXPECT_TRUE(terms_->events.empty());
  EXPECT_FALSE(logged("[showAgreementView] not shown"));
}

// ------------------------------------------------------------ orientation

TEST_F(AgreementTest, ScreensFollowTheFixedOrientationAndTheLayoutTheStatusBar) {
  // screenOrientation 3 gives the landscape mask, 0 and 1 the portrait mask, the same for both
  // controllers.
  for (auto [orientation, mask] :
       std::vector<std::pair<int, unsigned>>{{3, InterfaceOrientationMaskLandscape},
                                             {0, InterfaceOrientationMaskPortrait},
                                             {1, InterfaceOrientationMaskPortrait}}) {
    RIDOR::sharedManager().screenOrientation = orientation;
    EXPECT_EQ(AgreementViewController().supportedInterfaceOrientations(), mask) << orientation;
    EXPECT_EQ(CommonWebViewController().supportedInterfaceOrientations(), mask) << orientation;
  }

  // With the root on the application, device rotations reach the presented screen.
  Application::shared().setRootViewController(root_);
  // Portrait only: turning the device leaves the portrait layout.
  RIDOR::sharedManager().screenOrientation = 0;
  auto screen = open();
  ASSERT_TRUE(screen);
  tap(screen, "buttonCheck2V");
  // Portrait only: rotating to landscape keeps the vertical layout and logs orientation 3 with
  // interface 1.
  Device::current().setOrientation(DeviceOrientationLandscapeLeft);
  EXPECT_TRUE(screen->viewVertical->isVisible());
  EXPECT_FALSE(screen->viewHorizontal->isVisible());
  EXPECT_TRUE(logged("[updateOrientation]] - orientation : 3, orientationInterface : 1"));
  // Back to portrait before the landscape part.
  Device::current().setOrientation(DeviceOrientationPortrait);
  screen->dismissViewController(false);

  // Landscape: the landscape layout, in the same state, works the same.
  RIDOR::sharedManager().screenOrientation = 3;
  screen = open();
  ASSERT_TRUE(screen);
  tap(screen, "buttonCheck2V");
  Device::current().setOrientation(DeviceOrientationLandscapeLeft);
  EXPECT_FALSE(screen->viewVertical->isVisible());
  EXPECT_TRUE(screen->viewHorizontal->isVisible());
  // The tick made before rotation shows in the horizontal layout.
  expectLook(*screen, {false, true, false});
  // Agreeing through the horizontal buttons closes the screen and stores the agreement just as the
  // vertical ones do.
  tap(screen, "buttonCheck1H");
  tap(screen, "buttonAgreeAllH");
  EXPECT_FALSE(root_->presentedViewController());
  EXPECT_TRUE(MVSupport::hasAgreedTerms());
}

}  // namespace
