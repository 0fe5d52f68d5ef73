/*
 * Tests the simulated store service: region-priced product requests, payments whose outcome the
 * service config scripts, unfinished transactions that persist across queues and app homes,
 * restores, and purchases that wait on a confirmation sheet. StoreRecorder collects delegate and
 * observer callbacks under its mutex from whatever thread delivers them. After each callback it
 * posts an empty task to the main run loop, so a test blocked in runUntil re-checks its predicate.
 * Each StoreTest first writes the store config through configure, then acts and waits. The last
 * test checks that the shipped store catalog matches the sample server's product list.
 */
#include "device/services/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>

#include "common/receipt.h"
#include "device/foundation/device_profile.h"
#include "device/ui/application.h"
#include "testsupport/temp_home.h"

namespace {

using namespace device::services;
using nlohmann::json;

// The same key goes into the config and is used to verify receipts, so a receipt that verifies
// with it but not with another key was signed with the configured key.
const char* kKey = "store-test-receipt-key";

// gem100 has no type and is priced in three regions, starterpack is priced only in KR, and noads
// is the only nonConsumable, so only noads comes back from a restore.
json catalog() {
  return json::array({
      {{"productId", "com.ridor.sample.gem100"},
       {"title", "100 Gems"},
       {"description", "A pouch of gems"},
       {"prices", {{"KR", 1200}, {"US", 0.99}, {"JP", 160}}}},
      {{"productId", "com.ridor.sample.starterpack"},
       {"title", "Starter Pack"},
       {"prices", {{"KR", 3300}}}},
      {{"productId", "com.ridor.sample.noads"},
       {"title", "No Ads"},
       {"type", "nonConsumable"},
       {"prices", {{"KR", 2500}, {"US", 1.99}}}},
  });
}

// Records what the store tells it, from whichever thread the store uses,
// and wakes the main loop that a test waits on.
class StoreRecorder : public ProductsRequestDelegate, public PaymentTransactionObserver {
 public:
  ~StoreRecorder() override = default;
  // offMain is and-ed, so it stays true only if every response and update arrived off the main
  // thread; one main-thread delivery clears it for good.
  void productsRequestDidReceiveResponse(ProductsRequest&, const ProductsResponse& r) override {
    std::lock_guard lock(mutex);
    response = r;
    offMain = offMain && !device::RunLoop::main().isMainThread();
    device::RunLoop::main().post([] {});
  }
  // Failures wake the loop but leave offMain alone.
  void requestDidFailWithError(ProductsRequest&, const ServiceError& e) override {
    std::lock_guard lock(mutex);
    failure = e;
    device::RunLoop::main().post([] {});
  }
  void updatedTransactions(PaymentQueue&, const TransactionList& list) override {
    std::lock_guard lock(mutex);
    for (const auto& t : list) updates.push_back(t);
    offMain = offMain && !device::RunLoop::main().isMainThread();
    device::RunLoop::main().post([] {});
  }
  void restoreCompletedTransactionsFinished(PaymentQueue&) override {
    std::lock_guard lock(mutex);
    restoreFinished = true;
    device::RunLoop::main().post([] {});
  }
  // Updates are appended from the store's thread, so reads take the same lock.
  size_t updateCount() {
    std::lock_guard lock(mutex);
    return updates.size();
  }
  std::shared_ptr<PaymentTransaction> last() {
    std::lock_guard lock(mutex);
    return updates.empty() ? nullptr : updates.back();
  }

  std::mutex mutex;
  std::optional<ProductsResponse> response;
  std::optional<ServiceError> failure;
  TransactionList updates;
  bool restoreFinished = false;
  bool offMain = true;
};

class StoreTest : public testsupport::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // An empty extra gives each test the default catalog, key and bundle id before it runs.
    configure(json::object());
  }
  void configure(const json& extra) {
    json config = {{"products", catalog()}, {"receiptKey", kKey}, {"bundleId", "com.ridor.sample"}};
    // update replaces top-level keys, so a test can override fields such as "result" while keeping
    // the catalog.
    config.update(extra);
    writeServiceConfig(kStoreService, config);
  }
  void setRegion(const std::string& region) {
    auto p = device::DeviceProfile::current();
    p.regionCode = region;
    device::DeviceProfile::set(p);
  }
  // The recorder is not reset here, so a caller that reuses it must clear response first, or the
  // wait ends at once on the old answer. On failure this returns an empty response.
  ProductsResponse requestProducts(std::set<std::string> ids) {
    auto request = ProductsRequest::make(std::move(ids));
    request->setDelegate(recorder_);
    request->start();
    EXPECT_TRUE(runUntil([&] {
      std::lock_guard lock(recorder_->mutex);
      return recorder_->response || recorder_->failure;
    }));
    std::lock_guard lock(recorder_->mutex);
    return recorder_->response.value_or(ProductsResponse{});
  }
  // Waits until the store has delivered everything it had to deliver.
  void drainStore() {
    // The flag is shared-owned so the posted task can still set it after this frame could be gone.
    // Once the marker runs on ServiceQueue, work posted there before it has been handed over, as
    // long as the queue runs tasks in order.
    auto done = std::make_shared<std::atomic<bool>>(false);
    ServiceQueue::shared().post([done] {
      *done = true;
      device::RunLoop::main().post([] {});
    });
    ASSERT_TRUE(runUntil([&] { return done->load(); }));
  }
  // Buys on `queue` and waits for the update that follows "purchasing".
  std::shared_ptr<PaymentTransaction> buy(PaymentQueue& queue, const std::string& productId,
                                          const std::string& applicationUsername = "") {
    // Each payment yields two updates, "purchasing" and then its outcome, so with before = 3 the
    // wait ends at 5.
    const size_t before = recorder_->updateCount();
    queue.addPayment(Payment{productId, 1, applicationUsername});
    EXPECT_TRUE(runUntil([&] { return recorder_->updateCount() >= before + 2; }));
    return recorder_->last();
  }

  std::shared_ptr<StoreRecorder> recorder_ = std::make_shared<StoreRecorder>();
};

TEST_F(StoreTest, ProductsCarryThePriceAndCurrencyOfTheDevicesRegion) {
  struct Case {
    const char* region;
    double price;
    const char* code;
    const char* symbol;
  };
  // Expected prices are the catalog's gem100 prices for each region, e.g. KR 1200 shown as KRW
  // with the won sign.
  for (const auto& c :
       {Case{"KR", 1200, "KRW", "₩"}, Case{"US", 0.99, "USD", "$"}, Case{"JP", 160, "JPY", "¥"}}) {
    SCOPED_TRACE(c.region);
    setRegion(c.region);
    // Clears the previous region's answer so requestProducts waits for a fresh one.
    recorder_->response.reset();
    auto response = requestProducts({"com.ridor.sample.gem100"});
    ASSERT_EQ(response.products.size(), 1u);
    const auto& p = response.products[0];
    EXPECT_EQ(p.productIdentifier, "com.ridor.sample.gem100");
    EXPECT_EQ(p.localizedTitle, "100 Gems");
    EXPECT_EQ(p.localizedDescription, "A pouch of gems");
    EXPECT_DOUBLE_EQ(p.price, c.price);
    EXPECT_EQ(p.priceLocale.currencyCode, c.code);
    EXPECT_EQ(p.priceLocale.currencySymbol, c.symbol);
  }
  // Checked once, after all three requests, so any main-thread delivery fails the test.
  EXPECT_TRUE(recorder_->offMain);
}

// gem100 has a US price; starterpack is sold only in KR and the third id is not in the catalog, so
// both are listed as invalid.
TEST_F(StoreTest, UnknownProductsAndProductsNotSoldInTheRegionAreInvalid) {
  setRegion("US");
  auto response = requestProducts(
      {"com.ridor.sample.gem100", "com.ridor.sample.starterpack", "com.ridor.unknown"});
  ASSERT_EQ(response.products.size(), 1u);
  EXPECT_EQ(response.products[0].productIdentifier, "com.ridor.sample.gem100");
  EXPECT_EQ(response.invalidProductIdentifiers,
            (std::vector<std::string>{"com.ridor.sample.starterpack", "com.ridor.unknown"}));
}

// With "productsRequest" set to "fail", only the failure callback fires, and it carries the
// store's error domain.
TEST_F(StoreTest, AFailingStoreFailsTheProductsRequest) {
  configure({{"productsRequest", "fail"}});
  requestProducts({"com.ridor.sample.gem100"});
  std::lock_guard lock(recorder_->mutex);
  ASSERT_TRUE(recorder_->failure);
  EXPECT_EQ(recorder_->failure->domain, kStoreErrorDomain);
  EXPECT_FALSE(recorder_->response);
}

TEST_F(StoreTest, APaymentEndsAsTheConfigurationScripts) {
  struct Case {
    const char* result;
    TransactionState state;
    int errorCode;  // -1: no error
  };
  // errorCode 3 is configured for every case, but only "fail" reports it; "cancel" reports the
  // cancelled code and the others report no error.
  const Case cases[] = {
      {"purchase", TransactionState::Purchased, -1},
      {"cancel", TransactionState::Failed, kStoreErrorPaymentCancelled},
      {"fail", TransactionState::Failed, 3},
      {"deferred", TransactionState::Deferred, -1},
  };
  auto& queue = PaymentQueue::defaultQueue();
  queue.addTransactionObserver(recorder_);
  setRegion("KR");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    // Rewritten each round, so the new "result" replaces the previous one.
    configure({{"result", c.result}, {"errorCode", 3}, {"errorMessage", "Payment invalid"}});
    const size_t before = recorder_->updateCount();
    auto t = buy(queue, "com.ridor.sample.gem100");
    ASSERT_TRUE(t);
    // The first update recorded after before belongs to this purchase and must be "purchasing".
    EXPECT_EQ(recorder_->updates[before]->transactionState, TransactionState::Purchasing);
    EXPECT_EQ(t->transactionState, c.state);
    if (c.errorCode < 0) {
      EXPECT_FALSE(t->error);
    } else {
      ASSERT_TRUE(t->error);
      EXPECT_EQ(t->error->code, c.errorCode);
    }
    if (c.state == TransactionState::Purchased) {
      // The platform server is handed the receipt's bytes in Base64.
      auto receipt = ridor::receipt::verifyReceiptData(
          ridor::receipt::base64Encode(t->transactionReceipt), kKey);
      ASSERT_TRUE(receipt);
      EXPECT_EQ(receipt->productId, "com.ridor.sample.gem100");
      EXPECT_EQ(receipt->transactionId, t->transactionIdentifier);
      EXPECT_EQ(receipt->bundleId, "com.ridor.sample");
      EXPECT_FALSE(ridor::receipt::verifyReceiptData(t->transactionReceipt, "another key"));
    } else {
      EXPECT_TRUE(t->transactionReceipt.empty());
    }
    // Every transaction is finished, yet the deferred one must stay in the queue.
    queue.finishTransaction(t);
  }
  // Only the deferred transaction cannot be finished: it waits for approval.
  auto left = queue.transactions();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]->transactionState, TransactionState::Deferred);
}

TEST_F(StoreTest, PaymentsCanBeDisabled) {
  // The default config has no canMakePayments entry, and payments are then allowed.
  EXPECT_TRUE(PaymentQueue::canMakePayments());
  configure({{"canMakePayments", false}});
  EXPECT_FALSE(PaymentQueue::canMakePayments());
}

TEST_F(StoreTest, AnObserverAddedTwiceHearsEachUpdateOnce) {
  auto& queue = PaymentQueue::defaultQueue();
  queue.addTransactionObserver(recorder_);
  // Adding the same observer a second time must not make it hear updates twice; drainStore makes
  // sure no late duplicates are missed.
  queue.addTransactionObserver(recorder_);
  setRegion("KR");
  buy(queue, "com.ridor.sample.gem100");
  drainStore();
  EXPECT_EQ(recorder_->updateCount(), 2u);  // purchasing, purchased
}

TEST_F(StoreTest, UnfinishedTransactionsComeBackAtTheNextLaunchUntilFinished) {
  setRegion("KR");
  std::string id;
  {
    // A separate queue, destroyed at the end of this block without finishing its transaction.
    PaymentQueue firstLaunch;
    firstLaunch.addTransactionObserver(recorder_);
    id = buy(firstLaunch, "com.ridor.sample.gem100", "purchase-ref-1")->transactionIdentifier;
    // The app dies before it finishes the transaction.
  }
  for (int launch = 0; launch < 2; ++launch) {
    SCOPED_TRACE(launch);
    PaymentQueue next;
    auto observer = std::make_shared<StoreRecorder>();
    next.addTransactionObserver(observer);
    // Each new queue hands the stored transaction to its observer once. It is left unfinished
    // after launch 0, so launch 1 gets it again and finishes it.
    ASSERT_TRUE(runUntil([&] { return observer->updateCount() == 1; }));
    auto t = observer->last();
    EXPECT_EQ(t->transactionIdentifier, id);
    EXPECT_EQ(t->transactionState, TransactionState::Purchased);
    EXPECT_FALSE(t->transactionReceipt.empty());
    EXPECT_EQ(t->payment.applicationUsername, "purchase-ref-1");
    if (launch == 1) next.finishTransaction(t);
  }
  PaymentQueue afterFinish;
  auto observer = std::make_shared<StoreRecorder>();
  afterFinish.addTransactionObserver(observer);
  // After the finish, a new queue has nothing to deliver even once the store is drained.
  drainStore();
  EXPECT_EQ(observer->updateCount(), 0u);
  EXPECT_TRUE(afterFinish.transactions().empty());
}

TEST_F(StoreTest, TheDefaultQueueBelongsToTheApplicationHome) {
  setRegion("KR");
  auto& first = PaymentQueue::defaultQueue();
  EXPECT_EQ(&first, &PaymentQueue::defaultQueue());
  first.addTransactionObserver(recorder_);
  const auto id = buy(first, "com.ridor.sample.gem100")->transactionIdentifier;

  // Another home is another launch: its queue hands the unfinished
  // transaction to its own first observer.
  testsupport::TempDir other;
  // Copying the home keeps the stored transactions, and switching AppHome makes defaultQueue
  // return a different queue that reads them.
  std::filesystem::copy(tempPath() / "home", other.path() / "home",
                        std::filesystem::copy_options::recursive);
  device::AppHome::set(other.path() / "home");
  auto& next = PaymentQueue::defaultQueue();
  EXPECT_NE(&first, &next);
  auto observer = std::make_shared<StoreRecorder>();
  next.addTransactionObserver(observer);
  ASSERT_TRUE(runUntil([&] { return observer->updateCount() == 1; }));
  EXPECT_EQ(observer->last()->transactionIdentifier, id);
  // Switches back so the fixture's own home is in use again afterwards.
  device::AppHome::set(tempPath() / "home");
}

TEST_F(StoreTest, RestoreBringsBackNonConsumablePurchasesOnly) {
  setRegion("KR");
  auto& queue = PaymentQueue::defaultQueue();
  queue.addTransactionObserver(recorder_);
  // Both purchases are finished before the restore; only noads returns, as the one extra update.
  queue.finishTransaction(buy(queue, "com.ridor.sample.gem100"));
  queue.finishTransaction(buy(queue, "com.ridor.sample.noads"));
  const size_t before = recorder_->updateCount();
  queue.restoreCompletedTransactions();
  ASSERT_TRUE(runUntil([&] {
    std::lock_guard lock(recorder_->mutex);
    return recorder_->restoreFinished;
  }));
  ASSERT_EQ(recorder_->updateCount(), before + 1);
  auto restored = recorder_->last();
  EXPECT_EQ(restored->transactionState, TransactionState::Restored);
  EXPECT_EQ(restored->payment.productIdentifier, "com.ridor.sample.noads");
  EXPECT_TRUE(ridor::receipt::verifyReceipt(restored->transactionReceipt, kKey));
}

TEST_F(StoreTest, AnInteractivePurchaseWaitsForThePersonOnItsSheet) {
  // The purchase sheet is presented from the application's root view controller, so one must be
  // loaded first.
  auto root = std::make_shared<device::ui::ViewController>();
  device::ui::Application::shared().setRootViewController(root);
  root->loadViewIfNeeded();
  configure({{"interactive", true}});
  setRegion("KR");
  auto& queue = PaymentQueue::defaultQueue();
  queue.addTransactionObserver(recorder_);
  // The first round declines and must end Failed; the second accepts and must end Purchased.
  for (bool proceed : {false, true}) {
    SCOPED_TRACE(proceed);
    const size_t before = recorder_->updateCount();
    queue.addPayment(Payment{"com.ridor.sample.gem100", 1});
    std::shared_ptr<ServiceScreen> sheet;
    ASSERT_TRUE(runUntil([&] {
      sheet = std::dynamic_pointer_cast<ServiceScreen>(root->presentedViewController());
      return sheet != nullptr;
    }));
    // The sheet shows the KR catalog price with the won sign and two decimals.
    EXPECT_EQ(sheet->message(), "Do you want to buy one 100 Gems for ₩1200.00?");
    // After draining, only "purchasing" has arrived, which shows the outcome waits for the sheet.
    drainStore();
    EXPECT_EQ(recorder_->updateCount(), before + 1);  // purchasing only
    sheet->finish(proceed);
    ASSERT_TRUE(runUntil([&] { return recorder_->updateCount() == before + 2; }));
    EXPECT_EQ(recorder_->last()->transactionState,
              proceed ? TransactionState::Purchased : TransactionState::Failed);
    // Runs the pending dismissal so no sheet is still presented when the next round starts.
    loop().runPending();
    EXPECT_FALSE(root->presentedViewController());
  }
}

}  // namespace

namespace {

// The sample store's catalog sells what the sample platform server lists,
// at the same prices, in every region the server knows.
TEST(SampleStoreCatalog, MatchesTheSampleServersProducts) {
  // Paths are resolved from RIDOR_SOURCE_DIR, so the test reads the files in the source tree.
  auto read = [](const char* path) {
    std::ifstream in(std::string(RIDOR_SOURCE_DIR) + "/" + path);
    return json::parse(in);
  };
  const json store = read("resources/services/Store.json");
  const json server = read("server/sample-config.json");
  // Both maps are keyed by (product id, region); comparing them whole fails on a missing, extra or
  // differently priced entry. Only the server's first game is read.
  std::map<std::pair<std::string, std::string>, double> storePrices, serverPrices;
  for (const auto& p : store["products"]) {
    for (const auto& [region, price] : p["prices"].items())
      storePrices[{p["productId"], region}] = price.get<double>();
  }
  for (const auto& [region, list] : server["games"][0]["products"].items()) {
    for (const auto& p : list)
      serverPrices[{p["marketProductKey"], region}] = p["price"].get<double>();
  }
  EXPECT_EQ(storePrices, serverPrices);
  // The receipt keys must match as well, so receipts the store signs verify against the server's
  // key.
  EXPECT_EQ(store["receiptKey"], server["receiptKey"]);
}

}  // namespace
