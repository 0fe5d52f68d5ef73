// pushLog at the 10000-line cap: every append also drops the oldest line,
// so this measures the steady state of a long-running game's log.
#include <benchmark/benchmark.h>

#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"

static void BM_PushLogAtCap(benchmark::State& state) {
  MVLog::setEchoEnabled(false);
  RIDOR::sharedManager();
  for (std::size_t i = 0; i < MVLog::kMaxLines; ++i)
    MVLog::pushLog("[bench] fill %d", static_cast<int>(i));
  int n = 0;
  for (auto _ : state) {
    MVLog::pushLog("[login] response : %@ %d", "a typical line of the SDK's log", n++);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["lines"] = static_cast<double>(MVLog::sharedManager().lineCount());
}
BENCHMARK(BM_PushLogAtCap);

static void BM_AddLogDataAtCap(benchmark::State& state) {
  RIDOR::sharedManager();
  MVLog& log = MVLog::sharedManager();
  const std::string line(120, 'x');
  for (std::size_t i = 0; i < MVLog::kMaxLines; ++i) log.addLogData(line);
  for (auto _ : state) log.addLogData(line);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddLogDataAtCap);

BENCHMARK_MAIN();
