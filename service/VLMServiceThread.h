// The service's worker: one sampling pass of every adapter at the start of every period, on the
// clock, until it is asked to stop. The pause waits on a condition variable, so a stop request ends
// it at once; a pass in progress is always finished first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class TVLMServiceSystem;

class TVLMServiceThread {
 public:
  // Created suspended: nothing runs until Start.
  TVLMServiceThread(TVLMServiceSystem* AParent, std::chrono::milliseconds Period);
  // Asks the worker to stop and waits until its current pass has ended.
  ~TVLMServiceThread();
  TVLMServiceThread(const TVLMServiceThread&) = delete;
  TVLMServiceThread& operator=(const TVLMServiceThread&) = delete;

  void Start();
  // Asks the worker to stop; does not wait.
  void Terminate();
  bool Terminated() const;

  // Number of passes completed so far, and a wait for a number of them (for whoever needs to
  // know that recording has happened, e.g. tests). True when reached before the time-out.
  uint64_t PassCount() const;
  bool WaitForPasses(uint64_t Count, std::chrono::milliseconds Timeout) const;

 private:
  void Execute();

  TVLMServiceSystem* FParent;  // not owned
  const std::chrono::milliseconds FPeriod;
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;  // a stop request or a completed pass
  bool FTerminated = false;
  uint64_t FPasses = 0;
  std::thread FThread;
};
