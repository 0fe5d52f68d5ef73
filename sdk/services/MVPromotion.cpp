#include "sdk/services/MVPromotion.h"

#include <algorithm>
#include <cctype>

#include "device/foundation/run_loop.h"
#include "device/ui/application.h"
#include "device/ui/device.h"
#include "device/ui/storyboard.h"
#include "device/ui/view_controller.h"
#include "sdk/core/MVFormat.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/MVValue.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVPlatformAPI.h"

namespace {

// A value of an answer's object read as a "%@" placeholder prints it: a
// missing key is "(null)".
std::string answerText(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return "(null)";
  auto it = object.find(key);
  if (it == object.end()) return "(null)";
  if (it->is_null()) return "<null>";
  if (it->is_structured()) return it->dump();
  return MVTextValue(*it);
}

// A new banner screen from the storyboard "Views", presented over full
// screen; empty (logged) when the scene cannot be made.
struct NewScreen {
  std::shared_ptr<device::ui::ViewController> controller;
  std::shared_ptr<MVBannerScreen> screen;
};
NewScreen makeBannerScreen(const char* operation) {
  std::string error;
  auto controller = device::ui::Storyboard::instantiate("Views", "BannerView", &error);
  auto screen = std::dynamic_pointer_cast<MVBannerScreen>(controller);
  if (!screen) {
    MVLog::pushLog("[%@] %@", operation, error.empty() ? "BannerView is no banner screen" : error);
    return {};
  }
  controller->modalPresentationStyle = device::ui::ModalPresentationStyle::OverFullScreen;
  return {controller, screen};
}

// The screen that banners and web pages are presented on: the game's root
// view controller while it is on show, in the window's chain of
// presentations. One that has left (a test popup that stood in for it, a
// screen the game dismissed) gives way to the screen then on top of the
// window, so nothing is presented where it cannot be seen. Without a window
// root there is nothing to check against: the game's root is taken as it is.
std::shared_ptr<device::ui::ViewController> presenter() {
  auto root = RIDOR::sharedManager().gameRootViewController;
  auto window = device::ui::Application::shared().rootViewController();
  if (!window) return root;
  for (auto shown = window; shown; shown = shown->presentedViewController()) {
    if (shown == root) return root;
  }
  return window->topmostViewController();
}

bool isPortrait(int orientation) {
  return orientation == device::ui::InterfaceOrientationPortrait ||
         orientation == device::ui::InterfaceOrientationPortraitUpsideDown;
}

}  // namespace

MVPromotion& MVPromotion::sharedInstance() {
  static MVPromotion promotion;
  return promotion;
}

int MVPromotion::requestTypeFor(const std::optional<std::string>& name) {
  if (!name) return EBannerRequestTypeMain;
  std::string lower = *name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  static const std::pair<const char*, int> kTypes[] = {
      {"login", EBannerRequestTypeLogin},         {"main", EBannerRequestTypeMain},
      {"shop", EBannerRequestTypeShop},           {"ingame", EBannerRequestTypeIngame},
      {"eventauto", EBannerRequestTypeEventAuto}, {"eventmanual", EBannerRequestTypeEventManual}};
  for (const auto& [text, type] : kTypes) {
    if (lower == text) return type;
  }
  return EBannerRequestTypeMain;
}

std::string MVPromotion::todayKey(const std::string& bannerID) {
  return MVFormat("banner_%@", bannerID);
}

void MVPromotion::reportFinished(const std::string& name) {
  RIDOR::sharedManager().notifyDelegate(RIDORDelegate::Op::didFinishedBanner,
                                        [&](RIDORDelegate& d) { d.didFinishedBanner(name); });
}

void MVPromotion::showBanner(const std::optional<std::string>& name) {
  MVLog::pushLog("showBanner - name : %@", name);
  const int type = requestTypeFor(name);
  if (type == EBannerRequestTypeEventAuto || type == EBannerRequestTypeEventManual) {
    MVPlatformAPI::requestEventBanner(
        type, [type](const std::optional<nlohmann::json>& answer, const std::string& request) {
          didReceiveDashboard(answer, request, type);
        });
  } else {
    MVPlatformAPI::requestBanner(type, didReceivePromotions);
  }
}

std::vector<std::shared_ptr<MVBanner>>& MVPromotion::refillQueue() {
  MVPromotion& self = sharedInstance();
  if (self.queueWaiting && self.bannerList && !self.bannerList->empty()) {
    const std::string replaced = self.bannerList->front()->bannerName;
    self.queueWaiting = false;
    self.bannerList->clear();
    reportFinished(replaced);
  }
  self.queueWaiting = false;
  ++self.queueSerial;
  auto& queue = self.bannerList.emplace();
  return queue;
}

void MVPromotion::didReceivePromotions(const std::optional<nlohmann::json>& answer,
                                       const std::string& name) {
  if (!answer) return reportFinished(name);
  auto& queue = refillQueue();
  if (answer->is_object()) {
    if (auto data = answer->find("data"); data != answer->end() && data->is_array()) {
      for (const auto& entry : *data) {
        auto banner = std::make_shared<MVBanner>();
        banner->setData(entry);
        banner->bannerName = name;
        if (banner->isSameBannerType) queue.push_back(std::move(banner));
      }
    }
  }
  MVLog::pushLog("banner size : %d", queue.size());
  if (queue.empty()) return reportFinished(name);
  showBannerPopup(queue.front()->bannerType);
}

void MVPromotion::didReceiveDashboard(const std::optional<nlohmann::json>& answer,
                                      const std::string& name, int requestType) {
  if (!answer) return reportFinished(name);
  MVLog::pushLog("showBanner - msg : %@", name);
  auto& queue = refillQueue();

  const nlohmann::json data =
      answer->is_object() ? answer->value("data", nlohmann::json()) : nlohmann::json();
  const std::string direction = answerText(data, "direction");
  const std::string linkUrl = answerText(data, "linkUrl");
  const std::string showAutoText = answerText(data, "showAuto");
  const long long showAuto = MVLeadingInteger(showAutoText);
  MVLog::pushLog("showBanner - direction : %@", direction);
  MVLog::pushLog("showBanner - linkUrl : %@", linkUrl);
  MVLog::pushLog("showBanner - showAuto : %@", showAutoText);
  MVLog::pushLog("showBanner - isShowAuto : %d", showAuto);

  const bool automatic = requestType == EBannerRequestTypeEventAuto;
  const std::string address = linkUrl + (automatic ? "&auto=true" : "&auto=false");
  if (automatic && showAuto == 3) {
    MVLog::pushLog("[showBanner] It's not showing banner type.");
    return reportFinished(name);
  }
  if (automatic && showAuto == 2 &&
      MVUtil::getCacheText(kEventBannerKey) == MVUtil::getCurrentDate()) {
    MVLog::pushLog("[showBanner] It's already showed event banner for today.");
    return reportFinished(name);
  }
  auto banner = std::make_shared<MVBanner>();
  banner->bannerType = EBannerTypeEvent;
  banner->bannerURL = address;
  banner->bannerName = name;
  queue.push_back(banner);
  MVLog::pushLog("showBanner - banner : %@", banner->toString());
  // The date of the automatic dashboard is stored when it is presented.
  showBannerPopup(queue.front()->bannerType);
}

void MVPromotion::showBannerPopup(int type) {
  MVPromotion& self = sharedInstance();
  // One banner screen at a time: a head that comes while another screen is
  // on show (a newer request's answer, the page's close still on its way)
  // is shown when that screen has closed.
  if (self.bannerView && self.bannerList && !self.bannerList->empty()) {
    MVLog::pushLog("[showBannerPopup] a banner is on show; the next waits for it to close.");
    self.queueWaiting = true;
    return;
  }
  self.queueWaiting = false;
  // Banners hidden for today are reported and dropped, one by one.
  while (self.bannerList && !self.bannerList->empty()) {
    auto head = self.bannerList->front();
    const std::string key = todayKey(head->bannerID);
    if (MVUtil::getCacheText(key) != MVUtil::getCurrentDate()) break;
    MVLog::pushLog("[%@] banner is not showing for today.", key);
    reportFinished(head->bannerName);
    // The delegate may have started another request meanwhile; only the
    // head just reported is dropped.
    if (self.bannerList && !self.bannerList->empty() && self.bannerList->front() == head)
      self.bannerList->erase(self.bannerList->begin());
  }
  // Nothing left to show: no screen is made.
  if (!self.bannerList || self.bannerList->empty()) return;
  auto made = makeBannerScreen("showBannerPopup");
  if (!made.screen) return;
  auto head = self.bannerList->front();
  (void)type;  // the head's own type is the one shown
  made.screen->setBanner(head, head->bannerType, self.queueSerial);
  self.bannerView = made.screen;
  auto root = presenter();
  if (root && root->presentViewController(made.controller, false)) {
    // The automatic dashboard counts as shown for the date once it is up.
    if (head->bannerType == EBannerTypeEvent &&
        requestTypeFor(head->bannerName) == EBannerRequestTypeEventAuto)
      MVUtil::setCacheData(kEventBannerKey, MVUtil::getCurrentDate());
    return;
  }
  // Without a root, or with one that already presents another screen, the
  // banner cannot show: its request ends unseen rather than waiting for a
  // banner that never comes.
  MVLog::pushLog("[showBannerPopup] the game's root view controller cannot present the banner.");
  self.bannerView.reset();
  self.bannerList->clear();
  reportFinished(head->bannerName);
}

void MVPromotion::bannerScreenDidClose(const MVBannerScreen& screen,
                                       const std::shared_ptr<MVBanner>& banner,
                                       std::uint64_t queueSerial, MVBannerClose how) {
  MVPromotion& self = sharedInstance();
  if (self.bannerView.get() == &screen) self.bannerView.reset();
  // Web pages are outside the queue and never reported.
  if (!banner || banner->isWebviewType) return;
  auto& queue = self.bannerList;
  if (queueSerial == self.queueSerial && queue && !queue->empty() && queue->front() == banner) {
    // The screen's own queue, whose head it showed.
    queue->erase(queue->begin());
    if (how == MVBannerClose::MoveOn && !queue->empty()) {
      showBannerPopup(banner->bannerType);
      return;
    }
    queue->clear();
    reportFinished(banner->bannerName);
    return;
  }
  // A later answer replaced the queue while this banner was on show: its
  // request ends with it, and the newer queue, when it waits, shows now. A
  // screen taken away closed inside another screen's dismissal (a test
  // popup leaving with it): the newer queue shows once that has ended, on
  // the screen then on show.
  reportFinished(banner->bannerName);
  if (how == MVBannerClose::TakenAway) {
    device::RunLoop::main().post(showWaitingQueue);
  } else {
    showWaitingQueue();
  }
}

void MVPromotion::showWaitingQueue() {
  MVPromotion& self = sharedInstance();
  if (self.queueWaiting && !self.bannerView && self.bannerList && !self.bannerList->empty())
    showBannerPopup(self.bannerList->front()->bannerType);
}

void MVPromotion::closeBanner() {
  MVPromotion& self = sharedInstance();
  if (!self.bannerView) return;
  // The screen clears bannerView itself while it closes (and a banner that
  // waited for it may take its place); keep it alive.
  auto screen = self.bannerView;
  screen->pushClose();
  if (self.bannerView == screen) self.bannerView.reset();
}

bool MVPromotion::isOpenedBanner() {
  return sharedInstance().bannerView != nullptr;
}

void MVPromotion::ShowWebview(const std::optional<std::string>& address, bool isFull) {
  if (!address || address->empty()) {
    MVLog::pushLog("[showWebView] url is not valid.");
    return;
  }
  auto made = makeBannerScreen("showWebView");
  if (!made.screen) return;
  const int orientation = device::ui::Screen::main().interfaceOrientation();
  MVLog::pushLog("[showWebView] orientation : %d", orientation);
  const int type = isPortrait(orientation)
                       ? (isFull ? EBannerTypeWebFullPortrait : EBannerTypeWebBasicPortrait)
                       : (isFull ? EBannerTypeWebFullLandscape : EBannerTypeWebBasicLandscape);
  auto banner = std::make_shared<MVBanner>();
  banner->bannerType = type;
  banner->bannerURL = *address;
  banner->isWebviewType = true;
  made.screen->setBanner(banner, type, sharedInstance().queueSerial);
  auto root = presenter();
  if (!root || !root->presentViewController(made.controller, false))
    MVLog::pushLog("[showWebView] the game's root view controller cannot present the page.");
}

void MVPromotion::sendMessageForBanner(const std::string& message) {
  if (auto screen = sharedInstance().bannerView) screen->sendMessageForBanner(message);
}
