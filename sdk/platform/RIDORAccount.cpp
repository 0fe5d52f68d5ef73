// The facade's account operations. They live with the login orchestration
// they hand the work to, so the core layer keeps no upward dependency.
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVManager.h"
#include "sdk/platform/MVPlatformAPI.h"

// Both link flags are cleared before handing over, so flags left by an earlier LoginForLink do not
// carry into a plain login.
int RIDOR::Login(int type) {
  RIDOR& m = sharedManager();
  m.isLoginLink = false;
  m.isCheckLinked = false;
  return MVManager::login(type);
}

// With checkLinked true, the tests see the login end as didFinishedLoginForLink with isLinked
// answering whether the identity is already on the account. With it false, the identity is linked
// and the login ends as didFinishedLogin.
int RIDOR::LoginForLink(int type, bool checkLinked) {
  RIDOR& m = sharedManager();
  m.isLoginLink = true;
  m.isCheckLinked = checkLinked;
  return MVManager::login(type);
}

bool RIDOR::Logout() {
  return MVManager::logout();
}

void RIDOR::GetAccountLinkStatus() {
  // The completion ignores its result; the tests see the outcome reach the game as
  // didFinishedGetAccountLinkStatus.
  MVPlatformAPI::getAccountLinkStatus([](bool) {});
}

void RIDOR::RestoreLogin() {
  RIDOR& m = sharedManager();
  // Signs out of the social service before the snapshot is put back.
  MVManager::logoutForSocical();
  MVLog::pushLog("[RestoreLogin] (%@)User(Before) : %@", "MVUser",
                 m.userInfoBefore->toJSONString());
  // A copy, so that later edits to userInfo leave userInfoBefore as it was for any further
  // restore.
  m.userInfo = m.userInfoBefore->copy();
  // The name comes from cachedProvider, while the type below comes from provider. After a failed
  // Google link on a guest, the name becomes "Google Plus" while the type is the guest's.
  m.oldPlatformName = getPlatformName(m.userInfo->cachedProvider);
  const int type = getPlatformTypeForProvider(m.userInfo->provider);
  MVLog::pushLog("[RestoreLogin] platformType : %d", type);
  m.platformType = type;
  MVUtil::setCacheData("platformtype", nlohmann::json(MVFormat("%d", m.platformType)));
  MVLog::pushLog("[RestoreLogin] (%@)Retored User : %@", "MVUser", m.userInfo->toJSONString());
  GetAccountLinkStatus();
}
