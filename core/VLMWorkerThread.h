// The worker-thread base of every program: a loop in its own std::thread that can be held
// (suspended), asked to end (terminated) and waited for. The desktop monitor's timers, the
// service's worker and the command line's loops all run on it; nothing else starts a thread.
//
// Suspending never stops a thread at an arbitrary point. A held thread finishes the pass it is
// in and then waits on a condition variable before starting the next one; nothing it holds
// (a lock, a half-written list) can therefore block the rest of the program, and a held thread
// still ends at once when it is terminated. Sleeping is a wait on the same condition variable,
// so Terminate() cuts a pause short instead of waiting up to a second for it.
//
// Life cycle: the std::thread is started by the first Resume(), when the object is complete
// (a base constructor cannot start a loop that calls into its descendant). The most derived
// class must call Stop() in its destructor: the loop runs the descendant's Execute, which must
// not outlive the descendant's members.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TVLMWorkerThread {
 public:
  virtual ~TVLMWorkerThread();

  TVLMWorkerThread(const TVLMWorkerThread&) = delete;
  TVLMWorkerThread& operator=(const TVLMWorkerThread&) = delete;

  // Lets the loop run (starting the thread the first time). No effect once terminated.
  void Resume();
  // The loop holds before its next pass until Resume() or Terminate().
  void Suspend();
  bool Suspended() const;

  // Asks the loop to end; wakes it from a pause or a hold.
  void Terminate();
  bool Terminated() const;

  // Waits until the loop has ended and joins the thread (at once when it never started). While
  // it waits it calls `WhileWaiting` every `Poll`: the monitor releases main-thread hand-overs
  // there, so that a worker blocked in one cannot keep this wait from ending.
  void WaitFor(const std::function<void()>& WhileWaiting = {},
               std::chrono::milliseconds Poll = std::chrono::milliseconds(10));

  // Whether the loop has run to its end (false while running and before it started).
  bool Finished() const;
  // Number of passes begun so far (for tests and diagnostics).
  unsigned long Passes() const;
  // Number of passes completed so far (a pass completes when its Pause() begins), and a wait
  // for a number of them; true when reached before the time-out.
  unsigned long PassesDone() const;
  bool WaitForPassesDone(unsigned long Count, std::chrono::milliseconds Timeout) const;

 protected:
  // `AParent` is the owner (not owned). The thread starts held when `CreateSuspended` is true;
  // otherwise the most derived constructor calls Resume() as its last step.
  explicit TVLMWorkerThread(void* AParent);

  // The loop body, run once in the worker thread. It calls BeginPass() before every pass and
  // Pause() after it, and returns when either gives false.
  virtual void Execute() = 0;

  // Waits while suspended; false when terminated (the loop must end), true to run a pass.
  bool BeginPass();
  // Counts the pass just run as completed, then sleeps `Duration` unless terminated meanwhile;
  // false when terminated.
  bool Pause(std::chrono::milliseconds Duration);

  // Terminates and waits (plain). For the most derived destructor.
  void Stop();

  void* FParent;

 private:
  void Run();

  mutable std::mutex FLock;
  std::condition_variable FWake;  // suspend/resume/terminate changes
  std::condition_variable FFinishedCv;
  mutable std::condition_variable FPassDoneCv;
  bool FStarted = false;
  bool FSuspended = true;
  bool FTerminated = false;
  bool FFinished = false;
  unsigned long FPasses = 0;
  unsigned long FPassesDone = 0;
  std::thread FThread;
};

// A worker that runs `Pass`, then pauses `Period`, until it is terminated; for loops that need
// no class of their own. Starts with Resume(); the destructor terminates and waits.
class TVLMLoopThread final : public TVLMWorkerThread {
 public:
  TVLMLoopThread(std::function<void()> Pass, std::chrono::milliseconds Period);
  ~TVLMLoopThread() override;

 protected:
  void Execute() override;

 private:
  const std::function<void()> FPass;
  const std::chrono::milliseconds FPeriod;
};
