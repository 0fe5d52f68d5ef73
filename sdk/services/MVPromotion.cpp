#include "sdk/services/MVPromotion.h"

MVPromotion& MVPromotion::sharedInstance() {
  static MVPromotion promotion;
  return promotion;
}

void MVPromotion::closeBanner() {
  MVPromotion& self = sharedInstance();
  if (!self.bannerView) return;
  // The screen may clear bannerView itself while it closes; keep it alive.
  auto screen = self.bannerView;
  screen->pushClose();
  self.bannerView.reset();
}

bool MVPromotion::isOpenedBanner() {
  return sharedInstance().bannerView != nullptr;
}

void MVPromotion::sendMessageForBanner(const std::string& message) {
  if (auto screen = sharedInstance().bannerView) screen->sendMessageForBanner(message);
}
