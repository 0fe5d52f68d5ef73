// The facade's callbacks from the sign-in services. They live with the
// sign-in adapters they complete, so the core layer keeps no upward
// dependency.
#include "sdk/platform/RIDORSignIn.h"

#include "device/ui/view_controller.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVSecret.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVApple.h"
#include "sdk/platform/MVManager.h"
#include "sdk/platform/MVPlatformAPI.h"
#include "sdk/platform/MVSocialObject.h"

using device::services::AuthorizationController;
using device::services::GoogleSignIn;
using device::services::GoogleUser;
using device::services::ServiceError;

namespace {

// Log text for an optional error; a null error prints as "(null)".
std::string describe(const ServiceError* error) {
  return error ? error->description() : std::string("(null)");
}

// Log text in the form "<kind: title>". For example, an empty className with title "Sign in" gives
// "<ViewController: Sign in>".
std::string describe(const std::shared_ptr<device::ui::ViewController>& controller) {
  if (!controller) return "(null)";
  const std::string kind = controller->className.empty() ? "ViewController" : controller->className;
  return "<" + kind + ": " + controller->title + ">";
}

}  // namespace

// ------------------------------------------------------- delegate object

std::shared_ptr<RIDORSignInDelegate> RIDORSignInDelegate::shared() {
  // A function-local static is built once on first call, with thread-safe initialisation. Every
  // caller gets the same object, so the Google delegate, the UI delegate and the Apple delegates
  // are one instance.
  static const auto instance = std::make_shared<RIDORSignInDelegate>();
  return instance;
}

void RIDORSignInDelegate::attachToGoogleSignIn() {
  auto& client = GoogleSignIn::sharedInstance();
  // The same shared instance fills both roles, so the Google callbacks and the screen requests
  // arrive at one object.
  client.setDelegate(shared());
  client.setUIDelegate(shared());
}

void RIDORSignInDelegate::didSignInForUser(GoogleSignIn& signIn,
                                           const std::shared_ptr<GoogleUser>& user,
                                           const ServiceError* error) {
  RIDOR::sharedManager().didSignInForUser(signIn, user, error);
}

void RIDORSignInDelegate::didDisconnectWithUser(GoogleSignIn& signIn,
                                                const std::shared_ptr<GoogleUser>& user,
                                                const ServiceError* error) {
  RIDOR::sharedManager().didDisconnectWithUser(signIn, user, error);
}

void RIDORSignInDelegate::signInWillDispatch(GoogleSignIn& signIn, const ServiceError* error) {
  RIDOR::sharedManager().signInWillDispatch(signIn, error);
}

void RIDORSignInDelegate::presentViewController(
    GoogleSignIn& signIn, std::shared_ptr<device::ui::ViewController> viewController) {
  // The by-value pointer is moved on rather than copied, which avoids one more reference count
  // change.
  RIDOR::sharedManager().presentViewController(signIn, std::move(viewController));
}

void RIDORSignInDelegate::dismissViewController(
    GoogleSignIn& signIn, std::shared_ptr<device::ui::ViewController> viewController) {
  RIDOR::sharedManager().dismissViewController(signIn, std::move(viewController));
}

void RIDORSignInDelegate::didCompleteWithAuthorization(
    AuthorizationController& controller, const device::services::Authorization& authorization) {
  RIDOR::sharedManager().didCompleteWithAuthorization(controller, authorization);
}

void RIDORSignInDelegate::didCompleteWithError(AuthorizationController& controller,
                                               const ServiceError& error) {
  RIDOR::sharedManager().didCompleteWithError(controller, error);
}

// The service's presentationAnchor maps onto a differently named RIDOR operation.
std::shared_ptr<device::ui::ViewController> RIDORSignInDelegate::presentationAnchor(
    AuthorizationController& controller) {
  return RIDOR::sharedManager().presentationAnchorForAuthorizationController(controller);
}

// ------------------------------------------------------------------ Google

void RIDOR::didSignInForUser(GoogleSignIn&, const std::shared_ptr<GoogleUser>& signedIn,
                             const ServiceError* error) {
  // On any error the user record is left untouched. A canceled sign-in reports
  // ELoginErrorCanceled, and every other code reports ELoginErrorGoogle. Both paths log locally
  // and also send a "Login" line to the platform.
  if (error) {
    if (error->code == device::services::kGoogleSignInErrorCanceled) {
      MVLog::pushLog("[login] google login is canceled.");
      MVPlatformAPI::sendLog(
          "Login", MVFormat("[login] google login is canceled. : %@", error->description()));
      MVSocialObject::reportFailedLogin(ELoginErrorCanceled);
    } else {
      MVLog::pushLog("[login] google login is failed.(%@)", error->description());
      MVPlatformAPI::sendLog(
          "Login", MVFormat("[login] google login is faield. : %@", error->description()));
      MVSocialObject::reportFailedLogin(ELoginErrorGoogle);
    }
    return;
  }
  const GoogleUser empty;
  // A null user falls back to a default-constructed GoogleUser, so the reads below see empty
  // defaults instead of dereferencing null.
  const GoogleUser& google = signedIn ? *signedIn : empty;
  MVLog::pushLog("[login] google is logined");
  MVLog::pushLog("[login] google accessToken : %@",
                 MVMaskSecret(google.authentication.accessToken));
  auto user = getUser();
  // Without a current user record, nothing is filled in, no failure is reported and no platform
  // login starts.
  if (!user) return;
  user->provider = EProviderGooglePlus;
  user->email = "";
  user->updateToken(google.authentication.accessToken);
  MVSocialObject::setPlatformType(EPlatformTypeGooglePlus);
  user->uid = google.userID;
  // Name and e-mail are set only when the profile exists; otherwise they become absent.
  user->name = google.profile ? Text(google.profile->name) : std::nullopt;
  user->email = google.profile ? Text(google.profile->email) : std::nullopt;
  user->accessToken = google.authentication.accessToken;
  user->refreshToken = google.authentication.refreshToken;
  // The platform login runs with the completion from loginCompletion, whose format string labels
  // what it logs.
  MVPlatformAPI::login(MVSocialObject::loginCompletion("didSignInForUser - user : %@"));
}

void RIDOR::didDisconnectWithUser(GoogleSignIn&, const std::shared_ptr<GoogleUser>&,
                                  const ServiceError* error) {
  // Only an error is logged; a disconnect changes no state.
  if (error) MVLog::pushLog("didDisconnectWithUser - error : %@", error->description());
}

void RIDOR::signInWillDispatch(GoogleSignIn&, const ServiceError* error) {
  MVLog::pushLog("[signInWillDispatch] error : %@", describe(error));
  // An error before dispatch fails the login as ELoginErrorGoogle, while the log line also covers
  // a null error through describe.
  if (error) MVSocialObject::reportFailedLogin(ELoginErrorGoogle);
}

void RIDOR::presentViewController(GoogleSignIn&, ViewControllerPtr viewController) {
  MVLog::pushLog("[signIn] presentViewController - viewController : %@", describe(viewController));
  // Without a game root view controller, the sign-in screen is not shown; with one, it is
  // presented animated.
  if (auto root = getGameRootViewController()) root->presentViewController(viewController, true);
}

void RIDOR::dismissViewController(GoogleSignIn&, ViewControllerPtr viewController) {
  MVLog::pushLog("[signIn] dismissViewController - viewController : %@", describe(viewController));
  // The root dismisses whatever it is presenting, animated, whichever controller was passed in.
  if (auto root = getGameRootViewController()) root->dismissViewController(true);
}

// ------------------------------------------------------------------- Apple

RIDOR::ViewControllerPtr RIDOR::presentationAnchorForAuthorizationController(
    AuthorizationController&) {
  // Logs a fixed label instead of describing the controller.
  MVLog::pushLog("[presentationAnchorForAuthorizationController] controller : %@",
                 "<AuthorizationController>");
  // The sheet goes into the window that shows the game root's view, over
  // whatever is on top there.
  return getGameRootViewController();
}

void RIDOR::didCompleteWithAuthorization(AuthorizationController&,
                                         const device::services::Authorization& authorization) {
  const auto& credential = authorization.credential;
  const std::string uid = credential.user;
  // The nickname is used only when fullName is present; otherwise the name is absent.
  const Text name = credential.fullName ? credential.fullName->nickname : std::nullopt;
  const Text email = credential.email;
  MVLog::pushLog("[login] apple is logined");
  MVLog::pushLog("[didCompleteWithAuthorization] uid : %@", uid);
  MVLog::pushLog("[didCompleteWithAuthorization] name : %@", name);
  MVLog::pushLog("[didCompleteWithAuthorization] email : %@", email);
  auto user = getUser();
  // Without a current user record, nothing is cached and no platform login starts.
  if (!user) return;
  user->clearUserProfile();
  user->provider = EProviderApple;
  MVSocialObject::setPlatformType(EPlatformTypeApple);
  user->uid = uid;
  user->name = name;
  user->email = email;
  // Apple sign-in carries no tokens here, so both social tokens are emptied.
  user->accessToken = "";
  user->refreshToken = "";
  // An absent name or e-mail removes its key.
  auto stored = [](const Text& value) {
    // The uid is a plain string and always converts to a present value, so only the name and
    // e-mail keys can be removed.
    return value ? std::optional<nlohmann::json>(*value) : std::nullopt;
  };
  MVUtil::setCacheData(MVApple::cacheKey(MVApple::kCacheUid), stored(uid));
  MVUtil::setCacheData(MVApple::cacheKey(MVApple::kCacheName), stored(name));
  MVUtil::setCacheData(MVApple::cacheKey(MVApple::kCacheEmail), stored(email));
  // The platform login runs only after the identity is written to the user and the cache.
  MVPlatformAPI::login(MVSocialObject::loginCompletion("[didCompleteWithAuthorization] user : %@"));
}

void RIDOR::didCompleteWithError(AuthorizationController&, const ServiceError& error) {
  MVLog::pushLog("[didCompleteWithError] error : %@", error.description());
  MVPlatformAPI::sendLog("Login", MVFormat("[didCompleteWithError] : %@", error.description()));
  // A canceled authorization maps to ELoginErrorCanceled. The four listed failure codes are passed
  // on as the service's own code, not as an ELoginError value.
  switch (error.code) {
    case device::services::kAuthorizationErrorCanceled:
      MVSocialObject::reportFailedLogin(ELoginErrorCanceled);
      break;
    case device::services::kAuthorizationErrorUnknown:
    case device::services::kAuthorizationErrorInvalidResponse:
    case device::services::kAuthorizationErrorNotHandled:
    case device::services::kAuthorizationErrorFailed:
      MVSocialObject::reportFailedLogin(error.code);
      break;
    default:
      // Codes outside the authorization service's set reach the game as nothing.
      break;
  }
}
