#pragma once
// What the card adapter layers share: byte order, pool blocks, the
// firmware file, the extended profile's fields, and the frame-protocol
// pieces of the USB and FIFO layers (the channel table, the messages a
// layer builds itself).
#include <cstring>

#include "platform/ndis/Ndis.h"
#include "windows/zelvwan/adapters/USBW2K_Zai.h"
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan::layer {

inline USHORT Le16(const UCHAR* p) { return static_cast<USHORT>(p[0] | p[1] << 8); }
inline ULONG Le32(const UCHAR* p) { return static_cast<ULONG>(Le16(p)) | static_cast<ULONG>(Le16(p + 2)) << 16; }
inline void PutLe16(UCHAR* p, USHORT v) {
  p[0] = static_cast<UCHAR>(v);
  p[1] = static_cast<UCHAR>(v >> 8);
}
inline void PutLe32(UCHAR* p, ULONG v) {
  PutLe16(p, static_cast<USHORT>(v));
  PutLe16(p + 2, static_cast<USHORT>(v >> 16));
}
inline USHORT Be16(const UCHAR* p) { return static_cast<USHORT>(p[0] << 8 | p[1]); }
inline ULONG Be32(const UCHAR* p) { return static_cast<ULONG>(Be16(p)) << 16 | Be16(p + 2); }
inline void PutBe16(UCHAR* p, USHORT v) {
  p[0] = static_cast<UCHAR>(v >> 8);
  p[1] = static_cast<UCHAR>(v);
}
inline void PutBe32(UCHAR* p, ULONG v) {
  PutBe16(p, static_cast<USHORT>(v >> 16));
  PutBe16(p + 2, static_cast<USHORT>(v));
}

// A zeroed pool block of the driver's tag, null when the pool is out.
template <class T>
T* PoolAlloc(ULONG bytes) {
  PVOID p = nullptr;
  if (NdisAllocateMemoryWithTag(&p, bytes, kZelvPoolTag) != NDIS_STATUS_SUCCESS) return nullptr;
  NdisZeroMemory(p, bytes);
  return static_cast<T*>(p);
}

// ---- firmware file ----
struct FirmwareFile {
  NDIS_HANDLE Handle;
  PUCHAR Data;
  ULONG Length;
};
// Opens and maps the file of the drivers folder; on failure logs
// "<prefix>Cannot open Firmware file: <name> Status $..." or "<prefix>Cannot
// map Firmware file!" and writes event 0xC0070013 with the name.
NDIS_STATUS OpenFirmwareFile(MiniportAdapter* adapter, const char* prefix, const char* name, FirmwareFile* file);
VOID CloseFirmwareFile(FirmwareFile* file);

// ---- firmware trace ----
// A firmware trace text of the card (not terminated; at most 256 octets
// are kept) terminated in `text`, and written as "FWTrace <up-time>: text"
// into the trace ring when there is one.
inline constexpr ULONG kFirmwareTraceText = 256;
VOID FirmwareTrace(BufferInfo* ring, const UCHAR* payload, ULONG length, CHAR (&text)[kFirmwareTraceText + 1]);

// ---- extended profile (ExtProfileRecord) ----
inline constexpr ULONG kExtFmfr = 8, kExtFmdl = 40, kExtFtm = 72, kExtFrm = 152, kExtFth = 232, kExtFrh = 312,
                       kExtAti3 = 392, kExtAti4 = 432, kExtAti6 = 472;
static_assert(kExtAti6 + 40 == 512);
inline constexpr ULONG kExtTextRoom[] = {32, 32, 80, 80, 80, 80, 40, 40, 40};
// The fax rate lists of the card families with fax.
inline constexpr const char* kFaxRates = "24,48,72,73,74,96,97,98,121,122,145,146";
inline constexpr const char* kFaxHdlcRates = "3,24,48,72,73,74,96,97,98,121,122,145,146";
// Writes a text with its terminator into a field of `room` bytes.
void PutText(PUCHAR field, ULONG room, const char* text);
// The four rate lists (FTM, FRM, FTH, FRH), empty without fax.
void PutFaxRates(PUCHAR ext, bool fax);

// ---- frame-protocol layers ----
// The channel table (UsbChannel entries) of a frame-protocol layer.
struct ChannelTable {
  MiniportAdapter* Adapter;
  const char* Prefix;  // "USB: ", "PRI: ", ...
  UsbChannel* Channels;
  USHORT Count;
  NDIS_SPIN_LOCK* Lock;
};
// Follows a CAPI message from the card: CONNECT_CONF, the resume
// FACILITY_CONF and CONNECT_IND take a channel, DISCONNECT_IND lets it go.
VOID UpdateChannels(ChannelTable* table, const UCHAR* message, ULONG length);
// Every call of the table as a DISCONNECT_IND (message number 0x4711) with
// the reason to each of its drivers; the table is empty afterwards. The
// number of indications delivered.
int DropAllCalls(ChannelTable* table, USHORT reason, bool log);
BOOLEAN AnyCallUp(ChannelTable* table);
// Queues a CAPI message for the core; false when no buffer was free or it
// does not fit (logged with the prefix: "Read queue empty!").
bool DeliverUp(MiniportAdapter* adapter, const char* prefix, const UCHAR* message, ULONG length);
// The confirmation the card would have sent for a request that never
// reached it: the request's identifier and the info, for DATA_B3 with the
// data handle, for FACILITY with the selector and an empty parameter.
VOID ConfirmLocally(MiniportAdapter* adapter, const char* prefix, const UCHAR* message, ULONG length, USHORT info);

}  // namespace zelvwan::layer
