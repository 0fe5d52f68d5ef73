/*
 * Runs purchases end to end: a game call goes through the SDK billing facade to the device store's
 * payment queue, the platform server verifies the store receipt, and the outcome reaches the game
 * as a "billing:" event code. BillingTest sets up the store from the sample catalog with per-test
 * overrides. Its helpers wait for events, drain the store's service queue and then the main run
 * loop, and read the server's grants, failure records and remote logs. The tests cover each
 * outcome, receipt reuse, restores, purchases kept across launches, a gateway that alters or
 * answers verifications, damaged kept records and product lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

#include "device/foundation/app_home.h"
#include "device/foundation/device_profile.h"
#include "device/foundation/secure_store.h"
#include "device/services/store.h"
#include "common/receipt.h"
#include "sdk/platform/MVBilling.h"
#include "sdk/platform/MVPlatformAPI.h"
#include "sdk/services/MVAppleIAP.h"
#include "services_fixture.h"
#include "testsupport/https_server.h"

namespace {

using device::SecureStore;
using device::services::PaymentQueue;
using ridor::server::FaultKind;
using device::services::TransactionState;
using nlohmann::json;

using services_test::kGem100;
using services_test::kGem500;
// A catalog product that the cases below treat as not sold in the US region: buying it on a US
// device is heard as "-1", and the KR list has one product more than the US list.
constexpr const char* kStarterPack = "com.ridor.sample.starterpack";

// The guest of the services fixture buys through the facade from the store
// stand-in, configured with the sample catalog and the server's receipt key.
class BillingTest : public services_test::ServicesTest {
 protected:
  // The region is set before the store is configured, so prices and currencies are those of KR,
  // for example "1200.00" KRW for kGem100.
  void SetUp() override {
    ServicesTest::SetUp();
    setRegion("KR");
    configureStore(json::object());
  }

  // Each call starts again from the catalog file, so an override from an earlier call does not
  // carry over. json::update replaces top-level keys, so an extra "receiptKey" replaces the
  // server's key set just before. An ASSERT in a void helper ends only this helper; the test goes
  // on.
  void configureStore(const json& extra) {
    std::ifstream in(std::string(RIDOR_SOURCE_DIR) + "/resources/services/Store.json");
    json config = json::parse(in);
    config["receiptKey"] = server().config().receiptKey;
    config.update(extra);
    ASSERT_TRUE(device::services::writeServiceConfig(device::services::kStoreService, config));
  }
  // Copies the current profile and changes only its region, so the other profile fields stay as
  // they were.
  static void setRegion(const std::string& region) {
    auto profile = device::DeviceProfile::current();
    profile.regionCode = region;
    device::DeviceProfile::set(profile);
  }

  // rfind(prefix, 0) == 0 is a starts-with test. Matches come back in event order with the prefix
  // cut off, so "billing:-1" with prefix "billing:" yields "-1".
  std::vector<std::string> heard(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& e : services_->events)
      if (e.rfind(prefix, 0) == 0) found.push_back(e.substr(prefix.size()));
    return found;
  }
  // Buys `product` and waits until the game has heard the outcome and every
  // request has been answered. The codes the game heard.
  std::vector<std::string> purchase(const std::string& product) {
    // Without this, an outcome heard earlier would satisfy the wait at once.
    services_->events.clear();
    RIDOR::PurchaseItem(product);
    // EXPECT rather than ASSERT: on a timeout the caller still gets whatever was heard, usually
    // nothing, and its own comparison fails.
    EXPECT_TRUE(finish([&] { return !heard("billing:").empty(); }));
    return heard("billing:");
  }
  // Waits until the store has delivered what it had to, and the main queue
  // has handled it.
  void drainStore() {
    // Shared so the flag outlives this frame if the marker runs after a timed-out wait has
    // returned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The marker first runs on the service queue, after the store work queued there before it. It
    // then hops to the main run loop, so the flag is set only after main-queue work posted
    // earlier. This relies on each queue running tasks in the order they were posted.
    device::services::ServiceQueue::shared().post(
        [done] { device::RunLoop::main().post([done] { *done = true; }); });
    ASSERT_TRUE(finish([&] { return done->load(); }));
  }

  // -1 when storage gives no count, so a failed lookup never equals an expected 0.
  int grants() { return server().storage().grantCount(accountId()).value_or(-1); }
  // An absent list counts as no failures, so callers can compare sizes before and after.
  std::vector<std::string> failureRecords() {
    std::vector<std::string> bodies;
    for (const auto& r :
         server().storage().purchaseFailures().value_or(std::vector<ridor::server::Recorded>{}))
      bodies.push_back(r.body);
    return bodies;
  }
  // Joins only "Billing" entries, each ended by a newline, so callers can search one string for a
  // line.
  std::string billingRemoteLog() {
    std::string all;
    for (const auto& e :
         server().storage().remoteLogs(0, 1000).value_or(std::vector<ridor::server::LogEntry>{}))
      if (e.logType == "Billing") all += e.logBody + "\n";
    return all;
  }
};

// Each row changes only the store behaviour or the product. Grants end at 1 because only the first
// row gets a verified receipt.
TEST_F(BillingTest, EveryOutcomeOfAPurchaseReachesTheGameWithItsCode) {
  struct Case {
    const char* name;
    json store;
    const char* product;
    std::string heard;
    std::optional<std::string> failureCode;  // "returnCode" reported to the server
  };
  // Heard codes: "0" verified, "-2" cancelled, "-1" failed. Only cancel and fail are reported to
  // the server as failures, with the store's code as "returnCode".
  const Case cases[] = {
      {"purchased and verified", json::object(), kGem100, "0", std::nullopt},
      {"cancelled", {{"result", "cancel"}}, kGem100, "-2", "2"},
      {"failed",
       {{"result", "fail"}, {"errorCode", 4}, {"errorMessage", "Payments are not allowed."}},
       kGem500,
       "-1",
       "4"},
      {"products request failed", {{"productsRequest", "fail"}}, kGem100, "-1", std::nullopt},
      {"not sold in the device's region", json::object(), kStarterPack, "-1", std::nullopt},
      {"payments disabled", {{"canMakePayments", false}}, kGem100, "-1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reconfiguring from the file each row keeps the previous row's override from leaking in.
    configureStore(c.store);
    // kStarterPack is bought on a US device. The region goes back to KR at the end of the row.
    if (std::string(c.product) == kStarterPack) setRegion("US");
    // Failure records pile up across rows, so the row is judged on the difference.
    const auto before = failureRecords().size();

    EXPECT_EQ(purchase(c.product), std::vector<std::string>{c.heard});

    const auto failures = failureRecords();
    if (c.failureCode) {
      // Exactly one record per reported outcome, not one per retry or event.
      ASSERT_EQ(failures.size(), before + 1);
      const json body = json::parse(failures.back());
      EXPECT_EQ(body["returnCode"], *c.failureCode);
      // The record carries the payment key of the attempt that failed.
      EXPECT_EQ(body["paymentKey"], MVBilling::sharedInstance().paymentKey);
      EXPECT_FALSE(body.value("returnMessage", "").empty());
    } else {
      EXPECT_EQ(failures.size(), before);
    }
    // Every transaction is finished once its outcome is known.
    EXPECT_TRUE(PaymentQueue::defaultQueue().transactions().empty());
    setRegion("KR");
  }
  EXPECT_EQ(grants(), 1);
}

TEST_F(BillingTest, ADeferredPaymentLeavesTheGameWaitingAndTheTransactionOpen) {
  // A deferred payment is neither success nor failure, so the game must hear nothing yet.
  configureStore({{"result", "deferred"}});
  services_->events.clear();
  RIDOR::PurchaseItem(kGem100);
  auto& queue = PaymentQueue::defaultQueue();
  // Waits until the queue shows the deferred transaction. The drain after it makes sure any
  // outcome the store would send has arrived before the silence is checked.
  ASSERT_TRUE(finish([&] {
    auto list = queue.transactions();
    return !list.empty() && list.front()->transactionState == TransactionState::Deferred;
  }));
  drainStore();
  EXPECT_TRUE(heard("billing:").empty());
  // The deferred transaction is not finished; it stays on the queue.
  EXPECT_EQ(queue.transactions().size(), 1u);
}

TEST_F(BillingTest, TheServerGrantsAPurchaseOnceAndRefusesItsReceiptForAnother) {
  // Counted before the purchase, so the final check sees only this test's receipt line.
  const int receiptLines = count("[completeTransaction] transaction receipt : ");
  ASSERT_EQ(purchase(kGem100), std::vector<std::string>{"0"});
  MVBilling& billing = MVBilling::sharedInstance();
  const std::string key = billing.paymentKey;
  const std::string receipt = billing.purchaseReceipt;
  auto granted = server().storage().purchase(key);
  ASSERT_TRUE(granted);
  EXPECT_TRUE(granted->granted);
  EXPECT_EQ(granted->productKey, kGem100);
  EXPECT_EQ(grants(), 1);
  // Price and currency come from the KR entry of the catalog, as the region was set in SetUp.
  EXPECT_EQ(billing.productPrice, "1200.00");
  EXPECT_EQ(billing.productCurrency, "KRW");

  // The same receipt sent for a second purchase of the product.
  services_->events.clear();
  // Clearing the billing info makes initPurchase open a new purchase with a fresh payment key.
  billing.clearBillingInfo();
  std::optional<int> opened;
  // Opens the purchase on the server without going through the store; code 0 is required before
  // going on.
  MVPlatformAPI::initPurchase(kGem100, [&](int code) { opened = code; });
  ASSERT_TRUE(finish([&] { return opened.has_value(); }));
  ASSERT_EQ(opened, 0);
  const std::string secondKey = billing.paymentKey;
  // Setting the product and the first receipt directly skips the store, so verifyItem sends the
  // already-granted receipt under the new key.
  billing.productID = kGem100;
  billing.purchaseReceipt = receipt;
  bool answered = false;
  // Only that the callback ran is checked; the game learns the result from the "-1" event.
  MVBilling::verifyItem([&](bool) { answered = true; });
  ASSERT_TRUE(finish([&] { return !heard("billing:").empty(); }));
  EXPECT_TRUE(answered);
  EXPECT_EQ(heard("billing:"), std::vector<std::string>{"-1"});
  // The second key stays ungranted and the grant count stays 1: a receipt grants once.
  EXPECT_FALSE(server().storage().purchase(secondKey)->granted);
  EXPECT_EQ(grants(), 1);

  // Neither the receipt nor a payment key was logged or reported in clear.
  const std::string log = MVLog::sharedManager().logText().value_or("");
  const std::string remote = billingRemoteLog();
  // Both receipt and both keys must be absent from the local log and from the remote Billing log.
  for (const std::string& secret : {receipt, key, secondKey}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(remote.find(secret), std::string::npos) << secret;
  }
  // The non-secret lines are still logged: the product, the verification that succeeded and the
  // one refused.
  EXPECT_NE(remote.find("[purchaseItem] productID : com.ridor.sample.gem100"), std::string::npos);
  EXPECT_NE(remote.find("[verifyItem] isSuccess : 1"), std::string::npos);
  EXPECT_NE(remote.find("[verifyItem] isSuccess : 0"), std::string::npos);
  // The receipt line was written once more, but with the receipt itself withheld, as checked
  // above.
  EXPECT_EQ(count("[completeTransaction] transaction receipt : "), receiptLines + 1);
}

TEST_F(BillingTest, AForgedReceiptIsRefusedAndTheGameHearsFailure) {
  // The store signs with a key the server does not know.
  configureStore({{"receiptKey", "a-key-of-somebody-else"}});
  EXPECT_EQ(purchase(kGem100), std::vector<std::string>{"-1"});
  // The purchase record exists for the key but is not granted; grants stay 0.
  EXPECT_FALSE(server().storage().purchase(MVBilling::sharedInstance().paymentKey)->granted);
  EXPECT_EQ(grants(), 0);
  EXPECT_NE(billingRemoteLog().find("[verifyItem] isSuccess : 0"), std::string::npos);
  // A refusal is a verdict, so the transaction is finished and leaves the queue.
  EXPECT_TRUE(PaymentQueue::defaultQueue().transactions().empty());
}

TEST_F(BillingTest, ARestoredPurchaseIsReportedWithoutVerification) {
  std::ifstream in(std::string(RIDOR_SOURCE_DIR) + "/resources/services/Store.json");
  json products = json::parse(in)["products"];
  // The first catalog product becomes non-consumable, so the store has something to restore.
  products[0]["type"] = "nonConsumable";
  configureStore({{"products", products}});
  ASSERT_EQ(purchase(kGem100), std::vector<std::string>{"0"});
  // Counted after the purchase's own verification, so any verification by the restore would show.
  const int verifications = count("[MVBilling] verifyItem : ");

  services_->events.clear();
  MVAppleIAP::restoreCompletedTranscations();
  ASSERT_TRUE(finish([&] { return !heard("billing:").empty(); }));
  drainStore();
  // A restore is heard as "1", not "0". It adds no verification and no grant.
  EXPECT_EQ(heard("billing:"), std::vector<std::string>{"1"});
  EXPECT_EQ(count("[MVBilling] verifyItem : "), verifications);
  EXPECT_EQ(grants(), 1);
  EXPECT_TRUE(PaymentQueue::defaultQueue().transactions().empty());
}

// The failure is heard with no wait, so an empty identifier is refused before any asynchronous
// work.
TEST_F(BillingTest, AnEmptyProductIdentifierAtTheStoreTellsTheGameItFailed) {
  services_->events.clear();
  MVAppleIAP::purchaseItem("");
  EXPECT_EQ(heard("billing:"), std::vector<std::string>{"-1"});
}

TEST_F(BillingTest, APurchaseLeftUnfinishedIsVerifiedOnceAtTheNextLaunch) {
  // The earlier launch: the server opened the purchase and the store took
  // the payment, but the app died before it saw the transaction.
  MVBilling& billing = MVBilling::sharedInstance();
  // Same setup as a normal purchase: the server opens it and gives a payment key.
  billing.clearBillingInfo();
  std::optional<int> opened;
  MVPlatformAPI::initPurchase(kGem100, [&](int code) { opened = code; });
  ASSERT_TRUE(finish([&] { return opened.has_value(); }));
  ASSERT_EQ(opened, 0);
  const std::string key = billing.paymentKey;
  billing.productID = kGem100;
  // startPurchase with a product holding only its identifier goes to the store directly. The
  // transaction then sits purchased on the queue with nothing verified, so grants stay 0.
  device::services::StoreProduct product;
  product.productIdentifier = kGem100;
  MVAppleIAP::startPurchase(product);
  ASSERT_TRUE(finish([] {
    auto list = PaymentQueue::defaultQueue().transactions();
    return !list.empty() && list.front()->transactionState == TransactionState::Purchased;
  }));
  drainStore();
  EXPECT_EQ(grants(), 0);

  // Baseline for the final check that this purchase is verified exactly once.
  const int verifications = count("[MVBilling] verifyItem : com.ridor.sample.gem100");

  // The next launch: the same home files, a new process state.
  testsupport::TempDir next;
  // Copying the home directory and pointing AppHome at the copy gives the next launch the same
  // files, including the kept purchase. AppHome is set back at the end.
  std::filesystem::copy(tempPath() / "home", next.path() / "home",
                        std::filesystem::copy_options::recursive);
  device::AppHome::set(next.path() / "home");
  // Cleared to model the fresh process state of a new launch.
  billing.clearBillingInfo();
  services_->events.clear();

  // Nobody is signed in yet at start-up: the transaction waits.
  const auto token = RIDOR::getUser()->accessTokenPlatform;
  withoutToken();
  // Signed out, observing the queue verifies nothing: no event, and the transaction stays.
  MVAppleIAP::observeTransactions();
  drainStore();
  EXPECT_TRUE(heard("billing:").empty());
  ASSERT_EQ(PaymentQueue::defaultQueue().transactions().size(), 1u);

  // Signed in: observing the queue again verifies it.
  RIDOR::getUser()->accessTokenPlatform = token;
  // With the token back, observing again verifies the kept purchase under its original key.
  MVAppleIAP::observeTransactions();
  ASSERT_TRUE(finish([&] { return !heard("billing:").empty(); }));
  EXPECT_EQ(heard("billing:"), std::vector<std::string>{"0"});
  EXPECT_TRUE(server().storage().purchase(key)->granted);
  EXPECT_EQ(grants(), 1);
  EXPECT_TRUE(PaymentQueue::defaultQueue().transactions().empty());

  // Observing again, or a later purchase, does not bring it back.
  MVAppleIAP::observeTransactions();
  drainStore();
  EXPECT_EQ(purchase(kGem500), std::vector<std::string>{"0"});
  // One more gem100 verification in total: the kGem500 purchase re-verifies nothing of the earlier
  // one.
  EXPECT_EQ(count("[MVBilling] verifyItem : com.ridor.sample.gem100"), verifications + 1);
  EXPECT_EQ(grants(), 2);
  device::AppHome::set(tempPath() / "home");
}

TEST_F(BillingTest, KeptPurchasesAreEachGrantedOnceWhenTheirTokenHasExpiredAtLaunch) {
  struct Case {
    const char* name;
    std::vector<std::string> products;
    bool refreshExpired;  // the renewal fails too: the player signs in again
  };
  const Case cases[] = {
      {"two kept purchases", {kGem100, kGem500}, false},
      {"three kept purchases", {kGem100, kGem500, kStarterPack}, false},
      {"two kept purchases, the refresh token expired too", {kGem100, kGem500}, true},
      {"three kept purchases, the refresh token expired too", {kGem100, kGem500, kStarterPack},
       true},
  };
  auto& queue = PaymentQueue::defaultQueue();
  MVBilling& billing = MVBilling::sharedInstance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = c.products.size();
    // Paid, and every verification of this launch fails: each purchase is
    // kept with its own payment key (a purchase start verifies the kept
    // ones again, and those fail too).
    server().faults().arm("/v1.0/purchase/verify", {FaultKind::kHttp500, 100, 0});
    std::vector<std::string> keys;
    for (size_t i = 0; i < n; ++i) {
      services_->events.clear();
      RIDOR::PurchaseItem(c.products[i]);
      // Events are cleared before each purchase, and each start re-verifies the kept ones. For the
      // third product (i = 2), two kept purchases fail again plus the new one: three "-1" events.
      ASSERT_TRUE(finish([&] { return heard("billing:").size() == i + 1; }));
      // Read after the event, so it is the key of the purchase just made.
      keys.push_back(billing.paymentKey);
    }
    drainStore();
    server().faults().clear();
    // Every failed purchase is still open on the queue.
    ASSERT_EQ(queue.transactions().size(), n);
    const int grantsBefore = grants();

    // The next launch, when the access token has expired: every
    // verification is refused with 901 and they share one renewal.
    billing.clearBillingInfo();
    // The access token expires; the refresh token too in the rows that say so.
    expireTokens(true, c.refreshExpired);
    services_->events.clear();
    // Baseline so the number of renewal requests from this observation can be checked.
    int renewals = requestsStartingWith("POST /v1.0/auth/refresh");
    // Every kept verification is refused for the expired token, and they must share one renewal
    // rather than one each.
    MVAppleIAP::observeTransactions();
    if (c.refreshExpired) {
      // Without a renewal nothing is verified: each is still kept.
      ASSERT_TRUE(finish([&] { return heard("billing:").size() == n; }));
      drainStore();
      EXPECT_EQ(heard("billing:"), std::vector<std::string>(n, "-1"));
      EXPECT_EQ(grants(), grantsBefore);
      EXPECT_EQ(queue.transactions().size(), n);
      // The kept purchases are held in the secure store as one JSON value with n entries.
      const auto kept = SecureStore::shared().value(MVAppleIAP::kPurchasesItem);
      ASSERT_TRUE(kept);
      EXPECT_EQ(json::parse(*kept).size(), n);
      // The player signs in again, and the launch after verifies them.
      services_->events.clear();
      // A guest login gives new tokens; the wait ends on the login-finished event.
      RIDOR::Login(EPlatformTypeGuest);
      ASSERT_TRUE(finish([&] {
        const auto& e = services_->events;
        return std::find(e.begin(), e.end(), "didFinishedLogin") != e.end();
      }));
      // (A verification refused after a failed renewal ended tries one of its
      // own: how many failed depends on timing. The new sign-in's tokens need
      // none.)
      EXPECT_GE(requestsStartingWith("POST /v1.0/auth/refresh"), renewals + 1);
      // New baseline: the later verifications must need no renewal after a fresh sign-in.
      renewals = requestsStartingWith("POST /v1.0/auth/refresh");
      billing.clearBillingInfo();
      services_->events.clear();
      MVAppleIAP::observeTransactions();
    }
    // At least n, then the drain lets any extra event arrive before the exact comparison.
    ASSERT_TRUE(finish([&] { return heard("billing:").size() >= n; }));
    drainStore();
    // One shared renewal when only the access token had expired, none after a new sign-in.
    EXPECT_EQ(requestsStartingWith("POST /v1.0/auth/refresh"),
              renewals + (c.refreshExpired ? 0 : 1));
    // Each granted once, with its own key; each finished; the game told
    // once for each.
    EXPECT_EQ(heard("billing:"), std::vector<std::string>(n, "0"));
    for (const auto& key : keys) EXPECT_TRUE(server().storage().purchase(key)->granted) << key;
    EXPECT_EQ(grants(), grantsBefore + int(n));
    EXPECT_TRUE(queue.transactions().empty());
    // The kept item is removed once every kept purchase is granted.
    EXPECT_FALSE(SecureStore::shared().value(MVAppleIAP::kPurchasesItem));
    services_->events.clear();
    // Observing again must hear nothing; nothing is verified twice.
    MVAppleIAP::observeTransactions();
    drainStore();
    EXPECT_TRUE(heard("billing:").empty());
  }
}

// A gateway in front of the platform server on loopback: it passes every
// request on and hands back the server's answer, but the next verification
// may be changed on its way (another receipt or payment key) or answered by
// the gateway itself, with a status and body the server never sends.
class Gateway {
 public:
  // What the gateway sends back instead of forwarding.
  struct Reply {
    int status;
    json body;
  };
  // Changes the verification's body, or answers it instead of the server.
  using Verification = std::function<std::optional<Reply>(json& body)>;

  // Serves HTTPS with the given TLS files and keeps the server's address and CA path for
  // forwarding. The verify route is registered before the catch-all routes, so it takes that path
  // while everything else is forwarded.
  Gateway(const std::filesystem::path& tlsDir, const ridor::server::PlatformServer& server)
      : https_(tlsDir), server_(server.baseUrl()), ca_(server.caCertPath()) {
    https_.server().Post(R"(/v1\.0/purchase/verify)",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           Verification verification;
                           {
                             std::lock_guard lock(mutex_);
                             // std::exchange takes the pending verification and clears it under
                             // the lock, so it applies to one request only and later ones pass
                             // through.
                             verification = std::exchange(next_, nullptr);
                           }
                           // Parsed without exceptions: a body that is not JSON gives a discarded
                           // value instead of throwing.
                           json body = json::parse(req.body, nullptr, false);
                           // Nothing pending: the original bytes go on unchanged.
                           if (!verification) return pass(req, req.body, res);
                           // A reply answers the request itself; otherwise the possibly changed
                           // body is re-serialised and forwarded.
                           if (auto reply = verification(body)) {
                             res.status = reply->status;
                             return res.set_content(reply->body.dump(), "application/json");
                           }
                           pass(req, body.dump(), res);
                         });
    auto passOn = [this](const httplib::Request& req, httplib::Response& res) {
      pass(req, req.body, res);
    };
    // All other requests, GET or POST, are forwarded untouched.
    https_.server().Get(".*", passOn);
    https_.server().Post(".*", passOn);
  }
  bool start() { return https_.start(); }
  // Adds the "/v1.0" prefix the routes and the SDK's platform URL use.
  std::string platformAddress() const { return https_.baseUrl() + "/v1.0"; }
  // How the next verification that passes is answered.
  void onNextVerification(Verification verification) {
    // Replaces any verification that no request has used yet.
    std::lock_guard lock(mutex_);
    next_ = std::move(verification);
  }

 private:
  // A new client per request, checking the server's certificate against its CA. Only the user
  // token and Accept headers are carried over. With no answer the caller gets 502; otherwise
  // status, body and content type are copied.
  void pass(const httplib::Request& req, const std::string& body, httplib::Response& res) {
    httplib::Client client(server_);
    client.set_ca_cert_path(ca_);
    client.enable_server_certificate_verification(true);
    httplib::Headers headers;
    for (const char* name : {"x-user-token", "Accept"})
      if (req.has_header(name)) headers.emplace(name, req.get_header_value(name));
    auto answer = req.method == "POST"
                      ? client.Post(req.target.c_str(), headers, body, "application/json")
                      : client.Get(req.target.c_str(), headers);
    if (!answer) {
      res.status = 502;
      return;
    }
    res.status = answer->status;
    res.set_content(answer->body, answer->get_header_value("Content-Type").c_str());
  }

  testsupport::HttpsServer https_;
  const std::string server_;
  const std::string ca_;
  std::mutex mutex_;
  Verification next_;
};

TEST_F(BillingTest, APaidPurchaseIsFinishedOnlyOnTheServersVerdict) {
  // The gateway shares the server's TLS material, so the device trusts both.
  Gateway gateway(tempPath() / "tls", server());
  ASSERT_TRUE(gateway.start());
  // Saved so the retry of a case without a verdict can go to the server directly.
  const std::string serverAddress = *RIDOR::getPlatformBaseUrl();
  auto& queue = PaymentQueue::defaultQueue();
  MVBilling& billing = MVBilling::sharedInstance();
  // The receipt and payment key of the purchase granted first.
  std::string grantedReceipt, grantedKey;

  using Reply = Gateway::Reply;
  // Builds a verification that answers with a fixed status and body instead of the server.
  const auto answer = [](int status, json body) {
    return [status, body](json&) { return std::optional<Reply>(Reply{status, body}); };
  };
  // Builds a verification that edits the body and returns no reply, so the gateway forwards the
  // edit.
  const auto changed = [](std::function<void(json&)> change) {
    return [change](json& body) {
      change(body);
      return std::optional<Reply>();
    };
  };
  const json serverFault = {{"code", 1500}, {"message", "the server could not complete the request"}};
  const json success = {{"code", 0}, {"message", "success"}};

  struct Case {
    const char* name;
    std::function<void()> arrange;  // how the purchase's first verification goes
    bool verdict;                    // the transaction is finished on it
    std::string heard;
  };
  // Order matters: the first case must be granted, because later cases send its receipt and key,
  // read through the references set after each grant.
  const Case cases[] = {
      // Verdicts: the transaction is finished.
      {"granted", [] {}, true, "0"},
      {"a receipt with a signature of another key",
       [&] { configureStore({{"receiptKey", "a-key-of-somebody-else"}}); }, true, "-1"},
      {"a receipt of another product",
       [&] {
         // A well-signed receipt for kGem500, swapped into the verification of a kGem100 purchase.
         ridor::receipt::Receipt receipt{"a-transaction-of-another-product", kGem500,
                                         "com.ridor.test", ridor::receipt::currentPurchaseDate()};
         const std::string data = ridor::receipt::base64Encode(
             ridor::receipt::makeReceipt(receipt, server().config().receiptKey));
         gateway.onNextVerification(changed([data](json& body) { body["receiptData"] = data; }));
       },
       true, "-1"},
      {"a receipt granted to another purchase",
       [&] {
         gateway.onNextVerification(
             changed([&](json& body) { body["receiptData"] = grantedReceipt; }));
       },
       true, "-1"},
      {"a purchase granted with another transaction",
       [&] {
         gateway.onNextVerification(changed([&](json& body) { body["paymentKey"] = grantedKey; }));
       },
       true, "-1"},
      // No verdict: the transaction and its kept purchase stay.
      {"no answer",
       [&] { server().faults().arm("/v1.0/purchase/verify", {FaultKind::kDrop, 1, 0}); }, false,
       "-1"},
      {"an answer that is not JSON",
       [&] { server().faults().arm("/v1.0/purchase/verify", {FaultKind::kNotJson, 1, 0}); },
       false, "-1"},
      {"HTTP 500 with code 1500, the server's fault",
       [&] { server().faults().arm("/v1.0/purchase/verify", {FaultKind::kHttp500, 1, 0}); },
       false, "-1"},
      {"HTTP 503 with code 1500", [&] { gateway.onNextVerification(answer(503, serverFault)); },
       false, "-1"},
      {"HTTP 200 with code 1500", [&] { gateway.onNextVerification(answer(200, serverFault)); },
       false, "-1"},
      {"HTTP 500 with code 0", [&] { gateway.onNextVerification(answer(500, success)); }, false,
       "-1"},
      {"HTTP 503 with code 0", [&] { gateway.onNextVerification(answer(503, success)); }, false,
       "-1"},
      {"HTTP 500 with a refusal of the receipt",
       [&] {
         gateway.onNextVerification(
             answer(500, {{"code", 3002}, {"message", "the receipt is not valid"}}));
       },
       false, "-1"},
      {"an unknown code",
       [&] { gateway.onNextVerification(answer(200, {{"code", 4242}, {"message", "new"}})); },
       false, "-1"},
      {"a payment key the server does not know for this user",
       [&] {
         gateway.onNextVerification(changed([](json& body) { body["paymentKey"] = "0123abcd"; }));
       },
       false, "-1"},
  };
  // Expected server grants so far, counting the grants made by the retries too.
  int granted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set every case, because the retry of a case without a verdict switches back to the server's
    // address.
    RIDOR::sharedManager().urlsAlpha.platform = gateway.platformAddress();
    ASSERT_EQ(RIDOR::getPlatformBaseUrl(), gateway.platformAddress());
    c.arrange();
    EXPECT_EQ(purchase(kGem100), std::vector<std::string>{c.heard});
    drainStore();
    // Resets the store right after the purchase, so a case's receipt key does not reach the retry
    // or the next case.
    configureStore(json::object());
    // Only a granted purchase provides the receipt and key the later cases reuse.
    if (c.heard == "0") {
      grantedReceipt = billing.purchaseReceipt;
      grantedKey = billing.paymentKey;
      ++granted;
    }
    EXPECT_EQ(grants(), granted);
    // A verdict, grant or refusal, finishes the transaction and drops the kept purchase, so a
    // later observation has nothing to verify.
    if (c.verdict) {
      // Finished once, nothing kept, nothing verified again.
      EXPECT_TRUE(queue.transactions().empty());
      EXPECT_FALSE(SecureStore::shared().value(MVAppleIAP::kPurchasesItem));
      services_->events.clear();
      MVAppleIAP::observeTransactions();
      drainStore();
      ASSERT_TRUE(finish([] { return true; }));
      EXPECT_TRUE(heard("billing:").empty());
      continue;
    }
    // Paid for, not granted: the transaction and its kept purchase stay.
    const auto waiting = queue.transactions();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0]->transactionState, TransactionState::Purchased);
    const auto kept = SecureStore::shared().value(MVAppleIAP::kPurchasesItem);
    ASSERT_TRUE(kept);
    // The kept item is keyed by the transaction's applicationUsername.
    EXPECT_TRUE(json::parse(*kept).contains(waiting[0]->payment.applicationUsername));
    // A failed restore finishes what the queue holds, but not a purchase
    // that waits for its verification.
    const int restoreFailures = count("restoreCompletedTransactionsFailedWithError");
    // Calls the observer's restore-failure path directly and waits until its log line appears.
    MVAppleIAP::sharedInstance()->restoreCompletedTransactionsFailed(
        queue, {device::services::kStoreErrorDomain, 0, "Cannot connect to the store."});
    ASSERT_TRUE(finish([&] {
      return count("restoreCompletedTransactionsFailedWithError") > restoreFailures;
    }));
    // The purchase waiting for a verdict survives the failed restore.
    EXPECT_EQ(queue.transactions().size(), 1u);

    // Observing the queue again (the next purchase or launch does) verifies
    // it: granted and finished once.
    RIDOR::sharedManager().urlsAlpha.platform = serverAddress;
    services_->events.clear();
    MVAppleIAP::observeTransactions();
    ASSERT_TRUE(finish([&] { return !heard("billing:").empty(); }));
    drainStore();
    EXPECT_EQ(heard("billing:"), std::vector<std::string>{"0"});
    // Increments the expected count inside the check: the retry adds exactly one grant.
    EXPECT_EQ(grants(), ++granted);
    EXPECT_TRUE(queue.transactions().empty());
    EXPECT_FALSE(SecureStore::shared().value(MVAppleIAP::kPurchasesItem));
    // Events are not cleared, so still exactly one "0" means this observation added nothing.
    MVAppleIAP::observeTransactions();
    drainStore();
    EXPECT_EQ(heard("billing:"), std::vector<std::string>{"0"});
  }
}

TEST_F(BillingTest, ADamagedKeptPurchaseIsLoggedAndDropped) {
  // The launch's own verification is dropped, so its transaction and kept record stay for the
  // cases.
  server().faults().arm("/v1.0/purchase/verify", {FaultKind::kDrop, 1, 0});
  ASSERT_EQ(purchase(kGem100), std::vector<std::string>{"-1"});
  drainStore();
  auto& queue = PaymentQueue::defaultQueue();
  ASSERT_EQ(queue.transactions().size(), 1u);
  // The key under which the kept purchase is stored.
  const std::string reference = queue.transactions()[0]->payment.applicationUsername;
  // A well-formed record, used only inside the list case.
  const json sound = {{"productID", kGem100}, {"paymentKey", "KEY"}};

  struct Case {
    const char* name;
    std::string item;  // what the secure store holds
  };
  // Wraps a record as the one entry of the kept item under the transaction's key.
  const auto with = [&](const json& purchase) { return json{{reference, purchase}}.dump(); };
  const Case cases[] = {
      {"productID is a number", with({{"productID", 42}, {"paymentKey", "KEY"}})},
      {"paymentKey is a list", with({{"productID", kGem100}, {"paymentKey", json::array()}})},
      {"productID is null", with({{"productID", nullptr}, {"paymentKey", "KEY"}})},
      {"paymentKey is missing", with({{"productID", kGem100}})},
      {"the purchase is a text", with("com.ridor.sample.gem100")},
      {"the item is a list", json::array({sound}).dump()},
      {"the item is not JSON", "{\"" + reference + "\": {\"productID\""},
      {"the item nests deeper than kept JSON may", std::string(50000, '[') + std::string(50000, ']')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Overwrites the kept item with the case's damaged content.
    ASSERT_TRUE(SecureStore::shared().setValue(MVAppleIAP::kPurchasesItem, c.item));
    const int logged = count("damaged");
    // The verification of the launch's own purchase is dropped again, so the transaction stays for
    // the next case.
    server().faults().arm("/v1.0/purchase/verify", {FaultKind::kDrop, 1, 0});
    services_->events.clear();
    MVAppleIAP::observeTransactions();
    ASSERT_TRUE(finish([&] { return !heard("billing:").empty(); }));
    EXPECT_EQ(heard("billing:"), std::vector<std::string>{"-1"});
    // Each damaged record is logged exactly once.
    EXPECT_EQ(count("damaged"), logged + 1);
    const auto kept = SecureStore::shared().value(MVAppleIAP::kPurchasesItem);
    // Afterwards the reference must be gone from the kept item, or the item must be unreadable;
    // the parse does not throw.
    EXPECT_FALSE(kept && json::parse(*kept, nullptr, false).contains(reference)) << *kept;
    // The transaction itself is not finished by dropping its damaged record.
    EXPECT_EQ(queue.transactions().size(), 1u);
  }
  // The purchase of this launch is still known: verified once.
  services_->events.clear();
  // The launch still knows the purchase without the kept record, so it is verified and granted
  // once.
  MVAppleIAP::observeTransactions();
  ASSERT_TRUE(finish([&] { return !heard("billing:").empty(); }));
  EXPECT_EQ(heard("billing:"), std::vector<std::string>{"0"});
  EXPECT_EQ(grants(), 1);
  EXPECT_TRUE(queue.transactions().empty());
}

// ------------------------------------------------------------ product list

class ProductListTest : public BillingTest {
 protected:
  // The list the game hears for a country on a device of a region.
  std::vector<std::string> productList(const std::string& region, const std::string& country) {
    // The region decides prices; the country decides which list is asked for.
    setRegion(region);
    services_->events.clear();
    RIDOR::GetAllProducts(country);
    // Either a list or a billing failure ends the wait; the drain lets any late event arrive.
    EXPECT_TRUE(finish([&] { return !heard("products:").empty() || !heard("billing:").empty(); }));
    drainStore();
    std::vector<std::string> all = heard("products:");
    // Billing codes get their prefix back so they are not confused with list text.
    for (const auto& code : heard("billing:")) all.push_back("billing:" + code);
    return all;
  }
  // Finds an entry by "productId"; null when absent, so a missing product fails the comparison.
  static json product(const json& list, const std::string& id) {
    for (const auto& p : list)
      if (p.value("productId", "") == id) return p;
    return nullptr;
  }
};

TEST_F(ProductListTest, EachDeviceHearsTheStoresProductsWithItsOwnPrices) {
  // A KR device lists three products; a US device lists two, as kStarterPack is not sold there.
  const auto kr = productList("KR", "KR");
  const auto us = productList("US", "US");
  ASSERT_EQ(kr.size(), 1u);
  ASSERT_EQ(us.size(), 1u);
  const json krList = json::parse(kr[0]);
  const json usList = json::parse(us[0]);
  ASSERT_TRUE(krList.is_array());
  EXPECT_EQ(krList.size(), 3u);
  EXPECT_EQ(usList.size(), 2u);

  // The whole KR entry for kGem100, including the currency symbol and texts from the catalog.
  EXPECT_EQ(product(krList, kGem100), (json{{"price", "1200.00"},
                                            {"currency", "KRW"},
                                            {"currency_symbol", "₩"},
                                            {"title", "100 Gems"},
                                            {"description", "A pouch of 100 gems"},
                                            {"productId", kGem100}}));
  const json usGem = product(usList, kGem100);
  EXPECT_EQ(usGem["price"], "0.99");
  EXPECT_EQ(usGem["currency"], "USD");
  EXPECT_EQ(usGem["currency_symbol"], "$");
  EXPECT_EQ(usGem["title"], "100 Gems");
  EXPECT_EQ(product(usList, kGem500)["price"], "4.99");
  EXPECT_EQ(product(krList, kGem500)["price"], "5900.00");
}

TEST_F(ProductListTest, ListsWithoutProductsAndStoreFailures) {
  struct Case {
    const char* name;
    json store;
    const char* region;
    const char* country;
    std::vector<std::string> heard;
  };
  // No list for the country is heard as "{}", a store knowing no product as "[]", and a failed
  // store request as a billing code "-1".
  const Case cases[] = {
      {"no list for the country", json::object(), "KR", "FR", {"{}"}},
      {"no product known to the store", {{"products", json::array()}}, "KR", "KR", {"[]"}},
      {"the store fails the request", {{"productsRequest", "fail"}}, "KR", "KR", {"billing:-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configureStore(c.store);
    EXPECT_EQ(productList(c.region, c.country), c.heard);
  }
  // A region where only part of the list is sold gives that part.
  configureStore(json::object());
  // A JP device asking for the US list gets only what the store sells in JP, in yen.
  const auto jp = productList("JP", "US");
  ASSERT_EQ(jp.size(), 1u);
  const json list = json::parse(jp[0]);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["price"], "160.00");
  EXPECT_EQ(list[0]["currency_symbol"], "¥");
}

TEST_F(ProductListTest, OverlappingRequestsEachHearTheirOwnAnswerOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> calls;  // "list:<country>" or "buy:<product>", at once
    bool firstListAnsweredLast;      // the server holds back the first list request
    std::vector<std::size_t> listSizes;
    std::vector<std::string> billing;
  };
  const Case cases[] = {
      {"two lists", {"list:KR", "list:US"}, false, {2, 3}, {}},
      {"two lists, the first answered last", {"list:KR", "list:US"}, true, {2, 3}, {}},
      {"a list and a country without one", {"list:KR", "list:FR"}, true, {0, 3}, {}},
      {"a purchase, then a list", {"buy:" + std::string(kGem100), "list:KR"}, false, {3}, {"0"}},
      {"a list, then a purchase", {"list:US", "buy:" + std::string(kGem500)}, true, {2}, {"0"}},
  };
  setRegion("KR");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services_->events.clear();
    if (c.firstListAnsweredLast)
      server().faults().arm("/v1.0/product/list", {FaultKind::kDelay, 1, 300});
    for (const auto& call : c.calls) {
      const auto colon = call.find(':');
      // Splits "list:KR" into "list" and "KR".
      const std::string what = call.substr(0, colon), arg = call.substr(colon + 1);
      if (what == "list") {
        RIDOR::GetAllProducts(arg);
      } else {
        RIDOR::PurchaseItem(arg);
      }
    }
    // Waits for as many lists and billing codes as the case expects.
    ASSERT_TRUE(finish([&] {
      return heard("products:").size() >= c.listSizes.size() &&
             heard("billing:").size() >= c.billing.size();
    }));
    drainStore();
    std::vector<std::size_t> sizes;
    for (const auto& text : heard("products:")) {
      const json list = json::parse(text);
      // A non-array answer, such as "{}" for a country without a list, counts as size 0.
      sizes.push_back(list.is_array() ? list.size() : 0);
    }
    // Sorted because the order of the answers depends on timing, which the case sets up to vary.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, c.listSizes);
    // Exactly the expected purchase codes: no list answer was delivered as a billing event, and no
    // answer twice.
    EXPECT_EQ(heard("billing:"), c.billing);
  }
}

}  // namespace
