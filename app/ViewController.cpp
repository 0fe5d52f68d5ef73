/*
 * Implements the main menu screen. The constructor binds the storyboard's outlets and actions by
 * name, and loading restores the service mode cached under "servicemode", as one of the texts in
 * kServiceModes. Most buttons call the SDK directly or ask first through two-button alerts whose
 * handlers act on the label that was pressed. The service mode is kept in step in three places:
 * the SDK, the cache and the segmented control.
 */
#include "app/ViewController.h"

#include <array>

#include "app/on_off.h"
#include "device/foundation/bundle.h"
#include "device/foundation/run_loop.h"
#include "device/ui/storyboard.h"
#include "harness/MVTestManager.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVPlatformAPI.h"
#include "sdk/platform/MVSupport.h"

namespace {

// One row per segment: the text kept in the cache and the mode handed to the SDK.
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

// Falls back to an empty string when no localized text exists, so a comparison against it never
// matches a pressed label.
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

// The outlet and action names must match the storyboard; each handler captures this, so the
// controller must outlive its views' actions.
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
  bindAction("pushAgreement", [this](device::ui::View* s) { pushAgreement(s); });
  bindAction("pushPushOnOff", [this](device::ui::View* s) { pushPushOnOff(s); });
  bindAction("pushPromotion", [this](device::ui::View* s) { pushPromotion(s); });
  bindAction("pushShowWebview", [this](device::ui::View* s) { pushShowWebview(s); });
  bindAction("pushEvent", [this](device::ui::View* s) { pushEvent(s); });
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

// A missing or empty cache entry becomes ALPHA in the SDK, the cache and segment 0. A cached text
// that matches no row changes nothing: the mode, the cache and the segment are all left as they
// were.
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

// For example, segment 2 sets REAL in the SDK and stores "REAL". An index outside 0..3 changes
// nothing, but the cached text is still logged.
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

// Resets the segment and the SDK mode to ALPHA without writing the cache, so the next
// initServiceMode finds it empty and stores ALPHA itself.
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

// Does nothing when the scene could not be presented; otherwise the account screen becomes the
// SDK's game root.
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
  // Five seconds, matching the delay the alert announces.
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
        // Only the OK label clears anything. Beyond the cache, the current user's in-memory
        // platform tokens are blanked; the service mode is not reset here.
        if (pressed != localized("TEXT_OK")) return;
        MVUtil::clearAllCacheData();
        if (auto user = RIDOR::getUser()) {
          user->accessTokenPlatform = "";
          user->refreshTokenPlatform = "";
        }
      });
}

// ------------------------------------------------------------------ terms

void ViewController::pushAgreement(device::ui::View*) {
  MVUtil::showAlertController(
      "아래의 이용 약관 관련 기능을 선택하십시요.", localized("이용 약관 팝업 표시"),
      localized("푸시 동의 상태 조회"),
      std::static_pointer_cast<device::ui::ViewController>(shared_from_this()),
      [](const std::string& pressed) {
        if (pressed == localized("이용 약관 팝업 표시")) {
          // Terms that were already agreed are not shown again; the alert instead asks for a cache
          // reset first.
          if (MVSupport::hasAgreedTerms()) {
            MVUtil::showAlertController("캐시 초기화 진행 후 다시 실행 해주세요.", "예",
                                        RIDOR::getGameRootViewController(), {});
          } else {
            RIDOR::ShowAgreementView();
          }
          return;
        }
        // The answer arrives in a callback; the game root is read then, not when the button was
        // pressed.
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
  // Held weakly so that neither alert keeps the screen alive; if the screen is gone, the second
  // alert gets a null presenter.
  std::weak_ptr<device::ui::ViewController> weak = weak_from_this();
  MVUtil::showAlertController(
      "설정할 푸시 타입을 선택하여 주십시요.", "일반 푸시", "야간 푸시", weak.lock(),
      [weak](const std::string& pressed) {
        // Any label other than the normal-push one means night push, and any choice other than ON
        // turns it off.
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
void ViewController::pushPromotion(device::ui::View*) {
  RIDOR::ShowBannerTestPopup();
}

std::string ViewController::homePageAddress() {
  const auto host = device::Bundle::main().infoValue(RIDOR::kServerInfoHostKey);
  const std::string text = host && host->is_string() ? host->get<std::string>() : std::string();
  if (text.empty()) return {};
  // A host given with its scheme (plain HTTP on loopback) keeps it.
  if (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0) return text + "/";
  return "https://" + text + "/";
}

void ViewController::pushShowWebview(device::ui::View*) {
  auto self = std::static_pointer_cast<device::ui::ViewController>(shared_from_this());
  MVUtil::showAlertController(
      "일반 웹뷰와 쿠폰 웹뷰 중에서 어떤 웹뷰를 출력하시겠습니까?", "일반 웹뷰", "쿠폰 웹뷰", self,
      [self](const std::string& pressed) {
        // Any label other than the plain-webview one opens the coupon popup; the return only ends
        // the handler.
        if (pressed != "일반 웹뷰") return RIDOR::ShowCouponPopup();
        MVUtil::showAlertController(
            "모르반델 홈페이지를 출력합니다. 전체 화면으로 출력하시겠습니까?", localized("YES"),
            localized("NO"), self, [](const std::string& answer) {
              RIDOR::ShowWebview(homePageAddress(), answer == localized("YES"));
            });
      });
}

void ViewController::pushEvent(device::ui::View*) {
  MVUtil::showAlertController(
      "원하시는 이벤트 대시보드 타입을 선택하십시요.", localized("자동"), localized("수동"),
      std::static_pointer_cast<device::ui::ViewController>(shared_from_this()),
      [](const std::string& pressed) {
        // Any label other than the automatic one takes the manual path below.
        if (pressed == localized("자동")) return RIDOR::ShowBanner(std::string("eventauto"));
        // The manual test of the dashboard's page call: the dashboard, then
        // a text for it. Neither step is cancelled.
        MVUtil::showToast("배너 출력 후 테스트 메시지가 전송됩니다.");
        device::RunLoop::main().postAfter(kEventDashboardDelay, [] {
          RIDOR::ShowBanner(std::string("eventmanual"));
          // Posted from inside the first callback, so the message follows the dashboard by
          // kEventMessageDelay, and follows the press by both delays together.
          device::RunLoop::main().postAfter(kEventMessageDelay, [] {
            RIDOR::SendMessageForBanner(std::string("테스트 메시지를 출력합니다."));
          });
        });
      });
}
