// What the ledger's reader keeps per socket and interface from one read to the next: a flat
// open-addressing table (linear probing, deletion by shifting the following entries back, no
// tombstones). A read looks up every flow of the kernel's map, ten thousand and more; a
// node-based map costs a bucket and a node, two cache misses, per flow, this table one.
//
// Threads: one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

template <typename Value>
class TVLMFlowTable {
 public:
  // The value of a flow; a new flow's is value-initialised. Valid until the next call that
  // adds or erases.
  Value& operator()(uint64_t Cookie, uint32_t IfIndex) {
    if ((FSize + 1) * 4 > FSlots.size() * 3) Grow();
    size_t i = Home(Cookie, IfIndex);
    while (FSlots[i].Used) {
      if (FSlots[i].Cookie == Cookie && FSlots[i].IfIndex == IfIndex) return FSlots[i].V;
      i = (i + 1) & FMask;
    }
    FSlots[i] = TSlot{Cookie, IfIndex, true, Value{}};
    ++FSize;
    return FSlots[i].V;
  }

  // Null when the flow is not in the table.
  const Value* Find(uint64_t Cookie, uint32_t IfIndex) const {
    if (FSlots.empty()) return nullptr;
    for (size_t i = Home(Cookie, IfIndex); FSlots[i].Used; i = (i + 1) & FMask)
      if (FSlots[i].Cookie == Cookie && FSlots[i].IfIndex == IfIndex) return &FSlots[i].V;
    return nullptr;
  }

  void Erase(uint64_t Cookie, uint32_t IfIndex) {
    if (FSlots.empty()) return;
    size_t i = Home(Cookie, IfIndex);
    for (;; i = (i + 1) & FMask) {
      if (!FSlots[i].Used) return;
      if (FSlots[i].Cookie == Cookie && FSlots[i].IfIndex == IfIndex) break;
    }
    // Every entry after the hole that may not sit beyond it (its home is not in the circular
    // range between the hole and itself) moves into it, so that no lookup stops short.
    for (size_t j = (i + 1) & FMask; FSlots[j].Used; j = (j + 1) & FMask) {
      const size_t home = Home(FSlots[j].Cookie, FSlots[j].IfIndex);
      if (((j - home) & FMask) >= ((j - i) & FMask)) {
        FSlots[i] = FSlots[j];
        i = j;
      }
    }
    FSlots[i].Used = false;
    --FSize;
  }

  size_t Size() const { return FSize; }

 private:
  struct TSlot {
    uint64_t Cookie = 0;
    uint32_t IfIndex = 0;
    bool Used = false;
    Value V{};
  };

  size_t Home(uint64_t Cookie, uint32_t IfIndex) const {
    // Cookies are handed out in sequence: multiplied so that neighbours spread over the table.
    const uint64_t h = (Cookie ^ (uint64_t{IfIndex} << 40)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & FMask;
  }

  void Grow() {
    std::vector<TSlot> old;
    old.swap(FSlots);
    FSlots.assign(old.empty() ? 64 : old.size() * 2, TSlot{});
    FMask = FSlots.size() - 1;
    FSize = 0;
    for (const TSlot& s : old)
      if (s.Used) (*this)(s.Cookie, s.IfIndex) = s.V;
  }

  std::vector<TSlot> FSlots;
  size_t FMask = 0;
  size_t FSize = 0;
};
