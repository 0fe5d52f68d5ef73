/*
 * Signs a user in through a screen that the UI delegate presents and dismisses. When the screen
 * ends, the outcome comes from the service configuration. A success builds the user from
 * configured values or defaults, stores it as the service state, and hands it to the delegate.
 * currentUser reads that state back, and disconnect removes it, telling the delegate on the main
 * run loop. clientID must be set before signIn or handleURL can succeed.
 */
#include "device/services/google_sign_in.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "device/foundation/run_loop.h"
#include "device/ui/view_controller.h"

namespace device::services {

namespace {

// The state file: the signed-in user.
const StoredShape kGoogleSignInState{{{"currentUser", JSONKind::Object}}};

// Splits at every dot and rejoins in reverse: "x.y.z" gives "z.y.x", and text without a dot is
// returned as is.
std::string reversedClientID(const std::string& clientID) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t dot; (dot = clientID.find('.', from)) != std::string::npos; from = dot + 1)
    parts.push_back(clientID.substr(from, dot - from));
  parts.push_back(clientID.substr(from));
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += (out.empty() ? "" : ".") + *it;
  return out;
}

nlohmann::json userJson(const GoogleUser& user) {
  nlohmann::json j = {{"userID", user.userID},
                      {"accessToken", user.authentication.accessToken},
                      {"refreshToken", user.authentication.refreshToken},
                      {"idToken", user.authentication.idToken}};
  // The profile is written only when present, matching how currentUser reads it back.
  if (user.profile) j["profile"] = {{"name", user.profile->name}, {"email", user.profile->email}};
  return j;
}

}  // namespace

GoogleSignIn& GoogleSignIn::sharedInstance() {
  static GoogleSignIn client;
  return client;
}

std::shared_ptr<GoogleUser> GoogleSignIn::currentUser() const {
  // Read from the file on each call, giving a new object each time. Missing fields become empty
  // strings.
  const auto state = readServiceState(kGoogleSignInService, kGoogleSignInState);
  auto it = state.find("currentUser");
  if (it == state.end() || !it->is_object()) return nullptr;
  auto user = std::make_shared<GoogleUser>();
  user->userID = configText(*it, "userID").value_or("");
  user->authentication.accessToken = configText(*it, "accessToken").value_or("");
  user->authentication.refreshToken = configText(*it, "refreshToken").value_or("");
  user->authentication.idToken = configText(*it, "idToken").value_or("");
  if (auto p = it->find("profile"); p != it->end() && p->is_object())
    user->profile =
        GoogleProfile{configText(*p, "name").value_or(""), configText(*p, "email").value_or("")};
  return user;
}

void GoogleSignIn::signIn() {
  auto ui = uiDelegate();
  // Without a client identifier, only the UI delegate hears of it. No screen is shown and the
  // delegate is not told.
  if (!clientID || clientID->empty()) {
    const ServiceError error{kGoogleSignInErrorDomain, kGoogleSignInErrorUnknown,
                             "A client identifier is required to sign in."};
    if (ui) ui->signInWillDispatch(*this, &error);
    return;
  }
  if (ui) ui->signInWillDispatch(*this, nullptr);

  const auto config = readServiceConfig(kGoogleSignInService);
  // Configuration and shouldFetchBasicProfile are captured now, so later changes don't affect this
  // sign-in.
  const bool basicProfile = shouldFetchBasicProfile;
  auto screen = std::make_shared<ServiceScreen>(
      "Sign in with Google", "Choose an account to continue to the game.", "Continue");
  screen->onFinish = [this, config, basicProfile,
                      weakScreen = std::weak_ptr<ServiceScreen>(screen)](bool proceed) {
    auto shown = weakScreen.lock();
    // Dismissed only when it was actually presented, which needs a UI delegate.
    if (shown && shown->presentingViewController()) {
      if (auto ui = uiDelegate()) ui->dismissViewController(*this, shown);
    }
    // A declined screen is a cancel whatever the configuration's "result" says.
    const ScriptedResult outcome = proceed ? scriptedResult(config) : ScriptedResult::Cancel;
    std::shared_ptr<GoogleUser> user;
    std::optional<ServiceError> error;
    if (outcome == ScriptedResult::Cancel) {
      error = ServiceError{kGoogleSignInErrorDomain, kGoogleSignInErrorCanceled,
                           "The user canceled the sign-in flow."};
    } else if (outcome == ScriptedResult::Error) {
      error = ServiceError{kGoogleSignInErrorDomain,
                           configInt(config, "errorCode").value_or(kGoogleSignInErrorUnknown),
                           configText(config, "errorMessage").value_or("The sign-in failed.")};
    } else {
      user = std::make_shared<GoogleUser>();
      user->userID = configText(config, "userID").value_or("110000000000000000001");
      if (basicProfile)
        user->profile =
            GoogleProfile{configText(config, "name").value_or("Sample Google Player"),
                          configText(config, "email").value_or("sample.google@example.test")};
      user->authentication = {
          configText(config, "accessToken").value_or("sample-google-access-token"),
          configText(config, "refreshToken").value_or("sample-google-refresh-token"),
          configText(config, "idToken").value_or("sample-google-id-token")};
      // Only success writes state. It replaces the whole file, and a failure keeps any earlier
      // user.
      writeServiceState(kGoogleSignInService, {{"currentUser", userJson(*user)}});
    }
    if (auto d = delegate()) d->didSignInForUser(*this, user, error ? &*error : nullptr);
  };
  if (ui) ui->presentViewController(*this, screen);
  // Without "interactive", finish(true) is posted to the main loop, so it runs after the screen
  // has been presented.
  if (!configFlag(config, "interactive", false)) {
    RunLoop::main().post([screen] { screen->finish(true); });
  }
}

void GoogleSignIn::disconnect() {
  // Read before removal, so the delegate gets the user that was removed.
  auto user = currentUser();
  removeServiceState(kGoogleSignInService);
  RunLoop::main().post([this, user] {
    auto d = delegate();
    if (!d) return;
    if (user) {
      d->didDisconnectWithUser(*this, user, nullptr);
    } else {
      const ServiceError error{kGoogleSignInErrorDomain, kGoogleSignInErrorHasNoAuthInKeychain,
                               "No user is signed in."};
      d->didDisconnectWithUser(*this, nullptr, &error);
    }
  });
}

bool GoogleSignIn::handleURL(const std::string& url, const std::optional<std::string>&,
                             const nlohmann::json&) {
  if (!clientID || clientID->empty()) return false;
  // The scheme is the text before the first colon. Both sides pass through lower() before
  // comparing.
  const auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  return lower(url.substr(0, colon)) == lower(reversedClientID(*clientID));
}

}  // namespace device::services
