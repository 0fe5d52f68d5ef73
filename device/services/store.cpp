#include "device/services/store.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "common/receipt.h"
#include "device/foundation/app_home.h"
#include "device/foundation/bundle.h"
#include "device/foundation/device_profile.h"
#include "device/foundation/run_loop.h"
#include "device/foundation/system_facts.h"
#include "device/ui/application.h"

namespace device::services {

using nlohmann::json;

namespace {

// The state file: the unfinished and the bought transactions.
const StoredShape kStoreState{{{"pending", JSONKind::List}, {"history", JSONKind::List}}};

struct Currency {
  const char* code;
  const char* symbol;
};

// The currencies of the regions a test or a person is likely to pick.
const std::map<std::string, Currency>& regionCurrencies() {
  static const std::map<std::string, Currency> table = {
      {"KR", {"KRW", "₩"}},   {"US", {"USD", "$"}},   {"JP", {"JPY", "¥"}},
      {"CN", {"CNY", "¥"}},   {"TW", {"TWD", "$"}},   {"HK", {"HKD", "HK$"}},
      {"GB", {"GBP", "£"}},   {"DE", {"EUR", "€"}},   {"FR", {"EUR", "€"}},
      {"ES", {"EUR", "€"}},   {"IT", {"EUR", "€"}},   {"NL", {"EUR", "€"}},
      {"CA", {"CAD", "CA$"}}, {"AU", {"AUD", "A$"}},  {"SG", {"SGD", "SGD"}},
      {"TH", {"THB", "฿"}},   {"VN", {"VND", "₫"}},   {"IN", {"INR", "₹"}},
      {"BR", {"BRL", "R$"}},  {"RU", {"RUB", "RUB"}},
  };
  return table;
}

std::string formatPrice(double price) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", price);
  return text;
}

const char* stateName(TransactionState state) {
  switch (state) {
    case TransactionState::Purchasing:
      return "purchasing";
    case TransactionState::Purchased:
      return "purchased";
    case TransactionState::Failed:
      return "failed";
    case TransactionState::Restored:
      return "restored";
    case TransactionState::Deferred:
      return "deferred";
  }
  return "unknown";
}

// The catalog entry of a product, when the configuration lists it.
std::optional<json> catalogEntry(const json& config, const std::string& productId) {
  auto products = config.find("products");
  if (products == config.end() || !products->is_array()) return std::nullopt;
  for (const auto& entry : *products) {
    if (entry.is_object() && configText(entry, "productId") == productId) return entry;
  }
  return std::nullopt;
}

// The product as sold in the device's region; absent when the store does
// not know it or has no price for that region.
std::optional<StoreProduct> productFor(const json& config, const std::string& productId) {
  auto entry = catalogEntry(config, productId);
  if (!entry) return std::nullopt;
  StoreProduct product;
  product.productIdentifier = productId;
  product.priceLocale = PriceLocale::current();
  auto prices = entry->find("prices");
  if (prices == entry->end() || !prices->is_object()) return std::nullopt;
  auto price = prices->find(product.priceLocale.regionCode);
  if (price == prices->end() || !price->is_number()) return std::nullopt;
  product.price = price->get<double>();
  product.localizedTitle = configText(*entry, "title").value_or("");
  product.localizedDescription = configText(*entry, "description").value_or("");
  return product;
}

bool isConsumable(const json& config, const std::string& productId) {
  auto entry = catalogEntry(config, productId);
  return !entry || configText(*entry, "type").value_or("consumable") != "nonConsumable";
}

std::string receiptFor(const json& config, const PaymentTransaction& transaction) {
  ridor::receipt::Receipt receipt;
  receipt.transactionId = transaction.transactionIdentifier;
  receipt.productId = transaction.payment.productIdentifier;
  receipt.bundleId = configText(config, "bundleId")
                         .value_or(Bundle::main().infoString("CFBundleIdentifier").value_or(""));
  receipt.purchaseDate = transaction.transactionDate;
  return ridor::receipt::makeReceipt(receipt, configText(config, "receiptKey").value_or(""));
}

json toJson(const PaymentTransaction& t) {
  json j = {{"transactionIdentifier", t.transactionIdentifier},
            {"productIdentifier", t.payment.productIdentifier},
            {"quantity", t.payment.quantity},
            {"applicationUsername", t.payment.applicationUsername},
            {"state", static_cast<int>(t.transactionState)},
            {"receipt", t.transactionReceipt},
            {"date", t.transactionDate}};
  if (t.error) j["error"] = {{"code", t.error->code}, {"message", t.error->message}};
  return j;
}

std::shared_ptr<PaymentTransaction> fromJson(const json& j) {
  if (!j.is_object()) return nullptr;
  auto id = configText(j, "transactionIdentifier");
  auto product = configText(j, "productIdentifier");
  auto state = configInt(j, "state");
  if (!id || !product || !state || *state < 0 || *state > 4) return nullptr;
  auto t = std::make_shared<PaymentTransaction>();
  t->transactionIdentifier = *id;
  t->payment = Payment{*product, configInt(j, "quantity").value_or(1),
                       configText(j, "applicationUsername").value_or("")};
  t->transactionState = static_cast<TransactionState>(*state);
  t->transactionReceipt = configText(j, "receipt").value_or("");
  t->transactionDate = configText(j, "date").value_or("");
  if (auto error = j.find("error"); error != j.end() && error->is_object()) {
    t->error = ServiceError{kStoreErrorDomain, configInt(*error, "code").value_or(0),
                            configText(*error, "message").value_or("")};
  }
  return t;
}

}  // namespace

// ------------------------------------------------------------ products

PriceLocale PriceLocale::forRegion(const std::string& regionCode) {
  const auto& table = regionCurrencies();
  auto it = table.find(regionCode);
  if (it == table.end()) return PriceLocale{regionCode, "USD", "$"};
  return PriceLocale{regionCode, it->second.code, it->second.symbol};
}

PriceLocale PriceLocale::current() {
  const auto profile = DeviceProfile::current();
  std::string region = profile.regionCode.value_or("");
  if (region.empty() && !profile.preferredLanguages.empty()) {
    region = LanguageTag::parse(profile.preferredLanguages.front()).region;
  }
  return forRegion(region.empty() ? "US" : region);
}

std::string StoreProduct::description() const {
  return "<StoreProduct: " + productIdentifier + ", " + localizedTitle + ", " + formatPrice(price) +
         " " + priceLocale.currencyCode + ">";
}

std::string ProductsResponse::productsDescription() const {
  std::string text = "(";
  for (size_t i = 0; i < products.size(); ++i) {
    text += (i ? ",\n    " : "\n    ") + products[i].description();
  }
  return text + (products.empty() ? ")" : "\n)");
}

std::shared_ptr<ProductsRequest> ProductsRequest::make(std::set<std::string> productIdentifiers) {
  return std::shared_ptr<ProductsRequest>(new ProductsRequest(std::move(productIdentifiers)));
}

void ProductsRequest::start() {
  if (started_) return;
  started_ = true;
  const json config = readServiceConfig(kStoreService);
  ServiceQueue::shared().post([self = shared_from_this(), config] {
    auto delegate = self->delegate_.lock();
    if (!delegate) return;
    if (configText(config, "productsRequest") == "fail") {
      delegate->requestDidFailWithError(*self, ServiceError{kStoreErrorDomain, kStoreErrorUnknown,
                                                            "Cannot connect to the store."});
      return;
    }
    ProductsResponse response;
    for (const auto& id : self->identifiers_) {
      if (auto product = productFor(config, id)) {
        response.products.push_back(*product);
      } else {
        response.invalidProductIdentifiers.push_back(id);
      }
    }
    delegate->productsRequestDidReceiveResponse(*self, response);
  });
}

std::string PaymentTransaction::description() const {
  return "<PaymentTransaction: " + transactionIdentifier + ", " + payment.productIdentifier + ", " +
         stateName(transactionState) + ">";
}

// ------------------------------------------------------------ payment queue

PaymentQueue& PaymentQueue::defaultQueue() {
  static std::mutex mutex;
  static std::unique_ptr<PaymentQueue> queue;
  // Tasks already posted on the services' thread may still refer to the
  // queue of an earlier home: those queues are kept, not destroyed.
  static std::vector<std::unique_ptr<PaymentQueue>> retired;
  static unsigned generation = ~0u;
  std::lock_guard lock(mutex);
  if (!queue || generation != AppHome::generation()) {
    if (queue) retired.push_back(std::move(queue));
    generation = AppHome::generation();
    queue = std::make_unique<PaymentQueue>();
  }
  return *queue;
}

bool PaymentQueue::canMakePayments() {
  return configFlag(readServiceConfig(kStoreService), "canMakePayments", true);
}

void PaymentQueue::loadPendingLocked() {
  if (loaded_) return;
  loaded_ = true;
  const json state = readServiceState(kStoreService, kStoreState);
  if (auto list = state.find("pending"); list != state.end() && list->is_array()) {
    for (const auto& entry : *list) {
      if (auto t = fromJson(entry)) {
        earlier_.insert(t->transactionIdentifier);
        pending_.push_back(t);
      }
    }
  }
}

void PaymentQueue::saveLocked() {
  json state = readServiceState(kStoreService, kStoreState);
  json pending = json::array();
  for (const auto& t : pending_) pending.push_back(toJson(*t));
  state["pending"] = std::move(pending);
  writeServiceState(kStoreService, state);
}

void PaymentQueue::addTransactionObserver(
    const std::shared_ptr<PaymentTransactionObserver>& observer) {
  if (!observer) return;
  TransactionList unfinished;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : observers_) {
      if (weak.lock() == observer) return;
    }
    observers_.push_back(observer);
    loadPendingLocked();
    if (handedOver_) return;
    handedOver_ = true;
    for (const auto& t : pending_) {
      if (earlier_.count(t->transactionIdentifier)) unfinished.push_back(t);
    }
  }
  if (!unfinished.empty()) deliver(std::move(unfinished));
}

void PaymentQueue::removeTransactionObserver(
    const std::shared_ptr<PaymentTransactionObserver>& observer) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [&](const auto& weak) {
    auto shown = weak.lock();
    return !shown || shown == observer;
  });
}

std::vector<std::shared_ptr<PaymentTransactionObserver>> PaymentQueue::liveObservers() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<PaymentTransactionObserver>> observers;
  for (const auto& weak : observers_) {
    if (auto o = weak.lock()) observers.push_back(o);
  }
  return observers;
}

void PaymentQueue::deliver(const TransactionList& transactions) {
  // Observers get the transactions as they are now: a later change of state
  // arrives as an update of its own, never by changing what was delivered.
  TransactionList snapshot;
  {
    std::lock_guard lock(mutex_);
    for (const auto& t : transactions) snapshot.push_back(std::make_shared<PaymentTransaction>(*t));
  }
  ServiceQueue::shared().post([this, snapshot = std::move(snapshot)] {
    for (const auto& o : liveObservers()) o->updatedTransactions(*this, snapshot);
  });
}

void PaymentQueue::addPayment(const Payment& payment) {
  auto transaction = std::make_shared<PaymentTransaction>();
  transaction->transactionIdentifier = makeUUIDString();
  transaction->payment = payment;
  transaction->transactionDate = ridor::receipt::currentPurchaseDate();
  {
    std::lock_guard lock(mutex_);
    loadPendingLocked();
    pending_.push_back(transaction);
    saveLocked();
  }
  deliver({transaction});

  const json config = readServiceConfig(kStoreService);
  if (!configFlag(config, "interactive", false)) {
    settle(transaction, config, true);
    return;
  }
  // A purchase sheet on top of the app's screens; the person buys or
  // cancels. It is shown and answered on the main thread.
  RunLoop::main().post([this, transaction, config] {
    auto top = ui::Application::shared().topViewController();
    auto product = productFor(config, transaction->payment.productIdentifier);
    if (!top) return settle(transaction, config, false);
    const std::string what = product ? product->localizedTitle + " for " +
                                           product->priceLocale.currencySymbol +
                                           formatPrice(product->price)
                                     : transaction->payment.productIdentifier;
    auto sheet = std::make_shared<ServiceScreen>("Confirm Your In-App Purchase",
                                                 "Do you want to buy one " + what + "?", "Buy");
    sheet->onFinish = [this, transaction, config,
                       weakSheet = std::weak_ptr<ServiceScreen>(sheet)](bool proceed) {
      if (auto shown = weakSheet.lock(); shown && shown->presentingViewController())
        shown->dismissViewController(true);
      settle(transaction, config, proceed);
    };
    top->presentViewController(sheet, true);
  });
}

void PaymentQueue::settle(const std::shared_ptr<PaymentTransaction>& transaction,
                          const json& config, bool proceed) {
  const std::string result = proceed ? configText(config, "result").value_or("purchase") : "cancel";
  {
    std::lock_guard lock(mutex_);
    if (result == "cancel") {
      transaction->transactionState = TransactionState::Failed;
      transaction->error = ServiceError{kStoreErrorDomain, kStoreErrorPaymentCancelled,
                                        "The payment was cancelled."};
    } else if (result == "fail") {
      transaction->transactionState = TransactionState::Failed;
      transaction->error = ServiceError{
          kStoreErrorDomain, configInt(config, "errorCode").value_or(kStoreErrorUnknown),
          configText(config, "errorMessage").value_or("The purchase failed.")};
    } else if (result == "deferred") {
      transaction->transactionState = TransactionState::Deferred;
    } else if (!productFor(config, transaction->payment.productIdentifier)) {
      transaction->transactionState = TransactionState::Failed;
      transaction->error = ServiceError{kStoreErrorDomain, kStoreErrorProductNotAvailable,
                                        "The product is not available in the store."};
    } else {
      transaction->transactionState = TransactionState::Purchased;
      transaction->transactionReceipt = receiptFor(config, *transaction);
      if (!isConsumable(config, transaction->payment.productIdentifier)) {
        json state = readServiceState(kStoreService, kStoreState);
        json& history = state["history"];
        if (!history.is_array()) history = json::array();
        history.push_back(toJson(*transaction));
        writeServiceState(kStoreService, state);
      }
    }
    saveLocked();
  }
  deliver({transaction});
}

void PaymentQueue::finishTransaction(const std::shared_ptr<PaymentTransaction>& transaction) {
  if (!transaction) return;
  std::lock_guard lock(mutex_);
  const auto state = transaction->transactionState;
  if (state == TransactionState::Purchasing || state == TransactionState::Deferred) return;
  const auto before = pending_.size();
  std::erase_if(pending_, [&](const auto& t) {
    return t->transactionIdentifier == transaction->transactionIdentifier;
  });
  if (pending_.size() != before) saveLocked();
}

void PaymentQueue::restoreCompletedTransactions() {
  const json state = readServiceState(kStoreService, kStoreState);
  TransactionList restored;
  if (auto history = state.find("history"); history != state.end() && history->is_array()) {
    for (const auto& entry : *history) {
      auto original = fromJson(entry);
      if (!original) continue;
      auto t = std::make_shared<PaymentTransaction>(*original);
      t->transactionIdentifier = makeUUIDString();
      t->transactionState = TransactionState::Restored;
      restored.push_back(t);
    }
  }
  {
    std::lock_guard lock(mutex_);
    loadPendingLocked();
    for (const auto& t : restored) pending_.push_back(t);
    saveLocked();
  }
  if (!restored.empty()) deliver(restored);
  ServiceQueue::shared().post([this] {
    for (const auto& o : liveObservers()) o->restoreCompletedTransactionsFinished(*this);
  });
}

TransactionList PaymentQueue::transactions() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

}  // namespace device::services
