/*
 * Signs the user in with Facebook and passes the outcome on to the platform login. login either
 * reuses the access token the SDK already holds or runs the SDK's login screen for
 * "public_profile" and "email". Either way, the token goes to updateToken and getMyProfile
 * follows. getMyProfile asks the Graph host's "me" endpoint for the profile, writes it into the
 * shared user record, sets the platform type and then starts the platform login. An SDK error, a
 * cancellation or a missing profile goes to reportFailedLogin with a Facebook or cancel code
 * instead.
 */
#include "sdk/platform/MVFacebook.h"

#include "device/services/facebook_login.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVNetwork.h"
#include "sdk/core/MVSecret.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVManager.h"
#include "sdk/platform/MVPlatformAPI.h"

namespace {

using device::services::FacebookAccessToken;

// Returns empty text when the SDK holds no current token, so callers get a string in every case.
std::string currentTokenText() {
  auto token = FacebookAccessToken::currentAccessToken();
  return token ? token->tokenString : std::string();
}

}  // namespace

std::optional<std::string> MVFacebook::graphHost() {
  // A host configured for the SDK is used as it is; the platform base address is read only when
  // none is configured.
  if (auto configured = device::services::facebookGraphHost()) return configured;
  auto base = RIDOR::getPlatformBaseUrl();
  // With neither a configured host nor a base address, the caller gets no host and treats the
  // profile as missing.
  if (!MVHasText(base)) return std::nullopt;
  std::string host = *base;
  static constexpr std::string_view kVersion = "/v1.0";
  // The size check comes first because compare throws when its start position lies past the end. A
  // base ending in "/v1.0" loses that suffix before "/graph/" is appended; any other base is kept
  // whole.
  if (host.size() >= kVersion.size() &&
      host.compare(host.size() - kVersion.size(), kVersion.size(), kVersion) == 0)
    host.erase(host.size() - kVersion.size());
  return host + "/graph/";
}

void MVFacebook::login() {
  auto root = RIDOR::getGameRootViewController();
  // Without a root view controller there is nothing to show the login screen on, so login ends
  // here without reporting a failure.
  if (!root) return;
  if (auto token = FacebookAccessToken::currentAccessToken()) {
    MVLog::pushLog("[login] already logined.");
    MVLog::pushLog("[login] facebook accessToken : %@", MVMaskSecret(token->tokenString));
    updateToken(token->tokenString);
    getMyProfile();
    return;
  }
  // shared_from_this yields the base type, so the cast restores MVFacebook. The object must
  // already be owned by a shared_ptr, as excuteLogin's make_shared provides, and the copy in the
  // closure keeps it alive until the SDK answers.
  auto self = std::static_pointer_cast<MVFacebook>(shared_from_this());
  device::services::FacebookLoginManager().logIn(
      {"public_profile", "email"}, root,
      [self](const std::optional<device::services::FacebookLoginResult>& result,
             const std::optional<device::services::ServiceError>& error) {
        // The error is checked before the result, so a failure is reported as a Facebook error
        // even if some result came with it.
        if (error) {
          MVLog::pushLog("[login] facebook login is failed.(%@)", error->description());
          MVPlatformAPI::sendLog(
              "Login", MVFormat("[login] facebook login is failed. : %@", error->description()));
          reportFailedLogin(ELoginErrorFacebook);
          return;
        }
        if (!result || result->isCancelled) {
          MVLog::pushLog("[login] facebook login is canceled.");
          MVPlatformAPI::sendLog("Login", "[login] facebook login is canceled.");
          reportFailedLogin(ELoginErrorCanceled);
          return;
        }
        // The token is read from the SDK's current token after the login, not from the result
        // object.
        const std::string token = currentTokenText();
        MVLog::pushLog("[login] facebook is logined : %@", result->description());
        MVLog::pushLog("[login] facebook accessToken : %@", MVMaskSecret(token));
        // Without a user record the sign-in stops here: no token is stored and no failure is
        // reported.
        if (!RIDOR::getUser()) return;
        self->updateToken(token);
        self->getMyProfile();
      });
}

void MVFacebook::getMyProfile() {
  MVLog::pushLog("[getMyProfile] start to request my profile.");
  auto self = std::static_pointer_cast<MVFacebook>(shared_from_this());
  auto onProfile = [self](const std::optional<nlohmann::json>& answer, bool parseFailed) {
    // A missing answer is logged as JSON null.
    MVLog::pushLog("[getMyProfile] responseJson : %@", answer.value_or(nullptr));
    // No profile (a parse error, no answer at all, or an answer that is not
    // an object) is a failed sign-in: going on would log in with whatever
    // identity the record held before.
    if (parseFailed || !answer || !answer->is_object()) {
      reportFailedLogin(ELoginErrorFacebook);
      return;
    }
    auto user = RIDOR::getUser();
    if (!user) return;
    user->provider = EProviderFacebook;
    // The email is emptied so that only the new profile can supply one, instead of a value left by
    // an earlier provider.
    user->email = "";
    setPlatformType(EPlatformTypeFacebook);
    user->updateMyProfile(answer);
    MVPlatformAPI::login(loginCompletion(nullptr));
  };
  const auto host = graphHost();
  // A missing host takes the same path as a missing answer, so it ends as a failed Facebook
  // sign-in.
  if (!host) {
    onProfile(std::nullopt, false);
    return;
  }
  // kProfileQuery ends in "&", so "access_token=" follows it directly; the token passes through
  // queryValue before it joins the address.
  const std::string url = MVFormat("%@access_token=%@", *host + kProfileQuery,
                                   MVPlatformAPI::queryValue(currentTokenText()));
  MVNetwork::sendAsyncRequest(
      url,
      [onProfile](const auto&, const auto&, const std::optional<nlohmann::json>& answer,
                  const std::optional<MVError>& error) { onProfile(answer, error.has_value()); });
}

void MVFacebook::logout() {
  // Signs out of the SDK first and then clears the stored token; no call to the platform server is
  // made here.
  device::services::FacebookLoginManager().logOut();
  clearToken();
  MVLog::pushLog("[logout] finished logout");
}
