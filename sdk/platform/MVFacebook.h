#pragma once

#include <optional>
#include <string>

#include "sdk/platform/MVSocialObject.h"

// Sign-in through the Facebook login SDK, then the Graph API's "me" profile,
// then the platform login. Creating it leaves the user record alone.
class MVFacebook : public MVSocialObject {
 public:
  MVFacebook() = default;

  void login() override;
  void logout() override;
  void getMyProfile();

  // The Graph API host, an address ending in "/": the one the Facebook
  // login SDK's configuration names ("graphHost"), else the local platform
  // server's profile endpoint, "/graph/" on the host of the current service
  // mode's platform base address. Absent while neither is known.
  static std::optional<std::string> graphHost();
  // The fields asked of the profile, ending in the ampersand before the token.
  static constexpr const char* kProfileQuery =
      "me?fields=name,email,birthday,hometown,gender,location,timezone,locale,languages&";
};
