/*
 * Starts and ends Google sign-in. login passes any access token the client already holds to
 * updateToken, then always asks the client to sign in again. logout disconnects the client and
 * clears the token.
 */
#include "sdk/platform/MVGooglePlus.h"

#include "device/services/google_sign_in.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVSecret.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/RIDORSignIn.h"

void MVGooglePlus::login() {
  if (!RIDOR::getGameRootViewController()) return;
  auto& client = device::services::GoogleSignIn::sharedInstance();
  if (auto current = client.currentUser();
      current && !current->authentication.accessToken.empty()) {
    MVLog::pushLog("[login] already logined.");
    MVLog::pushLog("[login] google accessToken : %@",
                   MVMaskSecret(current->authentication.accessToken));
    updateToken(current->authentication.accessToken);
  }
  // The delegate is attached before signIn and before disconnect, so the client's answers have a
  // receiver.
  RIDORSignInDelegate::attachToGoogleSignIn();
  client.signIn();
}

void MVGooglePlus::logout() {
  RIDORSignInDelegate::attachToGoogleSignIn();
  device::services::GoogleSignIn::sharedInstance().disconnect();
  clearToken();
  MVLog::pushLog("[logout] start to logout");
}
