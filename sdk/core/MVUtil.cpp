/*
 * Static helpers over the device layer: settings and secure-store access, JSON text, localisation,
 * device facts, dates, reachability and address lookup. The settings helpers send the keys
 * "accesstoken" and "refreshtoken" to secure-store items and every other key to the settings
 * store, under the settings store's write lock, so callers use one key space. Every date and time
 * reads the main run loop's clock through now(), and logged keychain values pass through
 * loggableKeychainValue.
 */
#include "sdk/core/MVUtil.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "device/foundation/bundle.h"
#include "device/foundation/device_profile.h"
#include "device/foundation/run_loop.h"
#include "device/foundation/secure_store.h"
#include "device/foundation/settings_store.h"
#include "device/foundation/stored_json.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVNetwork.h"
#include "sdk/core/MVSecret.h"
#include "sdk/core/RIDOR.h"

using nlohmann::json;

namespace {

// The platform tokens live in the secure store, never in the plain settings
// file; each is kept as the JSON text of its value under its own item.
std::optional<std::string> secureItemForKey(const std::string& key) {
  // Only these two keys map to a secure item, whose name is the key with a "settings." prefix; for
  // example, "accesstoken" becomes "settings.accesstoken".
  if (key == "accesstoken" || key == "refreshtoken") return "settings." + key;
  return std::nullopt;
}

// Must list only keys that secureItemForKey maps, because clearAllCacheData dereferences its
// result without checking it.
constexpr const char* kSecureTokenKeys[] = {"accesstoken", "refreshtoken"};

// Whether a value can be written out as JSON text (texts must be UTF-8);
// the stores serialise everything they hold, so anything else is refused.
bool isSerialisable(const json& value) {
  try {
    (void)value.dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

std::chrono::system_clock::time_point now() {
  // All the date and time helpers go through this one clock, so they agree with each other.
  return device::RunLoop::main().clock().wallNow();
}

std::string firstPreferredLanguage() {
  const auto languages = device::DeviceProfile::current().preferredLanguages;
  // An empty language list, or an empty first entry, falls back to "en-US".
  if (languages.empty() || languages.front().empty()) return "en-US";
  return languages.front();
}

// Keychain values are printed in log lines; the device identifier and the
// first-install marker are not secrets, every other item is masked.
std::string loggableKeychainValue(const std::string& item, const std::string& value) {
  // The bundle-identifier item holds the value written by updateFirstInstalled; it and "uuid" are
  // logged in clear.
  if (item == "uuid" || item == device::Bundle::main().identifier()) return value;
  return MVMaskSecret(std::string_view(value));
}

}  // namespace

// --- Stored settings -------------------------------------------------------

std::optional<json> MVUtil::getCacheData(const std::string& key) {
  // An empty key reads as no value; setCacheData likewise refuses an empty key.
  if (key.empty()) return std::nullopt;
  if (auto item = secureItemForKey(key)) {
    auto text = device::SecureStore::shared().value(*item);
    if (!text) return std::nullopt;
    // setCacheData writes the secure item as JSON text with dump, so it is parsed back into a
    // value here.
    return device::parseStoredJSON(*text);
  }
  return device::SettingsStore::standard().object(key);
}

bool MVUtil::setCacheData(const std::string& key, const std::optional<json>& value) {
  if (key.empty()) return false;
  // Both the key and the value end up in a JSON file.
  if (!isSerialisable(json(key)) || (value && !isSerialisable(*value))) return false;
  auto& store = device::SettingsStore::standard();
  // The lock also covers the secure-store branch, so token writes are serialised with settings
  // writes.
  std::lock_guard lock(store.writeLock());
  if (auto item = secureItemForKey(key)) {
    // The secure store writes itself to disk on every change.
    auto& keychain = device::SecureStore::shared();
    return value ? keychain.setValue(*item, value->dump()) : keychain.removeValue(*item);
  }
  if (value) {
    store.setObject(key, *value);
  } else {
    store.removeObject(key);
  }
  // Only the plain store is written to disk explicitly here, and the result of that write becomes
  // the return value.
  return store.synchronize();
}

void MVUtil::clearCacheData(const std::string& key) {
  // Stores the number -1 instead of removing the key, so getCacheText afterwards reads "-1".
  setCacheData(key, json(-1));
}

void MVUtil::clearAllCacheData() {
  auto& store = device::SettingsStore::standard();
  {
    std::lock_guard lock(store.writeLock());
    // Removing the persistent domain drops every plain setting; the token items are kept outside
    // it and are removed separately.
    store.removePersistentDomain();
    // The tokens belong to the settings even though they are kept apart.
    for (const char* key : kSecureTokenKeys)
      device::SecureStore::shared().removeValue(*secureItemForKey(key));
  }
  // Runs after the locked block has ended, because setCacheData takes the same write lock itself;
  // the platform type is then stored as the text "-1".
  RIDOR::sharedManager().platformType = EPlatformTypeNone;
  setCacheData("platformtype", json(std::to_string(EPlatformTypeNone)));
}

std::optional<std::string> MVUtil::getCacheText(const std::string& key) {
  auto value = getCacheData(key);
  if (!value) return std::nullopt;
  // Numbers go through dump, so 3 gives "3" and 2.5 gives "2.5"; booleans, objects and arrays read
  // as absent.
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return value->dump();
  return std::nullopt;
}

// --- Secure-store values ---------------------------------------------------

std::string MVUtil::getKeychainCache(const std::string& item) {
  if (item.empty()) return {};
  auto value = device::SecureStore::shared().value(item);
  // The value "clear" is treated as a removed value, the same as an empty one.
  if (!value || value->empty() || *value == "clear") return {};
  MVLog::pushLog("[getKeychainCache] key : %@, value : %@", item,
                 loggableKeychainValue(item, *value));
  return *value;
}

void MVUtil::clearKeychainCache(const std::string& item) {
  if (item.empty()) return;
  device::SecureStore::shared().removeValue(item);
}

std::string MVUtil::updateKeychainCache(const std::string& item, const std::string& value) {
  if (item.empty()) return {};
  auto& keychain = device::SecureStore::shared();
  // A text the store cannot serialise is a write the keychain does not accept.
  const bool writable = isSerialisable(json::object({{item, value}}));
  if (writable) keychain.setValue(item, value);
  // The value is read back rather than assumed, so the result reflects what the store holds after
  // the write.
  auto stored = keychain.value(item);
  if (stored && !stored->empty()) {
    MVLog::pushLog("[updateKeychainCache] key : %@, value : %@", item,
                   loggableKeychainValue(item, *stored));
    return *stored;
  }
  // Reached only when nothing readable came back; the write is tried once more and empty text is
  // returned.
  if (writable) keychain.setValue(item, value);
  MVLog::pushLog("[updateKeychainCache] key : %@, value : %@", item,
                 loggableKeychainValue(item, value));
  return {};
}

bool MVUtil::updateFirstInstalled() {
  // True only when updateKeychainCache returns empty text for the bundle-identifier item.
  return updateKeychainCache(device::Bundle::main().identifier(), "installed").empty();
}

// --- JSON texts ------------------------------------------------------------

std::optional<std::string> MVUtil::toDataFromString(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

std::string MVUtil::toJSONFromDictionary(const std::optional<json>& dictionary) {
  if (!dictionary) return {};
  try {
    // Invalid UTF-8 makes dump throw, which gives empty text, the same as an absent value.
    return dictionary->dump(2, ' ', /*ensure_ascii=*/false);
  } catch (const json::exception&) {
    return {};
  }
}

std::string MVUtil::toJSONFromString(const std::string& text) {
  // The text is wrapped as {"json": text}, so a text with invalid UTF-8 also gives empty text.
  return toJSONFromDictionary(json::object({{"json", text}}));
}

// --- Localised texts -------------------------------------------------------

std::optional<std::string> MVUtil::getLocalString(const std::optional<std::string>& key) {
  if (!key) {
    MVLog::pushLog("[getLocalString] key is invalid.");
    // An absent key gives empty text, while a missing bundle or language folder below gives no
    // value at all.
    return std::string();
  }
  // The host application may translate the SDK's keys (and its own) itself.
  const auto& mainBundle = device::Bundle::main();
  std::string translated = mainBundle.localizedString(*key, *key);
  // A translation equal to the key counts as no translation and falls through to the resource
  // bundle.
  if (translated != *key) return translated;

  auto resPath = mainBundle.resourcePath("res.bundle");
  if (!resPath) return std::nullopt;
  const device::Bundle res(*resPath);
  const auto tag = device::LanguageTag::parse(firstPreferredLanguage());
  // The folder name is the language plus the script: "zh-Hans-CN" gives "zh-Hans", and "en-US"
  // gives "en", because the region is dropped.
  std::string folder = tag.language;
  if (!tag.script.empty()) folder += "-" + tag.script;
  if (folder.empty() || !res.resourcePath(folder + ".lproj")) return std::nullopt;
  // A folder without a readable table translates nothing.
  auto table = res.stringsTable(folder);
  // Returning the key here, rather than no value, is what separates a folder without a table from
  // a missing folder.
  if (!table) return *key;
  return table->lookup(*key).value_or(*key);
}

// --- Device and application facts -----------------------------------------

bool MVUtil::isPlatformPad() {
  return device::DeviceProfile::current().interfaceIdiom == "pad";
}

std::string MVUtil::getOSVersion() {
  return device::DeviceProfile::current().systemVersion;
}

std::string MVUtil::getDeviceName() {
  return device::DeviceProfile::current().machine;
}

std::string MVUtil::getCurrentLocale() {
  return firstPreferredLanguage();
}

std::optional<std::string> MVUtil::getCurrentCountryCode() {
  auto region = device::DeviceProfile::current().regionCode;
  // An empty region code is reported as absent, the same as a missing one.
  if (region && region->empty()) return std::nullopt;
  return region;
}

std::optional<std::string> MVUtil::getAppVersion() {
  const auto& bundle = device::Bundle::main();
  // Without a main bundle the result is empty text rather than absent.
  if (!bundle.exists()) return std::string();
  return bundle.infoString("CFBundleShortVersionString");
}

// --- Dates and times -------------------------------------------------------

double MVUtil::getCurrentTimestamp() {
  return getTimestamp(now());
}

double MVUtil::getTimestamp(std::chrono::system_clock::time_point moment) {
  using Millis = std::chrono::duration<double, std::milli>;
  // Counted in double-precision milliseconds, so fractions survive: 1.5 s after the epoch gives
  // 1500.0.
  return std::chrono::duration_cast<Millis>(moment.time_since_epoch()).count();
}

std::string MVUtil::getCurrentDate() {
  return device::formatDate(now(), "%Y-%m-%d");
}

std::string MVUtil::getCurrnetDateAndTime() {
  return getDateAndTime(now());
}

std::string MVUtil::getDateAndTime(std::chrono::system_clock::time_point moment) {
  // Local time with milliseconds; the GMT form below has no milliseconds.
  return device::formatDate(moment, "%Y-%m-%d %H:%M:%S", /*gmt=*/false, /*millis=*/true);
}

std::string MVUtil::getCurrnetDateAndTimeGMT() {
  return device::formatDate(now(), "%Y-%m-%d %H:%M:%S", /*gmt=*/true);
}

std::string MVUtil::getCurrentGMTRegion() {
  char text[32];
  // The offset is shown in hours with two decimals: +19800 seconds gives "5.50", and -18000 gives
  // "-5.00".
  std::snprintf(text, sizeof text, "%.2f",
                static_cast<double>(device::gmtOffsetSeconds(now())) / 3600.0);
  return text;
}

std::string MVUtil::getLocalDate() {
  return device::formatMediumDate(now(), getCurrentLocale());
}

// --- Network status --------------------------------------------------------

int MVUtil::checkConnectionWithUrl(const std::string& host) {
  const std::string version = device::DeviceProfile::current().systemVersion;
  // The version text is read as a number: "17.2" gives 17.2 and the check goes on. Anything below
  // 9, or unreadable text (which reads as 0), gives -1.
  if (std::strtod(version.c_str(), nullptr) < 9.0) return -1;
  switch (device::reachabilityForHost(host)) {
    case device::ReachabilityStatus::NotReachable:
      return 0;
    case device::ReachabilityStatus::ReachableViaWiFi:
      return 1;
    case device::ReachabilityStatus::ReachableViaWWAN:
      return 2;
  }
  return -1;
}

int MVUtil::checkNetworkStatus() {
  return checkConnectionWithUrl(networkProbeHost());
}

const char* MVUtil::networkProbeHost() {
  return "www.example.com";
}

// --- Addresses -------------------------------------------------------------

std::string MVUtil::getLocalIpAddress() {
  return localIpAddressFrom(device::interfaceAddresses());
}

std::string MVUtil::localIpAddressFrom(
    const std::optional<std::vector<device::InterfaceAddress>>& interfaces) {
  if (!interfaces) return "0.0.0.0";
  std::optional<std::string> wifi, cellular;
  for (const auto& entry : *interfaces) {
    // IPv4 and IPv6 entries both count, and a later entry for the same interface overwrites an
    // earlier one, so the last listed address wins.
    if (entry.family != AF_INET && entry.family != AF_INET6) continue;
    if (entry.name == "en0") wifi = entry.address;
    if (entry.name == "pdp_ip0") cellular = entry.address;
  }
  // The Wi-Fi interface (en0) is preferred over the cellular one (pdp_ip0).
  if (wifi) return *wifi;
  if (cellular) return *cellular;
  return "0.0.0.0";
}

void MVUtil::getExternalIpAddress() {
  MVLog::pushLog("[getExternalIpAddress] started...");
  // The what-is-my-IP service is the application's configuration.
  auto service = device::Bundle::main().infoString("RIDORExternalIPService");
  // Without a configured service address, no request is sent.
  if (!service || service->empty()) {
    MVLog::pushLog("[getExternalIpAddress] no service address.");
    return;
  }
  MVNetwork::sendAsyncRequest(
      *service, "POST",
      [](const std::optional<device::URLResponse>&, const std::optional<std::string>& data,
         const std::optional<json>&, const std::optional<MVError>&) {
        // The raw body is used, not the parsed answer, with every newline removed.
        std::string address = data.value_or(std::string());
        std::erase(address, '\n');
        // Nothing in the system keeps the external address.
        (void)address;
      });
}
