/*
 * Simulates Sign in with Apple from the service's JSON configuration and a state file that lists
 * the identifiers that have signed in. getCredentialState takes a forced state from the
 * configuration, or else checks that list, and answers later on ServiceQueue. performRequests asks
 * the presentation provider for an anchor and shows a ServiceScreen over its topmost controller.
 * When the screen finishes, it builds a cancel, an error or a credential from the configuration. A
 * success adds the user to the list that getCredentialState reads, and complete passes the outcome
 * to the delegate if that delegate still exists.
 */
#include "device/services/apple_sign_in.h"

#include <algorithm>
#include <cstdlib>

#include "device/foundation/device_profile.h"
#include "device/foundation/run_loop.h"
#include "device/ui/view_controller.h"

namespace device::services {

namespace {

// The state file: the users who signed in here.
const StoredShape kAppleSignInState{{{"authorized", JSONKind::List}}};

// Any text other than the four names gives nullopt, so an unknown "credentialState" is ignored and
// the remembered list decides.
std::optional<AppleIDCredentialState> stateNamed(const std::string& name) {
  if (name == "authorized") return AppleIDCredentialState::Authorized;
  if (name == "revoked") return AppleIDCredentialState::Revoked;
  if (name == "notFound") return AppleIDCredentialState::NotFound;
  if (name == "transferred") return AppleIDCredentialState::Transferred;
  return std::nullopt;
}

// True only if the stored "authorized" array holds this exact string. A missing or non-array
// entry, or non-string elements, count as not authorized.
bool wasAuthorized(const std::string& userID) {
  const auto state = readServiceState(kAppleSignInService, kAppleSignInState);
  auto it = state.find("authorized");
  if (it == state.end() || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(),
                     [&](const nlohmann::json& v) { return v.is_string() && v == userID; });
}

// The early return keeps each identifier in the list at most once and skips rewriting the file
// when nothing changes.
void rememberAuthorized(const std::string& userID) {
  if (wasAuthorized(userID)) return;
  auto state = readServiceState(kAppleSignInService, kAppleSignInState);
  // A missing or malformed entry is replaced with an empty array so that push_back works.
  if (!state.contains("authorized") || !state["authorized"].is_array())
    state["authorized"] = nlohmann::json::array();
  state["authorized"].push_back(userID);
  writeServiceState(kAppleSignInService, state);
}

// Scopes are pooled over all non-null requests, so FullName on one request and Email on another
// yields both.
bool asked(const std::vector<std::shared_ptr<AppleIDRequest>>& requests, AuthorizationScope scope) {
  return std::any_of(requests.begin(), requests.end(), [scope](const auto& request) {
    return request && std::find(request->requestedScopes.begin(), request->requestedScopes.end(),
                                scope) != request->requestedScopes.end();
  });
}

}  // namespace

// atoi reads only the leading digits, so "13.4" gives 13 and passes. A version with no leading
// digits gives 0 and fails.
bool AppleIDProvider::isAvailable() {
  const std::string version = DeviceProfile::current().systemVersion;
  return std::atoi(version.c_str()) >= kMinimumSystemVersion;
}

void AppleIDProvider::getCredentialState(const std::string& userID,
                                         CredentialStateHandler completion) {
  // Decided now, from the configuration and state of the current home.
  AppleIDCredentialState state = AppleIDCredentialState::NotFound;
  const auto config = readServiceConfig(kAppleSignInService);
  // A valid forced name beats the remembered list: "revoked" answers Revoked even for a remembered
  // identifier. An empty userID is NotFound unless a state is forced.
  if (auto forced = configText(config, "credentialState"); forced && stateNamed(*forced)) {
    state = *stateNamed(*forced);
  } else if (!userID.empty() && wasAuthorized(userID)) {
    state = AppleIDCredentialState::Authorized;
  }
  // The state is fixed before posting, so the handler sees the files as they were at the call. The
  // error argument is always null.
  ServiceQueue::shared().post([state, completion = std::move(completion)] {
    if (completion) completion(state, nullptr);
  });
}

std::shared_ptr<AppleIDRequest> AppleIDProvider::createRequest() {
  return std::make_shared<AppleIDRequest>();
}

std::shared_ptr<AuthorizationController> AuthorizationController::make(
    std::vector<std::shared_ptr<AppleIDRequest>> requests) {
  // Uses new because the constructor is private and make_shared cannot reach it.
  return std::shared_ptr<AuthorizationController>(new AuthorizationController(std::move(requests)));
}

void AuthorizationController::performRequests() {
  // This strong reference, captured by the posted task and by onFinish, keeps the controller alive
  // until complete runs, even if the caller drops it.
  auto self = shared_from_this();
  std::shared_ptr<ui::ViewController> anchor;
  if (auto provider = provider_.lock()) anchor = provider->presentationAnchor(*this);
  // With no provider or no anchor, the failure is posted to the main run loop rather than reported
  // during this call.
  if (!anchor) {
    RunLoop::main().post([self] {
      self->complete(std::nullopt,
                     ServiceError{kAuthorizationErrorDomain, kAuthorizationErrorFailed,
                                  "There is no window to show the sheet in."});
    });
    return;
  }
  // The configuration is read once here, so later edits to the file do not change this sheet's
  // outcome.
  const auto config = readServiceConfig(kAppleSignInService);
  auto screen = std::make_shared<ServiceScreen>(
      "Sign in with Apple", "Use your Apple ID to sign in to the game.", "Continue");
  screen->onFinish = [self, config,
                      weakScreen = std::weak_ptr<ServiceScreen>(screen)](bool proceed) {
    if (auto shown = weakScreen.lock(); shown && shown->presentingViewController())
      shown->dismissViewController(true);
    // Declining on the sheet always cancels, whatever result is configured.
    const ScriptedResult outcome = proceed ? scriptedResult(config) : ScriptedResult::Cancel;
    if (outcome == ScriptedResult::Cancel) {
      return self->complete(std::nullopt,
                            ServiceError{kAuthorizationErrorDomain, kAuthorizationErrorCanceled,
                                         "The user canceled the authorization."});
    }
    if (outcome == ScriptedResult::Error) {
      return self->complete(
          std::nullopt,
          ServiceError{kAuthorizationErrorDomain,
                       configInt(config, "errorCode").value_or(kAuthorizationErrorFailed),
                       configText(config, "errorMessage").value_or("The authorization failed.")});
    }
    Authorization authorization;
    auto& credential = authorization.credential;
    credential.user = configText(config, "user").value_or("000001.sample0apple0user.0001");
    if (asked(self->requests_, AuthorizationScope::FullName)) {
      PersonNameComponents name{configText(config, "givenName"), configText(config, "familyName"),
                                configText(config, "nickname")};
      // fullName stays empty when none of the three parts is configured, even if the scope was
      // asked for.
      if (name.givenName || name.familyName || name.nickname) credential.fullName = name;
    }
    if (asked(self->requests_, AuthorizationScope::Email))
      credential.email = configText(config, "email");
    // The token embeds the user, so each identifier gets a different token.
    credential.identityToken = "sample-apple-identity-token." + credential.user;
    credential.authorizationCode = "sample-apple-authorization-code";
    // Remembered before the delegate is told, so a getCredentialState call made from the delegate
    // already answers Authorized.
    rememberAuthorized(credential.user);
    self->complete(authorization, std::nullopt);
  };
  anchor->topmostViewController()->presentViewController(screen, true);
  // Unless "interactive" is true, a posted finish(true) acts as an immediate Continue once the
  // sheet is presented.
  if (!configFlag(config, "interactive", false)) {
    RunLoop::main().post([screen] { screen->finish(true); });
  }
}

void AuthorizationController::complete(const std::optional<Authorization>& authorization,
                                       const std::optional<ServiceError>& error) {
  // If the delegate is gone, the outcome is dropped; with both optionals empty, no delegate method
  // is called.
  auto delegate = delegate_.lock();
  if (!delegate) return;
  if (authorization) {
    delegate->didCompleteWithAuthorization(*this, *authorization);
  } else if (error) {
    delegate->didCompleteWithError(*this, *error);
  }
}

}  // namespace device::services
