// Product list, purchase start, receipt verification and failure reports.
#include "receipt.h"
#include "test_server.h"

namespace ridor::server::testing {
namespace {

using nlohmann::json;

constexpr const char* kGem100 = "com.ridor.sample.gem100";
constexpr const char* kGem500 = "com.ridor.sample.gem500";

// Fixture for purchase tests: SetUp logs in the guest "device-buyer" before each test, and every
// helper sends that session's access token unless it is given another one.
class ServerPurchasesTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    session_ = guestLogin("device-buyer");
  }

  // Starts a purchase of `product` and returns the payment key from the answer. It uses EXPECT
  // rather than ASSERT, so a refused start lets the test go on with an empty key.
  std::string startPurchase(const std::string& product, const std::string& token = "") {
    Answer answer = post("/v1.0/purchase/init", {{"marketProductKey", product}},
                         token.empty() ? session_.accessToken : token);
    EXPECT_EQ(answer.code(), 0) << answer.body;
    return answer.text("paymentKey");
  }

  // The receipt as the store stand-in signs it and the client sends it (Base64 of its bytes).
  std::string receiptData(const std::string& transactionId, const std::string& product,
                          const std::string& key = "", const std::string& bundle = "") {
    // An empty `key` or `bundle` falls back to the server's configured receipt key and to
    // "com.ridor.sample". Passing "" for `key` while naming a bundle therefore still signs with
    // the server's key.
    receipt::Receipt r{transactionId, product, bundle.empty() ? "com.ridor.sample" : bundle,
                       receipt::currentPurchaseDate()};
    return receipt::base64Encode(
        receipt::makeReceipt(r, key.empty() ? server_->config().receiptKey : key));
  }

  // Sends the receipt data together with the payment key from startPurchase. The Answer is
  // returned unchecked, so a test can expect either success or an error code.
  Answer verify(const std::string& paymentKey, const std::string& data,
                const std::string& token = "") {
    return post("/v1.0/purchase/verify", {{"receiptData", data}, {"paymentKey", paymentKey}},
                token.empty() ? session_.accessToken : token);
  }

  // Returns -1 when the account is not found or the storage gives no count. A failed lookup
  // therefore never matches an expected 0, 1 or 2.
  int grants() {
    auto account = server_->storage().accountByUserKey(session_.userKey);
    return account ? server_->storage().grantCount(account->id).value_or(-1) : -1;
  }

  Session session_;
};

// Traced cases: KR gives three products, the first being gem100 at 1200 KRW. Lowercase "us" gives
// two, with gem500 second. The unknown country ZZ succeeds with an empty list, and a missing
// CountryCode is kBadField.
TEST_F(ServerPurchasesTest, ProductListAnswersTheProductsOfACountry) {
  Answer kr = get("/v1.0/product/list?CountryCode=KR", session_.accessToken);
  ASSERT_EQ(kr.code(), 0) << kr.body;
  ASSERT_EQ(kr.json["list"].size(), 3u);
  EXPECT_EQ(kr.json["list"][0]["marketProductKey"], kGem100);
  EXPECT_EQ(kr.json["list"][0]["price"], 1200);
  EXPECT_EQ(kr.json["list"][0]["currency"], "KRW");

  // The client passes the country code as the game gives it.
  Answer us = get("/v1.0/product/list?CountryCode=us", session_.accessToken);
  ASSERT_EQ(us.json["list"].size(), 2u);
  EXPECT_EQ(us.json["list"][1]["marketProductKey"], kGem500);

  Answer none = get("/v1.0/product/list?CountryCode=ZZ", session_.accessToken);
  EXPECT_EQ(none.code(), 0);
  EXPECT_EQ(none.json["list"], json::array());

  EXPECT_EQ(get("/v1.0/product/list", session_.accessToken).code(), kBadField);
}

// The first verify grants and echoes the transaction id. The repeat answers code 0 with granted
// false, so the grant count stays 1.
TEST_F(ServerPurchasesTest, ATransactionIsGrantedOnceAndARepeatIsAnsweredWithoutGranting) {
  std::string paymentKey = startPurchase(kGem100);
  ASSERT_FALSE(paymentKey.empty());
  std::string data = receiptData("tx-1", kGem100);

  Answer granted = verify(paymentKey, data);
  ASSERT_EQ(granted.code(), 0) << granted.body;
  EXPECT_EQ(granted.json["granted"], true);
  EXPECT_EQ(granted.json["transactionId"], "tx-1");

  Answer repeated = verify(paymentKey, data);
  EXPECT_EQ(repeated.code(), 0);
  EXPECT_EQ(repeated.json["granted"], false);
  EXPECT_EQ(grants(), 1);

  // The same transaction for another purchase, another transaction for the finished one.
  std::string secondKey = startPurchase(kGem100);
  // A transaction id already granted is refused even under a fresh payment key.
  EXPECT_EQ(verify(secondKey, data).code(), kTransactionUsed);
  // A payment key that already completed refuses even a new transaction.
  EXPECT_EQ(verify(paymentKey, receiptData("tx-2", kGem100)).code(), kPurchaseCompleted);
  EXPECT_EQ(grants(), 1);

  // The second purchase can still complete with a transaction of its own.
  EXPECT_EQ(verify(secondKey, receiptData("tx-3", kGem100)).code(), 0);
  EXPECT_EQ(grants(), 2);
}

// Every case reuses "tx-9" and none of them grants, so the same transaction id is still free for
// the final, valid receipt.
TEST_F(ServerPurchasesTest, VerificationRefusesReceiptsThatDoNotBelong) {
  std::string paymentKey = startPurchase(kGem100);
  Session stranger = guestLogin("device-stranger");
  // This key belongs to the stranger but is verified with session_'s token; it is answered like an
  // unknown key.
  std::string strangersKey = startPurchase(kGem100, stranger.accessToken);

  // Raw receipt text with a fixed purchase date, not Base64-encoded, kept for the tamper case and
  // the final check.
  std::string good = receipt::makeReceipt(
      {"tx-9", kGem100, "com.ridor.sample", "2024-05-01T12:00:00Z"}, server_->config().receiptKey);
  std::string tampered = good;
  // Flips the low bit of the character two places before the first '.', changing the signed text
  // while keeping its length.
  tampered[good.find('.') - 2] ^= 1;

  const struct {
    const char* name;
    std::string paymentKey;
    std::string data;
    int code;
  } cases[] = {
      {"signed with another key", paymentKey, receiptData("tx-9", kGem100, "wrong-key"),
       kInvalidReceipt},
      {"payload changed", paymentKey, receipt::base64Encode(tampered), kInvalidReceipt},
      {"not a receipt", paymentKey, "bm90IGEgcmVjZWlwdA==", kInvalidReceipt},
      {"not Base64", paymentKey, "%%%", kInvalidReceipt},
      {"for another product", paymentKey, receiptData("tx-9", kGem500), kReceiptMismatch},
      {"another user's purchase", strangersKey, receiptData("tx-9", kGem100), kUnknownPaymentKey},
      {"unknown payment key", "0000", receiptData("tx-9", kGem100), kUnknownPaymentKey},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify(c.paymentKey, c.data).code(), c.code) << c.name;
  }
  // All refusals together left the grant count at zero.
  EXPECT_EQ(grants(), 0);
  // The receipt text itself, not Base64-wrapped, is accepted as well.
  EXPECT_EQ(verify(paymentKey, good).code(), 0);
}

// An unknown product and missing fields are refused. A product that does not appear in the KR or
// US lists shown above can still be started.
TEST_F(ServerPurchasesTest, PurchaseStartNeedsAProductOfTheGame) {
  EXPECT_EQ(
      post("/v1.0/purchase/init", {{"marketProductKey", "com.other.gem"}}, session_.accessToken)
          .code(),
      kUnknownProduct);
  EXPECT_EQ(post("/v1.0/purchase/init", json::object(), session_.accessToken).code(), kBadField);
  EXPECT_EQ(post("/v1.0/purchase/verify", {{"paymentKey", "x"}}, session_.accessToken).code(),
            kBadField);
  // Products of every country count.
  EXPECT_FALSE(startPurchase("com.ridor.sample.starterpack").empty());
}

// Only the first report is stored: the second lacks a paymentKey and is refused. The stored body
// parses back to exactly the JSON that was sent.
TEST_F(ServerPurchasesTest, StoreFailuresAreRecorded) {
  std::string paymentKey = startPurchase(kGem100);
  json report = {{"paymentKey", paymentKey}, {"returnCode", "2"}, {"returnMessage", "cancelled"}};
  EXPECT_EQ(post("/v1.0/purchase/logfail", report, session_.accessToken).code(), 0);
  EXPECT_EQ(post("/v1.0/purchase/logfail", {{"returnCode", 2}}, session_.accessToken).code(),
            kBadField);

  auto failures = server_->storage().purchaseFailures();
  ASSERT_TRUE(failures.has_value());
  ASSERT_EQ(failures->size(), 1u);
  EXPECT_EQ((*failures)[0].userKey, session_.userKey);
  EXPECT_EQ(json::parse((*failures)[0].body), report);
}

// Names a bundle for the first game. receiptData's default bundle matches it, so only an explicit
// other bundle is refused.
class ServerBundleCheckTest : public ServerPurchasesTest {
 protected:
  void configure(Config& config) override { config.games[0].bundleId = "com.ridor.sample"; }
};

TEST_F(ServerBundleCheckTest, ReceiptsOfAnotherAppAreRefusedWhenTheGameNamesItsBundle) {
  std::string paymentKey = startPurchase(kGem100);
  // Passing "" as the key keeps the server's signing key, so only the bundle differs between these
  // two calls.
  EXPECT_EQ(verify(paymentKey, receiptData("tx-b", kGem100, "", "com.other.app")).code(),
            kReceiptMismatch);
  EXPECT_EQ(verify(paymentKey, receiptData("tx-b", kGem100, "", "com.ridor.sample")).code(), 0);
}

}  // namespace
}  // namespace ridor::server::testing
