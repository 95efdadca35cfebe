// The worker thread classes: pass order, the main-thread hand-over, holding and ending a loop,
// and a pass that throws.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop/VLMTimerData.h"
#include "desktop/VLMTimerSniffer.h"
#include "tests/desktop/ManualMainThread.h"

using namespace std::chrono_literals;

namespace {

// Counts events and lets the test wait for a count.
class Counter {
 public:
  void Bump() {
    std::lock_guard lock(m_);
    ++n_;
    cv_.notify_all();
  }
  void WaitAtLeast(int n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return n_ >= n; });
  }
  int Value() {
    std::lock_guard lock(m_);
    return n_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_ = 0;
};

}  // namespace

TEST(TimerData, RunsWorkInTheWorkerThenHandsOverToTheMainThread) {
  ManualMainThread main;
  std::mutex m;
  std::vector<std::string> order;
  std::thread::id workerId, guiId;
  {
    TVLMTimerData timer(nullptr, true, &main, 1ms);
    timer.SetOnRunning([&](TVLMWorkerThread&) {
      std::lock_guard lock(m);
      order.push_back("run");
      workerId = std::this_thread::get_id();
    });
    timer.SetOnUpdateGUI([&](TVLMWorkerThread& sender) {
      std::lock_guard lock(m);
      order.push_back("gui");
      guiId = std::this_thread::get_id();
      EXPECT_EQ(&sender, &timer);
    });
    EXPECT_TRUE(timer.Suspended());
    timer.Resume();
    for (int i = 1; i <= 3; ++i) {
      main.WaitPosted(i);
      EXPECT_EQ(main.Serve(), 1);
    }
    timer.Terminate();
    timer.WaitFor([&] { main.Release(); });
    EXPECT_EQ(timer.HandOvers(), 3u);
  }
  ASSERT_GE(order.size(), 6u);
  for (size_t i = 0; i + 1 < order.size(); i += 2) {
    EXPECT_EQ(order[i], "run");
    EXPECT_EQ(order[i + 1], "gui");
  }
  EXPECT_NE(workerId, std::this_thread::get_id());
  EXPECT_EQ(guiId, std::this_thread::get_id());
}

TEST(TimerData, WithoutAnInvokerTheHandOverRunsInTheWorker) {
  Counter gui;
  std::thread::id guiId;
  TVLMTimerData timer(nullptr, true, nullptr, 1ms);
  timer.SetOnUpdateGUI([&](TVLMWorkerThread&) {
    guiId = std::this_thread::get_id();
    gui.Bump();
  });
  timer.Resume();
  gui.WaitAtLeast(1);
  timer.Terminate();
  timer.WaitFor();
  EXPECT_NE(guiId, std::this_thread::get_id());
}

// The shutdown case: the worker waits in a hand-over that the main thread will never serve,
// because the main thread is the one ending the loop. Releasing must free it, the call must not
// run afterwards, and the loop must end.
TEST(TimerData, EndingReleasesAWorkerBlockedInTheHandOver) {
  for (int round = 0; round < 20; ++round) {
    ManualMainThread main;
    std::atomic<int> guiRuns{0};
    auto timer = std::make_unique<TVLMTimerData>(nullptr, true, &main, 1ms);
    timer->SetOnUpdateGUI([&](TVLMWorkerThread&) { ++guiRuns; });
    timer->Resume();
    main.WaitPosted(1);  // the worker now blocks in RunAndWait
    timer->Terminate();
    timer->WaitFor([&] { main.Release(); });
    EXPECT_TRUE(timer->Finished());
    EXPECT_GE(main.Releases(), 1);
    EXPECT_EQ(main.Serve(), 0);
    EXPECT_EQ(guiRuns.load(), 0);
    EXPECT_EQ(timer->HandOvers(), 0u);
    timer.reset();
  }
}

TEST(TimerData, TerminateCutsTheLongPauseShortAndClearsOnRunning) {
  Counter runs;
  TVLMTimerData timer(nullptr, true, nullptr, std::chrono::hours(1));
  timer.SetOnRunning([&](TVLMWorkerThread&) { runs.Bump(); });
  timer.Resume();
  runs.WaitAtLeast(1);
  // The loop sleeps for an hour now; ending it must not wait for that.
  timer.Terminate();
  timer.WaitFor();
  EXPECT_TRUE(timer.Finished());
  EXPECT_FALSE(timer.OnRunning());
  EXPECT_EQ(runs.Value(), 1);
}

TEST(TimerData, HeldLoopRunsNoPassUntilResumedAndStillEnds) {
  Counter runs;
  TVLMTimerData timer(nullptr, true, nullptr, 1ms);
  timer.SetOnRunning([&](TVLMWorkerThread&) { runs.Bump(); });
  timer.Resume();
  runs.WaitAtLeast(3);
  timer.Suspend();
  // A pass begins only while the loop is not held, decided under the same lock: from here on
  // no pass begins.
  const unsigned long held = timer.Passes();
  std::this_thread::sleep_for(100ms);  // a hundred periods: a running loop would count on
  EXPECT_EQ(timer.Passes(), held);
  const int before = runs.Value();
  timer.Resume();
  runs.WaitAtLeast(before + 3);
  timer.Suspend();
  timer.Terminate();  // a held loop ends as well
  timer.WaitFor();
  EXPECT_TRUE(timer.Finished());
}

TEST(TimerData, NeverResumedThreadEndsAtOnce) {
  TVLMTimerData timer(nullptr, true, nullptr, 1ms);
  EXPECT_EQ(timer.Passes(), 0u);
  timer.Terminate();
  timer.WaitFor();
  EXPECT_FALSE(timer.Finished());  // it never started
  timer.Resume();                  // refused once terminated
  EXPECT_EQ(timer.Passes(), 0u);
}

TEST(TimerData, AThrowingPassIsReportedOnceAndTheLoopGoesOn) {
  std::ostringstream errors;
  std::mutex m;
  bool fail = true;
  Counter runs;
  {
    TVLMTimerData timer(nullptr, true, nullptr, 1ms, "traffic", &errors);
    timer.SetOnRunning([&](TVLMWorkerThread&) {
      bool f;
      {
        std::lock_guard lock(m);
        f = fail;
      }
      runs.Bump();
      if (f) throw std::runtime_error("interface gone");
    });
    timer.Resume();
    runs.WaitAtLeast(5);
    {
      std::lock_guard lock(m);
      fail = false;
    }
    int now = runs.Value();
    runs.WaitAtLeast(now + 2);  // at least one clean pass
    {
      std::lock_guard lock(m);
      fail = true;
    }
    now = runs.Value();
    runs.WaitAtLeast(now + 3);
  }
  const std::string text = errors.str();
  EXPECT_EQ(text.find("VelmoraMeter: traffic thread: pass: interface gone\n"), 0u) << text;
  // Two failure spells, two reports, however many passes failed.
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 2u) << text;
}

TEST(TimerSniffer, PausesShortWhileServingAndLongWhenIdle) {
  std::atomic<bool> serving{true};
  Counter runs, idle;
  TVLMTimerSniffer sniffer(nullptr, true, 1ms, std::chrono::hours(1));
  sniffer.SetOnRunning([&](TVLMWorkerThread&) {
    const bool served = serving.load();
    runs.Bump();
    if (!served) idle.Bump();
    return served;
  });
  sniffer.Resume();
  runs.WaitAtLeast(20);  // 1 ms pauses while it serves
  serving = false;
  idle.WaitAtLeast(1);  // a pass that served nothing...
  const int after = runs.Value();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs.Value(), after);  // ...is followed by the idle pause
  sniffer.Terminate();
  sniffer.WaitFor();
  EXPECT_FALSE(sniffer.OnRunning());
}
