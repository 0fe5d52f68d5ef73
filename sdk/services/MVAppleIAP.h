#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/services/store.h"
#include "sdk/platform/MVBilling.h"

// The store legs of a purchase and of the product list: the products
// requests, the payment and the transactions that come back. One instance
// for the process; it is the delegate of every products request it starts
// and the observer of the default payment queue.
//
// The store answers on its own thread. Every answer is handed to the main
// queue first, so the purchase record and the delegate are touched on the
// main thread only.
class MVAppleIAP : public device::services::ProductsRequestDelegate,
                   public device::services::PaymentTransactionObserver,
                   public std::enable_shared_from_this<MVAppleIAP> {
 public:
  static std::shared_ptr<MVAppleIAP> sharedInstance();

  // The store leg of a purchase the server has opened.
  static void purchaseItem(const std::string& productID);
  static bool canMakePurchases();
  static void requestProUpgradeProductData(const std::string& productID);
  // The store's products of a product list.
  static void getAllProducts(const std::vector<std::string>& productIDs);
  static void startPurchase(const device::services::StoreProduct& product);
  static void restoreCompletedTranscations();
  // Observes the default payment queue. Called at start-up, so that a
  // transaction an earlier launch left unfinished is verified (once the
  // platform address is known); adding the observer again changes nothing,
  // but purchased transactions still waiting are verified again.
  static void observeTransactions();

  // The secure-store item that keeps the purchases paid for and not yet
  // finished, so that a later launch verifies each with its own payment key.
  static constexpr const char* kPurchasesItem = "MVAppleIAP.purchases";

  // --- The store's callbacks (any thread).
  void productsRequestDidReceiveResponse(
      device::services::ProductsRequest& request,
      const device::services::ProductsResponse& response) override;
  void requestDidFailWithError(device::services::ProductsRequest& request,
                               const device::services::ServiceError& error) override;
  void updatedTransactions(device::services::PaymentQueue& queue,
                           const device::services::TransactionList& transactions) override;
  void restoreCompletedTransactionsFailed(device::services::PaymentQueue& queue,
                                          const device::services::ServiceError& error) override;
  void restoreCompletedTransactionsFinished(device::services::PaymentQueue& queue) override;

 private:
  using Transaction = std::shared_ptr<device::services::PaymentTransaction>;

  MVAppleIAP() = default;

  // --- The same, on the main thread.
  void didReceiveResponse(const std::shared_ptr<device::services::ProductsRequest>& request,
                          const device::services::ProductsResponse& response);
  void didFailWithError(const std::shared_ptr<device::services::ProductsRequest>& request,
                        const device::services::ServiceError& error);
  void paymentQueueUpdatedTransactions(const device::services::TransactionList& transactions);
  void completeTransaction(const Transaction& transaction);
  void verifyTransaction(const Transaction& transaction);
  void failedTransaction(const Transaction& transaction);
  void restoreTransaction(const Transaction& transaction);
  // `paid` is what a purchased transaction (result 0) is verified with.
  void finishTransaction(const Transaction& transaction, int result, const MVPaidPurchase& paid = {});

  void startProductsRequest(std::set<std::string> productIDs, bool onlyProducts);
  void sendProductList(const device::services::ProductsResponse& response);
  // Puts the product and payment key of the purchase a transaction belongs
  // to back into the purchase record (a transaction of an earlier launch,
  // or one that arrives while another purchase is in flight), and gives
  // them: the kept ones, or the record's when none is kept for it.
  MVPaidPurchase adoptPurchase(const Transaction& transaction);
  void finishOnQueue(const Transaction& transaction);
  // Keeps the purchase in flight (product, payment key) under a new
  // reference for its payment; forgets a kept one.
  void rememberPurchase();
  static void forgetPurchase(const std::string& reference);

  // The reference of the purchase whose payment is not made yet.
  std::string reference_;
  // The products requests of product lists not answered yet, and the one of
  // the purchase in flight: an answer is read for the request it answers.
  std::set<std::shared_ptr<device::services::ProductsRequest>> listRequests_;
  std::shared_ptr<device::services::ProductsRequest> purchaseRequest_;
  // Purchased transactions sent for verification in this process: one that
  // reaches us twice (delivered and found on the queue) is verified once.
  std::set<std::string> handled_;
};

// Tells the game's delegate how a purchase ended (didFinishedBilling with the code).
void tellBilling(int code);
