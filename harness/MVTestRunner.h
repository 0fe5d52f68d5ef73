#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "device/foundation/run_loop.h"
#include "harness/MVTestBaseActor.h"
#include "sdk/core/MVNetwork.h"

// Starts N runs and counts them as they finish.
class MVTestRunner : public std::enable_shared_from_this<MVTestRunner> {
 public:
  virtual ~MVTestRunner();

  int type = -1;
  bool isRun = false;
  long count = 0;
  std::vector<std::shared_ptr<MVTestBaseActor>> testActors;

  // Seconds without a finished run after which the runs still out are
  // recorded as failed. Longer than the longest run that can still answer
  // (a login and then a logout, each up to the transport's time-out), so
  // only runs that can never report back (no request sent) are caught.
  static constexpr double kStallSeconds = 2 * MVNetwork::kTimeoutSeconds + 5;

  // The most runs out at once; each finished run starts the next. Up to this
  // count every run starts at once, so all requests leave before any answer
  // is handled and a run's latency includes its wait for one of the URL
  // loader's six connections to the server. A larger test keeps this many
  // out, so that it holds these runs and the finished records, not a request
  // for every run of its count.
  static constexpr long kMaxRunsInFlight = 1000;
  long maxRunsInFlight = kMaxRunsInFlight;

  // The largest count of runs a test takes. A run's record stays for the
  // report (one row each in Report.xlsx, which holds at most 1,048,576
  // rows), and through the app's six connections a hundred thousand runs
  // keep a server under load for minutes: a longer test is several tests,
  // or several apps at once.
  static constexpr long kMaxCount = 100000;

  // When set, no run starts at or after this time: the time-out the test is
  // given, so that a test out of time has only its runs in flight left.
  std::optional<std::chrono::steady_clock::time_point> startRunsBefore;

 protected:
  device::RunLoop::TimerId watchdog_ = 0;
};

class MVTestRunnerAuth : public MVTestRunner {
 public:
  // Runs `count` runs of `type` (0 guest login, 1 login and logout), at
  // most maxRunsInFlight at a time. The completion is never called; the
  // summary goes to the test screen.
  void run(int type, long count, MVResultHandler handler);
  void runLogin(int index);
  void runLogout(int index);
  void stop();
  void runResult();

 private:
  void startRuns();
  void started(int index, const std::shared_ptr<MVTestBaseActor>& actor);
  void finished(int index, const std::shared_ptr<MVTestBaseActor>& actor);
  void armWatchdog();
  void endStalledRuns();
  // Runs started so far (indexes 0 to started_ - 1), and those of them
  // that have not reported back.
  long started_ = 0;
  std::unordered_map<int, std::shared_ptr<MVTestBaseActor>> inFlight_;
};
