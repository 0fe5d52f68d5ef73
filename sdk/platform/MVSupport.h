#pragma once

#include <optional>
#include <string>

// Terms and customer support: whether the terms were still to be agreed at
// the last showing of the terms screen, the night-push choice made there
// (which every login sends), and the addresses of the two term pages.
class MVSupport {
 public:
  static MVSupport& sharedInstance();

  bool isFirstTime = false;
  bool isAgreedNightPush = false;
  std::optional<std::string> termUrl1;
  std::optional<std::string> termUrl2;

  // Presents the customer-support screen over the game's root screen
  // (defined with the screens).
  void showSupportView();

 private:
  MVSupport() = default;
};
