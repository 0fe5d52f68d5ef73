/*
 * Implements the application's notification services. The device token for remote registration is
 * read from a JSON state file under the home's Library/Services folder, or made and stored there.
 * Local notifications become timers on the main run loop, kept in scheduled_ under their timer id
 * until they fire or are cancelled. Remote payloads are checked for shape, depth and size before
 * they reach the delegate and the default notification centre. The registration outcome reaches
 * the delegate through a task posted to the main run loop, not during the call itself.
 */
#include "device/ui/notifications.h"

#include <cstdlib>
#include <filesystem>
#include <random>

#include "device/foundation/app_home.h"
#include "device/foundation/files.h"
#include "device/foundation/log_line.h"
#include "device/foundation/notification_center.h"
#include "device/foundation/run_loop.h"
#include "device/foundation/stored_json.h"
#include "device/foundation/system_facts.h"
#include "device/ui/application.h"

namespace device::ui {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The notification services keep their state beside the other services'
// stand-ins: <home>/Library/Services/Notifications.json (what a test or a
// person scripts: {"registration": "fail"} refuses a device token) and
// Notifications.state.json (the device token of this home).
fs::path servicesFile(const char* name) {
  return AppHome::root() / "Library/Services" / name;
}

// Lower-case hexadecimal, two digits per byte, high nibble first: byte 0xA7 gives "a7", so a
// 32-byte token gives 64 characters.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The inverse of hex. It accepts only digits and lower-case a to f, so an empty text, an odd
// length or any other character (upper case included) gives nothing, and the caller then makes a
// new token.
std::optional<std::vector<std::uint8_t>> unhex(const std::string& text) {
  if (text.empty() || text.size() % 2) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example, "a7" gives hi 10 and lo 7, so the byte is 10 * 16 + 7 = 167.
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return bytes;
}

// This home's device token: 32 random bytes made at the first registration
// and kept, as the phone keeps its token for an installation.
std::optional<std::vector<std::uint8_t>> deviceToken() {
  const fs::path file = servicesFile("Notifications.state.json");
  json state = readStoredObject(file, {{{"deviceToken", JSONKind::Text}}});
  // A stored token is reused only when it is a string that unhex accepts; anything else is
  // replaced by a fresh token.
  if (auto it = state.find("deviceToken"); it != state.end() && it->is_string()) {
    if (auto bytes = unhex(it->get<std::string>())) return bytes;
  }
  std::random_device rd;
  std::vector<std::uint8_t> bytes(32);
  // Each byte takes the low 8 bits of one random_device draw.
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rd());
  state["deviceToken"] = hex(bytes);
  // The file is written with owner-only read and write permissions. If the write fails, no token
  // is returned, so registration reports failure instead of handing out a token that was never
  // stored.
  if (!writeFileAtomically(file, state.dump(2), fs::perms::owner_read | fs::perms::owner_write))
    return std::nullopt;
  return bytes;
}

}  // namespace

// Tries each source in order. First a non-empty TZ, with a leading ':' dropped, so ":Asia/Seoul"
// gives "Asia/Seoul". Then the target of the /etc/localtime link after "zoneinfo/". Then
// /etc/timezone with trailing newlines and spaces trimmed. Otherwise "UTC".
std::string localTimeZoneName() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) return *tz == ':' ? tz + 1 : tz;
  std::error_code ec;
  const auto target = fs::read_symlink("/etc/localtime", ec);
  if (!ec) {
    const std::string path = target.string();
    // at + 9 skips the nine characters of "zoneinfo/", so "/usr/share/zoneinfo/Asia/Seoul" gives
    // "Asia/Seoul".
    if (auto at = path.find("zoneinfo/"); at != std::string::npos) return path.substr(at + 9);
  }
  if (auto text = readFile("/etc/timezone")) {
    std::string name = *text;
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    if (!name.empty()) return name;
  }
  return "UTC";
}

// The badge number is always written; each optional field is added only when set.
json LocalNotification::toJson() const {
  json j = {{"applicationIconBadgeNumber", applicationIconBadgeNumber}};
  if (alertBody) j["alertBody"] = *alertBody;
  if (soundName) j["soundName"] = *soundName;
  if (category) j["category"] = *category;
  if (fireDate) j["fireDate"] = formatDate(*fireDate, "%Y-%m-%d %H:%M:%S");
  if (timeZone) j["timeZone"] = *timeZone;
  return j;
}

// Unset fields print as "(null)"; the fire date uses the same pattern as toJson.
std::string LocalNotification::description() const {
  return "<LocalNotification: fire date = " +
         (fireDate ? formatDate(*fireDate, "%Y-%m-%d %H:%M:%S") : std::string("(null)")) +
         ", time zone = " + timeZone.value_or("(null)") +
         ", alert body = " + alertBody.value_or("(null)") +
         ", sound = " + soundName.value_or("(null)") + ">";
}

// ------------------------------------------------------------ Application

void Application::registerUserNotificationSettings(const UserNotificationSettings& settings) {
  settings_ = settings;
}

void Application::registerForRemoteNotifications() {
  // Only a "registration" value equal to the string "fail" refuses; any other value, or no key at
  // all, lets registration go on.
  const json config = readStoredObject(servicesFile("Notifications.json"));
  auto registration = config.find("registration");
  const bool refuse = registration != config.end() && *registration == "fail";
  std::optional<std::vector<std::uint8_t>> token;
  if (!refuse) token = deviceToken();
  // Set at once, before the delegate hears, so a check made right after this call already sees the
  // outcome.
  registeredForRemote_ = token.has_value();
  // The task captures this, so the application must outlive it. It reads delegate_ when it runs,
  // so a delegate set after this call still hears the result.
  RunLoop::main().post([this, token] {
    if (!delegate_) return;
    if (token) {
      delegate_->didRegisterForRemoteNotificationsWithDeviceToken(*this, *token);
    } else {
      delegate_->didFailToRegisterForRemoteNotificationsWithError(
          *this, "remote notifications are not available on this device");
    }
  });
}

void Application::scheduleLocalNotification(const LocalNotification& notification) {
  auto& loop = RunLoop::main();
  // A missing fire date, or one already past, gives a delay of zero. For example, a fire date 2.5
  // s after the loop's wall clock gives 2.5.
  double seconds = 0;
  if (notification.fireDate) {
    seconds =
        std::chrono::duration<double>(*notification.fireDate - loop.clock().wallNow()).count();
  }
  // The id is shared with the callback because postAfter returns it only after the callback has
  // been built; the callback reads it when it fires.
  auto id = std::make_shared<RunLoop::TimerId>(0);
  *id = loop.postAfter(seconds < 0 ? 0 : seconds, [this, id] {
    auto it = scheduled_.find(*id);
    // An id no longer in scheduled_ was cancelled, and the callback then does nothing.
    if (it == scheduled_.end()) return;
    // Copied and erased before the delegate runs, so a delegate that schedules or lists
    // notifications no longer sees this one.
    const LocalNotification fired = it->second;
    scheduled_.erase(it);
    if (delegate_) delegate_->didReceiveLocalNotification(*this, fired);
    NotificationCenter::defaultCenter().post(kLocalNotificationDelivered, fired.toJson());
  });
  scheduled_[*id] = notification;
}

std::vector<LocalNotification> Application::scheduledLocalNotifications() const {
  std::vector<LocalNotification> list;
  for (const auto& [id, n] : scheduled_) list.push_back(n);
  return list;
}

void Application::cancelAllLocalNotifications() {
  // Each pending timer is cancelled on the run loop as well as dropped from the map.
  for (const auto& [id, n] : scheduled_) RunLoop::main().cancel(id);
  scheduled_.clear();
}

// The size is measured on the compact dump, with invalid UTF-8 replaced rather than thrown on. For
// example, a 4097-byte dump gives "larger than 4096 bytes (4097)".
std::optional<std::string> remoteNotificationProblem(const json& payload) {
  if (!payload.is_object()) return "not a JSON object";
  if (jsonValueNestedDeeperThan(payload, kMaxStoredJSONDepth))
    return "nested deeper than " + std::to_string(kMaxStoredJSONDepth) + " levels";
  const std::size_t size = payload.dump(-1, ' ', false, json::error_handler_t::replace).size();
  if (size > kMaxRemoteNotificationBytes)
    return "larger than " + std::to_string(kMaxRemoteNotificationBytes) + " bytes (" +
           std::to_string(size) + ")";
  return std::nullopt;
}

// A parse failure keeps the parser's own reason in problem; a parsed payload that fails the checks
// takes the check's reason instead.
std::optional<json> remoteNotificationPayload(std::string_view text, std::string* why) {
  std::string problem;
  auto payload = parseStoredJSON(text, &problem);
  if (payload) {
    if (auto wrong = remoteNotificationProblem(*payload))
      problem = *wrong;
    else
      return payload;
  }
  if (why) *why = problem;
  return std::nullopt;
}

namespace {

// Whether the push service delivers the payload; a line on the device's log
// when it does not.
bool deliverable(const json& payload) {
  // Uses the same checks as remoteNotificationProblem, so a payload that remoteNotificationPayload
  // accepts is deliverable here.
  const auto problem = remoteNotificationProblem(payload);
  if (problem) logLine("remote notification not delivered: " + *problem);
  return !problem;
}

}  // namespace

void Application::receiveRemoteNotification(const json& userInfo) {
  // An undeliverable payload is logged and reaches neither the delegate nor the notification
  // centre.
  if (!deliverable(userInfo)) return;
  if (delegate_) delegate_->didReceiveRemoteNotification(*this, userInfo);
  NotificationCenter::defaultCenter().post(kRemoteNotificationDelivered, userInfo);
}

bool Application::handleOpenURL(const std::string& url,
                                const std::optional<std::string>& sourceApplication) {
  // Without a delegate the URL counts as not handled; the options passed on are always an empty
  // JSON object.
  return delegate_ && delegate_->openURL(*this, url, sourceApplication, json::object());
}

}  // namespace device::ui
