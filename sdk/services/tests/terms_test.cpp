/*
 * Tests the SDK's terms requests against the local platform server: agreeing to the terms, reading
 * the account's consents back, and fetching the terms page addresses. Each helper starts one
 * request, runs the loop until its completion has fired and no request is still in flight, and
 * returns the completion's value. Tests first arm server faults, change stored consents or expire
 * tokens. They then check the user's flags, the device's stored consents, MVSupport's addresses
 * and how often a line appears in the log.
 */
#include <gtest/gtest.h>

#include "sdk/platform/MVPlatformAPI.h"
#include "sdk/platform/MVSupport.h"
#include "services_fixture.h"

namespace {

using nlohmann::json;

class TermsTest : public services_test::ServicesTest {
 protected:
  bool agreeTerms(bool night) {
    std::optional<bool> ok;
    MVPlatformAPI::agreeTerms(night, [&](bool v) { ok = v; });
    EXPECT_TRUE(finish([&] { return ok.has_value(); }));
    // False also when the completion never fired; the failed EXPECT above has then already marked
    // the test.
    return ok.value_or(false);
  }
  bool checkAgreements() {
    std::optional<bool> ok;
    MVPlatformAPI::checkAgreements([&](bool v) { ok = v; });
    EXPECT_TRUE(finish([&] { return ok.has_value(); }));
    return ok.value_or(false);
  }
  bool getTermsUrls() {
    std::optional<bool> ok;
    MVPlatformAPI::getTermsUrls([&](bool v) { ok = v; });
    EXPECT_TRUE(finish([&] { return ok.has_value(); }));
    return ok.value_or(false);
  }
  // Empty when the server holds no consents for this game key and device.
  std::optional<ridor::server::Consents> deviceConsents() {
    return server().storage().deviceConsents(kGameKey, *RIDOR::getDevice()->mobileID);
  }
};

TEST_F(TermsTest, AgreementIsStoredForTheDeviceAndSetsTheNightFlag) {
  auto user = RIDOR::getUser();
  // Starting from true shows that the flag follows the argument rather than staying set.
  user->isAgreedNightPush = true;
  EXPECT_TRUE(agreeTerms(false));
  EXPECT_FALSE(user->isAgreedNightPush);
  auto stored = deviceConsents();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->allowNotice);
  EXPECT_FALSE(stored->allowNight);

  EXPECT_TRUE(agreeTerms(true));
  EXPECT_TRUE(user->isAgreedNightPush);
  EXPECT_TRUE(deviceConsents()->allowNight);
}

TEST_F(TermsTest, AgreementCountsAnyAnswerButNone) {
  auto user = RIDOR::getUser();
  failNext("/terms/agree");
  // An HTTP 500 answer still counts as agreed and sets the flag; only a dropped request gives
  // false and leaves the flag as it was.
  EXPECT_TRUE(agreeTerms(true));
  EXPECT_TRUE(user->isAgreedNightPush);

  dropNext("/terms/agree");
  EXPECT_FALSE(agreeTerms(false));
  EXPECT_TRUE(user->isAgreedNightPush);
}

TEST_F(TermsTest, CheckAgreementsReadsTheAccountsConsents) {
  // The flags go in the order push, then night, as the checks of isAgreedPush and
  // isAgreedNightPush below show.
  ASSERT_TRUE(server().storage().updateAccountConsents(accountId(), false, true));
  auto user = RIDOR::getUser();
  EXPECT_TRUE(checkAgreements());
  EXPECT_FALSE(user->isAgreedPush);
  EXPECT_TRUE(user->isAgreedNightPush);

  // The token is renewed before the request, which is then sent once.
  expireTokens(true, false);
  ASSERT_TRUE(server().storage().updateAccountConsents(accountId(), true, false));
  EXPECT_TRUE(checkAgreements());
  EXPECT_TRUE(user->isAgreedPush);
  EXPECT_FALSE(user->isAgreedNightPush);
  // One log line per call, so two calls give 2: renewing the token adds no second request.
  EXPECT_EQ(count("[checkAgreements] url : "), 2);
}

TEST_F(TermsTest, CheckAgreementsFailures) {
  auto user = RIDOR::getUser();
  user->isAgreedPush = true;
  ASSERT_TRUE(server().storage().updateAccountConsents(accountId(), false, false));
  // checkAgreements asks /terms/agree as well, so the faults armed there hit it.
  failNext("/terms/agree");
  EXPECT_FALSE(checkAgreements());
  dropNext("/terms/agree");
  EXPECT_FALSE(checkAgreements());
  // A failed read keeps the flag from before instead of taking the server's false.
  EXPECT_TRUE(user->isAgreedPush);

  // Neither token valid: the chain fails and nothing is asked.
  expireTokens(true, true);
  EXPECT_FALSE(checkAgreements());
  // Still 2: the third call never reached the point of logging its url.
  EXPECT_EQ(count("[checkAgreements] url : "), 2);
}

TEST_F(TermsTest, TermAddressesComeFromTheList) {
  auto& support = MVSupport::sharedInstance();
  RIDOR::getDevice()->locale = "ko_KR";
  EXPECT_TRUE(getTermsUrls());
  ASSERT_TRUE(support.termUrl1 && support.termUrl2);
  const std::string query = std::string("?gamekey=") + kGameKey + "&language=ko_KR";
  EXPECT_EQ(*support.termUrl1, server().baseUrl() + "/pages/terms/001" + query);
  // Type 003 fills termUrl2; both addresses carry the same game key and language query.
  EXPECT_EQ(*support.termUrl2, server().baseUrl() + "/pages/terms/003" + query);
  EXPECT_EQ(count("[getTermsUrls] agreeType : 001 url : "), 1);
}

TEST_F(TermsTest, TermQueryValuesArriveWhole) {
  // Unencoded, the blank would make no address and "&x=1" would end the
  // language.
  RIDOR::getDevice()->locale = "zh Hant&x=1";
  EXPECT_TRUE(getTermsUrls());
  ASSERT_TRUE(MVSupport::sharedInstance().termUrl1);
  // The blank, "&" and "=" appear as %20, %26 and %3D.
  EXPECT_NE(MVSupport::sharedInstance().termUrl1->find("language=zh%20Hant%26x%3D1"),
            std::string::npos)
      << *MVSupport::sharedInstance().termUrl1;
}

TEST_F(TermsTest, TermAddressFailures) {
  auto& support = MVSupport::sharedInstance();
  // No answer: NO.
  dropNext("/terms/url");
  EXPECT_FALSE(getTermsUrls());
  // An error object in place of the list: YES, nothing stored.
  RIDOR::sharedManager().gameKey = "UNKNOWN-GAME";
  EXPECT_TRUE(getTermsUrls());
  // Neither address is set from an error object.
  EXPECT_FALSE(support.termUrl1 || support.termUrl2);
}

}  // namespace
