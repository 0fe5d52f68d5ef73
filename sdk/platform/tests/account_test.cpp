/*
 * Tests the facade's account operations on the platform fixture: guest login, link check and link,
 * link status, restoring the previous user after a failed link, logout, push consent, the platform
 * name and type mapping, and root view replacement. Each case runs initSDK and puts a push token
 * on the user first. Instead of running a real sign-in service, the helpers set the link flags
 * directly and fill the user as an adapter would, then start the platform login. Results are read
 * from the delegate's recorded events, the user record and the cache. waitForEvents takes the
 * total event count to wait for, not a count of new events.
 */
#include <gtest/gtest.h>

#include "device/ui/toast.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVManager.h"
#include "sdk/platform/MVPlatformAPI.h"
#include "testsupport/platform_fixture.h"

namespace {

class AccountTest : public testsupport::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    initSDK();
    RIDOR::getUser()->pushToken = "PUSH-TOKEN-0123456789";
  }

  void guestLogin() {
    // Counting from the current size lets guestLogin work after any number of earlier events.
    const auto before = delegate_->events.size();
    RIDOR::Login(EPlatformTypeGuest);
    ASSERT_TRUE(waitForEvents(before + 1));
    ASSERT_EQ(delegate_->last(), "didFinishedLogin");
  }

  // What a sign-in adapter does once its service has signed the user in:
  // fill the identity, then run the platform login.
  void socialSignedIn(const char* provider, const char* uid, const char* email) {
    // Provider "3" is used with the Facebook identity and "5" with the Google one; the guest's
    // provider is "1".
    auto user = RIDOR::getUser();
    user->provider = provider;
    user->uid = uid;
    user->email = email;
    // The completion is ignored; the outcome is read from the delegate's events.
    MVPlatformAPI::login([](bool) {});
  }

  void startLink(bool checkOnly) {
    // Sets the same flags LoginForLink would, without starting a sign-in service.
    RIDOR& sdk = RIDOR::sharedManager();
    sdk.isLoginLink = true;
    sdk.isCheckLinked = checkOnly;
  }
};

TEST_F(AccountTest, LinkCheckLinkAndLinkStatusFollowTheAccount) {
  guestLogin();
  // Kept so that the later checks can prove that linking keeps the guest's account key.
  const auto guestKey = RIDOR::getUser()->platformUID;

  // Not linked yet: the check answers no.
  startLink(true);
  socialSignedIn("3", "FB-1001", "fb@example.test");
  // The guest login was event 1, so the check is event 2.
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(delegate_->last(), "didFinishedLoginForLink");
  EXPECT_FALSE(RIDOR::getUser()->isLinked);

  // Link the identity to the guest account.
  startLink(false);
  socialSignedIn("3", "FB-1001", "fb@example.test");
  ASSERT_TRUE(waitForEvents(3));
  EXPECT_EQ(delegate_->last(), "didFinishedLogin");
  EXPECT_EQ(RIDOR::getUser()->platformUID, guestKey);
  EXPECT_EQ(RIDOR::sharedManager().oldPlatformName, "Facebook");

  // Now the check finds it, on the same account.
  startLink(true);
  socialSignedIn("3", "FB-1001", "fb@example.test");
  ASSERT_TRUE(waitForEvents(4));
  EXPECT_EQ(delegate_->last(), "didFinishedLoginForLink");
  EXPECT_TRUE(RIDOR::getUser()->isLinked);
  EXPECT_EQ(RIDOR::getUser()->platformUID, guestKey);

  RIDOR::GetAccountLinkStatus();
  ASSERT_TRUE(waitForEvents(5));
  EXPECT_EQ(delegate_->last(), "didFinishedGetAccountLinkStatus");
  EXPECT_EQ(RIDOR::getUser()->facebookID, "FB-1001");
  EXPECT_EQ(RIDOR::getUser()->facebookEmail, "fb@example.test");
  EXPECT_EQ(RIDOR::getUser()->googlePlusID, "");

  // Each flag starts at the opposite of its expected value, so passing proves that its callback
  // ran and answered.
  bool matched = false, other = true;
  MVPlatformAPI::checkLinkAccount(EPlatformTypeFacebook, [&](bool ok) { matched = ok; });
  MVPlatformAPI::checkLinkAccount(EPlatformTypeGooglePlus, [&](bool ok) { other = ok; });
  settle();
  EXPECT_TRUE(matched);
  EXPECT_FALSE(other);
}

TEST_F(AccountTest, FailedLinkPutsThePreviousUserBack) {
  // The Google identity already belongs to an account of its own.
  socialSignedIn("5", "G-2002", "g@example.test");
  ASSERT_TRUE(waitForEvents(1));
  guestLogin();
  const auto guest = RIDOR::getUser()->platformUID;
  auto oldUser = RIDOR::getUser();

  startLink(false);
  socialSignedIn("5", "G-2002", "g@example.test");
  // The four events are the Google login, the guest login, the failed link and the link status
  // request made by RestoreLogin.
  ASSERT_TRUE(waitForEvents(4));
  // rfind at position 0 tests for the prefix; the failure code follows the colon.
  EXPECT_EQ(delegate_->events[2].rfind("didFailedLogin:", 0), 0u);
  EXPECT_EQ(delegate_->events[3], "didFinishedGetAccountLinkStatus");
  auto user = RIDOR::getUser();
  EXPECT_NE(user, oldUser);  // a copy of the snapshot, not the record that failed
  EXPECT_EQ(user->platformUID, guest);
  EXPECT_EQ(user->provider, "1");
  EXPECT_EQ(RIDOR::sharedManager().platformType, EPlatformTypeGuest);
  // "1000" is the guest platform type, written as text by RestoreLogin.
  EXPECT_EQ(MVUtil::getCacheText("platformtype"), "1000");
  EXPECT_EQ(RIDOR::sharedManager().oldPlatformName, "Google Plus");
}

TEST_F(AccountTest, LinkWithoutTokenFailsAndRestores) {
  startLink(false);
  // With no platform token, the link stops before any request, as the log check below shows.
  RIDOR::getUser()->accessTokenPlatform = "";
  socialSignedIn("3", "FB-3003", "");
  // No event count is asserted, so the test only lets pending work run.
  settle();
  EXPECT_NE(MVLog::sharedManager().logText()->find("[linkAccount] accessToken is not valid."),
            std::string::npos);
  // The snapshot is still the record made at start, whose provider is the
  // guest's "1".
  EXPECT_EQ(RIDOR::sharedManager().platformType, EPlatformTypeGuest);
  EXPECT_EQ(MVUtil::getCacheText("platformtype"), "1000");
}

TEST_F(AccountTest, GuestLogoutClearsTheUserAndTokens) {
  guestLogin();
  RIDOR::Logout();
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(delegate_->last(), "didFinishedLogout");
  auto user = RIDOR::getUser();
  EXPECT_EQ(user->accessTokenPlatform, "");
  EXPECT_EQ(user->refreshTokenPlatform, "");
  EXPECT_EQ(user->platformUID, "");
  EXPECT_EQ(user->platformType, -1);
  EXPECT_EQ(RIDOR::sharedManager().platformType, -1);
  EXPECT_EQ(MVUtil::getCacheText("platformtype"), "-1");
  EXPECT_EQ(MVUtil::getCacheText("accesstoken"), "");
  EXPECT_EQ(user->cachedPlatformUID.has_value(), true);  // kept by clearing
}

TEST_F(AccountTest, LogoutWithoutAStoredTypeOrTokenFails) {
  // Logout returns true even though the failure reaches the game as didFailedLogout.
  EXPECT_TRUE(RIDOR::Logout());
  settle();
  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"didFailedLogout"}));
  EXPECT_NE(MVLog::sharedManager().logText()->find("[logout] platform type is none."),
            std::string::npos);

  // A stored type with no token fails for a different reason, and the stored type is reset to
  // "-1".
  MVUtil::setCacheData("platformtype", nlohmann::json("1000"));
  RIDOR::Logout();
  settle();
  EXPECT_EQ(delegate_->last(), "didFailedLogout");
  EXPECT_NE(MVLog::sharedManager().logText()->find("[logout] accessToken is not valid."),
            std::string::npos);
  EXPECT_EQ(MVUtil::getCacheText("platformtype"), "-1");
}

TEST_F(AccountTest, PushConsentSendsBothFlagsAndShowsTheDatedToast) {
  guestLogin();
  MVManager::agreeNightPushNotification(true);
  ASSERT_TRUE(waitForEvents(2));
  // Runs work still queued after the event, so that the toast is checked once it has been posted.
  loop().runPending();
  EXPECT_EQ(delegate_->last(), "didFinishedAgreedPush");
  EXPECT_TRUE(RIDOR::getUser()->isAgreedNightPush);
  // The expected text takes the current date at %@, formatted the same way, so it matches on the
  // day the test runs.
  const std::string expected =
      MVFormat("[모르반델] %@ 야간 시간 PUSH 알림(광고성 정보 포함) 수신을 동의하셨습니다.",
               MVUtil::getCurrentDate());
  auto toasts = device::ui::ToastCenter::shared().activeToasts();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0]->message(), expected);

  // The server keeps the consents: the next login reads them back.
  MVManager::agreePushNotification(false);
  ASSERT_TRUE(waitForEvents(3));
  // The new login reads the consents back from the server, so isAgreedPush being false proves the
  // earlier false was stored there.
  RIDOR::Login(EPlatformTypeGuest);
  ASSERT_TRUE(waitForEvents(4));
  EXPECT_FALSE(RIDOR::getUser()->isAgreedPush);
}

TEST_F(AccountTest, PlatformNamesAndTypesAreInverse) {
  // Each of the five types must survive a round trip through its name.
  for (int type : {EPlatformTypeGuest, EPlatformTypeFacebook, EPlatformTypeGooglePlus,
                   EPlatformTypeGameCenter, EPlatformTypeApple}) {
    RIDOR::sharedManager().platformType = type;
    EXPECT_EQ(RIDOR::getPlatformType(RIDOR::getPlatformName()), type);
  }
  // Matching is case-sensitive: the name is "Google Plus", so the lowercase form gives -1.
  EXPECT_EQ(RIDOR::getPlatformType(std::string("google plus")), -1);
  EXPECT_EQ(RIDOR::getPlatformType(std::string("Not yet logined.")), -1);
  // An unknown provider and an absent one both map to the not-logged-in name.
  EXPECT_EQ(RIDOR::getPlatformName(std::string("2")), "Not yet logined.");
  EXPECT_EQ(RIDOR::getPlatformName(std::nullopt), "Not yet logined.");
  RIDOR::clearPlatformInfo();
  EXPECT_EQ(RIDOR::getPlatformName(), "Not yet logined.");
  EXPECT_EQ(MVUtil::getCacheText("platformtype"), "-1");
}

TEST_F(AccountTest, RootReplacementKeepsOneLevel) {
  auto a = std::make_shared<device::ui::ViewController>();
  auto b = std::make_shared<device::ui::ViewController>();
  // With nothing replaced, restoring leaves the fixture's root_ in place.
  RIDOR::restoreGameRootViewController();
  EXPECT_EQ(RIDOR::getGameRootViewController(), root_);
  RIDOR::replacGameRootViewController(a);
  RIDOR::replacGameRootViewController(b);
  // After two replacements a single restore gives a, not root_, so only the last previous root is
  // kept.
  RIDOR::restoreGameRootViewController();
  EXPECT_EQ(RIDOR::getGameRootViewController(), a);
}

}  // namespace
