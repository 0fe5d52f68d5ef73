#pragma once

#include <functional>

// The phone's tracking-consent service. The app asks once; the person's
// answer is kept in the application home ("Tracking.state.json" in the
// services folder) and every later request answers with it at once.
// The configuration is "Tracking.json" in that folder:
//
//   { "answer": "allow",      what the unattended prompt answers: "allow"
//                             (the default) or "deny"
//     "restricted": false,    true: the device does not let apps ask
//     "interactive": false }  true: the prompt waits for a person
//
// Answers arrive on the services' own thread (ServiceQueue), never on the
// main thread.
namespace device::services {

inline constexpr const char* kTrackingService = "Tracking";

enum class TrackingAuthorizationStatus : unsigned long {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  Authorized = 3,
};

class TrackingManager {
 public:
  using Handler = std::function<void(TrackingAuthorizationStatus status)>;

  static TrackingAuthorizationStatus trackingAuthorizationStatus();
  // Shows the prompt on top of the app's screens when the person has not
  // answered yet; then hands the status to `handler`.
  static void requestTrackingAuthorization(Handler handler);
};

}  // namespace device::services
