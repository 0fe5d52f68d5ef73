// The facade's push and tracking-consent operations. They live with the push
// service they hand the work to, so the core layer keeps no upward dependency.
#include "device/foundation/run_loop.h"
#include "device/services/tracking.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/MVValue.h"
#include "sdk/core/RIDOR.h"
#include "sdk/services/MVPush.h"

void RIDOR::SendLocalPushNotification(double seconds, const Text& message) {
  MVPush::sendNotification(seconds, message);
}

void RIDOR::SendLocalPushNotification(double seconds, const Text& message, const Text& soundName) {
  MVPush::sendNotification(seconds, message, soundName);
}

void RIDOR::ShowAppTrackingConfirmPopup(std::function<void(bool allowed)> completion) {
  MVLog::pushLog("[ShowAppTrackingConfirmPopup] started...");
  // The tracking-consent prompt came with iOS 14; older systems track
  // without asking, so the answer is yes at once. A version whose major
  // number cannot be read is no proof of an older system: the service is asked.
  const auto major = MVWholeIntValue(nlohmann::json(MVUtil::getOSVersion()));
  if (major && *major < 14) {
    MVLog::pushLog("[ShowAppTrackingConfirmPopup] It's under iOS 14.");
    if (completion) completion(true);
    return;
  }
  using device::services::TrackingAuthorizationStatus;
  device::services::TrackingManager::requestTrackingAuthorization(
      [completion = std::move(completion)](TrackingAuthorizationStatus status) {
        if (!completion) return;
        // The answer comes on the service's own thread; the game hears it on
        // the main queue, where the SDK's state and screens live.
        device::RunLoop::main().post([completion, status] {
          MVLog::pushLog("[ShowAppTrackingConfirmPopup] status : %lu",
                         static_cast<unsigned long>(status));
          completion(status == TrackingAuthorizationStatus::Authorized);
        });
      });
}
