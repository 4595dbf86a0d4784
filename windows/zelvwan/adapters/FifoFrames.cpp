// The FIFO frame layers: start, firmware load, the receive loop, sending
// frames, hang check, reset and halt, shared by the three families.
#include "windows/zelvwan/adapters/FifoFrames.h"

#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Link.h"
#include "windows/zelvwan/core/Miniport.h"
#include "windows/zelvwan/core/Text.h"

namespace zelvwan {

using layer::Be16;
using layer::Le16;
using layer::Le32;
using layer::PutLe16;
using layer::PutLe32;

namespace {

// Drives cards that exchange frames with the host through ring FIFOs in card memory. Fifo_InitPci
// finds and maps a PCI card, Fifo_Start installs the operations and loads the firmware, and the
// first DPC that can read the hcb learns where the FIFOs lie. Fifo_Dpc then passes received frames
// to Frame, while outgoing ones go through Fifo_SendFrame to the card or into a waiting ring.
// FifoContext holds the shared state and FifoFamily the register access and card differences.
// HcbKnown guards the FIFOs: it is false from a firmware load until ReadHcb has checked the new
// addresses.
constexpr USHORT kCmdDataB3Req = 0x8086;
// These constants are the two bytes at message offset 4 read as one little-endian word, so the
// subcommand is the high byte: command 0xFF with subcommand 0x82 (IND) reads as 0x82FF.
constexpr USHORT kCmdManufacturerInd = 0x82FF;
constexpr USHORT kCmdManufacturerResp = 0x83FF;
// Card address of the 32-bit product id that Fifo_LoadFirmware writes over the loaded image. It is
// also why a firmware file must have at least 0x204 bytes.
constexpr ULONG kDeviceIdAddress = 0x200;

const char* P(FifoContext* c) { return c->Family->Prefix; }

// Timer callback that repeats the DPC work without an interrupt, for frames that found no buffer
// or no room.
VOID KickTimer(PVOID, PVOID context, PVOID, PVOID) {
  auto* c = static_cast<FifoContext*>(context);
  // Cleared before the DPC runs, because the DPC may need to arm the timer again and ArmKick
  // returns early while the flag is set.
  c->KickArmed = FALSE;
  if (!c->Halting) Fifo_Dpc(c->Adapter);
}

// The receive loop or a send found no room: it runs again shortly, not
// only at the card's next interrupt.
void ArmKick(FifoContext* c) {
  // An armed timer is left alone: setting it again would restart the delay, and frequent sends
  // could keep pushing the retry back. While halting it must not be armed, since the context is
  // about to be freed.
  if (c->KickArmed || c->Halting) return;
  c->KickArmed = TRUE;
  NdisMSetTimer(&c->KickTimer, kFifoKickMs);
}

// The length is compared with the room left instead of adding it to the address, so a huge length
// from the card cannot wrap around. With MemoryEnd 0x10000 and address 0xFFF0, 0x10 bytes pass and
// 0x11 fail.
bool InMemory(FifoContext* c, ULONG address, ULONG length) {
  return address < c->Family->MemoryEnd && length <= c->Family->MemoryEnd - address;
}

// A FIFO's entry count as the card wrote it: usable when 2 ... kFifoMaxEntries.
bool GoodEntries(USHORT n) { return n >= 2 && n <= kFifoMaxEntries; }

// Reads the block in which the firmware publishes its FIFO addresses, and checks it completely
// before the context changes. With free FIFOs it has five fields (receive, send, two free FIFOs,
// dead marker), otherwise seven (receive, send, address and size of both buffers, dead marker). On
// false, HcbKnown stays false and the next DPC tries again.
bool ReadHcb(FifoContext* c) {
  MiniportAdapter* a = c->Adapter;
  const FifoFamily& f = *c->Family;
  ULONG v[7] = {};
  if (!InMemory(c, f.HcbAddress, 4 * f.HcbFields)) {
    DebugPrint(DBG_ERROR, a, nullptr, "%sRead block: Address $%08X out of range!", P(c), f.HcbAddress);
    return false;
  }
  for (ULONG i = 0; i < f.HcbFields; ++i) v[i] = Fifo_Read32(c, f.HcbAddress + 4 * i);
  DebugPrint(DBG_INFO, a, nullptr, "%shcb.receive_fifo=$%08X", P(c), v[0]);
  DebugPrint(DBG_INFO, a, nullptr, "%shcb.send_fifo=$%08X", P(c), v[1]);
  if (f.FreeFifos) {
    DebugPrint(DBG_INFO, a, nullptr, "%shcb.freefifo[0]=$%08X", P(c), v[2]);
    DebugPrint(DBG_INFO, a, nullptr, "%shcb.freefifo[1]=$%08X", P(c), v[3]);
    DebugPrint(DBG_INFO, a, nullptr, "%shcb.dead_magic_addr=$%08X", P(c), v[4]);
  } else {
    DebugPrint(DBG_INFO, a, nullptr, "%shcb.receive_buffer=$%08X", P(c), v[2]);
    DebugPrint(DBG_INFO, a, nullptr, "%shcb.receive_buffer_size=$%08X", P(c), v[3]);
    DebugPrint(DBG_INFO, a, nullptr, "%shcb.send_buffer=$%08X", P(c), v[4]);
    DebugPrint(DBG_INFO, a, nullptr, "%shcb.send_buffer_size=$%08X", P(c), v[5]);
    DebugPrint(DBG_INFO, a, nullptr, "%shcb.dead_magic_addr=$%08X", P(c), v[6]);
  }
  // A zero receive FIFO address means that the firmware has not filled in the block yet, which is
  // a reason to wait and not an error.
  if (v[0] == 0) {
    DebugPrint(DBG_WARNING, a, nullptr, "%shcb still invalid!!", P(c));
    return false;
  }
  // Every FIFO and buffer the hcb names must lie in card memory, every
  // FIFO must have a usable number of entries.
  ULONG fifos[4] = {v[0], v[1], f.FreeFifos ? v[2] : 0, f.FreeFifos ? v[3] : 0};
  // A FIFO starts with a 16-bit read index at +0 and write index at +2, has its entry count at +6
  // and 32-bit entries from +8. With 16 entries it takes 8 + 64 = 72 bytes. The first 8 bytes are
  // checked before the count is read, then the whole FIFO with that count.
  USHORT entries[4] = {};
  for (int i = 0; i < (f.FreeFifos ? 4 : 2); ++i) {
    entries[i] = InMemory(c, fifos[i], 8) ? f.Read16(c, fifos[i] + 6) : 0;
    if (!GoodEntries(entries[i]) || !InMemory(c, fifos[i], 8 + 4 * static_cast<ULONG>(entries[i]))) {
      DebugPrint(DBG_ERROR, a, nullptr, "%shcb: FIFO at $%08X with %d entries unusable", P(c), fifos[i], entries[i]);
      return false;
    }
  }
  ULONG dead = f.FreeFifos ? v[4] : v[6];
  // The send buffer must hold at least one frame of the largest size; otherwise SendBufferPlace
  // could find no place for such a frame even when the buffer is empty.
  if (!f.FreeFifos && (!InMemory(c, v[2], v[3]) || !InMemory(c, v[4], v[5]) || v[5] < kFifoMaxFrame)) {
    DebugPrint(DBG_ERROR, a, nullptr, "%shcb: buffers outside card memory", P(c));
    return false;
  }
  c->ReceiveFifo = v[0];
  c->SendFifo = v[1];
  c->ReceiveEntries = entries[0];
  c->SendEntries = entries[1];
  if (f.FreeFifos) {
    c->FreeFifo[0] = v[2];
    c->FreeFifo[1] = v[3];
    c->FreeEntries[0] = entries[2];
    c->FreeEntries[1] = entries[3];
    DebugPrint(DBG_INFO, a, nullptr, "%sTxFifoSize: Tx=%d  Rx=%d  Free=%d,%d", P(c), entries[1], entries[0], entries[2],
               entries[3]);
  } else {
    c->ReceiveBuffer = v[2];
    c->ReceiveBufferSize = v[3];
    c->SendBuffer = v[4];
    c->SendBufferSize = v[5];
    DebugPrint(DBG_INFO, a, nullptr, "%sTxFifoSize=%d", P(c), entries[1]);
    DebugPrint(DBG_INFO, a, nullptr, "%sRxFifoSize=%d", P(c), entries[0]);
  }
  // A dead marker address outside card memory does not reject the block. It becomes 0, and
  // Fifo_CheckForHang then skips the marker test.
  c->DeadMagicAddr = InMemory(c, dead, 4) ? dead : 0;
  c->SendPosition = 0;
  // Set last, because it lets the senders and the receive loop use the addresses and counts stored
  // above.
  c->HcbKnown = TRUE;
  return true;
}

// Asks the card for its profile with the 16-bit value 1 as payload. Depending on ProfileAtInitLife
// this happens when the hcb becomes known or at INIT_LIFE_IND; the answer arrives in ProfileConf.
void SendProfileRequest(FifoContext* c) {
  UCHAR p[2];
  PutLe16(p, 1);
  Fifo_SendFrame(c, kUsbRouteCapi, TL_PROFILE_REQ, 0, p, sizeof p);
}

// Keeps the card's 64-byte CAPI profile for Fifo_Capability and Fifo_RegisterApplication, then
// reports the card as ready. A shorter answer changes nothing, so the card is not reported ready
// by it.
void ProfileConf(FifoContext* c, const UCHAR* p, ULONG length) {
  MiniportAdapter* a = c->Adapter;
  if (length < 64) {
    DebugPrint(DBG_ERROR, a, nullptr, "%sprofile of %d bytes dropped", P(c), length);
    return;
  }
  NdisMoveMemory(c->Profile, p, 64);
  DebugPrint(DBG_INFO, a, nullptr, "%sCapi Profile:", P(c));
  DebugPrint(DBG_INFO, a, nullptr, "%s   numOfControllers  = %d", P(c), Le16(p));
  DebugPrint(DBG_INFO, a, nullptr, "%s   numOfBChannels    = %d", P(c), Le16(p + 2));
  DebugPrint(DBG_INFO, a, nullptr, "%s   GlobalOptions     = $%08X", P(c), Le32(p + 4));
  DebugPrint(DBG_INFO, a, nullptr, "%s   B1ProtocolSupport = $%08X", P(c), Le32(p + 8));
  DebugPrint(DBG_INFO, a, nullptr, "%s   B2ProtocolSupport = $%08X", P(c), Le32(p + 12));
  DebugPrint(DBG_INFO, a, nullptr, "%s   B3ProtocolSupport = $%08X", P(c), Le32(p + 16));
  if (ZaiIndicateCardReady(a) != NDIS_STATUS_SUCCESS) DebugPrint(DBG_ERROR, a, nullptr, "%sRead queue empty!", P(c));
}

// Formats one firmware trace payload for the ring that Fifo_Debug put into TraceTarget. The same
// text goes to the debug log if the CardTrace registry value is not 0.
void TraceLine(FifoContext* c, const UCHAR* payload, ULONG length) {
  CHAR text[layer::kFirmwareTraceText + 1];
  layer::FirmwareTrace(c->TraceTarget, payload, length, text);
  if (c->CardTrace) DebugPrint(0x200, c->Adapter, nullptr, "%sFWTrace: %s", P(c), text);
}

// A CAPI message from the card straight into a free message buffer. FALSE
// when no buffer is free (the frame stays in the FIFO).
bool Message(FifoContext* c, ULONG address, ULONG length) {
  MiniportAdapter* a = c->Adapter;
  DebugPrint(DBG_INFO, a, nullptr, "%s%s", P(c), c->Family->MessageIndName);
  // True is returned for a bad message too: it means that the FIFO entry is finished with. Keeping
  // a message that can never become valid would block the frames behind it.
  if (length < 12 || length > kMsgAreaSize) {
    DebugPrint(DBG_ERROR, a, nullptr, "%sbad CAPI message (%d bytes) dropped", P(c), length);
    return true;
  }
  IntrQueueBuffer* b = ZaiGetFreeBuffer(a);
  if (!b) {
    DebugPrint(DBG_ERROR, a, nullptr, "%sRead queue empty! Increase IntrBufferCnt!", P(c));
    return false;
  }
  // The length inside the message is checked as well as the frame length, because later code goes
  // by the inner one. 12 bytes are the 8-byte CAPI header and the 4-byte controller, PLCI or NCCI.
  // The buffer has to be given back here, or the free list would shrink with each bad message.
  if (!Fifo_ReadBlock(c, address, b->Message, length) || Le16(b->Message) < 12 || Le16(b->Message) > length) {
    DebugPrint(DBG_ERROR, a, nullptr, "%sbad CAPI message (%d bytes) dropped", P(c), length);
    ZaiReturnFreeBuffer(a, b);
    return true;
  }
  layer::ChannelTable table = FifoChannels(c);
  // The channel table sees the message with the card's own numbers, before the rebasing below.
  layer::UpdateChannels(&table, b->Message, length);
  // The card counts its controllers from its own base, the host across adapters. The field at byte
  // 18 is therefore raised by CapiControllerBase, and Fifo_Write lowers it again in the response:
  // with base 2, a 1 from the card goes up as 3 and comes back as 1. 22 bytes are needed for the
  // field to be complete.
  if (Le16(b->Message + 4) == kCmdManufacturerInd && Le16(b->Message) >= 22 &&
      Le32(b->Message + 12) == zelv::kCapiManufacturerId)
    PutLe32(b->Message + 18, Le32(b->Message + 18) + a->CapiControllerBase);
  b->Kind = kMsgKindCapi;
  // The message must be finished before this call, which hands the buffer to the read queue.
  ZaiQueueBuffer(a, b);
  return true;
}

// Handles the frame of one receive-FIFO entry; FALSE when it must stay.
bool Frame(FifoContext* c, ULONG entry) {
  MiniportAdapter* a = c->Adapter;
  const FifoFamily& f = *c->Family;
  ULONG address = entry;
  if (!f.FreeFifos) {
    // Without free FIFOs an entry is an offset into the receive buffer, not a card address.
    // Testing it against the size first keeps the subtraction from wrapping.
    if (entry >= c->ReceiveBufferSize || c->ReceiveBufferSize - entry < kUsbFrameHeaderSize) {
      DebugPrint(DBG_ERROR, a, nullptr, "%sframe offset $%08X outside the receive buffer, dropped", P(c), entry);
      return true;
    }
    address = c->ReceiveBuffer + entry;
  }
  UCHAR h[kUsbFrameHeaderSize];
  if (!Fifo_ReadBlock(c, address, h, sizeof h)) return true;
  UsbFrameHeader header;
  UsbDecodeFrameHeader(h, &header);
  // Some families use bit 15 of the type for something else, so 0x8003 is handled as 0x0003 there;
  // the log lines still show the raw type.
  USHORT type = f.TypeBit15Ignored ? static_cast<USHORT>(header.Type & 0x7FFF) : header.Type;
  if (type != FW_TRACE_IND)
    DebugPrint(DBG_INFO, a, nullptr, "%sframe @$%08X: S=$%04X  T=$%04X  L=%04X  O=$%04X  E=$%04X", P(c), address,
               header.Route, header.Type, header.Size, header.Offset, header.End);
  // Offset and End count from the byte after the header. Offset 4 and End 24 give 20 payload bytes
  // that start 4 bytes behind the header.
  ULONG length = header.End >= header.Offset ? static_cast<ULONG>(header.End - header.Offset) : 0;
  ULONG payload = address + kUsbFrameHeaderSize + header.Offset;
  // The card wrote these values, so the payload must fit a message area and lie in card memory.
  // Without free FIFOs the frame must also end inside the receive buffer. End is compared with
  // Offset first, as the length is set to 0 when they are reversed.
  bool inside = header.End >= header.Offset && length <= kMsgAreaSize && InMemory(c, payload, length) &&
                (f.FreeFifos || entry + kUsbFrameHeaderSize + header.End <= c->ReceiveBufferSize);
  if (!inside) {
    DebugPrint(DBG_ERROR, a, nullptr, "%sbad frame dropped: type $%04X offset %d end %d", P(c), header.Type,
               header.Offset, header.End);
    return true;
  }
  switch (type) {
    case TL_MESSAGE_CONF:
      // This is the one case whose result can be false, when no message buffer is free; the other
      // frames are finished with in one pass.
      return Message(c, payload, length);
    case TL_REGISTER_CONF:
      DebugPrint(DBG_INFO, a, nullptr, "%sTL_REGISTER_CONF", P(c));
      return true;
    case TL_RELEASE_CONF:
      DebugPrint(DBG_INFO, a, nullptr, "%sTL_RELEASE_CONF", P(c));
      return true;
    case TL_PROFILE_CONF:
    case FW_TRACE_IND: {
      UCHAR data[256];
      // Longer payloads are cut to 256 bytes, which still leaves room for the 64 bytes that
      // ProfileConf needs.
      ULONG n = length < sizeof data ? length : sizeof data;
      Fifo_ReadBlock(c, payload, data, n);
      if (type == TL_PROFILE_CONF)
        ProfileConf(c, data, n);
      else
        TraceLine(c, data, n);
      return true;
    }
    case INIT_LIFE_IND:
    case LIFE_IND: {
      LARGE_INTEGER now;
      KeQuerySystemTime(&now);
      // The first life sign also starts the supervision, since Fifo_CheckForHang ignores a time of
      // 0.
      c->LastLifeInd = now.QuadPart;
      if (type == INIT_LIFE_IND && f.ProfileAtInitLife) SendProfileRequest(c);
      return true;
    }
    default:
      DebugPrint(DBG_WARNING, a, nullptr, "%sunknown Frame Type $%04X", P(c), header.Type);
      return true;
  }
}

// ---- send ----

// Brisotta: a place in the send buffer that no frame still in the send
// FIFO uses.
bool SendBufferPlace(FifoContext* c, USHORT read, USHORT write, ULONG size, ULONG* offset) {
  // Places and sizes are multiples of 4: a frame of 50 bytes takes 52, and the next one starts at
  // a multiple of 4 behind it.
  ULONG rounded = (size + 3) & ~3u;
  ULONG at = (c->SendPosition + 3) & ~3u;
  // A frame is not split at the end of the buffer; it starts again at 0 and the rest stays unused.
  if (at + rounded > c->SendBufferSize) at = 0;
  // Entries from read up to write have not been taken by the card yet. Two ranges overlap when
  // both start before the other's end; one overlap means no room, and the caller tries later.
  for (USHORT i = read; i != write; i = static_cast<USHORT>((i + 1) % c->SendEntries))
    if (at < c->SendPlace[i] + c->SendSize[i] && c->SendPlace[i] < at + rounded) return false;
  *offset = at;
  return true;
}

// OXV3 and BrindelSL: the next frame of a free FIFO.
bool FreeFrame(FifoContext* c, int which, ULONG size, ULONG* address) {
  MiniportAdapter* a = c->Adapter;
  const FifoFamily& f = *c->Family;
  // The roles are reversed compared with the send FIFO: here the card adds entries and moves the
  // write index, while the driver takes them and moves the read index.
  ULONG fifo = c->FreeFifo[which];
  USHORT n = c->FreeEntries[which];
  USHORT read = f.Read16(c, fifo);
  USHORT write = f.Read16(c, fifo + 2);
  DebugPrint(DBG_INFO, a, nullptr, "%s%s read=%d  write=%d", P(c), f.GetSendFrameName, read, write);
  if (read >= n) {
    DebugPrint(DBG_ERROR, a, nullptr, "%s%s read=%d out of FREE_FIFO %d", P(c), f.GetSendFrameName, read, which);
    return false;
  }
  if (write >= n) {
    DebugPrint(DBG_ERROR, a, nullptr, "%s%s write=%d out of FREE_FIFO %d", P(c), f.GetSendFrameName, write, which);
    return false;
  }
  // Equal indexes mean an empty FIFO, so there is no frame to fill and the caller has to wait.
  if (read == write) return false;  // the card has not given a frame back yet
  ULONG frame = Fifo_Read32(c, fifo + 8 + 4 * static_cast<ULONG>(read));
  // The entry counts as taken even if its address turns out to be unusable. Otherwise the same bad
  // entry would be read again at the next attempt.
  f.Write16(c, fifo, static_cast<USHORT>((read + 1) % n));
  if (!InMemory(c, frame, size)) {
    DebugPrint(DBG_ERROR, a, nullptr, "%sWriteMsg AbsFramePtr $%08X out of card RAM", P(c), frame);
    *address = 0;
    return true;  // taken and dropped
  }
  *address = frame;
  return true;
}

// One built frame to the card when it has room: 1 sent, 0 no room, -1
// dropped (a frame address from the card outside its memory).
int PutFrame(FifoContext* c, const UCHAR* frame, ULONG length) {
  MiniportAdapter* a = c->Adapter;
  const FifoFamily& f = *c->Family;
  USHORT n = c->SendEntries;
  USHORT read = f.Read16(c, c->SendFifo);
  USHORT write = f.Read16(c, c->SendFifo + 2);
  // Both indexes come from card memory and are used below to index SendPlace and SendSize, so they
  // must be below the entry count.
  if (read >= n || write >= n) {
    DebugPrint(DBG_ERROR, a, nullptr, "%ssend FIFO index outside the FIFO (read=%d write=%d)", P(c), read, write);
    return -1;
  }
  // One entry stays empty, because equal indexes already mean an empty FIFO: with 8 entries, write
  // 7 and read 0 is full at 7 frames. This is tested before FreeFrame, so that no free frame is
  // taken without an entry to send it in.
  if ((write + 1) % n == read) return 0;  // the card has not taken the frames yet
  ULONG address = 0, entry = 0;
  // The frame header is big-endian, while the CAPI message behind it is little-endian.
  USHORT type = Be16(frame + 6);
  if (f.FreeFifos) {
    // DATA_B3_REQ takes its frame from the second free FIFO, other frames from the first. The
    // length test makes sure that the command word at payload bytes 4 and 5 exists.
    bool data = type == TL_MESSAGE_REQ && length >= kUsbFrameHeaderSize + 6 &&
                Le16(frame + kUsbFrameHeaderSize + 4) == kCmdDataB3Req;
    if (!FreeFrame(c, data ? 1 : 0, length, &address)) return 0;
    if (!address) return -1;
    entry = address;
    DebugPrint(DBG_INFO, a, nullptr, "%sWriteMsg AbsFramePtr=$%08X  write=%d  Type=$%04X", P(c), address, write, type);
  } else {
    if (!SendBufferPlace(c, read, write, length, &entry)) return 0;
    address = c->SendBuffer + entry;
    // Remembered per FIFO entry, so that SendBufferPlace can tell which parts of the buffer the
    // card still has to read.
    c->SendPlace[write] = entry;
    c->SendSize[write] = (length + 3) & ~3u;
    c->SendPosition = entry + length;
    DebugPrint(DBG_INFO, a, nullptr, "%sWriteMsg RelFramePtr=$%08X  AbsFramePtr=$%08X  write=%d  Type=$%04X", P(c),
               entry, address, write, type);
  }
  // The order matters: frame, then FIFO entry, then write index, then notification. The new index
  // is what makes the entry valid for the card, which could otherwise pick up an unfinished frame.
  Fifo_WriteBlock(c, address, frame, length);
  Fifo_Write32(c, c->SendFifo + 8 + 4 * static_cast<ULONG>(write), entry);
  f.Write16(c, c->SendFifo + 2, static_cast<USHORT>((write + 1) % n));
  f.Notify(c);
  return 1;
}

// Sends what waits while the card has room.
void SendWaiting(FifoContext* c) {
  while (c->WaitingCount && c->HcbKnown) {
    FifoWaiting& w = c->Waiting[c->WaitingHead];
    // Only the result 0 keeps the frame at the head. A frame that was dropped (-1) is removed like
    // a sent one, so it does not hold up those behind it.
    int r = PutFrame(c, w.Frame, w.Length);
    if (r == 0) {
      ArmKick(c);
      return;
    }
    c->WaitingHead = (c->WaitingHead + 1) % kFifoWaitingFrames;
    --c->WaitingCount;
  }
}

// Empties the ring by its counters alone; the frame bytes stay and are overwritten later.
void ForgetWaiting(FifoContext* c) {
  c->WaitingHead = 0;
  c->WaitingCount = 0;
}

}  // namespace

// ZaiContext is an untyped pointer, so it is cast only for the card families 2, 6 and 8. The entry
// points get a null pointer for other families, and also before the context is set or after
// Fifo_Halt.
FifoContext* FifoContextOf(MiniportAdapter* adapter) {
  if (!adapter) return nullptr;
  USHORT f = adapter->CardFamily;
  return f == 2 || f == 6 || f == 8 ? static_cast<FifoContext*>(adapter->Zai.ZaiContext) : nullptr;
}

// Builds a small view of the context for the layer functions. It points to the channels and the
// lock in the context and owns neither.
layer::ChannelTable FifoChannels(FifoContext* c) {
  return {c->Adapter, c->Family->Prefix, c->Channels, c->Family->Channels, &c->ChannelLock};
}

// Families without a 32-bit access use two 16-bit ones, with the high half at the lower address:
// 0x1234 at 0x100 and 0x5678 at 0x102 give 0x12345678.
ULONG Fifo_Read32(FifoContext* c, ULONG address) {
  if (c->Family->Read32) return c->Family->Read32(c, address);
  return static_cast<ULONG>(c->Family->Read16(c, address)) << 16 | c->Family->Read16(c, address + 2);
}

VOID Fifo_Write32(FifoContext* c, ULONG address, ULONG value) {
  if (c->Family->Write32) return c->Family->Write32(c, address, value);
  c->Family->Write16(c, address, static_cast<USHORT>(value >> 16));
  c->Family->Write16(c, address + 2, static_cast<USHORT>(value));
}

// Copies card memory in 16-bit accesses on even addresses, with single bytes at an odd start or
// end. Four bytes from 0x101 are one byte at 0x101, a word at 0x102 and a byte at 0x104. When the
// range is not in card memory, the destination stays untouched.
BOOLEAN Fifo_ReadBlock(FifoContext* c, ULONG address, PUCHAR d, ULONG length) {
  if (!InMemory(c, address, length)) {
    DebugPrint(DBG_ERROR, c->Adapter, nullptr, "%sRead block: Address $%08X out of range!", P(c), address);
    return FALSE;
  }
  const FifoFamily& f = *c->Family;
  ULONG i = 0;
  if (address & 1) d[i++] = f.Read8(c, address);
  for (; i + 1 < length; i += 2) {
    USHORT w = f.Read16(c, address + i);
    // The high byte of a word belongs to the lower address, independent of the host's byte order.
    d[i] = static_cast<UCHAR>(w >> 8);
    d[i + 1] = static_cast<UCHAR>(w);
  }
  if (i < length) d[i] = f.Read8(c, address + i);
  return TRUE;
}

// The counterpart of Fifo_ReadBlock with the same split into bytes and words. A range outside card
// memory is refused as a whole, before the first write.
BOOLEAN Fifo_WriteBlock(FifoContext* c, ULONG address, const UCHAR* s, ULONG length) {
  if (!InMemory(c, address, length)) {
    DebugPrint(DBG_ERROR, c->Adapter, nullptr, "%sWrite block: Address $%08X out of range!", P(c), address);
    return FALSE;
  }
  const FifoFamily& f = *c->Family;
  ULONG i = 0;
  if (address & 1) f.Write8(c, address, s[i++]);
  for (; i + 1 < length; i += 2) f.Write16(c, address + i, static_cast<USHORT>(s[i] << 8 | s[i + 1]));
  if (i < length) f.Write8(c, address + i, s[i]);
  return TRUE;
}

// Builds a frame and sends it, or queues it when the card has no room or its hcb is not known yet.
// TRUE therefore means accepted, not yet taken by the card. FALSE means dropped, and the caller
// has to report that where it matters, as Fifo_Write does.
BOOLEAN Fifo_SendFrame(FifoContext* c, USHORT route, USHORT type, ULONG reference, const UCHAR* payload,
                       ULONG payloadLength) {
  MiniportAdapter* a = c->Adapter;
  if (payloadLength > kMsgAreaSize) {
    DebugPrint(DBG_ERROR, a, nullptr, "%sframe payload of %d bytes too long", P(c), payloadLength);
    return FALSE;
  }
  ULONG length = kUsbFrameHeaderSize + payloadLength;
  // The direct way is open only while nothing waits; otherwise a new frame would overtake older
  // ones.
  if (!c->WaitingCount && c->HcbKnown) {
    UsbEncodeFrameHeader(c->Scratch, route, type, reference, payloadLength);
    if (payloadLength) NdisMoveMemory(c->Scratch + kUsbFrameHeaderSize, payload, payloadLength);
    int r = PutFrame(c, c->Scratch, length);
    if (r != 0) return r > 0 ? TRUE : FALSE;
  }
  // No room on the card (or frames before it wait): it waits in order.
  if (c->WaitingCount == kFifoWaitingFrames) {
    DebugPrint(DBG_ERROR, a, nullptr, "%sno room for frame type $%04X on the card, dropped", P(c), type);
    return FALSE;
  }
  // The free place follows the last waiting frame, modulo the ring size: in a ring of 8 with head
  // 6 and 3 waiting, it is place 1.
  FifoWaiting& w = c->Waiting[(c->WaitingHead + c->WaitingCount) % kFifoWaitingFrames];
  UsbEncodeFrameHeader(w.Frame, route, type, reference, payloadLength);
  if (payloadLength) NdisMoveMemory(w.Frame + kUsbFrameHeaderSize, payload, payloadLength);
  w.Length = length;
  ++c->WaitingCount;
  // Before the hcb is known a timer would not help; the DPC that reads the hcb calls SendWaiting
  // itself.
  if (c->HcbKnown) ArmKick(c);
  return TRUE;
}

// Stops the card, clears and tests its memory, loads and compares the image, and starts the card
// again. It serves the first start and the passive reset. If it fails on the way, the card is not
// started.
NDIS_STATUS Fifo_LoadFirmware(FifoContext* c) {
  MiniportAdapter* a = c->Adapter;
  const FifoFamily& f = *c->Family;
  DebugPrint(DBG_INFO, a, nullptr, "%sStop Card", P(c));
  f.StopCard(c);
  // The old FIFO addresses lose their meaning with the old firmware. From here on new frames are
  // queued, and those that waited for the old firmware are forgotten.
  c->HcbKnown = FALSE;
  ForgetWaiting(c);
  DebugPrint(DBG_INFO, a, nullptr, "%sDownloading Firmware to card", P(c));
  ULONG end = f.ClearedBelow;
  DebugPrint(DBG_INFO, a, nullptr, "%sZero card mem Startaddress:   $%08X", P(c), 0);
  for (ULONG at = 0; at < end; at += f.ClearWidth) {
    if (f.ClearWidth == 4)
      Fifo_Write32(c, at, 0);
    else
      f.Write16(c, at, 0);
  }
  DebugPrint(DBG_INFO, a, nullptr, "%sZero card mem Stopaddress:    $%08X", P(c), end);
  DebugPrint(DBG_INFO, a, nullptr, "%sTest erased mem Startaddress: $%08X", P(c), 0);
  // The test is a second pass over the whole range, so it also notices a cell that a later write
  // has changed.
  for (ULONG at = 0; at < end; at += f.ClearWidth) {
    ULONG v = f.ClearWidth == 4 ? Fifo_Read32(c, at) : f.Read16(c, at);
    if (v != 0) {
      DebugPrint(DBG_ERROR, a, nullptr, "%sFailure clearing mem @$%08X read: $%08X", P(c), at, v);
      CHAR text[32];
      SPrintf(text, "%X|%04X", at, v);
      WriteEvtLogEntryNoAlloc(a, EVT_CLEAR_FAILED, 0, text, nullptr, 0);
      return STATUS_UNSUCCESSFUL;
    }
  }
  DebugPrint(DBG_INFO, a, nullptr, "%sTest erased mem Stopaddress:  $%08X ", P(c), end);
  const char* name = f.FirmwareName(c);
  layer::FirmwareFile file;
  if (layer::OpenFirmwareFile(a, P(c), name, &file) != NDIS_STATUS_SUCCESS) return STATUS_UNSUCCESSFUL;
  // The image must fit the cleared memory: beyond it lie the hcb, the
  // registers or the end of the window.
  if (file.Length > end || file.Length < kDeviceIdAddress + 4) {
    DebugPrint(DBG_ERROR, a, nullptr, "%sFirmware file %s of %d bytes does not fit the card (%d bytes)", P(c), name,
               file.Length, end);
    CHAR text[48];
    SPrintf(text, "%s", name);
    WriteEvtLogEntryNoAlloc(a, EVT_FIRMWARE_NOT_LOADED, 0, text, nullptr, 0);
    layer::CloseFirmwareFile(&file);
    return STATUS_UNSUCCESSFUL;
  }
  DebugPrint(DBG_INFO, a, nullptr, "%sLoad Firmware with Size: %ld to card", P(c), file.Length);
  // In words of the family's width from card address 0; a short last word is padded with 0.
  ULONG w = f.WordWidth;
  auto word = [&](ULONG at) {
    ULONG v = 0;
    // Words are built with the first file byte on top: the last three bytes 12 34 56 of a file
    // become 0x12345600 with a width of 4.
    for (ULONG k = 0; k < w; ++k) v = v << 8 | (at + k < file.Length ? file.Data[at + k] : 0);
    return v;
  };
  for (ULONG at = 0; at < file.Length; at += w) {
    if (w == 4)
      Fifo_Write32(c, at, word(at));
    else
      f.Write16(c, at, static_cast<USHORT>(word(at)));
  }
  DebugPrint(DBG_INFO, a, nullptr, "%sFirmware download complete", P(c));
  bool good = true;
  // Reads the image back and stops at the first difference. The same word function supplies the
  // expected value, so the padding of a short last word is compared too.
  for (ULONG at = 0; at < file.Length && good; at += w) {
    ULONG got = w == 4 ? Fifo_Read32(c, at) : f.Read16(c, at);
    if (got != word(at)) {
      DebugPrint(DBG_ERROR, a, nullptr, "%sFailure download FW @$%X  write: $%04X    read: $%04X", P(c), at, word(at),
                 got);
      CHAR text[48];
      SPrintf(text, "%X|%04X|%04X", at, word(at), got);
      WriteEvtLogEntryNoAlloc(a, EVT_DOWNLOAD_FAILED, 0, text, nullptr, 0);
      good = false;
    }
  }
  layer::CloseFirmwareFile(&file);
  ULONG id = GetAdapterProdID(a);
  DebugPrint(DBG_INFO, a, nullptr, "%sSetting DevID to %d", P(c), id);
  // Must come after the comparison, because it replaces four bytes of the image and would show up
  // there as a download error.
  Fifo_Write32(c, kDeviceIdAddress, id);
  if (!good) return STATUS_UNSUCCESSFUL;
  f.StartCard(c);
  return NDIS_STATUS_SUCCESS;
}

// Common start once the card can be reached: allocates the channels, sets up lock and timer,
// installs the operations and loads the firmware. On failure the lock is freed here, but the
// channels stay with the context until the caller calls Fifo_FreeContext.
NDIS_STATUS Fifo_Start(FifoContext* c, NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE configHandle,
                       const ZaiFunctionTable& operations) {
  MiniportAdapter* a = c->Adapter;
  WriteEvtLogEntryNoAlloc(a, EVT_CARD_FOUND, 0, c->ProductName, nullptr, 0);
  ULONG bytes = sizeof(UsbChannel) * c->Family->Channels;
  c->Channels = layer::PoolAlloc<UsbChannel>(bytes);
  if (!c->Channels) {
    DebugPrint(DBG_ERROR, a, nullptr, "%sAllocation channel specific structures failed.", P(c));
    WriteEvtLogEntryNoAlloc(a, EVT_NO_MEMORY, 0, nullptr, nullptr, 0);
    return STATUS_UNSUCCESSFUL;
  }
  NdisAllocateSpinLock(&c->ChannelLock);
  NdisMInitializeTimer(&c->KickTimer, miniportAdapterHandle, KickTimer, c);
  ZaiFunctionTable& t = a->Zai;
  // The assignment below replaces the whole table, including the context pointer that
  // FifoContextOf depends on, so the pointer is saved and put back.
  PVOID context = t.ZaiContext;
  t = operations;
  t.ZaiContext = context;
  ULONG trace = 0, length = 4;
  if (ReadRegistryValue(configHandle, u"CardTrace", NdisParameterInteger, &trace, &length) == NDIS_STATUS_SUCCESS)
    c->CardTrace = trace;
  NDIS_STATUS s = Fifo_LoadFirmware(c);
  if (s != NDIS_STATUS_SUCCESS) {
    DebugPrint(DBG_ERROR, a, nullptr, "%sFirmware upload failed.", P(c));
    NdisFreeSpinLock(&c->ChannelLock);
  }
  return s;
}

// Finds the card in its slot, maps its memory and starts it. A nonzero device asks for that device
// id; with 0 either of the two OXV3 ids is accepted. Each failure gives back what was acquired up
// to that point, so the adapter is left without a context.
NDIS_STATUS Fifo_InitPci(NDIS_HANDLE miniportAdapterHandle, MiniportAdapter* adapter, NDIS_HANDLE configHandle,
                         USHORT slot, USHORT controllers, const FifoFamily* family, USHORT device, ULONG windowSize,
                         VOID (*detected)(FifoContext*), const ZaiFunctionTable& operations) {
  const char* prefix = family->Prefix;
  if (controllers != 1) return STATUS_UNSUCCESSFUL;
  auto* config = layer::PoolAlloc<UCHAR>(256);
  if (!config) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "%sAllocation of PCI configuration space failed.", prefix);
    WriteEvtLogEntryNoAlloc(adapter, EVT_NO_MEMORY, 0, nullptr, nullptr, 0);
    return STATUS_UNSUCCESSFUL;
  }
  auto* c = layer::PoolAlloc<FifoContext>(sizeof(FifoContext));
  if (!c) {
    NdisFreeMemory(config, 256, 0);
    DebugPrint(DBG_ERROR, adapter, nullptr, "%sAllocation of device info space failed.", prefix);
    WriteEvtLogEntryNoAlloc(adapter, EVT_NO_MEMORY, 0, nullptr, nullptr, 0);
    return STATUS_UNSUCCESSFUL;
  }
  c->Adapter = adapter;
  c->Family = family;
  USHORT found = device, revision = 0;
  NDIS_STATUS s = CheckForAdapter(adapter, slot, zelv::kPciVendorId, &found, &revision, config);
  NdisFreeMemory(config, 256, 0);
  bool known = device || found == zelv::kPciDeviceOxv3 || found == zelv::kPciDeviceOxv3Orvalith;
  if (s != NDIS_STATUS_SUCCESS || !known) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "%sCheck for adapter failed.", prefix);
    WriteEvtLogEntryNoAlloc(adapter, EVT_NO_CARD, 0, nullptr, nullptr, 0);
    Fifo_FreeContext(c);
    // A card that was found but has an unexpected device id gets its own status, distinct from no
    // card at all.
    return s != NDIS_STATUS_SUCCESS ? STATUS_UNSUCCESSFUL : STATUS_WRONG_ADAPTER;
  }
  c->DeviceId = found;
  // Set before the resources are assigned, because Fifo_Isr finds the context through it. Until
  // Window is set as well, Fifo_Isr does not touch the card and reports the interrupt as not its
  // own.
  adapter->Zai.ZaiContext = c;
  s = AssignPciResources(adapter, slot, c->Resources, &c->Interrupt);
  // Takes the first mapped memory range that is large enough; smaller ranges and other resource
  // types are passed over.
  for (int i = 0; s == NDIS_STATUS_SUCCESS && !c->Window && i < kPciResourceCount; ++i) {
    const PciResource& r = c->Resources[i];
    if (r.Type == kPciResourceMemory && r.Mapped && r.Length >= windowSize) {
      c->Window = static_cast<PUCHAR>(r.VirtualAddress);
      c->WindowLength = r.Length;
    }
  }
  if (s == NDIS_STATUS_SUCCESS && !c->Window)
    DebugPrint(DBG_ERROR, adapter, nullptr, "%sno memory range of %d bytes", prefix, windowSize);
  if (s != NDIS_STATUS_SUCCESS || !c->Window) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "%sMapping card resources failed.", prefix);
    ReleasePciResources(adapter, c->Resources, &c->Interrupt);
    adapter->Zai.ZaiContext = nullptr;
    Fifo_FreeContext(c);
    return STATUS_UNSUCCESSFUL;
  }
  // Runs before Fifo_Start, which already logs the product name and calls the family's functions.
  detected(c);
  s = Fifo_Start(c, miniportAdapterHandle, configHandle, operations);
  if (s != NDIS_STATUS_SUCCESS) {
    ReleasePciResources(adapter, c->Resources, &c->Interrupt);
    // Fifo_Start has installed the operations by now, so the whole table is emptied and not just
    // the context pointer.
    adapter->Zai = ZaiFunctionTable{};
    Fifo_FreeContext(c);
    return STATUS_UNSUCCESSFUL;
  }
  return NDIS_STATUS_SUCCESS;
}

// Claims the interrupt only if the family's test says that the card raised it, which matters on a
// shared line. The real work is left to Fifo_Dpc.
VOID Fifo_Isr(PBOOLEAN recognized, PBOOLEAN queue, MiniportAdapter* adapter) {
  *recognized = FALSE;
  *queue = FALSE;
  FifoContext* c = FifoContextOf(adapter);
  if (!c || !c->Window || !c->Family->TestAndAcknowledge(c)) return;
  *recognized = TRUE;
  *queue = TRUE;
  c->InterruptSeen = TRUE;
}

// Receives what the card has put into its FIFO and then sends what waits. It runs after an
// interrupt and also from KickTimer, so it must cope with finding nothing to do.
VOID Fifo_Dpc(MiniportAdapter* adapter) {
  FifoContext* c = FifoContextOf(adapter);
  if (!c) return;
  if (!c->InterruptSeen) {
    DebugPrint(DBG_WARNING, adapter, nullptr, "%sDummy call from NDIS!", P(c));
    return;
  }
  const FifoFamily& f = *c->Family;
  // The first DPC after a firmware load has to learn the FIFO addresses. If the block is not
  // ready, nothing else can be done in this call.
  if (!c->HcbKnown) {
    if (!ReadHcb(c)) return;
    if (!f.ProfileAtInitLife) SendProfileRequest(c);
  }
  USHORT n = c->ReceiveEntries;
  USHORT read = f.Read16(c, c->ReceiveFifo);
  // Read once, so the loop ends after fewer than n frames even if the card keeps adding more. With
  // 8 entries, read 6 and write 1, it handles entries 6, 7 and 0.
  USHORT write = f.Read16(c, c->ReceiveFifo + 2);
  if (read >= n || write >= n) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "%sreceive FIFO index outside the FIFO (read=%d write=%d)", P(c), read,
               write);
    return;
  }
  while (read != write) {
    ULONG entry = Fifo_Read32(c, c->ReceiveFifo + 8 + 4 * static_cast<ULONG>(read));
    if (!Frame(c, entry)) {
      ArmKick(c);  // no free message buffer: again once the pump had its turn
      break;
    }
    read = static_cast<USHORT>((read + 1) % n);
    // Written after the frame has been handled, since this gives the entry back to the card. A
    // frame for which Frame returned false keeps its index and is read again later.
    f.Write16(c, c->ReceiveFifo, read);
    if (f.NotifyAfterRead) f.Notify(c);
  }
  SendWaiting(c);
}

// Handles the steps of a reset, chosen by type. The hang step drops the calls and the NDIS step
// only records progress; the firmware is reloaded in the passive step.
NDIS_STATUS Fifo_Reset(ULONG type, PBOOLEAN addressingReset, MiniportAdapter* adapter) {
  FifoContext* c = FifoContextOf(adapter);
  if (!c) return STATUS_UNSUCCESSFUL;
  DebugPrint(DBG_INFO, adapter, nullptr, "%sEnter %s Type=%d", P(c), c->Family->ResetName, type);
  switch (type) {
    case kResetTypeHang: {
      layer::ChannelTable table = FifoChannels(c);
      layer::DropAllCalls(&table, 0x3301, false);
      adapter->ResetState = kResetCardStopped;
      return NDIS_STATUS_SUCCESS;
    }
    case kResetTypeNdis:
      if (addressingReset) *addressingReset = TRUE;
      adapter->ResetState = kResetLayerType2Done;
      return NDIS_STATUS_SUCCESS;
    case kResetTypePassive: {
      adapter->ResetState = kResetRestarting;
      layer::ChannelTable table = FifoChannels(c);
      layer::DropAllCalls(&table, 0x3301, false);
      // With an empty profile Fifo_Capability answers that the card is not ready, until the
      // restarted firmware has sent a new one.
      NdisZeroMemory(c->Profile, sizeof c->Profile);
      return Fifo_LoadFirmware(c);
    }
    default:
      DebugPrint(DBG_WARNING, adapter, nullptr, "%sunknown ResetType %d", P(c), type);
      return STATUS_PENDING;
  }
}

// Takes a CAPI message from above, behind four leading bytes, and sends it as one frame together
// with its B3 data. The status is success even when the message is refused; in the two cases that
// call ConfirmLocally, the sender learns of it there.
NDIS_STATUS Fifo_Write(MiniportAdapter* adapter, PUCHAR buffer, ULONG bufferLength) {
  FifoContext* c = FifoContextOf(adapter);
  if (!c || !buffer || bufferLength < 4 + 8) return NDIS_STATUS_SUCCESS;
  const UCHAR* m = buffer + 4;
  ULONG available = bufferLength - 4;
  ULONG msgLength = Le16(m);
  if (msgLength < 8 || msgLength > available) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "%sbad CAPI message length %d", P(c), msgLength);
    return NDIS_STATUS_SUCCESS;
  }
  // In a DATA_B3_REQ the data length stands at bytes 16 and 17, and the data follows the message
  // directly. A 22-byte message with 2048 data bytes makes a payload of 2070 bytes.
  ULONG dataLength = Le16(m + 4) == kCmdDataB3Req && msgLength >= 18 ? Le16(m + 16) : 0;
  ULONG total = msgLength + dataLength;
  if (total > available || total > kMsgAreaSize) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "%sCAPI message of %d bytes does not fit a frame", P(c), total);
    layer::ConfirmLocally(adapter, P(c), m, msgLength, 0x300C);
    return NDIS_STATUS_SUCCESS;
  }
  UCHAR payload[kMsgAreaSize];
  // Works on a copy, so the controller number can be changed without touching the caller's buffer.
  NdisMoveMemory(payload, m, total);
  if (Le16(payload + 4) == kCmdManufacturerResp && msgLength >= 22 && Le32(payload + 12) == zelv::kCapiManufacturerId)
    PutLe32(payload + 18, Le32(payload + 18) - adapter->CapiControllerBase);
  if (!Fifo_SendFrame(c, kUsbRouteCapi, TL_MESSAGE_REQ, 0, payload, total))
    layer::ConfirmLocally(adapter, P(c), m, msgLength, 0x1108);
  return NDIS_STATUS_SUCCESS;
}

VOID Fifo_FreeContext(FifoContext* c) {
  if (c->Channels) NdisFreeMemory(c->Channels, sizeof(UsbChannel) * c->Family->Channels, 0);
  NdisFreeMemory(c, sizeof(FifoContext), 0);
}

// Shuts the card down for good. Halting is set first, so that neither a timer callback already on
// its way nor ArmKick starts new work. The card is halted while its window is still mapped, and
// the context is freed at the end, after the interrupt and the mapping are gone.
VOID Fifo_Halt(MiniportAdapter* adapter) {
  FifoContext* c = FifoContextOf(adapter);
  if (!c) return;
  c->Halting = TRUE;
  BOOLEAN cancelled;
  NdisMCancelTimer(&c->KickTimer, &cancelled);
  c->Family->HaltCard(c);
  // Family 8 releases its interrupt and window one by one; the others use the resource list that
  // Fifo_InitPci filled.
  if (c->Family->CardFamily == 8) {
    if (c->Interrupt.Registered) NdisMDeregisterInterrupt(&c->Interrupt.Interrupt);
    c->Interrupt.Registered = FALSE;
    if (c->Window) NdisMUnmapIoSpace(adapter->MiniportAdapterHandle, c->Window, c->WindowLength);
  } else {
    ReleasePciResources(adapter, c->Resources, &c->Interrupt);
  }
  c->Window = nullptr;
  NdisFreeSpinLock(&c->ChannelLock);
  Fifo_FreeContext(c);
  adapter->Zai.ZaiContext = nullptr;
}

// Op 1 returns the 64-byte profile, with bytes 44 to 59 replaced by values of the driver; op 2
// leaves the answer to the family. Only controller 1 is accepted.
NDIS_STATUS Fifo_Capability(MiniportAdapter* adapter, USHORT controller, ULONG op, PVOID buffer) {
  FifoContext* c = FifoContextOf(adapter);
  if (!c || !buffer || controller != 1) return STATUS_UNSUCCESSFUL;
  auto* out = static_cast<PUCHAR>(buffer);
  if (op == 1) {
    // The B-channel count at byte 2 doubles as the sign that a profile has arrived; 0 means not
    // yet.
    if (Le16(c->Profile + 2) == 0) {
      DebugPrint(DBG_WARNING, adapter, nullptr, "%sProfile failed because card not ready.", P(c));
      return STATUS_CARD_NOT_READY;
    }
    NdisMoveMemory(out, c->Profile, 64);
    ULONG protocol = adapter->ControllerConfigs ? adapter->ControllerConfigs[0].DChannelProtocol : 0;
    PutLe32(out + 44, static_cast<ULONG>(controller) << 16);
    PutLe32(out + 48, (protocol & 0xFF) << 16);
    PutLe32(out + 52, c->Family->ProfileCode(c));
    // Family in the high half, type in the low half: family 2 with type 273 gives 0x00020111. The
    // family's Profile function runs after this and can still change the block.
    PutLe32(out + 56, static_cast<ULONG>(adapter->CardFamily) << 16 | adapter->CardType);
    if (c->Family->Profile) c->Family->Profile(c, out);
    return NDIS_STATUS_SUCCESS;
  }
  if (op == 2) {
    c->Family->ExtProfile(c, out);
    return NDIS_STATUS_SUCCESS;
  }
  return STATUS_UNSUCCESSFUL;
}

// Reports a hang when the firmware has left its dead marker, or when its life signs have stopped.
// ResetReason tells the two apart with 1 and 2.
BOOLEAN Fifo_CheckForHang(MiniportAdapter* adapter) {
  FifoContext* c = FifoContextOf(adapter);
  if (!c) return FALSE;
  // The dead marker only means something once the hcb has named its place.
  if (c->HcbKnown && c->DeadMagicAddr && Fifo_Read32(c, c->DeadMagicAddr) == kDeadMagic) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "%s", c->Family->DeadLog);
    adapter->ResetReason = 1;
    return TRUE;
  }
  if (c->LastLifeInd == 0) return FALSE;
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  // System time counts in units of 100 ns, so AutoRecoveryTimeOut has to be in the same unit. A
  // gap of exactly that length does not count as a hang yet.
  if (now.QuadPart - c->LastLifeInd <= adapter->AutoRecoveryTimeOut) return FALSE;
  DebugPrint(DBG_ERROR, adapter, nullptr, "%sLife Indication missing, assuming card R.I.P", P(c));
  // Stops the supervision until the next life sign; otherwise later calls would report the same
  // silence again.
  c->LastLifeInd = 0;
  adapter->ResetReason = 2;
  return TRUE;
}

// Tells the card about a new application in a 10-byte payload of five 16-bit values. The third is
// the B-channel count from the card's profile; maxLogicalConnection goes only to the log.
NDIS_STATUS Fifo_RegisterApplication(MiniportAdapter* adapter, ULONG messageBufferSize, ULONG maxLogicalConnection,
                                     ULONG maxBDataBlocks, ULONG maxBDataLen, USHORT driver) {
  FifoContext* c = FifoContextOf(adapter);
  if (!c) return NDIS_STATUS_SUCCESS;
  DebugPrint(DBG_INFO, adapter, nullptr,
             "%sRegisterApplication ApplID=%d MsgBufSize=%d  MaxLogCon=%d  maxDataBlocks=%d  maxDataLen=%d", P(c),
             driver, messageBufferSize, maxLogicalConnection, maxBDataBlocks, maxBDataLen);
  UCHAR p[10];
  PutLe16(p, driver);
  PutLe16(p + 2, static_cast<USHORT>(messageBufferSize));
  PutLe16(p + 4, Le16(c->Profile + 2));
  PutLe16(p + 6, static_cast<USHORT>(maxBDataBlocks));
  PutLe16(p + 8, static_cast<USHORT>(maxBDataLen));
  Fifo_SendFrame(c, kUsbRouteCapi, TL_REGISTER_REQ, 0, p, sizeof p);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Fifo_ReleaseApplication(MiniportAdapter* adapter, USHORT driver) {
  FifoContext* c = FifoContextOf(adapter);
  if (!c) return NDIS_STATUS_SUCCESS;
  UCHAR p[2];
  PutLe16(p, driver);
  Fifo_SendFrame(c, kUsbRouteCapi, TL_RELEASE_REQ, 0, p, sizeof p);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Fifo_Debug(MiniportAdapter* adapter, USHORT controller, ULONG op, ULONG mask, BufferInfo* ring) {
  FifoContext* c = FifoContextOf(adapter);
  if (!c) return NDIS_STATUS_SUCCESS;
  if (controller != 1) {
    DebugPrint(DBG_WARNING, adapter, nullptr, "%sUnknown Controller %d", P(c), controller);
    return NDIS_STATUS_SUCCESS;
  }
  CHAR text[16];
  switch (op) {
    case 1: {
      // Set before the request is sent, so that the first trace lines already find their ring.
      c->TraceTarget = ring;
      std::size_t n = SPrintf(text, "d=%08X", mask);
      // The text goes out with its terminating zero: "d=" and eight hex digits make 10 characters,
      // so 11 bytes are sent.
      Fifo_SendFrame(c, kUsbRouteTrace, FW_TRACE_REQ, 0, reinterpret_cast<UCHAR*>(text), static_cast<ULONG>(n + 1));
      break;
    }
    case 2:
      Fifo_SendFrame(c, kUsbRouteTrace, FW_TRACE_REQ, 0, reinterpret_cast<const UCHAR*>("d=0"), 4);
      c->TraceTarget = nullptr;
      break;
    case 3:
      // For this op the pointer is not a ring but the place for a 32-bit answer.
      if (ring) *reinterpret_cast<PULONG>(ring) = 3;
      break;
    default:
      break;
  }
  return NDIS_STATUS_SUCCESS;
}

// Handles the opcode for dropping calls itself and offers the others to the family's function, if
// there is one. NDIS_STATUS_NOT_SUPPORTED from there means that the opcode is unknown to the
// family as well.
NDIS_STATUS Fifo_VendorSpec(MiniportAdapter* adapter, USHORT controller, ULONG opcode, PVOID data, ULONG dataLength,
                            NDIS_STATUS (*more)(FifoContext*, ULONG, PUCHAR, ULONG)) {
  DebugPrint(DBG_INFO, adapter, nullptr, "Vendor Spec Contr=%d  Opcode=$%08X", controller, opcode);
  FifoContext* c = FifoContextOf(adapter);
  if (!c) return STATUS_UNSUCCESSFUL;
  if (opcode == kVendorOpDropAllCalls) {
    layer::ChannelTable table = FifoChannels(c);
    // Pending when DropAllCalls reports success, otherwise failure.
    return layer::DropAllCalls(&table, 0x3301, true) ? STATUS_PENDING : STATUS_UNSUCCESSFUL;
  }
  if (more) {
    NDIS_STATUS s = more(c, opcode, static_cast<PUCHAR>(data), dataLength);
    if (s != NDIS_STATUS_NOT_SUPPORTED) return s;
  }
  DebugPrint(DBG_WARNING, adapter, nullptr, "unknown venodor specific Opcode %d", opcode);
  return STATUS_UNSUCCESSFUL;
}

// Accepts a reconfiguration without doing anything.
NDIS_STATUS Brisotta_Reconfig(PNDIS_STATUS openErrorStatus, MiniportAdapter*, NDIS_HANDLE) {
  *openErrorStatus = NDIS_STATUS_SUCCESS;
  return NDIS_STATUS_SUCCESS;
}

}  // namespace zelvwan
