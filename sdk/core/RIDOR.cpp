/*
 * Process-wide SDK manager. One heap-allocated RIDOR holds the game key, service mode, root view
 * controllers, user and device records, per-mode base addresses and the delegate, all reached
 * through static accessors. initSDK fills this state, registers application lifecycle observers,
 * runs the push hook and starts fetching the server-info file. Its answer sets the per-mode base
 * addresses, and then work queued by whenPlatformAddressKnown runs. Push handling goes through a
 * replaceable PushService whose empty hooks are skipped, and plain HTTP is accepted only for
 * loopback hosts while a process-wide flag allows it.
 */
#include "sdk/core/RIDOR.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "device/foundation/bundle.h"
#include "device/foundation/files.h"
#include "device/foundation/notification_center.h"
#include "device/foundation/run_loop.h"
#include "device/services/facebook_login.h"
#include "device/services/google_sign_in.h"
#include "device/ui/application.h"
#include "device/ui/view_controller.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVNetwork.h"
#include "sdk/core/MVSecret.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/MVValue.h"

// Stored by sharedManager, so currentServiceMode can read the mode without creating the manager.
std::atomic<RIDOR*> RIDOR::instance_{nullptr};

RIDOR& RIDOR::sharedManager() {
  // A function-local static is initialised once, even when the first calls come at the same time,
  // and the object is never deleted.
  static RIDOR* manager = [] {
    auto* m = new RIDOR();  // lives for the whole process
    instance_.store(m);
    return m;
  }();
  return *manager;
}

int RIDOR::currentServiceMode() {
  RIDOR* m = instance_.load();
  // Before the first sharedManager call this gives 0 instead of constructing the manager.
  return m ? m->serviceMode() : 0;
}

RIDOR::RIDOR()
    : deviceInfo(std::make_shared<MVDevice>()),
      userInfo(std::make_shared<MVUser>()),
      userInfoBefore(std::make_shared<MVUser>()) {}

void RIDOR::notifyDelegate(RIDORDelegate::Op op, const std::function<void(RIDORDelegate&)>& call) {
  // Held for the call: the delegate may be replaced while it runs.
  auto target = delegate;
  if (target && target->answersTo(op)) call(*target);
}

// ---------------------------------------------------------------- start-up

void RIDOR::initSDK(const Text& key, int mode, ViewControllerPtr root,
                    std::shared_ptr<RIDORDelegate> newDelegate) {
  // A key without text or a null root returns before any state changes.
  if (!MVHasText(key) || !root) return;
  RIDOR& m = sharedManager();
  m.gameKey = key;
  // A null delegate keeps the one already set.
  if (newDelegate) m.delegate = std::move(newDelegate);
  m.appState = -1;
  m.setServiceModeValue(mode);
  m.screenOrientation = 0;
  m.gameRootViewController = root;
  m.isLoginLink = false;
  m.isCheckLinked = false;
  m.isEnterpriseBuild = false;
  m.isLoginedGameCenter = false;
  // The Google sign-in client: the client identifier from the Info.plist and
  // the basic profile. Its delegate and UI delegate are the facade's sign-in
  // callbacks, which the sign-in layer names before each use of the client,
  // since the core cannot refer to code of the layers above it.
  auto& google = device::services::GoogleSignIn::sharedInstance();
  google.clientID = device::Bundle::main().infoString("GoogleClientID");
  google.shouldFetchBasicProfile = true;
  if (auto stored = MVUtil::getCacheData("platformtype")) {
    // The value clearPlatformInfo stores is the text "-1", which MVIntValue reads through its
    // leading integer as -1.
    m.platformType = static_cast<int>(MVIntValue(stored));
  }
  m.accountInfoViewController = nullptr;
  m.gameRootViewControllerOriginal = root;
  // The version log reads the service mode set above, so this call has to come after
  // setServiceModeValue.
  showSDKVersionInfo();
  addObservers();
  initPush();
  // If serverInfoAddress yields nothing, checkServerInfo returns at once without a request.
  checkServerInfo(serverInfoAddress(), [](bool) {});
  if (auto token = MVUtil::getCacheText("accesstoken"); token && m.userInfo) {
    m.userInfo->accessTokenPlatform = token;
  }
}

void RIDOR::exitSDK() {}

namespace {
RIDOR::PushService& pushService() {
  // A function-local static, so hooks given to setPushService before initSDK are kept; every use
  // checks the hook before calling it.
  static RIDOR::PushService service;
  return service;
}
}  // namespace

void RIDOR::setPushService(PushService service) {
  // Replaces every hook at once; an empty std::function turns that hook off.
  pushService() = std::move(service);
}

void RIDOR::initPush() {
  if (pushService().initPush) pushService().initPush();
}

namespace {
std::atomic<bool> plainHTTPOnLoopback{false};

// The host of "scheme://host[:port][/...]", without brackets and port.
std::string hostOf(std::string_view address) {
  const auto scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = address.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // A host part holding '@' gives empty, so that address is never judged loopback.
  if (rest.find('@') != std::string_view::npos) return {};
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    return close == std::string_view::npos ? std::string() : std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

bool isLoopbackHost(const std::string& host) {
  // Compared as text: the host must equal "localhost" or "::1", or start with "127.".
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}
}  // namespace

void RIDOR::setAllowsPlainHTTPOnLoopback(bool allowed) {
  plainHTTPOnLoopback = allowed;
}

bool RIDOR::allowsPlainHTTPOnLoopback() {
  return plainHTTPOnLoopback;
}

bool RIDOR::isAllowedPlatformAddress(const std::string& address) {
  // Every https address passes. An http address passes only while the flag is set and its host is
  // loopback.
  if (address.rfind("https://", 0) == 0) return true;
  return address.rfind("http://", 0) == 0 && plainHTTPOnLoopback && isLoopbackHost(hostOf(address));
}

RIDOR::Text RIDOR::serverInfoAddress() {
  auto host = device::Bundle::main().infoString(kServerInfoHostKey);
  if (!MVHasText(host)) return std::nullopt;
  std::string h = *host;
  // The file is fetched over HTTPS from the fixed path; plain HTTP only to a
  // loopback host while that is allowed.
  std::string scheme = "https://";
  if (h.rfind("https://", 0) == 0) {
    h = h.substr(8);
  } else if (h.rfind("http://", 0) == 0 && isAllowedPlatformAddress(h)) {
    h = h.substr(7);
    scheme = "http://";
  }
  if (h.find("://") != std::string::npos) return std::nullopt;
  while (!h.empty() && h.back() == '/') h.pop_back();
  if (h.empty() || h.find_first_of("/?#@ ") != std::string::npos) return std::nullopt;
  return scheme + h + kServerInfoPath;
}

void RIDOR::addObservers() {
  MVLog::pushLog("addObservers");
  auto& center = device::NotificationCenter::defaultCenter();
  center.addObserver(device::ui::kApplicationDidFinishLaunching,
                     [](const device::Notification& note) {
                       MVLog::pushLog("[addObservers] userInfo : %@", note.userInfo);
                       // The callbacks are static members, so each one reaches state only through
                       // sharedManager.
                       didFinishLaunching(device::ui::Application::shared(), note.userInfo);
                     });
  center.addObserver(device::ui::kApplicationDidEnterBackground,
                     [](const device::Notification&) { applicationDidEnterBackground(); });
  center.addObserver(device::ui::kApplicationWillEnterForeground,
                     [](const device::Notification&) { applicationWillEnterForeground(); });
  center.addObserver(device::ui::kApplicationDidBecomeActive,
                     [](const device::Notification&) { applicationDidBecomeActive(); });
}

// ------------------------------------------------------ application events

void RIDOR::didFinishLaunching(device::ui::Application& app, const nlohmann::json& launchOptions) {
  // 1. The screen classes that the storyboard "Views" instantiates by name.
  // Registering them is an explicit call that every program makes before it
  // launches the application (RIDORScreens::registerClasses() of the screens
  // layer): a self-registering static object in a static library would be
  // dropped by the linker whenever nothing else refers to its object file,
  // and the core may not call up into the screens layer. Here the core
  // checks that they are all known before the first scene loads.
  static constexpr const char* kScreenClasses[] = {
      "LogoViewController",        "LoginViewController",       "LogViewController",
      "AccountInfoViewController", "AccountLinkViewController", "BannerViewController",
      "BannerTestViewController",  "SupportViewController",     "AgreementViewController",
      "CommonWebViewController"};
  for (const char* name : kScreenClasses) {
    // A missing class is only logged; launching goes on.
    if (!device::ui::ClassRegistry::shared().contains(name))
      MVLog::pushLog("[didFinishLaunching] screen class is not registered : %@", name);
  }
  // 2. The Facebook login SDK's launch hook.
  device::services::FacebookApplicationDelegate::shared().didFinishLaunching(app, launchOptions);
  // 3. The push that launched the application.
  if (launchOptions.is_object()) {
    auto payload = launchOptions.find(device::ui::kLaunchOptionsRemoteNotificationKey);
    // A null payload or an unset hook skips the call.
    if (payload != launchOptions.end() && !payload->is_null() && pushService().receiveNotification)
      pushService().receiveNotification(app, *payload);
  }
}

bool RIDOR::openURL(device::ui::Application& app, const std::string& url,
                    const Text& sourceApplication, const nlohmann::json& annotation) {
  if (url.empty()) return false;
  MVLog::pushLog("[openURL] url : %@", url);
  // Dispatch is by substring, tested in order: a URL containing "facebook" goes to Facebook even
  // if it also contains "google". Any other URL gives false.
  if (url.find("facebook") != std::string::npos) {
    return device::services::FacebookApplicationDelegate::shared().openURL(
        app, url, sourceApplication, annotation);
  }
  if (url.find("google") != std::string::npos) {
    return device::services::GoogleSignIn::sharedInstance().handleURL(url, sourceApplication,
                                                                      annotation);
  }
  return false;
}

void RIDOR::didRegisterForRemoteNotificationsWithDeviceToken(
    device::ui::Application&, const std::vector<std::uint8_t>& token) {
  MVLog::pushLog("didRegisterForRemoteNotificationsWithDeviceToken : %@",
                 MVFormat("<%d bytes>", static_cast<int>(token.size())));
  if (pushService().registerPushToken) pushService().registerPushToken(token);
}

void RIDOR::didReceiveRemoteNotification(device::ui::Application& app,
                                         const nlohmann::json& payload) {
  MVLog::pushLog("didReceiveRemoteNotification : %@", payload);
  if (pushService().receiveRemoteNotification)
    pushService().receiveRemoteNotification(app, payload);
}

void RIDOR::didReceiveLocalNotification(device::ui::Application& app,
                                        const device::ui::LocalNotification& notification) {
  MVLog::pushLog("didReceiveLocalNotification : %@", notification.description());
  if (pushService().receiveLocalNotification)
    pushService().receiveLocalNotification(app, notification);
}

void RIDOR::applicationDidEnterBackground() {
  MVLog::pushLog("applicationDidEnterBackground");
  // The foreground and active handlers set appState back to 0 one second later on the main run
  // loop, so it keeps this value until then.
  sharedManager().appState = 2;
}

void RIDOR::applicationWillEnterForeground() {
  MVLog::pushLog("applicationWillEnterForeground");
  device::RunLoop::main().postAfter(1.0, [] {
    sharedManager().appState = 0;
    MVLog::pushLog("applicationWillEnterForeground - application is active now.");
  });
}

void RIDOR::applicationDidBecomeActive() {
  MVLog::pushLog("applicationDidBecomeActive");
  device::RunLoop::main().postAfter(1.0, [] {
    sharedManager().appState = 0;
    MVLog::pushLog("applicationDidBecomeActive - application is active now.");
  });
}

// ------------------------------------------------------------ version info

void RIDOR::setVersion() {
  RIDOR& m = sharedManager();
  // Reset first, so a missing or unreadable file leaves 0. The file's leading integer is used:
  // "1203\n" gives 1203.
  m.versionNumber = 0;
  auto file = device::Bundle::main().resourcePath("res.bundle/version");
  if (!file) return;
  if (auto text = device::readFile(*file)) {
    m.versionNumber = static_cast<int>(MVLeadingInteger(*text));
  }
}

void RIDOR::showSDKVersionInfo() {
  RIDOR& m = sharedManager();
  std::string label;
  // An unknown mode leaves the label empty.
  switch (m.serviceMode()) {
    case EServiceModeAlpha:
      label = "EServiceModeAlpha";
      break;
    case EServiceModeBeta:
      label = "EServiceModeBeta";
      break;
    case EServiceModeReal:
      label = "EServiceModeReal";
      break;
    case EServiceModeTest:
      label = "EServiceModeTest";
      break;
    default:
      break;
  }
  // Runs before the log line, so the versionNumber printed is the one just read.
  setVersion();
  m.sdkVersion = MVFormat("%d.%d.%d", kSdkMajor, kSdkMinor, kSdkPatch);
  MVLog::pushLog("--------------------- RIDOR -----------------------");
  MVLog::pushLog("SDK Version : %d.%d.%d(%d)", kSdkMajor, kSdkMinor, kSdkPatch, m.versionNumber);
  MVLog::pushLog("Service Mode : %@", label);
  MVLog::pushLog("---------------------------------------------------");
}

int RIDOR::getServiceMode() {
  return sharedManager().serviceMode();
}

void RIDOR::setServiceMode(int mode) {
  sharedManager().setServiceModeValue(mode);
}

// ------------------------------------------------------ server information

void RIDOR::checkServerInfo(const Text& url, MVResultHandler handler) {
  if (!MVHasText(url)) return;
  // Cleared before the request; only an applied answer sets it back to true.
  sharedManager().isGetServerInfo = false;
  MVNetwork::sendAsyncRequest(*url, [handler = std::move(handler)](
                                        const auto&, const auto&,
                                        const std::optional<nlohmann::json>& answer, const auto&) {
    MVLog::pushLog("[checkServerInfo] response : %@", answer.value_or(nullptr));
    RIDOR& m = sharedManager();
    // No answer runs the handler with false. A present but unusable answer makes applyServerInfo
    // return without running the handler.
    if (!answer) {
      m.isGetServerInfo = false;
      if (handler) handler(false);
      return;
    }
    m.applyServerInfo(*answer, handler);
  });
}

// Null for an unknown mode; the base-address getters turn that into empty text.
RIDOR::BaseUrls* RIDOR::urlsForMode(int mode) {
  switch (mode) {
    case EServiceModeAlpha:
      return &urlsAlpha;
    case EServiceModeBeta:
      return &urlsBeta;
    case EServiceModeReal:
      return &urlsReal;
    case EServiceModeTest:
      return &urlsTest;
    default:
      return nullptr;
  }
}

void RIDOR::applyServerInfo(const nlohmann::json& answer, const MVResultHandler& handler) {
  // Anything but an object holding a non-empty "ServerInfo" list is an
  // unusable answer: nothing changes and the completion does not run.
  if (!answer.is_object()) return;
  auto list = answer.find("ServerInfo");
  if (list == answer.end() || !list->is_array() || list->empty()) return;
  for (const auto& entry : *list) {
    std::string type = MVTextForKey(entry, "type");
    const std::string ip = MVTextForKey(entry, "ip");
    const std::string port = MVTextForKey(entry, "port");
    const std::string coupon = MVTextForKey(entry, "couponurl");
    const std::string support = MVTextForKey(entry, "supporturl");
    // The platform's requests carry the user's token: an address that would
    // send it in clear is refused, and the entry stores nothing.
    const bool refused = !ip.empty() && !isAllowedPlatformAddress(ip);
    if (refused) MVLog::pushLog("[checkServerInfo] platform address is not https : %@", ip);
    if (!refused && !type.empty() && !ip.empty() && !port.empty()) {
      // Type names are compared in lower case, so "Alpha-V1" matches "alpha-v1". An unknown type
      // stores nothing.
      std::transform(type.begin(), type.end(), type.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      int mode = 0;
      bool known = true;
      if (type == "alpha-v1") {
        mode = EServiceModeAlpha;
      } else if (type == "beta-v1") {
        mode = EServiceModeBeta;
      } else if (type == "real-v1") {
        mode = EServiceModeReal;
      } else if (type == "test") {
        mode = EServiceModeTest;
      } else {
        known = false;
      }
      if (known) {
        // known is true only for the four modes urlsForMode maps, so the pointer is not null here.
        BaseUrls& urls = *urlsForMode(mode);
        urls.platform = ip + "/v1.0";
        urls.support =
            mode == EServiceModeTest ? MVFormat("%@:%@%@", ip, port, "/v1.0") : support + "/v1.0";
        urls.coupon = coupon;
      }
    }
    isGetServerInfo = true;
    runPlatformAddressWaiters();
    if (handler) handler(true);
  }
}

void RIDOR::whenPlatformAddressKnown(std::function<void()> work) {
  if (!work) return;
  // Runs at once when the current mode already has a non-empty platform address; otherwise the
  // work waits in the queue for runPlatformAddressWaiters.
  if (const auto base = getPlatformBaseUrl(); base && !base->empty()) return work();
  sharedManager().platformAddressWaiters_.push_back(std::move(work));
}

void RIDOR::runPlatformAddressWaiters() {
  if (platformAddressWaiters_.empty()) return;
  // Waiters stay queued while the current mode's address is still empty, for example when the
  // answer only had entries for other modes.
  if (const auto base = getPlatformBaseUrl(); !base || base->empty()) return;
  // Work that runs may wait again: take the list before running it.
  auto waiting = std::move(platformAddressWaiters_);
  platformAddressWaiters_.clear();
  for (auto& work : waiting) work();
}

RIDOR::Text RIDOR::getPlatformBaseUrl() {
  RIDOR& m = sharedManager();
  auto* urls = m.urlsForMode(m.serviceMode());
  // Text("") stands for an unknown mode, while a known mode returns its stored value, which may be
  // unset or empty.
  return urls ? urls->platform : Text("");
}

RIDOR::Text RIDOR::getSupportBaseUrl() {
  RIDOR& m = sharedManager();
  auto* urls = m.urlsForMode(m.serviceMode());
  return urls ? urls->support : Text("");
}

RIDOR::Text RIDOR::getCouponBaseUrl() {
  RIDOR& m = sharedManager();
  auto* urls = m.urlsForMode(m.serviceMode());
  return urls ? urls->coupon : Text("");
}

// ------------------------------------------------- records and root screens

RIDOR::ViewControllerPtr RIDOR::getGameRootViewController() {
  return sharedManager().gameRootViewController;
}

std::shared_ptr<MVUser> RIDOR::getUser() {
  return sharedManager().userInfo;
}

RIDOR::Text RIDOR::getGameKey() {
  return sharedManager().gameKey;
}

std::shared_ptr<MVDevice> RIDOR::getDevice() {
  return sharedManager().deviceInfo;
}

void RIDOR::clearPlatformInfo() {
  RIDOR& m = sharedManager();
  m.platformType = EPlatformTypeNone;
  // Written as the text "-1"; initSDK reads it back through MVIntValue as -1.
  MVUtil::setCacheData("platformtype", nlohmann::json("-1"));
  if (m.userInfo) {
    m.userInfo->updateToken(std::string());
    m.userInfo->clearUserProfile();
  }
}

std::string RIDOR::getPlatformName() {
  switch (sharedManager().platformType) {
    case EPlatformTypeGuest:
      return "Guest";
    case EPlatformTypeFacebook:
      return "Facebook";
    case EPlatformTypeGooglePlus:
      return "Google Plus";
    case EPlatformTypeGameCenter:
      return "Game Center";
    case EPlatformTypeApple:
      return "Apple";
    default:
      return "Not yet logined.";
  }
}

std::string RIDOR::getPlatformName(const Text& provider) {
  const std::string p = provider.value_or("");
  // Provider codes are compared as text; Game Center has no code here. Any other or absent code
  // gives the not-logged-in label.
  if (p == "1") return "Guest";
  if (p == "3") return "Facebook";
  if (p == "5") return "Google Plus";
  if (p == "6") return "Apple";
  return "Not yet logined.";
}

int RIDOR::getPlatformType(const Text& platformName) {
  const std::string n = platformName.value_or("");
  // The inverse of getPlatformName(): the same strings map back, and any other name gives
  // EPlatformTypeNone.
  if (n == "Guest") return EPlatformTypeGuest;
  if (n == "Facebook") return EPlatformTypeFacebook;
  if (n == "Google Plus") return EPlatformTypeGooglePlus;
  if (n == "Game Center") return EPlatformTypeGameCenter;
  if (n == "Apple") return EPlatformTypeApple;
  return EPlatformTypeNone;
}

int RIDOR::getPlatformTypeForProvider(const Text& provider) {
  const std::string p = provider.value_or("");
  if (p == "1") return EPlatformTypeGuest;
  if (p == "3") return EPlatformTypeFacebook;
  if (p == "5") return EPlatformTypeGooglePlus;
  if (p == "6") return EPlatformTypeApple;
  return EPlatformTypeNone;
}

void RIDOR::setDelgate(std::shared_ptr<RIDORDelegate> newDelegate) {
  sharedManager().delegate = std::move(newDelegate);
}

void RIDOR::setGameRootViewController(ViewControllerPtr controller) {
  sharedManager().gameRootViewController = std::move(controller);
}

void RIDOR::replacGameRootViewController(ViewControllerPtr controller) {
  RIDOR& m = sharedManager();
  // Keeps only one saved root: a second replace overwrites it, so restore goes back one step only.
  m.gameRootViewControllerOriginal = m.gameRootViewController;
  m.gameRootViewController = std::move(controller);
}

void RIDOR::restoreGameRootViewController() {
  RIDOR& m = sharedManager();
  // The current root is reset to the saved one, which is the root given to initSDK until a replace
  // has run.
  m.gameRootViewController = m.gameRootViewControllerOriginal;
}

void RIDOR::setAccountInfoViewController(ViewControllerPtr controller) {
  sharedManager().accountInfoViewController = std::move(controller);
}

void RIDOR::updateAccountInfoViewController() {
  auto screen = sharedManager().accountInfoViewController;
  // Only a screen implementing MVAccountInfoControls is updated; a null or other screen is
  // ignored.
  if (auto* controls = dynamic_cast<MVAccountInfoControls*>(screen.get()))
    controls->updateControls();
}

bool RIDOR::IsLoginedForGameService() {
  const bool logined = sharedManager().isLoginedGameCenter;
  MVLog::pushLog("[isLoginedForGameService] isLogined : %d", logined);
  return logined;
}
