/*
 * Runs the process-wide application object. It holds the delegate and the window's root
 * controller, and walks the chain of presented controllers to find the top one for status-bar and
 * rotation decisions. It drives the launch, background and foreground transitions, each of which
 * tells the delegate first and then posts the notification. Web addresses must pass a scheme check
 * before they are recorded, handed to the installed opener and announced.
 */
#include "device/ui/application.h"

#include <cctype>

#include "device/foundation/device_profile.h"
#include "device/foundation/notification_center.h"
#include "device/ui/device.h"
#include "device/ui/view_controller.h"

namespace device::ui {

bool Application::openURL(const std::string& address) {
  // The scheme decides, not a substring: "javascript:...http://" or
  // "file:///http" never reach the browser.
  const auto colon = address.find(':');
  // With no colon the scheme is empty and fails the check before compare could run with npos.
  std::string scheme = colon == std::string::npos ? "" : address.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if ((scheme != "http" && scheme != "https") || address.compare(colon, 3, "://") != 0 ||
      address.size() <= colon + 3)
    return false;
  openedURLs_.push_back(address);
  if (urlOpener_) urlOpener_(address);
  NotificationCenter::defaultCenter().post(kApplicationDidOpenURL, {{"url", address}});
  return true;
}

Application& Application::shared() {
  static Application app;
  return app;
}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
  delegate_ = std::move(delegate);
}

void Application::setRootViewController(std::shared_ptr<ViewController> root) {
  root_ = std::move(root);
  if (!root_) return;
  // The root view is loaded and sized to the screen here, but the root's appearance calls come
  // only at launch.
  root_->loadViewIfNeeded();
  root_->view()->setFrame(Screen::main().bounds());
}

std::shared_ptr<ViewController> Application::topViewController() const {
  return root_ ? root_->topmostViewController() : nullptr;
}

EdgeInsets Application::keyWindowSafeAreaInsets() const {
  const auto insets = DeviceProfile::current().safeAreaInsets;
  // Copies the profile's insets field by field into the window's inset type.
  return {insets.top, insets.left, insets.bottom, insets.right};
}

bool Application::isStatusBarHidden() const {
  auto top = topViewController();
  // Moves down the presenting chain past controllers that leave the status bar to the screen under
  // them, such as alert controllers, stopping at one that decides or at the chain's end.
  while (top && !top->decidesStatusBarAppearance() && top->presentingViewController())
    top = top->presentingViewController();
  return top && top->prefersStatusBarHidden();
}

void Application::deviceDidRotate(int deviceOrientation) {
  const int interface = interfaceOrientationFor(deviceOrientation);
  if (interface == InterfaceOrientationUnknown) return;
  auto top = topViewController();
  // The mask holds one bit per interface orientation, so orientation 3 needs bit 8; a top
  // controller without that bit keeps the current orientation.
  if (top && !(top->supportedInterfaceOrientations() & (1u << interface))) return;
  Screen::main().setInterfaceOrientation(interface);
  // Every loaded controller in the root's presentation chain takes the new bounds, except page
  // sheets, which keep their own frame.
  for (auto c = root_; c; c = c->presentedViewController()) {
    if (auto v = c->viewIfLoaded();
        v && c->modalPresentationStyle != ModalPresentationStyle::PageSheet)
      v->setFrame(Screen::main().bounds());
  }
}

void Application::launch(const nlohmann::json& launchOptions) {
  state_ = ApplicationState::Inactive;
  if (delegate_) delegate_->didFinishLaunching(*this, launchOptions);
  NotificationCenter::defaultCenter().post(kApplicationDidFinishLaunching, launchOptions);
  // The window becomes visible: its root screen appears.
  if (root_ && !rootShown_) {
    rootShown_ = true;
    root_->viewWillAppear(false);
    root_->viewDidAppear(false);
  }
  state_ = ApplicationState::Active;
  if (delegate_) delegate_->didBecomeActive(*this);
  NotificationCenter::defaultCenter().post(kApplicationDidBecomeActive);
}

void Application::enterBackground() {
  state_ = ApplicationState::Background;
  if (delegate_) delegate_->didEnterBackground(*this);
  NotificationCenter::defaultCenter().post(kApplicationDidEnterBackground);
}

void Application::enterForeground() {
  // Passes through Inactive before Active, so the delegate and observers hear willEnterForeground
  // and then didBecomeActive.
  state_ = ApplicationState::Inactive;
  if (delegate_) delegate_->willEnterForeground(*this);
  NotificationCenter::defaultCenter().post(kApplicationWillEnterForeground);
  state_ = ApplicationState::Active;
  if (delegate_) delegate_->didBecomeActive(*this);
  NotificationCenter::defaultCenter().post(kApplicationDidBecomeActive);
}

}  // namespace device::ui
