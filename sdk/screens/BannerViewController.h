#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/foundation/notification_center.h"
#include "device/foundation/run_loop.h"
#include "device/ui/controls.h"
#include "sdk/platform/MVBanner.h"
#include "sdk/screens/WebPageViewController.h"
#include "sdk/services/MVBannerScreen.h"

// The banner screen: one banner (or web page) of the banner presenter in
// one of five containers chosen by its type: a strip sliding in from the
// top or the bottom, a large basic or full-screen page, or the event
// dashboard. Slides and large banners are revealed 0.5 s after their page
// loaded, web pages and the dashboard at once; a banner with a display time
// closes itself that long after its reveal. Closing through
// pushCloseBanner (its close control, the box, the display time) slides the
// strip out, stores the "hide for today" box and goes on to the queue's
// next banner; pushClose (the page's "close:", a deep link, the game's
// CloseBanner) closes at once and ends the request. Every close ends in
// close(), which hands the decision of what follows to the presenter. One
// screen shows one banner and is never reused: once closed, its pending
// steps and late page events do nothing.
class BannerViewController : public WebPageViewController, public MVBannerScreen {
 public:
  BannerViewController();
  ~BannerViewController() override;

  std::shared_ptr<device::ui::View> viewSlideTop, viewSlideBottom, viewBigBasic, viewBigFull,
      viewEvent;
  // webviewMain is the one of them that loads the banner's page.
  std::shared_ptr<device::ui::WebView> webSlideTop, webSlideBottom, webBigBasic, webBigFull,
      webEvent;
  std::shared_ptr<device::ui::Button> buttonTodayBasic, buttonTodayFull, buttonClose,
      buttonCloseEvent;
  std::shared_ptr<device::ui::Label> labelTodayBasic, labelTodayFull;
  float durationBannerAni = 0.5f;
  device::ui::Rect rectBannerOriginal;
  bool isAnimating = false;
  bool isShowBanner = false;
  bool isTodayOn = false;
  std::shared_ptr<MVBanner> bannerInfo;
  int bannerType = EBannerTypeNone;

  void viewDidLoad() override;
  // Dismissed from outside (with a screen under it that went): the screen
  // closes and its request ends, so nothing of it stays pending.
  void viewDidDisappear(bool animated) override;
  // The system's orientations: the banner's type was chosen for the
  // orientation when it was queued.
  unsigned supportedInterfaceOrientations() const override {
    return ViewController::supportedInterfaceOrientations();
  }
  void deviceOrientationDidChange() {}
  void initWebviews();
  void initControls();
  void setConstrainsTop();
  void setConstrainsBottom();
  void setConstrainsBasic();
  void setConstrainsFull();
  void setConstrainsEvent();
  void pushClose(device::ui::View* sender);
  // The page's "close:" and the close control close at once.
  void closeView() override { pushClose(nullptr); }
  void pushCloseBanner(device::ui::View* sender);
  void pushToday(device::ui::View* sender);
  void pushTouchBanner(device::ui::View* sender) {}
  void showBanner(int type);
  void initAllBanners();
  void showBannerSlide(bool top);
  void showBannerWeb(int type);
  void loadWebview();

  // MVBannerScreen.
  void setBanner(std::shared_ptr<MVBanner> banner, int type, std::uint64_t queueSerial) override;
  void pushClose() override { pushClose(nullptr); }
  void sendMessageForBanner(const std::string& message) override;

  // Whether the screen has closed (it then does nothing more).
  bool isClosed() const override { return closed_; }

  // The page call that hands a text to the dashboard: the text goes in as a
  // JavaScript string literal, so no character of it can end the literal.
  static std::string dashboardMessageScript(const std::string& message);

  static constexpr double kSlideWebHeight = 100;

 protected:
  void pageDidReceiveDeepLink(const std::string& link) override;
  void pageDidFinish(device::ui::WebView& webView) override;
  void pageDidFail(device::ui::WebView& webView, const device::ui::WebError& error) override;

 private:
  device::NotificationCenter::ObserverId orientationObserver_ = 0;
  // Steps scheduled on the main queue for this screen; a close cancels them.
  std::vector<device::RunLoop::TimerId> pending_;
  bool closed_ = false;
  bool revealed_ = false;
  std::uint64_t queueSerial_ = 0;

  std::weak_ptr<BannerViewController> weakSelf();
  void schedule(double seconds, void (BannerViewController::*step)());
  // The one close of the screen: stops what is pending, blanks the pages,
  // leaves the screen and tells the presenter how it closed.
  void close(MVBannerClose how);
  // A banner that cannot be shown (no page, a failed load, type 0) closes
  // and the queue moves on, so no invisible screen stays over the game.
  void closeUnshown();
  void finishedRevealing() { isAnimating = false; }
  void displayTimeEnded() { pushCloseBanner(nullptr); }
  void revealAfterLoad();
  void setTodayImages(const char* image);
};
