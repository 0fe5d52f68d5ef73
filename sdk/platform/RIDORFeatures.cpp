// The facade's terms, push-consent and Game Center operations. They live
// with the platform client and the services they hand the work to, so the
// core layer keeps no upward dependency.
#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVGameServices.h"
#include "sdk/platform/MVManager.h"
#include "sdk/platform/MVPlatformAPI.h"
#include "sdk/platform/MVSupport.h"

namespace {

// Whether a completion of InitAgreement has told the game didAgreedTerms.
// Set once per process, on the main thread; never cleared.
bool termsReported = false;

void tellAgreedTerms() {
  RIDOR::sharedManager().notifyDelegate(RIDORDelegate::Op::didAgreedTerms,
                                        [](RIDORDelegate& d) { d.didAgreedTerms(); });
}

void reportAgreedTermsOnce() {
  if (termsReported) return;
  termsReported = true;
  tellAgreedTerms();
}

// The agreement request's completion: the terms count as agreed whatever the
// server answered.
void agreementDone(bool) {
  MVSupport::storeAgreedTerms();
  reportAgreedTermsOnce();
}

}  // namespace

void RIDOR::ShowAgreementView() {
  MVLog::pushLog("ShowAgreementView");
  if (sharedManager().isGetServerInfo) {
    MVManager::showAgreementView();
    return;
  }
  const auto address = serverInfoAddress();
  if (!MVHasText(address)) {
    MVSupport::reportAgreementViewNotShown("no server information");
    return;
  }
  // The server information's completion runs once per entry of its list;
  // the screen is asked for at the first one only.
  auto asked = std::make_shared<bool>(false);
  checkServerInfo(address, [asked](bool ok) {
    if (*asked) return;
    *asked = true;
    if (ok) {
      MVManager::showAgreementView();
    } else {
      MVSupport::reportAgreementViewNotShown("no server information");
    }
  });
}

void RIDOR::InitAgreement() {
  if (termsReported) {
    tellAgreedTerms();
    return;
  }
  MVLog::pushLog("InitAgreement");
  if (!sharedManager().isGetServerInfo) {
    checkServerInfo(serverInfoAddress(), [](bool ok) {
      if (!ok) return;
      if (MVSupport::hasAgreedTerms()) {
        reportAgreedTermsOnce();
      } else {
        MVPlatformAPI::agreeTerms(true, agreementDone);
      }
    });
    return;
  }
  if (MVSupport::hasAgreedTerms()) {
    tellAgreedTerms();
    return;
  }
  MVPlatformAPI::agreeTerms(true, agreementDone);
}

void RIDOR::AgreePushNotification(bool agreed) {
  MVLog::pushLog("AgreePushNotification : %d", agreed);
  MVManager::agreePushNotification(agreed);
}

void RIDOR::AgreeNightPushNotification(bool agreed) {
  MVLog::pushLog("AgreeNightPushNotification : %d", agreed);
  MVManager::agreeNightPushNotification(agreed);
}

void RIDOR::UnlockAchievement(const std::string& identifier) {
  MVGameServices::unlockAchievement(identifier);
}

void RIDOR::ResetAchievement(const std::string& identifier) {
  MVGameServices::resetAchievement(identifier);
}

void RIDOR::UpdateLeaderboardScore(const std::string& identifier, std::uint64_t score) {
  MVGameServices::updateLeaderboardScore(identifier, score);
}

void RIDOR::ShowAchievementBoard() {
  MVGameServices::showAchievementBoard();
}

void RIDOR::ShowLeaderBoard() {
  MVGameServices::showLeaderBoard();
}

void RIDOR::LoginForGameService() {
  MVGameServices::login();
}
