#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace device {

// A BCP 47 language tag split into its parts: "zh-Hans-CN" gives language
// "zh", script "Hans", region "CN"; "ko_KR.UTF-8" is read as "ko-KR".
struct LanguageTag {
  std::string language;
  std::string script;
  std::string region;
  static LanguageTag parse(const std::string& tag);
};

// How the device reaches the network: the phone's radio state. Programs and
// tests switch it to see the SDK behave offline or on a cellular network.
enum class NetworkKind { Offline, WiFi, Cellular };

// The facts of the phone this process plays: what its operating system
// reports about itself. Defaults come from the host (the machine name from
// uname, the languages and region from LANG); `load` reads overrides from
// "device.json" in the application home, so a person can change them too.
struct DeviceProfile {
  std::string systemVersion = "16.4";
  std::string machine;  // the hardware identifier; the host's uname machine by default
  std::string interfaceIdiom = "phone";  // "phone" or "pad"
  std::vector<std::string> preferredLanguages;
  std::optional<std::string> regionCode;
  NetworkKind network = NetworkKind::WiFi;
  std::optional<std::string> carrierName;  // the cellular carrier, when the phone has one
  // The window's safe-area insets in points (the notch and the home
  // indicator on phones that have them); "safeAreaInsets" in device.json,
  // an object with "top", "left", "bottom" and "right".
  struct Insets {
    double top = 0, left = 0, bottom = 0, right = 0;
  };
  Insets safeAreaInsets;

  static DeviceProfile defaults();
  // A copy of the current facts (thread-safe).
  static DeviceProfile current();
  static void set(DeviceProfile profile);
  // Defaults overlaid with the application home's "device.json", when present.
  static void loadFromHome();
};

// The device facts a person wrote in <home>/device.json; an empty object
// when there are none (a damaged file is set aside, see readStoredObject).
// Each reader checks the type of the keys it takes.
nlohmann::json readDeviceFile();

}  // namespace device
