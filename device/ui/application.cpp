#include "device/ui/application.h"

#include "device/foundation/notification_center.h"
#include "device/ui/view_controller.h"

namespace device::ui {

Application& Application::shared() {
  static Application app;
  return app;
}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
  delegate_ = std::move(delegate);
}

void Application::setRootViewController(std::shared_ptr<ViewController> root) {
  root_ = std::move(root);
  if (root_) root_->loadViewIfNeeded();
}

void Application::launch(const nlohmann::json& launchOptions) {
  state_ = ApplicationState::Inactive;
  if (delegate_) delegate_->didFinishLaunching(*this, launchOptions);
  NotificationCenter::defaultCenter().post(kApplicationDidFinishLaunching, launchOptions);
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
  state_ = ApplicationState::Inactive;
  if (delegate_) delegate_->willEnterForeground(*this);
  NotificationCenter::defaultCenter().post(kApplicationWillEnterForeground);
  state_ = ApplicationState::Active;
  if (delegate_) delegate_->didBecomeActive(*this);
  NotificationCenter::defaultCenter().post(kApplicationDidBecomeActive);
}

}  // namespace device::ui
