// The facade's purchase operations. They live with the feature service they
// hand the work to, so the core layer keeps no upward dependency.
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVBilling.h"

void RIDOR::PurchaseItem(const std::string& productID) {
  MVBilling::purchaseItem(productID);
}

void RIDOR::GetAllProducts(const std::string& countryCode) {
  MVBilling::getAllProducts(countryCode);
}
