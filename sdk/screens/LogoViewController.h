#pragma once

#include <memory>

#include "device/foundation/notification_center.h"
#include "device/foundation/run_loop.h"
#include "device/ui/controls.h"
#include "device/ui/view_controller.h"

// The logo splash: shows the portrait or landscape logo, tells the game when
// its time is up and closes itself.
class LogoViewController : public device::ui::ViewController {
 public:
  LogoViewController();
  ~LogoViewController() override;

  static constexpr double kShowSeconds = 3.5;

  bool fixedRotation = false;
  std::shared_ptr<device::ui::ImageView> imageLogoV;
  std::shared_ptr<device::ui::ImageView> imageLogoH;

  void viewDidLoad() override;

  void deviceOrientationDidChange(const device::Notification& notification);
  void setLogoImageFromOrientation(int orientation);
  void finishedShowLogo();

 private:
  std::optional<device::NotificationCenter::ObserverId> observer_;
};
