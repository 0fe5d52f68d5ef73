/*
 * Creates the single process-wide purchase record on first use, and resets it between purchases
 * while moving it on to a new purchase number.
 */
#include "sdk/platform/MVBilling.h"

#include "sdk/core/MVLog.h"

MVBilling& MVBilling::sharedInstance() {
  static MVBilling billing;
  return billing;
}

void MVBilling::clearBillingInfo() {
  productID.clear();
  productPrice.clear();
  productCurrency.clear();
  purchaseReceipt.clear();
  transactionID.clear();
  paymentKey.clear();
  ++purchaseNumber_;
  MVLog::pushLog("[MVBilling] clearBillingInfo");
}
