#pragma once

#include <optional>
#include <string>

// Terms and customer support: the terms addresses, whether the terms screen
// is shown for the first time, and the user's night-push consent, which
// every login sends.
class MVSupport {
 public:
  static MVSupport& sharedInstance();

  std::optional<std::string> termsUrl;
  std::optional<std::string> privacyUrl;
  bool isFirstTime = true;
  bool isAgreedNightPush = false;

  // Presents the customer-support screen over the game's root screen
  // (defined with the screens).
  void showSupportView();

 private:
  MVSupport() = default;
};
