/*
 * Holds the writer's backlog under one mutex. Push appends a pass and folds any overflow. TakeAll
 * and TakeOldest hand work to the writer, and PutBack returns unwritten work ahead of anything
 * newer. FoldOverflow and FoldFront run only with the lock held. FFolding remembers that folding
 * began, so only the first fold after the queue empties is reported.
 */
#include "service/VLMRecordQueue.h"

#include <iterator>
#include <utility>

bool TVLMRecordQueue::Push(TVLMRecordedPass&& Pass) {
  std::lock_guard lock(FLock);
  FWaiting.Passes.push_back(std::move(Pass));
  return FoldOverflow();
}

void TVLMRecordQueue::TakeAll(TVLMBacklog& Out) {
  std::lock_guard lock(FLock);
  if (FWaiting.Empty()) return;  // the common look: nothing to move
  // This assignment overwrites `Out`, which is why it must be empty. FWaiting is reset explicitly
  // rather than left in a moved-from state.
  Out = std::move(FWaiting);
  FWaiting = TVLMBacklog{};
}

void TVLMRecordQueue::TakeOldest(size_t Keep, TVLMBacklog& Out) {
  std::lock_guard lock(FLock);
  // With Keep at or above the count, even the folds stay where they are.
  if (FWaiting.Passes.size() <= Keep) return;
  Out.FoldedChanges = std::move(FWaiting.FoldedChanges);
  Out.Folds = std::move(FWaiting.Folds);
  Out.ApplicationFolds = std::move(FWaiting.ApplicationFolds);
  Out.FoldedPasses = std::exchange(FWaiting.FoldedPasses, 0);
  // The clears give known-empty containers after the moves.
  FWaiting.FoldedChanges.clear();
  FWaiting.Folds.clear();
  FWaiting.ApplicationFolds.clear();
  // With 10 passes and Keep 3, `end` is the seventh pass: seven move out and the newest three
  // remain.
  const auto end =
      FWaiting.Passes.begin() + static_cast<std::ptrdiff_t>(FWaiting.Passes.size() - Keep);
  Out.Passes.assign(std::make_move_iterator(FWaiting.Passes.begin()), std::make_move_iterator(end));
  FWaiting.Passes.erase(FWaiting.Passes.begin(), end);
}

bool TVLMRecordQueue::PutBack(TVLMBacklog&& Unwritten) {
  std::lock_guard lock(FLock);
  if (Unwritten.Empty()) {
    // An empty put-back means everything was written. Folding is cleared only if nothing arrived
    // meanwhile, so the next fold is reported again.
    if (FWaiting.Empty()) FFolding = false;
    return false;
  }
  // What comes back is older than anything pushed meanwhile: it goes first. Folded sums of the
  // same adapter and month simply add up.
  Unwritten.FoldedChanges.insert(Unwritten.FoldedChanges.end(),
                                 std::make_move_iterator(FWaiting.FoldedChanges.begin()),
                                 std::make_move_iterator(FWaiting.FoldedChanges.end()));
  // Sums of the same key add up, and keys only in FWaiting are created by operator[].
  for (const auto& [key, sums] : FWaiting.Folds) {
    TVLMFoldedSums& into = Unwritten.Folds[key];
    into.Out += sums.Out;
    into.In += sums.In;
    into.Count += sums.Count;
  }
  for (auto& [key, fold] : FWaiting.ApplicationFolds) {
    TVLMApplicationFold& into = Unwritten.ApplicationFolds[key];
    // The newer pass's display name wins.
    into.Name = std::move(fold.Name);
    into.In += fold.In;
    into.Out += fold.Out;
  }
  Unwritten.FoldedPasses += FWaiting.FoldedPasses;
  Unwritten.Passes.insert(Unwritten.Passes.end(), std::make_move_iterator(FWaiting.Passes.begin()),
                          std::make_move_iterator(FWaiting.Passes.end()));
  FWaiting = std::move(Unwritten);
  // The combined backlog may exceed the bound, so folding is applied again.
  return FoldOverflow();
}

bool TVLMRecordQueue::FoldOverflow() {
  // FFolding stays set until PutBack sees the queue empty.
  if (FWaiting.Passes.size() <= FBound) return false;
  while (FWaiting.Passes.size() > FBound) FoldFront();
  const bool began = !FFolding;
  FFolding = true;
  return began;
}

void TVLMRecordQueue::FoldFront() {
  // FBound is at least 1, so FoldOverflow calls this only when at least one pass exists.
  TVLMRecordedPass& pass = FWaiting.Passes.front();
  for (auto& change : pass.Changes) FWaiting.FoldedChanges.push_back(std::move(change));
  for (const auto& sample : pass.Samples) {
    TVLMFoldedSums& sums = FWaiting.Folds[TVLMFoldKey{sample.Key, pass.Year, pass.Month}];
    sums.Out += sample.DataOut;
    sums.In += sample.DataIn;
    sums.Count += 1;
  }
  for (auto& app : pass.Applications) {
    // Local samples use adapter key 0, so a day's local bytes merge whatever their Key. Path and
    // Group are moved because the pass is popped below.
    TVLMApplicationFold& fold = FWaiting.ApplicationFolds[TVLMApplicationFoldKey{
        app.Local ? 0 : app.Key, pass.Year, pass.Month, pass.Day, std::move(app.Path),
        std::move(app.Group), app.Local}];
    fold.Name = std::move(app.Name);
    fold.In += app.In;
    fold.Out += app.Out;
  }
  // A pass that carries only interface changes contributes its changes but is not counted.
  if (pass.Sampled) {
    ++FWaiting.FoldedPasses;
    // The run total never decreases, while FWaiting.FoldedPasses leaves with the backlog the
    // writer takes.
    ++FFoldedPasses;
  }
  FWaiting.Passes.pop_front();
}

size_t TVLMRecordQueue::PendingPasses() const {
  std::lock_guard lock(FLock);
  return FWaiting.Passes.size();
}

uint64_t TVLMRecordQueue::FoldedPasses() const {
  std::lock_guard lock(FLock);
  return FFoldedPasses;
}
