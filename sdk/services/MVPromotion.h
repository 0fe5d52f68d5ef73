#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/platform/MVBanner.h"
#include "sdk/services/MVBannerScreen.h"

// The banner presenter: the queue of the current banner request and the
// banner screen that shows its head.
class MVPromotion {
 public:
  static MVPromotion& sharedInstance();

  // Closes the banner screen when one is open, and forgets it.
  static void closeBanner();
  // Whether a banner screen is open.
  static bool isOpenedBanner();
  // Hands a text to the page of the open banner screen; nothing without one.
  static void sendMessageForBanner(const std::string& message);

  // The queue of the current request; absent until the first answer.
  std::optional<std::vector<std::shared_ptr<MVBanner>>> bannerList;
  // The banner screen on show; empty when none.
  std::shared_ptr<MVBannerScreen> bannerView;

 private:
  MVPromotion() = default;
};
