/*
 * Keeps one shared manager and presents the test screen from the "Main" storyboard.
 */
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
  std::string error;
  auto screen = device::ui::Storyboard::instantiate("Main", "TestViewer", &error);
  // A scene that cannot be made is only logged; nothing is presented.
  if (!screen) {
    MVLog::pushLog("[showTestViewer] the test screen could not be made : %@", error);
    return;
  }
  viewController->presentViewController(screen, true);
}
