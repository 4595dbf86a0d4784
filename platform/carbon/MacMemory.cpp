/*
 * Builds relocatable blocks on the C heap. Each handle points at the data pointer inside a small
 * heap record that also holds the size, so the handle stays the same when the data moves. Creating
 * and resizing record their outcome per thread for MemError, and the other calls leave it alone.
 */
#include "platform/carbon/MacMemory.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The master pointer comes first, so a handle is also the block's address.
struct Block {
  char* data;
  Size size;
};

thread_local OSErr gMemError = noErr;

Block* BlockOf(Handle h) { return reinterpret_cast<Block*>(h); }

Handle Allocate(Size size, bool clear) {
  if (size < 0) {
    gMemError = memFullErr;
    return nullptr;
  }
  auto* b = new (std::nothrow) Block{nullptr, size};
  // The spare byte keeps a request for 0 bytes from reaching the allocator as zero, where a null
  // result could be mistaken for failure.
  char* data = b ? static_cast<char*>(clear ? std::calloc(1, static_cast<std::size_t>(size) + 1)
                                            : std::malloc(static_cast<std::size_t>(size) + 1))
                 : nullptr;
  if (!data) {
    delete b;
    gMemError = memFullErr;
    return nullptr;
  }
  b->data = data;
  gMemError = noErr;
  return &b->data;
}

}  // namespace

Handle NewHandle(Size size) { return Allocate(size, false); }
Handle NewHandleClear(Size size) { return Allocate(size, true); }

void DisposeHandle(Handle h) {
  if (!h) return;
  Block* b = BlockOf(h);
  std::free(b->data);
  delete b;
}

Size GetHandleSize(Handle h) { return h ? BlockOf(h)->size : 0; }

void SetHandleSize(Handle h, Size size) {
  if (!h || size < 0) {
    gMemError = memFullErr;
    return;
  }
  Block* b = BlockOf(h);
  char* data = static_cast<char*>(std::realloc(b->data, static_cast<std::size_t>(size) + 1));
  // A failed realloc leaves the old data in place, so pointer and size stay as they were.
  if (!data) {
    gMemError = memFullErr;
    return;
  }
  // Only the growth is zeroed: going from 4 to 10 bytes clears bytes 4 to 9. Pointers taken from
  // the handle earlier may be stale after this call.
  if (size > b->size) std::memset(data + b->size, 0, static_cast<std::size_t>(size - b->size));
  b->data = data;
  b->size = size;
  gMemError = noErr;
}

void HLock(Handle) {}
void HUnlock(Handle) {}
void HLockHi(Handle) {}
OSErr MemError() { return gMemError; }
void BlockMoveData(const void* src, void* dst, Size count) {
  if (count > 0) std::memmove(dst, src, static_cast<std::size_t>(count));
}

OSErr PtrToHand(const void* src, Handle* out, Size size) {
  if (!out) return paramErr;
  *out = NewHandle(size);
  if (!*out) return memFullErr;
  if (size > 0) std::memcpy(**out, src, static_cast<std::size_t>(size));
  return noErr;
}
