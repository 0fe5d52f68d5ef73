#include "sdk/screens/BannerViewController.h"

#include <nlohmann/json.hpp>

#include "device/ui/application.h"
#include "device/ui/device.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/services/MVPromotion.h"

using device::ui::LayoutConstraint;
using device::ui::Rect;
using device::ui::View;
using device::ui::WebError;
using device::ui::WebView;

namespace {

constexpr const char* kCheckOn = "res.bundle/check_on.png";
constexpr const char* kCheckOff = "res.bundle/check_off.png";

// Types whose page must have loaded before they show (slides and large banners).
bool revealsAfterLoad(int type) {
  return type >= EBannerTypeSlideTopPortrait && type <= EBannerTypeBigFullLandscape;
}
bool isWebPage(int type) {
  return type >= EBannerTypeWebBasicPortrait && type <= EBannerTypeWebFullLandscape;
}

}  // namespace

BannerViewController::BannerViewController() {
  bindOutlet("viewSlideTop", viewSlideTop);
  bindOutlet("viewSlideBottom", viewSlideBottom);
  bindOutlet("viewBigBasic", viewBigBasic);
  bindOutlet("viewBigFull", viewBigFull);
  bindOutlet("viewEvent", viewEvent);
  bindOutlet("buttonTodayBasic", buttonTodayBasic);
  bindOutlet("buttonTodayFull", buttonTodayFull);
  bindOutlet("buttonClose", buttonClose);
  bindOutlet("buttonCloseEvent", buttonCloseEvent);
  bindOutlet("labelTodayBasic", labelTodayBasic);
  bindOutlet("labelTodayFull", labelTodayFull);
  bindAction("pushCloseBanner", [this](View* s) { pushCloseBanner(s); });
  bindAction("pushToday", [this](View* s) { pushToday(s); });
  bindAction("pushTouchBanner", [this](View* s) { pushTouchBanner(s); });
}

BannerViewController::~BannerViewController() {
  if (orientationObserver_)
    device::NotificationCenter::defaultCenter().removeObserver(orientationObserver_);
  for (auto id : pending_) device::RunLoop::main().cancel(id);
}

void BannerViewController::setBanner(std::shared_ptr<MVBanner> banner, int type,
                                     std::uint64_t queueSerial) {
  bannerInfo = std::move(banner);
  bannerType = type;
  queueSerial_ = queueSerial;
}

std::weak_ptr<BannerViewController> BannerViewController::weakSelf() {
  return std::static_pointer_cast<BannerViewController>(shared_from_this());
}

void BannerViewController::schedule(double seconds, void (BannerViewController::*step)()) {
  pending_.push_back(device::RunLoop::main().postAfter(seconds, [weak = weakSelf(), step] {
    auto self = weak.lock();
    if (self && !self->closed_) (self.get()->*step)();
  }));
}

void BannerViewController::viewDidLoad() {
  WebPageViewController::viewDidLoad();
  if (!bannerInfo) bannerInfo = std::make_shared<MVBanner>();
  // Orientation changes change nothing: the type was chosen when the banner
  // was queued.
  orientationObserver_ = device::NotificationCenter::defaultCenter().addObserver(
      device::ui::kDeviceOrientationDidChangeNotification, [](const device::Notification&) {});
  isAnimating = false;
  isShowBanner = false;
  isTodayOn = false;
  initControls();
  initWebviews();
  initAllBanners();
  loadWebview();
  if (bannerType == EBannerTypeEvent) {
    if (buttonClose) buttonClose->hidden = true;
    if (buttonCloseEvent) buttonCloseEvent->hidden = false;
  } else if (buttonCloseEvent) {
    buttonCloseEvent->hidden = true;
  }
}

void BannerViewController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  if (!closed_) close(MVBannerClose::TakenAway);
}

void BannerViewController::initControls() {
  const bool offered = bannerInfo && bannerInfo->showToday;
  const std::string notice = MVUtil::getLocalString("TEXT_NOTICE_SHOW_TODAY").value_or("");
  for (auto* label : {&labelTodayBasic, &labelTodayFull}) {
    if (!*label) continue;
    (*label)->hidden = !offered;
    (*label)->text = notice;
  }
  for (auto* box : {&buttonTodayBasic, &buttonTodayFull}) {
    if (*box) (*box)->hidden = !offered;
  }
  setTodayImages(kCheckOff);
}

void BannerViewController::setTodayImages(const char* image) {
  if (buttonTodayBasic) buttonTodayBasic->imageName = image;
  if (buttonTodayFull) buttonTodayFull->imageName = image;
}

void BannerViewController::initWebviews() {
  webviewMain.reset();
  // One configuration, and so one content controller with one "ios"
  // handler, for all five web views.
  auto configuration = makeConfiguration();
  const bool webPage = bannerInfo && bannerInfo->isWebviewType;
  auto make = [&](const std::shared_ptr<View>& container, bool slide, bool bounces) {
    auto web = makeWebView(configuration);
    device::ui::WebViewSettings settings;
    if (slide) {
      settings.scrollEnabled = false;
    } else {
      settings.showsVerticalScrollIndicator = true;
      settings.allowsBackForwardNavigationGestures = true;
      settings.bounces = bounces;
      web->opaque = false;
    }
    web->setSettings(settings);
    if (container) container->addSubview(web);
    return web;
  };
  webSlideTop = make(viewSlideTop, true, true);
  webSlideBottom = make(viewSlideBottom, true, true);
  webBigBasic = make(viewBigBasic, false, !webPage);
  webBigFull = make(viewBigFull, false, !webPage);
  webEvent = make(viewEvent, false, false);
  setConstrainsTop();
  setConstrainsBottom();
  setConstrainsBasic();
  setConstrainsFull();
  setConstrainsEvent();
  // What the layout placed in a container stays in front of its page.
  const std::pair<std::shared_ptr<View>, std::shared_ptr<WebView>> pairs[] = {
      {viewSlideTop, webSlideTop},
      {viewSlideBottom, webSlideBottom},
      {viewBigBasic, webBigBasic},
      {viewBigFull, webBigFull},
      {viewEvent, webEvent}};
  for (const auto& [container, web] : pairs) {
    if (!container) continue;
    container->backgroundColor = device::ui::Color::clear();
    keepControlsInFront(*container, *web);
  }
}

namespace {

// A strip: top, left and right edges of its container, 100 points high.
void constrainStrip(const std::shared_ptr<View>& container, const std::shared_ptr<WebView>& web) {
  if (!container || !web) return;
  container->addConstraint({web.get(), LayoutConstraint::Edge::Top, container.get(), 1.0, 0.0});
  container->addConstraint({web.get(), LayoutConstraint::Edge::Height, nullptr, 1.0,
                            BannerViewController::kSlideWebHeight});
  container->addConstraint({web.get(), LayoutConstraint::Edge::Left, container.get(), 1.0, 0.0});
  container->addConstraint({web.get(), LayoutConstraint::Edge::Right, container.get(), 1.0, 0.0});
}

}  // namespace

void BannerViewController::setConstrainsTop() {
  constrainStrip(viewSlideTop, webSlideTop);
}

// The bottom strip, too, hangs from the top of its container.
void BannerViewController::setConstrainsBottom() {
  constrainStrip(viewSlideBottom, webSlideBottom);
}

void BannerViewController::setConstrainsBasic() {
  if (viewBigBasic && webBigBasic) pinToEdges(*viewBigBasic, *webBigBasic);
}

void BannerViewController::setConstrainsFull() {
  if (viewBigFull && webBigFull) pinToEdges(*viewBigFull, *webBigFull);
}

void BannerViewController::setConstrainsEvent() {
  if (viewEvent && webEvent) pinToEdges(*viewEvent, *webEvent);
}

void BannerViewController::initAllBanners() {
  durationBannerAni = 0.5f;
  rectBannerOriginal = Rect();
  for (const auto& container :
       {viewSlideTop, viewSlideBottom, viewBigBasic, viewBigFull, viewEvent})
    if (container) container->hidden = true;
}

void BannerViewController::loadWebview() {
  switch (bannerType) {
    case EBannerTypeSlideTopPortrait:
    case EBannerTypeSlideTopLandscape:
      webviewMain = webSlideTop;
      break;
    case EBannerTypeSlideBottomPortrait:
    case EBannerTypeSlideBottomLandscape:
      webviewMain = webSlideBottom;
      break;
    case EBannerTypeBigBasicPortrait:
    case EBannerTypeBigBasicLandscape:
    case EBannerTypeWebBasicPortrait:
    case EBannerTypeWebBasicLandscape:
      webviewMain = webBigBasic;
      break;
    case EBannerTypeBigFullPortrait:
    case EBannerTypeBigFullLandscape:
    case EBannerTypeWebFullPortrait:
    case EBannerTypeWebFullLandscape:
      webviewMain = webBigFull;
      break;
    case EBannerTypeEvent:
      webviewMain = webEvent;
      break;
    default:
      // Nothing to draw: the screen would stay up empty over the game.
      schedule(0, &BannerViewController::closeUnshown);
      return;
  }
  const bool started = loadPage(bannerInfo->bannerURL);
  if (revealsAfterLoad(bannerType)) {
    // An address the web view refuses never loads, so it is never revealed.
    if (!started) schedule(0, &BannerViewController::closeUnshown);
    return;
  }
  showBanner(bannerType);
}

void BannerViewController::showBanner(int type) {
  MVLog::pushLog("showBanner : %d", type);
  // One reveal per screen: a closed screen, or a later page load of a shown
  // one, reveals nothing.
  if (closed_ || revealed_ || isAnimating || isShowBanner) return;
  initAllBanners();
  bannerType = type;
  if (type == EBannerTypeSlideTopPortrait || type == EBannerTypeSlideTopLandscape) {
    showBannerSlide(true);
  } else if (type == EBannerTypeSlideBottomPortrait || type == EBannerTypeSlideBottomLandscape) {
    showBannerSlide(false);
  } else if (type >= EBannerTypeBigBasicPortrait && type <= EBannerTypeEvent) {
    showBannerWeb(type);
  }
  revealed_ = true;
  isAnimating = true;
  isShowBanner = true;
  schedule(durationBannerAni, &BannerViewController::finishedRevealing);
  if (bannerInfo && bannerInfo->showTime > 0)
    schedule(durationBannerAni + bannerInfo->showTime, &BannerViewController::displayTimeEnded);
}

void BannerViewController::showBannerSlide(bool top) {
  if (!viewSlideTop) return;
  const double h = viewSlideTop->frame().height();
  const double vh = view()->frame().height();
  const auto& container = top ? viewSlideTop : viewSlideBottom;
  if (!container) return;
  container->hidden = false;
  rectBannerOriginal = container->frame();
  const Rect original = rectBannerOriginal;
  container->setFrame(Rect(0, top ? -h : vh, original.width(), original.height()));
  View::animate(durationBannerAni, [&] {
    container->setFrame(Rect(0, top ? 0 : vh - h, original.width(), original.height()));
  });
  // The strip's page starts at its top-left corner, wherever it was scrolled.
  if (const auto& web = top ? webSlideTop : webSlideBottom)
    web->evaluateJavaScript("window.scrollTo(0, 0)");
}

void BannerViewController::showBannerWeb(int type) {
  switch (type) {
    case EBannerTypeBigBasicPortrait:
    case EBannerTypeBigBasicLandscape:
    case EBannerTypeWebBasicPortrait:
    case EBannerTypeWebBasicLandscape:
      if (viewBigBasic) viewBigBasic->hidden = false;
      break;
    case EBannerTypeBigFullPortrait:
    case EBannerTypeBigFullLandscape:
    case EBannerTypeWebFullPortrait:
    case EBannerTypeWebFullLandscape:
      if (viewBigFull) viewBigFull->hidden = false;
      break;
    case EBannerTypeEvent:
      if (viewEvent) viewEvent->hidden = false;
      break;
    default:
      break;
  }
}

void BannerViewController::pushCloseBanner(View*) {
  if (closed_ || !isShowBanner || isAnimating) return;
  auto keep = shared_from_this();
  MVLog::pushLog("pushCloseBanner");
  const int type = bannerType;
  const double vh = view()->frame().height();
  isShowBanner = false;
  isAnimating = true;
  const auto insets = device::ui::Application::shared().keyWindowSafeAreaInsets();
  MVLog::pushLog("[pushCloseBanner] left : %.f, top : %.f, right : %.f, bottom : %.f", insets.left,
                 insets.top, insets.right, insets.bottom);
  schedule(durationBannerAni, &BannerViewController::finishedRevealing);

  // After the slide-out: close and go on to the next banner, unless the
  // screen was closed meanwhile (the game's CloseBanner, the page's "close:").
  auto afterSlide = [weak = weakSelf()](bool) {
    if (auto self = weak.lock(); self && !self->closed_) self->close(MVBannerClose::MoveOn);
  };
  if (type == EBannerTypeSlideTopPortrait || type == EBannerTypeSlideTopLandscape) {
    auto strip = viewSlideTop;
    View::animate(
        durationBannerAni,
        [&] {
          if (strip)
            strip->transform =
                device::ui::AffineTransform::makeTranslation(0, -(kSlideWebHeight + insets.top));
        },
        afterSlide);
  } else if (type == EBannerTypeSlideBottomPortrait || type == EBannerTypeSlideBottomLandscape) {
    auto strip = viewSlideBottom;
    View::animate(
        durationBannerAni + 0.5,
        [&] {
          if (strip)
            strip->transform = device::ui::AffineTransform::makeTranslation(0, vh + insets.bottom);
        },
        afterSlide);
  } else if (type >= EBannerTypeBigBasicPortrait && type <= EBannerTypeEvent) {
    initAllBanners();
    close(MVBannerClose::MoveOn);
  }
  if (isTodayOn && bannerInfo)
    MVUtil::setCacheData(MVPromotion::todayKey(bannerInfo->bannerID), MVUtil::getCurrentDate());
}

void BannerViewController::pushClose(View*) {
  close(MVBannerClose::Stop);
}

void BannerViewController::close(MVBannerClose how) {
  // A screen closes once: a second close (a late step, the game's
  // CloseBanner after the page's "close:") would end the request twice or
  // dismiss what is now on top.
  if (closed_) return;
  auto keep = shared_from_this();
  closed_ = true;
  for (auto id : pending_) device::RunLoop::main().cancel(id);
  pending_.clear();
  MVLog::pushLog("pushClose");
  // Blanks the pages so nothing of them plays on; a web view that never
  // loaded a page has nothing to stop (and blanking it would start its
  // engine only to throw it away).
  for (const auto& web : {webSlideTop, webSlideBottom, webBigBasic, webBigFull, webEvent})
    if (web && web->request()) web->loadHTMLString("about:blank", "");
  // Off the screen first: the presenter may show the next banner at once,
  // and the game may open a screen when it hears the request's end.
  dismissViewController(false);
  MVPromotion::bannerScreenDidClose(*this, bannerInfo, queueSerial_, how);
}

void BannerViewController::closeUnshown() {
  if (closed_ || revealed_) return;
  MVLog::pushLog("[BannerViewController] banner %@ has no page to show; closing.",
                 bannerInfo ? bannerInfo->bannerID : std::string());
  close(MVBannerClose::MoveOn);
}

void BannerViewController::pushToday(View*) {
  isTodayOn = !isTodayOn;
  if (isTodayOn) {
    setTodayImages(kCheckOn);
    pushCloseBanner(nullptr);
  } else {
    setTodayImages(kCheckOff);
  }
}

std::string BannerViewController::dashboardMessageScript(const std::string& message) {
  // A JSON string is a JavaScript string literal; every character outside
  // ASCII is escaped, and bytes that are not UTF-8 become U+FFFD.
  const std::string literal =
      nlohmann::json(message).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  return "window.mobileinterface.$emit('custom-message-to-dashboard', " + literal + ")";
}

void BannerViewController::sendMessageForBanner(const std::string& message) {
  if (!webviewMain) return;
  webviewMain->evaluateJavaScript(
      dashboardMessageScript(message), [](const device::ui::JavaScriptResult& result) {
        MVLog::pushLog("[evaluateJavaScript] result : %@",
                       result.value ? std::optional(result.value->is_string()
                                                        ? result.value->get<std::string>()
                                                        : result.value->dump())
                                    : std::nullopt);
      });
}

void BannerViewController::pageDidReceiveDeepLink(const std::string& link) {
  RIDOR::sharedManager().notifyDelegate(RIDORDelegate::Op::didReceivedBannerLink,
                                        [&](RIDORDelegate& d) { d.didReceivedBannerLink(link); });
  // The dashboard stays open; every other banner closes.
  if (bannerType != EBannerTypeEvent) pushClose(nullptr);
}

void BannerViewController::pageDidFinish(WebView&) {
  if (isWebPage(bannerType)) return;
  schedule(0.5, &BannerViewController::revealAfterLoad);
}

void BannerViewController::revealAfterLoad() {
  if (bannerType != EBannerTypeNone) showBanner(bannerType);
}

void BannerViewController::pageDidFail(WebView&, const WebError&) {
  // A slide or large banner whose page did not load is never revealed.
  if (revealsAfterLoad(bannerType)) closeUnshown();
}
