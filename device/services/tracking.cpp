/*
 * Implements the tracking-consent request. The status comes from the configuration's restricted
 * flag first and otherwise from the stored answer. A request either answers at once from that
 * status or presents a consent screen on the top controller. The screen's finish callback stores
 * the choice and then hands it on, and every handler call goes through the service queue instead
 * of running inline.
 */
#include "device/services/tracking.h"

#include "device/foundation/bundle.h"
#include "device/foundation/run_loop.h"
#include "device/services/service_support.h"
#include "device/ui/application.h"

namespace device::services {

namespace {

// The state file: the person's answer.
const StoredShape kTrackingState{{{"status", JSONKind::Integer}}};

void answer(TrackingManager::Handler handler, TrackingAuthorizationStatus status) {
  // A null handler is dropped; otherwise the call is always queued, even when the status is
  // already known.
  if (!handler) return;
  ServiceQueue::shared().post([handler = std::move(handler), status] { handler(status); });
}

void remember(TrackingAuthorizationStatus status) {
  // Only the finish callback stores an answer, so the only values written are Denied (2) and
  // Authorized (3).
  writeServiceState(kTrackingService, {{"status", static_cast<unsigned long>(status)}});
}

}  // namespace

TrackingAuthorizationStatus TrackingManager::trackingAuthorizationStatus() {
  // Restricted in the configuration wins over any stored answer and is never written to the state
  // file.
  if (configFlag(readServiceConfig(kTrackingService), "restricted", false))
    return TrackingAuthorizationStatus::Restricted;
  const auto state = readServiceState(kTrackingService, kTrackingState);
  auto status = configInt(state, "status");
  // Stored values other than 2 and 3, or no stored value, read as NotDetermined, so the next
  // request asks again.
  if (status == 2) return TrackingAuthorizationStatus::Denied;
  if (status == 3) return TrackingAuthorizationStatus::Authorized;
  return TrackingAuthorizationStatus::NotDetermined;
}

void TrackingManager::requestTrackingAuthorization(Handler handler) {
  const auto status = trackingAuthorizationStatus();
  if (status != TrackingAuthorizationStatus::NotDetermined)
    return answer(std::move(handler), status);

  const auto config = readServiceConfig(kTrackingService);
  auto top = ui::Application::shared().topViewController();
  // A missing "answer" means allow, and any text other than "deny" also allows: "no", for example,
  // allows.
  const bool allowUnattended = configText(config, "answer").value_or("allow") != "deny";
  if (!top) {
    // No screen to ask on: the person could not answer, so nothing is kept.
    return answer(std::move(handler), TrackingAuthorizationStatus::NotDetermined);
  }
  const std::string app = Bundle::main().infoString("CFBundleName").value_or("this app");
  auto prompt = std::make_shared<ServiceScreen>(
      "Allow \"" + app + "\" to track your activity across other companies' apps and websites?",
      Bundle::main().infoString("NSUserTrackingUsageDescription").value_or(""), "Allow",
      "Ask App Not to Track");
  // The prompt owns this callback, so the callback holds the prompt only weakly; a strong capture
  // would keep the prompt alive through its own member.
  prompt->onFinish = [handler = std::move(handler),
                      weakPrompt = std::weak_ptr<ServiceScreen>(prompt)](bool allow) mutable {
    // Dismisses only while the prompt is still presented.
    if (auto shown = weakPrompt.lock(); shown && shown->presentingViewController())
      shown->dismissViewController(true);
    const auto status =
        allow ? TrackingAuthorizationStatus::Authorized : TrackingAuthorizationStatus::Denied;
    // The answer is stored before the handler is queued, so a handler that reads
    // trackingAuthorizationStatus sees it.
    remember(status);
    answer(std::move(handler), status);
  };
  top->presentViewController(prompt, true);
  if (!configFlag(config, "interactive", false)) {
    // Finishing is posted to the main run loop, so it runs after this call returns and after the
    // prompt is on screen; the task holds the prompt strongly until then.
    RunLoop::main().post([prompt, allowUnattended] { prompt->finish(allowUnattended); });
  }
}

}  // namespace device::services
