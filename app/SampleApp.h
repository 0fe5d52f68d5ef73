#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "device/ui/notifications.h"

class AppDelegate;

namespace sampleapp {

// Registers the sample application's screen classes (and the SDK's) with
// the UI's class registry, once.
void registerClasses();

// Launches the application as the phone would: the window's root is the
// initial scene of storyboard "Main", the delegate is an AppDelegate, the
// launch runs (with these launch options) and the root screen appears.
// Returns the delegate.
std::shared_ptr<AppDelegate> launch(const nlohmann::json& launchOptions = nlohmann::json::object());

// The largest file --launch-push reads: a payload the push service delivers
// is at most kMaxRemoteNotificationBytes without spaces, and the same payload
// written out for a person (indented, one key a line) is a few times that.
inline constexpr std::size_t kMaxLaunchPushFileBytes = 4 * device::ui::kMaxRemoteNotificationBytes;

// The longest time a load test may be given: a day.
inline constexpr double kLongestTimeoutSeconds = 24 * 60 * 60;

struct LoadTestOptions {
  int type = 0;  // 0 FT-A1, 1 FT-A2
  long count = 1;
  bool exportReport = false;
  double timeoutSeconds = 120;  // more than 0, at most kLongestTimeoutSeconds
  bool showProgress = false;
};

struct LoadTestResult {
  bool completed = false;  // every run was recorded
  std::string error;       // why not, when it was not
  bool timedOut = false;   // the time-out passed before the test was done
  std::string logView;     // the test screen's log view text
  std::string summary;     // "Result : (n/N) - x.xx%"
  std::optional<std::filesystem::path> report;
};

// Drives the running application's screens the way a person would: waits
// for the logo and the menu, opens the test screen, picks the type, enters
// the count, presses Run and confirms, waits for the summary and, when
// asked, exports the report and saves it from the share menu.
LoadTestResult runLoadTest(const LoadTestOptions& options, std::ostream* progress);

}  // namespace sampleapp
