#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Login error codes passed to didFailedLogin (ELoginError); any other value
// is the "code" of the platform login's answer.
enum : int {
  ELoginErrorCanceled = -3,
  ELoginErrorAppleUnavailable = -4,
  ELoginErrorGoogle = -5,
  ELoginErrorFacebook = -6,
  ELoginErrorLink = -7,
  ELoginErrorNoNetwork = -1000,
  ELoginErrorNoAnswer = -1002,
};

// Login orchestration: turns a login request for a platform type into the
// right sign-in, the platform login's answer into the delegate's login
// callbacks, signs out, and sends the push consents.
class MVManager {
 public:
  // The one instance; the manager keeps no state, so it has no use of its own.
  static MVManager& sharedManager();

  static int login(int type);
  static void excuteLogin(int type);
  static void loginGuest();
  static bool logout();
  static bool logoutForSocical();
  static void excuteLoginEvent(const std::optional<nlohmann::json>& answer);
  static void agreePushNotification(bool agreed);
  static void agreeNightPushNotification(bool agreed);
  // Forwards to MVSupport: the agreement screen, or didAgreedTerms when the
  // terms are already agreed.
  static void showAgreementView();
  // Forwards to MVSupport (defined with the screens).
  static void showSupportView();

  // Forwarders to the banner presenter. They are defined with it, in the
  // services layer, so this layer does not depend on the one above.
  static void showBanner(const std::optional<std::string>& name);
  static void closeBanner();
  static void sendMessageForBanner(const std::string& message);

  // Seconds before an automatic login, or one whose user has no push token.
  static constexpr double kDelayedLoginSeconds = 2.0;
};
