#pragma once

#include <memory>
#include <vector>

#include "device/foundation/run_loop.h"
#include "harness/MVTestBaseActor.h"
#include "sdk/core/MVNetwork.h"

// Starts N runs at once and counts them as they finish.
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

 protected:
  device::RunLoop::TimerId watchdog_ = 0;
};

class MVTestRunnerAuth : public MVTestRunner {
 public:
  // Starts `count` runs of `type` (0 guest login, 1 login and logout). The
  // completion is never called; the summary goes to the test screen.
  void run(int type, long count, MVResultHandler handler);
  void runLogin(int index);
  void runLogout(int index);
  void stop();
  void runResult();

 private:
  void finished(const std::shared_ptr<MVTestBaseActor>& actor);
  void armWatchdog();
  void endStalledRuns();
  // The run started for each index; empty where none was started.
  std::vector<std::shared_ptr<MVTestBaseActor>> runs_;
};
