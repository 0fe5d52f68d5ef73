#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace device {

// Reachability of a host, as the phone's network monitor reports it.
enum class ReachabilityStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };
// Follows the device's radio state (DeviceProfile::network); the host name
// is not looked up, as the phone's monitor answers from its routes alone.
ReachabilityStatus reachabilityForHost(std::string_view host);

struct InterfaceAddress {
  std::string name;  // the phone's interface name: "en0" Wi-Fi, "pdp_ip0" cellular, else the host's
  int family;        // AF_INET or AF_INET6
  std::string address;
};
// The interface addresses of the host, as the phone would name them: the
// first interface that is up and not loopback is the Wi-Fi interface "en0"
// (or the cellular "pdp_ip0" while the device is on a cellular network).
// Absent when the list cannot be read.
std::optional<std::vector<InterfaceAddress>> interfaceAddresses();

// A new random UUID in the textual form: 36 characters, upper-case hex.
std::string makeUUIDString();

// Date texts in the device's time zone (the TZ of the process) or in GMT.
// `pattern` is a strftime pattern; `millis` appends ".SSS".
std::string formatDate(std::chrono::system_clock::time_point when, const char* pattern,
                       bool gmt = false, bool millis = false);
// The date alone (no time) in the device's time zone, in the medium date
// style of `locale` (a language tag such as "ko-KR": "2021. 3. 4.";
// "en-US": "Mar 4, 2021"). An unknown locale falls back to the root style.
std::string formatMediumDate(std::chrono::system_clock::time_point when, const std::string& locale);
// The offset of the device's time zone from GMT at `when`, in seconds.
long gmtOffsetSeconds(std::chrono::system_clock::time_point when);

}  // namespace device
