#pragma once

#include <memory>

#include "device/ui/controls.h"
#include "device/ui/view_controller.h"

// The login popup: one button per sign-in; each closes the popup and starts
// its sign-in.
class LoginViewController : public device::ui::ViewController {
 public:
  LoginViewController();

  std::shared_ptr<device::ui::Button> buttonWait;
  std::shared_ptr<device::ui::ActivityIndicatorView> indicatorWait;

  void viewDidLoad() override;
  void didReceiveMemoryWarning() override;
  bool prefersStatusBarHidden() const override { return true; }

  void setWait(bool wait);
  void pushLoginFacebook(device::ui::View* sender);
  void pushLoginGooglePlus(device::ui::View* sender);
  void pushLoginGuest(device::ui::View* sender);
  void pushLoginApple(device::ui::View* sender);
  void pushClose(device::ui::View* sender);
};
