#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "device/services/service_support.h"

namespace device::ui {
class ViewController;
}

// The Google-style sign-in client. Its configuration is "GoogleSignIn.json"
// in the services folder of the application home (serviceFolder()):
//
//   { "result": "success" | "cancel" | "error",   what the sign-in screen ends in
//     "errorCode": -1, "errorMessage": "...",     for "error"
//     "userID": "...", "name": "...", "email": "...",
//     "accessToken": "...", "refreshToken": "...", "idToken": "...",
//     "interactive": false }                      true: wait for a tap on the screen
//
// Without a file a sign-in succeeds with a sample person. The signed-in user
// is kept in the application home, so it survives between runs.
namespace device::services {

inline constexpr const char* kGoogleSignInService = "GoogleSignIn";
inline constexpr const char* kGoogleSignInErrorDomain = "com.google.GIDSignIn";

// The client's error codes.
enum GoogleSignInErrorCode : int {
  kGoogleSignInErrorUnknown = -1,
  kGoogleSignInErrorKeychain = -2,
  kGoogleSignInErrorHasNoAuthInKeychain = -4,
  kGoogleSignInErrorCanceled = -5,
};

struct GoogleProfile {
  std::string name;
  std::string email;
};

struct GoogleAuthentication {
  std::string accessToken;
  std::string refreshToken;
  std::string idToken;
};

struct GoogleUser {
  std::string userID;
  std::optional<GoogleProfile> profile;  // only when the basic profile was asked for
  GoogleAuthentication authentication;
};

class GoogleSignIn;

// Told how a sign-in and a disconnect ended (main thread). The error is
// empty on success.
class GoogleSignInDelegate {
 public:
  virtual ~GoogleSignInDelegate() = default;
  virtual void didSignInForUser(GoogleSignIn& signIn, const std::shared_ptr<GoogleUser>& user,
                                const ServiceError* error) = 0;
  virtual void didDisconnectWithUser(GoogleSignIn& signIn, const std::shared_ptr<GoogleUser>& user,
                                     const ServiceError* error) {}
};

// Shows and hides the client's screen for it (main thread).
class GoogleSignInUIDelegate {
 public:
  virtual ~GoogleSignInUIDelegate() = default;
  // The sign-in is about to start; with an error it does not start.
  virtual void signInWillDispatch(GoogleSignIn& signIn, const ServiceError* error) {}
  virtual void presentViewController(GoogleSignIn& signIn,
                                     std::shared_ptr<ui::ViewController> viewController) = 0;
  virtual void dismissViewController(GoogleSignIn& signIn,
                                     std::shared_ptr<ui::ViewController> viewController) = 0;
};

// The shared sign-in client. Main thread only.
class GoogleSignIn {
 public:
  static GoogleSignIn& sharedInstance();

  std::optional<std::string> clientID;
  bool shouldFetchBasicProfile = false;
  void setDelegate(std::weak_ptr<GoogleSignInDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  void setUIDelegate(std::weak_ptr<GoogleSignInUIDelegate> delegate) {
    uiDelegate_ = std::move(delegate);
  }
  std::shared_ptr<GoogleSignInDelegate> delegate() const { return delegate_.lock(); }
  std::shared_ptr<GoogleSignInUIDelegate> uiDelegate() const { return uiDelegate_.lock(); }

  // The signed-in user, kept from the last sign-in (across runs); empty
  // before any sign-in and after a disconnect.
  std::shared_ptr<GoogleUser> currentUser() const;

  // Tells the UI delegate the sign-in will start (with an error and no
  // more when there is no client identifier), has it present the sign-in
  // screen, and once the screen ends has it dismissed and tells the
  // delegate. The cancel of the screen is the error -5.
  void signIn();
  // Forgets the signed-in user; the delegate hears of it on the main queue
  // (with the error -4 when nobody was signed in).
  void disconnect();
  // Whether the address is the client's own: its scheme is the client
  // identifier with its dot-separated parts reversed
  // ("a.apps.googleusercontent.com" gives "com.googleusercontent.apps.a").
  bool handleURL(const std::string& url, const std::optional<std::string>& sourceApplication,
                 const nlohmann::json& annotation);

 private:
  std::weak_ptr<GoogleSignInDelegate> delegate_;
  std::weak_ptr<GoogleSignInUIDelegate> uiDelegate_;
};

}  // namespace device::services
