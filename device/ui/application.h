#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Programs register their screen classes with the class registry before
// they launch the application.
#include "device/ui/class_registry.h"

namespace device::ui {

class ViewController;

// Names of the application's life-cycle notifications, posted on the
// default notification centre.
inline constexpr const char* kApplicationDidFinishLaunching = "ApplicationDidFinishLaunching";
inline constexpr const char* kApplicationDidEnterBackground = "ApplicationDidEnterBackground";
inline constexpr const char* kApplicationWillEnterForeground = "ApplicationWillEnterForeground";
inline constexpr const char* kApplicationDidBecomeActive = "ApplicationDidBecomeActive";
// Posted when an address was handed to the system browser; the user info's
// "url" holds the address.
inline constexpr const char* kApplicationDidOpenURL = "ApplicationDidOpenURL";
// Key of the launch options that holds the payload of the remote
// notification that launched the application.
inline constexpr const char* kLaunchOptionsRemoteNotificationKey =
    "UIApplicationLaunchOptionsRemoteNotificationKey";

class Application;

// What an application implements to follow its own life cycle.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool didFinishLaunching(Application& app, const nlohmann::json& launchOptions) {
    return true;
  }
  virtual void didEnterBackground(Application& app) {}
  virtual void willEnterForeground(Application& app) {}
  virtual void didBecomeActive(Application& app) {}
};

enum class ApplicationState { Active, Inactive, Background };

// The application object: one per process. It owns the window's root view
// controller and drives the life cycle: each transition first tells the
// delegate, then posts the matching notification.
class Application {
 public:
  static Application& shared();

  void setDelegate(std::shared_ptr<ApplicationDelegate> delegate);
  std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }

  void setRootViewController(std::shared_ptr<ViewController> root);
  std::shared_ptr<ViewController> rootViewController() const { return root_; }

  // The controller on top of the window: the end of the root's chain of
  // presentations.
  std::shared_ptr<ViewController> topViewController() const;
  // Whether the status bar shows, as the controller on top prefers.
  bool isStatusBarHidden() const;

  ApplicationState state() const { return state_; }
  int iconBadgeNumber = 0;

  // The device turned: the interface follows when the controller on top
  // supports the new orientation, and the screens take the new size.
  void deviceDidRotate(int deviceOrientation);

  // Hands a web address to the system browser: only http and https
  // addresses, never through a shell. Every address opened is recorded and
  // announced (kApplicationDidOpenURL); the browser itself is the opener a
  // program installs, so tests only record. False for any other address.
  bool openURL(const std::string& address);
  const std::vector<std::string>& openedURLs() const { return openedURLs_; }
  using URLOpener = std::function<void(const std::string& address)>;
  void setURLOpener(URLOpener opener) { urlOpener_ = std::move(opener); }

  // Life cycle, as the operating system would drive it.
  void launch(const nlohmann::json& launchOptions = nlohmann::json::object());
  void enterBackground();
  void enterForeground();

 private:
  std::shared_ptr<ApplicationDelegate> delegate_;
  std::shared_ptr<ViewController> root_;
  ApplicationState state_ = ApplicationState::Inactive;
  bool rootShown_ = false;
  std::vector<std::string> openedURLs_;
  URLOpener urlOpener_;
};

}  // namespace device::ui
