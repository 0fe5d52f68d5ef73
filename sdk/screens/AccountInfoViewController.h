#pragma once

#include <memory>

#include "device/ui/controls.h"
#include "device/ui/view_controller.h"
#include "sdk/core/RIDOR.h"

// The account-information screen: the current platform and user key, with
// link, link-status and logout actions. While shown it is the game's root
// view controller; closing it puts the previous root back.
class AccountInfoViewController : public device::ui::ViewController, public MVAccountInfoControls {
 public:
  AccountInfoViewController();

  std::shared_ptr<device::ui::Label> labelStatus;
  std::shared_ptr<device::ui::Label> labelUID;
  std::shared_ptr<device::ui::Label> labelPlatformUID;
  std::shared_ptr<device::ui::Button> buttonLink;
  std::shared_ptr<device::ui::Button> buttonLogout;
  std::weak_ptr<device::ui::ViewController> oldViewController;

  bool prefersStatusBarHidden() const override { return true; }
  void viewWillAppear(bool animated) override;

  void updateControls() override;
  void pushClose(device::ui::View* sender);
  void pushLogout(device::ui::View* sender);
  void pushAccountLink(device::ui::View* sender);
  void pushGetAccountLink(device::ui::View* sender);
};
