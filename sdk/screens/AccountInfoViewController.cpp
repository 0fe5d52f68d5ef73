/*
 * Drives the account-information screen. The constructor binds the storyboard outlets and button
 * actions by name, and viewWillAppear refreshes the labels. The buttons hand their work to RIDOR,
 * or present the link chooser from the storyboard.
 */
#include "sdk/screens/AccountInfoViewController.h"

#include "device/ui/storyboard.h"
#include "sdk/core/MVFormat.h"
#include "sdk/core/MVLog.h"
#include "sdk/screens/MVScreenTexts.h"

using device::ui::View;

AccountInfoViewController::AccountInfoViewController() {
  bindOutlet("labelStatus", labelStatus);
  bindOutlet("labelUID", labelUID);
  bindOutlet("labelPlatformUID", labelPlatformUID);
  bindOutlet("buttonLink", buttonLink);
  bindOutlet("buttonLogout", buttonLogout);
  bindAction("pushClose", [this](View* s) { pushClose(s); });
  bindAction("pushLogout", [this](View* s) { pushLogout(s); });
  bindAction("pushAccountLink", [this](View* s) { pushAccountLink(s); });
  bindAction("pushGetAccountLink", [this](View* s) { pushGetAccountLink(s); });
}

void AccountInfoViewController::viewWillAppear(bool) {
  updateControls();
}

// The link button is always shown, the logout button hidden and the platform UID label cleared.
// Each unbound outlet is skipped, and when there is no user the key is formatted from nullopt.
void AccountInfoViewController::updateControls() {
  if (buttonLink) buttonLink->hidden = false;
  if (buttonLogout) buttonLogout->hidden = true;
  if (labelStatus) labelStatus->text = MVFormat(kTextAuthStatus, RIDOR::getPlatformName());
  auto user = RIDOR::getUser();
  if (labelUID) labelUID->text = MVFormat(kTextUserKey, user ? user->platformUID : std::nullopt);
  if (labelPlatformUID) labelPlatformUID->text.clear();
}

void AccountInfoViewController::pushClose(View*) {
  // Clearing the registration below may destroy this controller. The local reference keeps it
  // alive through restoring the root and the dismiss call.
  auto keep = weak_from_this().lock();  // the registration may hold the last reference
  RIDOR::restoreGameRootViewController();
  RIDOR::setAccountInfoViewController(nullptr);
  dismissViewController(true);
}

void AccountInfoViewController::pushLogout(View*) {
  RIDOR::Logout();
}

void AccountInfoViewController::pushAccountLink(View*) {
  std::string error;
  // If instantiation fails, the error text is logged and nothing is presented.
  auto chooser = device::ui::Storyboard::instantiate("Views", "AccountLink", &error);
  if (!chooser) {
    MVLog::pushLog("[pushAccountLink] %@", error);
    return;
  }
  presentViewController(chooser, true);
}

void AccountInfoViewController::pushGetAccountLink(View*) {
  RIDOR::GetAccountLinkStatus();
}
