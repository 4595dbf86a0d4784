// Receive buffers of an application, shared by both back ends.
#include <algorithm>
#include <cstring>

#include "windows/capi2032/CapiDll.h"
#include "windows/capitrace/CapiMessage.h"

namespace capi2032 {

namespace {

using namespace capi;

// DATA_B3_IND blocks kept per connection at most (the CAPI window).
constexpr std::size_t kMaxWindow = 7;
// Caps the held blocks of one pool, however many connections the application registered for.
constexpr std::size_t kMaxHeldBlocks = 256;

}  // namespace

// Sets the held limit from the registration: 2 connections of 7 blocks allow 14, 2 of 10 also
// allow 14 because the window is cut to 7, and zeros count as 1. Existing buffers are destroyed,
// so pointers given out before are dead afterwards.
void RxPool::Init(std::size_t count, std::uint16_t maxLogicalConnection, std::uint16_t maxBDataBlocks) {
  buffers.clear();
  handedOut = nullptr;
  heldCount = 0;
  std::size_t window = std::clamp<std::size_t>(maxBDataBlocks, 1, kMaxWindow);
  heldLimit = std::min(kMaxHeldBlocks, window * std::max<std::size_t>(maxLogicalConnection, 1));
  for (std::size_t i = 0; i < count; ++i) buffers.push_back(std::make_unique<RxBuffer>());
}

// Does not mark the buffer it returns: until GiveOut does, the next call finds the same one.
// Returns null when the pool may not grow and nothing is held.
RxBuffer* RxPool::Free() {
  for (auto& b : buffers)
    if (b->use == RxBuffer::Use::kFree) return b.get();
  std::size_t held = 0;
  for (auto& b : buffers) held += b->use == RxBuffer::Use::kHeld;
  if (held < heldLimit && buffers.size() < kMaxHeldBlocks + 2) {
    buffers.push_back(std::make_unique<RxBuffer>());
    return buffers.back().get();
  }
  // The application holds more data blocks than it registered for: the
  // oldest goes back into use.
  RxBuffer* oldest = nullptr;
  for (auto& b : buffers)
    if (b->use == RxBuffer::Use::kHeld && (!oldest || b->heldSince < oldest->heldSince)) oldest = b.get();
  if (oldest) {
    DBGPrint(kTraceError, "ERROR: More than %u DATA_B3_IND blocks held, the oldest (NCCI $%08X Hdl %u) is reused.",
             static_cast<unsigned>(heldLimit), oldest->ncci, oldest->handle);
    oldest->use = RxBuffer::Use::kFree;
  }
  return oldest;
}

// DATA_B3_RESP frees the block with its NCCI and handle; DISCONNECT_B3_RESP frees whatever that
// NCCI still holds. The length is checked before the fields are read.
void RxPool::NoteResponse(const std::uint8_t* message, std::size_t length) {
  if (length < kMinMessageLength) return;
  std::uint16_t command = CommandWord(message[kOffsetCommand], message[kOffsetSubcommand]);
  bool anyHandle = command == kDisconnectB3Resp;
  if (!anyHandle && !(command == kDataB3Resp && length >= kDataB3RespLength)) return;
  std::uint32_t ncci = GetU32(message + kOffsetAddress);
  std::uint16_t handle = anyHandle ? 0 : GetU16(message + kOffsetConfDataHandle);
  for (auto& b : buffers)
    if (b->use == RxBuffer::Use::kHeld && b->ncci == ncci && (anyHandle || b->handle == handle))
      b->use = RxBuffer::Use::kFree;
}

// Ends the life of the last message that was not data. It has to run before Free, which otherwise
// passes over that buffer; held data blocks wait for their response.
void RxPool::NextGet() {
  if (handedOut) handedOut->use = RxBuffer::Use::kFree;
  handedOut = nullptr;
}

std::uint8_t* RxPool::GiveOut(RxBuffer* b, std::uint16_t applId) {
  std::uint8_t* raw = b->bytes + 8;
  std::uint8_t* message;
  if (raw[kOffsetCommand] == kDataB3 && raw[kOffsetSubcommand] == kInd) {
    // The 64-bit form: the data stays where it arrived, behind the 30 octets.
    std::memmove(b->bytes, raw, kDataB3Length);
    message = b->bytes;
    // The 22-octet header moved down by 8 octets, so the data at raw + 22 is at bytes + 30,
    // directly behind the longer header.
    PutU16(message + kOffsetLength, kDataB3Length64);
    PutU32(message + kOffsetData, 0);
    PutU64(message + kOffsetData64, reinterpret_cast<std::uintptr_t>(b->bytes + kDataB3Length64));
    b->use = RxBuffer::Use::kHeld;
    b->ncci = GetU32(message + kOffsetAddress);
    b->handle = GetU16(message + kOffsetDataHandle);
    b->heldSince = ++heldCount;
  } else {
    message = raw;
    b->use = RxBuffer::Use::kHandedOut;
    handedOut = b;
  }
  PutU16(message + kOffsetApplId, applId);
  return message;
}

}  // namespace capi2032
