#include "sdk/screens/SupportViewController.h"

#include "device/ui/device.h"
#include "sdk/core/MVFormat.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVPlatformAPI.h"
#include "sdk/screens/MVPageBridge.h"

using device::ui::LayoutConstraint;
using device::ui::ScriptMessage;
using device::ui::View;
using device::ui::WebError;
using device::ui::WebView;

namespace {}  // namespace

class SupportViewController::PageEvents : public device::ui::ScriptMessageHandler,
                                          public device::ui::WebViewNavigationDelegate {
 public:
  explicit PageEvents(SupportViewController* screen) : screen_(screen) {}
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
  SupportViewController* screen_;
};

SupportViewController::SupportViewController() : pageEvents_(std::make_shared<PageEvents>(this)) {
  bindAction("pushClose", [this](View* s) { pushClose(s); });
}

void SupportViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  initControls();
  loadWebview();
}

unsigned SupportViewController::supportedInterfaceOrientations() const {
  return RIDOR::sharedManager().screenOrientation == 3
             ? device::ui::InterfaceOrientationMaskLandscape
             : device::ui::InterfaceOrientationMaskPortrait;
}

void SupportViewController::initControls() {
  forceClose = false;
  auto configuration = std::make_shared<device::ui::WebViewConfiguration>();
  configuration->allowsInlineMediaPlayback = true;
  configuration->mediaPlaybackRequiresUserAction = false;
  configuration->userContentController->addScriptMessageHandler(MVPageBridge::kHandlerName,
                                                                pageEvents_);
  webviewMain = std::make_shared<WebView>(device::ui::Rect(), configuration);
  webviewMain->navigationDelegate = pageEvents_;
  webviewMain->opaque = false;
  auto settings = webviewMain->settings();
  settings.allowsBackForwardNavigationGestures = true;
  webviewMain->setSettings(settings);
  view()->addSubview(webviewMain);
  // The scene's own controls (its close control) stay in front of the page.
  for (const auto& sub : std::vector<std::shared_ptr<View>>(view()->subviews())) {
    if (sub != webviewMain) view()->bringSubviewToFront(sub.get());
  }
  setConstrains();
}

void SupportViewController::setConstrains() {
  for (auto edge : {LayoutConstraint::Edge::Top, LayoutConstraint::Edge::Bottom,
                    LayoutConstraint::Edge::Left, LayoutConstraint::Edge::Right})
    view()->addConstraint({webviewMain.get(), edge, view().get(), 1.0, 0.0});
  view()->layoutSubviews();
}

std::optional<std::string> SupportViewController::supportPageAddress() {
  auto user = RIDOR::getUser();
  auto device = RIDOR::getDevice();
  if (!user || !device) return std::nullopt;
  auto value = [](const std::optional<std::string>& text) {
    return MVPlatformAPI::queryValue(text.value_or(""));
  };
  return MVFormat("%@%@gameKey=%@&userKey=%@&os=iOS&version=%@&model=%@",
                  RIDOR::getSupportBaseUrl(), std::string("/web/cs?"), value(RIDOR::getGameKey()),
                  value(user->platformUID), value(device->osVersion), value(device->mobileModel));
}

void SupportViewController::loadWebview() {
  auto address = supportPageAddress();
  if (!address || !webviewMain) return;
  webviewMain->loadRequest(
      {*address, device::ui::URLCachePolicy::ReloadIgnoringLocalCacheData, kTimeoutSeconds});
}

void SupportViewController::closeView() {
  MVLog::pushLog("[SupportViewController] closeView");
  forceClose = true;
  dismissViewController(true);
}

void SupportViewController::pushClose(View*) {
  closeView();
}

void SupportViewController::userContentControllerDidReceiveScriptMessage(
    const ScriptMessage& message) {
  // Deep links stay on this screen: they are only logged.
  MVPageBridge::receive(message, {[this] { closeView(); }, {}});
}

void SupportViewController::webViewDidCommitNavigation() {
  MVLog::pushLog("[didCommitNavigation] url : %@", webviewMain->url().value_or(""));
}

void SupportViewController::webViewDidFinishNavigation() {
  MVLog::pushLog("[didFinishNavigation] url : %@", webviewMain->url().value_or(""));
}

void SupportViewController::webViewDidFailNavigation(const WebError& error) {
  MVLog::pushLog("[didFailNavigation] error : %@", error.message);
}
