/*
 * Sends MVPlatformAPI's banner, banner-action, push-open and push-consent requests to the test
 * server from ServicesTest. The checks cover the name handed back with each answer, the addresses
 * logged, the bodies the server stored, and how failed or dropped replies and refused or missing
 * tokens come back. request() sends types from EBannerRequestTypeEventAuto up through
 * requestEventBanner and lower types through requestBanner, then waits with finish until the
 * handler has run; answerOf does the same for handlers that take only the answer. ConsentTest also
 * records whether the completion or the delegate event comes first.
 */
#include <gtest/gtest.h>

#include "sdk/platform/MVBanner.h"
#include "sdk/platform/MVPlatformAPI.h"
#include "services_fixture.h"

namespace {

using nlohmann::json;

class BannerRequestTest : public services_test::ServicesTest {
 protected:
  // called tells a handler that ran with an absent answer apart from one that never ran.
  struct Result {
    std::optional<json> answer;
    std::string name;
    bool called = false;
  };
  Result request(int type) {
    Result r;
    auto handler = [&r](const std::optional<json>& answer, const std::string& name) {
      r = {answer, name, true};
    };
    if (type >= EBannerRequestTypeEventAuto) {
      MVPlatformAPI::requestEventBanner(type, handler);
    } else {
      MVPlatformAPI::requestBanner(type, handler);
    }
    // The test fails if finish reports that the handler never ran.
    EXPECT_TRUE(finish([&] { return r.called; }));
    return r;
  }
  std::optional<json> answerOf(const std::function<void(MVAnswerHandler)>& operation) {
    std::optional<json> answer;
    bool called = false;
    operation([&](const std::optional<json>& a) {
      answer = a;
      called = true;
    });
    EXPECT_TRUE(finish([&] { return called; }));
    return answer;
  }
};

TEST_F(BannerRequestTest, EachRequestTypeAsksForItsName) {
  // Type 4 asks with an empty name and gets an empty list; types 6 and 7 go to the dashboard and
  // get an object.
  const std::vector<std::pair<int, std::string>> cases = {
      {1, "login"},  {2, "main"},      {3, "shop"},       {4, ""},
      {5, "ingame"}, {6, "eventauto"}, {7, "eventmanual"}};
  for (const auto& [type, name] : cases) {
    SCOPED_TRACE(type);
    const Result r = request(type);
    EXPECT_EQ(r.name, name);
    ASSERT_TRUE(r.answer);
    EXPECT_EQ((*r.answer)["code"], 0);
    if (type >= 6) {
      EXPECT_TRUE((*r.answer)["data"].is_object());
      EXPECT_EQ((*r.answer)["data"]["showAuto"], "2");
    } else if (type == 4) {
      EXPECT_EQ((*r.answer)["data"], json::array());
    } else {
      EXPECT_EQ((*r.answer)["data"][0]["promotionKey"], name + "-001");
    }
  }
  // Only type 4, whose name is empty, logs the address that ends in "/promotions/" followed at
  // once by " header"; the other four put their name after the slash.
  EXPECT_EQ(count("[requestBanner] url : " + MVPlatformAPI::address("/promotions/") + " header"),
            1);
  // Types 6 and 7 each log the dashboard address once.
  EXPECT_EQ(count("[requestEventBanner] url : " + MVPlatformAPI::address("/dashboards")), 2);
}

TEST_F(BannerRequestTest, TypesOutsideTheirRangeDoNothing) {
  bool called = false;
  auto handler = [&](const std::optional<json>&, const std::string&) { called = true; };
  // 6 is out of range for requestBanner and 5 for requestEventBanner; none of these calls may
  // start a load, log an address or call the handler.
  for (int type : {0, 6, 8, -1}) MVPlatformAPI::requestBanner(type, handler);
  for (int type : {5, 1, 8}) MVPlatformAPI::requestEventBanner(type, handler);
  loop().runPending();
  EXPECT_FALSE(called);
  EXPECT_EQ(device::URLLoader::shared().inFlight(), 0u);
  EXPECT_EQ(count("Banner] url : "), 0);
}

TEST_F(BannerRequestTest, FailuresGiveNothingWithTheName) {
  failNext("/promotions/shop");
  Result r = request(EBannerRequestTypeShop);
  EXPECT_FALSE(r.answer);
  EXPECT_EQ(r.name, "shop");

  // A dropped reply also gives an absent answer and still hands back the request's name.
  dropNext("/dashboards");
  r = request(EBannerRequestTypeEventManual);
  EXPECT_FALSE(r.answer);
  EXPECT_EQ(r.name, "eventmanual");

  // With the renewal refused as well (second argument true), the request fails after one
  // invalid-token log.
  expireTokens(true, true);
  r = request(EBannerRequestTypeMain);
  EXPECT_FALSE(r.answer);
  EXPECT_EQ(r.name, "main");
  EXPECT_EQ(count("[requestBanner] accesstoken is invalid."), 1);
}

TEST_F(BannerRequestTest, RefusedTokenIsRenewedAndTheRequestSentOnceMore) {
  expireTokens(true, false);
  Result r = request(EBannerRequestTypeLogin);
  ASSERT_TRUE(r.answer);
  EXPECT_EQ(r.name, "login");
  // Two address logs: the refused try and the retry after the renewal.
  EXPECT_EQ(count("[requestBanner] url : "), 2);

  expireTokens(true, false);
  r = request(EBannerRequestTypeEventAuto);
  ASSERT_TRUE(r.answer);
  EXPECT_EQ(count("[requestEventBanner] accesstoken is invalid."), 1);
}

TEST_F(BannerRequestTest, WithoutATokenOnlyTheTestModeAsks) {
  withoutToken();
  Result r = request(EBannerRequestTypeMain);
  EXPECT_FALSE(r.answer);
  EXPECT_EQ(r.name, "main");
  // Outside test mode a missing token stops the request before any address is logged.
  EXPECT_EQ(count("[requestBanner] accessToken is not valid."), 1);
  EXPECT_EQ(count("[requestBanner] url : "), 0);

  RIDOR::setServiceMode(EServiceModeTest);
  r = request(EBannerRequestTypeMain);
  ASSERT_TRUE(r.answer);
  EXPECT_EQ((*r.answer)["data"][0]["promotionKey"], "main-001");
  r = request(EBannerRequestTypeEventManual);
  ASSERT_TRUE(r.answer);
  // In test mode the warning is still logged and the request is sent anyway, which is why the
  // count reaches two after two main requests.
  EXPECT_EQ(count("[requestBanner] accessToken is not valid."), 2);
  EXPECT_EQ(count("[requestEventBanner] accessToken is not valid."), 1);
}

TEST_F(BannerRequestTest, BannerActionArrivesWithTheUsersFields) {
  auto banner = std::make_shared<MVBanner>();
  banner->bannerID = "main-001";
  auto user = RIDOR::getUser();
  const std::string userKey = *user->platformUID;
  user->gameToken = "GAME-LINK-TOKEN-1234";
  auto answer = answerOf(
      [&](MVAnswerHandler h) { MVPlatformAPI::sendBannerAction(-1, banner, std::move(h)); });
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["code"], 0);

  // Without the user's optional fields or a banner key: only what is there.
  user->platformUID = "";
  user->gameToken = "";
  user->provider = "";
  banner->bannerID = "";
  answerOf([&](MVAnswerHandler h) { MVPlatformAPI::sendBannerAction(2, banner, std::move(h)); });

  auto actions = server().storage().promotionActions();
  ASSERT_TRUE(actions);
  ASSERT_EQ(actions->size(), 2u);
  EXPECT_EQ(json::parse(actions->at(0).body), (json{{"pGameIdx", kGameKey},
                                                    {"pUserKey", userKey},
                                                    {"pLinkToken", "GAME-LINK-TOKEN-1234"},
                                                    {"pIDP", "1"},
                                                    {"pPMIdx", "main-001"},
                                                    {"pStage", "-1"}}));
  EXPECT_EQ(json::parse(actions->at(1).body), (json{{"pGameIdx", kGameKey}, {"pStage", "2"}}));
  // The game token goes into the body but never into the log.
  EXPECT_EQ(count("GAME-LINK-TOKEN-1234"), 0);

  dropNext("/Promotion/Action.aspx");
  EXPECT_FALSE(answerOf(
      [&](MVAnswerHandler h) { MVPlatformAPI::sendBannerAction(3, banner, std::move(h)); }));

  // No banner: nothing at all.
  bool called = false;
  // A null banner sends nothing and never calls the handler.
  MVPlatformAPI::sendBannerAction(1, nullptr, [&](const auto&) { called = true; });
  loop().runPending();
  EXPECT_FALSE(called);
}

TEST_F(BannerRequestTest, PushOpenIsReportedAsGiven) {
  auto answer =
      answerOf([](MVAnswerHandler h) { MVPlatformAPI::openPushNotification("42", std::move(h)); });
  ASSERT_TRUE(answer);
  // An empty index is sent with an empty body. The dropped request is not stored, so only two
  // opens are stored.
  answerOf([](MVAnswerHandler h) { MVPlatformAPI::openPushNotification("", std::move(h)); });
  dropNext("/data/push/openPush.aspx");
  EXPECT_FALSE(
      answerOf([](MVAnswerHandler h) { MVPlatformAPI::openPushNotification("7", std::move(h)); }));

  auto opens = server().storage().pushOpens();
  ASSERT_TRUE(opens);
  ASSERT_EQ(opens->size(), 2u);
  EXPECT_EQ(json::parse(opens->at(0).body), (json{{"pPushIdx", "42"}}));
  EXPECT_EQ(json::parse(opens->at(1).body), json::object());
}

// The two single consents: each sets its own flag on any answer but a
// refused token, and the game hears didFinishedAgreedPush after the
// completion.
class ConsentTest : public BannerRequestTest {
 protected:
  // recorded adds "completion" before it passes the answer on, so the events show whether the
  // completion comes before didFinishedAgreedPush. night chooses which of the two consents is
  // sent.
  std::optional<json> agree(bool night, bool value) {
    return answerOf([&](MVAnswerHandler h) {
      auto recorded = [this, h](const std::optional<json>& a) {
        services_->events.push_back("completion");
        h(a);
      };
      night ? MVPlatformAPI::agreeNightPushNotification(value, recorded)
            : MVPlatformAPI::agreePushNotification(value, recorded);
    });
  }
  std::optional<ridor::server::Consents> stored() {
    return server().storage().accountConsents(accountId());
  }
};

TEST_F(ConsentTest, EachConsentIsStoredOnTheAccount) {
  auto user = RIDOR::getUser();
  ASSERT_TRUE(agree(false, false));
  EXPECT_FALSE(user->isAgreedPush);
  EXPECT_FALSE(stored()->allowNotice);
  ASSERT_TRUE(agree(true, true));
  EXPECT_TRUE(user->isAgreedNightPush);
  EXPECT_TRUE(stored()->allowNight);
  // Setting the night consent leaves the notice consent from the earlier call unchanged.
  EXPECT_FALSE(stored()->allowNotice);
  EXPECT_EQ(services_->events, (std::vector<std::string>{"completion", "didFinishedAgreedPush",
                                                         "completion", "didFinishedAgreedPush"}));
}

TEST_F(ConsentTest, ServerCodeStillSetsTheFlagButNoAnswerDoesNot) {
  auto user = RIDOR::getUser();
  user->isAgreedPush = true;
  failNext("/terms/agree");
  auto answer = agree(false, false);
  ASSERT_TRUE(answer);
  // An answer with an error code still sets the flag to the value sent, here false.
  EXPECT_EQ((*answer)["code"], 1500);
  EXPECT_FALSE(user->isAgreedPush);

  dropNext("/terms/agree");
  // With no answer the flag is not changed to the value sent, yet the completion and the delegate
  // event still come.
  EXPECT_FALSE(agree(false, true));
  EXPECT_FALSE(user->isAgreedPush);
  EXPECT_EQ(services_->events, (std::vector<std::string>{"completion", "didFinishedAgreedPush",
                                                         "completion", "didFinishedAgreedPush"}));
}

TEST_F(ConsentTest, RefusedTokenIsRenewedOrTheConsentFails) {
  auto user = RIDOR::getUser();
  expireTokens(true, false);
  ASSERT_TRUE(agree(true, true));
  EXPECT_TRUE(stored()->allowNight);
  EXPECT_EQ(count("[agreeNightPushNotification] url : "), 2);

  expireTokens(true, true);
  services_->events.clear();
  EXPECT_FALSE(agree(true, false));
  // When the renewal is also refused, the flag keeps its earlier value, but the game is still
  // told.
  EXPECT_TRUE(user->isAgreedNightPush);
  EXPECT_EQ(services_->events, (std::vector<std::string>{"completion", "didFinishedAgreedPush"}));
}

TEST_F(ConsentTest, MissingTokenCompletesWithNothingAndTellsNoOne) {
  withoutToken();
  EXPECT_FALSE(agree(false, false));
  EXPECT_TRUE(RIDOR::getUser()->isAgreedPush);
  // A missing token ends with the completion alone: no delegate event and no request.
  EXPECT_EQ(services_->events, (std::vector<std::string>{"completion"}));
  EXPECT_EQ(count("[agreePushNotification] accessToken is not valid."), 1);
  EXPECT_EQ(count("[agreePushNotification] url : "), 0);
}

}  // namespace
