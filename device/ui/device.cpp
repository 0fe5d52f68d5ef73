/*
 * Turns device orientations into interface orientations and keeps two singletons: Device, which
 * records how the device is held and counts requests for orientation notifications, and Screen,
 * whose bounds follow the interface orientation. A rotation enters through Device::setOrientation,
 * which tells the application and then posts the change while the count is above zero.
 */
#include "device/ui/device.h"

#include "device/foundation/device_profile.h"
#include "device/foundation/notification_center.h"
#include "device/ui/application.h"

namespace device::ui {

bool isLandscape(int deviceOrientation) {
  return deviceOrientation == DeviceOrientationLandscapeLeft ||
         deviceOrientation == DeviceOrientationLandscapeRight;
}

InterfaceOrientation interfaceOrientationFor(int deviceOrientation) {
  switch (deviceOrientation) {
    case DeviceOrientationPortrait:
      return InterfaceOrientationPortrait;
    case DeviceOrientationPortraitUpsideDown:
      return InterfaceOrientationPortraitUpsideDown;
    case DeviceOrientationLandscapeLeft:
      // The landscape cases cross: a device turned landscape left shows the interface landscape
      // right, and the other way round.
      return InterfaceOrientationLandscapeRight;
    case DeviceOrientationLandscapeRight:
      return InterfaceOrientationLandscapeLeft;
    default:
      return InterfaceOrientationUnknown;
  }
}

Device& Device::current() {
  static Device device;
  return device;
}

void Device::setOrientation(int orientation) {
  // Values outside 0 to 6 are dropped, and an unchanged orientation neither tells the application
  // nor posts anything.
  if (orientation < DeviceOrientationUnknown || orientation > DeviceOrientationFaceDown) return;
  if (orientation == orientation_) return;
  orientation_ = orientation;
  // The application hears of every accepted change, even while notifications are off.
  Application::shared().deviceDidRotate(orientation);
  if (isGeneratingDeviceOrientationNotifications()) {
    NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification,
                                             nlohmann::json{{"orientation", orientation}});
  }
}

void Device::beginGeneratingDeviceOrientationNotifications() {
  ++generating_;
}

void Device::endGeneratingDeviceOrientationNotifications() {
  // The guard keeps an extra end from driving the count below zero, which would leave a later
  // begin without effect.
  if (generating_ > 0) --generating_;
}

bool Device::isPad() {
  return DeviceProfile::current().interfaceIdiom == "pad";
}

Screen& Screen::main() {
  static Screen screen;
  return screen;
}

Rect Screen::bounds() const {
  double w = Device::isPad() ? 768 : 375;
  double h = Device::isPad() ? 1024 : 667;
  if (interfaceOrientation_ == InterfaceOrientationLandscapeLeft ||
      interfaceOrientation_ == InterfaceOrientationLandscapeRight)
    std::swap(w, h);
  return Rect(0, 0, w, h);
}

void Screen::setInterfaceOrientation(int orientation) {
  if (orientation == InterfaceOrientationUnknown) return;
  interfaceOrientation_ = orientation;
}

}  // namespace device::ui
