#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the phone's notification services take and deliver: the user's
// notification settings and local notifications. Remote notifications
// arrive as JSON payloads. The Application object schedules and delivers
// them (application.h).
namespace device::ui {

// Posted on the default notification centre when a local notification
// fires; the object is the notification's JSON form (LocalNotification::toJson).
inline constexpr const char* kLocalNotificationDelivered = "LocalNotificationDelivered";
// Posted when a remote notification reaches the running app; the object is
// its payload.
inline constexpr const char* kRemoteNotificationDelivered = "RemoteNotificationDelivered";
// The sound name that stands for the system's default sound.
inline constexpr const char* kLocalNotificationDefaultSoundName =
    "UILocalNotificationDefaultSoundName";

enum UserNotificationType : int {
  UserNotificationTypeNone = 0,
  UserNotificationTypeBadge = 1,
  UserNotificationTypeSound = 2,
  UserNotificationTypeAlert = 4,
};

struct UserNotificationSettings {
  int types = UserNotificationTypeNone;  // a mask of UserNotificationType
  std::vector<std::string> categories;
  static UserNotificationSettings settingsForTypes(int types,
                                                   std::vector<std::string> categories = {}) {
    return UserNotificationSettings{types, std::move(categories)};
  }
};

struct LocalNotification {
  std::optional<std::string> alertBody;
  std::optional<std::string> soundName;  // absent: no sound
  int applicationIconBadgeNumber = 0;
  std::optional<std::string> category;
  std::optional<std::chrono::system_clock::time_point> fireDate;  // absent: at once
  std::optional<std::string> timeZone;                            // "Asia/Seoul"
  // {"alertBody", "soundName", "applicationIconBadgeNumber", "category",
  //  "fireDate" (local "yyyy-MM-dd HH:mm:ss"), "timeZone"}; absent fields left out.
  nlohmann::json toJson() const;
  // "<LocalNotification: fire date = ..., alert body = ..., sound = ...>"
  std::string description() const;
};

// The largest remote-notification payload that the push service delivers:
// its JSON text, without spaces, in bytes.
inline constexpr std::size_t kMaxRemoteNotificationBytes = 4096;

// Why the push service would not deliver `payload` as a remote
// notification: it is not a JSON object, nests deeper than stored JSON may
// (kMaxStoredJSONDepth) or is larger than kMaxRemoteNotificationBytes.
// Absent when it would. Nothing recurses into the payload before its depth
// is known, and it is printed only once it is known to be small.
std::optional<std::string> remoteNotificationProblem(const nlohmann::json& payload);
// The payload that a JSON text holds, or absent, with `why` (when given)
// saying why the push service would not deliver it. A text nested too deep
// is turned away before any of it is built.
std::optional<nlohmann::json> remoteNotificationPayload(std::string_view text,
                                                        std::string* why = nullptr);

// The local time zone's name ("Asia/Seoul"), from TZ or the system's zone file.
std::string localTimeZoneName();

}  // namespace device::ui
