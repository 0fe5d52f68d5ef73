// The interface half of MVUtil: what the SDK shows the player.
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"

void MVUtil::showToast(const std::string& message) {
  MVLog::pushLog("[showToast] %@", message);
}
