#pragma once

#include <optional>
#include <string>

// The device record: facts sent with every login and account link.
class MVDevice {
 public:
  using Text = std::optional<std::string>;

  // A new record, filled at once by setDevice().
  MVDevice();

  Text osVersion;
  Text mobileModel;
  Text mobileID;
  Text country;
  Text locale;
  Text language;
  Text ipaddress;
  Text externalIpAddress;
  Text deviceToken;
  Text carrierName;

  // Refills every field from the current device facts.
  void setDevice();
  // The persistent device identifier kept in the secure-store item "uuid";
  // a new upper-case UUID is made and stored when none is kept.
  static std::string getDeviceUUID();
};
