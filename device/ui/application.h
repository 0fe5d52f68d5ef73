#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// Programs register their screen classes with the class registry before
// they launch the application.
#include "device/ui/class_registry.h"
#include "device/ui/geometry.h"
#include "device/ui/notifications.h"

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

  // Another program (a sign-in service, a link) hands the app an address.
  virtual bool openURL(Application& app, const std::string& url,
                       const std::optional<std::string>& sourceApplication,
                       const nlohmann::json& annotation) {
    return false;
  }
  // Remote notifications: the device token (raw bytes) after
  // registerForRemoteNotifications, or why there is none.
  virtual void didRegisterForRemoteNotificationsWithDeviceToken(
      Application& app, const std::vector<std::uint8_t>& deviceToken) {}
  virtual void didFailToRegisterForRemoteNotificationsWithError(Application& app,
                                                                const std::string& error) {}
  // A push for the running app; Application::state() tells whether the app
  // is in the foreground.
  virtual void didReceiveRemoteNotification(Application& app, const nlohmann::json& userInfo) {}
  // A local notification fired while the app runs.
  virtual void didReceiveLocalNotification(Application& app,
                                           const LocalNotification& notification) {}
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
  // The key window's safe-area insets: the device profile's.
  EdgeInsets keyWindowSafeAreaInsets() const;
  // Whether the status bar shows, as the controller on top prefers; an
  // alert or mail composer on top leaves it to the screen under it.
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

  // Notifications (notifications.cpp). Registration for remote
  // notifications issues this home's device token, the same at every
  // launch, and hands it to the delegate on the main queue.
  void registerUserNotificationSettings(const UserNotificationSettings& settings);
  UserNotificationSettings currentUserNotificationSettings() const { return settings_; }
  void registerForRemoteNotifications();
  bool isRegisteredForRemoteNotifications() const { return registeredForRemote_; }
  // Fires at its fire date on the main run loop (at once for a date in the
  // past): the delegate hears it, and kLocalNotificationDelivered is posted
  // for the front ends, which show it as a banner.
  void scheduleLocalNotification(const LocalNotification& notification);
  std::vector<LocalNotification> scheduledLocalNotifications() const;
  void cancelAllLocalNotifications();
  // The operating system's side of a push for this app while it runs.
  void receiveRemoteNotification(const nlohmann::json& userInfo);
  // The operating system's side of another program opening an address of
  // this app; what the delegate answers.
  bool handleOpenURL(const std::string& url,
                     const std::optional<std::string>& sourceApplication = std::nullopt);

 private:
  std::shared_ptr<ApplicationDelegate> delegate_;
  std::shared_ptr<ViewController> root_;
  ApplicationState state_ = ApplicationState::Inactive;
  bool rootShown_ = false;
  UserNotificationSettings settings_;
  bool registeredForRemote_ = false;
  std::map<std::uint64_t, LocalNotification> scheduled_;  // by run-loop timer
  std::vector<std::string> openedURLs_;
  URLOpener urlOpener_;
};

}  // namespace device::ui
