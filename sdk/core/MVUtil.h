#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "device/foundation/system_facts.h"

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

  // --- Interface: toasts (queued, each shown for a few seconds).
  static void showToast(const std::string& message);
};
