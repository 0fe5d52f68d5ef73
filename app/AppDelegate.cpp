/*
 * Connects the application's lifecycle, the push-messaging service and the SDK. At launch it
 * starts the SDK with itself as the SDK's delegate, configures messaging, and then registers
 * itself as the messaging delegate. After that, each application event is forwarded to the RIDOR
 * call of the same name. Push tokens, whether they come from the device token or from the
 * messaging service, are copied into the current user's pushToken, but only when a user exists.
 * The SDK callbacks mostly log and show alerts; the link-login callback calls Login or
 * LoginForLink again from alert choices, and the logo callback replaces the startup screen with
 * the main menu and makes the menu the SDK's game root.
 */
#include "app/AppDelegate.h"

#include "app/on_off.h"
#include "device/foundation/bundle.h"
#include "device/ui/storyboard.h"
#include "device/ui/view_controller.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVSecret.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/services/MVAppleIAP.h"

namespace {

// Reads the SDK's game root on every call, so alerts are shown over whichever screen was last made
// root, by didFinishedShowLogo or by the SDK.
std::shared_ptr<device::ui::ViewController> gameRoot() {
  return RIDOR::sharedManager().gameRootViewController;
}

}  // namespace

// Hands RIDORDelegate a list of twelve callback ops; didFinishedLogin and didFailedLogin are
// overridden below but are not in the list.
AppDelegate::AppDelegate()
    : RIDORDelegate({Op::didFinishedLoginForLink, Op::didFinishedShowLogo, Op::didAgreedTerms,
                     Op::didAgreedTermsAndNightPush, Op::didFailedShowAgreementView,
                     Op::didFinishedLogout, Op::didFailedLogout, Op::didReceivePushUrl,
                     Op::didFinishedGetAccountLinkStatus, Op::didReceivedBannerLink,
                     Op::didFinishedBanner, Op::didFinishedAgreedPush}) {}

// ------------------------------------------------------------ application

bool AppDelegate::didFinishLaunching(device::ui::Application& app,
                                     const nlohmann::json& launchOptions) {
  // The SDK is started before messaging is configured and before this object becomes the messaging
  // delegate; the launch always reports success.
  initSDK();
  device::services::PushMessaging::configure();
  registerRemoteNotfications(launchOptions);
  return true;
}

// shared_from_this needs this object to be owned by a shared_ptr already, as launch does with
// make_shared; if this were called from the constructor it would throw std::bad_weak_ptr.
void AppDelegate::initSDK() {
  // The game key is the application's setting, not a literal of the code.
  RIDOR::initSDK(device::Bundle::main().infoString("RIDORGameKey"), EServiceModeAlpha,
                 device::ui::Application::shared().rootViewController(), shared_from_this());
  // Initialisation clears the flag: set it afterwards.
  RIDOR::sharedManager().isEnterpriseBuild = true;
  // A purchase that an earlier launch left unverified is verified now.
  MVAppleIAP::observeTransactions();
}

// The launch options are not read; the only effect is to set this object, upcast to its
// PushMessagingDelegate base, as the messaging delegate.
void AppDelegate::registerRemoteNotfications(const nlohmann::json&) {
  device::services::PushMessaging::messaging().setDelegate(
      std::static_pointer_cast<device::services::PushMessagingDelegate>(shared_from_this()));
}

void AppDelegate::didEnterBackground(device::ui::Application&) {
  RIDOR::applicationDidEnterBackground();
}

void AppDelegate::willEnterForeground(device::ui::Application&) {
  RIDOR::applicationWillEnterForeground();
}

bool AppDelegate::openURL(device::ui::Application& app, const std::string& url,
                          const std::optional<std::string>& sourceApplication,
                          const nlohmann::json& annotation) {
  return RIDOR::openURL(app, url, sourceApplication, annotation);
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(
    device::ui::Application& app, const std::vector<std::uint8_t>& deviceToken) {
  // The SDK gets the raw device token first. Messaging then takes it as its APNS token, and the
  // fcmToken messaging answers with is copied into the user. With no user logged in nothing is
  // stored here, and only the masked token is ever logged.
  RIDOR::didRegisterForRemoteNotificationsWithDeviceToken(app, deviceToken);
  auto& messaging = device::services::PushMessaging::messaging();
  messaging.setAPNSToken(deviceToken);
  if (auto user = RIDOR::getUser()) {
    user->pushToken = messaging.fcmToken();
    MVLog::pushLog("[didRegisterForRemoteNotificationsWithDeviceToken] FCMToken : %@",
                   MVMaskSecret(user->pushToken));
  }
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(device::ui::Application&,
                                                                   const std::string& error) {
  MVLog::pushLog("[didFailToRegisterForRemoteNotificationsWithError] error : %@", error);
}

void AppDelegate::didReceiveRemoteNotification(device::ui::Application& app,
                                               const nlohmann::json& payload) {
  RIDOR::didReceiveRemoteNotification(app, payload);
  // The const operator[] of nlohmann::json needs the key to exist, so the object and key checks
  // come first; a payload without the id still gets the full log line below.
  if (payload.is_object() && payload.contains("gcm.message_id")) {
    MVLog::pushLog("[didReceiveRemoteNotification] Message ID: %@", payload["gcm.message_id"]);
  }
  MVLog::pushLog("[didReceiveRemoteNotification] %@", payload);
}

void AppDelegate::didReceiveLocalNotification(device::ui::Application& app,
                                              const device::ui::LocalNotification& notification) {
  RIDOR::didReceiveLocalNotification(app, notification);
}

void AppDelegate::didReceiveRegistrationToken(device::services::PushMessaging&,
                                              const std::string& token) {
  // Printed masked on standard error whether or not a user is logged in; the user record takes the
  // token only when there is one.
  std::fprintf(stderr, "FCM registration token : %s\n", MVMaskSecret(token).c_str());
  if (auto user = RIDOR::getUser()) {
    user->pushToken = token;
    MVLog::pushLog("[didReceiveRegistrationToken] FCMToken : %@", MVMaskSecret(token));
  }
}

// ----------------------------------------------------------- SDK callbacks

void AppDelegate::didFinishedLogin() {
  MVLog::pushLog("didFinishedLogin");
  auto user = RIDOR::getUser();
  if (!user) return;
  // One button and no handler; the provider, both user ids and both push agreements are shown, the
  // agreements as on/off text.
  MVUtil::showAlertController(
      MVFormat(
          "로그인 성공 - type : %@, IDP ID : %@, UserKey : %@, 푸시 수신 : %@, 야간 푸시 수신 : %@",
          user->provider, user->uid, user->platformUID, onOff(user->isAgreedPush),
          onOff(user->isAgreedNightPush)),
      "예", gameRoot(), {});
  // Runs as soon as the alert call returns, not when the button is pressed.
  RIDOR::updateAccountInfoViewController();
}

void AppDelegate::didFailedLogin(int code) {
  MVLog::pushLog("didFailedLogin - code : %d", code);
  // A failure while linking accounts takes precedence over every code. Only code 100 shows the
  // user's block reason and period, and only when a user record exists; code 100 with no user
  // shows nothing.
  if (RIDOR::sharedManager().isLoginLink) {
    MVUtil::showAlert(MVFormat("계정 연동 실패 - code : %d", code));
  } else if (code != 100) {
    MVUtil::showAlert(MVFormat("로그인 실패 - code : %d", code));
  } else if (auto user = RIDOR::getUser()) {
    MVUtil::showAlert(MVFormat("제재 상태 - code : %d\n\n%@\n\n%@ ~ %@", code, user->blockReason,
                               user->blockStartDate, user->blockEndDate));
  }
}

void AppDelegate::didFinishedLoginForLink() {
  auto user = RIDOR::getUser();
  if (!user) return;
  MVLog::pushLog("didFinishedLoginForLink - user.isLinked : %d", user->isLinked);
  RIDOR& sdk = RIDOR::sharedManager();
  if (user->isLinked) {
    // curPlatformName is set before the choices are built, so the second choice names the platform
    // just logged in with. For example, with oldPlatformName A and cachedPlatformUID 7, the old
    // choice reads A(7).
    sdk.curPlatformName = RIDOR::getPlatformName(user->provider);
    const std::string oldChoice = MVFormat("%@(%@)", sdk.oldPlatformName, user->cachedPlatformUID);
    const std::string curChoice = MVFormat("%@(%@)", sdk.curPlatformName, user->platformUID);
    MVUtil::showAlertController(
        "기존 연동 이력이 있는 계정입니다. 아래에서 로그인을 하시고자 하는 계정을 선택하십시요.",
        oldChoice, curChoice, gameRoot(), [oldChoice](const std::string& pressed) {
          RIDOR& sdk = RIDOR::sharedManager();
          RIDOR::Login(RIDOR::getPlatformType(pressed == oldChoice ? sdk.oldPlatformName
                                                                   : sdk.curPlatformName));
        });
    return;
  }
  // No earlier link: the yes button continues linking with the platform type the SDK holds, and
  // the other button falls back to a login with the old platform.
  MVUtil::showAlertController("기존 연동 이력이 없습니다. 계속 연동을 진행하시겠습니까?", "예",
                              "아니오", gameRoot(), [](const std::string& pressed) {
                                RIDOR& sdk = RIDOR::sharedManager();
                                if (pressed == "예") {
                                  RIDOR::LoginForLink(sdk.platformType, false);
                                } else {
                                  RIDOR::Login(RIDOR::getPlatformType(sdk.oldPlatformName));
                                }
                              });
}

void AppDelegate::didFinishedShowLogo() {
  MVLog::pushLog("didFinishedShowLogo");
  // Nothing happens without a root screen. The completion holds the root only weakly, so the
  // closure on its own does not keep it alive.
  auto startup = device::ui::Application::shared().rootViewController();
  if (!startup) return;
  std::weak_ptr<device::ui::ViewController> weakStartup = startup;
  // Dismisses whatever the root presents, without animation; the menu is created only after the
  // dismissal finishes.
  startup->dismissViewController(false, [weakStartup] {
    auto startup = weakStartup.lock();
    std::string error;
    auto menu = device::ui::Storyboard::instantiate("Main", "MainView", &error);
    // If the root is gone or the scene cannot be created, the game root stays as it was.
    if (!startup || !menu) {
      MVLog::pushLog("[didFinishedShowLogo] the main menu could not be made : %@", error);
      return;
    }
    // The menu is presented first, then handed to the SDK and stored as its game root, which
    // gameRoot and later alerts read.
    startup->presentViewController(menu, false);
    RIDOR::replacGameRootViewController(menu);
    RIDOR::sharedManager().gameRootViewController = menu;
  });
}

void AppDelegate::didAgreedTerms() {
  MVLog::pushLog("didAgreedTerms");
}

void AppDelegate::didAgreedTermsAndNightPush() {
  MVLog::pushLog("didAgreedTermsAndNightPush");
}

void AppDelegate::didFailedShowAgreementView() {
  MVLog::pushLog("didFailedShowAgreementView");
  MVUtil::showAlert("이용 약관을 표시할 수 없습니다.");
}

void AppDelegate::didFinishedLogout() {
  MVLog::pushLog("didFinishedLogout");
  MVUtil::showAlert("로그아웃 성공");
}

void AppDelegate::didFailedLogout() {
  MVLog::pushLog("didFailedLogout");
  MVUtil::showAlert("로그아웃 실패");
}

void AppDelegate::didReceivePushUrl(const std::optional<std::string>& url) {
  MVLog::pushLog("didReceivePushUrl : %@", url);
  // The optional URL is passed to the format unchanged, whether it holds a value or not.
  MVUtil::showAlert(MVFormat("푸시 링크 URL 수신 : %@", url));
}

void AppDelegate::didFinishedGetAccountLinkStatus() {
  MVLog::pushLog("didFinishedGetAccountLinkStatus");
  auto user = RIDOR::getUser();
  if (!user) return;
  // The game-service line comes from IsLoginedForGameService; the handler does nothing.
  MVUtil::showAlertController(
      MVFormat(
          "[연동 상태] \n\n UserKey : %@\nFacebook ID : %@\nGoogle Plus ID : %@\nGame Center : %@",
          user->platformUID, user->facebookID, user->googlePlusID,
          RIDOR::IsLoginedForGameService() ? "연동" : "미연동"),
      "예", gameRoot(), [](const std::string&) {});
}

void AppDelegate::didReceivedBannerLink(const std::string& link) {
  MVLog::pushLog("[Deep Link] didReceivedBannerLink - linkURL : %@", link);
  MVUtil::showAlert(MVFormat("[Deep Link] linkURL : %@", link));
}

void AppDelegate::didFinishedBanner(const std::string& name) {
  MVLog::pushLog("didFinishedBanner - name : %@", name);
}

void AppDelegate::didFinishedAgreedPush() {
  MVLog::pushLog("didFinishedAgreedPush");
  auto user = RIDOR::getUser();
  if (!user) return;
  // With no user no alert is shown; both agreements are shown as on/off text.
  MVUtil::showAlert(MVFormat("일반 푸시 : %@, 야간 푸시 : %@", onOff(user->isAgreedPush),
                             onOff(user->isAgreedNightPush)));
}
