/*
 * Runs a sign-in popup in which each sign-in button closes the popup with animation and then asks
 * the RIDOR facade to log in on its platform, so the result arrives through the facade and not
 * here. The Google login is posted to the main run loop after kGoogleSignInDelaySeconds. The Apple
 * button shows an alert instead in an enterprise build and leaves the popup open. setWait shows
 * and hides the wait button and the spinner together.
 */
#include "sdk/screens/LoginViewController.h"

#include "device/foundation/run_loop.h"
#include "sdk/core/MVTypes.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/screens/MVScreenTexts.h"

using device::ui::View;

LoginViewController::LoginViewController() {
  bindOutlet("buttonWait", buttonWait);
  bindOutlet("indicatorWait", indicatorWait);
  bindAction("pushLoginFacebook", [this](View* s) { pushLoginFacebook(s); });
  bindAction("pushLoginGooglePlus", [this](View* s) { pushLoginGooglePlus(s); });
  bindAction("pushLoginGuest", [this](View* s) { pushLoginGuest(s); });
  bindAction("pushLoginApple", [this](View* s) { pushLoginApple(s); });
  bindAction("pushClose", [this](View* s) { pushClose(s); });
}

void LoginViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  // The popup opens with its wait button and spinner hidden and the spinner stopped.
  setWait(false);
}

void LoginViewController::didReceiveMemoryWarning() {
  ViewController::didReceiveMemoryWarning();
}

void LoginViewController::setWait(bool wait) {
  // Each outlet is checked because the scene may not connect it; an absent one is left alone.
  if (buttonWait) buttonWait->hidden = !wait;
  if (indicatorWait) {
    if (wait) {
      indicatorWait->startAnimating();
    } else {
      indicatorWait->stopAnimating();
    }
    indicatorWait->hidden = !wait;
  }
}

void LoginViewController::pushLoginFacebook(View*) {
  dismissViewController(true);
  // Login is called in the same call as the dismissal, not deferred as Google's is below.
  RIDOR::Login(EPlatformTypeFacebook);
}

void LoginViewController::pushLoginGooglePlus(View*) {
  dismissViewController(true);
  // The lambda captures nothing, so the delayed login still runs after this popup is gone.
  device::RunLoop::main().postAfter(kGoogleSignInDelaySeconds,
                                    [] { RIDOR::Login(EPlatformTypeGooglePlus); });
}

void LoginViewController::pushLoginGuest(View*) {
  dismissViewController(true);
  RIDOR::Login(EPlatformTypeGuest);
}

void LoginViewController::pushLoginApple(View*) {
  // In an enterprise build this button only shows kTextEnterpriseApple, and the popup stays open.
  if (RIDOR::sharedManager().isEnterpriseBuild) {
    MVUtil::showAlert(kTextEnterpriseApple);
    return;
  }
  dismissViewController(true);
  RIDOR::Login(EPlatformTypeApple);
}

void LoginViewController::pushClose(View*) {
  dismissViewController(true);
}
