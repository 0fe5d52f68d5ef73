/*
 * Runs guest login against the test platform server from PlatformTest and checks three things:
 * what the game's delegate hears, what ends up in the user record and the cache, and what reaches
 * the server's storage. SetUp initialises the SDK after the base fixture. Each test then adjusts
 * the world (push token, network kind, a stopped or faulted server, or storage with little room),
 * calls RIDOR::Login, and waits for delegate events. The cases cover a first and a repeated login,
 * the two-second wait, the last-used type, a blocked device, no network, a dead server, unusable
 * answers, full storage, secrets kept out of logs, and the login request body.
 */
#include <gtest/gtest.h>

#include "device/foundation/secure_store.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVManager.h"
#include "sdk/platform/MVPlatformAPI.h"
#include "testsupport/platform_fixture.h"

namespace {

class LoginTest : public testsupport::PlatformTest {
 protected:
  void SetUp() override {
    // The base setup must run first so that the server and loop exist before initSDK contacts
    // them.
    PlatformTest::SetUp();
    initSDK();
  }
  // Tests that skip this take the path where login waits two seconds before dispatching.
  void givePushToken() { RIDOR::getUser()->pushToken = "PUSH-TOKEN-0123456789"; }
};

TEST_F(LoginTest, GuestLoginReachesDidFinishedLoginWithTheAccountAndStoredType) {
  givePushToken();
  EXPECT_EQ(RIDOR::Login(EPlatformTypeGuest), EPlatformTypeGuest);
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"didFinishedLogin"}));
  // Guest login hands the game the stored type text "1000".
  EXPECT_EQ(delegate_->platformTypeAtLogin, "1000");
  auto user = RIDOR::getUser();
  EXPECT_TRUE(MVHasText(user->platformUID));
  EXPECT_TRUE(MVHasText(user->accessTokenPlatform));
  EXPECT_TRUE(MVHasText(user->refreshTokenPlatform));
  EXPECT_EQ(user->provider, "1");
  EXPECT_EQ(user->cachedPlatformUID, user->platformUID);
  EXPECT_EQ(user->cachedProvider, "1");
  EXPECT_TRUE(user->isLinked);
  EXPECT_EQ(RIDOR::sharedManager().platformType, EPlatformTypeGuest);
  EXPECT_EQ(RIDOR::sharedManager().oldPlatformName, "Guest");
  // Both tokens are also written to the cache under "accesstoken" and "refreshtoken", and must
  // match the user record.
  EXPECT_EQ(MVUtil::getCacheText("accesstoken"), user->accessTokenPlatform);
  EXPECT_EQ(MVUtil::getCacheText("refreshtoken"), user->refreshTokenPlatform);
  EXPECT_EQ(RIDOR::sharedManager().userInfoBefore->platformUID, user->platformUID);

  // The same device logs in to the same account again, with new tokens.
  const auto firstKey = user->platformUID;
  const auto firstToken = user->accessTokenPlatform;
  // Logging in again from the same device keeps the platform account key but issues a fresh access
  // token.
  RIDOR::Login(EPlatformTypeGuest);
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(RIDOR::getUser()->platformUID, firstKey);
  EXPECT_NE(RIDOR::getUser()->accessTokenPlatform, firstToken);
}

TEST_F(LoginTest, LoginWithoutPushTokenOrForTheLastTypeWaitsTwoSecondsOnTheMainQueue) {
  RIDOR::Login(EPlatformTypeGuest);
  // settle lets any immediate work finish. With no push token the login has not dispatched yet, so
  // no event exists.
  settle();
  EXPECT_TRUE(delegate_->events.empty());
  // Advancing 1.99 and then 0.01 pins the dispatch to exactly two seconds: nothing at 1.99, the
  // event right after 2.0.
  loop().advance(1.99);
  settle();
  EXPECT_TRUE(delegate_->events.empty());
  loop().advance(0.01);
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(delegate_->last(), "didFinishedLogin");

  // The type used last: the stored "1000".
  givePushToken();
  // The Auto type resolves to the stored "1000", i.e. Guest. It waits two seconds even with a push
  // token, so the event count stays at one until the clock advances.
  EXPECT_EQ(RIDOR::Login(EPlatformTypeAuto), EPlatformTypeGuest);
  settle();
  EXPECT_EQ(delegate_->events.size(), 1u);
  loop().advance(2);
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(delegate_->last(), "didFinishedLogin");
}

TEST_F(LoginTest, LastTypeWithNothingStoredAnswersNoneAndEndsSilently) {
  givePushToken();
  // With no stored type, Auto answers -1. Even after the delay no event arrives and neither link
  // flag is set.
  EXPECT_EQ(RIDOR::Login(EPlatformTypeAuto), -1);
  loop().advance(2);
  settle();
  EXPECT_TRUE(delegate_->events.empty());
  EXPECT_FALSE(RIDOR::sharedManager().isLoginLink || RIDOR::sharedManager().isCheckLinked);
}

TEST_F(LoginTest, BlockedAccountFailsWith100AndKeepsTheBlockDetails) {
  // Setting the device identifier in the secure store makes this login come from a device the test
  // server reports as blocked, which the game hears as code 100.
  ASSERT_TRUE(device::SecureStore::shared().setValue("uuid", "BLOCKED-DEVICE-0001"));
  givePushToken();
  RIDOR::Login(EPlatformTypeGuest);
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"didFailedLogin:100"}));
  // A failed guest login clears the profile; the block details stay.
  auto user = RIDOR::getUser();
  EXPECT_EQ(user->blockReason, "Use of unauthorised programs");
  EXPECT_EQ(user->blockStartDate, "2024-01-01 00:00:00");
  EXPECT_EQ(user->blockEndDate, "2099-12-31 23:59:59");
  // The failed guest login also removes the cached platform type.
  EXPECT_EQ(MVUtil::getCacheText("platformtype"), std::nullopt);
}

TEST_F(LoginTest, NoNetworkFailsWithMinus1000AndSendsNothing) {
  givePushToken();
  setNetwork(device::NetworkKind::Offline);
  // The remote log count is taken before the offline login and compared after the network is back,
  // so the test shows the failed login added no entries.
  const auto logsBefore = server().storage().remoteLogs(0, 1000)->size();
  RIDOR::Login(EPlatformTypeGuest);
  settle();
  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"didFailedLogin:-1000"}));
  setNetwork(device::NetworkKind::WiFi);
  EXPECT_EQ(server().storage().remoteLogs(0, 1000)->size(), logsBefore);
}

TEST_F(LoginTest, DeadServerFailsWithMinus1002) {
  givePushToken();
  // With the server stopped, no answer arrives at all, and login fails with -1002 and no account
  // key.
  server().stop();
  RIDOR::Login(EPlatformTypeGuest);
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"didFailedLogin:-1002"}));
  EXPECT_FALSE(MVHasText(RIDOR::getUser()->platformUID));
}

TEST_F(LoginTest, AnswersWithoutCodeOrNotJsonReachTheGameAsFailures) {
  givePushToken();
  // The armed fault answers the next login request with a body that is not JSON. An unreadable
  // answer reaches the game as -1002.
  server().faults().arm("/v1.0/account/login", {ridor::server::FaultKind::kNotJson, 1, 0});
  RIDOR::Login(EPlatformTypeGuest);
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(delegate_->last(), "didFailedLogin:-1002");
  // An HTTP 500 must still end in a failure event, and never in one carrying code 0, which would
  // read as success.
  server().faults().arm("/v1.0/account/login", {ridor::server::FaultKind::kHttp500, 1, 0});
  RIDOR::Login(EPlatformTypeGuest);
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(delegate_->last().rfind("didFailedLogin:", 0), 0u);
  EXPECT_NE(delegate_->last(), "didFailedLogin:0");
}

class LoginWithoutRoomTest : public LoginTest {
 protected:
  // Storage is capped at the smallest size the server allows, so filling it takes few records.
  void configureServer(ridor::server::ServerOptions& options) override {
    options.config.storage.maxBytes = ridor::server::kMinStorageBytes;
  }
};

// A server whose storage has no room for new accounts refuses a new player with its own code,
// which reaches the game as the login's failure.
TEST_F(LoginWithoutRoomTest, ANewPlayerHearsTheServersCode) {
  // The remote log holds all it keeps, so that the login's entries take the room of older ones;
  // then accounts fill the room they may take.
  const std::string entry(16 * 1024, 'x');
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(server().storage().addRemoteLog("", "filler", entry));
  // Accounts are created until the server answers noRoom. Each earlier attempt must return an
  // account, and the failing index appears in the message.
  for (int i = 0;; ++i) {
    auto made =
        server().storage().findOrCreateAccount(kGameKey, "1", "filler-" + std::to_string(i), "");
    if (made.noRoom) break;
    ASSERT_TRUE(made.account) << i;
  }
  givePushToken();
  RIDOR::Login(EPlatformTypeGuest);
  ASSERT_TRUE(waitForEvents(1));
  // The server's own refusal code, 1009, reaches the game unchanged.
  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"didFailedLogin:1009"}));
  EXPECT_FALSE(MVHasText(RIDOR::getUser()->platformUID));
}

TEST_F(LoginTest, NoServerTokenReachesTheLogOrTheRemoteLog) {
  givePushToken();
  RIDOR::Login(EPlatformTypeGuest);
  ASSERT_TRUE(waitForEvents(1));
  const auto user = RIDOR::getUser();
  // Both tokens are copied as text now, because the renewal below replaces the access token in the
  // record.
  const std::string access = *user->accessTokenPlatform, refresh = *user->refreshTokenPlatform;
  // A renewal and a logout put the tokens on the wire a few more times.
  MVPlatformAPI::getAccessToken([](bool) {});
  settle();
  const std::string renewed = *RIDOR::getUser()->accessTokenPlatform;
  // Logout sends the tokens once more, so the log has one more chance to show them.
  RIDOR::Logout();
  ASSERT_TRUE(waitForEvents(2));
  const std::string log = MVLog::sharedManager().logText().value_or("");
  auto entries = server().storage().remoteLogs(0, 10000);
  ASSERT_TRUE(entries);
  ASSERT_FALSE(entries->empty());
  // None of the four secrets may appear in the local log text or in any stored remote log body.
  for (const std::string& secret :
       {access, refresh, renewed, std::string("PUSH-TOKEN-0123456789")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    for (const auto& e : *entries)
      EXPECT_EQ(e.logBody.find(secret), std::string::npos) << e.logBody;
  }
  bool sawLoginEntry = false;
  // Requiring a "Login Platform" entry shows that the remote log really holds login entries, so
  // the absence checks above were not passing on empty data.
  for (const auto& e : *entries) sawLoginEntry = sawLoginEntry || e.logType == "Login Platform";
  EXPECT_TRUE(sawLoginEntry);
}

TEST_F(LoginTest, LoginBodyCarriesTheDeviceBlockAndLeavesOutEmptyValues) {
  // Built without a push token, so the pushKey entry must be left out rather than sent empty.
  auto body = MVPlatformAPI::loginRequestBody();
  for (const char* key :
       {"idpKey", "gameKey", "utc", "market", "os", "sdkVersion", "gameVersion", "deviceKey"})
    EXPECT_TRUE(body.contains(key)) << key;
  EXPECT_FALSE(body.contains("pushKey"));
  EXPECT_EQ(body["market"], "1");
  EXPECT_EQ(body["os"], "1");
  EXPECT_EQ(body["sdkVersion"], "0.9.1");
  EXPECT_EQ(body["gameVersion"], "1.2.3");
  givePushToken();
  // An empty carrier name must drop the carrier key, just as a missing push token drops pushKey.
  RIDOR::getDevice()->carrierName = "";
  body = MVPlatformAPI::loginRequestBody();
  EXPECT_EQ(body["pushKey"], "PUSH-TOKEN-0123456789");
  EXPECT_FALSE(body.contains("carrier"));
  // Every value in the body is a string; for example, market is "1", not the number 1.
  for (const auto& [key, value] : body.items()) EXPECT_TRUE(value.is_string()) << key;
}

}  // namespace
