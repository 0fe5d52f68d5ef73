#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sdk/platform/MVBanner.h"
#include "sdk/services/MVBannerScreen.h"

// The banner presenter: asks the platform server for the banners of a place
// in the game (or the event dashboard), keeps those that fit the screen's
// orientation as the queue of the current request, and shows the queue one
// banner at a time on the banner screen, which moves it on. It also opens
// plain web pages on the same screen. Main thread only.
class MVPromotion {
 public:
  static MVPromotion& sharedInstance();

  // Requests the banners of `name` ("login", "main", "shop", "ingame",
  // "eventauto", "eventmanual"; any other name asks for "main") and shows
  // them. A banner screen already up stays until it closes; the new
  // request's banners follow it.
  static void showBanner(const std::optional<std::string>& name);
  // Shows the queue's head on a new banner screen over the game's root
  // (or, when that has left the window, over the screen on top), skipping
  // (and reporting) the banners hidden for today. While another banner
  // screen is on show the head waits, and shows once that screen has
  // closed. A head that cannot be presented ends its request unseen.
  static void showBannerPopup(int type);
  // The one place where a banner screen's end is handled, once the screen
  // has closed (and left the screen). A screen of the queue now held takes
  // its banner off the queue and, by `how`, shows the next banner or ends
  // the request (the rest of the queue dropped); a screen whose queue a
  // later answer replaced ends its own request. Each request thus ends with
  // one didFinishedBanner under its own name. Then a queue that waited for
  // the screen is shown; after a screen taken away with the screen under
  // it, once that dismissal is over (on the next turn of the main queue).
  static void bannerScreenDidClose(const MVBannerScreen& screen,
                                   const std::shared_ptr<MVBanner>& banner,
                                   std::uint64_t queueSerial, MVBannerClose how);
  // Closes the banner screen when one is open, and forgets it.
  static void closeBanner();
  // Whether a banner screen is open.
  static bool isOpenedBanner();
  // Opens a web page on a banner screen (full screen or basic), in the
  // type of the current orientation. Not queued, never reported.
  static void ShowWebview(const std::optional<std::string>& address, bool isFull);
  // Hands a text to the page of the open banner screen; nothing without one.
  static void sendMessageForBanner(const std::string& message);

  // The promotions answer of a place and the dashboard answer of an event
  // request; absent answers report the end of the request at once.
  static void didReceivePromotions(const std::optional<nlohmann::json>& answer,
                                   const std::string& name);
  static void didReceiveDashboard(const std::optional<nlohmann::json>& answer,
                                  const std::string& name, int requestType);

  // The request type of a banner name, compared in lower case.
  static int requestTypeFor(const std::optional<std::string>& name);
  // The stored key that hides a banner for the rest of a date.
  static std::string todayKey(const std::string& bannerID);
  static constexpr const char* kEventBannerKey = "event_banner";

  // The queue of the current request; absent until the first answer. Its
  // head is the banner on show.
  std::optional<std::vector<std::shared_ptr<MVBanner>>> bannerList;
  // The banner screen on show; empty when none.
  std::shared_ptr<MVBannerScreen> bannerView;
  // Counts the answers that filled the queue; a screen made for an earlier
  // queue leaves a later one alone.
  std::uint64_t queueSerial = 0;
  // The queue's head waits for the banner screen on show to close.
  bool queueWaiting = false;

 private:
  MVPromotion() = default;
  static void reportFinished(const std::string& name);
  // Shows the queue that waited for a banner screen to close, when it
  // still waits.
  static void showWaitingQueue();
  // Empties the queue for a new answer. A queue that was still waiting to
  // show ends here, unseen.
  static std::vector<std::shared_ptr<MVBanner>>& refillQueue();
};
