/*
 * Shows one web page: loading clears the background, adds the page view with isScrollEnabled, then
 * loads webviewURL; closeView dismisses animated.
 */
#include "sdk/screens/CommonWebViewController.h"

#include "sdk/core/MVLog.h"

void CommonWebViewController::viewDidLoad() {
  WebPageViewController::viewDidLoad();
  initControls();
  loadWebview();
}

void CommonWebViewController::initControls() {
  view()->backgroundColor = device::ui::Color::clear();
  addPageView(isScrollEnabled);
}

void CommonWebViewController::loadWebview() {
  loadPage(webviewURL);
}

void CommonWebViewController::closeView() {
  MVLog::pushLog("[CommonWebViewController] closeView");
  dismissViewController(true);
}
