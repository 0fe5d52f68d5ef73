#pragma once

#include <string>

// What the banner presenter asks of the banner screen that shows its queue.
// The screen lives in the layer above and implements this; the presenter
// holds it only through this interface.
class MVBannerScreen {
 public:
  virtual ~MVBannerScreen() = default;
  // Closes the screen as its close control would.
  virtual void pushClose() = 0;
  // Hands a text from the game to the page on show.
  virtual void sendMessageForBanner(const std::string& message) = 0;
};
