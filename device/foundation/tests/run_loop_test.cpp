/*
 * Tests for the run loop: task order, timers on a test clock, cancelling, posts from other
 * threads, timeouts, real-clock loops and an outside event pump. Most tests use the fixture's
 * loop() and clock_, which advance() moves on by hand, so timers fire only when a test steps the
 * clock. The RealClockRunLoop tests build their own RunLoop and wait in real time. RecordingPump
 * stands in for another event loop: the run loop hands it the waiting, and posts from other
 * threads must wake it.
 */
#include "device/foundation/run_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "testsupport/temp_home.h"

namespace {

using RunLoopTest = testsupport::DeviceTest;

// Posted tasks run at runPending; timers wait for the clock, and the two 0.5 s timers run in the
// order they were posted.
TEST_F(RunLoopTest, RunsTasksInDueOrderThenPostingOrder) {
  std::vector<int> order;
  loop().postAfter(2.0, [&] { order.push_back(4); });
  loop().postAfter(0.5, [&] { order.push_back(2); });
  loop().post([&] { order.push_back(1); });
  loop().postAfter(0.5, [&] { order.push_back(3); });
  loop().runPending();
  EXPECT_EQ(order, (std::vector<int>{1}));
  // 0.49 s is short of the 0.5 s timers; the next 0.01 s reaches them exactly.
  loop().advance(0.49);
  EXPECT_EQ(order.size(), 1u);
  loop().advance(0.01);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  loop().advance(10);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

// During the 10 s advance, each task sees the clock at its own due time, not at the end of the
// step, so the chained timer set at 1.0 s falls due at 1.0 + 3.5 = 4.5 s within the same advance.
TEST_F(RunLoopTest, DelayedTaskSeesTheClockAtItsOwnDueTime) {
  const auto start = clock_->now();
  double firedAt = -1, chainedAt = -1;
  loop().postAfter(1.0, [&] {
    firedAt = std::chrono::duration<double>(clock_->now() - start).count();
    loop().postAfter(
        3.5, [&] { chainedAt = std::chrono::duration<double>(clock_->now() - start).count(); });
  });
  loop().advance(10);
  EXPECT_DOUBLE_EQ(firedAt, 1.0);
  EXPECT_DOUBLE_EQ(chainedAt, 4.5);
}

// Delays and steps given as decimal seconds add up exactly: a timer is due
// when the steps taken sum to its delay, however they are split.
TEST_F(RunLoopTest, DecimalStepsThatSumToTheDelayReachTheTimer) {
  struct Case {
    double delay;
    std::vector<double> steps;
  };
  const Case cases[] = {
      {3.5, {1.001, 2.499}},
      {2.0, {1.005, 0.995}},
      {2.019, {1.009, 1.01}},
      {1.001, {1.0, 0.001}},
  };
  for (const auto& c : cases) {
    bool fired = false;
    const auto id = loop().postAfter(c.delay, [&] { fired = true; });
    for (double step : c.steps) loop().advance(step);
    EXPECT_TRUE(fired) << "delay " << c.delay << " after " << c.steps.size() << " steps";
    // Cancelling the timer that has already fired empties the loop before the next case.
    loop().cancel(id);
  }
  // The same in whole nanoseconds, and one nanosecond short is not due.
  bool fired = false;
  loop().postAfter(std::chrono::milliseconds(3500), [&] { fired = true; });
  // 3,499,999,999 ns is one nanosecond short of the 3500 ms delay.
  loop().advance(std::chrono::nanoseconds(3'499'999'999));
  EXPECT_FALSE(fired);
  loop().advance(std::chrono::nanoseconds(1));
  EXPECT_TRUE(fired);
}

TEST_F(RunLoopTest, CancelledTimerNeverRunsAndCancelIsOnce) {
  bool ran = false;
  auto id = loop().postAfter(3.5, [&] { ran = true; });
  EXPECT_TRUE(loop().cancel(id));
  // The second cancel finds nothing and returns false.
  EXPECT_FALSE(loop().cancel(id));
  loop().advance(5);
  EXPECT_FALSE(ran);
  EXPECT_EQ(loop().pendingCount(), 0u);
}

TEST_F(RunLoopTest, PostsFromOtherThreadsRunOnTheMainThread) {
  constexpr int kThreads = 8, kPerThread = 200;
  // count and allOnMain are plain variables because only posted tasks touch them, and those are
  // expected to run on the main thread.
  int count = 0;
  bool allOnMain = true;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i)
        loop().post([&] {
          allOnMain = allOnMain && loop().isMainThread();
          ++count;
        });
    });
  }
  // runUntil drives the loop while the threads may still be posting; the threads are joined only
  // once all 8 × 200 = 1600 tasks have run.
  EXPECT_TRUE(runUntil([&] { return count == kThreads * kPerThread; }));
  for (auto& t : threads) t.join();
  EXPECT_TRUE(allOnMain);
}

TEST_F(RunLoopTest, RunUntilGivesUpAfterItsTimeout) {
  // The predicate is never true, so runUntil returns false after 0.05 s.
  EXPECT_FALSE(loop().runUntil([] { return false; }, 0.05));
}

TEST(RealClockRunLoop, DelayedTaskFiresInRealTime) {
  device::RunLoop loop;
  bool fired = false;
  loop.postAfter(0.02, [&] { fired = true; });
  EXPECT_TRUE(loop.runUntil([&] { return fired; }, testsupport::kWaitSeconds));
}

TEST(RealClockRunLoop, StopEndsRunFromAnotherThread) {
  device::RunLoop loop;
  int ran = 0;
  loop.post([&] { ++ran; });
  // The stop request is itself posted, so it runs on the loop's thread and ends run() after the
  // first task.
  std::thread stopper([&] { loop.post([&] { loop.stop(); }); });
  loop.run();
  stopper.join();
  EXPECT_EQ(ran, 1);
}

// Another event loop sharing the main thread: it waits in its own poll, and
// the loop wakes it for posts from other threads.
class RecordingPump : public device::RunLoop::EventPump {
 public:
  // Records each wait it is given and sleeps until an unconsumed wake-up arrives or the wait runs
  // out; setting consumed to wakeUps counts each burst of wake-ups once.
  void pump(std::chrono::nanoseconds maxWait) override {
    std::unique_lock lock(mutex);
    waits.push_back(maxWait);
    woken.wait_for(lock, maxWait, [this] { return wakeUps > consumed; });
    consumed = wakeUps;
  }
  // The count rises under the lock so a pump about to wait cannot miss it; the notify follows
  // outside the lock.
  void wakeUp() override {
    {
      std::lock_guard lock(mutex);
      ++wakeUps;
    }
    woken.notify_all();
  }
  std::mutex mutex;
  std::condition_variable woken;
  std::vector<std::chrono::nanoseconds> waits;
  int wakeUps = 0;
  int consumed = 0;
};

TEST_F(RunLoopTest, AnEventPumpDoesTheWaitingAndIsWokenByPostsFromOtherThreads) {
  auto pump = std::make_shared<RecordingPump>();
  loop().setEventPump(pump);
  // Ready events are dispatched with the pending tasks, without waiting.
  loop().runPending();
  ASSERT_EQ(pump->waits.size(), 1u);
  EXPECT_EQ(pump->waits[0], std::chrono::nanoseconds(0));

  std::atomic<bool> ran = false;
  std::thread poster([&] {
    // The 50 ms delay lets the loop settle into a wait in the pump before the post arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop().post([&] { ran = true; });
  });
  EXPECT_TRUE(runUntil([&] { return ran.load(); }));
  poster.join();
  EXPECT_GE(pump->wakeUps, 1);
  // It waited in the pump, for no longer than runUntil allowed.
  std::lock_guard lock(pump->mutex);
  const auto longest = *std::max_element(pump->waits.begin(), pump->waits.end());
  // A wait above 100 ms shows the loop slept in the pump rather than polling in short slices, and
  // the upper bound shows it kept to runUntil's limit.
  EXPECT_GT(longest, std::chrono::milliseconds(100));
  EXPECT_LE(longest, testsupport::kWaitLimit);
  // The pump is detached before the test ends.
  loop().setEventPump(nullptr);
}

}  // namespace
