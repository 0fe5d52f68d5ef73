// The facade's banner and web-page operations. They live with the banner
// presenter, so the core layer keeps no upward dependency.
#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVManager.h"
#include "sdk/platform/MVPlatformAPI.h"
#include "sdk/services/MVPromotion.h"

void RIDOR::ShowBanner(const Text& name) {
  MVLog::pushLog("ShowBanner - name : %@", name);
  MVManager::showBanner(name);
}

void RIDOR::CloseBanner() {
  MVManager::closeBanner();
}

void RIDOR::SendMessageForBanner(const Text& message) {
  MVLog::pushLog("SendMessageForBanner : %@", message);
  if (message && !message->empty()) MVManager::sendMessageForBanner(*message);
}

bool RIDOR::IsOpenedBanner() {
  return MVPromotion::isOpenedBanner();
}

void RIDOR::ShowWebview(const Text& address, bool isFull) {
  MVPromotion::ShowWebview(address, isFull);
}

void RIDOR::ShowCouponPopup() {
  const Text base = getCouponBaseUrl();
  if (!base || base->empty()) return;
  auto user = getUser();
  if (!user) return;
  // The token identifies the user to the coupon page; a token is URL-safe
  // text, and the value is percent-encoded all the same. The address is
  // never logged in clear (the banner screen masks it).
  const std::string token = user->accessTokenPlatform
                                ? MVPlatformAPI::queryValue(*user->accessTokenPlatform)
                                : std::string("(null)");
  const std::string address = *base + "?token=" + token;
  if (address.find("http://") == std::string::npos && address.find("https://") == std::string::npos)
    return;
  MVPromotion::ShowWebview(address, true);
}
