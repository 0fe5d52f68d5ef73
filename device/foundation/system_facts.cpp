#include "device/foundation/system_facts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <uuid/uuid.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "device/foundation/device_profile.h"

namespace device {

ReachabilityStatus reachabilityForHost(std::string_view) {
  switch (DeviceProfile::current().network) {
    case NetworkKind::Offline:
      return ReachabilityStatus::NotReachable;
    case NetworkKind::WiFi:
      return ReachabilityStatus::ReachableViaWiFi;
    case NetworkKind::Cellular:
      return ReachabilityStatus::ReachableViaWWAN;
  }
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
    if (family != AF_INET && family != AF_INET6) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw =
        family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr);
    if (!::inet_ntop(family, raw, text, sizeof text)) continue;
    std::string name = it->ifa_name;
    const bool up = (it->ifa_flags & IFF_UP) && !(it->ifa_flags & IFF_LOOPBACK);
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

long gmtOffsetSeconds(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  refreshTimeZone();
  ::localtime_r(&t, &tm);
  return tm.tm_gmtoff;
}

}  // namespace device
