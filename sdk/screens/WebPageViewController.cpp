#include "sdk/screens/WebPageViewController.h"

#include <utility>
#include <vector>

#include "device/foundation/url_loader.h"
#include "device/ui/device.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVSecret.h"
#include "sdk/core/MVUser.h"
#include "sdk/core/RIDOR.h"
#include "sdk/screens/MVPageBridge.h"

using device::ui::LayoutConstraint;
using device::ui::ScriptMessage;
using device::ui::View;
using device::ui::WebError;
using device::ui::WebView;

class WebPageViewController::PageEvents : public device::ui::ScriptMessageHandler,
                                          public device::ui::WebViewNavigationDelegate {
 public:
  explicit PageEvents(WebPageViewController* screen) : screen_(screen) {}
  void didReceiveScriptMessage(WebView&, const ScriptMessage& message) override {
    screen_->didReceiveScriptMessage(message);
  }
  void didCommitNavigation(WebView& webView) override { screen_->didCommitNavigation(webView); }
  void didFinishNavigation(WebView& webView) override { screen_->didFinishNavigation(webView); }
  void didFailProvisionalNavigation(WebView& webView, const WebError& error) override {
    screen_->didFailNavigation(webView, error, false);
  }
  void didFailNavigation(WebView& webView, const WebError& error) override {
    screen_->didFailNavigation(webView, error, true);
  }

 private:
  // The screen owns this object and outlives every call into it.
  WebPageViewController* screen_;
};

WebPageViewController::WebPageViewController() : pageEvents_(std::make_shared<PageEvents>(this)) {
  bindAction("pushClose", [this](View*) {
    // Closing drops the presenter's hold on the screen; it stays alive
    // until its control's action has run.
    const auto keep = weak_from_this().lock();
    closeView();
  });
}

std::shared_ptr<device::ui::WebViewConfiguration> WebPageViewController::makeConfiguration() {
  auto configuration = std::make_shared<device::ui::WebViewConfiguration>();
  configuration->allowsInlineMediaPlayback = true;
  configuration->mediaPlaybackRequiresUserAction = false;
  configuration->userContentController->addScriptMessageHandler(MVPageBridge::kHandlerName,
                                                                pageEvents_);
  return configuration;
}

std::shared_ptr<WebView> WebPageViewController::makeWebView(
    const std::shared_ptr<device::ui::WebViewConfiguration>& configuration) {
  auto web = std::make_shared<WebView>(device::ui::Rect(), configuration);
  web->navigationDelegate = pageEvents_;
  return web;
}

void WebPageViewController::addPageView(bool scrollEnabled) {
  webviewMain = makeWebView(makeConfiguration());
  webviewMain->opaque = false;
  webviewMain->backgroundColor = device::ui::Color::clear();
  auto settings = webviewMain->settings();
  settings.allowsBackForwardNavigationGestures = true;
  settings.scrollEnabled = scrollEnabled;
  webviewMain->setSettings(settings);
  view()->addSubview(webviewMain);
  keepControlsInFront(*view(), *webviewMain);
  pinToEdges(*view(), *webviewMain);
  view()->layoutSubviews();
}

bool WebPageViewController::loadPage(const std::optional<std::string>& address) {
  if (!webviewMain || !MVHasText(address)) return false;
  awaitingPage_ = webviewMain->loadRequest(
      {*address, device::ui::URLCachePolicy::ReloadIgnoringLocalCacheData, kTimeoutSeconds});
  return awaitingPage_;
}

void WebPageViewController::keepControlsInFront(View& container, const View& page) {
  for (const auto& sub : std::vector<std::shared_ptr<View>>(container.subviews())) {
    if (sub.get() != &page) container.bringSubviewToFront(sub.get());
  }
}

void WebPageViewController::pinToEdges(View& container, View& page) {
  for (auto edge : {LayoutConstraint::Edge::Top, LayoutConstraint::Edge::Bottom,
                    LayoutConstraint::Edge::Left, LayoutConstraint::Edge::Right})
    container.addConstraint({&page, edge, &container, 1.0, 0.0});
}

unsigned WebPageViewController::supportedInterfaceOrientations() const {
  return RIDOR::sharedManager().screenOrientation == 3
             ? device::ui::InterfaceOrientationMaskLandscape
             : device::ui::InterfaceOrientationMaskPortrait;
}

void WebPageViewController::didReceiveScriptMessage(const ScriptMessage& message) {
  if (isClosed()) return;
  // Closing drops the presenter's hold on the screen; it stays alive until
  // the message has been handled.
  const auto keep = weak_from_this().lock();
  MVPageBridge::receive(
      message,
      {[this] { closeView(); }, [this](const std::string& link) { pageDidReceiveDeepLink(link); }});
}

// Page addresses can carry an access token in their query (the coupon
// page): log lines show them masked.
void WebPageViewController::didCommitNavigation(WebView& webView) {
  if (isClosed()) return;
  MVLog::pushLog("[didCommitNavigation] url : %@", MVMaskURL(webView.url().value_or("")));
}

void WebPageViewController::didFinishNavigation(WebView& webView) {
  if (isClosed()) return;
  const std::string url = webView.url().value_or("");
  MVLog::pushLog("[didFinishNavigation] url : %@", MVMaskURL(url));
  const bool pageLoad = &webView == webviewMain.get() && std::exchange(awaitingPage_, false);
  if (pageLoad && !device::ui::isWebAddress(url)) {
    // The engine ended the load on a page of its own instead of the one
    // asked for (WebKit does so, without a failure, for a port it blocks):
    // nothing of the page was shown.
    didFailNavigation(webView, {device::URLError::Unknown, "The page load ended at " + url + "."},
                      true);
    return;
  }
  pageDidFinish(webView);
}

void WebPageViewController::didFailNavigation(WebView& webView, const WebError& error,
                                              bool committed) {
  if (isClosed()) return;
  // A failure before anything of the page arrived is not logged.
  if (committed) MVLog::pushLog("[didFailNavigation] error : %@", MVMaskURL(error.message));
  if (&webView != webviewMain.get()) return;
  awaitingPage_ = false;
  pageDidFail(webView, error);
}
