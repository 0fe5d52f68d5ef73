#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/services/service_support.h"

// The phone's store: products with local prices, a payment queue with its
// observers, transactions and their receipts. Its configuration is
// "Store.json" in the services folder of the application home:
//
//   { "canMakePayments": true,
//     "products": [ { "productId": "com.example.gem100", "title": "100 Gems",
//                     "description": "A pouch of gems",
//                     "prices": { "KR": 1200, "US": 0.99 } } ],
//     "result": "purchase",      what a payment ends in: "purchase",
//                                "fail" (with "errorCode", "errorMessage"),
//                                "cancel" or "deferred"
//     "productsRequest": "answer",   or "fail": every products request fails
//     "interactive": false,      true: a purchase sheet waits for a person
//     "receiptKey": "...",       the key that signs receipts (shared with the
//                                platform server that verifies them)
//     "bundleId": "..." }        defaults to the main bundle's identifier
//
// A product is sold in the regions it has a price for; the price locale
// (currency code and symbol) follows the device's region. Transactions that
// are not finished are kept in "Store.state.json" and delivered again to
// the observers of the next launch, until they are finished. Products
// answers, request failures and transaction updates arrive on the services'
// own thread (ServiceQueue), never on the main thread.
namespace device::services {

inline constexpr const char* kStoreService = "Store";
inline constexpr const char* kStoreErrorDomain = "SKErrorDomain";

enum StoreErrorCode : int {
  kStoreErrorUnknown = 0,
  kStoreErrorClientInvalid = 1,
  kStoreErrorPaymentCancelled = 2,
  kStoreErrorPaymentInvalid = 3,
  kStoreErrorPaymentNotAllowed = 4,
  kStoreErrorProductNotAvailable = 5,
};

struct PriceLocale {
  std::string regionCode;
  std::string currencyCode;    // "KRW"
  std::string currencySymbol;  // "₩"
  // The locale of a region: its currency; unknown regions use US dollars.
  static PriceLocale forRegion(const std::string& regionCode);
  // The device's region (its region setting, else its first language's).
  static PriceLocale current();
};

struct StoreProduct {
  std::string productIdentifier;
  std::string localizedTitle;
  std::string localizedDescription;
  double price = 0;
  PriceLocale priceLocale;
  // "<StoreProduct: id, title, 1200.00 KRW>" for log lines.
  std::string description() const;
};

struct ProductsResponse {
  std::vector<StoreProduct> products;
  std::vector<std::string> invalidProductIdentifiers;
  // The list of products, as a log line shows it.
  std::string productsDescription() const;
};

class ProductsRequest;

class ProductsRequestDelegate {
 public:
  virtual ~ProductsRequestDelegate() = default;
  virtual void productsRequestDidReceiveResponse(ProductsRequest& request,
                                                 const ProductsResponse& response) = 0;
  virtual void requestDidFailWithError(ProductsRequest& request, const ServiceError& error) = 0;
};

// Asks the store about a set of product identifiers. The request keeps
// itself alive until it has answered its delegate once.
class ProductsRequest : public std::enable_shared_from_this<ProductsRequest> {
 public:
  static std::shared_ptr<ProductsRequest> make(std::set<std::string> productIdentifiers);
  void setDelegate(std::weak_ptr<ProductsRequestDelegate> delegate) { delegate_ = delegate; }
  void start();
  const std::set<std::string>& productIdentifiers() const { return identifiers_; }

 private:
  explicit ProductsRequest(std::set<std::string> ids) : identifiers_(std::move(ids)) {}
  std::set<std::string> identifiers_;
  std::weak_ptr<ProductsRequestDelegate> delegate_;
  bool started_ = false;
};

struct Payment {
  std::string productIdentifier;
  int quantity = 1;
  // An opaque text of the app's own, kept with the transaction (also across
  // launches) so that the app can tell which of its purchases it belongs to.
  std::string applicationUsername;
  static Payment withProduct(const StoreProduct& product) {
    return Payment{product.productIdentifier, 1, {}};
  }
};

enum class TransactionState : int {
  Purchasing = 0,
  Purchased = 1,
  Failed = 2,
  Restored = 3,
  Deferred = 4,
};

struct PaymentTransaction {
  std::string transactionIdentifier;
  Payment payment;
  TransactionState transactionState = TransactionState::Purchasing;
  std::optional<ServiceError> error;  // set for Failed
  std::string transactionReceipt;     // the receipt's bytes; set for Purchased and Restored
  std::string transactionDate;
  // "<PaymentTransaction: id, product, state>" for log lines.
  std::string description() const;
};

using TransactionList = std::vector<std::shared_ptr<PaymentTransaction>>;
class PaymentQueue;

class PaymentTransactionObserver {
 public:
  virtual ~PaymentTransactionObserver() = default;
  virtual void updatedTransactions(PaymentQueue& queue, const TransactionList& transactions) = 0;
  virtual void restoreCompletedTransactionsFailed(PaymentQueue& queue, const ServiceError& error) {}
  virtual void restoreCompletedTransactionsFinished(PaymentQueue& queue) {}
};

class PaymentQueue {
 public:
  // The queue of this launch: one per application home, so that a new home
  // (a test's, or the next launch's) starts with what that home holds.
  static PaymentQueue& defaultQueue();
  // Whether this device may pay ("canMakePayments" of the configuration).
  static bool canMakePayments();

  // An observer added twice is one observer. The first observer of a launch
  // receives the transactions that earlier launches left unfinished.
  void addTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer);
  void removeTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer);
  void addPayment(const Payment& payment);
  // Takes a purchased, failed or restored transaction off the queue for
  // good; finishing one that is still purchasing or deferred does nothing.
  void finishTransaction(const std::shared_ptr<PaymentTransaction>& transaction);
  // Delivers a restored transaction for every purchase of a
  // non-consumable product made on this device, then the end of the restore.
  void restoreCompletedTransactions();
  // The transactions not finished yet.
  TransactionList transactions() const;
  std::string description() const { return "<PaymentQueue: default>"; }

  // A queue reads what earlier launches left in the home at its first use;
  // the default queue is the one of this launch.
  PaymentQueue() = default;
  PaymentQueue(const PaymentQueue&) = delete;
  PaymentQueue& operator=(const PaymentQueue&) = delete;

 private:
  void loadPendingLocked();
  void saveLocked();
  void deliver(const TransactionList& transactions);
  std::vector<std::shared_ptr<PaymentTransactionObserver>> liveObservers() const;
  void settle(const std::shared_ptr<PaymentTransaction>& transaction, const nlohmann::json& config,
              bool proceed);

  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<PaymentTransactionObserver>> observers_;
  TransactionList pending_;
  std::set<std::string> earlier_;  // unfinished transactions of earlier launches
  bool loaded_ = false;
  bool handedOver_ = false;  // those went to the first observer of this launch
};

}  // namespace device::services
