// The forwarders of MVManager that reach the feature services. They live in
// this layer, with what they call, so the layer below has no upward
// dependency.
#include "sdk/platform/MVManager.h"
#include "sdk/services/MVPromotion.h"

void MVManager::showBanner(const std::optional<std::string>& name) {
  MVPromotion::showBanner(name);
}

void MVManager::closeBanner() {
  MVPromotion::closeBanner();
}

void MVManager::sendMessageForBanner(const std::string& message) {
  MVPromotion::sendMessageForBanner(message);
}
