// A stand-in for the GUI's main thread in engine tests: RunAndWait queues the call and blocks
// until the test serves it (on the test's own thread) or releases the invoker, exactly the
// situation of a worker waiting on an event loop that is busy elsewhere.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "desktop/VLMMainThreadInvoker.h"

class ManualMainThread final : public TVLMMainThreadInvoker {
 public:
  bool RunAndWait(const std::function<void()>& Call) override {
    std::unique_lock lock(mutex_);
    if (released_) return false;
    Item item{&Call};
    queue_.push_back(&item);
    ++posted_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return item.done || released_; });
    if (!item.done) std::erase(queue_, &item);
    return item.ran;
  }

  void Release() override {
    std::lock_guard lock(mutex_);
    released_ = true;
    ++releases_;
    changed_.notify_all();
  }

  // Runs the queued calls on the calling thread; returns how many ran.
  int Serve() {
    std::unique_lock lock(mutex_);
    int n = 0;
    while (!queue_.empty()) {
      Item* item = queue_.front();
      queue_.pop_front();
      lock.unlock();
      (*item->call)();
      lock.lock();
      item->ran = item->done = true;
      ++n;
      changed_.notify_all();
    }
    return n;
  }

  // Waits until at least `n` calls have been queued in total.
  void WaitPosted(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return posted_ >= n; });
  }

  int Releases() {
    std::lock_guard lock(mutex_);
    return releases_;
  }

 private:
  struct Item {
    const std::function<void()>* call;
    bool ran = false;
    bool done = false;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item*> queue_;
  bool released_ = false;
  int posted_ = 0;
  int releases_ = 0;
};
