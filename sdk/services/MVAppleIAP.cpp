#include "sdk/services/MVAppleIAP.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/receipt.h"
#include "device/foundation/stored_json.h"
#include "device/foundation/run_loop.h"
#include "device/foundation/secure_store.h"
#include "device/foundation/system_facts.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVSecret.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVBilling.h"
#include "sdk/platform/MVPlatformAPI.h"

using namespace device::services;
using nlohmann::json;

namespace {

// The purchases this app has paid for and not yet seen finished: the
// reference the payment carries → its product and the server's payment key.
// They sit in the secure store, since a payment key is a secret, and they
// outlive the process, so a transaction left unfinished by a launch that
// died is verified with its own purchase at the next launch.
constexpr const char* kPurchasesItem = MVAppleIAP::kPurchasesItem;

// `onDisk` waits until the file holds them: a payment is about to be taken,
// and a launch that dies right after it must still find its purchase.
void savePurchases(const json& purchases, bool onDisk = false) {
  auto& store = device::SecureStore::shared();
  if (purchases.empty()) {
    store.removeValue(kPurchasesItem);
  } else if (!store.setValue(kPurchasesItem, purchases.dump()) || (onDisk && !store.flush())) {
    MVLog::pushLog("[MVAppleIAP] the purchase could not be kept for a later launch.");
  }
}

// A kept purchase holds its product and payment key as texts.
bool isSoundPurchase(const json& purchase) {
  if (!purchase.is_object()) return false;
  for (const char* key : {"productID", "paymentKey"}) {
    auto it = purchase.find(key);
    if (it == purchase.end() || !it->is_string()) return false;
  }
  return true;
}

// The kept purchases. Damaged ones (the item is no JSON object, or a
// purchase's fields are not texts) are logged and dropped from the store:
// nothing could be verified with them.
json savedPurchases() {
  auto text = device::SecureStore::shared().value(kPurchasesItem);
  if (!text) return json::object();
  auto parsed = device::parseStoredJSON(*text);
  json purchases = parsed ? std::move(*parsed) : json();
  if (!purchases.is_object()) {
    MVLog::pushLog("[MVAppleIAP] the kept purchases are damaged and dropped.");
    device::SecureStore::shared().removeValue(kPurchasesItem);
    return json::object();
  }
  bool dropped = false;
  for (auto it = purchases.begin(); it != purchases.end();) {
    if (isSoundPurchase(*it)) {
      ++it;
      continue;
    }
    MVLog::pushLog("[MVAppleIAP] a damaged kept purchase is dropped : %@", it.key());
    it = purchases.erase(it);
    dropped = true;
  }
  if (dropped) savePurchases(purchases);
  return purchases;
}

std::string priceText(double price) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", price);
  return text;
}

std::string identifiersText(const std::vector<std::string>& ids) {
  std::string text = "(";
  for (size_t i = 0; i < ids.size(); ++i) text += (i ? ",\n    " : "\n    ") + ids[i];
  return text + (ids.empty() ? ")" : "\n)");
}

}  // namespace

void tellBilling(int code) {
  RIDOR::sharedManager().notifyDelegate(RIDORDelegate::Op::didFinishedBilling,
                                        [code](RIDORDelegate& d) { d.didFinishedBilling(code); });
}

std::shared_ptr<MVAppleIAP> MVAppleIAP::sharedInstance() {
  static const std::shared_ptr<MVAppleIAP> instance(new MVAppleIAP());
  return instance;
}

bool MVAppleIAP::canMakePurchases() {
  return PaymentQueue::canMakePayments();
}

void MVAppleIAP::observeTransactions() {
  auto& queue = PaymentQueue::defaultQueue();
  queue.addTransactionObserver(sharedInstance());
  // Purchased transactions that are still on the queue and not being
  // verified (they came while nobody was signed in) are verified now.
  TransactionList waiting;
  for (const auto& t : queue.transactions()) {
    if (t->transactionState == TransactionState::Purchased) waiting.push_back(t);
  }
  if (waiting.empty()) return;
  device::RunLoop::main().post([self = sharedInstance(), waiting] {
    for (const auto& t : waiting) self->completeTransaction(t);
  });
}

void MVAppleIAP::rememberPurchase() {
  forgetPurchase(reference_);
  reference_ = device::makeUUIDString();
  const MVBilling& billing = MVBilling::sharedInstance();
  json purchases = savedPurchases();
  purchases[reference_] = {{"productID", billing.productID}, {"paymentKey", billing.paymentKey}};
  savePurchases(purchases, true);
}

void MVAppleIAP::forgetPurchase(const std::string& reference) {
  if (reference.empty()) return;
  json purchases = savedPurchases();
  if (purchases.erase(reference) > 0) savePurchases(purchases);
}

void MVAppleIAP::purchaseItem(const std::string& productID) {
  // Both refusals tell the game the purchase failed: the server has opened
  // it already, and a game left without an answer would wait for good.
  if (!canMakePurchases()) {
    MVLog::pushLog("[purchaseItem] IAP is disabled. - %@", productID);
    return tellBilling(-1);
  }
  if (productID.empty()) return tellBilling(-1);
  MVBilling::sharedInstance().productID = productID;
  // The purchase is kept under a reference of ours from here on, so that
  // a transaction of another purchase handled meanwhile cannot change
  // which payment key this one is verified with.
  sharedInstance()->rememberPurchase();
  observeTransactions();
  requestProUpgradeProductData(productID);
  MVLog::pushLog("[MVAppleIAP] purchaseItem : %@", productID);
}

void MVAppleIAP::requestProUpgradeProductData(const std::string& productID) {
  MVLog::pushLog("[MVAppleIAP] requestProUpgradeProductData : %@", productID);
  sharedInstance()->startProductsRequest({productID}, false);
}

void MVAppleIAP::getAllProducts(const std::vector<std::string>& productIDs) {
  MVLog::pushLog("[MVAppleIAP] getAllProducts : %@", identifiersText(productIDs));
  if (productIDs.empty()) return;
  sharedInstance()->startProductsRequest({productIDs.begin(), productIDs.end()}, true);
}

void MVAppleIAP::startProductsRequest(std::set<std::string> productIDs, bool onlyProducts) {
  auto request = ProductsRequest::make(std::move(productIDs));
  if (onlyProducts) {
    listRequests_.insert(request);
  } else {
    purchaseRequest_ = request;
  }
  request->setDelegate(weak_from_this());
  request->start();
}

void MVAppleIAP::startPurchase(const StoreProduct& product) {
  MVLog::pushLog("[startPurchase] start to purchase item : %@", product.description());
  // The payment carries a reference of ours; the purchase it stands for is
  // kept under it until its transaction is finished.
  Payment payment = Payment::withProduct(product);
  auto self = sharedInstance();
  if (self->reference_.empty()) self->rememberPurchase();
  payment.applicationUsername = self->reference_;
  // The payment now carries the reference: its transaction forgets it.
  self->reference_.clear();
  PaymentQueue::defaultQueue().addPayment(payment);
}

void MVAppleIAP::restoreCompletedTranscations() {
  MVLog::pushLog("[MVAppleIAP] restoreCompletedTranscations");
  observeTransactions();
  PaymentQueue::defaultQueue().restoreCompletedTransactions();
}

// ------------------------------------------------ the store's callbacks

void MVAppleIAP::productsRequestDidReceiveResponse(ProductsRequest& request,
                                                   const ProductsResponse& response) {
  device::RunLoop::main().post([self = shared_from_this(), request = request.shared_from_this(),
                                response] { self->didReceiveResponse(request, response); });
}

void MVAppleIAP::requestDidFailWithError(ProductsRequest& request, const ServiceError& error) {
  device::RunLoop::main().post([self = shared_from_this(), request = request.shared_from_this(),
                                error] { self->didFailWithError(request, error); });
}

void MVAppleIAP::updatedTransactions(PaymentQueue&, const TransactionList& transactions) {
  device::RunLoop::main().post([self = shared_from_this(), transactions] {
    self->paymentQueueUpdatedTransactions(transactions);
  });
}

void MVAppleIAP::restoreCompletedTransactionsFailed(PaymentQueue& queue,
                                                    const ServiceError& error) {
  device::RunLoop::main().post([error, &queue] {
    MVLog::pushLog("restoreCompletedTransactionsFailedWithError : %@", error.message);
    // A purchased transaction waits for its verification; only the
    // verification's answer may finish it.
    for (const auto& t : queue.transactions())
      if (t->transactionState != TransactionState::Purchased) queue.finishTransaction(t);
  });
}

void MVAppleIAP::restoreCompletedTransactionsFinished(PaymentQueue& queue) {
  device::RunLoop::main().post([description = queue.description()] {
    MVLog::pushLog("[productsRequest] paymentQueueRestoreCompletedTransactionsFinished : %@",
                   description);
  });
}

// ------------------------------------------------ products answers

void MVAppleIAP::didReceiveResponse(const std::shared_ptr<ProductsRequest>& request,
                                    const ProductsResponse& response) {
  MVLog::pushLog("[productsRequest] response : %@", response.productsDescription());
  // Each answer is read for the request it answers: product lists and a
  // purchase may overlap, and each hears its own outcome.
  if (listRequests_.erase(request) > 0) return sendProductList(response);
  if (request != purchaseRequest_) {
    // A later purchase has replaced this one and taken the purchase record:
    // no payment may follow, and the game hears that it failed.
    MVLog::pushLog("[productsRequest] a later purchase has started; this purchase has failed.");
    return tellBilling(-1);
  }
  purchaseRequest_.reset();

  if (!response.invalidProductIdentifiers.empty() || response.products.empty()) {
    // No payment follows: the purchase's reference is not needed any more.
    forgetPurchase(reference_);
    reference_.clear();
  }
  if (!response.invalidProductIdentifiers.empty()) {
    MVLog::pushLog("[productsRequest] invalid ProductID.");
    return tellBilling(-1);
  }
  if (response.products.empty()) {
    MVLog::pushLog("[productsRequest] didReceiveResponse... products is none.");
    return tellBilling(-1);
  }
  const StoreProduct& product = response.products.front();
  MVBilling& billing = MVBilling::sharedInstance();
  billing.productPrice = priceText(product.price);
  billing.productCurrency = product.priceLocale.currencyCode;
  MVLog::pushLog("[productsRequest] price : %@, currency : %@", billing.productPrice,
                 billing.productCurrency);
  startPurchase(product);
}

void MVAppleIAP::didFailWithError(const std::shared_ptr<ProductsRequest>& request,
                                  const ServiceError& error) {
  // A failed product list, the purchase in flight, or a purchase that a
  // later one replaced: each is told once that it failed.
  if (listRequests_.erase(request) == 0 && request == purchaseRequest_) {
    purchaseRequest_.reset();
    forgetPurchase(reference_);
    reference_.clear();
  }
  tellBilling(-1);
  MVLog::pushLog("[didFailWithError] error : %@", error.message);
}

void MVAppleIAP::sendProductList(const ProductsResponse& response) {
  MVLog::pushLog("[productsRequest] response.products : %@", response.productsDescription());
  json list = json::array();
  for (const StoreProduct& product : response.products) {
    const std::string price = priceText(product.price);
    const auto& locale = product.priceLocale;
    MVLog::pushLog("[productsRequest] price : %@, currency : %@, symbol : %@", price,
                   locale.currencyCode, locale.currencySymbol);
    MVLog::pushLog("[productsRequest] localizedTitle : %@", product.localizedTitle);
    MVLog::pushLog("[productsRequest] localizedDescription : %@", product.localizedDescription);
    MVLog::pushLog("[productsRequest] productIdentifiery : %@", product.productIdentifier);
    json entry = json::object();
    auto put = [&entry](const char* key, const std::string& value) {
      if (!value.empty()) entry[key] = value;
    };
    put("price", price);
    put("currency", locale.currencyCode);
    put("currency_symbol", locale.currencySymbol);
    put("title", product.localizedTitle);
    put("description", product.localizedDescription);
    put("productId", product.productIdentifier);
    list.push_back(std::move(entry));
  }
  const std::string text = list.dump(2, ' ', false, json::error_handler_t::replace);
  MVLog::pushLog("[productsRequest] ret : %@", text);
  device::RunLoop::main().post([text] {
    RIDOR::sharedManager().notifyDelegate(
        RIDORDelegate::Op::didFinishedGetAllProducts,
        [&text](RIDORDelegate& d) { d.didFinishedGetAllProducts(text); });
  });
}

// ------------------------------------------------ transactions

void MVAppleIAP::paymentQueueUpdatedTransactions(const TransactionList& transactions) {
  for (const auto& t : transactions) {
    switch (t->transactionState) {
      case TransactionState::Purchased:
        completeTransaction(t);
        break;
      case TransactionState::Failed:
        failedTransaction(t);
        break;
      case TransactionState::Restored:
        restoreTransaction(t);
        break;
      case TransactionState::Purchasing:
      case TransactionState::Deferred:
        break;
    }
  }
}

MVPaidPurchase MVAppleIAP::adoptPurchase(const Transaction& transaction) {
  MVBilling& billing = MVBilling::sharedInstance();
  const std::string& reference = transaction->payment.applicationUsername;
  if (!reference.empty()) {
    const json purchases = savedPurchases();
    if (auto saved = purchases.find(reference); saved != purchases.end()) {
      billing.productID = saved->at("productID").get<std::string>();
      billing.paymentKey = saved->at("paymentKey").get<std::string>();
    }
  }
  return {billing.productID, {}, billing.paymentKey};
}

void MVAppleIAP::completeTransaction(const Transaction& transaction) {
  if (handled_.count(transaction->transactionIdentifier)) return;
  // Without a signed-in user the server cannot verify the receipt: the
  // transaction stays on the queue until the next observeTransactions.
  auto user = RIDOR::getUser();
  if (!user || !user->accessTokenPlatform || user->accessTokenPlatform->empty()) {
    MVLog::pushLog("[completeTransaction] no signed-in user; the transaction waits : %@",
                   transaction->description());
    return;
  }
  handled_.insert(transaction->transactionIdentifier);
  // At launch the transactions an earlier launch left come before the
  // server information: their verification waits for the platform address.
  RIDOR::whenPlatformAddressKnown(
      [self = shared_from_this(), transaction] { self->verifyTransaction(transaction); });
}

void MVAppleIAP::verifyTransaction(const Transaction& transaction) {
  MVLog::pushLog("[completeTransaction] transaction : %@", transaction->description());
  MVPaidPurchase paid = adoptPurchase(transaction);
  MVBilling& billing = MVBilling::sharedInstance();
  billing.purchaseReceipt.clear();
  paid.purchaseReceipt = ridor::receipt::base64Encode(transaction->transactionReceipt);
  MVLog::pushLog("[completeTransaction] transaction receipt : %@",
                 MVMaskSecret(paid.purchaseReceipt));
  billing.purchaseReceipt = paid.purchaseReceipt;
  // The transaction is verified with its own purchase: other transactions
  // handled before its answer comes (or its resend goes) fill the record
  // with theirs.
  finishTransaction(transaction, 0, paid);
}

void MVAppleIAP::failedTransaction(const Transaction& transaction) {
  const int code = transaction->error ? transaction->error->code : 0;
  MVLog::pushLog("[failedTransaction] transaction : %d", code);
  adoptPurchase(transaction);
  finishTransaction(transaction, code == kStoreErrorPaymentCancelled ? -2 : -1);
}

void MVAppleIAP::restoreTransaction(const Transaction& transaction) {
  MVLog::pushLog("[restoreTransaction] transaction : %@", transaction->description());
  finishTransaction(transaction, 1);
}

void MVAppleIAP::finishOnQueue(const Transaction& transaction) {
  PaymentQueue::defaultQueue().finishTransaction(transaction);
  forgetPurchase(transaction->payment.applicationUsername);
}

void MVAppleIAP::finishTransaction(const Transaction& transaction, int result,
                                   const MVPaidPurchase& paid) {
  if (result == 0) {
    // A purchased transaction stays on the queue, its purchase kept, until
    // the server has given its verdict: a verification that got no answer,
    // a server failure, or an app that dies before the answer, leaves it to
    // be verified again (at the next purchase or launch) instead of losing
    // a paid purchase.
    MVLog::pushLog("[finishTransaction] EBILLING_SUCCESSED");
    MVBilling::verifyPurchase(paid, [self = shared_from_this(), transaction](bool decided) {
      if (decided) return self->finishOnQueue(transaction);
      MVLog::pushLog("[finishTransaction] no verdict on the verification; the transaction waits : %@",
                     transaction->description());
      self->handled_.erase(transaction->transactionIdentifier);
    });
    return;
  }
  finishOnQueue(transaction);
  if (result != 1) {
    const auto& error = transaction->error;
    MVPlatformAPI::logIAP(std::to_string(error ? error->code : 0), error ? error->message : "");
  }
  switch (result) {
    case -2:
      MVLog::pushLog("[finishTransaction] EBILLING_CANCELED");
      break;
    case 1:
      MVLog::pushLog("[finishTransaction] EBILLING_SUCCESSED_RESTORE");
      break;
    default:
      MVLog::pushLog("[finishTransaction] CRBILLING_FAILED");
      break;
  }
  tellBilling(result);
}
