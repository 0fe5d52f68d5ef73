#pragma once

#include <memory>
#include <optional>
#include <string>

#include "device/ui/view_controller.h"
#include "device/ui/web_view.h"

// The base of every SDK screen that shows a web page through the page
// bridge: the support page, the term pages and the banner screen. It holds
// what they share:
// - the web views' configuration, with the screen's page bridge under "ios";
// - the page load (reload ignoring cached data, a 10-second time-out);
// - the navigation log lines;
// - the failed page: the screen's page has loaded only when its load ends
//   on a web page; a load that fails (other than one that was stopped), or
//   that ends anywhere else (the engine's own blank page for an address it
//   refuses), is told to the screen as a failed page;
// - the close: the page's "close:" and the scene's close control
//   (pushClose), which the screen keeps in front of its page so that a page
//   that fails can still be left.
// A screen adds its own page address, deep-link handling and what a
// finished or failed page does there.
class WebPageViewController : public device::ui::ViewController {
 public:
  // The web view that loads the screen's page.
  std::shared_ptr<device::ui::WebView> webviewMain;

  bool prefersStatusBarHidden() const override { return true; }
  bool shouldAutorotate() const { return false; }
  // Landscape when the game's screen orientation is 3, portrait for any
  // other value.
  unsigned supportedInterfaceOrientations() const override;

  // Closes the screen: the page's "close:" and the scene's close control.
  virtual void closeView() = 0;
  // Whether the screen has closed for good; its page's messages and
  // navigation are then left alone.
  virtual bool isClosed() const { return false; }

  static constexpr double kTimeoutSeconds = 10;

 protected:
  WebPageViewController();

  // A configuration for the screen's web views: inline media that plays
  // without a user action, and one content controller with the screen's
  // page bridge under "ios". Several web views may share it.
  std::shared_ptr<device::ui::WebViewConfiguration> makeConfiguration();
  // A web view of `configuration` that reports its navigation to the screen.
  std::shared_ptr<device::ui::WebView> makeWebView(
      const std::shared_ptr<device::ui::WebViewConfiguration>& configuration);
  // The one web view of a page over the whole screen, in webviewMain: clear
  // and see-through, back and forward swipes, the scene's controls in front.
  void addPageView(bool scrollEnabled);
  // Starts loading `address` in webviewMain; false when nothing loads (no
  // web view, no address, or one a web view does not load).
  bool loadPage(const std::optional<std::string>& address);

  // What the scene placed in `container` (its close control) stays in front
  // of `page`.
  static void keepControlsInFront(device::ui::View& container, const device::ui::View& page);
  // `page` fills `container`.
  static void pinToEdges(device::ui::View& container, device::ui::View& page);

  // A "deep:" link of the page, after it was logged. Nothing by default.
  virtual void pageDidReceiveDeepLink(const std::string& link) {}
  // A navigation of one of the screen's web views finished on a page.
  virtual void pageDidFinish(device::ui::WebView& webView) {}
  // webviewMain's page failed (never for a stopped load).
  virtual void pageDidFail(device::ui::WebView& webView, const device::ui::WebError& error) {}

 private:
  class PageEvents;
  // The web views' message handler and navigation delegate; they hold it
  // weakly, so the screen and its web views do not keep each other.
  std::shared_ptr<PageEvents> pageEvents_;
  // webviewMain's load started by loadPage has not ended yet.
  bool awaitingPage_ = false;

  void didReceiveScriptMessage(const device::ui::ScriptMessage& message);
  void didCommitNavigation(device::ui::WebView& webView);
  void didFinishNavigation(device::ui::WebView& webView);
  void didFailNavigation(device::ui::WebView& webView, const device::ui::WebError& error,
                         bool committed);
};
