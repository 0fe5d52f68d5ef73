/*
 * While open, the popup takes over RIDOR's gameRootViewController slot, so the banners its buttons
 * request show over it. viewDidLoad saves the previous root before replacing it, and pushClose
 * puts that root back after dismissing.
 */
#include "sdk/screens/BannerTestViewController.h"

#include "device/ui/device.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"

BannerTestViewController::BannerTestViewController() {
  bindAction("pushClose", [this](device::ui::View* s) { pushClose(s); });
  bindAction("pushButtons", [this](device::ui::View* s) { pushButtons(s); });
}

BannerTestViewController::~BannerTestViewController() {
  if (orientationObserver_)
    device::NotificationCenter::defaultCenter().removeObserver(orientationObserver_);
}

void BannerTestViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  // The handler does nothing; the observer is kept only so the destructor can remove it.
  orientationObserver_ = device::NotificationCenter::defaultCenter().addObserver(
      device::ui::kDeviceOrientationDidChangeNotification, [](const device::Notification&) {});
  initControls();
  RIDOR& manager = RIDOR::sharedManager();
  oldGameRootViewController = manager.gameRootViewController;
  manager.gameRootViewController = shared_from_this();
}

void BannerTestViewController::pushButtons(device::ui::View* sender) {
  // A null sender gives tag 0, which shows no banner.
  const int tag = sender ? sender->tag : 0;
  MVLog::pushLog("orientation : %d", device::ui::Screen::main().interfaceOrientation());
  static const char* const kNames[] = {"login", "main", "shop", "ingame"};
  // The tag picks a name at index tag - 1 (tag 3 gives "shop"); any tag outside 1 to 4 does
  // nothing.
  if (tag >= 1 && tag <= 4) RIDOR::ShowBanner(std::string(kNames[tag - 1]));
}

void BannerTestViewController::pushClose(device::ui::View*) {
  MVLog::pushLog("pushClose");
  // Keeps the popup alive through the dismissal, so the restore below still runs on a live object.
  auto keep = shared_from_this();
  // The popup itself goes, with a banner it may still present.
  if (auto presenter = presentingViewController()) {
    presenter->dismissViewController(true);
  } else {
    dismissViewController(true);
  }
  RIDOR::sharedManager().gameRootViewController = oldGameRootViewController;
}
