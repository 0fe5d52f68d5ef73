#include "app/ViewController.h"

#include <array>

#include "device/foundation/bundle.h"
#include "device/ui/storyboard.h"
#include "harness/MVTestManager.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVPlatformAPI.h"
#include "sdk/platform/MVSupport.h"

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
  bindAction("changeServiceMode", [this](device::ui::View* s) { changeServiceMode(s); });
  bindAction("pushAgreement", [this](device::ui::View* s) { pushAgreement(s); });
  bindAction("pushPushOnOff", [this](device::ui::View* s) { pushPushOnOff(s); });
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

// ------------------------------------------------------------------ terms

namespace {

const char* onOff(bool on) {
  return on ? "ON" : "OFF";
}

}  // namespace

void ViewController::pushAgreement(device::ui::View*) {
  MVUtil::showAlertController(
      "아래의 이용 약관 관련 기능을 선택하십시요.", localized("이용 약관 팝업 표시"),
      localized("푸시 동의 상태 조회"),
      std::static_pointer_cast<device::ui::ViewController>(shared_from_this()),
      [](const std::string& pressed) {
        if (pressed == localized("이용 약관 팝업 표시")) {
          if (MVSupport::hasAgreedTerms()) {
            MVUtil::showAlertController("캐시 초기화 진행 후 다시 실행 해주세요.", "예",
                                        RIDOR::getGameRootViewController(), {});
          } else {
            RIDOR::ShowAgreementView();
          }
          return;
        }
        MVPlatformAPI::checkAgreements([](bool ok) {
          auto root = RIDOR::getGameRootViewController();
          if (!ok) {
            MVUtil::showAlertController("푸시 동의 상태 조희 실패", "예", root, {});
            return;
          }
          auto user = RIDOR::getUser();
          if (!user) return;
          MVUtil::showAlertController(
              MVFormat("푸시 동의 상태 조희 성공\n일반 푸시 수신 : %@, \n야간 푸시 수신 : %@",
                       std::string(onOff(user->isAgreedPush)),
                       std::string(onOff(user->isAgreedNightPush))),
              "예", root, {});
        });
      });
}

void ViewController::pushPushOnOff(device::ui::View*) {
  std::weak_ptr<device::ui::ViewController> weak = weak_from_this();
  MVUtil::showAlertController(
      "설정할 푸시 타입을 선택하여 주십시요.", "일반 푸시", "야간 푸시", weak.lock(),
      [weak](const std::string& pressed) {
        const bool normal = pressed == "일반 푸시";
        MVUtil::showAlertController(
            normal ? "일반 푸시 On/Off 설정을 진행합니다. ON 또는 OFF로 설정하십시요."
                   : "야간 푸시 On/Off 설정을 진행합니다. ON 또는 OFF로 설정하십시요.",
            "ON", "OFF", weak.lock(), [normal](const std::string& choice) {
              const bool on = choice == "ON";
              if (normal) {
                RIDOR::AgreePushNotification(on);
              } else {
                RIDOR::AgreeNightPushNotification(on);
              }
            });
      });
}
