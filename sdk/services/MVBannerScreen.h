#pragma once

#include <cstdint>
#include <memory>
#include <string>

class MVBanner;

// How a banner screen closed; the presenter decides from it what follows.
enum class MVBannerClose {
  // Its close control, the "hide for today" box, its display time, or a
  // page that could not be shown: the queue goes on to its next banner.
  MoveOn,
  // At once, by the page ("close:", a deep link) or by the game's
  // CloseBanner: the request ends there, without the rest of its queue.
  Stop,
  // Taken off the screen with the screen under it (its presenter left): the
  // request ends there, as with Stop. The close runs inside that other
  // screen's dismissal, so nothing is presented from it.
  TakenAway,
};

// What the banner presenter asks of the banner screen that shows its queue.
// The screen lives in the layer above and implements this; the presenter
// makes it from the storyboard "Views" and holds it only through this
// interface.
class MVBannerScreen {
 public:
  virtual ~MVBannerScreen() = default;
  // The banner to show and its type, given before the screen is presented.
  // `queueSerial` is the presenter's queue serial at that moment: the
  // screen's close ends the queue only while no newer answer refilled it.
  virtual void setBanner(std::shared_ptr<MVBanner> banner, int type, std::uint64_t queueSerial) = 0;
  // Closes the screen at once (MVBannerClose::Stop).
  virtual void pushClose() = 0;
  // Hands a text from the game to the page on show.
  virtual void sendMessageForBanner(const std::string& message) = 0;
};
