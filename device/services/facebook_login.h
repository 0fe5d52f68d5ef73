#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "device/services/service_support.h"

namespace device::ui {
class Application;
class ViewController;
}  // namespace device::ui

// The Facebook-style login SDK. Its configuration is "FacebookLogin.json"
// in the services folder of the application home (serviceFolder()):
//
//   { "result": "success" | "cancel" | "error",   what the login screen ends in
//     "errorCode": 2, "errorMessage": "...",      for "error"
//     "accessToken": "...", "userID": "...",      the token a sign-in gives
//     "declinedPermissions": ["email"],           permissions the person refuses
//     "interactive": false,                       true: wait for a tap on the screen
//     "graphHost": "https://host/graph/" }        the Graph API host (see graphHost())
//
// Without a file a sign-in succeeds with the token "sample-facebook-token",
// which the local platform server's sample configuration maps to a person.
namespace device::services {

inline constexpr const char* kFacebookLoginService = "FacebookLogin";
inline constexpr const char* kFacebookErrorDomain = "com.facebook.sdk.login";

// An access token of a Facebook sign-in.
struct FacebookAccessToken {
  std::string tokenString;
  std::string userID;
  std::vector<std::string> permissions;

  // The token of the last sign-in while it stays signed in. It is kept in
  // the application home, so it survives between runs; absent after a log
  // out or before any sign-in.
  static std::optional<FacebookAccessToken> currentAccessToken();
  static void setCurrentAccessToken(const std::optional<FacebookAccessToken>& token);
};

// What a login hands its handler when it ends without an error.
struct FacebookLoginResult {
  std::optional<FacebookAccessToken> token;  // absent when cancelled
  bool isCancelled = false;
  std::vector<std::string> grantedPermissions;
  std::vector<std::string> declinedPermissions;
  // For log lines; never shows the token.
  std::string description() const;
};

// Signs a person in with read permissions, or out. The handler runs on the
// main queue with a result, or with an error and no result.
class FacebookLoginManager {
 public:
  using Handler = std::function<void(const std::optional<FacebookLoginResult>& result,
                                     const std::optional<ServiceError>& error)>;

  // Shows the login screen over `fromViewController` (over whatever it
  // presents) and ends as the configuration says, or as the person taps.
  void logIn(const std::vector<std::string>& permissions,
             const std::shared_ptr<ui::ViewController>& fromViewController, Handler handler);
  // Forgets the current access token.
  void logOut();
};

// The SDK's hooks into the application's events.
class FacebookApplicationDelegate {
 public:
  static FacebookApplicationDelegate& shared();

  // The application finished launching: the SDK picks up the token kept
  // from the last run. Answers true.
  bool didFinishLaunching(ui::Application& application, const nlohmann::json& launchOptions);
  // Whether the address is the SDK's own: its scheme is "fb" followed by
  // the Info.plist "FacebookAppID" (compared without regard to case).
  bool openURL(ui::Application& application, const std::string& url,
               const std::optional<std::string>& sourceApplication,
               const nlohmann::json& annotation);
  bool didLaunch() const { return launched_; }

 private:
  bool launched_ = false;
};

// The configured Graph API host ("graphHost", an address ending in "/");
// absent when the configuration names none.
std::optional<std::string> facebookGraphHost();

}  // namespace device::services
