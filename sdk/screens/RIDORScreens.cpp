// The facade's screen operations. They live in the screens layer with the
// screens they show, so the core layer keeps no upward dependency.
#include "sdk/screens/RIDORScreens.h"

#include "device/ui/class_registry.h"
#include "device/ui/storyboard.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVManager.h"
#include "sdk/platform/MVSupport.h"
#include "sdk/screens/AccountInfoViewController.h"
#include "sdk/screens/AccountLinkViewController.h"
#include "sdk/screens/AgreementViewController.h"
#include "sdk/screens/BannerTestViewController.h"
#include "sdk/screens/BannerViewController.h"
#include "sdk/screens/CommonWebViewController.h"
#include "sdk/screens/LogViewController.h"
#include "sdk/screens/LoginViewController.h"
#include "sdk/screens/LogoViewController.h"
#include "sdk/screens/SupportViewController.h"

namespace {

// Every finish of the mail composer is handled the same way, whatever the result or error.
class FacadeMailDelegate : public device::ui::MailComposeDelegate {
 public:
  void mailComposeControllerDidFinish(device::ui::MailComposeViewController&,
                                      device::ui::MailComposeResult,
                                      std::optional<std::string>) override {
    // The current game root dismisses what it presents; with no root, nothing happens.
    if (auto root = RIDOR::getGameRootViewController()) root->dismissViewController(true);
  }
};

// The scene of the storyboard "Views", or nothing (logged) when it cannot be made.
std::shared_ptr<device::ui::ViewController> viewsScene(const char* operation, const char* scene) {
  std::string error;
  // On failure the error text goes into the log under the operation's name, for example
  // "[ShowLoginPopup] " followed by the error.
  auto controller = device::ui::Storyboard::instantiate("Views", scene, &error);
  if (!controller) MVLog::pushLog("[%@] %@", operation, error);
  return controller;
}

}  // namespace

void RIDORScreens::registerClasses() {
  auto& registry = device::ui::ClassRegistry::shared();
  // Each class is registered under its own C++ name, so each storyboard class name resolves to the
  // type of the same name.
  registry.registerClass<LogoViewController>("LogoViewController");
  registry.registerClass<LoginViewController>("LoginViewController");
  registry.registerClass<LogViewController>("LogViewController");
  registry.registerClass<AccountInfoViewController>("AccountInfoViewController");
  registry.registerClass<AccountLinkViewController>("AccountLinkViewController");
  registry.registerClass<SupportViewController>("SupportViewController");
  // The terms agreement and its term pages.
  registry.registerClass<AgreementViewController>("AgreementViewController");
  registry.registerClass<CommonWebViewController>("CommonWebViewController");
  registry.registerClass<BannerViewController>("BannerViewController");
  registry.registerClass<BannerTestViewController>("BannerTestViewController");
}

std::shared_ptr<device::ui::MailComposeDelegate> RIDORScreens::mailDelegate() {
  // A function-local static is made once, on the first call, and the same delegate goes to every
  // caller, so it outlives any composer that uses it.
  static const auto delegate = std::make_shared<FacadeMailDelegate>();
  return delegate;
}

void RIDOR::ShowLoginPopup() {
  // Nothing is presented when the scene cannot be made (already logged) or when the facade has no
  // game root view controller.
  auto popup = viewsScene("ShowLoginPopup", "LoginView");
  if (!popup) return;
  if (auto root = sharedManager().gameRootViewController) root->presentViewController(popup, true);
}

void RIDOR::ShowLogoPopup(bool fixedRotation) {
  // The cast yields null when the "LogoView" scene is made as some other class, and then nothing
  // is shown.
  auto logo =
      std::dynamic_pointer_cast<LogoViewController>(viewsScene("ShowLogoPopup", "LogoView"));
  if (!logo) return;
  // Set before presenting, because the logo reads fixedRotation on every orientation change after
  // its view has loaded.
  logo->fixedRotation = fixedRotation;
  // Presented without animation, unlike the other screens here.
  if (auto root = sharedManager().gameRootViewController) root->presentViewController(logo, false);
}

void RIDOR::ShowBannerTestPopup() {
  MVLog::pushLog("ShowBannerTestPopup");
  auto popup = viewsScene("ShowBannerTestPopup", "BannerTestView");
  if (!popup) return;
  // Over full screen, so whatever the root shows stays behind the popup.
  popup->modalPresentationStyle = device::ui::ModalPresentationStyle::OverFullScreen;
  if (auto root = sharedManager().gameRootViewController) root->presentViewController(popup, true);
}

void RIDOR::ShowSupportView() {
  // The support screen is reached through MVManager and then MVSupport; both steps only forward,
  // and MVSupport::showSupportView does the presenting.
  MVLog::pushLog("ShowSupportView");
  MVManager::showSupportView();
}

void MVManager::showSupportView() {
  MVSupport::sharedInstance().showSupportView();
}

void MVSupport::showSupportView() {
  auto screen = viewsScene("showSupportView", "SupportView");
  // As with the popups, a scene that cannot be made or a missing game root means nothing is
  // presented.
  if (!screen) return;
  screen->modalPresentationStyle = device::ui::ModalPresentationStyle::OverFullScreen;
  if (auto root = RIDOR::sharedManager().gameRootViewController)
    root->presentViewController(screen, true);
}
