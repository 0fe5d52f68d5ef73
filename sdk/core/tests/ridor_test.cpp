/*
 * Tests RIDOR's initialisation, the server-information fetch and the address getters built from
 * it, delegate dispatch, application-state tracking, and openURL, against a local HTTPS server.
 * The fixture serves infoBody_ at kServerInfoPath, counts the requests, and writes the bundle
 * settings that serverInfoAddress reads. initSDK starts one fetch, and its answer is handled on
 * the main queue after the transfer ends, so tests call waitForAnswers before reading addresses.
 * RIDOR is a shared singleton, so tests that turn on setAllowsPlainHTTPOnLoopback turn it off
 * again before they finish.
 */
#include "sdk/core/RIDOR.h"

#include <gtest/gtest.h>

#include <atomic>

#include "device/foundation/notification_center.h"
#include "device/foundation/url_loader.h"
#include "device/ui/application.h"
#include "device/ui/view_controller.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "testsupport/sdk_fixture.h"

namespace {

// The constructor lists didFinishedShowLogo as the optional operation this delegate answers to.
// The dispatch test expects that one and didFinishedLogin to arrive, and didFinishedLogout not to.
// logins counts login calls.
struct GameDelegate : RIDORDelegate {
  GameDelegate() : RIDORDelegate({Op::didFinishedShowLogo}) {}
  int logins = 0;
  void didFinishedLogin() override { ++logins; }
  void didFailedLogin(int) override {}
  void didFinishedShowLogo() override {}
};

class RidorTest : public testsupport::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    MVLog::setEchoEnabled(false);
    https().server().Get(RIDOR::kServerInfoPath,
                         [this](const httplib::Request&, httplib::Response& res) {
                           ++infoRequests_;
                           res.set_content(infoBody_, "application/json");
                         });
    startServer();
    writeBundle();
  }

  // Compares only the end of each line, so whatever the log puts before the message does not
  // matter.
  bool lineLogged(const std::string& text) const {
    for (const auto& l : MVLog::sharedManager().logs())
      if (l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0)
        return true;
    return false;
  }

  // Waits until the server has seen `requests` information requests and
  // every answer has been handled on the main queue.
  void waitForAnswers(int requests) {
    // The request count alone is not enough, because the server sees a request before the loader
    // has finished it. inFlight() == 0 waits for the transfer to end, and runPending then runs the
    // answer handling queued on the main thread.
    ASSERT_TRUE(runUntil(
        [&] { return infoRequests_ >= requests && device::URLLoader::shared().inFlight() == 0; }));
    loop().runPending();
  }
  // Runs initialisation and waits for the server-information answer.
  void initAndWait(int mode = EServiceModeAlpha) {
    // Defaults to the alpha mode.
    RIDOR::initSDK(std::string("GAMEKEY"), mode, root_, delegate_);
    waitForAnswers(1);
  }

  // Kept as shared pointers so tests can compare them with what RIDOR stored.
  std::shared_ptr<device::ui::ViewController> root_ =
      std::make_shared<device::ui::ViewController>();
  std::shared_ptr<GameDelegate> delegate_ = std::make_shared<GameDelegate>();
  // Atomic because the server handler bumps it while the test body reads it.
  std::atomic<int> infoRequests_{0};
  // The default body has an empty list, so tests that do not set infoBody_ get no addresses.
  std::string infoBody_ = R"({"ServerInfo":[]})";
};

// An empty key, a missing key, or a null root must each return before any state, log line or
// request changes.
TEST_F(RidorTest, InitialisationWithoutGameKeyOrRootChangesNothing) {
  // The comma expression calls sharedManager first, so any lines written while the singleton is
  // created come before the count.
  const auto linesBefore = (RIDOR::sharedManager(), MVLog::sharedManager().lineCount());
  RIDOR::initSDK(std::string(""), EServiceModeBeta, root_, delegate_);
  RIDOR::initSDK(std::nullopt, EServiceModeBeta, root_, delegate_);
  RIDOR::initSDK(std::string("KEY"), EServiceModeBeta, nullptr, delegate_);
  // Nothing was started: no request is on its way.
  loop().runPending();
  EXPECT_EQ(device::URLLoader::shared().inFlight(), 0u);
  RIDOR& m = RIDOR::sharedManager();
  EXPECT_EQ(m.gameKey, std::nullopt);
  EXPECT_EQ(m.delegate, nullptr);
  EXPECT_EQ(m.serviceMode(), 0);
  EXPECT_EQ(m.appState, 0);
  EXPECT_EQ(m.platformType, 0);
  EXPECT_EQ(infoRequests_, 0);
  EXPECT_EQ(MVLog::sharedManager().lineCount(), linesBefore);
}

TEST_F(RidorTest, InitialisationStoresStateRestoresStoredValuesAndLogsTheBanner) {
  // The stored values "1000" and the access token must be restored into platformType and the
  // user's platform token. The two build flags set true beforehand must come out false.
  MVUtil::setCacheData("platformtype", nlohmann::json("1000"));
  MVUtil::setCacheData("accesstoken", nlohmann::json("ACCESS-TOKEN-VALUE-1"));
  RIDOR& m = RIDOR::sharedManager();
  m.isEnterpriseBuild = true;
  m.isLoginLink = true;
  initAndWait(EServiceModeBeta);
  EXPECT_EQ(m.gameKey, "GAMEKEY");
  EXPECT_EQ(m.delegate, delegate_);
  EXPECT_EQ(m.appState, -1);
  EXPECT_EQ(m.serviceMode(), EServiceModeBeta);
  EXPECT_EQ(m.gameRootViewController, root_);
  EXPECT_EQ(m.gameRootViewControllerOriginal, root_);
  EXPECT_FALSE(m.isEnterpriseBuild || m.isLoginLink || m.isCheckLinked);
  EXPECT_EQ(m.platformType, 1000);
  EXPECT_EQ(m.userInfo->accessTokenPlatform, "ACCESS-TOKEN-VALUE-1");
  EXPECT_EQ(m.sdkVersion, "0.9.1");
  EXPECT_EQ(m.versionNumber, 7);
  EXPECT_EQ(infoRequests_, 1);
  for (const char* line :
       {"--------------------- RIDOR -----------------------", "SDK Version : 0.9.1(7)",
        "Service Mode : EServiceModeBeta", "addObservers"})
    EXPECT_TRUE(lineLogged(line)) << line;
  // The token restored into the user never reaches the log.
  EXPECT_EQ(MVLog::sharedManager().logText()->find("ACCESS-TOKEN-VALUE-1"), std::string::npos);
}

// A later call with a null delegate keeps the earlier delegate. With no platform type stored, the
// current value stays: 0 after the first call, then 2 after it is set to 2.
TEST_F(RidorTest, LaterInitialisationWithoutDelegateKeepsTheEarlierOneAndStoredTypeOrEarlierValue) {
  initAndWait();
  RIDOR& m = RIDOR::sharedManager();
  EXPECT_EQ(m.platformType, 0);  // nothing stored: keeps its value
  m.platformType = 2;
  RIDOR::initSDK(std::string("OTHER"), 5, root_, nullptr);
  EXPECT_EQ(m.delegate, delegate_);
  EXPECT_EQ(m.platformType, 2);
  EXPECT_TRUE(lineLogged("Service Mode : "));
}

// The login callback reaches the delegate. didFinishedLogout is not in GameDelegate's list and is
// skipped, while didFinishedShowLogo is in it and runs, so optionalCalls ends at 1.
TEST_F(RidorTest, DelegateReceivesOnlyWhatItAnswersTo) {
  initAndWait();
  RIDOR& m = RIDOR::sharedManager();
  int optionalCalls = 0;
  m.notifyDelegate(RIDORDelegate::Op::didFinishedLogin,
                   [](RIDORDelegate& d) { d.didFinishedLogin(); });
  m.notifyDelegate(RIDORDelegate::Op::didFinishedLogout, [&](RIDORDelegate&) { ++optionalCalls; });
  m.notifyDelegate(RIDORDelegate::Op::didFinishedShowLogo,
                   [&](RIDORDelegate&) { ++optionalCalls; });
  EXPECT_EQ(delegate_->logins, 1);
  EXPECT_EQ(optionalCalls, 1);
}

// One row per server-information answer: the body to serve, the expected number of true
// completions, isGetServerInfo afterwards, the mode whose getters are checked, and the three
// expected addresses.
struct ServerInfoCase {
  const char* name;
  const char* body;
  int completions;  // times the completion ran with yes
  bool flag;        // isGetServerInfo afterwards
  int mode;         // the mode whose addresses are checked
  std::optional<std::string> platform, support, coupon;
  bool allowPlainHTTP = false;  // as with ridor-sample --allow-http
};

// Prints only the case name, so a failure names the row rather than dumping its fields.
void PrintTo(const ServerInfoCase& c, std::ostream* os) {
  *os << c.name;
}

class ServerInfoTest : public RidorTest, public ::testing::WithParamInterface<ServerInfoCase> {};

// initSDK makes one request and checkServerInfo a second one, which is why waitForAnswers waits
// for two. The completion runs with true once per list element: four entries give 4, and the six
// elements of the odd-entries row give 6.
TEST_P(ServerInfoTest, StoresBaseAddressesByMode) {
  const auto& c = GetParam();
  infoBody_ = c.body;
  RIDOR::setAllowsPlainHTTPOnLoopback(c.allowPlainHTTP);
  RIDOR::initSDK(std::string("GAMEKEY"), c.mode, root_, delegate_);
  int yes = 0, no = 0;
  RIDOR::checkServerInfo(RIDOR::serverInfoAddress(), [&](bool ok) { ok ? ++yes : ++no; });
  waitForAnswers(2);
  EXPECT_EQ(yes, c.completions) << c.name;
  EXPECT_EQ(no, 0) << c.name;
  EXPECT_EQ(RIDOR::sharedManager().isGetServerInfo, c.flag) << c.name;
  EXPECT_EQ(RIDOR::getPlatformBaseUrl(), c.platform) << c.name;
  EXPECT_EQ(RIDOR::getSupportBaseUrl(), c.support) << c.name;
  EXPECT_EQ(RIDOR::getCouponBaseUrl(), c.coupon) << c.name;
  // Turned off again because the switch belongs to the shared manager and would carry into later
  // tests.
  RIDOR::setAllowsPlainHTTPOnLoopback(false);
}

// The rows show several rules. Type matching ignores case ("REAL-V1" serves the real mode). The
// platform address is ip plus "/v1.0". A port of 8443.0 is read as 8443. An empty port, a plain
// http address, or an address without a scheme gives no addresses. An unknown mode gives empty
// strings.
INSTANTIATE_TEST_SUITE_P(
    Answers, ServerInfoTest,
    ::testing::Values(
        ServerInfoCase{"four entries", R"({"ServerInfo":[
          {"type":"alpha-v1","ip":"https://a","port":"1","supporturl":"https://sa","couponurl":"https://ca"},
          {"type":"beta-v1","ip":"https://b","port":"2","supporturl":"https://sb","couponurl":"https://cb"},
          {"type":"real-v1","ip":"https://r","port":"3","supporturl":"https://sr","couponurl":"https://cr"},
          {"type":"test","ip":"https://t","port":"4","supporturl":"https://st","couponurl":"https://ct"}]})",
                       4, true, EServiceModeTest, "https://t/v1.0", "https://t:4/v1.0",
                       "https://ct"},
        ServerInfoCase{
            "capital type", R"({"ServerInfo":[{"type":"REAL-V1","ip":"https://r","port":"3",
          "supporturl":"https://sr","couponurl":"https://cr"}]})",
            1, true, EServiceModeReal, "https://r/v1.0", "https://sr/v1.0", "https://cr"},
        ServerInfoCase{"empty port",
                       R"({"ServerInfo":[{"type":"REAL-V1","ip":"https://r","port":""}]})", 1, true,
                       EServiceModeReal, std::nullopt, std::nullopt, std::nullopt},
        ServerInfoCase{"numeric port",
                       R"({"ServerInfo":[{"type":"test","ip":"https://t","port":8443}]})", 1, true,
                       EServiceModeTest, "https://t/v1.0", "https://t:8443/v1.0", ""},
        ServerInfoCase{"whole number port written with a fraction",
                       R"({"ServerInfo":[{"type":"test","ip":"https://t","port":8443.0}]})", 1,
                       true, EServiceModeTest, "https://t/v1.0", "https://t:8443/v1.0", ""},
        ServerInfoCase{"plain http platform address is refused",
                       R"({"ServerInfo":[{"type":"alpha-v1","ip":"http://a","port":"1",
          "supporturl":"https://sa"}]})",
                       1, true, EServiceModeAlpha, std::nullopt, std::nullopt, std::nullopt},
        ServerInfoCase{"address without a scheme is refused",
                       R"({"ServerInfo":[{"type":"alpha-v1","ip":"a.example","port":"1"}]})", 1,
                       true, EServiceModeAlpha, std::nullopt, std::nullopt, std::nullopt},
        ServerInfoCase{"plain http is refused off loopback even when allowed",
                       R"({"ServerInfo":[{"type":"alpha-v1","ip":"http://a","port":"1"}]})", 1,
                       true, EServiceModeAlpha, std::nullopt, std::nullopt, std::nullopt, true},
        ServerInfoCase{
            "plain http to loopback when allowed",
            R"({"ServerInfo":[{"type":"alpha-v1","ip":"http://127.0.0.1:8080","port":"1"}]})", 1,
            true, EServiceModeAlpha, "http://127.0.0.1:8080/v1.0", "/v1.0", "", true},
        ServerInfoCase{"missing supporturl",
                       R"({"ServerInfo":[{"type":"alpha-v1","ip":"https://a","port":"1"}]})", 1,
                       true, EServiceModeAlpha, "https://a/v1.0", "/v1.0", ""},
        ServerInfoCase{"empty list", R"({"ServerInfo":[]})", 0, false, EServiceModeAlpha,
                       std::nullopt, std::nullopt, std::nullopt},
        ServerInfoCase{"answer is a list", R"([{"type":"alpha-v1","ip":"https://a","port":"1"}])",
                       0, false, EServiceModeAlpha, std::nullopt, std::nullopt, std::nullopt},
        ServerInfoCase{"ServerInfo not a list", R"({"ServerInfo":{"type":"alpha-v1"}})", 0, false,
                       EServiceModeAlpha, std::nullopt, std::nullopt, std::nullopt},
        ServerInfoCase{"odd entries and values", R"({"ServerInfo":["x",7,null,
          {"type":["alpha-v1"],"ip":"https://a","port":"1"},
          {"type":"alpha-v1","ip":{"h":1},"port":"1"},
          {"type":"beta-v1","ip":"https://b","port":true,"supporturl":null,"couponurl":12}]})",
                       6, true, EServiceModeBeta, "https://b/v1.0", "/v1.0", "12"},
        ServerInfoCase{"unknown mode",
                       R"({"ServerInfo":[{"type":"alpha-v1","ip":"https://a","port":"1"}]})", 1,
                       true, 5, "", "", ""}),
    [](const auto& info) {
      // gtest parameter names may hold only letters, digits and underscores, so every other
      // character becomes '_'.
      std::string n = info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// A body that is not JSON and a stopped server each run the completion once with false. Both clear
// isGetServerInfo and keep the addresses from the first answer.
TEST_F(RidorTest, NoAnswerRunsTheCompletionWithNoAndKeepsAddresses) {
  infoBody_ = R"({"ServerInfo":[{"type":"alpha-v1","ip":"https://a","port":"1"}]})";
  initAndWait();
  ASSERT_EQ(RIDOR::getPlatformBaseUrl(), "https://a/v1.0");
  infoBody_ = "<html>not json</html>";
  std::vector<bool> results;
  RIDOR::checkServerInfo(RIDOR::serverInfoAddress(), [&](bool ok) { results.push_back(ok); });
  ASSERT_TRUE(runUntil([&] { return !results.empty(); }));
  https().stop();
  RIDOR::checkServerInfo(RIDOR::serverInfoAddress(), [&](bool ok) { results.push_back(ok); });
  ASSERT_TRUE(runUntil([&] { return results.size() == 2; }));
  EXPECT_EQ(results, (std::vector<bool>{false, false}));
  EXPECT_FALSE(RIDOR::sharedManager().isGetServerInfo);
  EXPECT_EQ(RIDOR::getPlatformBaseUrl(), "https://a/v1.0");
  // No address: no request and no completion.
  RIDOR::checkServerInfo(std::nullopt, [&](bool ok) { results.push_back(ok); });
  RIDOR::checkServerInfo(std::string(""), [&](bool ok) { results.push_back(ok); });
  loop().runPending();
  EXPECT_EQ(results.size(), 2u);
}

// A bare host or an https host is turned into the fixed info.json path on https. A plain http
// host, a host with a path or query, or an empty host gives nullopt.
TEST_F(RidorTest, ServerInfoAddressIsAlwaysHttpsOnTheConfiguredHost) {
  struct Case {
    const char* host;
    std::optional<std::string> address;
  } cases[] = {
      {"example.com:8443", "https://example.com:8443/Field/SDK/info/info.json"},
      {"https://example.com/", "https://example.com/Field/SDK/info/info.json"},
      {"http://example.com", std::nullopt},
      {"http://127.0.0.1:8080", std::nullopt},  // only while plain HTTP is allowed
      {"example.com/other?x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case rewrites the bundle first, and serverInfoAddress reads it at call time.
    writeBundle({{"RIDORServerInfoHost", c.host}});
    EXPECT_EQ(RIDOR::serverInfoAddress(), c.address) << c.host;
  }
  RIDOR::setAllowsPlainHTTPOnLoopback(true);
  writeBundle({{"RIDORServerInfoHost", "http://127.0.0.1:8080"}});
  EXPECT_EQ(RIDOR::serverInfoAddress(), "http://127.0.0.1:8080/Field/SDK/info/info.json");
  writeBundle({{"RIDORServerInfoHost", "http://example.com"}});
  EXPECT_EQ(RIDOR::serverInfoAddress(), std::nullopt);
  RIDOR::setAllowsPlainHTTPOnLoopback(false);
}

// The refused address leaves the platform getter unset and writes a log line that names the
// address.
TEST_F(RidorTest, PlainPlatformAddressIsRefusedWithALogLine) {
  infoBody_ = R"({"ServerInfo":[{"type":"alpha-v1","ip":"http://a.example","port":"1"}]})";
  initAndWait();
  EXPECT_EQ(RIDOR::getPlatformBaseUrl(), std::nullopt);
  EXPECT_TRUE(lineLogged("[checkServerInfo] platform address is not https : http://a.example"));
}

// setServiceMode only chooses among the addresses already stored. Beta has an entry, real has none
// and gives nullopt, and the unknown mode 5 gives empty strings. infoRequests_ staying at 1 shows
// that no new fetch was made.
TEST_F(RidorTest, ServiceModeSwitchChangesGettersWithoutFetching) {
  infoBody_ = R"({"ServerInfo":[{"type":"alpha-v1","ip":"https://a","port":"1"},
                                {"type":"beta-v1","ip":"https://b","port":"1"}]})";
  initAndWait();
  EXPECT_EQ(RIDOR::getPlatformBaseUrl(), "https://a/v1.0");
  RIDOR::setServiceMode(EServiceModeBeta);
  EXPECT_EQ(RIDOR::getServiceMode(), EServiceModeBeta);
  EXPECT_EQ(RIDOR::getPlatformBaseUrl(), "https://b/v1.0");
  RIDOR::setServiceMode(EServiceModeReal);
  EXPECT_EQ(RIDOR::getPlatformBaseUrl(), std::nullopt);
  RIDOR::setServiceMode(5);
  EXPECT_EQ(RIDOR::getPlatformBaseUrl(), "");
  EXPECT_EQ(RIDOR::getSupportBaseUrl(), "");
  EXPECT_EQ(RIDOR::getCouponBaseUrl(), "");
  EXPECT_EQ(infoRequests_, 1);
}

// enterForeground queues two state changes one second later. enterBackground at 0.5s sets appState
// to 2 at once. At 0.99s it is still 2, and at 1.0s the queued changes land and set it to 0.
TEST_F(RidorTest, ApplicationStateFollowsEventsWithTheOneSecondDelay) {
  initAndWait();
  RIDOR& m = RIDOR::sharedManager();
  auto& app = device::ui::Application::shared();
  app.enterForeground();  // will-enter-foreground and become-active: two delayed changes
  loop().advance(0.5);
  app.enterBackground();
  EXPECT_EQ(m.appState, 2);
  loop().advance(0.49);
  EXPECT_EQ(m.appState, 2);
  loop().advance(0.01);
  EXPECT_EQ(m.appState, 0);
  EXPECT_TRUE(lineLogged("applicationWillEnterForeground - application is active now."));
  EXPECT_TRUE(lineLogged("applicationDidBecomeActive - application is active now."));
}

// The second initSDK registers the observers again, so one background event is logged twice
// through them. The host's forwarded call adds a third line.
TEST_F(RidorTest, HostForwardingAndSecondInitialisationRunEachEventAgain) {
  initAndWait();
  RIDOR::initSDK(std::string("GAMEKEY"), EServiceModeAlpha, root_, nullptr);
  device::ui::Application::shared().enterBackground();
  RIDOR::applicationDidEnterBackground();  // the host forwards it as well
  int lines = 0;
  for (const auto& l : MVLog::sharedManager().logs())
    if (l.ends_with("] [MVLOG] applicationDidEnterBackground")) ++lines;
  EXPECT_EQ(lines, 3);
}

// The launch options carry a remote notification under the launch-options key. The observer must
// log its userInfo, including pushidx.
TEST_F(RidorTest, LaunchNotificationReachesTheLaunchHookThroughTheObserver) {
  initAndWait();
  device::ui::Application::shared().launch(
      {{"UIApplicationLaunchOptionsRemoteNotificationKey", {{"pushidx", "7"}}}});
  EXPECT_NE(MVLog::sharedManager().logText()->find("[addObservers] userInfo : "),
            std::string::npos);
  EXPECT_NE(MVLog::sharedManager().logText()->find("pushidx"), std::string::npos);
}

// An empty address is declined without any log line. Any other address is logged and then
// declined, because no sign-in client claims it.
TEST_F(RidorTest, OpenAddressIsDeclinedWhenNoSignInClientClaimsIt) {
  auto& app = device::ui::Application::shared();
  EXPECT_FALSE(RIDOR::openURL(app, "", std::nullopt, nullptr));
  EXPECT_FALSE(lineLogged("[openURL] url : "));
  EXPECT_FALSE(RIDOR::openURL(app, "myapp://other", std::nullopt, nullptr));
  EXPECT_TRUE(lineLogged("[openURL] url : myapp://other"));
}

}  // namespace
