#include "app/ViewController.h"

#include <array>

#include "device/foundation/bundle.h"
#include "device/ui/storyboard.h"
#include "harness/MVTestManager.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"

namespace {

struct ServiceMode {
  const char* stored;
  int mode;
};
// Segment index -> stored text and SDK service mode.
constexpr std::array<ServiceMode, 4> kServiceModes = {{
    {"ALPHA", EServiceModeAlpha},
    {"BETA", EServiceModeBeta},
    {"REAL", EServiceModeReal},
    {"TEST", EServiceModeTest},
}};

std::string localized(const char* key) {
  return MVUtil::getLocalString(std::string(key)).value_or("");
}

// Presents a scene of the SDK's storyboard over the game's root screen.
std::shared_ptr<device::ui::ViewController> presentSDKScene(const char* identifier) {
  auto screen = device::ui::Storyboard::instantiate("Views", identifier);
  auto root = RIDOR::getGameRootViewController();
  if (!screen || !root) return nullptr;
  root->presentViewController(screen, true);
  return screen;
}

}  // namespace

ViewController::ViewController() {
  bindOutlet("labelVersion", labelVersion);
  bindOutlet("segmentServiceMode", segmentServiceMode);
  bindOutlet("scrollViewMain", scrollViewMain);
  bindAction("pushLogin", [this](device::ui::View* s) { pushLogin(s); });
  bindAction("pushLogout", [this](device::ui::View* s) { pushLogout(s); });
  bindAction("pushSettings", [this](device::ui::View* s) { pushSettings(s); });
  bindAction("pushLogView", [this](device::ui::View* s) { pushLogView(s); });
  bindAction("pushTesting", [this](device::ui::View* s) { pushTesting(s); });
  bindAction("pushClearCache", [this](device::ui::View* s) { pushClearCache(s); });
  bindAction("pushSupport", [this](device::ui::View* s) { pushSupport(s); });
  bindAction("pushLocalPush", [this](device::ui::View* s) { pushLocalPush(s); });
  bindAction("changeServiceMode", [this](device::ui::View* s) { changeServiceMode(s); });
}

void ViewController::viewDidLoad() {
  device::ui::ViewController::viewDidLoad();
  initControls();
}

void ViewController::initControls() {
  initVersionInfo();
  initServiceMode();
}

void ViewController::initVersionInfo() {
  if (!labelVersion) return;
  const auto& bundle = device::Bundle::main();
  labelVersion->text = MVFormat("Ver. %@(%@)", bundle.infoString("CFBundleShortVersionString"),
                                bundle.infoString("CFBundleVersion"));
}

void ViewController::initServiceMode() {
  const auto stored = MVUtil::getCacheText("servicemode");
  MVLog::pushLog("[Cached] Service Mode : %@", stored);
  if (!stored || stored->empty()) {
    RIDOR::setServiceMode(EServiceModeAlpha);
    MVUtil::setCacheData("servicemode", nlohmann::json("ALPHA"));
    if (segmentServiceMode) segmentServiceMode->selectedSegmentIndex = 0;
    return;
  }
  for (std::size_t i = 0; i < kServiceModes.size(); ++i) {
    if (*stored != kServiceModes[i].stored) continue;
    RIDOR::setServiceMode(kServiceModes[i].mode);
    if (segmentServiceMode) segmentServiceMode->selectedSegmentIndex = static_cast<int>(i);
    return;
  }
}

void ViewController::changeServiceMode(device::ui::View* sender) {
  auto* control = dynamic_cast<device::ui::SegmentedControl*>(sender);
  if (!control) return;
  const int index = control->selectedSegmentIndex;
  if (index >= 0 && index < static_cast<int>(kServiceModes.size())) {
    RIDOR::setServiceMode(kServiceModes[index].mode);
    MVUtil::setCacheData("servicemode", nlohmann::json(kServiceModes[index].stored));
  }
  MVLog::pushLog("serviceMode : %@", MVUtil::getCacheText("servicemode"));
}

void ViewController::clearAllCaches() {
  if (segmentServiceMode) segmentServiceMode->selectedSegmentIndex = 0;
  MVUtil::clearAllCacheData();
  RIDOR::setServiceMode(EServiceModeAlpha);
  MVUtil::showAlert("모든 케시 데이터 삭제 완료");
}

void ViewController::pushLogin(device::ui::View*) {
  RIDOR::ShowLoginPopup();
}

void ViewController::pushLogout(device::ui::View*) {
  RIDOR::Logout();
}

void ViewController::pushSettings(device::ui::View*) {
  auto screen = presentSDKScene("AccountInfo");
  if (!screen) return;
  RIDOR::replacGameRootViewController(screen);
  RIDOR::setAccountInfoViewController(screen);
}

void ViewController::pushLogView(device::ui::View*) {
  presentSDKScene("LogViewer");
}

void ViewController::pushSupport(device::ui::View*) {
  RIDOR::ShowSupportView();
}

void ViewController::pushLocalPush(device::ui::View*) {
  MVUtil::showAlert("5초 후 로컬 푸시 메시지가 전송됩니다.");
  RIDOR::SendLocalPushNotification(5.0, std::string("Local Push Test"));
}

void ViewController::pushTesting(device::ui::View*) {
  MVTestManager::showTestViewer(
      std::static_pointer_cast<device::ui::ViewController>(shared_from_this()));
}

void ViewController::pushClearCache(device::ui::View*) {
  MVUtil::showAlertController(
      "정말로 모든 캐시를 삭제하시겠습니까?", localized("TEXT_NO"), localized("TEXT_OK"),
      std::static_pointer_cast<device::ui::ViewController>(shared_from_this()),
      [](const std::string& pressed) {
        if (pressed != localized("TEXT_OK")) return;
        MVUtil::clearAllCacheData();
        if (auto user = RIDOR::getUser()) {
          user->accessTokenPlatform = "";
          user->refreshTokenPlatform = "";
        }
      });
}
