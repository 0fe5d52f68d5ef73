#pragma once

#include <memory>
#include <optional>
#include <string>

#include "device/ui/view_controller.h"
#include "device/ui/web_view.h"

// A term page over the agreement screen: one web page with the page bridge.
// The page closes the screen ("close:") and opens addresses in the system
// browser ("web:"); its "deep:" links are only logged. The scene may hold a
// close control (pushClose), so a page that does not load can still be left.
class CommonWebViewController : public device::ui::ViewController {
 public:
  CommonWebViewController();

  std::shared_ptr<device::ui::WebView> webviewMain;
  // The page to show; nothing loads when it is absent or empty.
  std::optional<std::string> webviewURL;
  bool isScrollEnabled = false;

  void viewDidLoad() override;
  bool prefersStatusBarHidden() const override { return true; }
  bool shouldAutorotate() const { return false; }
  unsigned supportedInterfaceOrientations() const override;

  void initControls();
  void setConstrains();
  void loadWebview();
  void closeView();
  void pushClose(device::ui::View* sender);

  static constexpr double kTimeoutSeconds = 10;

 private:
  class PageEvents;
  // The web view's message handler and navigation delegate; the web view
  // holds it weakly, so the screen and its web view do not keep each other.
  std::shared_ptr<PageEvents> pageEvents_;

  void userContentControllerDidReceiveScriptMessage(const device::ui::ScriptMessage& message);
  void webViewDidCommitNavigation();
  void webViewDidFinishNavigation();
  void webViewDidFailNavigation(const device::ui::WebError& error);
};
