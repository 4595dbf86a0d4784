/*
 * Keeps one machine's pool accounting and the events pending on kernel objects. Allocate hands out
 * a kept or a new block and records it in blocks_; Free checks the address and tag there, cancels
 * what is still pending inside the block, then keeps it for reuse or returns it to the heap. The
 * two maps meet in Free, which looks up pending_ by the block's address range. Refused calls
 * report through KernelAssert and return false, so a handler that returns leaves the block
 * allocated.
 */
#include "platform/nt/Kernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/nt/DriverObject.h"
#include "platform/nt/Ke.h"
#include "platform/world/Poison.h"

namespace emu::nt {

namespace {
// Takes the low byte first, the reverse of PoolTag: 0x206B6444 gives 'D' (0x44), 'd', 'k' and a
// space.
std::string TagText(ULONG tag) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
  return s;
}
}  // namespace

KernelState::~KernelState() {
  // Events go first, since they may refer to objects inside the blocks freed below. Without a
  // current world there is nothing to cancel them in.
  if (World* w = World::Current())
    for (auto& [object, p] : pending_)
      if (p.event) w->Cancel(p.event);
  pending_.clear();
  for (auto& [address, info] : blocks_) std::free(const_cast<void*>(address));
  blocks_.clear();
  for (auto& [bytes, list] : cached_)
    for (void* p : list) {
      UnpoisonReused(p, bytes);
      std::free(p);
    }
}

void* KernelState::TakeCached(SIZE_T bytes) {
  auto it = cached_.find(bytes);
  if (it == cached_.end() || it->second.empty()) return nullptr;
  void* p = it->second.back();
  it->second.pop_back();
  UnpoisonReused(p, bytes);
  return p;
}

// False leaves the block with the caller, who must free it: it is over 16 KiB, or 16 blocks of its
// size are kept already.
bool KernelState::Cache(void* block, SIZE_T bytes) {
  if (bytes > kCachedBlockLimit) return false;
  auto& list = cached_[bytes];
  if (list.size() >= kCachedPerSize) return false;
  PoisonKept(block, bytes);
  list.push_back(block);
  return true;
}

void* KernelState::Allocate(int poolType, SIZE_T bytes, ULONG tag) {
  // Failed attempts count too, so the numbers in failAt_ refer to calls, not to successes.
  std::uint64_t number = ++allocations_;
  auto hit = std::find(failAt_.begin(), failAt_.end(), number);
  if (failAll_ || hit != failAt_.end()) {
    if (hit != failAt_.end()) failAt_.erase(hit);
    ++failed_;
    return nullptr;
  }
  // A request for 0 bytes still gets a distinct address; the record keeps the 0, so
  // OutstandingBytes is not inflated.
  SIZE_T size = bytes ? bytes : 1;
  void* p = TakeCached(size);
  if (!p) p = std::malloc(size);
  if (!p) return nullptr;
  std::memset(p, 0xA5, size);
  spareBlocks_.Put(blocks_, p, PoolBlockInfo{p, bytes, tag, poolType});
  return p;
}

bool KernelState::Free(void* block, ULONG tag) {
  if (!block) {
    KernelAssert("pool free of a null pointer");
    return false;
  }
  auto it = blocks_.find(block);
  if (it == blocks_.end()) {
    KernelAssert("pool free of an address that is no pool block (double free?)");
    return false;
  }
  if (tag && it->second.tag != tag) {
    KernelAssert("pool block freed with tag '" + TagText(tag) + "', allocated with '" + TagText(it->second.tag) + "'");
    return false;
  }
  auto* begin = static_cast<const char*>(block);
  auto* end = begin + it->second.bytes;
  // Searched again each time: the assertion's handler may add or remove pending objects.
  while (true) {
    auto p = pending_.lower_bound(static_cast<const void*>(begin));
    if (p == pending_.end() || static_cast<const char*>(p->first) >= end) break;
    // Copied because the erase destroys the entry, while its event and kind are needed after it.
    Pending held = p->second;
    pending_.erase(p);
    if (held.event)
      if (World* w = World::Current()) w->Cancel(held.event);
    KernelAssert(std::string("pool block freed while it holds a pending ") + held.kind);
  }
  // Read before the extract below invalidates the iterator, and with the same minimum of 1 as in
  // Allocate, so that the block returns to the list of its real size.
  SIZE_T size = std::max<SIZE_T>(it->second.bytes, 1);
  spareBlocks_.Keep(blocks_.extract(it));
  if (!Cache(block, size)) std::free(block);
  return true;
}

const PoolBlockInfo* KernelState::FindBlock(const void* address) const {
  auto it = blocks_.find(address);
  if (it != blocks_.end()) return &it->second;
  // An address inside a block: the block that starts below it and reaches past it.
  auto* a = static_cast<const char*>(address);
  for (const auto& [start, info] : blocks_) {
    auto* begin = static_cast<const char*>(start);
    if (begin <= a && a < begin + std::max<SIZE_T>(info.bytes, 1)) return &info;
  }
  return nullptr;
}

void KernelState::FailNthAllocation(std::uint64_t n) {
  // With 1 allocation made, n = 2 stores 3: the next call succeeds and the one after it fails. 0
  // asks for nothing.
  if (n) failAt_.push_back(allocations_ + n);
}

void KernelState::ClearFailures() {
  failAt_.clear();
  failAll_ = false;
}

std::size_t KernelState::OutstandingBlocks(ULONG tag) const {
  return static_cast<std::size_t>(
      std::count_if(blocks_.begin(), blocks_.end(), [tag](const auto& b) { return b.second.tag == tag; }));
}

SIZE_T KernelState::OutstandingBytes() const {
  SIZE_T n = 0;
  for (const auto& [a, info] : blocks_) n += info.bytes;
  return n;
}

std::vector<PoolBlockInfo> KernelState::Blocks() const {
  std::vector<PoolBlockInfo> v;
  for (const auto& [a, info] : blocks_) v.push_back(info);
  std::sort(v.begin(), v.end(), [](const PoolBlockInfo& x, const PoolBlockInfo& y) {
    return std::less<const void*>()(x.address, y.address);
  });
  return v;
}

void KernelState::AddPending(const void* object, std::uint64_t event, const char* kind) {
  pending_[object] = Pending{event, kind};
}

bool KernelState::RemovePending(const void* object) { return pending_.erase(object) != 0; }

KernelState& DetachedKernel() {
  static KernelState detached;
  return detached;
}

std::string ServiceNameOf(const DRIVER_OBJECT* driver) {
  if (!driver || !driver->DriverName.Buffer) return {};
  std::string name;
  // Length is in bytes, so it is divided by the character size.
  for (USHORT i = 0; i < driver->DriverName.Length / sizeof(WCHAR); ++i)
    name += static_cast<char>(driver->DriverName.Buffer[i]);
  auto slash = name.rfind('\\');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace emu::nt
