// The purchase and product-list operations of MVBilling: the server legs,
// around the store legs of MVAppleIAP.
#include "sdk/core/MVFormat.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVBilling.h"
#include "sdk/platform/MVPlatformAPI.h"
#include "sdk/services/MVAppleIAP.h"

using nlohmann::json;

namespace {

void tellProducts(const std::string& products) {
  RIDOR::sharedManager().notifyDelegate(
      RIDORDelegate::Op::didFinishedGetAllProducts,
      [&products](RIDORDelegate& d) { d.didFinishedGetAllProducts(products); });
}

}  // namespace

// The store leg starts only when the server has opened the purchase (code 0); any other code ends
// the purchase at once, passed to the game through tellBilling.
void MVBilling::purchaseItem(const std::string& productID) {
  MVLog::pushLog("[MVBilling] purchaseItem : %@", productID);
  MVPlatformAPI::sendLog("Billing", MVFormat("[purchaseItem] productID : %@", productID));
  sharedInstance().clearBillingInfo();
  MVPlatformAPI::initPurchase(productID, [productID](int code) {
    if (code != 0) return tellBilling(code);
    MVAppleIAP::purchaseItem(productID);
  });
}

void MVBilling::verifyItem(std::function<void(bool decided)> completed) {
  verifyPurchase(sharedInstance().paidPurchase(), std::move(completed));
}

void MVBilling::verifyPurchase(const MVPaidPurchase& purchase,
                               std::function<void(bool decided)> completed) {
  // Without a product there is nothing to verify: neither completed nor the game's delegate hears
  // anything.
  if (purchase.productID.empty()) return;
  MVLog::pushLog("[MVBilling] verifyItem : %@", purchase.productID);
  MVPlatformAPI::sendLog("Billing", MVFormat("[verifyItem] productID : %@", purchase.productID));
  using Verification = MVPlatformAPI::Verification;
  MVPlatformAPI::verifyReceipt(purchase, [completed = std::move(completed)](Verification outcome) {
    const bool isSuccess = outcome == Verification::Verified;
    MVPlatformAPI::sendLog("Billing", MVFormat("[verifyItem] isSuccess : %d", isSuccess ? 1 : 0));
    // completed gets true when the server decided either way (verified or rejected), false only
    // when Unanswered; the game gets 0 only for Verified and -1 otherwise, Unanswered included.
    if (completed) completed(outcome != Verification::Unanswered);
    tellBilling(isSuccess ? 0 : -1);
  });
}

void MVBilling::getAllProducts(const std::string& countryCode) {
  MVPlatformAPI::getAllProductsWithStore(countryCode, [](const std::optional<json>& answer) {
    // On failure the request has told the game "{}" itself.
    if (MVPlatformAPI::isProductListFailure(answer)) return;
    const auto list = answer->find("list");
    const bool present = list != answer->end() && !list->is_null();
    MVLog::pushLog("[getAllProducts] list : %@", present ? list->dump() : "(null)");
    // A missing, null, non-array or empty "list" reaches the game as the empty list "{}".
    if (!present || !list->is_array() || list->empty()) return tellProducts("{}");
    MVLog::pushLog("[getAllProducts] jsonString : %@",
                   list->dump(2, ' ', false, json::error_handler_t::replace));
    std::vector<std::string> productIDs;
    for (const auto& entry : *list) {
      // A non-object entry gets end() so key is always set; the check below rejects it. For
      // example, "abc" or {"marketProductKey": ""} are skipped.
      auto key = entry.is_object() ? entry.find("marketProductKey") : entry.end();
      // An entry without a store identifier names no product to ask for.
      if (!entry.is_object() || key == entry.end() || !key->is_string() ||
          key->get<std::string>().empty()) {
        MVLog::pushLog("[getAllProducts] an entry without marketProductKey is skipped : %@",
                       entry.dump());
        continue;
      }
      MVLog::pushLog("[getAllProducts] productKey : %@", key->get<std::string>());
      productIDs.push_back(key->get<std::string>());
    }
    // Nothing to ask the store for is an empty list, as above.
    if (productIDs.empty()) return tellProducts("{}");
    // Duplicate identifiers are passed on as the list held them.
    MVAppleIAP::getAllProducts(productIDs);
  });
}
