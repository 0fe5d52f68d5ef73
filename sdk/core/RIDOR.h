#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sdk/core/MVDevice.h"
#include "sdk/core/MVTypes.h"
#include "sdk/core/MVUser.h"
#include "sdk/core/RIDORDelegate.h"

namespace device::ui {
class Application;
class ViewController;
struct LocalNotification;
}  // namespace device::ui

namespace device::services {
class AuthorizationController;
class GoogleSignIn;
struct Authorization;
struct GoogleUser;
struct ServiceError;
}  // namespace device::services

// What an account-information screen answers: the facade asks it to
// refresh its labels after a sign-in, a logout or a restored login.
class MVAccountInfoControls {
 public:
  virtual ~MVAccountInfoControls() = default;
  virtual void updateControls() = 0;
};

// The SDK's facade: the process-wide login and configuration state and the
// class operations a game calls. State is touched on the main thread only,
// except the service mode, which the log reads from any thread.
class RIDOR {
 public:
  using ViewControllerPtr = std::shared_ptr<device::ui::ViewController>;
  using Text = std::optional<std::string>;

  // Where the server-information file lives on the download host.
  static constexpr const char* kServerInfoPath = "/Field/SDK/info/info.json";
  // The Info.plist key that names the download host of that file.
  static constexpr const char* kServerInfoHostKey = "RIDORServerInfoHost";
  static constexpr int kSdkMajor = 0, kSdkMinor = 9, kSdkPatch = 1;

  static RIDOR& sharedManager();
  // The service mode without creating the facade (0 before it exists).
  static int currentServiceMode();

  // --- State.
  bool isGetServerInfo = false;
  int platformType = 0;
  int versionNumber = 0;
  Text sdkVersion;
  int screenOrientation = 0;
  std::int64_t appState = 0;
  Text gameKey;
  std::shared_ptr<MVDevice> deviceInfo;
  std::shared_ptr<MVUser> userInfo;
  std::shared_ptr<MVUser> userInfoBefore;
  std::shared_ptr<RIDORDelegate> delegate;
  ViewControllerPtr gameRootViewController;
  bool isLoginLink = false;
  bool isCheckLinked = false;
  Text oldPlatformName;
  Text curPlatformName;
  Text pushAlertMessage;
  bool isEnterpriseBuild = false;

  int serviceMode() const { return serviceMode_.load(); }
  void setServiceModeValue(int mode) { serviceMode_.store(mode); }

  // Sends a delegate operation when a delegate is set and answers to it.
  void notifyDelegate(RIDORDelegate::Op op, const std::function<void(RIDORDelegate&)>& call);

  // --- Class operations: start-up and application events.
  static void didFinishLaunching(device::ui::Application& app, const nlohmann::json& launchOptions);
  static bool openURL(device::ui::Application& app, const std::string& url,
                      const Text& sourceApplication, const nlohmann::json& annotation);
  static void didRegisterForRemoteNotificationsWithDeviceToken(
      device::ui::Application& app, const std::vector<std::uint8_t>& token);
  static void didReceiveRemoteNotification(device::ui::Application& app,
                                           const nlohmann::json& payload);
  static void didReceiveLocalNotification(device::ui::Application& app,
                                          const device::ui::LocalNotification& notification);
  static void applicationDidEnterBackground();
  static void applicationWillEnterForeground();
  static void applicationDidBecomeActive();
  static void setVersion();
  static void showSDKVersionInfo();
  static void checkServerInfo(const Text& url, MVResultHandler handler);
  static Text getPlatformBaseUrl();
  static Text getSupportBaseUrl();
  static Text getCouponBaseUrl();
  // Runs `work` on the main thread once the platform's address is known:
  // at once when it is, else as soon as the server information brings it.
  // Work that needs the platform server at launch (a push that launched the
  // application, a purchase an earlier launch left unverified) comes before
  // the server information has arrived; sent then, it could only fail.
  static void whenPlatformAddressKnown(std::function<void()> work);
  static void addObservers();
  static void initSDK(const Text& gameKey, int mode, ViewControllerPtr rootViewController,
                      std::shared_ptr<RIDORDelegate> delegate);
  static void exitSDK();
  static void initPush();
  static int getServiceMode();
  static void setServiceMode(int mode);
  // The address of the server-information file: https, the download host
  // from the application's Info.plist, and the fixed path. Absent without a host.
  // An "http://" host is taken only while plain HTTP is allowed, on loopback.
  static Text serverInfoAddress();
  // Plain HTTP to a loopback host, for a program started against a local
  // plain-HTTP server on purpose. Off by default: the platform addresses
  // of the server information must then be https.
  static void setAllowsPlainHTTPOnLoopback(bool allowed);
  static bool allowsPlainHTTPOnLoopback();
  // Whether an address may carry the platform's requests: https, or http to
  // a loopback host while that is allowed.
  static bool isAllowedPlatformAddress(const std::string& address);

  // --- Class operations: accounts, records, root view controllers, screens.
  static ViewControllerPtr getGameRootViewController();
  static void clearPlatformInfo();
  static std::shared_ptr<MVUser> getUser();
  static Text getGameKey();
  static std::shared_ptr<MVDevice> getDevice();
  static std::string getPlatformName();
  static std::string getPlatformName(const Text& provider);
  static int getPlatformType(const Text& platformName);
  static int getPlatformTypeForProvider(const Text& provider);
  static void setDelgate(std::shared_ptr<RIDORDelegate> delegate);
  static void setGameRootViewController(ViewControllerPtr controller);
  static void replacGameRootViewController(ViewControllerPtr controller);
  static void restoreGameRootViewController();
  // The registered screen must be an account-information screen (one that
  // answers updateControls); any other controller is held but never updated.
  static void setAccountInfoViewController(ViewControllerPtr controller);
  static void updateAccountInfoViewController();
  static int Login(int type);
  static int LoginForLink(int type, bool checkLinked);
  static bool Logout();
  static void GetAccountLinkStatus();
  static void RestoreLogin();
  static void ShowLoginPopup();
  // Whether the Game Center local player is authenticated.
  static bool IsLoginedForGameService();
  static void ShowLogoPopup(bool fixedRotation);
  // The customer-support page (defined with the screens).
  static void ShowSupportView();

  // --- Feature operations (defined with the feature services, sdk/services).
  // Buys one store product; the outcome reaches didFinishedBilling.
  static void PurchaseItem(const std::string& productID);
  // The store products sold in a country with their local prices; the list
  // reaches didFinishedGetAllProducts.
  static void GetAllProducts(const std::string& countryCode);
  // Promotion banners and web pages (defined with the banner presenter).
  // The banners of a place ("login", "main", "shop", "ingame") or the event
  // dashboard ("eventauto", "eventmanual"); the end reaches didFinishedBanner.
  static void ShowBanner(const Text& name);
  static void CloseBanner();
  // Hands a non-empty text to the page of the open banner screen.
  static void SendMessageForBanner(const Text& message);
  static bool IsOpenedBanner();
  static void ShowWebview(const Text& address, bool isFull);
  // The coupon page of the signed-in user, full screen.
  static void ShowCouponPopup();
  // The banner test popup (defined with the screens): the game's root while open.
  static void ShowBannerTestPopup();

  // --- Feature operations: terms, push consents and Game Center (defined
  // with the platform client, sdk/platform/RIDORFeatures.cpp).
  // The terms-agreement screen, after the server information when it has not
  // arrived yet. The game hears didAgreedTerms when the terms are already
  // agreed, and didFailedShowAgreementView when the screen cannot be shown.
  static void ShowAgreementView();
  // Agrees to the terms (night-time push included) without the screen,
  // stores the agreement and tells the game didAgreedTerms.
  static void InitAgreement();
  // Sends the user's consent to push (or night-time push) messages; the
  // game hears didFinishedAgreedPush, the person a dated toast.
  static void AgreePushNotification(bool agreed);
  static void AgreeNightPushNotification(bool agreed);
  // Game Center: the local player's authentication, achievements,
  // leaderboard scores and the Game Center screen.
  static void UnlockAchievement(const std::string& identifier);
  static void ResetAchievement(const std::string& identifier);
  static void UpdateLeaderboardScore(const std::string& identifier, std::uint64_t score);
  static void ShowAchievementBoard();
  static void ShowLeaderBoard();
  static void LoginForGameService();

  // --- Push notifications.
  // Schedules a local notification `seconds` from now (a past time fires at
  // once) with the default sound, or with the given sound file name
  // (absent: no sound). Defined with the push service (sdk/services).
  static void SendLocalPushNotification(double seconds, const Text& message);
  static void SendLocalPushNotification(double seconds, const Text& message, const Text& soundName);
  // Asks the person whether the app may track them; the completion, when
  // given, hears whether tracking is allowed, on the main queue.
  static void ShowAppTrackingConfirmPopup(std::function<void(bool allowed)> completion);
  // The push service's entry points. The core runs them at start-up and for
  // the application's notification events; the services layer installs them
  // (MVPush::install(), which programs call at start-up, as they register
  // the screen classes), since the core may not call up into that layer.
  // Without them the core only logs those events.
  struct PushService {
    std::function<void()> initPush;
    std::function<void(const std::vector<std::uint8_t>& token)> registerPushToken;
    // A payload from the launch options.
    std::function<void(device::ui::Application&, const nlohmann::json& payload)>
        receiveNotification;
    // The two application forwarders.
    std::function<void(device::ui::Application&, const nlohmann::json& payload)>
        receiveRemoteNotification;
    std::function<void(device::ui::Application&, const device::ui::LocalNotification&)>
        receiveLocalNotification;
  };
  static void setPushService(PushService service);

  // --- Callbacks of the sign-in services: the facade is the delegate and UI
  // delegate of the Google sign-in client and the delegate and presentation
  // context of the Sign in with Apple authorization controller. They live
  // with the sign-in adapters (sdk/platform). Main thread.
  void didSignInForUser(device::services::GoogleSignIn& signIn,
                        const std::shared_ptr<device::services::GoogleUser>& user,
                        const device::services::ServiceError* error);
  void didDisconnectWithUser(device::services::GoogleSignIn& signIn,
                             const std::shared_ptr<device::services::GoogleUser>& user,
                             const device::services::ServiceError* error);
  void signInWillDispatch(device::services::GoogleSignIn& signIn,
                          const device::services::ServiceError* error);
  void presentViewController(device::services::GoogleSignIn& signIn,
                             ViewControllerPtr viewController);
  void dismissViewController(device::services::GoogleSignIn& signIn,
                             ViewControllerPtr viewController);
  ViewControllerPtr presentationAnchorForAuthorizationController(
      device::services::AuthorizationController& controller);
  void didCompleteWithAuthorization(device::services::AuthorizationController& controller,
                                    const device::services::Authorization& authorization);
  void didCompleteWithError(device::services::AuthorizationController& controller,
                            const device::services::ServiceError& error);

  // --- Private part.
  ViewControllerPtr gameRootViewControllerOriginal;
  ViewControllerPtr accountInfoViewController;
  struct BaseUrls {
    Text platform, support, coupon;
  };
  BaseUrls urlsAlpha, urlsBeta, urlsReal, urlsTest;
  // The isLogined flag of the Game Center service (MVGameCenter). It is kept
  // here, and read and written by that service, because initialisation turns
  // it off and the core may not call up into the layer the service lives in.
  bool isLoginedGameCenter = false;

 private:
  RIDOR();
  BaseUrls* urlsForMode(int mode);
  void applyServerInfo(const nlohmann::json& answer, const MVResultHandler& handler);
  void runPlatformAddressWaiters();

  // The work waiting for the platform's address (main thread only).
  std::vector<std::function<void()>> platformAddressWaiters_;

  std::atomic<int> serviceMode_{0};
  static std::atomic<RIDOR*> instance_;
};
