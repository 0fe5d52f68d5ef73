/*
 * Drives the SDK's push, local notification and tracking consent handling through the device
 * layer's Application, the fixture's event loop and its test server. PushTest installs MVPush and
 * makes HostDelegate the application's delegate, which records fired local notifications and
 * device tokens and passes the notifications to RIDOR as a game's delegate would; TearDown removes
 * all of this again. The tests schedule notifications and move the loop's clock, or feed remote
 * payloads under a chosen appState. They then compare the addresses opened, the links given to
 * GameDelegate and the push indexes the server recorded. TrackingTest writes the tracking
 * service's answer into the app home before consent is requested.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "device/foundation/app_home.h"
#include "device/foundation/device_profile.h"
#include "device/services/tracking.h"
#include "device/ui/application.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"
#include "sdk/services/MVPush.h"
#include "testsupport/platform_fixture.h"

namespace {

using device::ui::Application;
using device::ui::LocalNotification;
using nlohmann::json;

// The host's application delegate: hears the local notifications that fire
// and forwards them to the SDK, as a game's delegate does.
struct HostDelegate : device::ui::ApplicationDelegate {
  // Every local notification that fires, in order; tests clear it between cases.
  std::vector<LocalNotification> local;
  std::vector<std::vector<std::uint8_t>> tokens;
  void didReceiveLocalNotification(Application& app, const LocalNotification& n) override {
    local.push_back(n);
    RIDOR::didReceiveLocalNotification(app, n);
  }
  void didRegisterForRemoteNotificationsWithDeviceToken(
      Application&, const std::vector<std::uint8_t>& token) override {
    tokens.push_back(token);
  }
};

// A game's delegate that may or may not answer to didReceivePushUrl.
struct GameDelegate : RIDORDelegate {
  // The Op list tells RIDOR which optional calls this delegate takes. With an empty list,
  // didReceivePushUrl is not called even though it is overridden, as the case where the delegate
  // does not answer checks.
  explicit GameDelegate(bool answers)
      : RIDORDelegate(answers ? std::initializer_list<Op>{Op::didReceivePushUrl}
                              : std::initializer_list<Op>{}) {}
  // One entry per link handed over; nullopt when the push carried no link.
  std::vector<std::optional<std::string>> links;
  void didFinishedLogin() override {}
  void didFailedLogin(int) override {}
  void didReceivePushUrl(const std::optional<std::string>& url) override { links.push_back(url); }
};

class PushTest : public testsupport::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    MVPush::install();
    app().setDelegate(host_);
    app().setRootViewController(root_);
  }
  void TearDown() override {
    // Pending local notifications are cancelled so one scheduled in a test cannot fire during the
    // next, and the push service set on RIDOR is cleared.
    app().cancelAllLocalNotifications();
    app().setDelegate(nullptr);
    app().setRootViewController(nullptr);
    RIDOR::setPushService({});
    PlatformTest::TearDown();
  }
  Application& app() { return Application::shared(); }
  static bool logHas(const std::string& text) {
    return MVLog::sharedManager().logText().value_or("").find(text) != std::string::npos;
  }
  // The push indexes the server recorded as opened, in order.
  std::vector<std::string> reportedIndexes() {
    std::vector<std::string> indexes;
    for (const auto& r :
         server().storage().pushOpens().value_or(std::vector<ridor::server::Recorded>{})) {
      // Parsed without exceptions. A body that is not an object reads "?", an object without
      // pPushIdx reads "-", so a malformed report fails the comparison instead of throwing.
      const auto body = json::parse(r.body, nullptr, false);
      indexes.push_back(body.is_object() ? body.value("pPushIdx", std::string("-")) : "?");
    }
    return indexes;
  }

  std::shared_ptr<HostDelegate> host_ = std::make_shared<HostDelegate>();
};

TEST_F(PushTest, StartUpRegistersForNotificationsAndClearsTheBadge) {
  app().iconBadgeNumber = 4;
  initSDK();
  EXPECT_EQ(app().currentUserNotificationSettings().types, 7);
  EXPECT_TRUE(app().isRegisteredForRemoteNotifications());
  // Start-up resets the badge from the 4 set above to 0.
  EXPECT_EQ(app().iconBadgeNumber, 0);
  EXPECT_TRUE(logHas("[MVPush] initPush"));
  // The device token reaches the host's delegate, which hands it on.
  ASSERT_TRUE(runUntil([&] { return !host_->tokens.empty(); }));
  // The token the application produced is 32 bytes, the same length the hex conversion test relies
  // on.
  EXPECT_EQ(host_->tokens[0].size(), 32u);
}

TEST_F(PushTest, LocalPushFiresOnTheClockWithItsBodyAndSound) {
  struct Case {
    const char* name;
    double seconds;
    double firesAfter;
  };
  // Zero and negative intervals both fire on the next pending run; the negative one shows that a
  // time in the past is still delivered.
  const Case cases[] = {{"five seconds", 5.0, 5.0}, {"now", 0, 0}, {"in the past", -3.0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_->local.clear();
    RIDOR::SendLocalPushNotification(c.seconds, std::string("Local Push Test"));
    ASSERT_EQ(app().scheduledLocalNotifications().size(), 1u);
    if (c.firesAfter > 0) {
      // Stopping one millisecond short of the interval checks that nothing fires early; the last
      // millisecond then makes it fire.
      loop().advance(c.firesAfter - 0.001);
      EXPECT_TRUE(host_->local.empty());
      loop().advance(0.001);
    } else {
      loop().runPending();
    }
    ASSERT_EQ(host_->local.size(), 1u);
    const auto& fired = host_->local[0];
    EXPECT_EQ(fired.alertBody, "Local Push Test");
    EXPECT_EQ(fired.soundName, device::ui::kLocalNotificationDefaultSoundName);
    EXPECT_EQ(fired.applicationIconBadgeNumber, 0);
    EXPECT_EQ(fired.category, std::nullopt);
    EXPECT_TRUE(fired.timeZone.has_value());
    // A fired notification leaves the schedule, which keeps the next case's check for exactly one
    // scheduled notification valid.
    EXPECT_TRUE(app().scheduledLocalNotifications().empty());
  }
  EXPECT_TRUE(logHas("[sendNotification] interval : 5.000000, message : Local Push Test"));
  EXPECT_TRUE(logHas("[sendNotification] interval : -3.000000, message : Local Push Test"));
  // The SDK hears the notification through the host's forwarder.
  EXPECT_TRUE(logHas("[receiveLocalNotification] notification : <LocalNotification:"));
}

TEST_F(PushTest, SoundNameVariantAndAbsentMessage) {
  RIDOR::SendLocalPushNotification(1.0, std::string("custom"), std::string("bell.caf"));
  RIDOR::SendLocalPushNotification(1.0, std::string("silent"), std::nullopt);
  RIDOR::SendLocalPushNotification(1.0, std::string(""), std::string(""));
  RIDOR::SendLocalPushNotification(1.0, std::nullopt);
  // An absent message schedules nothing but is still logged.
  EXPECT_EQ(app().scheduledLocalNotifications().size(), 3u);
  EXPECT_TRUE(logHas("[sendNotification] interval : 1.000000, message : (null)"));
  // All three share the one-second interval, so a single advance fires them together.
  loop().advance(1.0);
  ASSERT_EQ(host_->local.size(), 3u);
  std::map<std::string, std::optional<std::string>> sounds;
  // Keyed by body so the firing order does not matter; the empty body is keyed by "".
  for (const auto& n : host_->local) sounds[n.alertBody.value_or("?")] = n.soundName;
  EXPECT_EQ(sounds["custom"], "bell.caf");
  EXPECT_EQ(sounds["silent"], std::nullopt);
  // An empty sound name is kept as given, while nullopt stays absent rather than becoming the
  // default sound.
  EXPECT_EQ(sounds[""], "");
}

TEST_F(PushTest, DeviceTokenBecomesTheHexPushTokenThatTheNextLoginSends) {
  initSDK();
  std::vector<std::uint8_t> token;
  // The cast wraps: i=0 gives 0xa0, i=1 gives 197 (0xc5), i=2 gives 234 (0xea), and i=3 gives 271,
  // which wraps to 15 (0x0f). So the text starts "a0c5ea0f", and 0f shows the leading zero being
  // kept.
  for (int i = 0; i < 32; ++i) token.push_back(static_cast<std::uint8_t>(i * 37 + 0xa0));
  RIDOR::didRegisterForRemoteNotificationsWithDeviceToken(app(), token);
  const std::string expected = MVPush::tokenText(token);
  ASSERT_EQ(expected.size(), 64u);
  // Two lower-case digits per byte, in order, with the leading zero.
  EXPECT_EQ(expected.substr(0, 8), "a0c5ea0f");
  EXPECT_EQ(RIDOR::getUser()->pushToken, expected);
  // The token itself never reaches the log.
  EXPECT_FALSE(logHas(expected));

  // An empty token changes nothing.
  RIDOR::didRegisterForRemoteNotificationsWithDeviceToken(app(), {});
  EXPECT_EQ(RIDOR::getUser()->pushToken, expected);

  RIDOR::Login(EPlatformTypeGuest);
  ASSERT_TRUE(waitForEvents(1));
  ASSERT_EQ(delegate_->last(), "didFinishedLogin");
  auto account = server().storage().accountByUserKey(*RIDOR::getUser()->platformUID);
  ASSERT_TRUE(account);
  // The login sends the stored hex token, and the server saves it as the account's push key.
  EXPECT_EQ(server().storage().pushKey(account->id), expected);
}

TEST_F(PushTest, DeviceTokenWithoutAUserRecordIsDroppedWithALogLine) {
  // The record is saved and put back so the rest of the test keeps its user.
  auto user = RIDOR::sharedManager().userInfo;
  RIDOR::sharedManager().userInfo = nullptr;
  RIDOR::didRegisterForRemoteNotificationsWithDeviceToken(app(), {1, 2, 3});
  RIDOR::sharedManager().userInfo = user;
  EXPECT_TRUE(logHas("[registerPushToken] no user record; the push token is dropped."));
  // The detached record did not receive the token built from 1, 2, 3.
  EXPECT_NE(user->pushToken, "010203");
}

TEST_F(PushTest, OpenedPushesAreRoutedByTypeAndReportedOnlyWhenActedOn) {
  initSDK();
  struct Case {
    const char* name;
    json payload;
    std::int64_t appState;
    bool answers;                                    // the delegate answers didReceivePushUrl
    std::optional<std::string> opened;               // address handed to the browser
    std::optional<std::optional<std::string>> link;  // what the game was handed
    std::optional<std::string> reported;             // push index sent to the server
  };
  const std::string url = "https://example.com/event?id=1";
  // Read across the table: web opens only a link that starts with https; a linktype other than the
  // exact "web" or "app" does nothing; state 0 acts on nothing. A report is sent whenever
  // something was opened or the app route was taken, even with no link or a delegate that does not
  // answer, and only with a non-empty index. A numeric index is reported as text.
  const Case cases[] = {
      {"web", {{"linktype", "web"}, {"linkurl", url}, {"pushidx", "7"}}, 2, true, url, {}, "7"},
      {"web on launch, no index", {{"linktype", "web"}, {"linkurl", url}}, -1, true, url, {}, {}},
      {"web, empty index",
       {{"linktype", "web"}, {"linkurl", url}, {"pushidx", ""}},
       2,
       true,
       url,
       {},
       {}},
      {"web, numeric index",
       {{"linktype", "web"}, {"linkurl", url}, {"pushidx", 13}},
       2,
       true,
       url,
       {},
       "13"},
      {"web while active",
       {{"linktype", "web"}, {"linkurl", url}, {"pushidx", "8"}},
       0,
       true,
       {},
       {},
       {}},
      {"web, https inside another text",
       {{"linktype", "web"}, {"linkurl", "see https://example.com"}, {"pushidx", "9"}},
       2,
       true,
       {},
       {},
       {}},
      {"web, script address",
       {{"linktype", "web"}, {"linkurl", "javascript:alert(1)//https://x"}, {"pushidx", "10"}},
       2,
       true,
       {},
       {},
       {}},
      {"web without link", {{"linktype", "web"}, {"pushidx", "11"}}, 2, true, {}, {}, {}},
      {"app",
       {{"linktype", "app"}, {"linkurl", "ridor://stage/3"}, {"pushidx", "20"}},
       2,
       true,
       {},
       std::optional<std::string>("ridor://stage/3"),
       "20"},
      {"app without link",
       {{"linktype", "app"}, {"pushidx", "21"}},
       2,
       true,
       {},
       std::optional<std::string>(),
       "21"},
      {"app, empty link, no index",
       {{"linktype", "app"}, {"linkurl", ""}},
       -1,
       true,
       {},
       std::optional<std::string>(""),
       {}},
      {"app, delegate does not answer",
       {{"linktype", "app"}, {"linkurl", "ridor://x"}, {"pushidx", "22"}},
       2,
       false,
       {},
       {},
       "22"},
      {"app while active",
       {{"linktype", "app"}, {"linkurl", "ridor://x"}, {"pushidx", "23"}},
       0,
       true,
       {},
       {},
       {}},
      {"type in other case",
       {{"linktype", "Web"}, {"linkurl", url}, {"pushidx", "30"}},
       2,
       true,
       {},
       {},
       {}},
      {"unknown type",
       {{"linktype", "banner"}, {"linkurl", url}, {"pushidx", "31"}},
       2,
       true,
       {},
       {},
       {}},
      {"no type", {{"linkurl", url}, {"pushidx", "32"}}, 2, true, {}, {}, {}},
  };
  // The server keeps every report across cases, so the expected list grows too, and a missing or
  // extra report shows up at the case that caused it.
  std::vector<std::string> expectedReports;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto game = std::make_shared<GameDelegate>(c.answers);
    // A new delegate per case, so its links start empty.
    RIDOR::setDelgate(game);
    RIDOR::sharedManager().appState = c.appState;
    // The opened list grows across cases, so each case counts only what it added.
    const auto openedBefore = app().openedURLs().size();
    RIDOR::didReceiveRemoteNotification(app(), c.payload);
    // Routing is queued work, so runPending must run before anything is checked; settle must
    // return true before the server's records are read.
    loop().runPending();
    ASSERT_TRUE(settle());
    const auto& opened = app().openedURLs();
    if (c.opened) {
      ASSERT_EQ(opened.size(), openedBefore + 1);
      EXPECT_EQ(opened.back(), *c.opened);
    } else {
      EXPECT_EQ(opened.size(), openedBefore);
    }
    if (c.link) {
      ASSERT_EQ(game->links.size(), 1u);
      EXPECT_EQ(game->links[0], *c.link);
    } else {
      EXPECT_TRUE(game->links.empty());
    }
    if (c.reported) expectedReports.push_back(*c.reported);
    EXPECT_EQ(reportedIndexes(), expectedReports);
  }
  EXPECT_TRUE(logHas("receiveNotification - web : app is active."));
  EXPECT_TRUE(logHas("receiveNotification - app : app is active."));
}

TEST_F(PushTest, WebRouteReadsTheStateWhenTheQueuedWorkRuns) {
  initSDK();
  const auto openedBefore = app().openedURLs().size();
  RIDOR::sharedManager().appState = 2;
  RIDOR::didReceiveRemoteNotification(
      app(), {{"linktype", "web"}, {"linkurl", "https://example.com"}, {"pushidx", "5"}});
  // The app became active before the main queue ran the route.
  RIDOR::sharedManager().appState = 0;
  loop().runPending();
  ASSERT_TRUE(settle());
  // The state at run time, 0, wins over the 2 at arrival: nothing is opened and nothing is
  // reported.
  EXPECT_EQ(app().openedURLs().size(), openedBefore);
  EXPECT_TRUE(reportedIndexes().empty());
}

TEST_F(PushTest, APushInTheLaunchOptionsIsRoutedAndReportedOnceTheServerIsKnown) {
  auto game = std::make_shared<GameDelegate>(true);
  // Launched from a push: the server information is still on its way.
  RIDOR::sharedManager().urlsAlpha = {};
  RIDOR::initSDK(std::string(kGameKey), EServiceModeAlpha, root_, game);
  ASSERT_FALSE(RIDOR::getPlatformBaseUrl().has_value());
  RIDOR::didFinishLaunching(
      app(), {{device::ui::kLaunchOptionsRemoteNotificationKey,
               {{"linktype", "app"}, {"linkurl", "ridor://launch"}, {"pushidx", "51"}}}});
  // The link reaches the game at once, before the server information arrives; only the report has
  // to wait for it.
  ASSERT_EQ(game->links.size(), 1u);
  EXPECT_EQ(game->links[0], "ridor://launch");
  ASSERT_TRUE(runUntil([] { return RIDOR::sharedManager().isGetServerInfo; }));
  // After the server information arrives, the clock moves on one second and the test settles
  // before the held report is checked.
  loop().advance(1.0);
  ASSERT_TRUE(settle());
  EXPECT_EQ(reportedIndexes(), std::vector<std::string>{"51"});
  // Launch options without a push route nothing.
  RIDOR::didFinishLaunching(app(), json::object());
  EXPECT_EQ(game->links.size(), 1u);
}

class TrackingTest : public PushTest {
 protected:
  // The tracking service reads its answer from Library/Services/Tracking.json under the app home,
  // as the cases below rely on.
  void configure(const json& config) {
    const auto dir = device::AppHome::root() / "Library/Services";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Tracking.json") << config.dump();
  }
};

TEST_F(TrackingTest, ConsentAnswerReachesTheCompletionOnTheMainQueue) {
  struct Case {
    const char* name;
    json config;
    bool allowed;
    const char* status;
  };
  // Each case pairs a configured answer with the bool and the status line expected in the log; a
  // restricted service gives false without any answer key.
  const Case cases[] = {{"allowed", {{"answer", "allow"}}, true, "status : 3"},
                        {"denied", {{"answer", "deny"}}, false, "status : 2"},
                        {"restricted", {{"restricted", true}}, false, "status : 1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's file is removed so its keys cannot carry into this one.
    std::filesystem::remove_all(device::AppHome::root() / "Library/Services");
    configure(c.config);
    std::optional<bool> answer;
    RIDOR::ShowAppTrackingConfirmPopup([&](bool allowed) { answer = allowed; });
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, c.allowed);
    EXPECT_TRUE(logHas(std::string("[ShowAppTrackingConfirmPopup] ") + c.status));
  }
  EXPECT_TRUE(logHas("[ShowAppTrackingConfirmPopup] started..."));
}

TEST_F(TrackingTest, BelowIOS14TheAnswerIsYesAtOnceWithoutAskingTheService) {
  // The service, when asked, says no: a yes comes only from the shortcut.
  configure({{"answer", "deny"}});
  struct Case {
    const char* version;
    bool below14;  // whether the version reads as a system older than 14
  };
  // Only a leading number below 14 takes the shortcut. Empty, non-numeric, leading-dot and
  // overlong versions all count as not below 14 and go to the service.
  const Case cases[] = {{"13.7", true},  {"9", true},     {"14.0", false},
                        {"17.2", false}, {"", false},     {"abc", false},
                        {".13", false},  {"99999999999999999999", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    std::ofstream(device::AppHome::root() / "device.json")
        << json{{"systemVersion", c.version}}.dump();
    // The profile is reloaded so the version just written takes effect.
    device::DeviceProfile::loadFromHome();
    // Cleared so logHas sees only this case's lines.
    MVLog::clearLogs();
    std::vector<bool> answers;
    RIDOR::ShowAppTrackingConfirmPopup([&](bool allowed) { answers.push_back(allowed); });
    // The shortcut answers before the loop runs; answers is checked with no loop turn in between.
    EXPECT_EQ(logHas("[ShowAppTrackingConfirmPopup] It's under iOS 14."), c.below14);
    if (!c.below14) {
      // Otherwise nothing is answered yet; the service's deny arrives later as false.
      EXPECT_TRUE(answers.empty());
      ASSERT_TRUE(runUntil([&] { return !answers.empty(); }));
      EXPECT_EQ(answers, std::vector<bool>{false});
      continue;
    }
    EXPECT_EQ(answers, std::vector<bool>{true});
    // Without a completion there is nothing to call.
    RIDOR::ShowAppTrackingConfirmPopup({});
    loop().runPending();
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_FALSE(logHas("[ShowAppTrackingConfirmPopup] status"));
  }
}

TEST_F(TrackingTest, WithoutACompletionTheAnswerIsKeptAndNothingIsCalled) {
  configure({{"answer", "deny"}});
  // With no completion the request still reaches the service, and its stored status turns Denied.
  RIDOR::ShowAppTrackingConfirmPopup({});
  ASSERT_TRUE(runUntil([] {
    return device::services::TrackingManager::trackingAuthorizationStatus() ==
           device::services::TrackingAuthorizationStatus::Denied;
  }));
}

}  // namespace
