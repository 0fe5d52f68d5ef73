/*
 * Decides from the cached agreement flag whether the terms screen is needed. When it is, the code
 * fetches the term addresses into the shared instance and then presents the screen from the Views
 * storyboard. The paths here end in didAgreedTerms, a presented screen, or
 * didFailedShowAgreementView.
 */
#include "sdk/platform/MVSupport.h"

#include "device/ui/storyboard.h"
#include "device/ui/view_controller.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/MVValue.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVPlatformAPI.h"

MVSupport& MVSupport::sharedInstance() {
  static MVSupport support;
  return support;
}

bool MVSupport::hasAgreedTerms() {
  const auto stored = MVUtil::getCacheData(kAgreedTermsKey);
  return stored && MVIntValue(stored) == 1;
}

void MVSupport::storeAgreedTerms() {
  MVUtil::setCacheData(kAgreedTermsKey, nlohmann::json("1"));
}

void MVSupport::showAgreementView() {
  // isFirstTime is recomputed on every call, before any early return.
  isFirstTime = !hasAgreedTerms();
  if (!isFirstTime) {
    RIDOR::sharedManager().notifyDelegate(RIDORDelegate::Op::didAgreedTerms,
                                          [](RIDORDelegate& d) { d.didAgreedTerms(); });
    return;
  }
  // The addresses' request needs both records and would otherwise end
  // without an answer.
  if (!RIDOR::getUser() || !RIDOR::getDevice()) {
    reportAgreementViewNotShown("no user or device record");
    return;
  }
  MVPlatformAPI::getTermsUrls([](bool ok) {
    if (!ok) {
      reportAgreementViewNotShown("the term addresses could not be fetched");
      return;
    }
    if (!presentAgreementView())
      reportAgreementViewNotShown("the agreement screen could not be presented");
  });
}

bool MVSupport::presentAgreementView() {
  std::string error;
  auto screen = device::ui::Storyboard::instantiate("Views", "AgreementView", &error);
  if (!screen) {
    MVLog::pushLog("[showAgreementView] %@", error);
    return false;
  }
  screen->modalPresentationStyle = device::ui::ModalPresentationStyle::OverFullScreen;
  auto root = RIDOR::sharedManager().gameRootViewController;
  // With no root view controller, or when presenting fails, false is returned and
  // showAgreementView reports that the screen was not shown.
  return root && root->presentViewController(screen, true);
}

void MVSupport::reportAgreementViewNotShown(const std::string& reason) {
  MVLog::pushLog("[showAgreementView] not shown : %@", reason);
  RIDOR::sharedManager().notifyDelegate(RIDORDelegate::Op::didFailedShowAgreementView,
                                        [](RIDORDelegate& d) { d.didFailedShowAgreementView(); });
}
