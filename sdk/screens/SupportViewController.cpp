/*
 * Sets up a full-screen, scrollable page view and loads the support page, whose address is built
 * from the facade's base address, game key, user and device. When the user or the device record is
 * missing, the address is absent and loadPage loads nothing. closeView sets forceClose before
 * dismissing.
 */
#include "sdk/screens/SupportViewController.h"

#include "sdk/core/MVFormat.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVPlatformAPI.h"

void SupportViewController::viewDidLoad() {
  WebPageViewController::viewDidLoad();
  initControls();
  loadWebview();
}

void SupportViewController::initControls() {
  forceClose = false;
  addPageView(true);
}

std::optional<std::string> SupportViewController::supportPageAddress() {
  auto user = RIDOR::getUser();
  auto device = RIDOR::getDevice();
  if (!user || !device) return std::nullopt;
  auto value = [](const std::optional<std::string>& text) {
    // Missing values become empty strings before encoding, so an absent game key yields
    // "gameKey=&userKey=...".
    return MVPlatformAPI::queryValue(text.value_or(""));
  };
  return MVFormat("%@%@gameKey=%@&userKey=%@&os=iOS&version=%@&model=%@",
                  RIDOR::getSupportBaseUrl(), std::string("/web/cs?"), value(RIDOR::getGameKey()),
                  value(user->platformUID), value(device->osVersion), value(device->mobileModel));
}

void SupportViewController::loadWebview() {
  loadPage(supportPageAddress());
}

void SupportViewController::closeView() {
  MVLog::pushLog("[SupportViewController] closeView");
  forceClose = true;
  dismissViewController(true);
}
