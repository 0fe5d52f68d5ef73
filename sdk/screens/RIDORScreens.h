#pragma once

#include <memory>

#include "device/ui/mail_compose.h"

// The SDK's screens layer: its screen classes and the facade's screen
// operations (RIDOR::ShowLoginPopup, RIDOR::ShowLogoPopup).
class RIDORScreens {
 public:
  // Registers the SDK's screen classes by name with the UI's class registry,
  // so that the storyboard "Views" can make them. Programs call this once
  // before they launch the application; calling it again changes nothing.
  static void registerClasses();

  // The SDK's mail-composer delegate (the facade's): when the person has
  // sent or cancelled the log mail, the game root view controller closes
  // what it presents.
  static std::shared_ptr<device::ui::MailComposeDelegate> mailDelegate();
};
