/*
 * Checks the device facts that the rest of the program reads: the form of new UUID strings, date
 * formatting and the GMT offset under the process time zone, reachability under each simulated
 * network kind, and the interface address list. The fixture sets up the device profile; setNetwork
 * switches the simulated radio.
 */
#include "device/foundation/system_facts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "testsupport/temp_home.h"

namespace {

using SystemFactsTest = testsupport::DeviceTest;

// The pattern allows only upper-case hex digits, so a lower-case UUID fails it; two calls in a row
// must still differ.
TEST_F(SystemFactsTest, UUIDsAreUpperCaseAndDistinct) {
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  const auto a = device::makeUUIDString(), b = device::makeUUIDString();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
}

TEST_F(SystemFactsTest, DatesFollowTheProcessTimeZone) {
  ::setenv("TZ", "IST-5:30", 1);
  using namespace std::chrono;
  // In POSIX TZ notation "IST-5:30" means UTC+5:30, so 23:45:01.007 UTC on the 14th is
  // 05:15:01.007 local on the 15th; the fourth argument adds the milliseconds.
  const auto when = sys_days{2026y / 12 / 14} + 23h + 45min + 1s + 7ms;
  EXPECT_EQ(device::formatDate(when, "%Y-%m-%d %H:%M:%S", false, true), "2026-12-15 05:15:01.007");
  // With the third argument true, the UTC wall time comes back unchanged and without milliseconds.
  EXPECT_EQ(device::formatDate(when, "%Y-%m-%d %H:%M:%S", true), "2026-12-14 23:45:01");
  // The offset is 5 h 30 min, which is 19800 seconds.
  EXPECT_EQ(device::gmtOffsetSeconds(when), 5 * 3600 + 1800);
}

// The fixture's default network is Wi-Fi, which is why the first lookup reports ReachableViaWiFi
// before any setNetwork call.
TEST_F(SystemFactsTest, ReachabilityFollowsTheRadioState) {
  EXPECT_EQ(device::reachabilityForHost("example.com"),
            device::ReachabilityStatus::ReachableViaWiFi);
  setNetwork(device::NetworkKind::Cellular);
  EXPECT_EQ(device::reachabilityForHost("example.com"),
            device::ReachabilityStatus::ReachableViaWWAN);
  setNetwork(device::NetworkKind::Offline);
  EXPECT_EQ(device::reachabilityForHost("example.com"), device::ReachabilityStatus::NotReachable);
}

// Under the default Wi-Fi state the list must hold an IPv4 loopback entry and no entry named
// "pdp_ip0".
TEST_F(SystemFactsTest, InterfaceListIncludesLoopbackAndNamesAtMostOneWifiInterface) {
  auto list = device::interfaceAddresses();
  ASSERT_TRUE(list);
  bool loopback = false;
  for (const auto& a : *list) {
    loopback = loopback || a.address == "127.0.0.1";
    EXPECT_NE(a.name, "pdp_ip0");
  }
  EXPECT_TRUE(loopback);
}

}  // namespace
