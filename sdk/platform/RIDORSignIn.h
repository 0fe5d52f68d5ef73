#pragma once

#include <memory>

#include "device/services/apple_sign_in.h"
#include "device/services/google_sign_in.h"

// The facade as the delegate of the sign-in services: each callback goes to
// the RIDOR singleton's operation of the same name.
class RIDORSignInDelegate
    : public device::services::GoogleSignInDelegate,
      public device::services::GoogleSignInUIDelegate,
      public device::services::AuthorizationControllerDelegate,
      public device::services::AuthorizationControllerPresentationContextProviding {
 public:
  static std::shared_ptr<RIDORSignInDelegate> shared();
  // Names the facade as the Google sign-in client's delegate and UI
  // delegate. The core configures the client at initialisation but cannot
  // refer to these callbacks, so the adapters name them before each use.
  static void attachToGoogleSignIn();

  void didSignInForUser(device::services::GoogleSignIn& signIn,
                        const std::shared_ptr<device::services::GoogleUser>& user,
                        const device::services::ServiceError* error) override;
  void didDisconnectWithUser(device::services::GoogleSignIn& signIn,
                             const std::shared_ptr<device::services::GoogleUser>& user,
                             const device::services::ServiceError* error) override;
  void signInWillDispatch(device::services::GoogleSignIn& signIn,
                          const device::services::ServiceError* error) override;
  void presentViewController(device::services::GoogleSignIn& signIn,
                             std::shared_ptr<device::ui::ViewController> viewController) override;
  void dismissViewController(device::services::GoogleSignIn& signIn,
                             std::shared_ptr<device::ui::ViewController> viewController) override;
  void didCompleteWithAuthorization(device::services::AuthorizationController& controller,
                                    const device::services::Authorization& authorization) override;
  void didCompleteWithError(device::services::AuthorizationController& controller,
                            const device::services::ServiceError& error) override;
  std::shared_ptr<device::ui::ViewController> presentationAnchor(
      device::services::AuthorizationController& controller) override;
};
