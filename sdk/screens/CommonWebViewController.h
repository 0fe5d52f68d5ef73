#pragma once

#include <optional>
#include <string>

#include "sdk/screens/WebPageViewController.h"

// A term page over the agreement screen: one web page with the page bridge.
// The page closes the screen ("close:") and opens addresses in the system
// browser ("web:"); its "deep:" links are only logged.
class CommonWebViewController : public WebPageViewController {
 public:
  // The page to show; nothing loads when it is absent or empty.
  std::optional<std::string> webviewURL;
  bool isScrollEnabled = false;

  void viewDidLoad() override;

  void initControls();
  void loadWebview();
  void closeView() override;
};
