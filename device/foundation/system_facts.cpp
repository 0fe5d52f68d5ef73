/*
 * Answers network, identifier and date questions the way a phone would, using the host's state.
 * Network answers follow `DeviceProfile::current().network`. The date functions read the local
 * zone through `refreshTimeZone`, which runs `tzset()` again only when TZ has changed; a mutex
 * guards its cached value.
 */
#include "device/foundation/system_facts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unicode/udat.h>
#include <unicode/ustring.h>
#include <uuid/uuid.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "device/foundation/device_profile.h"

namespace device {

// The host is ignored: the answer depends on the profile's network kind alone.
ReachabilityStatus reachabilityForHost(std::string_view) {
  switch (DeviceProfile::current().network) {
    case NetworkKind::Offline:
      return ReachabilityStatus::NotReachable;
    case NetworkKind::WiFi:
      return ReachabilityStatus::ReachableViaWiFi;
    case NetworkKind::Cellular:
      return ReachabilityStatus::ReachableViaWWAN;
  }
  // Reached only for a network value outside the three listed cases.
  return ReachabilityStatus::NotReachable;
}

std::optional<std::vector<InterfaceAddress>> interfaceAddresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  const NetworkKind network = DeviceProfile::current().network;
  std::vector<InterfaceAddress> out;
  std::string primary;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || !it->ifa_name) continue;
    const int family = it->ifa_addr->sa_family;
    // Entries with no address or a family other than IPv4/IPv6 are skipped, so they can never
    // become primary.
    if (family != AF_INET && family != AF_INET6) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw =
        family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr);
    if (!::inet_ntop(family, raw, text, sizeof text)) continue;
    std::string name = it->ifa_name;
    const bool up = (it->ifa_flags & IFF_UP) && !(it->ifa_flags & IFF_LOOPBACK);
    // The primary is the first listed IPv4/IPv6 entry that is up and not loopback, chosen only
    // when not offline. Every later entry with the same name is renamed, whatever its family. For
    // example, lo, eth0 (v4), eth0 (v6) on Wi-Fi gives lo, en0, en0.
    if (primary.empty() && up && network != NetworkKind::Offline) primary = name;
    if (!primary.empty() && name == primary)
      name = network == NetworkKind::Cellular ? "pdp_ip0" : "en0";
    out.push_back({name, family, text});
  }
  ::freeifaddrs(list);
  return out;
}

std::string makeUUIDString() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters plus the terminating null.
  char text[37];
  uuid_unparse_upper(id, text);
  return text;
}

namespace {
// Reads the time zone again only when TZ changed: tzset() looks at the
// zone files on every call, which a log line per call cannot afford.
void refreshTimeZone() {
  static std::mutex mutex;
  static std::optional<std::string> lastTZ;
  // `initialised` tells the first call apart from a TZ that is unset, since both leave `lastTZ`
  // empty.
  static bool initialised = false;
  const char* tz = std::getenv("TZ");
  std::optional<std::string> now = tz ? std::optional<std::string>(tz) : std::nullopt;
  std::lock_guard lock(mutex);
  if (initialised && now == lastTZ) return;
  ::tzset();
  lastTZ = std::move(now);
  initialised = true;
}
}  // namespace

std::string formatDate(std::chrono::system_clock::time_point when, const char* pattern, bool gmt,
                       bool millis) {
  // The time is floored to whole seconds and the remainder becomes the milliseconds: 12:00:00.250
  // prints 12:00:00 and then ".250".
  const auto secs = std::chrono::floor<std::chrono::seconds>(when);
  const std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  if (gmt) {
    ::gmtime_r(&t, &tm);
  } else {
    refreshTimeZone();
    ::localtime_r(&t, &tm);
  }
  char buf[128];
  // `strftime` returns 0 when the text does not fit 128 bytes, which leaves `out` empty.
  std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  std::string out(buf, n);
  if (millis) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - secs).count();
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(ms));
    out += frac;
  }
  return out;
}

std::string formatMediumDate(std::chrono::system_clock::time_point when,
                             const std::string& locale) {
  // The calendar day in the device's time zone, then formatted by ICU as
  // that day at noon in UTC: ICU's own zone is read once per process and
  // would miss a later change of TZ.
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  refreshTimeZone();
  ::localtime_r(&t, &tm);
  // At 23:30 on March 4 in UTC+9, `localtime_r` gives March 4. Noon UTC of that day is formatted
  // in UTC, so ICU also prints March 4.
  std::tm day{};
  day.tm_year = tm.tm_year;
  day.tm_mon = tm.tm_mon;
  day.tm_mday = tm.tm_mday;
  day.tm_hour = 12;
  const UDate noon = static_cast<UDate>(::timegm(&day)) * 1000.0;

  std::string icuLocale = locale;
  // ICU takes underscores, so "ko-KR" becomes "ko_KR".
  for (char& c : icuLocale)
    if (c == '-') c = '_';
  static const UChar kUTC[] = {'U', 'T', 'C', 0};
  UErrorCode status = U_ZERO_ERROR;
  UDateFormat* format =
      udat_open(UDAT_NONE, UDAT_MEDIUM, icuLocale.c_str(), kUTC, -1, nullptr, 0, &status);
  if (U_FAILURE(status) || !format) {
    if (format) udat_close(format);
    // On any ICU failure the date falls back to a fixed strftime pattern in the local zone.
    return formatDate(when, "%b %-d, %Y");
  }
  UChar text[128];
  const int32_t length = udat_format(format, noon, text, 128, nullptr, &status);
  udat_close(format);
  if (U_FAILURE(status) || length <= 0) return formatDate(when, "%b %-d, %Y");
  char utf8[512];
  int32_t bytes = 0;
  // 128 UTF-16 units need at most 384 UTF-8 bytes, which fit in 512. A longer formatted text has
  // already failed in `udat_format`.
  u_strToUTF8(utf8, sizeof utf8, &bytes, text, length, &status);
  if (U_FAILURE(status)) return formatDate(when, "%b %-d, %Y");
  return std::string(utf8, static_cast<std::size_t>(bytes));
}

long gmtOffsetSeconds(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  refreshTimeZone();
  ::localtime_r(&t, &tm);
  // Seconds east of UTC: UTC+9 gives 32400.
  return tm.tm_gmtoff;
}

}  // namespace device
