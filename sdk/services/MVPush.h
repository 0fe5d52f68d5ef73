#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace device::ui {
class Application;
struct LocalNotification;
}  // namespace device::ui

// Push notifications: registration with the notification services at
// start-up, the device token as the user's push token, local notifications
// for the game, and the routing of a remote notification the person opened.
// Stateless; main thread.
class MVPush {
 public:
  using Text = std::optional<std::string>;

  // Installs these operations as the facade's push service (initPush, the
  // device token and the application's notification events). Programs call
  // it once at start-up, before they launch the application.
  static void install();

  // Registers for badge, sound and alert notifications and for remote
  // notifications, and clears the icon badge.
  static void initPush();
  // The device token as two lower-case hexadecimal digits per byte, stored
  // as the user's push token. An empty token changes nothing.
  static void registerPushToken(const std::vector<std::uint8_t>& token);
  // Schedules a local notification `seconds` from now with the default
  // sound; an absent message schedules nothing.
  static void sendNotification(double seconds, const Text& message);
  // The same with a sound file name, used as given (absent: no sound).
  static void sendNotification(double seconds, const Text& message, const Text& soundName);
  static void receiveNotification(device::ui::Application& app, const nlohmann::json& userInfo);
  static void receiveLocalNotification(device::ui::Application& app,
                                       const device::ui::LocalNotification& notification);
  // Routes an opened push by its "linktype": "web" opens "linkurl" in the
  // system browser, "app" hands it to the game (didReceivePushUrl); either
  // then reports "pushidx" to the platform server. Only while the
  // application is not active; otherwise the push is only logged.
  static void parseNotification(device::ui::Application& app, const nlohmann::json& userInfo);

  // The text form of a device token.
  static std::string tokenText(const std::vector<std::uint8_t>& token);
};

// Where the application's notification callbacks enter the push service.
class MVAPNSListener {
 public:
  static void receiveNotification(device::ui::Application& app, const nlohmann::json& userInfo);
  static void receiveLocalNotification(device::ui::Application& app,
                                       const device::ui::LocalNotification& notification);
};
