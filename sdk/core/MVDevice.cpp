#include "sdk/core/MVDevice.h"

#include <algorithm>
#include <cctype>

#include "device/foundation/device_profile.h"
#include "device/foundation/system_facts.h"
#include "sdk/core/MVUtil.h"

namespace {

std::optional<std::string> lowerCased(std::optional<std::string> text) {
  if (text)
    std::transform(text->begin(), text->end(), text->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

MVDevice::MVDevice() {
  setDevice();
}

void MVDevice::setDevice() {
  externalIpAddress = "0.0.0.0";
  osVersion = MVUtil::getOSVersion();
  mobileModel = MVUtil::getDeviceName();
  mobileID = getDeviceUUID();
  country = lowerCased(MVUtil::getCurrentCountryCode());
  locale = lowerCased(MVUtil::getCurrentLocale());
  // A locale too short for a language code leaves the previous language.
  if (locale->size() >= 2) language = locale->substr(0, 2);
  ipaddress = MVUtil::getLocalIpAddress();
  deviceToken = "";
  // The carrier counts only while the device reaches the network over it.
  const auto carrier = device::DeviceProfile::current().carrierName;
  carrierName = carrier && !carrier->empty() && MVUtil::checkNetworkStatus() == 2
                    ? *carrier
                    : std::string("wifi");
}

std::string MVDevice::getDeviceUUID() {
  std::string uuid = MVUtil::getKeychainCache("uuid");
  if (!uuid.empty()) return uuid;
  uuid = device::makeUUIDString();
  // A write the keychain does not keep goes unnoticed; the next call makes
  // another identifier.
  MVUtil::updateKeychainCache("uuid", uuid);
  return uuid;
}
