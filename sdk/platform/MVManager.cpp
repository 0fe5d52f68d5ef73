#include "sdk/platform/MVManager.h"

#include "device/foundation/run_loop.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/MVValue.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVApple.h"
#include "sdk/platform/MVFacebook.h"
#include "sdk/platform/MVGameServices.h"
#include "sdk/platform/MVGooglePlus.h"
#include "sdk/platform/MVPlatformAPI.h"
#include "sdk/platform/MVSupport.h"

namespace {

// The stored "platformtype" as an integer, -1 when nothing is stored.
int storedPlatformType() {
  auto stored = MVUtil::getCacheData("platformtype");
  return stored ? static_cast<int>(MVIntValue(stored)) : -1;
}

void storePlatformType(int type) {
  MVUtil::setCacheData("platformtype", nlohmann::json(MVFormat("%d", type)));
}

// A new sign-in adapter for a social platform type (Facebook, Google, Apple).
std::shared_ptr<MVSocialObject> socialAdapter(int type) {
  switch (type) {
    case EPlatformTypeFacebook:
      return std::make_shared<MVFacebook>();
    case EPlatformTypeGooglePlus:
      return std::make_shared<MVGooglePlus>();
    default:
      return std::make_shared<MVApple>();
  }
}

void showConsentToast(const char* agreedFormat, const char* withdrawnFormat, bool agreed) {
  device::RunLoop::main().post([=] {
    MVUtil::showToast(MVFormat(agreed ? agreedFormat : withdrawnFormat, MVUtil::getCurrentDate()));
  });
}

}  // namespace

int MVManager::login(int type) {
  const auto stored = MVUtil::getCacheData("platformtype");
  bool automatic = false;
  if (type == EPlatformTypeAuto) {
    automatic = true;
    type = stored ? static_cast<int>(MVIntValue(stored)) : -1;
  }
  MVLog::pushLog("[login] type : %d", type);
  bool delayed = false;
  if (auto user = RIDOR::getUser()) {
    MVLog::pushLog("[login] user : %@", user->toJSONString());
    if (!MVHasText(user->pushToken)) {
      MVLog::pushLog("[login] pushToken is null.");
      delayed = true;
    }
  }
  // Game Center's local player is authenticated beside every login; the
  // login does not wait for it.
  MVGameServices::login();
  if (automatic || delayed) {
    MVLog::pushLog("[login] isAuto : %d", 1);
    device::RunLoop::main().postAfter(kDelayedLoginSeconds, [type] { excuteLogin(type); });
  } else {
    excuteLogin(type);
  }
  return type;
}

void MVManager::excuteLogin(int type) {
  MVPlatformAPI::sendLog("Login", MVFormat("[excuteLogin] type : %d", type));
  // A new adapter for every sign-in; a pending answer of its service keeps
  // it alive until the sign-in has finished.
  switch (type) {
    case EPlatformTypeFacebook:
      std::make_shared<MVFacebook>()->login();
      break;
    case EPlatformTypeGooglePlus:
      std::make_shared<MVGooglePlus>()->login();
      break;
    case EPlatformTypeApple:
      std::make_shared<MVApple>()->login();
      break;
    case EPlatformTypeGuest:
      loginGuest();
      break;
    default:
      // Any other type names no sign-in.
      break;
  }
}

void MVManager::loginGuest() {
  auto user = RIDOR::getUser();
  if (!user) return;
  user->clearUserProfile();
  // emplace, not = "1": GCC 12 falsely warns (-Wrestrict) on that assignment.
  user->provider.emplace("1");
  MVPlatformAPI::login([](bool ok) {
    if (ok) {
      RIDOR::sharedManager().platformType = EPlatformTypeGuest;
      storePlatformType(RIDOR::sharedManager().platformType);
    } else if (auto u = RIDOR::getUser()) {
      u->clearUserProfile();
    }
  });
}

bool MVManager::logout() {
  const int type = storedPlatformType();
  MVLog::pushLog("[logout] type : %d", type);
  MVPlatformAPI::sendLog("Logout", MVFormat("[logout] type : %d", type));
  storePlatformType(-1);
  switch (type) {
    case EPlatformTypeFacebook:
    case EPlatformTypeGooglePlus:
    case EPlatformTypeApple:
      // The social sign-out follows a successful platform logout.
      MVPlatformAPI::logout([type](bool ok) {
        if (ok) socialAdapter(type)->logout();
      });
      break;
    case EPlatformTypeGuest:
      MVPlatformAPI::logout({});
      break;
    default:
      RIDOR::sharedManager().notifyDelegate(RIDORDelegate::Op::didFailedLogout,
                                            [](RIDORDelegate& d) { d.didFailedLogout(); });
      MVLog::pushLog("[logout] platform type is none.");
      break;
  }
  return true;
}

bool MVManager::logoutForSocical() {
  const int type = storedPlatformType();
  MVLog::pushLog("[logoutForSocical] type : %d", type);
  storePlatformType(-1);
  // Only Facebook and Google are signed out here; an Apple sign-in keeps its
  // cached identity, and the guest has nothing to sign out of.
  if (type == EPlatformTypeFacebook || type == EPlatformTypeGooglePlus)
    socialAdapter(type)->logout();
  return true;
}

void MVManager::excuteLoginEvent(const std::optional<nlohmann::json>& answer) {
  RIDOR& sdk = RIDOR::sharedManager();
  if (!answer) {
    sdk.notifyDelegate(RIDORDelegate::Op::didFailedLogin,
                       [](RIDORDelegate& d) { d.didFailedLogin(ELoginErrorNoAnswer); });
    return;
  }
  MVLog::pushLog("[excuteLoginEvent] isCheckLinked : %d", sdk.isCheckLinked);
  if (sdk.isCheckLinked) {
    if (auto user = RIDOR::getUser()) user->isLinked = MVHasText(user->platformUID);
    sdk.notifyDelegate(RIDORDelegate::Op::didFinishedLoginForLink,
                       [](RIDORDelegate& d) { d.didFinishedLoginForLink(); });
    return;
  }
  const auto code = MVPlatformAPI::resultCode(answer);
  MVLog::pushLog("[excuteLoginEvent] code : %@", MVPlatformAPI::codeText(answer));
  if (!code || *code != 0) {
    // An answer without a code that reads as a whole number is one the SDK
    // cannot use: the game hears it as no answer, never as the success code.
    const int value = code.value_or(ELoginErrorNoAnswer);
    bool told = false;
    sdk.notifyDelegate(RIDORDelegate::Op::didFailedLogin, [&](RIDORDelegate& d) {
      told = true;
      d.didFailedLogin(value);
    });
    if (told) {
      MVLog::pushLog("[excuteLoginEvent] failed login : %@", MVPlatformAPI::codeText(answer));
    }
    return;
  }
  if (auto user = RIDOR::getUser()) {
    user->cachedPlatformUID = user->platformUID;
    user->cachedProvider = user->provider;
    sdk.oldPlatformName = RIDOR::getPlatformName(user->provider);
    MVLog::pushLog("[excuteLoginEvent] cachedPlatformUID : %@", user->cachedPlatformUID);
  }
  sdk.notifyDelegate(RIDORDelegate::Op::didFinishedLogin,
                     [](RIDORDelegate& d) { d.didFinishedLogin(); });
}

void MVManager::agreePushNotification(bool agreed) {
  auto user = RIDOR::getUser();
  if (!user) return;
  user->isAgreedPush = agreed;
  MVPlatformAPI::agreeAllPushNotification([agreed](const std::optional<nlohmann::json>&) {
    showConsentToast("[모르반델] %@ PUSH 알림(광고성 정보 포함) 수신을 동의하셨습니다.",
                     "[모르반델] %@ PUSH 알림(광고성 정보 포함) 수신을 철회하셨습니다.", agreed);
  });
}

void MVManager::agreeNightPushNotification(bool agreed) {
  auto user = RIDOR::getUser();
  if (!user) return;
  user->isAgreedNightPush = agreed;
  MVPlatformAPI::agreeAllPushNotification([agreed](const std::optional<nlohmann::json>&) {
    showConsentToast("[모르반델] %@ 야간 시간 PUSH 알림(광고성 정보 포함) 수신을 동의하셨습니다.",
                     "[모르반델] %@ 야간 시간 PUSH 알림(광고성 정보 포함) 수신을 철회하셨습니다.",
                     agreed);
  });
}

void MVManager::showAgreementView() {
  MVSupport::sharedInstance().showAgreementView();
}

MVManager& MVManager::sharedManager() {
  static MVManager manager;
  return manager;
}
