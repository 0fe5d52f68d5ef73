/*
 * Handles the account-link chooser. Each service button goes through linkWith, which refuses with
 * an alert when the user has no platform login or picks the service already signed in. Otherwise
 * the chooser dismisses itself and starts a link login through RIDOR.
 */
#include "sdk/screens/AccountLinkViewController.h"

#include "device/foundation/run_loop.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVTypes.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/screens/MVScreenTexts.h"

using device::ui::View;

AccountLinkViewController::AccountLinkViewController() {
  bindAction("pushLoginFacebook", [this](View* s) { pushLoginFacebook(s); });
  bindAction("pushLoginGooglePlus", [this](View* s) { pushLoginGooglePlus(s); });
  bindAction("pushLoginApple", [this](View* s) { pushLoginApple(s); });
  bindAction("pushClose", [this](View* s) { pushClose(s); });
}

void AccountLinkViewController::pushLoginFacebook(View*) {
  linkWith(EPlatformTypeFacebook);
}

void AccountLinkViewController::pushLoginGooglePlus(View*) {
  linkWith(EPlatformTypeGooglePlus);
}

void AccountLinkViewController::pushLoginApple(View*) {
  // Enterprise builds show an alert instead of starting an Apple link.
  if (RIDOR::sharedManager().isEnterpriseBuild) {
    MVUtil::showAlert(kTextEnterpriseApple);
    return;
  }
  linkWith(EPlatformTypeApple);
}

void AccountLinkViewController::pushClose(View*) {
  dismissViewController(true);
}

void AccountLinkViewController::linkWith(int service) {
  auto user = RIDOR::getUser();
  // With no user record the tap does nothing, not even an alert.
  if (!user) return;
  if (service == EPlatformTypeApple)
    MVLog::pushLog("[RIDOR sharedManager].platformType : %d", user->platformType);
  // The alerts are presented from this controller, so it needs a shared reference to itself.
  auto self = shared_from_this();
  if (user->platformType == EPlatformTypeNone) {
    MVUtil::showAlertController(kTextLinkNoLogin, kTextYes, self, nullptr);
    return;
  }
  if (user->platformType == service) {
    MVUtil::showAlertController(kTextLinkSameService, kTextYes, self, nullptr);
    return;
  }
  // The chooser is dismissed before the link login begins.
  dismissViewController(true);
  if (service == EPlatformTypeGooglePlus) {
    // Google sign-in starts only after kGoogleSignInDelaySeconds. The posted block captures
    // nothing, so it runs even if this controller is gone by then.
    device::RunLoop::main().postAfter(kGoogleSignInDelaySeconds,
                                      [] { RIDOR::LoginForLink(EPlatformTypeGooglePlus, true); });
  } else {
    RIDOR::LoginForLink(service, true);
  }
}
