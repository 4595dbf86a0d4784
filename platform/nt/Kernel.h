#pragma once
// Per-machine kernel state behind the NT services: pool accounting with
// failure injection, and the world events of pending DPCs, timers and work
// items. Tests read it through KernelOf(machine).
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/nt/NtDef.h"
#include "platform/world/Machine.h"
#include "platform/world/FlatMap.h"
#include "platform/world/SpareNodes.h"
#include "platform/world/World.h"

namespace emu::nt {

struct PoolBlockInfo {
  const void* address;
  SIZE_T bytes;
  ULONG tag;
  int type;
};

class KernelState {
 public:
  KernelState() = default;
  ~KernelState();
  KernelState(const KernelState&) = delete;
  KernelState& operator=(const KernelState&) = delete;

  // ---- pool ----
  void* Allocate(int poolType, SIZE_T bytes, ULONG tag);
  // False (after a kernel assertion) for an unknown block or a wrong tag
  // (tag 0 accepts any).
  bool Free(void* block, ULONG tag);
  const PoolBlockInfo* FindBlock(const void* address) const;  // the block holding the address

  // Failure injection: the n-th allocation from now (1 = the next) fails.
  void FailNthAllocation(std::uint64_t n);
  // Every allocation fails while set.
  void FailAllAllocations(bool fail) { failAll_ = fail; }
  void ClearFailures();
  std::uint64_t AllocationCount() const { return allocations_; }
  std::uint64_t FailedAllocations() const { return failed_; }

  std::size_t OutstandingBlocks() const { return blocks_.size(); }
  std::size_t OutstandingBlocks(ULONG tag) const;
  SIZE_T OutstandingBytes() const;
  std::vector<PoolBlockInfo> Blocks() const;  // in address order

  // ---- pending kernel objects (DPCs, timers, work items) ----
  // Records the world event that will run for the object; pool freed while
  // it holds a pending object is a kernel assertion (and the event is
  // cancelled so that it cannot touch freed memory).
  void AddPending(const void* object, std::uint64_t event, const char* kind);
  bool RemovePending(const void* object);  // false when it was not pending
  std::size_t PendingObjects() const { return pending_.size(); }

 private:
  struct Pending {
    std::uint64_t event;
    const char* kind;
  };
  // Freed blocks kept by size for the next allocation of that size.
  static constexpr SIZE_T kCachedBlockLimit = 16 * 1024;
  static constexpr std::size_t kCachedPerSize = 16;
  void* TakeCached(SIZE_T bytes);
  bool Cache(void* block, SIZE_T bytes);
  FlatMap<SIZE_T, std::vector<void*>> cached_;

  std::unordered_map<const void*, PoolBlockInfo> blocks_;  // by address
  FlatMap<const void*, Pending> pending_;
  SpareNodes<decltype(blocks_)> spareBlocks_;
  std::uint64_t allocations_ = 0;
  std::uint64_t failed_ = 0;
  std::vector<std::uint64_t> failAt_;  // absolute allocation numbers
  bool failAll_ = false;
};

inline KernelState& KernelOf(Machine& machine) { return machine.Local<KernelState>(); }
// Of the current machine; outside any machine (plain unit tests), one of its own.
KernelState& DetachedKernel();
inline KernelState& Kernel() {
  if (Machine* m = CurrentMachine()) return KernelOf(*m);
  return DetachedKernel();
}

}  // namespace emu::nt
