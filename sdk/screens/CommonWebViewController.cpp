#include "sdk/screens/CommonWebViewController.h"

#include "device/ui/device.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"
#include "sdk/screens/MVPageBridge.h"

using device::ui::LayoutConstraint;
using device::ui::ScriptMessage;
using device::ui::View;
using device::ui::WebError;
using device::ui::WebView;

class CommonWebViewController::PageEvents : public device::ui::ScriptMessageHandler,
                                            public device::ui::WebViewNavigationDelegate {
 public:
  explicit PageEvents(CommonWebViewController* screen) : screen_(screen) {}
  void didReceiveScriptMessage(WebView&, const ScriptMessage& message) override {
    screen_->userContentControllerDidReceiveScriptMessage(message);
  }
  void didCommitNavigation(WebView&) override { screen_->webViewDidCommitNavigation(); }
  void didFinishNavigation(WebView&) override { screen_->webViewDidFinishNavigation(); }
  void didFailNavigation(WebView&, const WebError& error) override {
    screen_->webViewDidFailNavigation(error);
  }

 private:
  // The screen owns this object and outlives every call into it.
  CommonWebViewController* screen_;
};

CommonWebViewController::CommonWebViewController()
    : pageEvents_(std::make_shared<PageEvents>(this)) {
  bindAction("pushClose", [this](View* s) { pushClose(s); });
}

void CommonWebViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  initControls();
  loadWebview();
}

unsigned CommonWebViewController::supportedInterfaceOrientations() const {
  return RIDOR::sharedManager().screenOrientation == 3
             ? device::ui::InterfaceOrientationMaskLandscape
             : device::ui::InterfaceOrientationMaskPortrait;
}

void CommonWebViewController::initControls() {
  view()->backgroundColor = device::ui::Color::clear();
  auto configuration = std::make_shared<device::ui::WebViewConfiguration>();
  configuration->allowsInlineMediaPlayback = true;
  configuration->mediaPlaybackRequiresUserAction = false;
  configuration->userContentController->addScriptMessageHandler(MVPageBridge::kHandlerName,
                                                                pageEvents_);
  webviewMain = std::make_shared<WebView>(device::ui::Rect(), configuration);
  webviewMain->navigationDelegate = pageEvents_;
  webviewMain->opaque = false;
  webviewMain->backgroundColor = device::ui::Color::clear();
  auto settings = webviewMain->settings();
  settings.allowsBackForwardNavigationGestures = true;
  settings.scrollEnabled = isScrollEnabled;
  webviewMain->setSettings(settings);
  view()->addSubview(webviewMain);
  // The scene's own controls (its close control) stay in front of the page.
  for (const auto& sub : std::vector<std::shared_ptr<View>>(view()->subviews())) {
    if (sub != webviewMain) view()->bringSubviewToFront(sub.get());
  }
  setConstrains();
}

void CommonWebViewController::setConstrains() {
  for (auto edge : {LayoutConstraint::Edge::Top, LayoutConstraint::Edge::Bottom,
                    LayoutConstraint::Edge::Left, LayoutConstraint::Edge::Right})
    view()->addConstraint({webviewMain.get(), edge, view().get(), 1.0, 0.0});
  view()->layoutSubviews();
}

void CommonWebViewController::loadWebview() {
  if (!MVHasText(webviewURL) || !webviewMain) return;
  webviewMain->loadRequest(
      {*webviewURL, device::ui::URLCachePolicy::ReloadIgnoringLocalCacheData, kTimeoutSeconds});
}

void CommonWebViewController::closeView() {
  MVLog::pushLog("[CommonWebViewController] closeView");
  // Dismissing drops the presenter's hold on this screen; it stays alive
  // until the page's message has been handled.
  const auto self = shared_from_this();
  dismissViewController(true);
}

void CommonWebViewController::pushClose(View*) {
  closeView();
}

void CommonWebViewController::userContentControllerDidReceiveScriptMessage(
    const ScriptMessage& message) {
  // Deep links stay on this screen: they are only logged.
  MVPageBridge::receive(message, {[this] { closeView(); }, {}});
}

void CommonWebViewController::webViewDidCommitNavigation() {
  MVLog::pushLog("[didCommitNavigation] url : %@", webviewMain->url().value_or(""));
}

void CommonWebViewController::webViewDidFinishNavigation() {
  MVLog::pushLog("[didFinishNavigation] url : %@", webviewMain->url().value_or(""));
}

void CommonWebViewController::webViewDidFailNavigation(const WebError& error) {
  MVLog::pushLog("[didFailNavigation] error : %@", error.message);
}
