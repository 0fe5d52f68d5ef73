#pragma once

#include <cstdint>
#include <string>

// The purchase in flight: what the platform server and the store have given
// it so far. One record for the process; every purchase start clears it.
//
// The record lives beside the platform client, which writes the payment key
// and reads the receipt; the purchase flow above it fills the rest.
class MVBilling {
 public:
  static MVBilling& sharedInstance();

  // Empties the six fields, starts a new purchase number and logs
  // "[MVBilling] clearBillingInfo".
  void clearBillingInfo();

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
