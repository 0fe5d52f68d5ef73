#include "sdk/services/MVPush.h"

#include <chrono>

#include "device/foundation/run_loop.h"
#include "device/ui/application.h"
#include "device/ui/notifications.h"
#include "device/ui/web_view.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVSecret.h"
#include "sdk/core/MVValue.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVPlatformAPI.h"

using nlohmann::json;

namespace {

// A payload value read as text: absent for a missing key or null, and for
// lists and objects; a number counts as its decimal text.
std::optional<std::string> payloadText(const json& payload, const char* key) {
  auto it = payload.find(key);
  if (it == payload.end() || it->is_null() || it->is_array() || it->is_object())
    return std::nullopt;
  return MVTextValue(*it);
}

// Reports an opened push by its index, when it has one. A push that
// launched the application is routed before the server information has
// arrived: the report then waits for the platform's address (a report sent
// without it could only fail, and the opening would be lost).
void reportOpened(const std::optional<std::string>& pushIndex) {
  if (!pushIndex || pushIndex->empty()) return;
  RIDOR::whenPlatformAddressKnown(
      [index = *pushIndex] { MVPlatformAPI::openPushNotification(index); });
}

}  // namespace

void MVPush::install() {
  RIDOR::setPushService({
      .initPush = [] { initPush(); },
      .registerPushToken = [](const std::vector<std::uint8_t>& token) { registerPushToken(token); },
      .receiveNotification = [](device::ui::Application& app,
                                const json& payload) { receiveNotification(app, payload); },
      .receiveRemoteNotification =
          [](device::ui::Application& app, const json& payload) {
            MVAPNSListener::receiveNotification(app, payload);
          },
      .receiveLocalNotification =
          [](device::ui::Application& app, const device::ui::LocalNotification& notification) {
            MVAPNSListener::receiveLocalNotification(app, notification);
          },
  });
}

void MVPush::initPush() {
  auto& app = device::ui::Application::shared();
  app.registerUserNotificationSettings(device::ui::UserNotificationSettings::settingsForTypes(
      device::ui::UserNotificationTypeBadge | device::ui::UserNotificationTypeSound |
      device::ui::UserNotificationTypeAlert));
  app.registerForRemoteNotifications();
  app.iconBadgeNumber = 0;
  MVLog::pushLog("[MVPush] initPush");
}

std::string MVPush::tokenText(const std::vector<std::uint8_t>& token) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(token.size() * 2);
  for (const auto byte : token) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

void MVPush::registerPushToken(const std::vector<std::uint8_t>& token) {
  if (token.empty()) return;
  const std::string text = tokenText(token);
  auto user = RIDOR::getUser();
  if (!user) {
    // Nothing to keep it in: the next device token (every launch brings one)
    // is stored instead.
    MVLog::pushLog("[registerPushToken] no user record; the push token is dropped.");
    return;
  }
  user->pushToken = text;
  MVLog::pushLog("[registerPushToken] pushToken : %@", MVMaskSecret(text));
}

void MVPush::sendNotification(double seconds, const Text& message) {
  sendNotification(seconds, message, Text(device::ui::kLocalNotificationDefaultSoundName));
}

void MVPush::sendNotification(double seconds, const Text& message, const Text& soundName) {
  MVLog::pushLog("[sendNotification] interval : %f, message : %@", seconds, message);
  if (!message) return;
  auto& loop = device::RunLoop::main();
  device::ui::LocalNotification notification;
  notification.alertBody = *message;
  notification.soundName = soundName;
  notification.applicationIconBadgeNumber = 0;
  notification.category = std::nullopt;
  notification.fireDate =
      loop.clock().wallNow() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   std::chrono::duration<double>(seconds));
  notification.timeZone = device::ui::localTimeZoneName();
  device::ui::Application::shared().scheduleLocalNotification(notification);
}

void MVPush::receiveNotification(device::ui::Application& app, const json& userInfo) {
  MVLog::pushLog("[receiveNotification] userInfo : %@", userInfo);
  parseNotification(app, userInfo);
}

void MVPush::receiveLocalNotification(device::ui::Application&,
                                      const device::ui::LocalNotification& notification) {
  MVLog::pushLog("[receiveLocalNotification] notification : %@", notification.description());
}

void MVPush::parseNotification(device::ui::Application& app, const json& userInfo) {
  if (!userInfo.is_object()) return;
  auto type = userInfo.find("linktype");
  const std::optional<std::string> link = payloadText(userInfo, "linkurl");
  const std::optional<std::string> pushIndex = payloadText(userInfo, "pushidx");
  MVLog::pushLog("receiveNotification - pushIdx : %@", pushIndex);
  if (type == userInfo.end() || !type->is_string()) return;
  const std::string& linkType = type->get_ref<const std::string&>();

  if (linkType == "web") {
    // Only an http or https address goes to the browser: a link that merely
    // holds "https://" somewhere ("javascript:...https://") is no route, and
    // like any push without a route it is not reported as opened.
    if (!link || !device::ui::isWebAddress(*link)) {
      MVLog::pushLog("receiveNotification - web : not an http or https address : %@", link);
      return;
    }
    MVLog::pushLog("receiveNotification - web : %@", link);
    // The state is read when the queued work runs, as the browser opens.
    device::RunLoop::main().post([&app, url = *link, pushIndex] {
      const auto state = RIDOR::sharedManager().appState;
      MVLog::pushLog("receiveNotification - app state : %d", static_cast<long long>(state));
      if (state == 0) {
        MVLog::pushLog("receiveNotification - web : app is active.");
        return;
      }
      app.openURL(url);
      MVLog::pushLog("receiveNotification - open web url.");
      reportOpened(pushIndex);
    });
    return;
  }

  if (linkType == "app") {
    const auto state = RIDOR::sharedManager().appState;
    MVLog::pushLog("receiveNotification - app : %@", link);
    MVLog::pushLog("receiveNotification - app state : %d", static_cast<long long>(state));
    if (state == 0) {
      MVLog::pushLog("receiveNotification - app : app is active.");
      return;
    }
    bool told = false;
    RIDOR::sharedManager().notifyDelegate(RIDORDelegate::Op::didReceivePushUrl,
                                          [&](RIDORDelegate& d) {
                                            d.didReceivePushUrl(link);
                                            told = true;
                                          });
    if (told) MVLog::pushLog("receiveNotification - didReceivePushUrl : %@", link);
    reportOpened(pushIndex);
  }
}

void MVAPNSListener::receiveNotification(device::ui::Application& app, const json& userInfo) {
  MVPush::receiveNotification(app, userInfo);
}

void MVAPNSListener::receiveLocalNotification(device::ui::Application& app,
                                              const device::ui::LocalNotification& notification) {
  MVPush::receiveLocalNotification(app, notification);
}
