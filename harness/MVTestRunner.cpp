#include "harness/MVTestRunner.h"

#include <algorithm>

#include "harness/MVTestManager.h"
#include "harness/MVTestReporter.h"
#include "sdk/core/MVFormat.h"
#include "sdk/core/MVLog.h"

MVTestRunner::~MVTestRunner() {
  if (watchdog_) device::RunLoop::main().cancel(watchdog_);
}

void MVTestRunnerAuth::run(int runType, long runCount, MVResultHandler) {
  MVTestReporter::clearLogs();
  testActors.clear();
  type = runType;
  isRun = true;
  count = runCount;
  started_ = 0;
  inFlight_.clear();
  startRuns();
  armWatchdog();
}

// Starts the next runs in index order while fewer than maxRunsInFlight are
// out. Any other type than the two starts nothing.
void MVTestRunnerAuth::startRuns() {
  if (type != 0 && type != 1) return;
  while (isRun && started_ < count && static_cast<long>(inFlight_.size()) < maxRunsInFlight) {
    if (startRunsBefore && std::chrono::steady_clock::now() >= *startRunsBefore) return;
    const int index = static_cast<int>(started_++);
    if (type == 0) runLogin(index);
    if (type == 1) runLogout(index);
  }
}

void MVTestRunnerAuth::runLogin(int index) {
  auto actor = std::make_shared<MVTestActorLogin>();
  actor->type = "FT-A1";
  started(index, actor);
  auto self = std::static_pointer_cast<MVTestRunnerAuth>(shared_from_this());
  actor->run(index, [self, index, actor](bool) { self->finished(index, actor); });
}

void MVTestRunnerAuth::runLogout(int index) {
  auto actor = std::make_shared<MVTestActorLogout>();
  actor->type = "FT-A2";
  started(index, actor);
  auto self = std::static_pointer_cast<MVTestRunnerAuth>(shared_from_this());
  actor->run(index, [self, index, actor](bool) { self->finished(index, actor); });
}

void MVTestRunnerAuth::started(int index, const std::shared_ptr<MVTestBaseActor>& actor) {
  inFlight_[index] = actor;
}

void MVTestRunnerAuth::finished(int index, const std::shared_ptr<MVTestBaseActor>& actor) {
  if (!isRun) return;  // a run that reports after the test was ended
  inFlight_.erase(index);
  testActors.push_back(actor);
  MVLog::pushLog("count : %ld", static_cast<long>(testActors.size()));
  if (static_cast<long>(testActors.size()) >= count) {
    stop();
    runResult();
  } else {
    startRuns();
    armWatchdog();
  }
}

void MVTestRunnerAuth::armWatchdog() {
  auto& loop = device::RunLoop::main();
  if (watchdog_) loop.cancel(watchdog_);
  watchdog_ = 0;
  if (!isRun) return;
  std::weak_ptr<MVTestRunner> weak = shared_from_this();
  watchdog_ = loop.postAfter(kStallSeconds, [weak] {
    if (auto self = std::static_pointer_cast<MVTestRunnerAuth>(weak.lock())) {
      self->watchdog_ = 0;
      self->endStalledRuns();
    }
  });
}

// Runs whose request never left (no user or device record, an unknown
// test type) never report back: record them as failed so the test ends.
// A run that was started is ended as it stands, so that an answer it may
// still get is ignored; an index whose run was not started yet gets a
// record of its own.
void MVTestRunnerAuth::endStalledRuns() {
  if (!isRun) return;
  long stalled = 0;
  auto record = [&](const std::shared_ptr<MVTestBaseActor>& actor) {
    ++stalled;
    testActors.push_back(actor);
    MVTestReporter::pushLog(actor);
  };
  std::vector<std::pair<int, std::shared_ptr<MVTestBaseActor>>> out(inFlight_.begin(),
                                                                    inFlight_.end());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  inFlight_.clear();
  for (const auto& [index, actor] : out)
    if (actor->endWithoutAnswer()) record(actor);
  for (; started_ < count; ++started_) {
    auto actor = std::make_shared<MVTestActorLogin>();
    actor->type = type == 1 ? "FT-A2" : "FT-A1";
    actor->index = MVFormat("%d", static_cast<int>(started_));
    actor->result = "Failed";
    actor->responseCode = "-1002";
    actor->responseMessage = "response message is none.";
    record(actor);
  }
  const std::string note = MVFormat(
      "%ld of %ld runs did not report back within %.0f seconds and are recorded as failed.",
      stalled, count, kStallSeconds);
  MVLog::pushLog("[MVTestRunner] %@", note);
  if (auto screen = MVTestManager::sharedInstance().viewTestViewer)
    screen->pushLogWithNoLines(note);
  stop();
  runResult();
}

void MVTestRunnerAuth::stop() {
  isRun = false;
  if (watchdog_) device::RunLoop::main().cancel(watchdog_);
  watchdog_ = 0;
  if (auto screen = MVTestManager::sharedInstance().viewTestViewer) screen->stopTest();
}

void MVTestRunnerAuth::runResult() {
  auto self = shared_from_this();
  device::RunLoop::main().postAfter(0, [self] {
    const std::string line = "\n" + MVTestReporter::summary(self->testActors, true);
    if (auto screen = MVTestManager::sharedInstance().viewTestViewer)
      screen->pushLogWithNoLines(line);
  });
}
