#include "harness/MVTestManager.h"

MVTestManager& MVTestManager::sharedInstance() {
  static MVTestManager manager;
  return manager;
}
