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

  // The stored setting that records the agreement on this installation.
  static constexpr const char* kAgreedTermsKey = "agreeterms";
  // Whether the terms are agreed on this installation: the stored
  // "agreeterms" holds a value whose integer value is 1.
  static bool hasAgreedTerms();
  // Records the agreement on this installation ("agreeterms" = "1").
  static void storeAgreedTerms();

  // Tells the game didAgreedTerms when the terms are already agreed;
  // otherwise fetches the term pages' addresses and presents the agreement
  // screen over the game's root screen. When the addresses cannot be
  // fetched, or the screen cannot be made or presented, the game hears
  // didFailedShowAgreementView.
  void showAgreementView();
  // Tells the game that the agreement screen could not be shown.
  static void reportAgreementViewNotShown(const std::string& reason);

  // Presents the customer-support screen over the game's root screen
  // (defined with the screens).
  void showSupportView();

 private:
  MVSupport() = default;
  static bool presentAgreementView();
};
