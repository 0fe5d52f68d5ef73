#pragma once

#include "device/ui/geometry.h"

namespace device::ui {

// How the device is held, in the platform's numbering.
enum DeviceOrientation : int {
  DeviceOrientationUnknown = 0,
  DeviceOrientationPortrait = 1,
  DeviceOrientationPortraitUpsideDown = 2,
  DeviceOrientationLandscapeLeft = 3,
  DeviceOrientationLandscapeRight = 4,
  DeviceOrientationFaceUp = 5,
  DeviceOrientationFaceDown = 6,
};

// How the interface is drawn. A device turned to landscape left shows the
// interface in landscape right and the other way round, as on the phone.
enum InterfaceOrientation : int {
  InterfaceOrientationUnknown = 0,
  InterfaceOrientationPortrait = 1,
  InterfaceOrientationPortraitUpsideDown = 2,
  InterfaceOrientationLandscapeLeft = 4,
  InterfaceOrientationLandscapeRight = 3,
};

// Which interface orientations a screen supports: one bit per orientation.
enum InterfaceOrientationMask : unsigned {
  InterfaceOrientationMaskPortrait = 1u << InterfaceOrientationPortrait,
  InterfaceOrientationMaskPortraitUpsideDown = 1u << InterfaceOrientationPortraitUpsideDown,
  InterfaceOrientationMaskLandscapeLeft = 1u << InterfaceOrientationLandscapeLeft,
  InterfaceOrientationMaskLandscapeRight = 1u << InterfaceOrientationLandscapeRight,
  InterfaceOrientationMaskLandscape =
      InterfaceOrientationMaskLandscapeLeft | InterfaceOrientationMaskLandscapeRight,
  InterfaceOrientationMaskAll = InterfaceOrientationMaskPortrait |
                                InterfaceOrientationMaskPortraitUpsideDown |
                                InterfaceOrientationMaskLandscape,
  InterfaceOrientationMaskAllButUpsideDown =
      InterfaceOrientationMaskPortrait | InterfaceOrientationMaskLandscape,
};

bool isLandscape(int deviceOrientation);
// The interface orientation that shows the interface upright for a device
// orientation; unknown for face up, face down and unknown.
InterfaceOrientation interfaceOrientationFor(int deviceOrientation);

// Posted on the default notification centre when the device turns, while
// orientation notifications are on.
inline constexpr const char* kDeviceOrientationDidChangeNotification =
    "UIDeviceOrientationDidChangeNotification";

// The device: its orientation and its orientation notifications.
class Device {
 public:
  static Device& current();

  int orientation() const { return orientation_; }
  // The device turns (the person holding it, or a front end's rotate
  // command): records the orientation, posts the change notification while
  // notifications are on, and turns the interface when the screen on top
  // supports the new orientation.
  void setOrientation(int orientation);

  // Counted, as on the phone: notifications stay on until every begin has
  // been matched by an end.
  void beginGeneratingDeviceOrientationNotifications();
  void endGeneratingDeviceOrientationNotifications();
  bool isGeneratingDeviceOrientationNotifications() const { return generating_ > 0; }

  // "phone" or "pad", from the device profile.
  static bool isPad();

 private:
  int orientation_ = DeviceOrientationPortrait;
  int generating_ = 0;
};

// The main screen: its size in points follows the interface orientation.
class Screen {
 public:
  static Screen& main();
  // 375 x 667 points on a phone, 768 x 1024 on a pad, in portrait; width and
  // height swapped in landscape.
  Rect bounds() const;
  double scale() const { return 2.0; }
  int interfaceOrientation() const { return interfaceOrientation_; }
  void setInterfaceOrientation(int orientation);

 private:
  int interfaceOrientation_ = InterfaceOrientationPortrait;
};

}  // namespace device::ui
