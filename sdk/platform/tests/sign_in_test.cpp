/*
 * Checks each social sign-in path (Facebook, Google, Apple), Game Center, and open-address routing
 * through the SDK. Every simulated device service is configured by writeServiceConfig. The checks
 * cover delegate events, user record fields, caches, screens presented on the root controller, and
 * local and remote logs. SignInTest's SetUp places the Google client ID and the Facebook app ID in
 * the bundle before initSDK, and gives the user a push token. The helpers read logs, look up the
 * Apple cache keys, wait for Game Center, and drain the services' own thread, so tests can check
 * results that arrive asynchronously.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "device/foundation/bundle.h"
#include "device/foundation/device_profile.h"
#include "device/foundation/notification_center.h"
#include "device/services/apple_sign_in.h"
#include "device/services/facebook_login.h"
#include "device/services/game_center.h"
#include "device/services/google_sign_in.h"
#include "device/ui/application.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVApple.h"
#include "sdk/platform/MVGameCenter.h"
#include "sdk/platform/MVGameServices.h"
#include "sdk/platform/MVManager.h"
#include "testsupport/https_server.h"
#include "testsupport/platform_fixture.h"

namespace {

using namespace device::services;

constexpr const char* kGoogleClientID = "ridor-sample.apps.googleusercontent.example";
constexpr const char* kFacebookToken = "sample-facebook-token";

class SignInTest : public testsupport::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Bundle values must be in place before initSDK. The Facebook app ID 123456 also forms the
    // fb123456 scheme tested in open-address routing.
    device::Bundle::main().overrideInfoValue("GoogleClientID", kGoogleClientID);
    device::Bundle::main().overrideInfoValue("FacebookAppID", "123456");
    initSDK();
    // With a push token present, a login with a given type is not held back by the two-second
    // wait.
    RIDOR::getUser()->pushToken = "PUSH-TOKEN-0123456789";
  }

  std::shared_ptr<ServiceScreen> presentedScreen() const {
    // Returns null when nothing is presented, and also when the presented controller is not a
    // ServiceScreen.
    return std::dynamic_pointer_cast<ServiceScreen>(root_->presentedViewController());
  }
  static std::string logText() { return MVLog::sharedManager().logText().value_or(""); }
  static bool logHas(const std::string& text) { return logText().find(text) != std::string::npos; }
  // The bodies of the remote log entries of a type, oldest first.
  std::vector<std::string> remoteLog(const std::string& type) {
    // Settling first lets in-flight log uploads land, so entries sent just before the call are
    // counted.
    settle();
    std::vector<std::string> out;
    auto entries = server().storage().remoteLogs(0, 10000);
    // When storage returns no list, the result is empty, and remoteLogHas then reports false.
    if (!entries) return out;
    for (const auto& e : *entries)
      if (e.logType == type) out.push_back(e.logBody);
    return out;
  }
  bool remoteLogHas(const std::string& type, const std::string& text) {
    for (const auto& body : remoteLog(type))
      if (body.find(text) != std::string::npos) return true;
    return false;
  }
  // No log line and no remote log entry shows the secret.
  void expectNowhereInClear(const std::string& secret) {
    for (const auto& line : MVLog::sharedManager().logs())
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    // Local lines are checked first. The settle then lets pending uploads reach storage before
    // remote bodies are searched.
    settle();
    const auto entries = server().storage().remoteLogs(0, 10000);
    ASSERT_TRUE(entries);
    for (const auto& e : *entries)
      EXPECT_EQ(e.logBody.find(secret), std::string::npos) << e.logBody;
  }
  static std::optional<std::string> appleCache(const char* suffix) {
    // Apple's cache keys come from MVApple::cacheKey, so tests use suffixes rather than full key
    // texts.
    return MVUtil::getCacheText(MVApple::cacheKey(suffix));
  }
  // Waits until the services' own thread has run everything sent to it so far.
  bool drainServiceQueue() {
    // The flag is shared, so it stays alive even if runUntil gives up before either posted task
    // runs.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The service thread posts back to the test loop, so the flag is set on the loop that runUntil
    // drives. Seeing it means the service queue has reached this task.
    ServiceQueue::shared().post([this, done] { loop().post([done] { *done = true; }); });
    return runUntil([done] { return done->load(); });
  }
  bool gameCenterLogined() {
    // Game Center authentication completes asynchronously, so the flag is polled rather than read
    // once.
    return runUntil([] { return MVGameCenter::sharedInstance().isLogined(); });
  }
  void setSystemVersion(const char* version) {
    // The current profile is copied, so only the system version changes.
    auto p = device::DeviceProfile::current();
    p.systemVersion = version;
    device::DeviceProfile::set(p);
  }
};

// ---------------------------------------------------------------- Facebook

TEST_F(SignInTest, FacebookSignsInThroughItsScreenOnceAndWithTheLiveTokenAfterwards) {
  // Login returns the type it will use. The Facebook screen is already presented when it returns.
  EXPECT_EQ(RIDOR::Login(EPlatformTypeFacebook), EPlatformTypeFacebook);
  auto screen = presentedScreen();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->heading(), "Log in with Facebook");
  // The screen lists the permissions requested: public_profile and email.
  EXPECT_EQ(screen->message(), "The game asks for: public_profile,email");
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(delegate_->events, std::vector<std::string>{"didFinishedLogin"});
  EXPECT_FALSE(root_->presentedViewController());
  auto user = RIDOR::getUser();
  EXPECT_EQ(user->provider, "3");
  EXPECT_EQ(user->uid, "100000000000001");
  EXPECT_EQ(user->name, "Sample Player");
  EXPECT_EQ(user->email, "sample.player@example.test");
  EXPECT_EQ(user->gender, "female");
  EXPECT_EQ(user->accessToken, kFacebookToken);
  EXPECT_TRUE(MVHasText(user->platformUID));
  EXPECT_EQ(RIDOR::sharedManager().platformType, EPlatformTypeFacebook);
  EXPECT_EQ(delegate_->platformTypeAtLogin, "0");
  EXPECT_EQ(RIDOR::sharedManager().oldPlatformName, "Facebook");
  EXPECT_TRUE(logHas("[login] facebook is logined : <FacebookLoginResult: isCancelled=0"));
  // The log shows only the token's first four characters followed by "****": "samp****" for the
  // sample token.
  EXPECT_TRUE(logHas("[login] facebook accessToken : samp****"));
  EXPECT_TRUE(logHas("[getMyProfile] start to request my profile."));
  EXPECT_TRUE(gameCenterLogined());
  const auto firstKey = user->platformUID;

  // The token is still live: no screen, straight to the profile.
  MVLog::clearLogs();
  RIDOR::Login(EPlatformTypeFacebook);
  EXPECT_FALSE(root_->presentedViewController());
  // The Game Center flag drops as soon as a new login starts, before the new authentication sets
  // it again.
  EXPECT_FALSE(MVGameCenter::sharedInstance().isLogined());  // at once, at every login
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(delegate_->last(), "didFinishedLogin");
  EXPECT_EQ(RIDOR::getUser()->platformUID, firstKey);
  // A live token skips the screen entirely, so the "is logined" line from the first sign-in is
  // absent.
  EXPECT_TRUE(logHas("[login] already logined."));
  EXPECT_FALSE(logHas("[login] facebook is logined"));
  EXPECT_TRUE(gameCenterLogined());
  // The full Facebook token must appear in no log line and in no remote entry.
  expectNowhereInClear(kFacebookToken);
}

TEST_F(SignInTest, FacebookFailuresReachTheGameWithTheirCodes) {
  // A case is a service config, an optional fault on the profile fetch, and the expected event and
  // remote log text.
  struct Case {
    const char* name;
    nlohmann::json config;
    std::optional<ridor::server::FaultKind> graphFault;
    const char* event;
    const char* remoteLogText;  // nullptr: no "Login" entry of the failure
  } cases[] = {
      {"cancel",
       {{"result", "cancel"}},
       std::nullopt,
       "didFailedLogin:-3",
       "[login] facebook login is canceled."},
      {"error",
       {{"result", "error"}, {"errorCode", 308}},
       std::nullopt,
       "didFailedLogin:-6",
       "[login] facebook login is failed. : Error Domain=com.facebook.sdk.login Code=308"},
      {"profile is not JSON", nlohmann::json::object(), ridor::server::FaultKind::kNotJson,
       "didFailedLogin:-6", nullptr},
      {"no profile answer", nlohmann::json::object(), ridor::server::FaultKind::kDrop,
       "didFailedLogin:-6", nullptr},
  };
  std::size_t events = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the current token makes each case go through the sign-in screen instead of reusing
    // a live token.
    FacebookAccessToken::setCurrentAccessToken(std::nullopt);
    writeServiceConfig(kFacebookLoginService, c.config);
    // The fault hits only the profile fetch, so sign-in itself succeeds and the profile step fails
    // with -6.
    if (c.graphFault) server().faults().arm("/graph/me", {*c.graphFault, 1, 0});
    const auto uidBefore = RIDOR::getUser()->uid;
    RIDOR::Login(EPlatformTypeFacebook);
    // The expected event count grows by one per case, because events accumulate across cases.
    ASSERT_TRUE(waitForEvents(++events));
    EXPECT_EQ(delegate_->last(), c.event);
    // An unchanged uid shows the platform login was never reached.
    EXPECT_EQ(RIDOR::getUser()->uid, uidBefore);  // no platform login was sent
    if (c.remoteLogText) {
      EXPECT_TRUE(remoteLogHas("Login", c.remoteLogText));
    }
  }
  EXPECT_FALSE(remoteLogHas("Login", "[login] google"));
  // No sign-in got as far as the platform type.
  EXPECT_EQ(MVUtil::getCacheText("platformtype"), std::nullopt);
}

TEST_F(SignInTest, GraphAnswerThatIsJsonButNotAnObjectFailsTheSignIn) {
  // The graph server uses the TLS material under tempPath, so the SDK's HTTPS client accepts it
  // like the platform server.
  testsupport::HttpsServer graph(tempPath() / "tls");  // the platform server's CA
  std::mutex mutex;
  std::string body;
  graph.server().Get("/graph/me", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    res.set_content(body, "application/json");
  });
  ASSERT_TRUE(graph.start());
  writeServiceConfig(kFacebookLoginService,
                     {{"accessToken", kFacebookToken}, {"graphHost", graph.baseUrl() + "/graph/"}});
  RIDOR::getUser()->uid = "earlier-identity";
  std::size_t events = 0;
  // Each answer is valid JSON but not an object, and each must fail with -6 while the earlier uid
  // stays.
  for (const char* answer : {"null", "[]", "[{\"id\":\"fb-1\"}]", "\"fb-1\"", "7", "true"}) {
    SCOPED_TRACE(answer);
    {
      std::lock_guard lock(mutex);
      body = answer;
    }
    RIDOR::Login(EPlatformTypeFacebook);
    ASSERT_TRUE(waitForEvents(++events));
    EXPECT_EQ(delegate_->last(), "didFailedLogin:-6");
    EXPECT_EQ(RIDOR::getUser()->uid, "earlier-identity");
  }
}

TEST_F(SignInTest, FacebookTokenIsPercentEncodedIntoTheGraphAddress) {
  testsupport::HttpsServer graph(tempPath() / "tls");  // the platform server's CA
  std::mutex mutex;
  std::string target, token;
  graph.server().Get("/graph/me", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    target = req.target;
    token = req.get_param_value("access_token");
    res.set_content(R"({"id":"fb-9","name":"Enc Oded","email":"enc@example.test","gender":"male"})",
                    "application/json");
  });
  ASSERT_TRUE(graph.start());
  // Contains the characters &, =, /, space, +, % and #, which all need percent-encoding in a query
  // value.
  const std::string awkward = "a&b=c/d e+f%g#h";
  writeServiceConfig(kFacebookLoginService,
                     {{"accessToken", awkward}, {"graphHost", graph.baseUrl() + "/graph/"}});
  RIDOR::Login(EPlatformTypeFacebook);
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(delegate_->last(), "didFinishedLogin");
  std::lock_guard lock(mutex);
  // Each character is encoded in turn: & as %26, = as %3D, / as %2F, space as %20, + as %2B, % as
  // %25, # as %23. The server decodes the value back to the original text.
  EXPECT_EQ(target,
            "/graph/me?fields=name,email,birthday,hometown,gender,location,timezone,locale,"
            "languages&access_token=a%26b%3Dc%2Fd%20e%2Bf%25g%23h");
  EXPECT_EQ(token, awkward);
  EXPECT_EQ(RIDOR::getUser()->uid, "fb-9");
  EXPECT_EQ(RIDOR::getUser()->name, "Enc Oded");
}

// ------------------------------------------------------------------ Google

TEST_F(SignInTest, GoogleSignsInThroughTheFacadeAndACachedTokenStillSignsIn) {
  // The config supplies the user the simulated Google client returns after its screen.
  writeServiceConfig(kGoogleSignInService, {{"userID", "g-42"},
                                            {"name", "Gil"},
                                            {"email", "gil@example.test"},
                                            {"accessToken", "google-access-token-1"},
                                            {"refreshToken", "google-refresh-token-1"}});
  RIDOR::Login(EPlatformTypeGooglePlus);
  auto screen = presentedScreen();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->heading(), "Sign in with Google");
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(delegate_->events, std::vector<std::string>{"didFinishedLogin"});
  EXPECT_FALSE(root_->presentedViewController());
  auto user = RIDOR::getUser();
  EXPECT_EQ(user->provider, "5");
  EXPECT_EQ(user->uid, "g-42");
  EXPECT_EQ(user->name, "Gil");
  EXPECT_EQ(user->email, "gil@example.test");
  EXPECT_EQ(user->accessToken, "google-access-token-1");
  EXPECT_EQ(user->refreshToken, "google-refresh-token-1");
  EXPECT_EQ(delegate_->platformTypeAtLogin, "1");
  EXPECT_EQ(RIDOR::sharedManager().oldPlatformName, "Google Plus");
  EXPECT_TRUE(
      logHas("[signIn] presentViewController - viewController : <ViewController: Sign "
             "in with Google>"));
  EXPECT_TRUE(logHas("[signIn] dismissViewController"));
  EXPECT_TRUE(logHas("[login] google accessToken : goog****"));
  EXPECT_TRUE(logHas("didSignInForUser - user : "));
  EXPECT_TRUE(gameCenterLogined());

  // The client keeps the user: its token goes into the record first, and
  // the client's sign in still runs (and its screen shows).
  writeServiceConfig(kGoogleSignInService, {{"result", "cancel"}});
  RIDOR::getUser()->accessToken = "";
  MVLog::clearLogs();
  RIDOR::Login(EPlatformTypeGooglePlus);
  // Login copies the client's remembered token into the record at once, even though the sign-in
  // that follows is cancelled.
  EXPECT_EQ(RIDOR::getUser()->accessToken, "google-access-token-1");
  EXPECT_TRUE(logHas("[login] already logined."));
  EXPECT_TRUE(presentedScreen());
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(delegate_->last(), "didFailedLogin:-3");
  expectNowhereInClear("google-access-token-1");
  expectNowhereInClear("google-refresh-token-1");
}

TEST_F(SignInTest, GoogleFailuresReachTheGameWithTheirCodes) {
  struct Case {
    const char* name;
    nlohmann::json config;
    bool clientID;
    const char* event;
    const char* remoteLogText;
  } cases[] = {
      {"cancel",
       {{"result", "cancel"}},
       true,
       "didFailedLogin:-3",
       "[login] google login is canceled. : Error Domain=com.google.GIDSignIn Code=-5"},
      {"error",
       {{"result", "error"}, {"errorCode", -2}},
       true,
       "didFailedLogin:-5",
       "[login] google login is faield. : Error Domain=com.google.GIDSignIn Code=-2"},
      {"no client identifier", nlohmann::json::object(), false, "didFailedLogin:-5", nullptr},
  };
  std::size_t events = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeServiceConfig(kGoogleSignInService, c.config);
    // The client ID is reset only in the last case, so earlier cases still have it.
    if (!c.clientID) GoogleSignIn::sharedInstance().clientID.reset();
    const auto entriesBefore = remoteLog("Login").size();
    RIDOR::Login(EPlatformTypeGooglePlus);
    ASSERT_TRUE(waitForEvents(++events));
    EXPECT_EQ(delegate_->last(), c.event);
    EXPECT_FALSE(root_->presentedViewController());
    if (c.remoteLogText) {
      EXPECT_TRUE(remoteLogHas("Login", c.remoteLogText));
    } else {
      // Only the dispatch entry "[excuteLogin] type : 1".
      EXPECT_EQ(remoteLog("Login").size(), entriesBefore + 1);
      EXPECT_TRUE(logHas("[signInWillDispatch] error : Error Domain=com.google.GIDSignIn Code=-1"));
    }
  }
}

// ------------------------------------------------------------------- Apple

TEST_F(SignInTest, AppleBelowSystemThirteenFailsWithMinus4AfterTheAdapterEmptiedTheToken) {
  // A system version below 13 makes Apple sign-in fail with -4.
  setSystemVersion("12.4");
  RIDOR::getUser()->accessToken = "social-token-of-before";
  RIDOR::Login(EPlatformTypeApple);
  // The social token is already empty when Login returns, before any event.
  EXPECT_EQ(RIDOR::getUser()->accessToken, "");
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(delegate_->events, std::vector<std::string>{"didFailedLogin:-4"});
  const std::string log = logText();
  const auto cleared = log.find("[clearToken] clear all user token.");
  const auto start = log.find("[MVApple] start to login");
  ASSERT_NE(cleared, std::string::npos);
  // The "clear all user token" line must come before the Apple start line, so the token is emptied
  // before the attempt begins.
  EXPECT_LT(cleared, start);
  EXPECT_TRUE(logHas("[MVApple] iOS is lower than 13.0."));
  // No credential query happens on this path, and no error entry reaches the remote log.
  EXPECT_FALSE(logHas("getCredentialStateForUserID"));
  EXPECT_FALSE(remoteLogHas("Login", "[didCompleteWithError]"));
  EXPECT_TRUE(gameCenterLogined());
}

TEST_F(SignInTest, AppleAuthorizesOnceAndThenSignsInWithTheCachedIdentity) {
  // interactive makes the Apple sheet wait for its Continue button to be tapped.
  writeServiceConfig(kAppleSignInService, {{"user", "001.apple.ann"},
                                           {"nickname", "Ann"},
                                           {"email", "ann@example.test"},
                                           {"interactive", true}});
  RIDOR::Login(EPlatformTypeApple);
  // The credential state arrives off the main thread; the sheet follows on it.
  ASSERT_TRUE(runUntil([&] { return presentedScreen() != nullptr; }));
  EXPECT_EQ(presentedScreen()->heading(), "Sign in with Apple");
  ASSERT_TRUE(presentedScreen()->view()->find<device::ui::Button>("buttonContinue")->tap());
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(delegate_->events, std::vector<std::string>{"didFinishedLogin"});
  auto user = RIDOR::getUser();
  EXPECT_EQ(user->provider, "6");
  EXPECT_EQ(user->uid, "001.apple.ann");
  EXPECT_EQ(user->name, "Ann");
  EXPECT_EQ(user->email, "ann@example.test");
  // Apple sign-in leaves the social access token empty. The uid, name and e-mail go to Apple's own
  // cache keys.
  EXPECT_EQ(user->accessToken, "");
  EXPECT_EQ(delegate_->platformTypeAtLogin, "2");
  EXPECT_EQ(appleCache(MVApple::kCacheUid), "001.apple.ann");
  EXPECT_EQ(appleCache(MVApple::kCacheName), "Ann");
  EXPECT_EQ(appleCache(MVApple::kCacheEmail), "ann@example.test");
  EXPECT_TRUE(logHas("[getCredentialStateForUserID] credentialState : 2"));
  EXPECT_TRUE(logHas("[MVApple] excuteLogin"));
  EXPECT_TRUE(logHas("[presentationAnchorForAuthorizationController] controller : "));
  EXPECT_TRUE(logHas("[didCompleteWithAuthorization] user : "));
  const auto key = user->platformUID;

  // Authorized now: no sheet, the cached name and e-mail.
  MVUtil::setCacheData(MVApple::cacheKey(MVApple::kCacheName), nlohmann::json("Ann Cached"));
  MVLog::clearLogs();
  RIDOR::Login(EPlatformTypeApple);
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(delegate_->last(), "didFinishedLogin");
  EXPECT_FALSE(logHas("[MVApple] excuteLogin"));
  // Credential state 1 here, against 2 on the first run, leads to the implicit sign-in without the
  // sheet.
  EXPECT_TRUE(logHas("[getCredentialStateForUserID] credentialState : 1"));
  EXPECT_TRUE(logHas("[login] apple user id : 001.apple.ann"));
  EXPECT_TRUE(logHas("[implicitLogin] user : "));
  EXPECT_EQ(RIDOR::getUser()->name, "Ann Cached");
  EXPECT_EQ(RIDOR::getUser()->platformUID, key);
  EXPECT_TRUE(gameCenterLogined());

  // A revoked identifier leads to the full authorization again.
  writeServiceConfig(
      kAppleSignInService,
      {{"credentialState", "revoked"}, {"user", "001.apple.ann"}, {"givenName", "Ann"}});
  RIDOR::Login(EPlatformTypeApple);
  ASSERT_TRUE(waitForEvents(3));
  EXPECT_EQ(delegate_->last(), "didFinishedLogin");
  EXPECT_TRUE(logHas("[MVApple] excuteLogin"));
  // That authorization gave no nickname and no e-mail: their keys are gone.
  EXPECT_EQ(MVUtil::getCacheData(MVApple::cacheKey(MVApple::kCacheName)), std::nullopt);
  EXPECT_EQ(MVUtil::getCacheData(MVApple::cacheKey(MVApple::kCacheEmail)), std::nullopt);
  EXPECT_EQ(appleCache(MVApple::kCacheUid), "001.apple.ann");
  EXPECT_EQ(RIDOR::getUser()->name, std::nullopt);
}

TEST_F(SignInTest, AppleAuthorizationErrorsArePassedOnByTheirCodes) {
  // Codes map as follows: 1001 becomes -3, the same as a cancel; 1000 and 1002 to 1004 pass
  // through unchanged; 1006 produces no event at all.
  struct Case {
    int code;
    const char* event;  // nullptr: the game hears nothing
  } cases[] = {
      {1001, "didFailedLogin:-3"},   {1000, "didFailedLogin:1000"}, {1002, "didFailedLogin:1002"},
      {1003, "didFailedLogin:1003"}, {1004, "didFailedLogin:1004"}, {1006, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    writeServiceConfig(kAppleSignInService, {{"result", "error"}, {"errorCode", c.code}});
    const auto before = delegate_->events.size();
    RIDOR::Login(EPlatformTypeApple);
    // Waiting on the log line rather than on an event is needed because the 1006 case never
    // produces an event.
    ASSERT_TRUE(runUntil([&] { return logHas(MVFormat("Code=%d", c.code)); }));
    settle();
    if (c.event) {
      ASSERT_EQ(delegate_->events.size(), before + 1);
      EXPECT_EQ(delegate_->last(), c.event);
    } else {
      EXPECT_EQ(delegate_->events.size(), before);
    }
    // Every code, including the silent one, leaves a didCompleteWithError entry in the remote log
    // and no screen presented.
    EXPECT_TRUE(remoteLogHas(
        "Login",
        MVFormat("[didCompleteWithError] : Error Domain=com.apple.AuthenticationServices Code=%d",
                 c.code)));
    EXPECT_FALSE(root_->presentedViewController());
  }
}

TEST_F(SignInTest, FailedPlatformLoginClearsOnlyTheUserRecord) {
  writeServiceConfig(kAppleSignInService,
                     {{"user", "001.apple.bo"}, {"nickname", "Bo"}, {"email", "bo@example.test"}});
  // Apple authorization succeeds, then the platform login answers with HTTP 500.
  server().faults().arm("/v1.0/account/login", {ridor::server::FaultKind::kHttp500, 1, 0});
  RIDOR::Login(EPlatformTypeApple);
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(delegate_->last().rfind("didFailedLogin:", 0), 0u);
  auto user = RIDOR::getUser();
  // The user record is reset to provider "1" with an empty uid and name. The platform type, its
  // cached "2", and Apple's cache keys all stay.
  EXPECT_EQ(user->provider, "1");
  EXPECT_EQ(user->uid, "");
  EXPECT_EQ(user->name, "");
  EXPECT_EQ(RIDOR::sharedManager().platformType, EPlatformTypeApple);
  EXPECT_EQ(MVUtil::getCacheText("platformtype"), "2");
  EXPECT_EQ(appleCache(MVApple::kCacheUid), "001.apple.bo");
  EXPECT_EQ(appleCache(MVApple::kCacheName), "Bo");
  EXPECT_EQ(appleCache(MVApple::kCacheEmail), "bo@example.test");
  EXPECT_FALSE(logHas("[didCompleteWithAuthorization] user : "));
}

// ---------------------------------------------------------------- sign-out

TEST_F(SignInTest, LogoutSignsOutOfTheSocialServiceAfterThePlatformLogout) {
  // Events accumulate across the four logins and logouts, so each wait expects one more.
  std::size_t events = 0;
  // Facebook.
  RIDOR::Login(EPlatformTypeFacebook);
  ASSERT_TRUE(waitForEvents(++events));
  ASSERT_TRUE(FacebookAccessToken::currentAccessToken());
  RIDOR::Logout();
  ASSERT_TRUE(waitForEvents(++events));
  EXPECT_EQ(delegate_->last(), "didFinishedLogout");
  EXPECT_FALSE(FacebookAccessToken::currentAccessToken());
  EXPECT_TRUE(logHas("[logout] finished logout"));

  // Google: the client disconnects.
  RIDOR::Login(EPlatformTypeGooglePlus);
  ASSERT_TRUE(waitForEvents(++events));
  ASSERT_TRUE(GoogleSignIn::sharedInstance().currentUser());
  RIDOR::Logout();
  ASSERT_TRUE(waitForEvents(++events));
  EXPECT_EQ(delegate_->last(), "didFinishedLogout");
  EXPECT_FALSE(GoogleSignIn::sharedInstance().currentUser());
  EXPECT_TRUE(logHas("[logout] start to logout"));

  // Apple: the three cache keys hold empty text.
  RIDOR::Login(EPlatformTypeApple);
  ASSERT_TRUE(waitForEvents(++events));
  ASSERT_TRUE(MVHasText(appleCache(MVApple::kCacheUid)));
  RIDOR::Logout();
  ASSERT_TRUE(waitForEvents(++events));
  EXPECT_EQ(delegate_->last(), "didFinishedLogout");
  // After an Apple logout the three cache keys hold empty text. A revoked authorization, by
  // contrast, removes them.
  for (const char* suffix : {MVApple::kCacheUid, MVApple::kCacheName, MVApple::kCacheEmail})
    EXPECT_EQ(appleCache(suffix), "") << suffix;
  EXPECT_TRUE(logHas("[MVApple] start to logout"));

  // A refused platform logout keeps the social sign-in.
  RIDOR::Login(EPlatformTypeFacebook);
  ASSERT_TRUE(waitForEvents(++events));
  // Dropping the logout request makes the platform logout fail. The Facebook token must then still
  // be current.
  server().faults().arm("/v1.0/account/logout", {ridor::server::FaultKind::kDrop, 1, 0});
  RIDOR::Logout();
  ASSERT_TRUE(waitForEvents(++events));
  EXPECT_EQ(delegate_->last(), "didFailedLogout");
  EXPECT_TRUE(FacebookAccessToken::currentAccessToken());
}

TEST_F(SignInTest, SocialSignOutOfARestoredLoginReachesFacebookAndGoogleOnly) {
  struct Case {
    int type;
    std::function<bool()> signedIn;
  } cases[] = {
      {EPlatformTypeFacebook, [] { return FacebookAccessToken::currentAccessToken().has_value(); }},
      {EPlatformTypeGooglePlus,
       [] { return GoogleSignIn::sharedInstance().currentUser() != nullptr; }},
      {EPlatformTypeApple, [] { return MVHasText(appleCache(MVApple::kCacheUid)); }},
  };
  std::size_t events = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    RIDOR::Login(c.type);
    ASSERT_TRUE(waitForEvents(++events));
    ASSERT_TRUE(c.signedIn());
    // logoutForSocical sets the cached platform type to "-1". It signs out of Facebook and Google,
    // but Apple's cached uid stays, so signedIn remains true only for Apple.
    EXPECT_TRUE(MVManager::logoutForSocical());
    settle();
    EXPECT_EQ(MVUtil::getCacheText("platformtype"), "-1");
    EXPECT_EQ(c.signedIn(), c.type == EPlatformTypeApple);
  }
}

// ------------------------------------------------------- open-address routing

TEST_F(SignInTest, OpenAddressGoesToFacebookFirstThenGoogle) {
  auto& app = device::ui::Application::shared();
  struct Case {
    const char* url;
    bool handled;
  } cases[] = {
      {"fb123456://authorize/?facebook", true},
      // Names both: Facebook is asked, and it does not know the address.
      {"example.googleusercontent.apps.ridor-sample://oauth?from=facebook", false},
      {"example.googleusercontent.apps.ridor-sample://oauth", true},
      {"fb123456://authorize/?from=google", false},
      {"https://example.test/path", false},
      {"", false},
  };
  // Each address goes through openURL with a source application and no options. Only the Facebook
  // scheme built from app ID 123456 and the Google client's reversed scheme are handled.
  for (const auto& c : cases)
    EXPECT_EQ(RIDOR::openURL(app, c.url, std::string("com.example.source"), nullptr), c.handled)
        << c.url;
  EXPECT_TRUE(logHas("[openURL] url : fb123456://authorize/?facebook"));

  // The launch notification reaches the Facebook launch hook.
  EXPECT_FALSE(FacebookApplicationDelegate::shared().didLaunch());
  // Posting the launch notification is what sets the Facebook delegate's launch flag.
  device::NotificationCenter::defaultCenter().post(device::ui::kApplicationDidFinishLaunching,
                                                   nlohmann::json::object());
  EXPECT_TRUE(FacebookApplicationDelegate::shared().didLaunch());
}

// ------------------------------------------------------------- Game Center

TEST_F(SignInTest, GameCenterAuthenticatesBesideEveryLoginAndKeepsAchievementsAndScores) {
  EXPECT_FALSE(MVGameCenter::sharedInstance().isLogined());
  // The player signs in on Game Center's own screen, shown on the game root.
  writeServiceConfig(kGameCenterService, {{"signInScreen", true}, {"playerID", "G:5"}});
  RIDOR::Login(EPlatformTypeGuest);
  ASSERT_TRUE(gameCenterLogined());
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(delegate_->last(), "didFinishedLogin");
  EXPECT_FALSE(root_->presentedViewController());

  MVGameServices::unlockAchievement("first.win");
  MVGameServices::updateLeaderboardScore("high.scores", 1200);
  // 2^63 does not fit a signed 64-bit score. Its bit pattern is stored as INT64_MIN, with context
  // 0.
  MVGameServices::updateLeaderboardScore("high.scores", UINT64_C(9223372036854775808));
  // Reports go through the service queue, so it is drained before the records are read.
  ASSERT_TRUE(drainServiceQueue());
  auto records = gameCenterRecords("G:5");
  EXPECT_EQ(records["achievements"]["first.win"],
            (nlohmann::json{{"percentComplete", 100.0}, {"showsCompletionBanner", true}}));
  EXPECT_EQ(records["scores"]["high.scores"][0]["value"], 1200);
  EXPECT_EQ(records["scores"]["high.scores"][1]["value"], INT64_MIN);  // the bits, unchanged
  EXPECT_EQ(records["scores"]["high.scores"][1]["context"], 0);

  MVGameServices::showAchievementBoard();
  auto board =
      std::dynamic_pointer_cast<GameCenterViewController>(root_->presentedViewController());
  ASSERT_TRUE(board);
  EXPECT_EQ(board->viewState, GameCenterViewController::Achievements);
  EXPECT_EQ(board->lines(), std::vector<std::string>{"first.win: 100%"});
  // Tapping Done and calling performAction with tapDone each dismiss the board.
  ASSERT_TRUE(board->view()->find<device::ui::Button>("buttonDone")->tap());
  EXPECT_FALSE(root_->presentedViewController());
  MVGameServices::showLeaderBoard();
  board = std::dynamic_pointer_cast<GameCenterViewController>(root_->presentedViewController());
  ASSERT_TRUE(board);
  EXPECT_EQ(board->viewState, GameCenterViewController::Leaderboards);
  board->performAction("tapDone", nullptr);
  EXPECT_FALSE(root_->presentedViewController());

  // Resetting any identifier resets every achievement.
  MVGameServices::resetAchievement("another.one");
  ASSERT_TRUE(drainServiceQueue());
  EXPECT_TRUE(gameCenterRecords("G:5")["achievements"].empty());

  // A later initialisation turns the flag off.
  RIDOR::initSDK(std::string(kGameKey), EServiceModeAlpha, root_, nullptr);
  EXPECT_FALSE(MVGameCenter::sharedInstance().isLogined());
}

TEST_F(SignInTest, GameCenterPlayerWhoIsNotSignedInStaysLoggedOutAndReportsFail) {
  writeServiceConfig(kGameCenterService, {{"authenticated", false}});
  RIDOR::Login(EPlatformTypeGuest);
  ASSERT_TRUE(waitForEvents(1));
  // Game Center failing to authenticate does not affect the platform login. The achievement report
  // then fails, logging Code=6.
  EXPECT_EQ(delegate_->last(), "didFinishedLogin");  // Game Center is no platform sign-in
  MVGameServices::unlockAchievement("first.win");
  ASSERT_TRUE(runUntil([] { return logHas("Error in reporting achievements: "); }));
  EXPECT_TRUE(logHas("Code=6"));
  EXPECT_FALSE(MVGameCenter::sharedInstance().isLogined());
}

}  // namespace
