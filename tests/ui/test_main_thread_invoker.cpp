// The Qt hand-over to the GUI thread, and the way out of it when the program ends while a
// worker waits in it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "desktop/VLMTimerData.h"
#include "ui/VLMQtMainThreadInvoker.h"

using namespace std::chrono_literals;
using vlm::ui::QtMainThreadInvoker;

namespace {

// Runs the GUI thread's event loop until `done` holds (or a generous minute has passed, so that
// a fault fails the test instead of hanging it).
template <typename Pred>
bool PumpUntil(Pred done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace

TEST(QtMainThreadInvoker, RunsTheCallOnTheGuiThreadAndWaits) {
  QtMainThreadInvoker invoker;
  std::thread::id ranOn;
  std::atomic<bool> returned{false};
  bool result = false;
  std::thread worker([&] {
    result = invoker.RunAndWait([&] { ranOn = std::this_thread::get_id(); });
    returned = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  // From the GUI thread itself the call runs at once (a queued blocking call would deadlock).
  bool direct = false;
  EXPECT_TRUE(invoker.RunAndWait([&] { direct = true; }));
  EXPECT_TRUE(direct);
}

TEST(QtMainThreadInvoker, CarriesAnExceptionBackToTheWorker) {
  QtMainThreadInvoker invoker;
  std::atomic<bool> returned{false};
  std::string caught;
  std::thread worker([&] {
    try {
      invoker.RunAndWait([] { throw std::runtime_error("window gone"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    returned = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(caught, "window gone");
}

TEST(QtMainThreadInvoker, ReleaseFreesAWaitingWorkerWithoutRunningItsCall) {
  QtMainThreadInvoker invoker;
  std::atomic<bool> calling{false}, returned{false}, ran{false};
  bool result = true;
  std::thread worker([&] {
    calling = true;
    result = invoker.RunAndWait([&] { ran = true; });
    returned = true;
  });
  while (!calling) std::this_thread::yield();
  std::this_thread::sleep_for(20ms);  // let the call get queued; the GUI thread serves nothing
  while (!returned) {
    invoker.Release();
    std::this_thread::sleep_for(1ms);
  }
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(ran);
  QCoreApplication::processEvents();  // nothing left to run either
  EXPECT_FALSE(ran);
  EXPECT_FALSE(invoker.RunAndWait([&] { ran = true; }));  // refused from now on
  EXPECT_FALSE(ran);
}

// A hundred rounds of a detail-style thread whose hand-over is pending at the moment the GUI
// thread ends it; any round that hangs fails the whole program by its timeout.
TEST(QtMainThreadInvoker, EndingAThreadWithAPendingHandOverNeverHangs) {
  for (int round = 0; round < 100; ++round) {
    auto invoker = std::make_unique<QtMainThreadInvoker>();
    std::atomic<int> guiRuns{0};
    auto timer = std::make_unique<TVLMTimerData>(nullptr, true, invoker.get(), 1ms);
    timer->SetOnUpdateGUI([&](TVLMWorkerThread&) { ++guiRuns; });
    timer->Resume();
    ASSERT_TRUE(PumpUntil([&] { return guiRuns.load() >= 1; }));
    // Stop serving: the next hand-over stays queued while this thread ends the worker.
    std::this_thread::sleep_for(round % 10 == 0 ? 5ms : 0ms);
    timer->Terminate();
    timer->WaitFor([&] { invoker->Release(); });
    EXPECT_TRUE(timer->Finished());
    timer.reset();
    invoker.reset();
    QCoreApplication::processEvents();
  }
}
