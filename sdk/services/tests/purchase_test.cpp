/*
 * Exercises the purchase side of the platform API against the fixture's test server: opening a
 * purchase, verifying the store's receipt, reporting store failures and fetching product lists.
 * The helpers play each leg. startPurchase clears the shared MVBilling record and has the server
 * open a purchase. storeCompleted fills the record with a product and an encoded receipt, as the
 * store would. verify, logFailure and productList call the API and wait for its completion.
 * Verification reads the payment key and receipt that the earlier steps left in the billing
 * singleton, so the tests keep the order start, store, verify, then inspect server storage, the
 * user record and the log.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "common/receipt.h"
#include "sdk/core/MVUtil.h"
#include "sdk/platform/MVBilling.h"
#include "sdk/platform/MVPlatformAPI.h"
#include "services_fixture.h"

namespace {

using nlohmann::json;

using services_test::kGem100;
using services_test::kGem500;

class PurchaseTest : public services_test::ServicesTest {
 protected:
  // Starts a purchase of `product` as the purchase flow does: the record is
  // cleared, then the server opens the purchase. The code it completed with.
  int startPurchase(const std::string& product) {
    // The record is a singleton that every purchase in a test shares, so clearing it first keeps a
    // key or receipt from an earlier step out of this one.
    MVBilling::sharedInstance().clearBillingInfo();
    std::optional<int> code;
    MVPlatformAPI::initPurchase(product, [&](int c) { code = c; });
    // The completion arrives later; finish is expected to return true once the code has been
    // stored, and a false result fails the test here.
    EXPECT_TRUE(finish([&] { return code.has_value(); }));
    // -99 is none of the codes the tests look for (0, -1, 3001), so a completion that never ran
    // shows as a mismatch rather than passing by chance.
    return code.value_or(-99);
  }
  // What the store leg leaves in the record: the product and the receipt of
  // a completed transaction, Base64 as the store hands it over.
  std::string storeCompleted(const std::string& product, const std::string& transaction) {
    MVBilling& billing = MVBilling::sharedInstance();
    billing.productID = product;
    // The receipt is built with the server's configured receipt key and dated now. The raw text is
    // returned so callers can search the logs for it, while the record keeps only its Base64 form.
    const std::string receipt = ridor::receipt::makeReceipt(
        {transaction, product, "com.ridor.test", ridor::receipt::currentPurchaseDate()},
        server().config().receiptKey);
    billing.purchaseReceipt = ridor::receipt::base64Encode(receipt);
    return receipt;
  }
  bool verify() {
    std::optional<bool> ok;
    MVPlatformAPI::verifyItem([&](bool v) { ok = v; });
    EXPECT_TRUE(finish([&] { return ok.has_value(); }));
    // No completion counts as a failed verification.
    return ok.value_or(false);
  }
  bool logFailure(const std::string& code, const std::string& message) {
    std::optional<bool> ok;
    MVPlatformAPI::logIAP(code, message, [&](bool v) { ok = v; });
    EXPECT_TRUE(finish([&] { return ok.has_value(); }));
    return ok.value_or(false);
  }
  // Runs a product-list request; what its completion was given, in order
  // with the delegate's operations.
  std::vector<std::string> productList(bool withStore, const std::string& country,
                                       std::optional<json>* answer = nullptr) {
    // The API's own predicate decides which label is recorded. The label goes into the same events
    // list the delegate writes to, so the result shows the order of both, e.g.
    // {"completion:failure", "products:{}"}.
    auto handler = [this, answer](const std::optional<json>& a) {
      services_->events.push_back(MVPlatformAPI::isProductListFailure(a) ? "completion:failure"
                                                                         : "completion:answer");
      if (answer) *answer = a;
    };
    if (withStore) {
      MVPlatformAPI::getAllProductsWithStore(country, handler);
    } else {
      MVPlatformAPI::getAllProducts(country, handler);
    }
    // The wait ends at the first event of either kind, so callers expecting two entries rely on
    // both being recorded by the time finish returns.
    EXPECT_TRUE(finish([&] { return !services_->events.empty(); }));
    // Nothing clears the list here. A test calling productList again must clear services_->events
    // first, or the old entries would end the wait at once and appear in the result.
    return services_->events;
  }
};

TEST_F(PurchaseTest, PurchaseIsOpenedVerifiedAndGrantedOnce) {
  ASSERT_EQ(startPurchase(kGem100), 0);
  // The server's answer leaves the payment key in the billing record; this key is what ties the
  // later receipt to this opened purchase.
  const std::string key = MVBilling::sharedInstance().paymentKey;
  ASSERT_FALSE(key.empty());
  auto opened = server().storage().purchase(key);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->productKey, kGem100);
  EXPECT_EQ(opened->accountId, accountId());

  storeCompleted(kGem100, "TXN-1");
  EXPECT_TRUE(verify());
  // A successful verification copies the purchase's key onto the user record.
  EXPECT_EQ(RIDOR::getUser()->paymentKey, key);
  EXPECT_EQ(server().storage().purchase(key)->transactionId, "TXN-1");
  // The same verification again grants nothing more.
  EXPECT_TRUE(verify());
  // Two requests went out, as the two url lines show, yet the account holds one grant, so the
  // repeated TXN-1 is not granted again.
  EXPECT_EQ(server().storage().grantCount(accountId()), 1);
  EXPECT_EQ(count("[verifyItem] url : "), 2);
}

TEST_F(PurchaseTest, ServerRefusalsReachTheCompletions) {
  // A product the game does not sell: the server's own code.
  EXPECT_EQ(startPurchase("com.ridor.sample.unknown"), 3001);
  EXPECT_TRUE(MVBilling::sharedInstance().paymentKey.empty());

  // A receipt for another product: not verified, and the user keeps no key.
  ASSERT_EQ(startPurchase(kGem100), 0);
  // A key planted beforehand shows that a refused verification clears the user's key instead of
  // leaving a stale one behind.
  RIDOR::getUser()->paymentKey = "EARLIER-KEY";
  storeCompleted(kGem100, "TXN-2");
  // The receipt is swapped after storeCompleted, so the record still names kGem100 while the
  // receipt names kGem500; that mismatch is what the server refuses.
  MVBilling::sharedInstance().purchaseReceipt = ridor::receipt::base64Encode(
      ridor::receipt::makeReceipt({"TXN-2", kGem500, "com.ridor.test", "2024-05-01T12:00:00Z"},
                                  server().config().receiptKey));
  EXPECT_FALSE(verify());
  EXPECT_EQ(RIDOR::getUser()->paymentKey, "");
  EXPECT_EQ(server().storage().grantCount(accountId()), 0);

  // With the report request made to fail, the completion gets false.
  failNext("/purchase/logfail");
  EXPECT_FALSE(logFailure("2", "cancelled"));
}

TEST_F(PurchaseTest, NoAnswerIsTheFailureValue) {
  // The request goes without an answer. The completion still runs, with -1, and no response line
  // is logged.
  dropNext("/purchase/init");
  EXPECT_EQ(startPurchase(kGem100), -1);
  EXPECT_EQ(count("[initPurchase] response : "), 0);

  ASSERT_EQ(startPurchase(kGem100), 0);
  storeCompleted(kGem100, "TXN-3");
  dropNext("/purchase/verify");
  EXPECT_FALSE(verify());
  // The answer's remote entry goes without an answer too.
  auto remote = server().storage().remoteLogs(0, 1000);
  ASSERT_TRUE(remote);
  EXPECT_EQ(std::count_if(remote->begin(), remote->end(),
                          [](const auto& e) {
                            return e.logType == "Billing" &&
                                   e.logBody == "[verifyItem] response : (null)";
                          }),
            1);

  dropNext("/purchase/logfail");
  EXPECT_FALSE(logFailure("5", "failed"));

  // On failure the store form of the list also hands the delegate "{}", after the completion; on
  // success it reports through the completion alone (see
  // ProductListGoesToTheCompletionOrTheDelegate).
  dropNext("/product/list");
  EXPECT_EQ(productList(true, "KR"),
            (std::vector<std::string>{"completion:failure", "products:{}"}));
}

TEST_F(PurchaseTest, MissingTokenFailsWithoutARequest) {
  // Without a token each operation stops before a request is built: each tag logs its token line
  // once and no url line, and each completion gets its failure value.
  withoutToken();
  EXPECT_EQ(startPurchase(kGem100), -1);
  EXPECT_FALSE(verify());
  EXPECT_FALSE(logFailure("2", "x"));
  EXPECT_EQ(productList(true, "KR"),
            (std::vector<std::string>{"completion:failure", "products:{}"}));
  // Cleared so the second call's wait is not ended at once by the first call's entries.
  services_->events.clear();
  EXPECT_EQ(productList(false, "KR"),
            (std::vector<std::string>{"completion:failure", "products:{}"}));
  for (const char* tag :
       {"initPurchase", "verifyItem", "logIAP", "getAllProductsWithStore", "getAllProducts"}) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(count(std::string("[") + tag + "] accessToken is not valid."), 1);
    EXPECT_EQ(count(std::string("[") + tag + "] url : "), 0);
  }
}

TEST_F(PurchaseTest, RefusedTokenIsRenewedAndEachRequestSentOnceMore) {
  // Each operation in turn, with the access token expired before it.
  struct Case {
    const char* tag;
    std::function<bool()> run;
  };
  // The cases run in order and share the billing record: verifyItem relies on the purchase that
  // the initPurchase case opened, since storeCompleted only adds the product and receipt.
  const std::vector<Case> cases = {
      {"initPurchase", [&] { return startPurchase(kGem100) == 0; }},
      {"verifyItem",
       [&] {
         storeCompleted(kGem100, "TXN-4");
         return verify();
       }},
      {"getAllProductsWithStore",
       [&] {
         services_->events.clear();
         return productList(true, "KR") == std::vector<std::string>{"completion:answer"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // Here the second argument is false and renewal succeeds; FailedRenewalEndsWithTheFailureValue
    // passes true for both, and renewal fails.
    expireTokens(true, false);
    const auto before = RIDOR::getUser()->accessTokenPlatform;
    EXPECT_TRUE(c.run());
    // A new token plus exactly two url lines per tag show that the refused request was renewed and
    // then sent exactly once more.
    EXPECT_NE(RIDOR::getUser()->accessTokenPlatform, before);
    EXPECT_EQ(count(std::string("[") + c.tag + "] accesstoken is invalid."), 1);
    EXPECT_EQ(count(std::string("[") + c.tag + "] url : "), 2);
  }
  // One grant after the whole loop: only the verifyItem case grants anything.
  EXPECT_EQ(server().storage().grantCount(accountId()), 1);
}

TEST_F(PurchaseTest, RenewedListGoesToTheDelegate) {
  expireTokens(true, false);
  const auto events = productList(false, "JP");
  ASSERT_EQ(events.size(), 1u);
  // The text after "products:" is the list as JSON. A JPY price on the first entry shows that the
  // retried request still carried the country.
  EXPECT_EQ(json::parse(events[0].substr(std::string("products:").size()))[0]["currency"], "JPY");
  EXPECT_EQ(count("[getAllProducts] accesstoken is invalid."), 1);
}

TEST_F(PurchaseTest, FailureReportHasNoRenewal) {
  ASSERT_EQ(startPurchase(kGem100), 0);
  expireTokens(true, false);
  EXPECT_FALSE(logFailure("2", "x"));
  // One url line, no /auth/check request and nothing stored: a refused report is not renewed or
  // retried, and its completion gets false.
  EXPECT_EQ(count("[logIAP] url : "), 1);
  EXPECT_EQ(count("/auth/check"), 0);
  auto failures = server().storage().purchaseFailures();
  ASSERT_TRUE(failures);
  EXPECT_TRUE(failures->empty());
}

TEST_F(PurchaseTest, FailedRenewalEndsWithTheFailureValue) {
  expireTokens(true, true);
  EXPECT_EQ(startPurchase(kGem100), -1);
  // Renewal itself is refused, so the purchase is not sent again: the url line appears only once.
  EXPECT_EQ(count("[checkValidAPI] It's not valid api."), 1);
  EXPECT_EQ(count("[initPurchase] url : "), 1);
}

TEST_F(PurchaseTest, FailureReportCarriesThePurchasesKey) {
  ASSERT_EQ(startPurchase(kGem100), 0);
  const std::string key = MVBilling::sharedInstance().paymentKey;
  EXPECT_TRUE(logFailure("2", "The payment was cancelled."));
  // An empty code and message are left out of the body, so the second stored failure holds only
  // the payment key.
  EXPECT_TRUE(logFailure("", ""));
  auto failures = server().storage().purchaseFailures();
  ASSERT_TRUE(failures);
  ASSERT_EQ(failures->size(), 2u);
  EXPECT_EQ(json::parse(failures->at(0).body),
            (json{{"paymentKey", key},
                  {"returnCode", "2"},
                  {"returnMessage", "The payment was cancelled."}}));
  EXPECT_EQ(json::parse(failures->at(1).body), (json{{"paymentKey", key}}));
}

TEST_F(PurchaseTest, VerificationLeavesOutWhatThePurchaseDoesNotHave) {
  ASSERT_EQ(startPurchase(kGem100), 0);
  // No store product and no receipt yet: an empty body, which the server
  // refuses.
  EXPECT_FALSE(verify());
  // The whole line is matched, including the full address built from the path, to show that
  // nothing but "{}" was sent.
  EXPECT_EQ(
      count("[verifyItem] url : " + MVPlatformAPI::address("/purchase/verify") + " body : {}"), 1);
}

// Two purchases started before either answer: the first one's answer comes
// when the record already belongs to the second, so it completes with -1
// and the record keeps the second purchase's key.
TEST_F(PurchaseTest, OverlappingPurchasesNeverSwapPaymentKeys) {
  MVBilling& billing = MVBilling::sharedInstance();
  std::optional<int> first, second;
  // Each start clears the record, as the purchase flow does. The second clear happens before
  // either answer, so the first answer finds the record already taken.
  billing.clearBillingInfo();
  MVPlatformAPI::initPurchase(kGem100, [&](int c) { first = c; });
  billing.clearBillingInfo();
  MVPlatformAPI::initPurchase(kGem500, [&](int c) { second = c; });
  ASSERT_TRUE(finish([&] { return first && second; }));
  EXPECT_EQ(first, -1);
  EXPECT_EQ(second, 0);
  auto opened = server().storage().purchase(billing.paymentKey);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->productKey, kGem500);

  // So the second purchase verifies with its own key.
  storeCompleted(kGem500, "TXN-5");
  EXPECT_TRUE(verify());
  EXPECT_EQ(server().storage().purchase(billing.paymentKey)->transactionId, "TXN-5");
}

TEST_F(PurchaseTest, ProductListGoesToTheCompletionOrTheDelegate) {
  std::optional<json> answer;
  EXPECT_EQ(productList(true, "KR", &answer), (std::vector<std::string>{"completion:answer"}));
  ASSERT_TRUE(answer && answer->is_object());
  EXPECT_EQ((*answer)["list"].size(), 3u);

  // The other form: the list goes to the delegate as JSON text, the
  // completion is not called.
  services_->events.clear();
  const auto events = productList(false, "US");
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].rfind("products:", 0), 0u);
  // 9 is the length of "products:".
  const json list = json::parse(events[0].substr(9));
  ASSERT_TRUE(list.is_array());
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["marketProductKey"], kGem100);

  // A country without products: "{}".
  services_->events.clear();
  // A country the server has no products for gives the delegate "{}" rather than an empty array.
  EXPECT_EQ(productList(false, "FR"), (std::vector<std::string>{"products:{}"}));

  // An error code of the server (no country): the failure course.
  services_->events.clear();
  EXPECT_EQ(productList(true, ""), (std::vector<std::string>{"completion:failure", "products:{}"}));
}

TEST_F(PurchaseTest, CountryCodeArrivesAsOneQueryValue) {
  // Unencoded, "&x=1" would end the value and the server would list "KR".
  std::optional<json> answer;
  EXPECT_EQ(productList(true, "KR&x=1", &answer), (std::vector<std::string>{"completion:answer"}));
  ASSERT_TRUE(answer);
  // The country comes back upper-cased. "KR&X=1" shows that the whole text arrived as one value,
  // and no products match it.
  EXPECT_EQ((*answer)["countryCode"], "KR&X=1");
  EXPECT_TRUE((*answer)["list"].empty());
}

TEST_F(PurchaseTest, NoTokenOrReceiptReachesALogInClear) {
  ASSERT_EQ(startPurchase(kGem100), 0);
  const std::string receipt = storeCompleted(kGem100, "TXN-6");
  const std::string receiptData = MVBilling::sharedInstance().purchaseReceipt;
  EXPECT_TRUE(verify());
  EXPECT_TRUE(logFailure("2", "x"));
  // Taken before expiry, so both the old token and the renewed one are looked for.
  const std::string expiredToken = *RIDOR::getUser()->accessTokenPlatform;
  expireTokens(true, false);
  // A second purchase after expiry adds the renewal and its log lines to what is searched.
  ASSERT_EQ(startPurchase(kGem500), 0);

  const auto user = RIDOR::getUser();
  std::vector<std::string> secrets = {receipt,
                                      receiptData,
                                      expiredToken,
                                      *user->accessTokenPlatform,
                                      *user->refreshTokenPlatform,
                                      *user->pushToken};
  const auto log = MVLog::sharedManager().logText().value_or("");
  auto remote = server().storage().remoteLogs(0, 1000);
  ASSERT_TRUE(remote);
  int billingEntries = 0;
  for (const auto& e : *remote) billingEntries += e.logType == "Billing";
  // At least six Billing entries means the search covers the requests above and not an empty log.
  EXPECT_GE(billingEntries, 6);
  for (const auto& secret : secrets) {
    // At 8 characters or more, the tail after the four kept characters is at least four long, so a
    // match cannot come from a short fragment.
    ASSERT_GE(secret.size(), 8u);
    // Masking keeps at most the first four characters.
    const std::string tail = secret.substr(4);
    // Both the local log text and every remote entry are searched for each tail.
    EXPECT_EQ(log.find(tail), std::string::npos) << secret;
    for (const auto& e : *remote) EXPECT_EQ(e.logBody.find(tail), std::string::npos) << e.logBody;
  }
}

}  // namespace
