/*
 * Lets a 32-bit field stand for a block of memory: the constructor enters the block in the
 * machine's handle table, the destructor takes it out, and ResolveBlock turns a handle back into
 * the address in between. The memory itself stays the caller's and must outlive the BlockHandle.
 */
#include "platform/macsys/BlockHandles.h"

#include "platform/world/World.h"

namespace macsys {

namespace {
constexpr std::uint32_t kBlockTag = 0x424C4B20;  // 'BLK '
}

BlockHandle::BlockHandle(void* data, std::size_t size) : BlockHandle(emu::ThisMachine(), data, size) {}

BlockHandle::BlockHandle(emu::Machine& machine, void* data, std::size_t size) : machine_(&machine), block_{data, size} {
  // The table gets the address of a member, so the object must stay where it is until the
  // destructor removes the entry; copying is deleted for that reason.
  handle_ = machine_->Handles().Add(&block_, kBlockTag);
}

BlockHandle::~BlockHandle() { machine_->Handles().Remove(handle_); }

void* ResolveBlock(emu::Machine& machine, std::uint32_t handle, std::size_t minSize) {
  if (handle == 0) return nullptr;
  auto* b = machine.Handles().Resolve<BlockHandle::Block>(handle, kBlockTag);
  // The exact size is enough: a block of 16 bytes resolves for a minSize of 16 but gives null for
  // 20.
  if (!b || b->size < minSize) return nullptr;
  return b->data;
}

void* ResolveBlock(std::uint32_t handle, std::size_t minSize) {
  emu::Machine* m = emu::CurrentMachine();
  // Without a current machine the result is null, whereas the constructor without a machine
  // argument goes through ThisMachine.
  return m ? ResolveBlock(*m, handle, minSize) : nullptr;
}

}  // namespace macsys
