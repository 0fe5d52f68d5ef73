#pragma once

#include <memory>
#include <optional>
#include <string>

#include "device/ui/view_controller.h"
#include "device/ui/web_view.h"

// The customer-support screen: the support server's page for the signed-in
// user, full screen in one web view. The page closes the screen ("close:")
// and opens addresses in the system browser ("web:"); its "deep:" links are
// only logged. The scene may hold a close control (pushClose), so the screen
// can be left when its page does not load.
class SupportViewController : public device::ui::ViewController {
 public:
  SupportViewController();

  bool forceClose = false;
  std::shared_ptr<device::ui::WebView> webviewMain;

  void viewDidLoad() override;
  bool prefersStatusBarHidden() const override { return true; }
  bool shouldAutorotate() const { return false; }
  unsigned supportedInterfaceOrientations() const override;

  void initControls();
  void setConstrains();
  void loadWebview();
  void closeView();
  void pushClose(device::ui::View* sender);

  // The page's address: the support base address, "/web/cs?" and the game,
  // user, system version and device model, each value percent-encoded.
  // Absent without a user or a device record.
  static std::optional<std::string> supportPageAddress();

  static constexpr double kTimeoutSeconds = 10;

 private:
  class PageEvents;
  // The web view's message handler and navigation delegate; it holds the
  // screen weakly, so the screen and its web view do not keep each other.
  std::shared_ptr<PageEvents> pageEvents_;

  void userContentControllerDidReceiveScriptMessage(const device::ui::ScriptMessage& message);
  void webViewDidCommitNavigation();
  void webViewDidFinishNavigation();
  void webViewDidFailNavigation(const device::ui::WebError& error);
};
