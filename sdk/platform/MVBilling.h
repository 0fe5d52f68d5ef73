#pragma once

#include <cstdint>
#include <functional>
#include <string>

// One paid purchase as its verification carries it: the product, the
// store's receipt and the payment key the server opened it with. A
// verification takes it once, when it is first sent, so that nothing another
// purchase writes into the shared record later changes what it sends.
struct MVPaidPurchase {
  std::string productID;
  std::string purchaseReceipt;
  std::string paymentKey;
};

// The purchase in flight: what the platform server and the store have given
// it so far. One record for the process; every purchase start clears it.
//
// The record lives beside the platform client, which writes the payment key
// and reads the receipt; the purchase flow above it fills the rest.
class MVBilling {
 public:
  static MVBilling& sharedInstance();

  // The purchase and product-list operations. They belong to the feature
  // services layer (sdk/services), which drives the store; a program that
  // calls them links that layer.
  //
  // Starts a purchase of a store product: the server opens it, the store
  // takes the payment, the server verifies the receipt. The outcome reaches
  // the game through didFinishedBilling.
  static void purchaseItem(const std::string& productID);
  // Has the server verify the receipt of the completed transaction; does
  // nothing while no product is set. `completed` runs when the verification
  // has completed, before the game is told, with whether the server gave
  // its verdict (granted, or the receipt refused) rather than no answer or
  // a failure of its own.
  static void verifyItem(std::function<void(bool decided)> completed = {});
  // The same for one given purchase, whatever the record holds.
  static void verifyPurchase(const MVPaidPurchase& purchase,
                             std::function<void(bool decided)> completed = {});
  // Starts the product list of a country; the list reaches the game through
  // didFinishedGetAllProducts.
  static void getAllProducts(const std::string& countryCode);

  // Empties the six fields, starts a new purchase number and logs
  // "[MVBilling] clearBillingInfo".
  void clearBillingInfo();

  // The product, receipt and payment key the record holds now.
  MVPaidPurchase paidPurchase() const { return {productID, purchaseReceipt, paymentKey}; }

  std::string productID;
  std::string productPrice;
  std::string productCurrency;
  std::string purchaseReceipt;
  std::string transactionID;
  std::string paymentKey;

  // Which purchase the fields belong to: a new number at every clear. A
  // purchase-start answer that arrives after a later purchase has begun
  // belongs to no purchase in flight and must not write its payment key.
  uint64_t purchaseNumber() const { return purchaseNumber_; }

 private:
  MVBilling() = default;
  uint64_t purchaseNumber_ = 0;
};
