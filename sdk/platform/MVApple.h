#pragma once

#include <string>

#include "sdk/platform/MVSocialObject.h"

// Sign in with Apple: an identifier that the provider still authorizes logs
// in to the platform with the cached name and e-mail; otherwise a full
// authorization, whose result reaches the facade (RIDOR's
// didCompleteWithAuthorization). Creating it runs the base initialisation,
// which empties the user's social access token.
class MVApple : public MVSocialObject {
 public:
  // Suffixes of the three cache keys, joined to the main bundle's identifier.
  static constexpr const char* kCacheUid = "applesignin.uid";
  static constexpr const char* kCacheName = "applesignin.name";
  static constexpr const char* kCacheEmail = "applesignin.email";

  MVApple();

  void login() override;
  void excuteLogin();
  void implicitLogin(const std::string& uid);
  void logout() override;

  // "<bundle identifier>.<suffix>".
  static std::string cacheKey(const char* suffix);
};
