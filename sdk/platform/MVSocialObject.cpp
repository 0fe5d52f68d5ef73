/*
 * Base behaviour shared by the sign-in adapters. It resets the adapter's platform fields and the
 * user's social token, and provides static helpers that notify the delegate, persist the platform
 * type and build the completion for the platform login.
 */
#include "sdk/platform/MVSocialObject.h"

#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"

void MVSocialObject::init() {
  clear();
}

void MVSocialObject::clear() {
  platformType = -1;
  platformName = "";
  clearToken();
}

void MVSocialObject::updateToken(const std::optional<std::string>& token) {
  if (auto user = RIDOR::getUser()) user->updateToken(token);
}

void MVSocialObject::clearToken() {
  if (!RIDOR::getUser()) return;
  // An empty string is passed rather than nullopt, so the user's token is set to empty.
  updateToken(std::string());
  MVLog::pushLog("[clearToken] clear all user token.");
}

void MVSocialObject::reportFailedLogin(int code) {
  RIDOR::sharedManager().notifyDelegate(RIDORDelegate::Op::didFailedLogin,
                                        [code](RIDORDelegate& d) { d.didFailedLogin(code); });
}

void MVSocialObject::setPlatformType(int type) {
  RIDOR::sharedManager().platformType = type;
  MVUtil::setCacheData("platformtype", nlohmann::json(MVFormat("%d", type)));
}

MVResultHandler MVSocialObject::loginCompletion(const char* successLog) {
  return [successLog, started = RIDOR::getUser()](bool ok) {
    if (!ok) {
      // A failed login clears the record that is current when the answer arrives, not the captured
      // one.
      if (auto user = RIDOR::getUser()) user->clearUserProfile();
      return;
    }
    if (successLog && started) MVLog::pushLog(successLog, started->toJSONString());
    RIDOR::updateAccountInfoViewController();
  };
}
