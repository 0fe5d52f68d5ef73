/*
 * Tests for the Facebook login, Google sign-in, Sign in with Apple and Game Center services, all
 * run against a temporary home that each test sets up with writeServiceConfig, and sometimes
 * writeServiceState. A test starts a service call and drains the main loop with
 * loop().runPending() or runUntil, then checks what reached the handlers and delegates and which
 * screen the root view controller shows. Most service answers are not delivered within the
 * starting call: Facebook and Google answers come after a loop drain, while Apple credential
 * checks and Game Center callbacks run off the main thread and post their results back to it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "device/foundation/bundle.h"
#include "device/foundation/device_profile.h"
#include "device/services/apple_sign_in.h"
#include "device/services/facebook_login.h"
#include "device/services/game_center.h"
#include "device/services/google_sign_in.h"
#include "device/ui/application.h"
#include "device/ui/controls.h"
#include "testsupport/temp_home.h"

namespace {

using namespace device::services;
using device::ui::ViewController;

// Base of every fixture here: it owns the root view controller that the services present their
// screens on, and loads its view before each test body runs.
class SignInServicesTest : public testsupport::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    root_->loadViewIfNeeded();
  }
  // Null both when nothing is presented and when the presented controller is not a ServiceScreen,
  // because dynamic_pointer_cast fails in that case.
  std::shared_ptr<ServiceScreen> presentedScreen() const {
    return std::dynamic_pointer_cast<ServiceScreen>(root_->presentedViewController());
  }
  std::shared_ptr<ViewController> root_ = std::make_shared<ViewController>();
};

// ---------------------------------------------------------------- Facebook

struct FacebookOutcome {
  std::optional<FacebookLoginResult> result;
  std::optional<ServiceError> error;
  // Counts handler runs so a test can assert exactly one; result and error keep only the latest
  // run.
  int calls = 0;
};

// The handler captures out by reference, so the FacebookOutcome must outlive its last run; each
// test keeps it on the stack and drains the loop while it is still in scope.
FacebookLoginManager::Handler recordInto(FacebookOutcome& out) {
  return [&out](const auto& result, const auto& error) {
    out.result = result;
    out.error = error;
    ++out.calls;
  };
}

TEST_F(SignInServicesTest, FacebookLoginShowsItsScreenAndKeepsTheTokenForLaterRuns) {
  writeServiceConfig(
      kFacebookLoginService,
      {{"accessToken", "token-of-ann"}, {"userID", "42"}, {"declinedPermissions", {"email"}}});
  EXPECT_FALSE(FacebookAccessToken::currentAccessToken());
  FacebookOutcome out;
  // The manager is a temporary that is gone before the loop is drained, yet the handler still runs
  // later, so a pending login does not depend on that object staying alive.
  FacebookLoginManager().logIn({"public_profile", "email"}, root_, recordInto(out));
  auto screen = presentedScreen();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->heading(), "Log in with Facebook");
  EXPECT_EQ(out.calls, 0);  // the handler runs on the main queue
  loop().runPending();
  ASSERT_EQ(out.calls, 1);
  EXPECT_FALSE(root_->presentedViewController());
  ASSERT_TRUE(out.result && out.result->token);
  EXPECT_FALSE(out.error);
  EXPECT_FALSE(out.result->isCancelled);
  EXPECT_EQ(out.result->token->tokenString, "token-of-ann");
  // Granted is requested minus declined: requested {public_profile, email} with configured
  // declined {email} gives {public_profile}.
  EXPECT_EQ(out.result->grantedPermissions, std::vector<std::string>{"public_profile"});
  EXPECT_EQ(out.result->declinedPermissions, std::vector<std::string>{"email"});
  // The result's log text must not reveal the token string.
  EXPECT_EQ(out.result->description().find("token-of-ann"), std::string::npos);

  // The token is read back from the home, as a later run would.
  auto current = FacebookAccessToken::currentAccessToken();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->tokenString, "token-of-ann");
  EXPECT_EQ(current->userID, "42");
  // The kept token file is readable and writable by its owner only; masking with perms::all drops
  // the other status bits before comparing.
  const auto state = serviceFolder() / "FacebookLogin.state.json";
  EXPECT_EQ(std::filesystem::status(state).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Logging out removes the kept token, so a later read finds none.
  FacebookLoginManager().logOut();
  EXPECT_FALSE(FacebookAccessToken::currentAccessToken());
}

TEST_F(SignInServicesTest, FacebookLoginEndsInCancelOrErrorAsConfiguredOrTapped) {
  struct Case {
    const char* name;
    nlohmann::json config;
    // With a button name, the screen waits until that button is tapped; with nullptr, the
    // configured result arrives on the next loop drain.
    const char* tap;  // nullptr: unattended
    bool cancelled;
    std::optional<int> errorCode;
  } cases[] = {
      {"configured cancel", {{"result", "cancel"}}, nullptr, true, std::nullopt},
      {"configured error", {{"result", "error"}, {"errorCode", 7}}, nullptr, false, 7},
      {"tapped cancel", {{"interactive", true}}, "buttonCancel", true, std::nullopt},
      {"tapped continue, error",
       {{"interactive", true}, {"result", "error"}},
       "buttonContinue",
       false,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeServiceConfig(kFacebookLoginService, c.config);
    FacebookOutcome out;
    FacebookLoginManager().logIn({"public_profile"}, root_, recordInto(out));
    auto screen = presentedScreen();
    ASSERT_TRUE(screen);
    // In interactive cases a first drain must not finish the login; only the tap lets the next
    // drain deliver it.
    if (c.tap) {
      loop().runPending();
      EXPECT_EQ(out.calls, 0);  // waits for the person
      ASSERT_TRUE(screen->view()->find<device::ui::Button>(c.tap)->tap());
    }
    loop().runPending();
    ASSERT_EQ(out.calls, 1);
    EXPECT_FALSE(root_->presentedViewController());
    // An outcome carries either an error or a result, never both; a cancel is a result with no
    // token.
    if (c.errorCode) {
      ASSERT_TRUE(out.error);
      EXPECT_EQ(out.error->code, *c.errorCode);
      EXPECT_FALSE(out.result);
    } else {
      ASSERT_TRUE(out.result);
      EXPECT_EQ(out.result->isCancelled, c.cancelled);
      EXPECT_FALSE(out.result->token);
    }
    // None of these outcomes leaves a token in the home.
    EXPECT_FALSE(FacebookAccessToken::currentAccessToken());
  }
}

TEST_F(SignInServicesTest, OpenAddressHooksClaimOnlyTheirOwnSchemes) {
  // The Facebook scheme is "fb" followed by this app identifier; the uppercase variant below is
  // also claimed, so the scheme is matched without regard to case.
  device::Bundle::main().overrideInfoValue("FacebookAppID", "123456");
  auto& app = device::ui::Application::shared();
  auto& facebook = FacebookApplicationDelegate::shared();
  EXPECT_TRUE(facebook.didFinishLaunching(app, nlohmann::json::object()));
  EXPECT_TRUE(facebook.openURL(app, "fb123456://authorize/#access_token=x", std::nullopt, nullptr));
  EXPECT_TRUE(facebook.openURL(app, "FB123456://authorize", std::nullopt, nullptr));
  EXPECT_FALSE(facebook.openURL(app, "fb999://authorize", std::nullopt, nullptr));
  EXPECT_FALSE(facebook.openURL(app, "https://www.facebook.com/", std::nullopt, nullptr));

  auto& google = GoogleSignIn::sharedInstance();
  // Before a client identifier is set, Google claims nothing. Once it is
  // "1234-abc.apps.googleusercontent.com", the reversed form "com.googleusercontent.apps.1234-abc"
  // is its scheme.
  EXPECT_FALSE(google.handleURL("com.googleusercontent.apps.1234-abc:/oauth", {}, nullptr));
  google.clientID = "1234-abc.apps.googleusercontent.com";
  EXPECT_TRUE(google.handleURL("com.googleusercontent.apps.1234-abc:/oauth", {}, nullptr));
  EXPECT_FALSE(google.handleURL("com.example.other:/oauth", {}, nullptr));
}

// ------------------------------------------------------------------ Google

struct GoogleRecorder : GoogleSignInDelegate, GoogleSignInUIDelegate {
  // Serves as both delegates; events keeps the order of every callback, and it presents and
  // dismisses through root.
  explicit GoogleRecorder(std::shared_ptr<ViewController> root) : root(std::move(root)) {}
  std::shared_ptr<ViewController> root;
  std::vector<std::string> events;
  std::shared_ptr<GoogleUser> user;
  std::optional<ServiceError> error;

  void didSignInForUser(GoogleSignIn&, const std::shared_ptr<GoogleUser>& u,
                        const ServiceError* e) override {
    events.push_back("didSignIn");
    user = u;
    // The error pointer is only used during the call, so its value is copied out.
    error = e ? std::optional<ServiceError>(*e) : std::nullopt;
  }
  void didDisconnectWithUser(GoogleSignIn&, const std::shared_ptr<GoogleUser>& u,
                             const ServiceError* e) override {
    events.push_back("didDisconnect");
    user = u;
    error = e ? std::optional<ServiceError>(*e) : std::nullopt;
  }
  void signInWillDispatch(GoogleSignIn&, const ServiceError* e) override {
    events.push_back(e ? "willDispatch:" + std::to_string(e->code) : "willDispatch");
  }
  void presentViewController(GoogleSignIn&, std::shared_ptr<ViewController> vc) override {
    events.push_back("present");
    root->presentViewController(vc, true);
  }
  void dismissViewController(GoogleSignIn&, std::shared_ptr<ViewController>) override {
    events.push_back("dismiss");
    root->dismissViewController(true);
  }
};

// Before each test, sets the client identifier, basic-profile fetching and both delegates on the
// shared instance; some tests then change them.
class GoogleSignInTest : public SignInServicesTest {
 protected:
  void SetUp() override {
    SignInServicesTest::SetUp();
    client().clientID = "1234-abc.apps.googleusercontent.com";
    client().shouldFetchBasicProfile = true;
    client().setDelegate(recorder_);
    client().setUIDelegate(recorder_);
  }
  GoogleSignIn& client() { return GoogleSignIn::sharedInstance(); }
  // root_ belongs to the base class, so it is already built when this member initializer reads it.
  std::shared_ptr<GoogleRecorder> recorder_ = std::make_shared<GoogleRecorder>(root_);
};

TEST_F(GoogleSignInTest, SignInPresentsThroughTheUIDelegateAndKeepsTheUser) {
  writeServiceConfig(kGoogleSignInService, {{"userID", "g-1"},
                                            {"name", "Bo"},
                                            {"email", "bo@example.test"},
                                            {"accessToken", "g-access"},
                                            {"refreshToken", "g-refresh"}});
  client().signIn();
  // willDispatch and present happen within signIn itself; dismiss and didSignIn wait for the loop
  // drain.
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"willDispatch", "present"}));
  EXPECT_TRUE(presentedScreen());
  loop().runPending();
  EXPECT_EQ(recorder_->events,
            (std::vector<std::string>{"willDispatch", "present", "dismiss", "didSignIn"}));
  EXPECT_FALSE(root_->presentedViewController());
  ASSERT_TRUE(recorder_->user);
  EXPECT_FALSE(recorder_->error);
  EXPECT_EQ(recorder_->user->userID, "g-1");
  ASSERT_TRUE(recorder_->user->profile);
  EXPECT_EQ(recorder_->user->profile->name, "Bo");
  EXPECT_EQ(recorder_->user->profile->email, "bo@example.test");
  EXPECT_EQ(recorder_->user->authentication.accessToken, "g-access");
  EXPECT_EQ(recorder_->user->authentication.refreshToken, "g-refresh");

  auto current = client().currentUser();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->authentication.accessToken, "g-access");

  // disconnect clears the current user at once, but the delegate hears about it only after the
  // drain, with the user who was signed in.
  client().disconnect();
  EXPECT_FALSE(client().currentUser());
  loop().runPending();
  EXPECT_EQ(recorder_->events.back(), "didDisconnect");
  ASSERT_TRUE(recorder_->user);
  EXPECT_EQ(recorder_->user->userID, "g-1");
  EXPECT_FALSE(recorder_->error);

  // Nobody is signed in any more.
  client().disconnect();
  loop().runPending();
  ASSERT_TRUE(recorder_->error);
  EXPECT_EQ(recorder_->error->code, kGoogleSignInErrorHasNoAuthInKeychain);
}

TEST_F(GoogleSignInTest, CancelIsMinusFiveErrorsKeepTheirCodeAndNoProfileUnlessAsked) {
  struct Case {
    const char* name;
    nlohmann::json config;
    std::optional<int> errorCode;
  } cases[] = {
      {"cancel", {{"result", "cancel"}}, kGoogleSignInErrorCanceled},
      {"error", {{"result", "error"}, {"errorCode", -2}}, kGoogleSignInErrorKeychain},
      {"success without basic profile", nlohmann::json::object(), std::nullopt},
  };
  // Switched off for every case, so even the successful case gets a user without a profile.
  client().shouldFetchBasicProfile = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeServiceConfig(kGoogleSignInService, c.config);
    // user and error are overwritten by each didSignIn, so after the drain they belong to this
    // case alone.
    recorder_->events.clear();
    client().signIn();
    loop().runPending();
    ASSERT_EQ(recorder_->events.back(), "didSignIn");
    if (c.errorCode) {
      ASSERT_TRUE(recorder_->error);
      EXPECT_EQ(recorder_->error->code, *c.errorCode);
      EXPECT_FALSE(recorder_->user);
    } else {
      ASSERT_TRUE(recorder_->user);
      EXPECT_FALSE(recorder_->user->profile);
    }
  }
}

TEST_F(GoogleSignInTest, WithoutAClientIdentifierTheSignInDoesNotStart) {
  client().clientID.reset();
  client().signIn();
  loop().runPending();
  // Without a client identifier, only willDispatch runs, with error code -1; nothing is presented
  // and no didSignIn follows.
  EXPECT_EQ(recorder_->events, std::vector<std::string>{"willDispatch:-1"});
  EXPECT_FALSE(root_->presentedViewController());
}

// ------------------------------------------------------------------- Apple

struct AppleRecorder : AuthorizationControllerDelegate,
                       AuthorizationControllerPresentationContextProviding {
  // Returned as the presentation anchor; the "no window" case sets it to null and expects
  // kAuthorizationErrorFailed.
  std::shared_ptr<ViewController> anchor;
  std::optional<Authorization> authorization;
  std::optional<ServiceError> error;
  int calls = 0;
  void didCompleteWithAuthorization(AuthorizationController&, const Authorization& a) override {
    authorization = a;
    ++calls;
  }
  void didCompleteWithError(AuthorizationController&, const ServiceError& e) override {
    error = e;
    ++calls;
  }
  std::shared_ptr<ViewController> presentationAnchor(AuthorizationController&) override {
    return anchor;
  }
};

class AppleSignInTest : public SignInServicesTest {
 protected:
  // The provider, request and controller are locals dropped when this returns, yet the delegate
  // still hears the outcome on the next drain.
  void perform(std::vector<AuthorizationScope> scopes) {
    AppleIDProvider provider;
    auto request = provider.createRequest();
    request->requestedScopes = std::move(scopes);
    auto controller = AuthorizationController::make({request});
    controller->setDelegate(recorder_);
    controller->setPresentationContextProvider(recorder_);
    controller->performRequests();
  }
  // The state the provider answers, and whether it answered off the main thread.
  std::pair<AppleIDCredentialState, bool> credentialState(const std::string& userID) {
    // -1 stands for "not answered yet"; the values are atomics because the answer is written on
    // another thread while the main thread polls them.
    std::atomic<int> state{-1};
    std::atomic<bool> offMain{false};
    AppleIDProvider().getCredentialState(userID, [&](AppleIDCredentialState s, auto) {
      offMain = !loop().isMainThread();
      state = static_cast<int>(s);
      loop().post([] {});  // wakes the main loop
    });
    EXPECT_TRUE(runUntil([&] { return state.load() != -1; }));
    return {static_cast<AppleIDCredentialState>(state.load()), offMain.load()};
  }
  std::shared_ptr<AppleRecorder> recorder_ = [this] {
    auto r = std::make_shared<AppleRecorder>();
    r->anchor = root_;
    return r;
  }();
};

TEST_F(AppleSignInTest, AuthorizationGivesTheRequestedScopesAndAuthorizesTheIdentifier) {
  writeServiceConfig(
      kAppleSignInService,
      {{"user", "001.apple.ann"}, {"nickname", "Ann"}, {"email", "ann@example.test"}});
  // Before any authorization the identifier is NotFound, and the answer comes off the main thread.
  EXPECT_EQ(credentialState("001.apple.ann"),
            std::make_pair(AppleIDCredentialState::NotFound, true));

  perform({AuthorizationScope::FullName, AuthorizationScope::Email});
  EXPECT_TRUE(presentedScreen());
  loop().runPending();
  ASSERT_EQ(recorder_->calls, 1);
  EXPECT_FALSE(root_->presentedViewController());
  ASSERT_TRUE(recorder_->authorization);
  const auto& credential = recorder_->authorization->credential;
  EXPECT_EQ(credential.user, "001.apple.ann");
  ASSERT_TRUE(credential.fullName);
  EXPECT_EQ(credential.fullName->nickname, "Ann");
  EXPECT_EQ(credential.email, "ann@example.test");

  // After authorization that identifier is Authorized; an empty identifier is still NotFound.
  EXPECT_EQ(credentialState("001.apple.ann"),
            std::make_pair(AppleIDCredentialState::Authorized, true));
  EXPECT_EQ(credentialState("").first, AppleIDCredentialState::NotFound);

  // Scopes not asked for are not given.
  recorder_->authorization.reset();
  perform({});
  loop().runPending();
  ASSERT_TRUE(recorder_->authorization);
  EXPECT_FALSE(recorder_->authorization->credential.fullName);
  EXPECT_FALSE(recorder_->authorization->credential.email);

  // The configuration can name the state of every identifier.
  writeServiceConfig(kAppleSignInService, {{"credentialState", "revoked"}});
  EXPECT_EQ(credentialState("001.apple.ann").first, AppleIDCredentialState::Revoked);
}

TEST_F(AppleSignInTest, FailuresCarryTheirCodes) {
  struct Case {
    const char* name;
    nlohmann::json config;
    bool anchor;
    int code;
  } cases[] = {
      {"cancel", {{"result", "cancel"}}, true, kAuthorizationErrorCanceled},
      {"configured code", {{"result", "error"}, {"errorCode", 1002}}, true, 1002},
      {"code outside the set", {{"result", "error"}, {"errorCode", 1006}}, true, 1006},
      {"no window", nlohmann::json::object(), false, kAuthorizationErrorFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeServiceConfig(kAppleSignInService, c.config);
    // A null anchor is the "no window" case; the other cases reset it to the root.
    recorder_->anchor = c.anchor ? root_ : nullptr;
    recorder_->error.reset();
    perform({AuthorizationScope::FullName, AuthorizationScope::Email});
    loop().runPending();
    ASSERT_TRUE(recorder_->error);
    EXPECT_EQ(recorder_->error->code, c.code);
    // Every failure leaves no screen presented.
    EXPECT_FALSE(root_->presentedViewController());
  }
}

TEST_F(AppleSignInTest, AvailableFromSystemVersionThirteen) {
  // The cut is at 13.0: "12.5.1" is not available, "13.0" and "16.4" are. The profile set last
  // stays in place for the rest of the test.
  for (auto [version, available] : {std::pair{"12.5.1", false}, {"13.0", true}, {"16.4", true}}) {
    auto profile = device::DeviceProfile::current();
    profile.systemVersion = version;
    device::DeviceProfile::set(profile);
    EXPECT_EQ(AppleIDProvider::isAvailable(), available) << version;
  }
}

// ------------------------------------------------------------- Game Center

class GameCenterTest : public SignInServicesTest {
 protected:
  struct Call {
    std::shared_ptr<ViewController> viewController;
    std::optional<int> errorCode;
    // Whether the handler ran off the main thread, checked at the moment of the call.
    bool offMain;
  };
  // Installs a handler that records its calls (on the main queue).
  void authenticate() {
    // The handler may run on another thread, so it captures its values into a Call and posts them,
    // and calls_ is only changed on the main thread.
    GameKitLocalPlayer::local().setAuthenticateHandler([this](std::shared_ptr<ViewController> vc,
                                                              const ServiceError* error) {
      Call call{vc, error ? std::optional<int>(error->code) : std::nullopt, !loop().isMainThread()};
      loop().post([this, call] { calls_.push_back(call); });
    });
  }
  bool waitForCalls(std::size_t n) {
    return runUntil([&] { return calls_.size() >= n; });
  }
  std::vector<Call> calls_;
};

TEST_F(GameCenterTest, PlayerAuthenticatesOffTheMainThreadAndReportsAreKeptInTheHome) {
  writeServiceConfig(kGameCenterService, {{"playerID", "G:77"}});
  // Reports before authentication fail and keep nothing.
  std::atomic<int> failed{0};
  auto achievement = GameKitAchievement::make("first.win");
  ASSERT_TRUE(achievement);
  // The callback maps a null error to -1, so the wait below ends whether or not the report fails.
  GameKitAchievement::reportAchievements({achievement}, [&](const ServiceError* e) {
    const int code = e ? e->code : -1;
    loop().post([&failed, code] { failed = code; });
  });
  ASSERT_TRUE(runUntil([&] { return failed.load() != 0; }));
  EXPECT_EQ(failed.load(), kGameKitErrorNotAuthenticated);

  authenticate();
  ASSERT_TRUE(waitForCalls(1));
  // With no sign-in screen configured, the first call brings neither a view controller nor an
  // error, and the player is authenticated.
  EXPECT_FALSE(calls_[0].viewController);
  EXPECT_FALSE(calls_[0].errorCode);
  EXPECT_TRUE(calls_[0].offMain);
  EXPECT_TRUE(GameKitLocalPlayer::local().isAuthenticated());
  EXPECT_EQ(GameKitLocalPlayer::local().playerID(), "G:77");

  achievement->percentComplete = 100.0;
  achievement->showsCompletionBanner = true;
  auto score = GameKitScore::make("high.scores");
  // The largest unsigned 64-bit value cast to int64 is -1, and the record below stores that -1.
  score->value = static_cast<std::int64_t>(UINT64_C(18446744073709551615));  // as it comes
  auto second = GameKitScore::make("high.scores");
  second->value = 1200;
  std::atomic<int> done{0};
  // Each report calls back once; achievements and scores together bring done to 2, and the reset
  // below brings it to 3.
  auto count = [&](const ServiceError* e) {
    EXPECT_FALSE(e);
    loop().post([&done] { ++done; });
  };
  GameKitAchievement::reportAchievements({achievement}, count);
  GameKitScore::reportScores({score, second}, count);
  ASSERT_TRUE(runUntil([&] { return done.load() == 2; }));
  const auto records = gameCenterRecords("G:77");
  EXPECT_EQ(records["achievements"]["first.win"]["percentComplete"], 100.0);
  EXPECT_EQ(records["achievements"]["first.win"]["showsCompletionBanner"], true);
  // A leaderboard's scores are kept as a list in report order, each with context 0.
  EXPECT_EQ(records["scores"]["high.scores"],
            (nlohmann::json{{{"value", -1}, {"context", 0}}, {{"value", 1200}, {"context", 0}}}));

  // The Game Center screen shows them; "Done" goes to its delegate.
  struct Finish : GameCenterControllerDelegate {
    int calls = 0;
    void gameCenterViewControllerDidFinish(GameCenterViewController&) override { ++calls; }
  };
  auto finish = std::make_shared<Finish>();
  auto board = GameCenterViewController::make();
  board->gameCenterDelegate = finish;
  board->viewState = GameCenterViewController::Achievements;
  ASSERT_TRUE(root_->presentViewController(board, true));
  // The achievements view lists "identifier: percent%".
  EXPECT_EQ(board->view()->find<device::ui::Label>("labelList")->text, "first.win: 100%");
  board->viewState = GameCenterViewController::Leaderboards;
  // Of the scores -1 and 1200, the leaderboard line shows 1200.
  EXPECT_EQ(board->lines(), std::vector<std::string>{"high.scores: 1200"});
  ASSERT_TRUE(board->view()->find<device::ui::Button>("buttonDone")->tap());
  EXPECT_EQ(finish->calls, 1);

  GameKitAchievement::resetAchievements(count);
  ASSERT_TRUE(runUntil([&] { return done.load() == 3; }));
  // Resetting empties the player's achievements in the home.
  EXPECT_TRUE(gameCenterRecords("G:77")["achievements"].empty());
}

// With a sign-in screen configured, the first call offers the screen without authenticating. The
// second call comes only after the screen is presented, and the screen then dismisses itself.
TEST_F(GameCenterTest, SignInScreenIsOfferedFirstAndAnsweredOnceShown) {
  writeServiceConfig(kGameCenterService, {{"signInScreen", true}});
  authenticate();
  ASSERT_TRUE(waitForCalls(1));
  ASSERT_TRUE(calls_[0].viewController);
  EXPECT_FALSE(GameKitLocalPlayer::local().isAuthenticated());
  loop().runPending();
  EXPECT_EQ(calls_.size(), 1u);  // nothing happens until the screen is shown
  root_->presentViewController(calls_[0].viewController, true);
  ASSERT_TRUE(waitForCalls(2));
  EXPECT_FALSE(calls_[1].viewController);
  EXPECT_FALSE(calls_[1].errorCode);
  EXPECT_TRUE(GameKitLocalPlayer::local().isAuthenticated());
  EXPECT_FALSE(root_->presentedViewController());
}

TEST_F(GameCenterTest, PlayerWhoDoesNotSignInGetsAnError) {
  // A configured refusal gives one call with kGameKitErrorNotAuthenticated and no screen.
  writeServiceConfig(kGameCenterService, {{"authenticated", false}});
  authenticate();
  ASSERT_TRUE(waitForCalls(1));
  EXPECT_FALSE(calls_[0].viewController);
  EXPECT_EQ(calls_[0].errorCode, kGameKitErrorNotAuthenticated);
  EXPECT_FALSE(GameKitLocalPlayer::local().isAuthenticated());

  // A cancelled sign-in screen.
  writeServiceConfig(kGameCenterService, {{"signInScreen", true}, {"interactive", true}});
  // The second handler installed here takes the place of the first, and its calls continue in the
  // same calls_ list.
  authenticate();
  ASSERT_TRUE(waitForCalls(2));
  ASSERT_TRUE(calls_[1].viewController);
  root_->presentViewController(calls_[1].viewController, true);
  ASSERT_TRUE(calls_[1].viewController->view()->find<device::ui::Button>("buttonCancel")->tap());
  ASSERT_TRUE(waitForCalls(3));
  // Cancelling the interactive screen ends in kGameKitErrorCancelled, and the player stays
  // unauthenticated.
  EXPECT_EQ(calls_[2].errorCode, kGameKitErrorCancelled);
  EXPECT_FALSE(GameKitLocalPlayer::local().isAuthenticated());
}

TEST_F(GameCenterTest, RecordsOfTheWrongTypesShowWhatTheyCan) {
  writeServiceConfig(kGameCenterService, {{"playerID", "G:77"}});
  authenticate();
  ASSERT_TRUE(waitForCalls(1));
  // Achievements: "100" as text and the bare 7 both show as 0%, while 50 shows as 50%. Scores:
  // from 5, {"value":"900"}, 30 and 12, only 30 shows. The empty list and the list of 1.5 and null
  // give no line.
  writeServiceState(kGameCenterService, nlohmann::json::parse(R"({"players": {"G:77": {
      "achievements": {"first.win": {"percentComplete": "100"}, "second": 7,
                       "third": {"percentComplete": 50}},
      "scores": {"high.scores": [5, {"value": "900"}, {"value": 30}, {"value": 12}],
                 "empty": [], "unreadable": [{"value": 1.5}, null]}}}})"));
  auto board = GameCenterViewController::make();
  board->viewState = GameCenterViewController::Achievements;
  EXPECT_EQ(board->lines(),
            (std::vector<std::string>{"first.win: 0%", "second: 0%", "third: 50%"}));
  board->viewState = GameCenterViewController::Leaderboards;
  EXPECT_EQ(board->lines(), std::vector<std::string>{"high.scores: 30"});
}

}  // namespace
