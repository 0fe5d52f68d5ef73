/*
 * Simulates a Facebook login from the service's configuration and keeps the current access token
 * in a state file. logIn shows a ServiceScreen over the topmost controller. When the screen
 * finishes, it reports an error, a cancelled result, or a success that splits the asked
 * permissions into granted and declined, stores the token and hands it to the handler.
 * currentAccessToken reads that stored token back, and logOut deletes it. The application delegate
 * records launch and recognizes its own URL scheme, while facebookGraphHost reads the configured
 * host.
 */
#include "device/services/facebook_login.h"

#include <algorithm>
#include <cctype>

#include "device/foundation/bundle.h"
#include "device/foundation/run_loop.h"
#include "device/ui/view_controller.h"

namespace device::services {

namespace {

// The state file: the signed-in token.
const StoredShape kFacebookLoginState{{{"accessToken", JSONKind::Object}}};

constexpr const char* kDefaultToken = "sample-facebook-token";

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  // Joins with commas, e.g. {"email","public_profile"} gives "email,public_profile"; an empty list
  // gives "".
  for (const auto& item : list) out += (out.empty() ? "" : ",") + item;
  return out;
}

std::vector<std::string> textList(const nlohmann::json& config, const char* key) {
  std::vector<std::string> out;
  auto it = config.find(key);
  // A missing key or non-array value gives an empty list, and non-string elements are skipped.
  if (it == config.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

}  // namespace

// ------------------------------------------------------------ access token

std::optional<FacebookAccessToken> FacebookAccessToken::currentAccessToken() {
  const auto state = readServiceState(kFacebookLoginService, kFacebookLoginState);
  auto it = state.find("accessToken");
  if (it == state.end() || !it->is_object()) return std::nullopt;
  auto tokenString = configText(*it, "tokenString");
  // A missing or empty tokenString counts as signed out whatever else is stored; userID defaults
  // to "".
  if (!tokenString || tokenString->empty()) return std::nullopt;
  return FacebookAccessToken{*tokenString, configText(*it, "userID").value_or(""),
                             textList(*it, "permissions")};
}

void FacebookAccessToken::setCurrentAccessToken(const std::optional<FacebookAccessToken>& token) {
  // Signing out deletes the service's state file rather than writing an empty token.
  if (!token) {
    removeServiceState(kFacebookLoginService);
    return;
  }
  // The whole state is replaced by this one token.
  writeServiceState(kFacebookLoginService, {{"accessToken",
                                             {{"tokenString", token->tokenString},
                                              {"userID", token->userID},
                                              {"permissions", token->permissions}}}});
}

std::string FacebookLoginResult::description() const {
  // Shows only the flags and permission lists, e.g. "<FacebookLoginResult: isCancelled=0
  // grantedPermissions=(public_profile) declinedPermissions=()>".
  return "<FacebookLoginResult: isCancelled=" + std::string(isCancelled ? "1" : "0") +
         " grantedPermissions=(" + joined(grantedPermissions) + ") declinedPermissions=(" +
         joined(declinedPermissions) + ")>";
}

// ----------------------------------------------------------- login manager

void FacebookLoginManager::logIn(const std::vector<std::string>& permissions,
                                 const std::shared_ptr<ui::ViewController>& fromViewController,
                                 Handler handler) {
  if (!fromViewController) {
    // Posted to the main run loop, so the handler never runs inside the logIn call itself.
    RunLoop::main().post([handler] {
      if (handler)
        handler(std::nullopt,
                ServiceError{kFacebookErrorDomain, 1, "No view controller to present from."});
    });
    return;
  }
  const auto config = readServiceConfig(kFacebookLoginService);
  auto screen = std::make_shared<ServiceScreen>(
      "Log in with Facebook", "The game asks for: " + joined(permissions), "Continue");
  // The closure keeps copies of the configuration, permissions and handler, which outlive the
  // caller's arguments. The screen is held weakly because the screen owns this closure.
  screen->onFinish = [config, permissions, handler,
                      weakScreen = std::weak_ptr<ServiceScreen>(screen)](bool proceed) {
    if (auto shown = weakScreen.lock(); shown && shown->presentingViewController())
      shown->dismissViewController(true);
    const ScriptedResult outcome = proceed ? scriptedResult(config) : ScriptedResult::Cancel;
    if (outcome == ScriptedResult::Error) {
      if (handler)
        handler(std::nullopt,
                ServiceError{kFacebookErrorDomain, configInt(config, "errorCode").value_or(2),
                             configText(config, "errorMessage").value_or("The login failed.")});
      return;
    }
    FacebookLoginResult result;
    // A cancel returns a result with no token and leaves the stored token untouched; declining on
    // the screen ends here too.
    if (outcome == ScriptedResult::Cancel) {
      result.isCancelled = true;
    } else {
      const auto declined = textList(config, "declinedPermissions");
      // Each asked permission lands in exactly one list. Asking for email and public_profile with
      // declined ["email"] grants public_profile and declines email.
      for (const auto& p : permissions) {
        if (std::find(declined.begin(), declined.end(), p) == declined.end())
          result.grantedPermissions.push_back(p);
        else
          result.declinedPermissions.push_back(p);
      }
      // The token carries only the granted permissions.
      FacebookAccessToken token{configText(config, "accessToken").value_or(kDefaultToken),
                                configText(config, "userID").value_or(""),
                                result.grantedPermissions};
      // Stored before the handler runs, so currentAccessToken called from the handler returns this
      // token.
      FacebookAccessToken::setCurrentAccessToken(token);
      result.token = token;
    }
    if (handler) handler(result, std::nullopt);
  };
  fromViewController->topmostViewController()->presentViewController(screen, true);
  // Unless "interactive" is true, a posted finish(true) continues as soon as the screen is up.
  if (!configFlag(config, "interactive", false)) {
    RunLoop::main().post([screen] { screen->finish(true); });
  }
}

void FacebookLoginManager::logOut() {
  FacebookAccessToken::setCurrentAccessToken(std::nullopt);
}

// ---------------------------------------------------- application delegate

FacebookApplicationDelegate& FacebookApplicationDelegate::shared() {
  // A function-local static, created on the first call and shared afterwards.
  static FacebookApplicationDelegate delegate;
  return delegate;
}

bool FacebookApplicationDelegate::didFinishLaunching(ui::Application&, const nlohmann::json&) {
  // The token lives in the application home; nothing needs loading ahead.
  launched_ = true;
  return true;
}

bool FacebookApplicationDelegate::openURL(ui::Application&, const std::string& url,
                                          const std::optional<std::string>&,
                                          const nlohmann::json&) {
  const auto appID = Bundle::main().infoString("FacebookAppID");
  // Without an app ID in the bundle, no URL is claimed.
  if (!appID || appID->empty()) return false;
  const auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  return lower(url.substr(0, colon)) == lower("fb" + *appID);
}

std::optional<std::string> facebookGraphHost() {
  auto host = configText(readServiceConfig(kFacebookLoginService), "graphHost");
  // An empty configured host is treated the same as none.
  if (!host || host->empty()) return std::nullopt;
  return host;
}

}  // namespace device::services
