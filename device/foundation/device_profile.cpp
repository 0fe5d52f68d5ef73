/*
 * Builds the facts of the device this process presents. defaults() takes the machine name from
 * uname and one language tag from the locale variables, and loadFromHome() lays device.json over
 * those defaults. All access goes through one mutex-guarded optional: current() fills it with
 * defaults() on first use and hands out copies, and set() replaces it.
 */
#include "device/foundation/device_profile.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "device/foundation/app_home.h"
#include "device/foundation/stored_json.h"

namespace device {

namespace {
// Guards profile, which stays empty until the first current() or set().
std::mutex profileMutex;
std::optional<DeviceProfile> profile;

// True only for a non-empty run of letters; the cast keeps bytes above 127 in the range
// std::isalpha accepts.
bool isAlpha(const std::string& s) {
  for (char c : s)
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  return !s.empty();
}
}  // namespace

LanguageTag LanguageTag::parse(const std::string& raw) {
  // Drops the codeset and modifier, then reads underscores as dashes: "ko_KR.UTF-8" becomes
  // "ko-KR".
  std::string tag = raw.substr(0, raw.find_first_of(".@"));
  for (char& c : tag)
    if (c == '_') c = '-';
  LanguageTag out;
  std::size_t start = 0;
  int index = 0;
  // Walks the dash-separated parts, and the first is always the language, so an empty string gives
  // an all-empty tag. "zh-Hans-CN" gives script "Hans" then region "CN"; "es-419" takes the digit
  // form "419" as its region; only the first region counts.
  while (start <= tag.size()) {
    std::size_t end = tag.find('-', start);
    std::string part =
        tag.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (index == 0) {
      out.language = part;
    } else if (part.size() == 4 && isAlpha(part) && out.script.empty() && out.region.empty()) {
      out.script = part;
    } else if ((part.size() == 2 && isAlpha(part)) || (part.size() == 3 && std::isdigit(part[0]))) {
      if (out.region.empty()) out.region = part;
    }
    ++index;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

DeviceProfile DeviceProfile::defaults() {
  DeviceProfile p;
  utsname u{};
  if (::uname(&u) == 0) p.machine = u.machine;
  std::string lang;
  // LC_ALL wins over LC_MESSAGES, which wins over LANG; variables that are set but empty are
  // passed over.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(var); v && *v) {
      lang = v;
      break;
    }
  }
  LanguageTag tag = LanguageTag::parse(lang);
  // No locale, "C" or "POSIX" (also "C.UTF-8", since the codeset is dropped) falls back to en-US.
  if (lang.empty() || tag.language == "C" || tag.language == "POSIX" || tag.language.empty()) {
    tag = LanguageTag{"en", "", "US"};
  }
  std::string preferred = tag.language;
  if (!tag.script.empty()) preferred += "-" + tag.script;
  if (!tag.region.empty()) preferred += "-" + tag.region;
  p.preferredLanguages = {preferred};
  // A language alone, such as "fr", leaves regionCode empty.
  if (!tag.region.empty()) p.regionCode = tag.region;
  return p;
}

DeviceProfile DeviceProfile::current() {
  std::lock_guard lock(profileMutex);
  if (!profile) profile = defaults();
  return *profile;
}

void DeviceProfile::set(DeviceProfile p) {
  std::lock_guard lock(profileMutex);
  profile = std::move(p);
}

nlohmann::json readDeviceFile() {
  return readStoredObject(AppHome::root() / "device.json");
}

// Starts again from defaults(), not from the current profile, so values given earlier to set() are
// dropped; keys of the wrong type are ignored.
void DeviceProfile::loadFromHome() {
  DeviceProfile p = defaults();
  const nlohmann::json j = readDeviceFile();
  auto str = [&](const char* key, std::string& into) {
    if (auto it = j.find(key); it != j.end() && it->is_string()) into = it->get<std::string>();
  };
  str("systemVersion", p.systemVersion);
  str("machine", p.machine);
  str("interfaceIdiom", p.interfaceIdiom);
  // An array replaces the default list even when it is empty; entries that are not strings are
  // skipped.
  if (auto it = j.find("preferredLanguages"); it != j.end() && it->is_array()) {
    p.preferredLanguages.clear();
    for (const auto& l : *it)
      if (l.is_string()) p.preferredLanguages.push_back(l.get<std::string>());
  }
  // A key that is present but not a string, such as null, clears the value; the same holds for
  // carrierName.
  if (auto it = j.find("regionCode"); it != j.end()) {
    p.regionCode = it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
  }
  if (auto it = j.find("carrierName"); it != j.end()) {
    p.carrierName = it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
  }
  if (auto it = j.find("safeAreaInsets"); it != j.end() && it->is_object()) {
    // Each side takes only a non-negative number; any other value keeps 0.
    auto inset = [&](const char* key, double& into) {
      if (auto v = it->find(key); v != it->end() && v->is_number() && v->get<double>() >= 0)
        into = v->get<double>();
    };
    inset("top", p.safeAreaInsets.top);
    inset("left", p.safeAreaInsets.left);
    inset("bottom", p.safeAreaInsets.bottom);
    inset("right", p.safeAreaInsets.right);
  }
  // An unknown name leaves the default, WiFi.
  if (auto it = j.find("network"); it != j.end() && it->is_string()) {
    const auto n = it->get<std::string>();
    if (n == "offline") p.network = NetworkKind::Offline;
    if (n == "wifi") p.network = NetworkKind::WiFi;
    if (n == "cellular") p.network = NetworkKind::Cellular;
  }
  set(std::move(p));
}

}  // namespace device
