#pragma once

#include "device/ui/view_controller.h"

// The account-link chooser: one button per social service. A link needs a
// platform login and a service other than the one already signed in.
class AccountLinkViewController : public device::ui::ViewController {
 public:
  AccountLinkViewController();

  bool prefersStatusBarHidden() const override { return true; }

  void pushLoginFacebook(device::ui::View* sender);
  void pushLoginGooglePlus(device::ui::View* sender);
  void pushLoginApple(device::ui::View* sender);
  void pushClose(device::ui::View* sender);

 private:
  void linkWith(int service);
};
