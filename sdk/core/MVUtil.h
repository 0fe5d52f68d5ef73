#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "device/foundation/system_facts.h"
#include "device/ui/forward.h"

// Utilities: stored settings, secure-store values, JSON texts, localised
// texts, device and application facts, dates, network status, addresses.
// Class operations only; no state of its own.
class MVUtil {
 public:
  // --- Stored settings. The platform tokens ("accesstoken",
  // "refreshtoken") are kept in the secure store (items
  // "settings.accesstoken", "settings.refreshtoken", as JSON text), never in
  // the settings file; they read, write and clear like the other settings.
  static std::optional<nlohmann::json> getCacheData(const std::string& key);
  // Stores `value` under `key`, or removes the key when the value is absent;
  // then writes the store to disk and answers whether that worked.
  static bool setCacheData(const std::string& key, const std::optional<nlohmann::json>& value);
  static void clearCacheData(const std::string& key);
  static void clearAllCacheData();
  // The stored value as text: a text as it is, a number as its decimal text.
  static std::optional<std::string> getCacheText(const std::string& key);

  // --- Secure-store values: a missing item, an empty value and "clear" read
  // as no value.
  static std::string getKeychainCache(const std::string& item);
  static void clearKeychainCache(const std::string& item);
  static std::string updateKeychainCache(const std::string& item, const std::string& value);
  static bool updateFirstInstalled();

  // --- JSON texts.
  // The UTF-8 bytes of the text; absent for an empty or absent text.
  static std::optional<std::string> toDataFromString(const std::optional<std::string>& text);
  // Pretty-printed JSON; empty text for an absent value.
  static std::string toJSONFromDictionary(const std::optional<nlohmann::json>& dictionary);
  static std::string toJSONFromString(const std::string& text);

  // --- Localised texts: the application's own translation, else the
  // resource bundle "res" for the first preferred language, else the key.
  static std::optional<std::string> getLocalString(const std::optional<std::string>& key);

  // --- Device and application facts.
  static bool isPlatformPad();
  static std::string getOSVersion();
  static std::string getDeviceName();
  static std::string getCurrentLocale();
  static std::optional<std::string> getCurrentCountryCode();
  static std::optional<std::string> getAppVersion();

  // --- Dates and times (device clock, device time zone).
  static double getCurrentTimestamp();
  static std::string getCurrentDate();
  static std::string getCurrnetDateAndTime();
  static std::string getCurrnetDateAndTimeGMT();
  // The timestamp (milliseconds since 1970) and the local date and time of
  // a given moment, in the forms of the two above.
  static double getTimestamp(std::chrono::system_clock::time_point moment);
  static std::string getDateAndTime(std::chrono::system_clock::time_point moment);
  static std::string getCurrentGMTRegion();
  static std::string getLocalDate();

  // --- Network status: 0 none, 1 Wi-Fi, 2 cellular, -1 any other status.
  static int checkConnectionWithUrl(const std::string& host);
  static int checkNetworkStatus();
  static const char* networkProbeHost();

  // --- Addresses.
  static std::string getLocalIpAddress();
  // The address choice itself, for a given interface list.
  static std::string localIpAddressFrom(
      const std::optional<std::vector<device::InterfaceAddress>>& interfaces);
  static void getExternalIpAddress();

  // --- Interface: alerts, toasts, log mail, screenshot and web views.
  // Main thread only.
  using ViewControllerPtr = std::shared_ptr<device::ui::ViewController>;
  // Receives the title of the alert button that was tapped.
  using MVAlertHandler = std::function<void(const std::string& title)>;

  // The system alert view: shown at once, closed by a tap. The first two
  // have one localised "TEXT_OK" button; the third has the OK title (in the
  // cancel position, index 0) and the cancel title (index 1), tells the
  // delegate the tapped index and carries the tag.
  static void showAlert(const std::string& message);
  static void showAlert(const std::string& title, const std::string& text);
  static void showAlert(const std::string& message, const std::string& stringOK,
                        const std::string& stringCancel, int tag,
                        std::shared_ptr<device::ui::AlertViewDelegate> delegate);

  // Alert controllers presented on `viewController` (nothing at all without
  // one), with an empty message. A button is added only for a non-empty
  // title; a tap closes the alert and at once hands the handler that title.
  // The first form has no button and closes itself 3 seconds later.
  static void showAlertController(const std::string& title, const ViewControllerPtr& viewController);
  static void showAlertController(const std::string& title, const std::string& stringOK,
                                  const ViewControllerPtr& viewController, MVAlertHandler handler);
  static void showAlertController(const std::string& title, const std::string& stringOK,
                                  const std::string& stringCancel,
                                  const ViewControllerPtr& viewController, MVAlertHandler handler);
  // `style`: 0 action sheet, 1 alert.
  static void showAlertController(const std::string& title, const std::string& stringOK,
                                  const std::string& stringCancel, int style,
                                  const ViewControllerPtr& viewController, MVAlertHandler handler);
  static void showAlertController(const std::string& title, const std::string& stringOK,
                                  const std::string& stringCancel1, const std::string& stringCancel2,
                                  const ViewControllerPtr& viewController, MVAlertHandler handler);
  // Seconds before the buttonless alert closes itself.
  static constexpr double kSelfClosingAlertSeconds = 3.0;

  // A toast over the game root view controller's view: queued, 3 seconds
  // each, closed early by a tap. Nothing for an empty text or without a root.
  static void showToast(const std::string& message);

  // Files and the log mail. File names are plain names inside Documents/;
  // a name with a path separator or ".." is refused.
  static bool saveStreamToFile(const std::string& fileName, const std::string& stream);
  static void sendToEMailForLogFile(const std::string& fileName,
                                    std::shared_ptr<device::ui::MailComposeDelegate> delegate);
  static void sendLogFileToEmail(const std::string& fileName, const std::string& stream,
                                 std::shared_ptr<device::ui::MailComposeDelegate> delegate);
  static constexpr const char* kLogMailSubject = "[RIDOR] Log file";
  static constexpr const char* kLogMailBody = "Log file is attached.";
  static constexpr const char* kLogMailRecipient = "sdk-dev@ridor.example";

  // Renders the view at scale 2.0 into Documents/screenshot.png (replacing
  // an earlier one) and the photo album; the file's path, or empty text for
  // an absent view or when the image could not be made or written.
  static std::string saveScreenshot(const std::shared_ptr<device::ui::View>& view);

  // A web view with the frame, pinned to the container's four edges, clear
  // background; empty without a container.
  static std::shared_ptr<device::ui::WebView> attachWebView(
      const std::shared_ptr<device::ui::View>& container, const device::ui::Rect& frame);
  // Loads an http or https address, ignoring cached data, 10-second time-out;
  // any other address is refused and logged.
  static void loadWebViewURL(const std::shared_ptr<device::ui::WebView>& webView,
                             const std::string& url);
};
