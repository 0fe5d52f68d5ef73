#include "sdk/screens/LogoViewController.h"

#include "device/ui/device.h"
#include "sdk/core/RIDOR.h"

using namespace device::ui;

LogoViewController::LogoViewController() {
  bindOutlet("imageLogoV", imageLogoV);
  bindOutlet("imageLogoH", imageLogoH);
}

LogoViewController::~LogoViewController() {
  // The observer stays while the logo lives, closed or not; a logo that is
  // gone no longer listens.
  if (observer_) device::NotificationCenter::defaultCenter().removeObserver(*observer_);
}

void LogoViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  Device::current().beginGeneratingDeviceOrientationNotifications();
  std::weak_ptr<ViewController> weak = weak_from_this();
  observer_ = device::NotificationCenter::defaultCenter().addObserver(
      kDeviceOrientationDidChangeNotification, [weak](const device::Notification& note) {
        if (auto self = std::dynamic_pointer_cast<LogoViewController>(weak.lock()))
          self->deviceOrientationDidChange(note);
      });
  setLogoImageFromOrientation(Device::current().orientation());
  // The timer holds the logo until it fires, as a run-loop timer holds its
  // target, so the game always hears that the logo ended.
  if (auto self = std::dynamic_pointer_cast<LogoViewController>(weak_from_this().lock()))
    device::RunLoop::main().postAfter(kShowSeconds, [self] { self->finishedShowLogo(); });
}

void LogoViewController::deviceOrientationDidChange(const device::Notification&) {
  if (fixedRotation) return;
  const int orientation = Device::current().orientation();
  if (orientation == DeviceOrientationFaceUp || orientation == DeviceOrientationFaceDown) return;
  setLogoImageFromOrientation(orientation);
}

void LogoViewController::setLogoImageFromOrientation(int orientation) {
  const int fixed = RIDOR::sharedManager().screenOrientation;
  const int effective = fixed != 0 ? fixed : orientation;
  const bool landscape = effective == 3 || effective == 4;
  if (imageLogoH) imageLogoH->hidden = !landscape;
  if (imageLogoV) imageLogoV->hidden = landscape;
}

void LogoViewController::finishedShowLogo() {
  RIDOR::sharedManager().notifyDelegate(RIDORDelegate::Op::didFinishedShowLogo,
                                        [](RIDORDelegate& d) { d.didFinishedShowLogo(); });
  dismissViewController(false);
}
