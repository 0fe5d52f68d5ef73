/*
 * Implements Sign in with Apple for the social-login base class. login first asks the provider
 * whether the cached user identifier is still authorized. Back on the main run loop, it then
 * either logs in implicitly with the cached name and e-mail, or starts a full authorization whose
 * delegate is RIDORSignInDelegate. Cached values live in the settings cache under keys that
 * cacheKey builds from the main bundle identifier, and logout overwrites them with empty text and
 * clears the token.
 */
#include "sdk/platform/MVApple.h"

#include "device/foundation/bundle.h"
#include "device/foundation/run_loop.h"
#include "device/services/apple_sign_in.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVManager.h"
#include "sdk/platform/MVPlatformAPI.h"
#include "sdk/platform/RIDORSignIn.h"

using device::services::AppleIDCredentialState;
using device::services::AppleIDProvider;

MVApple::MVApple() {
  init();
}

std::string MVApple::cacheKey(const char* suffix) {
  return MVFormat("%@.%@", device::Bundle::main().identifier(), suffix);
}

void MVApple::login() {
  // Without a game root view controller, login does nothing at all: no log line and no failure
  // report.
  if (!RIDOR::getGameRootViewController()) return;
  MVLog::pushLog("[MVApple] start to login");
  if (!AppleIDProvider::isAvailable()) {
    MVLog::pushLog("[MVApple] iOS is lower than 13.0.");
    reportFailedLogin(ELoginErrorAppleUnavailable);
    return;
  }
  const auto uid = MVUtil::getCacheText(cacheKey(kCacheUid));
  MVLog::pushLog("[login] uid : %@", uid);
  // The callback holds a shared pointer so this object stays alive until the provider and the
  // main-loop task finish. The object must already be owned by a shared_ptr for shared_from_this
  // to work.
  auto self = std::static_pointer_cast<MVApple>(shared_from_this());
  // With nothing cached the provider is asked about the empty identifier,
  // which it never authorizes, so the full authorization follows.
  AppleIDProvider().getCredentialState(uid.value_or(""), [self, uid](AppleIDCredentialState state,
                                                                     const auto*) {
    // The provider answers on a thread of its own. The log, the user
    // record, the platform type and the screens belong to the main
    // thread, so the rest of the sign-in continues there.
    device::RunLoop::main().post([self, uid, state] {
      MVLog::pushLog("[getCredentialStateForUserID] credentialState : %d", static_cast<int>(state));
      if (state == AppleIDCredentialState::Authorized) {
        MVLog::pushLog("[login] already logined.");
        MVLog::pushLog("[login] apple user id : %@", uid);
        self->implicitLogin(uid.value_or(""));
      } else {
        self->excuteLogin();
      }
    });
  });
}

void MVApple::excuteLogin() {
  MVLog::pushLog("[MVApple] excuteLogin");
  // Returns without any failure report when the provider is unavailable.
  if (!AppleIDProvider::isAvailable()) return;
  auto request = AppleIDProvider().createRequest();
  request->requestedScopes = {device::services::AuthorizationScope::FullName,
                              device::services::AuthorizationScope::Email};
  auto controller = device::services::AuthorizationController::make({request});
  // The shared RIDORSignInDelegate receives the authorization result and supplies the presentation
  // context.
  controller->setDelegate(RIDORSignInDelegate::shared());
  controller->setPresentationContextProvider(RIDORSignInDelegate::shared());
  controller->performRequests();
}

void MVApple::implicitLogin(const std::string& uid) {
  auto user = RIDOR::getUser();
  if (!user) return;
  user->provider = EProviderApple;
  // Both tokens are emptied, so the platform login that follows starts without social tokens.
  setPlatformType(EPlatformTypeApple);
  user->uid = uid;
  user->name = MVUtil::getCacheText(cacheKey(kCacheName));
  user->email = MVUtil::getCacheText(cacheKey(kCacheEmail));
  user->accessToken = "";
  user->refreshToken = "";
  MVPlatformAPI::login(loginCompletion("[implicitLogin] user : %@"));
}

// Stores empty text rather than removing the keys, so getCacheText on them later gives empty text,
// not no value.
void MVApple::logout() {
  for (const char* suffix : {kCacheUid, kCacheName, kCacheEmail})
    MVUtil::setCacheData(cacheKey(suffix), nlohmann::json(""));
  clearToken();
  MVLog::pushLog("[MVApple] start to logout");
}
