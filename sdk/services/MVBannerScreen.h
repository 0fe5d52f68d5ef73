#pragma once

#include <cstdint>
#include <memory>
#include <string>

class MVBanner;

// What the banner presenter asks of the banner screen that shows its queue.
// The screen lives in the layer above and implements this; the presenter
// makes it from the storyboard "Views" and holds it only through this
// interface.
class MVBannerScreen {
 public:
  virtual ~MVBannerScreen() = default;
  // The banner to show and its type, given before the screen is presented.
  // `queueSerial` is the presenter's queue serial at that moment: the
  // screen works on the queue only while no newer answer refilled it.
  virtual void setBanner(std::shared_ptr<MVBanner> banner, int type, std::uint64_t queueSerial) = 0;
  // Closes the screen as its close control would.
  virtual void pushClose() = 0;
  // Hands a text from the game to the page on show.
  virtual void sendMessageForBanner(const std::string& message) = 0;
};
