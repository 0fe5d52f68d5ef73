#pragma once

#include <memory>

#include "device/foundation/notification_center.h"
#include "device/ui/view_controller.h"

// The banner test popup: while it is open it is the game's root view
// controller, so the banners its four buttons request ("login", "main",
// "shop", "ingame" by the buttons' tags 1 to 4) show over it.
class BannerTestViewController : public device::ui::ViewController {
 public:
  BannerTestViewController();
  ~BannerTestViewController() override;

  std::shared_ptr<device::ui::ViewController> oldGameRootViewController;

  void viewDidLoad() override;
  bool prefersStatusBarHidden() const override { return true; }
  void deviceOrientationDidChange() {}
  void initControls() {}
  void pushClose(device::ui::View* sender);
  void pushButtons(device::ui::View* sender);

 private:
  device::NotificationCenter::ObserverId orientationObserver_ = 0;
};
