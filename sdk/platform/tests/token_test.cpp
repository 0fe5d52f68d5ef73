/*
 * Tests how the SDK recovers when the server refuses an access token. A refused operation should
 * renew the tokens with the stored refresh token, save the new pair in the user record and the
 * cache, and then be resent once. TokenTest runs against a platform fixture server whose storage
 * can expire tokens directly. It checks results through delegate events, counts of request lines
 * and counts of lines in the SDK log. AlwaysRefusedTest instead uses a stub HTTPS server that
 * refuses every logout, to check that a second refusal after a renewal ends the operation as a
 * failure.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVPlatformAPI.h"
#include "testsupport/platform_fixture.h"
#include "testsupport/sdk_fixture.h"

namespace {

// Every test starts with the SDK initialised and logged in as a guest, so RIDOR::getUser() already
// has a platformUID that the server's storage can look up.
class TokenTest : public testsupport::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    initSDKAndLogInAsGuest();
  }
  // The two flags come from string comparisons: "access" gives (true, false), "refresh" gives
  // (false, true), and any other string, such as "both", gives (true, true). A failed ASSERT here
  // only returns from this helper, not from the calling test.
  void expireTokens(const char* which) {
    auto account = server().storage().accountByUserKey(*RIDOR::getUser()->platformUID);
    ASSERT_TRUE(account);
    ASSERT_TRUE(server().storage().expireTokens(account->id, std::string(which) != "refresh",
                                                std::string(which) != "access"));
  }
  // The search resumes one character past each hit, so overlapping matches are counted: "aa" in
  // "aaa" gives 2. A missing log counts as empty and gives 0.
  int count(const std::string& text) const {
    const auto log = MVLog::sharedManager().logText().value_or("");
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

// Expects one invalid-token line and two logout url lines, one for the first send and one for the
// resend. The logout must also finish with success and leave the refresh token cached.
TEST_F(TokenTest, ExpiredAccessTokenIsRenewedAndTheLogoutSentOnceMore) {
  const auto oldAccess = RIDOR::getUser()->accessTokenPlatform;
  expireTokens("access");
  bool result = false;
  MVPlatformAPI::logout([&](bool ok) { result = ok; });
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(delegate_->last(), "didFinishedLogout");
  EXPECT_TRUE(result);
  EXPECT_EQ(count("[logout] accesstoken is invalid."), 1);
  EXPECT_EQ(count("[logout] url : "), 2);
  EXPECT_NE(MVUtil::getCacheText("refreshtoken"), std::nullopt);
  (void)oldAccess;
}

// After the renewal, the user record must hold a new access token, and both cached tokens must
// equal the values in the record.
TEST_F(TokenTest, RenewalStoresTheNewTokensAndTheResendCarriesThem) {
  const auto oldAccess = *RIDOR::getUser()->accessTokenPlatform;
  expireTokens("access");
  bool status = false;
  MVPlatformAPI::getAccountLinkStatus([&](bool ok) { status = ok; });
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_TRUE(status);
  const auto user = RIDOR::getUser();
  EXPECT_NE(user->accessTokenPlatform, oldAccess);
  EXPECT_EQ(MVUtil::getCacheText("accesstoken"), user->accessTokenPlatform);
  EXPECT_EQ(MVUtil::getCacheText("refreshtoken"), user->refreshTokenPlatform);
}

// Both requests are refused with the same expired token. Only one refresh request may follow, and
// both operations must still succeed.
TEST_F(TokenTest, TwoOperationsRefusedAtOnceShareOneRenewalAndBothSucceed) {
  // Expired through the server's admin interface, as an operator would.
  const auto expired = admin("POST", "/admin/tokens/expire",
                             {{"userKey", *RIDOR::getUser()->platformUID}, {"which", "access"}});
  ASSERT_TRUE(expired);
  ASSERT_EQ(expired->status, 200) << expired->body;
  // Taken as a baseline so that any refresh made while the fixture logged in is not counted.
  const int renewalsBefore = requestsStartingWith("POST /v1.0/auth/refresh");

  std::optional<bool> status;
  std::optional<nlohmann::json> agreed;
  // Kept separate from agreed because the callback may deliver an empty answer, and runUntil must
  // still stop.
  bool agreedDone = false;
  MVPlatformAPI::getAccountLinkStatus([&](bool ok) { status = ok; });
  MVPlatformAPI::agreeAllPushNotification([&](const std::optional<nlohmann::json>& answer) {
    agreed = answer;
    agreedDone = true;
  });
  ASSERT_TRUE(runUntil([&] { return status && agreedDone; }));
  // Lets remaining queued work run, so a late second refresh would still be counted.
  settle();
  EXPECT_EQ(status, true);
  EXPECT_EQ(MVPlatformAPI::resultCode(agreed), EResultCodeSuccess) << agreed.value_or(nullptr);
  EXPECT_EQ(requestsStartingWith("POST /v1.0/auth/refresh") - renewalsBefore, 1);
  EXPECT_EQ(MVUtil::getCacheText("accesstoken"), RIDOR::getUser()->accessTokenPlatform);
}

// A request refused with 901 is resent after the renewal with the body made
// at its first send, even when the user record changes while the renewal
// runs (as another sign-in or consent change would).
TEST_F(TokenTest, LinkCheckResentAfterRenewalAsksAboutTheIdentityOfItsFirstSend) {
  auto user = RIDOR::getUser();
  const auto account = server().storage().accountByUserKey(*user->platformUID);
  ASSERT_TRUE(account);
  ASSERT_EQ(server().storage().linkIdentity(*account, "3", "FB-USER-1", ""),
            ridor::server::LinkResult::kLinked);
  user->provider = "3";
  user->uid = "FB-USER-1";
  expireTokens("access");
  std::optional<bool> linked;
  MVPlatformAPI::checkLinked([&](bool ok) { linked = ok; });
  ASSERT_TRUE(runUntil([&] { return count("[checkLinked] accesstoken is invalid.") == 1; }));
  // Changed only after the first refusal is logged, so the first send carried provider "3". A
  // resend rebuilt from the record would ask about an identity that was never linked on the
  // server.
  user->provider = "5";
  user->uid = "GOOGLE-USER-2";
  ASSERT_TRUE(runUntil([&] { return linked.has_value(); }));
  settle();
  EXPECT_EQ(linked, true);
  // Two checklink requests: the refused first send and one resend.
  EXPECT_EQ(requestsStartingWith("POST /v1.0/account/checklink"), 2);
  EXPECT_EQ(user->platformUID, account->userKey);
}

// The consents are flipped after the first refusal. The stored consents must match the first send,
// so allowNotice stays false and allowNight stays true.
TEST_F(TokenTest, ConsentsResentAfterRenewalAreTheConsentsOfTheFirstSend) {
  auto user = RIDOR::getUser();
  const auto account = server().storage().accountByUserKey(*user->platformUID);
  ASSERT_TRUE(account);
  user->isAgreedPush = false;
  user->isAgreedNightPush = true;
  expireTokens("access");
  std::optional<nlohmann::json> answer;
  bool done = false;
  MVPlatformAPI::agreeAllPushNotification([&](const std::optional<nlohmann::json>& a) {
    answer = a;
    done = true;
  });
  ASSERT_TRUE(
      runUntil([&] { return count("[agreeAllPushNotification] accesstoken is invalid.") == 1; }));
  user->isAgreedPush = true;
  user->isAgreedNightPush = false;
  ASSERT_TRUE(runUntil([&] { return done; }));
  settle();
  EXPECT_EQ(MVPlatformAPI::resultCode(answer), EResultCodeSuccess) << answer.value_or(nullptr);
  EXPECT_EQ(requestsStartingWith("POST /v1.0/terms/agree"), 2);
  const auto stored = server().storage().accountConsents(account->id);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->allowNotice);
  EXPECT_TRUE(stored->allowNight);
}

// With both tokens expired the renewal fails. The logout url is logged only once, so there is no
// resend, and the delegate hears didFailedLogout. logout receives an empty callback.
TEST_F(TokenTest, BothTokensExpiredEndsTheChainWithoutResend) {
  expireTokens("both");
  MVPlatformAPI::logout({});
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(delegate_->last(), "didFailedLogout");
  EXPECT_EQ(count("[checkValidAPI] It's not valid api."), 1);
  EXPECT_EQ(count("[logout] url : "), 1);
}

// renewed is checked straight after the call with no waiting, so the callback must run before
// getAccessToken returns. It starts as true, so a callback that is never called also fails the
// test.
TEST_F(TokenTest, MissingStoredRefreshTokenIsRefusedLocally) {
  expireTokens("access");
  MVUtil::setCacheData("refreshtoken", std::nullopt);
  bool renewed = true;
  MVPlatformAPI::getAccessToken([&](bool ok) { renewed = ok; });
  EXPECT_FALSE(renewed);
}

// A server that refuses the logout's token every time, while the token
// check fails and the renewal succeeds.
class AlwaysRefusedTest : public testsupport::SdkTest {
 protected:
  // Routes are registered before startServer. The logout route counts hits and always answers 901,
  // the token check always answers 901, and the refresh always succeeds with fixed tokens. The
  // stale tokens are written only after server info has arrived.
  void SetUp() override {
    SdkTest::SetUp();
    MVLog::setEchoEnabled(false);
    auto& s = https().server();
    serveSelfServerInfo();
    s.Get("/v1.0/account/logout", [this](const httplib::Request&, httplib::Response& res) {
      ++logouts;
      res.set_content(R"({"code":901})", "application/json");
    });
    s.Post("/v1.0/auth/check", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"code":901})", "application/json");
    });
    s.Post("/v1.0/auth/refresh", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          R"({"code":0,"accessToken":"RENEWED-ACCESS-1","refreshToken":"RENEWED-REFRESH-1"})",
          "application/json");
    });
    s.Post("/v1.0/log/sdk", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"code":0})", "application/json");
    });
    startServer();
    writeBundle();
    RIDOR::initSDK(std::string("GAME"), EServiceModeAlpha,
                   std::make_shared<device::ui::ViewController>(), delegate_);
    ASSERT_TRUE(runUntil([] { return RIDOR::sharedManager().isGetServerInfo; }));
    RIDOR::getUser()->accessTokenPlatform = "STALE-ACCESS-TOKEN";
    MVUtil::setCacheData("refreshtoken", nlohmann::json("STALE-REFRESH-TOKEN"));
  }
  // Atomic because the logout handler increments it on the HTTP server's thread while the test
  // thread reads it.
  std::atomic<int> logouts{0};
  std::shared_ptr<testsupport::RecordingDelegate> delegate_ =
      std::make_shared<testsupport::RecordingDelegate>();
};

// Expects two logout hits (the first send and one resend after the renewal), a single false
// result, a single delegate event, and the renewed token kept in the user record.
TEST_F(AlwaysRefusedTest, SecondRefusalAfterRenewalIsTheOperationsFailure) {
  std::vector<bool> results;
  MVPlatformAPI::logout([&](bool ok) { results.push_back(ok); });
  ASSERT_TRUE(
      runUntil([&] { return !results.empty() && device::URLLoader::shared().inFlight() == 0; }));
  // Runs pending callbacks, so a duplicate result or delegate event would appear in the checks
  // below.
  loop().runPending();
  EXPECT_EQ(results, (std::vector<bool>{false}));
  EXPECT_EQ(logouts, 2);
  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"didFailedLogout"}));
  EXPECT_EQ(RIDOR::getUser()->accessTokenPlatform, "RENEWED-ACCESS-1");
}

}  // namespace
