/*
 * Declares one object that serves as the application delegate, the SDK delegate and the messaging
 * delegate at once. It derives from enable_shared_from_this because initSDK and
 * registerRemoteNotfications pass shared pointers to itself to the SDK and to messaging. So an
 * instance has to be owned by a shared_ptr before the application launches, as sampleapp::launch
 * arranges.
 */
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "device/services/push_messaging.h"
#include "device/ui/application.h"
#include "sdk/core/RIDORDelegate.h"

// The sample application's delegate: starts the SDK at launch, forwards the
// application's events to it, hands the push service's registration token
// to the user record, and turns the SDK's callbacks into alerts and log lines.
class AppDelegate : public device::ui::ApplicationDelegate,
                    public RIDORDelegate,
                    public device::services::PushMessagingDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  // Registers with RIDORDelegate the list of SDK ops the defining file names.
  AppDelegate();

  // --- Application events.
  bool didFinishLaunching(device::ui::Application& app,
                          const nlohmann::json& launchOptions) override;
  void didEnterBackground(device::ui::Application& app) override;
  void willEnterForeground(device::ui::Application& app) override;
  bool openURL(device::ui::Application& app, const std::string& url,
               const std::optional<std::string>& sourceApplication,
               const nlohmann::json& annotation) override;
  void didRegisterForRemoteNotificationsWithDeviceToken(
      device::ui::Application& app, const std::vector<std::uint8_t>& deviceToken) override;
  void didFailToRegisterForRemoteNotificationsWithError(device::ui::Application& app,
                                                        const std::string& error) override;
  void didReceiveRemoteNotification(device::ui::Application& app,
                                    const nlohmann::json& payload) override;
  void didReceiveLocalNotification(device::ui::Application& app,
                                   const device::ui::LocalNotification& notification) override;

  // Called from didFinishLaunching; it needs shared ownership already in place.
  void initSDK();
  // Sets this object as the messaging delegate; the launch options are ignored.
  void registerRemoteNotfications(const nlohmann::json& launchOptions);

  // --- Push-messaging client.
  void didReceiveRegistrationToken(device::services::PushMessaging& messaging,
                                   const std::string& token) override;

  // --- SDK callbacks.
  void didFinishedLogin() override;
  // What is shown depends on whether linking is in progress, then on whether the code is 100.
  void didFailedLogin(int code) override;
  void didFinishedLoginForLink() override;
  void didFinishedShowLogo() override;
  void didAgreedTerms() override;
  void didAgreedTermsAndNightPush() override;
  void didFailedShowAgreementView() override;
  void didFinishedLogout() override;
  void didFailedLogout() override;
  void didReceivePushUrl(const std::optional<std::string>& url) override;
  void didFinishedGetAccountLinkStatus() override;
  void didReceivedBannerLink(const std::string& link) override;
  void didFinishedBanner(const std::string& name) override;
  void didFinishedAgreedPush() override;
};
