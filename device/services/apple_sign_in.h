#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/services/service_support.h"

namespace device::ui {
class ViewController;
}

// Sign in with Apple. Its configuration is "AppleSignIn.json" in the
// services folder of the application home (serviceFolder()):
//
//   { "credentialState": "authorized" | "revoked" | "notFound" | "transferred",
//                                   the state of every identifier (optional)
//     "result": "success" | "cancel" | "error",   what the authorization sheet ends in
//     "errorCode": 1004,                           for "error" (any number)
//     "user": "...", "nickname": "...", "givenName": "...", "familyName": "...",
//     "email": "...",                              the credential; leave out name or
//                                                  e-mail to have none returned
//     "interactive": false }                       true: wait for a tap on the sheet
//
// Without "credentialState", an identifier is authorized once an
// authorization gave it (remembered in the application home) and not found
// otherwise.
namespace device::services {

inline constexpr const char* kAppleSignInService = "AppleSignIn";
inline constexpr const char* kAuthorizationErrorDomain = "com.apple.AuthenticationServices";

enum AuthorizationErrorCode : int {
  kAuthorizationErrorUnknown = 1000,
  kAuthorizationErrorCanceled = 1001,
  kAuthorizationErrorInvalidResponse = 1002,
  kAuthorizationErrorNotHandled = 1003,
  kAuthorizationErrorFailed = 1004,
};

enum class AppleIDCredentialState : int {
  Revoked = 0,
  Authorized = 1,
  NotFound = 2,
  Transferred = 3,
};

enum class AuthorizationScope { FullName, Email };

struct PersonNameComponents {
  std::optional<std::string> givenName;
  std::optional<std::string> familyName;
  std::optional<std::string> nickname;
};

struct AppleIDCredential {
  std::string user;
  std::optional<PersonNameComponents> fullName;  // only when asked for and given
  std::optional<std::string> email;              // only when asked for and given
  std::string identityToken;
  std::string authorizationCode;
};

struct Authorization {
  AppleIDCredential credential;
};

struct AppleIDRequest {
  std::vector<AuthorizationScope> requestedScopes;
};

// The Apple ID provider.
class AppleIDProvider {
 public:
  // The first system version with Sign in with Apple.
  static constexpr int kMinimumSystemVersion = 13;
  // Whether the device's system version (DeviceProfile) has it.
  static bool isAvailable();

  using CredentialStateHandler =
      std::function<void(AppleIDCredentialState state, const ServiceError* error)>;
  // Answers on the services' own thread (ServiceQueue), never on the main
  // thread.
  void getCredentialState(const std::string& userID, CredentialStateHandler completion);
  std::shared_ptr<AppleIDRequest> createRequest();
};

class AuthorizationController;

// Told how the authorization ended (main thread).
class AuthorizationControllerDelegate {
 public:
  virtual ~AuthorizationControllerDelegate() = default;
  virtual void didCompleteWithAuthorization(AuthorizationController& controller,
                                            const Authorization& authorization) = 0;
  virtual void didCompleteWithError(AuthorizationController& controller,
                                    const ServiceError& error) = 0;
};

// Names the window the authorization sheet is shown in, by the controller
// at its root; the sheet goes over whatever that controller presents.
class AuthorizationControllerPresentationContextProviding {
 public:
  virtual ~AuthorizationControllerPresentationContextProviding() = default;
  virtual std::shared_ptr<ui::ViewController> presentationAnchor(
      AuthorizationController& controller) = 0;
};

// Runs authorization requests: shows the sheet in the anchor's window and
// tells the delegate how it ended. It keeps itself alive until then.
class AuthorizationController : public std::enable_shared_from_this<AuthorizationController> {
 public:
  static std::shared_ptr<AuthorizationController> make(
      std::vector<std::shared_ptr<AppleIDRequest>> requests);

  void setDelegate(std::weak_ptr<AuthorizationControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  void setPresentationContextProvider(
      std::weak_ptr<AuthorizationControllerPresentationContextProviding> provider) {
    provider_ = std::move(provider);
  }
  const std::vector<std::shared_ptr<AppleIDRequest>>& requests() const { return requests_; }

  // Without a window to show the sheet in, it fails with 1004.
  void performRequests();

 private:
  explicit AuthorizationController(std::vector<std::shared_ptr<AppleIDRequest>> requests)
      : requests_(std::move(requests)) {}
  void complete(const std::optional<Authorization>& authorization,
                const std::optional<ServiceError>& error);

  std::vector<std::shared_ptr<AppleIDRequest>> requests_;
  std::weak_ptr<AuthorizationControllerDelegate> delegate_;
  std::weak_ptr<AuthorizationControllerPresentationContextProviding> provider_;
};

}  // namespace device::services
