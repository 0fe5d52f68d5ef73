#pragma once

#include "sdk/platform/MVSocialObject.h"

// Sign-in through the Google sign-in client. The client reports to the
// facade (RIDOR's didSignInForUser), which fills the user record and logs in
// to the platform. Creating it leaves the user record alone.
class MVGooglePlus : public MVSocialObject {
 public:
  MVGooglePlus() = default;

  void login() override;
  void logout() override;
};
