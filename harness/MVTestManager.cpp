#include "harness/MVTestManager.h"

#include "device/ui/storyboard.h"
#include "device/ui/view_controller.h"
#include "sdk/core/MVLog.h"

MVTestManager& MVTestManager::sharedInstance() {
  static MVTestManager manager;
  return manager;
}

void MVTestManager::showTestViewer(
    const std::shared_ptr<device::ui::ViewController>& viewController) {
  if (!viewController) return;
  auto storyboard = device::ui::Storyboard::named("Main");
  auto screen = storyboard ? storyboard->instantiateViewController("TestViewer") : nullptr;
  if (!screen) {
    MVLog::pushLog("[showTestViewer] the test screen could not be made : %@",
                   storyboard ? storyboard->lastError() : device::ui::Storyboard::lastLoadError());
    return;
  }
  viewController->presentViewController(screen, true);
}
