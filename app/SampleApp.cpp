/*
 * Builds the running sample application and drives it. launch registers screen classes, installs
 * the push hooks, sets the delegate and root screen, then launches. runLoadTest then works the
 * real screens step by step: it reads the top screen, taps named controls and accepts the alert.
 * Every wait goes through waitFor, and all of them share one deadline computed at the start, so
 * the time-out covers the whole test and not each step.
 */
#include "app/SampleApp.h"

#include <chrono>
#include <sstream>

#include "app/AppDelegate.h"
#include "app/StartupViewController.h"
#include "app/ViewController.h"
#include "device/foundation/app_home.h"
#include "device/foundation/run_loop.h"
#include "device/foundation/url_loader.h"
#include "device/ui/alert.h"
#include "device/ui/class_registry.h"
#include "device/ui/document_interaction.h"
#include "device/ui/storyboard.h"
#include "harness/MVTestManager.h"
#include "harness/MVTestReporter.h"
#include "harness/MVTestRunner.h"
#include "harness/MVTestViewer.h"
#include "sdk/core/MVUtil.h"
#include "sdk/screens/RIDORScreens.h"
#include "sdk/services/MVPush.h"

namespace sampleapp {

namespace {

using Clock = std::chrono::steady_clock;

// A missing string becomes empty, so a compare or tap against it simply fails to match.
std::string localized(const char* key) {
  return MVUtil::getLocalString(std::string(key)).value_or("");
}

std::shared_ptr<device::ui::ViewController> top() {
  return device::ui::Application::shared().topViewController();
}

// Clamped at 0 so a deadline that has already passed asks for no wait, never a negative one.
double secondsUntil(Clock::time_point deadline) {
  const double seconds = std::chrono::duration<double>(deadline - Clock::now()).count();
  return seconds > 0 ? seconds : 0;
}

bool waitFor(const std::function<bool()>& done, Clock::time_point deadline) {
  auto& loop = device::RunLoop::main();
  // With a real clock the run loop itself waits, up to the time left.
  if (!loop.clock().isManual()) return loop.runUntil(done, secondsUntil(deadline));
  // On a manual clock time moves only here, in small steps, while answers
  // in flight still arrive in real time.
  while (Clock::now() < deadline) {
    loop.runUntil([&] { return done() || device::URLLoader::shared().inFlight() == 0; },
                  secondsUntil(deadline));
    if (done()) return true;
    // Moves the manual clock 0.25 s per pass; the loop still ends by the steady clock's deadline,
    // so the test time-out stays in real time.
    loop.advance(0.25);
  }
  return done();
}

template <typename T>
std::shared_ptr<T> viewNamed(const std::shared_ptr<device::ui::ViewController>& screen,
                             const std::string& name) {
  // Null when there is no screen or when the named view is of another type.
  if (!screen) return nullptr;
  return std::dynamic_pointer_cast<T>(screen->view()->viewNamed(name));
}

}  // namespace

void registerClasses() {
  // The SDK's classes are registered before the app's three.
  RIDORScreens::registerClasses();
  auto& registry = device::ui::ClassRegistry::shared();
  registry.registerClass<StartupViewController>("StartupViewController");
  registry.registerClass<ViewController>("ViewController");
  registry.registerClass<MVTestViewer>("MVTestViewer");
}

std::shared_ptr<AppDelegate> launch(const nlohmann::json& launchOptions) {
  registerClasses();
  // The SDK's start-up and notification events reach the push service.
  MVPush::install();
  auto& app = device::ui::Application::shared();
  auto storyboard = device::ui::Storyboard::named("Main");
  auto root = storyboard ? storyboard->instantiateInitialViewController() : nullptr;
  auto delegate = std::make_shared<AppDelegate>();
  // The delegate is set before the root and the launch so that didFinishLaunching is delivered to
  // it.
  app.setDelegate(delegate);
  app.setRootViewController(root);
  app.launch(launchOptions);
  return delegate;
}

LoadTestResult runLoadTest(const LoadTestOptions& options, std::ostream* progress) {
  LoadTestResult result;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(options.timeoutSeconds));
  // Each call records the reason and returns a copy of the result as filled so far.
  auto fail = [&](std::string why) {
    result.error = std::move(why);
    return result;
  };
  // Every wait below ends only when what it waits for comes or the deadline
  // passes: a wait that failed ran out of time.
  auto outOfTime = [&](const std::string& stage) {
    result.timedOut = true;
    std::ostringstream seconds;
    seconds << options.timeoutSeconds;
    return fail("the test did not finish in time (--timeout " + seconds.str() + " s): " + stage);
  };

  // The logo shows first, then the menu (which may already be up).
  bool logoSeen = false;
  const bool menuUp = waitFor(
      [&] {
        // logoSeen stays true once seen, so the time-out message can say which stage never came.
        logoSeen = logoSeen || (top() && top()->className == "LogoViewController");
        return top() && top()->className == "ViewController";
      },
      deadline);
  if (!menuUp)
    return outOfTime(logoSeen ? "the main menu had not shown after the logo"
                              : "the logo had not shown");

  auto menu = top();
  auto testing = viewNamed<device::ui::Button>(menu, "buttonTesting");
  if (!testing || !testing->tap()) return fail("the menu has no usable test button");
  if (!waitFor([] { return top() && top()->className == "MVTestViewer"; }, deadline))
    return outOfTime("the test screen had not opened");
  auto viewer = std::dynamic_pointer_cast<MVTestViewer>(top());

  if (!viewer->menuType || !viewer->menuType->selectRow(options.type))
    return fail("the test type cannot be picked");
  auto field = viewer->textfieldCount;
  if (!field || !field->becomeFirstResponder() || !field->type(std::to_string(options.count)))
    return fail("the count cannot be typed");
  field->resignFirstResponder();
  // Out of time, no further run starts: what is left to end is the runs in
  // flight, however many runs were asked for.
  viewer->startRunsBefore = deadline;
  if (!viewer->buttonRun || !viewer->buttonRun->tap())
    return fail("the Run button does not answer");

  auto& alerts = device::ui::AlertCenter::shared();
  auto alert = alerts.frontAlert();
  if (!alert) return fail("no confirmation alert appeared");
  if (!alert->tapButton(localized("TEXT_OK"))) {
    return fail("the alert \"" + alert->alertTitle() + "\" has no \"" + localized("TEXT_OK") +
                "\" button");
  }

  std::size_t shown = 0;
  const bool finished = waitFor(
      [&] {
        if (progress) {
          const std::size_t done = static_cast<std::size_t>(viewer->lines);
          if (done != shown) {
            shown = done;
            *progress << "\rruns finished: " << done << " of " << options.count << std::flush;
          }
        }
        return !viewer->isRunning && viewer->textviewLogs &&
               viewer->textviewLogs->text().find("Result : (") != std::string::npos;
      },
      deadline);
  if (progress) *progress << "\n";
  // The log view and summary are taken before the time-out check, so a result that timed out still
  // carries the partial log.
  result.logView = viewer->textviewLogs ? viewer->textviewLogs->text() : "";
  if (auto at = result.logView.rfind("Result : ("); at != std::string::npos) {
    // Takes the last summary line. For example, from "…\nResult : (3/3) - 100.00%\n" it yields
    // "Result : (3/3) - 100.00%"; without a trailing newline it runs to the end.
    result.summary = result.logView.substr(at, result.logView.find('\n', at) - at);
  }
  if (!finished) {
    return outOfTime(std::to_string(viewer->lines) + " of " + std::to_string(options.count) +
                     " runs had finished");
  }

  if (options.exportReport) {
    auto item = viewer->toolbarBottom ? viewer->toolbarBottom->itemNamed("exportReport") : nullptr;
    if (!item || !item->tap()) return fail("the export button does not answer");
    auto menu = device::ui::DocumentInteractionController::visibleMenu();
    if (!menu) return fail("the share menu did not open");
    // The report path is read from the share menu, which is then cancelled.
    result.report = menu->url();
    menu->chooseOption("Cancel");
  }
  // Done with the test screen: closing it keeps the count for next time.
  viewer->close();
  // A reporter with no actors counts as 0; the test is complete only if the recorded count equals
  // the requested count exactly.
  const long recorded =
      static_cast<long>(MVTestReporter::sharedInstance()
                            .testActors.value_or(std::vector<std::shared_ptr<MVTestBaseActor>>{})
                            .size());
  result.completed = recorded == options.count;
  if (!result.completed) {
    result.error = "only " + std::to_string(recorded) + " of " + std::to_string(options.count) +
                   " runs were recorded";
  }
  return result;
}

}  // namespace sampleapp
