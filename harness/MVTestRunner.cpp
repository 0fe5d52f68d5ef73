#include "harness/MVTestRunner.h"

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
  runs_.assign(static_cast<std::size_t>(std::max(0L, runCount)), nullptr);
  for (long i = 0; i < runCount; ++i) {
    if (type == 0) runLogin(static_cast<int>(i));
    if (type == 1) runLogout(static_cast<int>(i));
  }
  armWatchdog();
}

void MVTestRunnerAuth::runLogin(int index) {
  auto actor = std::make_shared<MVTestActorLogin>();
  actor->type = "FT-A1";
  if (index >= 0 && static_cast<std::size_t>(index) < runs_.size())
    runs_[static_cast<std::size_t>(index)] = actor;
  auto self = std::static_pointer_cast<MVTestRunnerAuth>(shared_from_this());
  actor->run(index, [self, actor](bool) { self->finished(actor); });
}

void MVTestRunnerAuth::runLogout(int index) {
  auto actor = std::make_shared<MVTestActorLogout>();
  actor->type = "FT-A2";
  if (index >= 0 && static_cast<std::size_t>(index) < runs_.size())
    runs_[static_cast<std::size_t>(index)] = actor;
  auto self = std::static_pointer_cast<MVTestRunnerAuth>(shared_from_this());
  actor->run(index, [self, actor](bool) { self->finished(actor); });
}

void MVTestRunnerAuth::finished(const std::shared_ptr<MVTestBaseActor>& actor) {
  if (!isRun) return;  // a run that reports after the test was ended
  testActors.push_back(actor);
  MVLog::pushLog("count : %ld", static_cast<long>(testActors.size()));
  if (static_cast<long>(testActors.size()) >= count) {
    stop();
    runResult();
  } else {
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
// still get is ignored; an index without a run gets a record of its own.
void MVTestRunnerAuth::endStalledRuns() {
  if (!isRun) return;
  long stalled = 0;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    std::shared_ptr<MVTestBaseActor> record = runs_[i];
    if (record) {
      if (!record->endWithoutAnswer()) continue;
    } else {
      record = std::make_shared<MVTestActorLogin>();
      record->type = type == 1 ? "FT-A2" : "FT-A1";
      record->index = MVFormat("%d", static_cast<int>(i));
      record->result = "Failed";
      record->responseCode = "-1002";
      record->responseMessage = "response message is none.";
    }
    ++stalled;
    testActors.push_back(record);
    MVTestReporter::pushLog(record);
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
