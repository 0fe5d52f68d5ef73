#pragma once

#include <optional>
#include <string>

#include "sdk/screens/WebPageViewController.h"

// The customer-support screen: the support server's page for the signed-in
// user, full screen in one web view. The page closes the screen ("close:")
// and opens addresses in the system browser ("web:"); its "deep:" links are
// only logged.
class SupportViewController : public WebPageViewController {
 public:
  bool forceClose = false;

  void viewDidLoad() override;

  void initControls();
  void loadWebview();
  void closeView() override;

  // The page's address: the support base address, "/web/cs?" and the game,
  // user, system version and device model, each value percent-encoded.
  // Absent without a user or a device record.
  static std::optional<std::string> supportPageAddress();
};
