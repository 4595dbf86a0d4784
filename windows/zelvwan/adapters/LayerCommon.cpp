// What the card adapter layers share.
#include "windows/zelvwan/adapters/LayerCommon.h"

#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/adapters/PciResources.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Text.h"

namespace zelvwan::layer {

namespace {

// Follows CAPI messages coming from a card to know which B channel carries which call, and builds
// messages of its own when the card cannot. UpdateChannels fills and frees the table entries,
// DropAllCalls empties them and turns each flagged driver into a DISCONNECT_IND, and
// ConfirmLocally answers a request in the card's place; the last two send their result up through
// DeliverUp. The table is shared state, read and changed only under its spin lock. The remaining
// helpers map a firmware file, copy trace text and fill text fields of the extended profile.
constexpr USHORT kCmdConnectConf = 0x8102;
// These values are the little-endian word at offset 4 of a message, so the command is the low byte
// and the subcommand the high byte: 0x8102 is command 0x02 with 0x81, the confirmation.
constexpr USHORT kCmdFacilityConf = 0x8180;
constexpr USHORT kCmdConnectInd = 0x8202;
constexpr USHORT kCmdDisconnectInd = 0x8204;
constexpr USHORT kSupplementaryResume = 5;  // CAPI supplementary services: 4 suspend, 5 resume

// The caller holds the table lock. Free entries have Plci 0, so a search for 0 finds a free entry
// and not a call.
UsbChannel* FindChannel(ChannelTable* t, ULONG plci) {
  for (int i = 0; i < t->Count; ++i)
    if (t->Channels[i].Plci == plci) return &t->Channels[i];
  return nullptr;
}

// Only finds the entry; the caller must set Plci and Users under the same lock hold, or the next
// search returns it again.
UsbChannel* FreeChannel(ChannelTable* t) {
  for (int i = 0; i < t->Count; ++i) {
    UsbChannel& ch = t->Channels[i];
    if (ch.Plci == 0 && ch.Users == 0) {
      // Flags can outlive a call, because Users and Flags are not strictly paired; clearing them
      // keeps the next call from being reported to a driver of the last one.
      NdisZeroMemory(ch.Flags, sizeof ch.Flags);
      return &ch;
    }
  }
  return nullptr;
}

}  // namespace

NDIS_STATUS OpenFirmwareFile(MiniportAdapter* a, const char* prefix, const char* name, FirmwareFile* file) {
  file->Handle = nullptr;
  file->Data = nullptr;
  file->Length = 0;
  WCHAR wide[64];
  ULONG n = 0;
  // The cast through UCHAR keeps octets above 0x7F from being sign-extended. At most 63 characters
  // are copied, leaving room for the terminator.
  for (; name[n] && n + 1 < 64; ++n) wide[n] = static_cast<WCHAR>(static_cast<UCHAR>(name[n]));
  wide[n] = 0;
  // Both lengths are in bytes and the first excludes the terminator: "VSFW.bin" gives 16 and 128.
  NDIS_STRING ndisName{static_cast<USHORT>(n * sizeof(WCHAR)), static_cast<USHORT>(sizeof wide), wide};
  NDIS_STATUS status;
  UINT length = 0;
  NdisOpenFile(&status, &file->Handle, &length, &ndisName, HighestAcceptableMax);
  CHAR text[80];
  if (status != NDIS_STATUS_SUCCESS) {
    DebugPrint(DBG_ERROR, a, nullptr, "%sCannot open Firmware file: %s Status $%08X", prefix, name, status);
    SPrintf(text, "%s|%08X", name, status);
    WriteEvtLogEntryNoAlloc(a, EVT_FIRMWARE_NOT_LOADED, 0, text, nullptr, 0);
    file->Handle = nullptr;
    return STATUS_UNSUCCESSFUL;
  }
  PVOID mapped = nullptr;
  NdisMapFile(&status, &mapped, file->Handle);
  if (status != NDIS_STATUS_SUCCESS) {
    DebugPrint(DBG_ERROR, a, nullptr, "%sCannot map Firmware file!", prefix);
    SPrintf(text, "%s|%08X", name, status);
    WriteEvtLogEntryNoAlloc(a, EVT_FIRMWARE_NOT_LOADED, 0, text, nullptr, 0);
    // The file is already open here, so it is closed before returning; the null handle then keeps
    // CloseFirmwareFile from closing it again.
    NdisCloseFile(file->Handle);
    file->Handle = nullptr;
    return STATUS_UNSUCCESSFUL;
  }
  file->Data = static_cast<PUCHAR>(mapped);
  file->Length = length;
  return NDIS_STATUS_SUCCESS;
}

// Handle alone decides whether there is anything to undo, so a second call does nothing. Length
// keeps its old value; test Handle or Data instead.
VOID CloseFirmwareFile(FirmwareFile* file) {
  if (!file->Handle) return;
  NdisUnmapFile(file->Handle);
  NdisCloseFile(file->Handle);
  file->Handle = nullptr;
  file->Data = nullptr;
}

VOID FirmwareTrace(BufferInfo* ring, const UCHAR* payload, ULONG length, CHAR (&text)[kFirmwareTraceText + 1]) {
  ULONG n = length < kFirmwareTraceText ? length : kFirmwareTraceText;
  NdisMoveMemory(text, payload, n);
  text[n] = 0;
  if (!ring) return;
  CHAR line[300];
  ULONG up;
  NdisGetSystemUpTime(&up);
  // An eight-digit up-time makes an 18-character prefix, so a full text of 256 gives 274
  // characters. The cut to 256 then leaves 238 of the text, and CR LF brings the line to 258,
  // within the buffer.
  std::size_t k = SPrintf(line, sizeof line, "FWTrace %08d: %.256s", up, text);
  if (k > 256) k = 256;
  line[k++] = '\r';
  line[k++] = '\n';
  DebugBufferWrite(ring, line, static_cast<ULONG>(k));
}

// room must be at least 1, since room - 1 would wrap at 0. Longer text is cut, and bytes behind
// the terminator keep their content.
void PutText(PUCHAR field, ULONG room, const char* text) {
  ULONG n = static_cast<ULONG>(std::strlen(text));
  if (n >= room) n = room - 1;
  std::memcpy(field, text, n);
  field[n] = 0;
}

void PutFaxRates(PUCHAR ext, bool fax) {
  PutText(ext + kExtFtm, 80, fax ? kFaxRates : "");
  PutText(ext + kExtFrm, 80, fax ? kFaxRates : "");
  PutText(ext + kExtFth, 80, fax ? kFaxHdlcRates : "");
  PutText(ext + kExtFrh, 80, fax ? kFaxHdlcRates : "");
}

VOID UpdateChannels(ChannelTable* t, const UCHAR* m, ULONG length) {
  if (length < 12) return;
  MiniportAdapter* a = t->Adapter;
  USHORT appl = Le16(m + 2);
  USHORT command = Le16(m + 4);
  ULONG plci = Le32(m + 8);
  UsbChannel* ch = nullptr;
  bool take = false;
  const char* use = "using BChannel";
  NdisAcquireSpinLock(t->Lock);
  // A CONNECT_CONF with a nonzero info is a refused call and takes no channel.
  if (command == kCmdConnectConf && length >= 14 && Le16(m + 12) == 0) {
    take = true;
    ch = FreeChannel(t);
  } else if (command == kCmdFacilityConf && length >= 22 && Le16(m + 12) == 0 && Le16(m + 14) == 3 && m[16] >= 5 &&
             Le16(m + 17) == kSupplementaryResume && Le16(m + 20) == 0) {
    // The facility parameter starts with its length at offset 16, then the function at 17, an
    // inner length at 19 and the service's info at 20. That makes 5 parameter octets and 22 in
    // all, the two minimums tested above.
    take = true;
    use = "Resume using BChannel";
    ch = FreeChannel(t);
  } else if (command == kCmdConnectInd) {
    take = true;
    // The same call can be indicated to several drivers, so a known PLCI reuses its entry. Two
    // indications make Users 2, and the channel is free only after two DISCONNECT_INDs.
    ch = FindChannel(t, plci);
    if (!ch) ch = FreeChannel(t);
  } else if (command == kCmdDisconnectInd && plci) {
    if (UsbChannel* d = FindChannel(t, plci)) {
      if (d->Users) --d->Users;
      if (appl < kMaxDrivers) d->Flags[appl] = 0;
      if (d->Users == 0) {
        DebugPrint(DBG_INFO, a, nullptr, "%sreleasing BChannel $%08X", t->Prefix, plci);
        d->Plci = 0;
      }
    }
  }
  if (take) {
    if (ch)
      DebugPrint(DBG_INFO, a, nullptr, "%s%s $%08X", t->Prefix, use, plci);
    else
      DebugPrint(DBG_WARNING, a, nullptr, "%sno more free BChannel!", t->Prefix);
  }
  if (take && ch) {
    ch->Plci = plci;
    ++ch->Users;
    // An application number beyond the flags still counts in Users, but DropAllCalls cannot notify
    // it.
    if (appl < kMaxDrivers) ch->Flags[appl] = 1;
  }
  NdisReleaseSpinLock(t->Lock);
}

int DropAllCalls(ChannelTable* t, USHORT reason, bool log) {
  int delivered = 0;
  for (int i = 0; i < t->Count; ++i) {
    NdisAcquireSpinLock(t->Lock);
    // The entry is copied and cleared in one lock hold, so that delivery runs without the spin
    // lock and a parallel caller cannot report the same call twice.
    UsbChannel ch = t->Channels[i];
    NdisZeroMemory(&t->Channels[i], sizeof(UsbChannel));
    NdisReleaseSpinLock(t->Lock);
    if (!ch.Plci) continue;
    for (USHORT appl = 0; appl < kMaxDrivers; ++appl) {
      if (!ch.Flags[appl]) continue;
      if (log)
        DebugPrint(DBG_INFO, t->Adapter, nullptr, "%sDroping Call PLCI: $%08X  (ApplID=%d) ", t->Prefix, ch.Plci, appl);
      UCHAR m[14];
      PutLe16(m, 14);
      PutLe16(m + 2, appl);
      m[4] = 0x04;
      m[5] = 0x82;
      PutLe16(m + 6, zelv::kOwnMessageNumber);
      PutLe32(m + 8, ch.Plci);
      PutLe16(m + 12, reason);
      if (DeliverUp(t->Adapter, t->Prefix, m, sizeof m)) ++delivered;
    }
  }
  return delivered;
}

BOOLEAN AnyCallUp(ChannelTable* t) {
  NdisAcquireSpinLock(t->Lock);
  bool up = false;
  for (int i = 0; i < t->Count; ++i) up = up || t->Channels[i].Plci != 0;
  NdisReleaseSpinLock(t->Lock);
  return up ? TRUE : FALSE;
}

bool DeliverUp(MiniportAdapter* adapter, const char* prefix, const UCHAR* message, ULONG length) {
  NDIS_STATUS s = ZaiIndicateMessage(adapter, message, length);
  if (s == NDIS_STATUS_RESOURCES) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "%sRead queue empty!", prefix);
    return false;
  }
  if (s != NDIS_STATUS_SUCCESS) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "%sbad CAPI message (%d bytes) dropped", prefix, length);
    return false;
  }
  return true;
}

VOID ConfirmLocally(MiniportAdapter* adapter, const char* prefix, const UCHAR* msg, ULONG length, USHORT info) {
  // Only requests (subcommand 0x80) are answered, and MANUFACTURER (0xFF) is left out; 12 octets
  // are needed to copy the header and the identifier.
  if (length < 12 || msg[5] != 0x80 || msg[4] == 0xFF) return;
  UCHAR conf[17] = {};
  ULONG n = 14;
  PutLe16(conf + 2, Le16(msg + 2));
  conf[4] = msg[4];
  conf[5] = 0x81;
  PutLe16(conf + 6, Le16(msg + 6));
  PutLe32(conf + 8, Le32(msg + 8));
  if (msg[4] == 0x86) {
    // In DATA_B3_REQ the handle follows the 4-octet data pointer and the 2-octet length, hence
    // offset 18. A shorter request is confirmed with handle 0.
    PutLe16(conf + 12, length >= 20 ? Le16(msg + 18) : 0);
    PutLe16(conf + 14, info);
    n = 16;
  } else if (msg[4] == 0x80) {
    PutLe16(conf + 12, info);
    PutLe16(conf + 14, length >= 14 ? Le16(msg + 12) : 0);
    conf[16] = 0;
    n = 17;
  } else {
    PutLe16(conf + 12, info);
  }
  PutLe16(conf, static_cast<USHORT>(n));
  DeliverUp(adapter, prefix, conf, n);
}

}  // namespace zelvwan::layer
