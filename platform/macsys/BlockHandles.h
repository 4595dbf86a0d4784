#pragma once
// Memory blocks named in 32-bit address fields of parameter records (the
// bundles' parameter blocks): the field carries a handle of the machine's
// handle table, and the receiver resolves it together with the size it needs.
#include <cstddef>
#include <cstdint>

namespace emu {
class Machine;
}

namespace macsys {

// Registers a block for the lifetime of this object.
class BlockHandle {
 public:
  BlockHandle(void* data, std::size_t size);  // on the current machine
  BlockHandle(emu::Machine& machine, void* data, std::size_t size);
  ~BlockHandle();
  BlockHandle(const BlockHandle&) = delete;
  BlockHandle& operator=(const BlockHandle&) = delete;
  std::uint32_t Handle() const { return handle_; }

 private:
  struct Block {
    void* data;
    std::size_t size;
  };
  friend void* ResolveBlock(emu::Machine&, std::uint32_t, std::size_t);
  emu::Machine* machine_;
  Block block_;
  std::uint32_t handle_ = 0;
};

// The block's memory when the handle names a block of at least minSize
// bytes; null otherwise (0, stale, another kind of handle, too small).
void* ResolveBlock(emu::Machine& machine, std::uint32_t handle, std::size_t minSize);
void* ResolveBlock(std::uint32_t handle, std::size_t minSize);  // on the current machine

}  // namespace macsys
