// The facade's terms, push-consent and Game Center operations against the
// local platform server, on the manual clock. The terms-reported flag lives
// for the process: each case runs in its own process (ctest).
#include <gtest/gtest.h>

#include <atomic>

#include "device/services/game_center.h"
#include "device/services/service_support.h"
#include "device/ui/toast.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVGameCenter.h"
#include "sdk/platform/MVSupport.h"
#include "testsupport/platform_fixture.h"

namespace {

using namespace device::services;

// Subscribes only to the two operations listed to the base constructor and counts each. The login
// callbacks do nothing.
class TermsDelegate : public RIDORDelegate {
 public:
  TermsDelegate() : RIDORDelegate({Op::didAgreedTerms, Op::didFinishedAgreedPush}) {}
  int agreedTerms = 0;
  int agreedPush = 0;
  void didFinishedLogin() override {}
  void didFailedLogin(int) override {}
  void didAgreedTerms() override { ++agreedTerms; }
  void didFinishedAgreedPush() override { ++agreedPush; }
};

class FeaturesTest : public testsupport::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    initSDK();
    // terms_ becomes the delegate, so its counts begin at zero in each case.
    RIDOR::setDelgate(terms_);
    // Clearing the logs lets logged() count only lines written during this case.
    MVLog::clearLogs();
  }

  // Counts lines containing the text; a line with two matches still counts once.
  static int logged(const std::string& text) {
    int n = 0;
    for (const auto& line : MVLog::sharedManager().logs())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
  int agreements() { return requestsStartingWith("POST /v1.0/terms/agree"); }
  std::optional<ridor::server::Consents> deviceConsents() {
    // Reads the server's consents for this device, keyed by the game and the device's mobileID,
    // which must be present.
    return server().storage().deviceConsents(kGameKey, *RIDOR::getDevice()->mobileID);
  }
  // Forgets the server information, so the next operation fetches it again
  // (the local server's lists four entries).
  static void forgetServerInfo() { RIDOR::sharedManager().isGetServerInfo = false; }
  // Waits until the services' own thread has run everything sent to it so far.
  bool drainServiceQueue() {
    // The flag is set only after the service queue runs this task and the loop then runs the inner
    // one, so everything posted to the service queue earlier has run. The shared pointer keeps the
    // flag alive if runUntil gives up first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    ServiceQueue::shared().post([this, done] { loop().post([done] { *done = true; }); });
    return runUntil([done] { return done->load(); });
  }

  std::shared_ptr<TermsDelegate> terms_ = std::make_shared<TermsDelegate>();
};

// ------------------------------------------------------------ InitAgreement

TEST_F(FeaturesTest, InitAgreementAgreesWithTheNightConsentAndThenAnswersAtOnce) {
  RIDOR::InitAgreement();
  EXPECT_EQ(terms_->agreedTerms, 0);  // the answer comes first
  settle();
  EXPECT_EQ(terms_->agreedTerms, 1);
  EXPECT_EQ(agreements(), 1);
  EXPECT_EQ(logged("InitAgreement"), 1);
  // "1" is what storeAgreedTerms leaves in the cache.
  EXPECT_EQ(MVUtil::getCacheText("agreeterms"), "1");
  auto consents = deviceConsents();
  ASSERT_TRUE(consents);
  // The agreement is sent with its flag true, so the night consent is stored along with the notice
  // consent.
  EXPECT_TRUE(consents->allowNotice);
  EXPECT_TRUE(consents->allowNight);

  // Reported once: later calls answer at once, log nothing and fetch nothing,
  // even after the stored settings are gone.
  MVUtil::clearAllCacheData();
  forgetServerInfo();
  RIDOR::InitAgreement();
  // Counted without settling, because the flag already set sends the report straight away.
  EXPECT_EQ(terms_->agreedTerms, 2);
  settle();
  EXPECT_EQ(logged("InitAgreement"), 1);
  EXPECT_EQ(agreements(), 1);
  // The one fetch is the one made during setup; the second call returned on the flag before it
  // reached the server-information check.
  EXPECT_EQ(requestsStartingWith("GET /Field/SDK/info/info.json"), 1);
}

TEST_F(FeaturesTest, InitAgreementBeforeTheServerInformationAgreesPerEntryAndReportsOnce) {
  forgetServerInfo();
  RIDOR::InitAgreement();
  settle();
  EXPECT_TRUE(RIDOR::sharedManager().isGetServerInfo);
  // The completion runs once for each of the four entries, and none of them sees the terms stored
  // yet, so each sends an agreement. Only the first completion to finish reports.
  EXPECT_EQ(agreements(), 4);
  EXPECT_EQ(terms_->agreedTerms, 1);
  EXPECT_TRUE(MVSupport::hasAgreedTerms());
}

TEST_F(FeaturesTest, InitAgreementWithTheTermsStoredReportsEachCallUntilACompletionHas) {
  MVSupport::storeAgreedTerms();
  RIDOR::InitAgreement();
  RIDOR::InitAgreement();
  // Only a completion sets the flag, so with the terms stored and the information known, each
  // direct call logs and reports again.
  EXPECT_EQ(terms_->agreedTerms, 2);
  EXPECT_EQ(logged("InitAgreement"), 2);

  // The server information's completion reports once for its four entries
  // and sets the flag; from then on nothing is logged.
  forgetServerInfo();
  RIDOR::InitAgreement();
  settle();
  // One report for four entries: the first goes through reportAgreedTermsOnce and sets the flag,
  // and the other three stop there.
  EXPECT_EQ(terms_->agreedTerms, 3);
  EXPECT_EQ(agreements(), 0);
  RIDOR::InitAgreement();
  EXPECT_EQ(terms_->agreedTerms, 4);
  EXPECT_EQ(logged("InitAgreement"), 3);
}

TEST_F(FeaturesTest,
       InitAgreementWithoutServerInformationEndsSilentlyAndAFailedRequestStillAgrees) {
  forgetServerInfo();
  // With the server-information request dropped, the completion gets false and returns without
  // agreeing or reporting.
  server().faults().arm(RIDOR::kServerInfoPath, {ridor::server::FaultKind::kDrop, 1, 0});
  RIDOR::InitAgreement();
  settle();
  EXPECT_EQ(terms_->agreedTerms, 0);
  EXPECT_EQ(agreements(), 0);
  EXPECT_FALSE(MVSupport::hasAgreedTerms());

  // The next call fetches again; an agreement request without an answer
  // still counts.
  server().faults().arm("/v1.0/terms/agree", {ridor::server::FaultKind::kDrop, 4, 0});
  RIDOR::InitAgreement();
  settle();
  EXPECT_EQ(terms_->agreedTerms, 1);
  EXPECT_TRUE(MVSupport::hasAgreedTerms());
  EXPECT_FALSE(deviceConsents());
}

// ------------------------------------------------------------ push consents

TEST_F(FeaturesTest, PushConsentOperationsLogAndReachTheServer) {
  RIDOR::getUser()->pushToken = "PUSH-TOKEN-0123456789";
  RIDOR::Login(EPlatformTypeGuest);
  // A platform access token on the user means the guest login has finished.
  ASSERT_TRUE(runUntil([] { return MVHasText(RIDOR::getUser()->accessTokenPlatform); }));
  settle();
  auto account = server().storage().accountByUserKey(*RIDOR::getUser()->platformUID);
  ASSERT_TRUE(account);
  struct Case {
    bool night;
    bool agreed;
    const char* line;
  };
  int answers = 0;
  for (const auto& c : std::vector<Case>{{false, false, "AgreePushNotification : 0"},
                                         {true, true, "AgreeNightPushNotification : 1"},
                                         {true, false, "AgreeNightPushNotification : 0"}}) {
    SCOPED_TRACE(c.line);
    c.night ? RIDOR::AgreeNightPushNotification(c.agreed) : RIDOR::AgreePushNotification(c.agreed);
    EXPECT_EQ(logged(c.line), 1);
    // Each operation must bring exactly one more didFinishedAgreedPush.
    ASSERT_TRUE(runUntil([&] { return terms_->agreedPush == answers + 1; }));
    ++answers;
    settle();
    auto consents = server().storage().accountConsents(account->id);
    ASSERT_TRUE(consents);
    // The server-side flag that the case changed must now hold the value it sent.
    EXPECT_EQ(c.night ? consents->allowNight : consents->allowNotice, c.agreed);
  }
  EXPECT_FALSE(device::ui::ToastCenter::shared().activeToasts().empty());
}

// ------------------------------------------------------------ Game Center

TEST_F(FeaturesTest, GameCenterOperationsForwardToTheGameServices) {
  EXPECT_FALSE(RIDOR::IsLoginedForGameService());
  RIDOR::LoginForGameService();
  ASSERT_TRUE(runUntil([] { return RIDOR::IsLoginedForGameService(); }));
  EXPECT_EQ(logged("[isLoginedForGameService] isLogined : 1"), 1);

  const std::string player = GameKitLocalPlayer::local().playerID();
  RIDOR::UnlockAchievement("first.win");
  // (1 << 32) + 5 is 4294967301; cutting the score to 32 bits would leave 5.
  RIDOR::UpdateLeaderboardScore("high.scores", (UINT64_C(1) << 32) + 5);
  // Both calls are carried out on the services' own thread, so that thread is drained before the
  // records are read.
  ASSERT_TRUE(drainServiceQueue());
  auto records = gameCenterRecords(player);
  EXPECT_EQ(records["achievements"]["first.win"]["percentComplete"], 100.0);
  EXPECT_EQ(records["scores"]["high.scores"][0]["value"], 4294967301LL);  // above 2^32, unchanged

  RIDOR::ShowAchievementBoard();
  auto board =
      std::dynamic_pointer_cast<GameCenterViewController>(root_->presentedViewController());
  ASSERT_TRUE(board);
  EXPECT_EQ(board->viewState, GameCenterViewController::Achievements);
  // Closing the board empties the root, so the leaderboard is presented on a bare root.
  board->performAction("tapDone", nullptr);
  EXPECT_FALSE(root_->presentedViewController());
  RIDOR::ShowLeaderBoard();
  board = std::dynamic_pointer_cast<GameCenterViewController>(root_->presentedViewController());
  ASSERT_TRUE(board);
  EXPECT_EQ(board->viewState, GameCenterViewController::Leaderboards);
  board->performAction("tapDone", nullptr);

  RIDOR::ResetAchievement("any.identifier");
  ASSERT_TRUE(drainServiceQueue());
  // The identifier was never unlocked, yet first.win is gone too: the reset clears all of the
  // player's achievements.
  EXPECT_TRUE(gameCenterRecords(player)["achievements"].empty());
}

}  // namespace
