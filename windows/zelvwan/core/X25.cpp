// X.25 over X.75: the connection records of each controller, the mapping
// of an application's ISO 8208 connection onto the card's X.75 connection,
// and the adapter's one-second X.25 tick.
#include <cstring>

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/PrivateOid.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/CapiBuilder.h"
#include "windows/zelvwan/core/PrivateInterface.h"
#include "windows/zelvwan/core/PutMessage.h"
#include "windows/zelvwan/core/SoftB3.h"
#include "windows/zelvwan/core/X25Packet.h"

namespace zelvwan {

using capi::GetU16;
using capi::GetU32;
using capi::PutU16;

inline constexpr ULONG kX25LogMask = 0x400000;
inline constexpr ULONG kX25PoolTag = PoolTag("X25 ");

// Hangs on adapter->X25; while that is null, X25HandleMsg lets messages pass unchanged.
// Controllers must stay the last member, because the array runs on behind the struct for
// ControllerCount entries.
struct X25Adapter {
  X25Env Env;
  NDIS_MINIPORT_TIMER Timer;
  BOOLEAN TimerRunning;
  USHORT ControllerCount;
  SoftB3List Controllers[1];  // ControllerCount entries
};

namespace {

MiniportAdapter* AdapterOf(X25Env* env) { return static_cast<MiniportAdapter*>(env->Context); }

// A message for the card, from the connection's application, below the
// software B3 hooks.
VOID ToCard(MiniportAdapter* adapter, X25Struct* x, const UCHAR* message, ULONG length) {
  UCHAR buffer[kKindAndMessageSize];
  // When the wrapping fails, nothing is sent and the caller is not told.
  if (!SoftB3Wrap(buffer, message, length)) return;
  NMP_PutMessage(adapter, nullptr, x->ApplId, buffer, kHookDialup);
}

// Until the card has named its connection, channel 1 on the PLCI is assumed: PLCI 0x0101 gives
// 0x10101.
ULONG CardNcci(const X25Struct* x) { return x->X75Ncci ? x->X75Ncci : (x->Plci | 0x10000); }

// Sends one X.25 packet as a DATA_B3_REQ on the X.75 connection. The 22 octets in front are the
// 8-octet header, the NCCI, the data pointer (0, as the data lies right behind), length, handle
// and flags. A packet too long for the buffer is dropped before a number or count is used up.
VOID EnvSendPacket(X25Env* env, X25Struct* x, const UCHAR* header, ULONG headerLength, const UCHAR* data,
                   ULONG dataLength) {
  UCHAR m[22 + 3 + kX25NcpiMax + kX25MaxPacketLength];
  if (headerLength + dataLength > sizeof(m) - 22) return;
  CapiPutHeader(m, x->ApplId, capi::kDataB3, capi::kReq, x->MessageNumber++);
  CapiPutDword(m, CardNcci(x));
  CapiPutDword(m, 0);
  CapiPutWord(m, static_cast<USHORT>(headerLength + dataLength));
  CapiPutWord(m, x->CardDataHandle++);
  CapiPutWord(m, 0);
  std::memcpy(m + 22, header, headerLength);
  if (dataLength) std::memcpy(m + 22 + headerLength, data, dataLength);
  // Counted before it leaves, so the count already covers the packet when the card can confirm it.
  ++x->X75Outstanding;
  // The length word inside the message covers only the 22 octets, so the full length is passed
  // separately.
  ToCard(AdapterOf(env), x, m, 22 + headerLength + dataLength);
}

VOID EnvToApp(X25Env* env, X25Struct* x, const UCHAR* message, ULONG length) {
  UCHAR buffer[kKindAndMessageSize];
  if (!SoftB3Wrap(buffer, message, length)) return;
  MiniportAdapter* adapter = AdapterOf(env);
  DebugPrint(kX25LogMask, adapter, nullptr, "X25->App: %04X", GetU16(message + capi::kOffsetCommand));
  // The application number in the message picks the status code, so it must be filled in by then.
  // The extra 4 counts the octets in front of the message.
  IndicatePrivateStatus(adapter, zelv::StatusCapiMessageFor(GetU16(message + capi::kOffsetApplId)), buffer,
                        length + 4);
}

VOID EnvTickTimer(X25Env* env, BOOLEAN run) {
  MiniportAdapter* adapter = AdapterOf(env);
  X25Adapter* s = adapter->X25;
  SoftB3SetTick(&s->Timer, &s->TimerRunning, run, 1000);
}

// Offers the connection as plain X.75, hence the card's own NCCI and an empty NCPI. The callers
// test and set B3Reported first, so it goes out once.
VOID AppConnectB3Ind(X25Struct* x) {
  UCHAR m[16];
  CapiPutHeader(m, x->ApplId, capi::kConnectB3, capi::kInd, x->MessageNumber++);
  CapiPutDword(m, x->X75Ncci);
  CapiPutByte(m, 0);
  x->Env->ToApp(x->Env, x, m, GetU16(m));
}

VOID EnvGiveUp(X25Env* env, X25Struct* x, ULONG timer) {
  if (timer == kT20) {
    // No restart confirmation: the X.75 connection is given up.
    x->AutoMode = TRUE;
    // With AutoMode set, X25HandleMsg keeps the card's DISCONNECT_B3_CONF from the application,
    // which did not send this request.
    UCHAR m[16];
    CapiPutHeader(m, x->ApplId, capi::kDisconnectB3, capi::kReq, x->MessageNumber++);
    CapiPutDword(m, CardNcci(x));
    CapiPutByte(m, 0);
    ToCard(AdapterOf(env), x, m, GetU16(m));
  } else if (timer == kTGCP && !x->B3Reported) {
    // No data came in time to show whether the peer speaks X.25, so the connection is reported as
    // plain X.75 and AutoMode stays set.
    x->B3Reported = TRUE;
    AppConnectB3Ind(x);
  }
}

// The word may be a full address, a PLCI or a bare controller number. Null also stands for an
// adapter without X.25 state.
SoftB3List* ListOf(MiniportAdapter* adapter, ULONG word) {
  X25Adapter* s = adapter->X25;
  return s ? SoftB3ListOf(adapter, s->Controllers, s->ControllerCount, word) : nullptr;
}

VOID TimerHandler(PVOID, PVOID context, PVOID, PVOID) {
  auto* adapter = static_cast<MiniportAdapter*>(context);
  X25Adapter* s = adapter->X25;
  // An expiry that was already on its way when the tick was stopped ends here.
  if (!s || !s->TimerRunning) return;
  ++s->Env.Tick;
  SoftB3VisitRecords<X25Struct>(s->Controllers, s->ControllerCount, &s->Env.RunningTimers, [](X25Struct* x) {
    // The same lock is held by X25HandleMsg while it works on a record, so timers and messages do
    // not mix.
    NdisAcquireSpinLock(&x->Lock);
    X25RunTimers(x);
    NdisReleaseSpinLock(&x->Lock);
  });
  // The timer fires once per call and is set again here. The flag is read a second time because
  // the pass may have stopped the tick through EnvTickTimer.
  if (s->TimerRunning) NdisMSetTimer(&s->Timer, 1000);
}

X25Struct* InitStruct(MiniportAdapter* adapter, SoftB3List* l, USHORT applId) {
  PVOID memory = nullptr;
  NDIS_STATUS status = NdisAllocateMemoryWithTag(&memory, sizeof(X25Struct), kX25PoolTag);
  if (status != NDIS_STATUS_SUCCESS) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "X25InitStruct: Cannot allocate memory for Struct!!! (status = $%08X)",
               status);
    return nullptr;
  }
  auto* x = static_cast<X25Struct*>(memory);
  // Leaves Plci at 0, the mark by which X25GetFromMsgNo knows a record that waits for its
  // CONNECT_CONF.
  std::memset(x, 0, sizeof(*x));
  NdisAllocateSpinLock(&x->Lock);
  X25InitRecord(x, &adapter->X25->Env);
  x->ApplId = applId;
  // Linked last: once in the list, the record can be reached by the searches and the tick, which
  // need its lock and environment.
  SoftB3AddRecord(l, &x->Links, TRUE);
  return x;
}

// Ends the record and its lock, so the caller must not hold x->Lock and must not touch x
// afterwards. ListOf is used here, so adapter->X25 must still be set. While Controller is 0, the
// PLCI leads to the list.
VOID RemoveStruct(MiniportAdapter* adapter, X25Struct* x) {
  SoftB3List* l = ListOf(adapter, x->Controller ? x->Controller : x->Plci);
  X25RemoveAllTimers(x);
  X25FreeRequests(x);
  SoftB3RemoveRecord(l, &x->Links);
  DebugPrint(kX25LogMask, adapter, nullptr, "X25: Remove X25Struct $%08X", x->Plci);
  NdisFreeSpinLock(&x->Lock);
  NdisFreeMemory(x, sizeof(X25Struct), 0);
}

// Behind the length byte the three protocol numbers lie at offsets 1, 3 and 5, so seven octets
// must be readable. B3 protocol 129 counts only with allowAuto, which HandleConnectDown gives for
// a CONNECT_RESP and not for a CONNECT_REQ.
BOOLEAN IsX25Choice(const UCHAR* bp, BOOLEAN allowAuto) {
  USHORT b1 = GetU16(bp + 1), b2 = GetU16(bp + 3), b3 = GetU16(bp + 5);
  if (b1 != 0 || (b2 != 0 && b2 != 129 && b2 != 130)) return FALSE;
  return b3 == 2 || (allowAuto && b3 == 129);
}

// Skips the B1 and B2 configurations to reach the one for B3. If it is absent or begins with 0xFF,
// the defaults stay; a length that runs past the enclosing structure is shortened to it.
VOID CopyB3Config(X25Struct* x, const UCHAR* bp) {
  const UCHAR* end = bp + 1 + bp[0];
  const UCHAR* p = CapiSkipParams(bp + 7, "SS", end);
  static const USHORT kDefaults[8] = {0, 0, 1, 1, 0, 0, 8, 2};
  std::memcpy(x->B3Config, kDefaults, sizeof(kDefaults));
  if (!p || p >= end || p[0] == 0xFF) return;
  ULONG n = p[0];
  if (p + 1 + n > end) n = static_cast<ULONG>(end - p - 1);
  if (n > 16) n = 16;
  // Only whole words replace defaults: with n = 7 the words at 0, 2 and 4 are taken, the odd octet
  // is dropped and words 3 to 7 keep their defaults.
  for (ULONG i = 0; i + 1 < n; i += 2) x->B3Config[i / 2] = GetU16(p + 1 + i);
}

// The NCPI structure behind the address and the format letters, or null.
const UCHAR* StructAfter(const UCHAR* m, const char* format) {
  const UCHAR* end = m + GetU16(m);
  const UCHAR* p = CapiSkipParams(m + capi::kHeaderSize, format, end);
  // A structure that does not lie wholly inside the message counts as absent, so callers may read
  // 1 + p[0] octets.
  if (!p || p >= end || p[0] == 0xFF || p + 1 + p[0] > end) return nullptr;
  return p;
}

// DATA_B3_RESP to the card for one of its indications (the data handle
// releases the card's block).
VOID CardDataResp(MiniportAdapter* adapter, X25Struct* x, const UCHAR* indication) {
  UCHAR m[16];
  CapiPutHeader(m, x->ApplId, capi::kDataB3, capi::kResp, GetU16(indication + capi::kOffsetMessageNumber));
  CapiPutDword(m, GetU32(indication + capi::kOffsetAddress));
  CapiPutWord(m, GetU16(indication + capi::kOffsetDataHandle));
  ToCard(adapter, x, m, GetU16(m));
}

// Builds the short messages to the card. withReject adds a reject word of 0, which accepts.
// Without an NCPI an empty structure is written, except for CONNECT_B3_ACTIVE, whose response ends
// behind the address.
VOID CardSimple(MiniportAdapter* adapter, X25Struct* x, UCHAR command, UCHAR subcommand, USHORT number, ULONG address,
                BOOLEAN withReject, const UCHAR* ncpi) {
  UCHAR m[32 + kX25NcpiMax];
  CapiPutHeader(m, x->ApplId, command, subcommand, number);
  CapiPutDword(m, address);
  if (withReject) CapiPutWord(m, 0);
  if (ncpi) CapiPutStruct(m, ncpi, -1, TRUE);
  else if (command != capi::kConnectB3Active) CapiPutByte(m, 0);
  ToCard(adapter, x, m, GetU16(m));
}

// Makes the confirmations that the driver gives in the card's place: an address and an info word.
VOID AppToApplication(X25Struct* x, UCHAR command, UCHAR subcommand, USHORT number, ULONG address, USHORT info) {
  UCHAR m[16];
  CapiPutHeader(m, x->ApplId, command, subcommand, number);
  CapiPutDword(m, address);
  CapiPutWord(m, info);
  x->Env->ToApp(x->Env, x, m, GetU16(m));
}

// Decides whether a new call needs X.25 from the driver and makes its record. The result is TRUE
// on every path: the message goes on to the card, at most with its B3 protocol changed.
BOOLEAN HandleConnectDown(MiniportAdapter* adapter, PUCHAR m, USHORT command) {
  BOOLEAN request = command == capi::kConnectReq;
  // A nonzero reject word means the call is not taken, so no record is needed.
  if (!request && GetU16(m + 12) != 0) return TRUE;
  // The B protocol structure of a CONNECT_REQ or CONNECT_RESP.
  const UCHAR* bp = SoftB3BProtocolOf(m, request ? "DWSSSS" : "DW");
  if (!bp || !IsX25Choice(bp, !request)) return TRUE;
  ULONG address = GetU32(m + capi::kOffsetAddress);
  SoftB3List* l = ListOf(adapter, address);
  if (!l) return TRUE;
  // Counts from 1: with a base of 4, controller 5 gives c = 1 and the profile in Controllers[0].
  USHORT c = static_cast<USHORT>((address & 0x7F) - adapter->CapiControllerBase);
  if (adapter->Controllers[c - 1].Profile[16] & 0x04) {
    DebugPrint(kX25LogMask, adapter, nullptr, "X25HandleMsg: Device supports ISO8208 (so nothing to do)");
    return TRUE;
  }
  X25Struct* x = InitStruct(adapter, l, GetU16(m + capi::kOffsetApplId));
  if (!x) return TRUE;
  CopyB3Config(x, bp);
  x->MessageNumber = GetU16(m + capi::kOffsetMessageNumber);
  x->Controller = static_cast<UCHAR>(address & 0x7F);
  if (!request) {
    // The PLCI of an incoming call is known already; that of an outgoing one stays 0 until the
    // CONNECT_CONF.
    x->Plci = address & 0xFFFF;
    x->AutoMode = GetU16(bp + 5) == 129;
  }
  // The card is asked for a transparent B3 layer, as the driver runs ISO 8208 itself. This changes
  // the message in place and must follow the reading of AutoMode, which needs the old value.
  PutU16(const_cast<PUCHAR>(bp) + 5, 0);
  return TRUE;
}

// In AutoMode the first data decides between X.25 and plain X.75; afterwards, or without AutoMode,
// the data goes to the packet layer.
BOOLEAN HandleDataB3Ind(MiniportAdapter* adapter, X25Struct* x, PUCHAR m) {
  USHORT length = GetU16(m + capi::kOffsetDataLength);
  const UCHAR* data = m + 22;
  if (x->AutoMode) {
    X25StopTimer(x, kTGCP, kX25FreeChannel);
    // X.25 opens with a restart on channel 0: the first octet may have only bits 0x30 set, the
    // second must be 0. So 0x10 0x00 and the restart code pass, while 0x11 in front does not.
    BOOLEAN restart = length >= 3 && (data[0] & 0x30) != 0 && (data[0] & 0xCF) == 0 && data[1] == 0 &&
                      data[2] == kX25RestartRequest;
    if (x->B3Reported || !restart) {
      // Plain X.75: the indication waits for the application.
      for (auto& slot : x->Fallback)
        if (GetU16(slot + 4) != capi::kDataB3Ind) {
          if (22u + length <= sizeof(slot)) std::memcpy(slot, m, 22u + length);
          break;
        }
      if (!x->B3Reported) {
        x->B3Reported = TRUE;
        AppConnectB3Ind(x);
      }
      return FALSE;
    }
    // A restart settles it as X.25 for the rest of the connection.
    x->AutoMode = FALSE;
  }
  X25DataInd(x, data, length);
  // The card's block is answered from here, because the application's own DATA_B3_RESP is kept
  // back by X25HandleMsg.
  CardDataResp(adapter, x, m);
  return FALSE;
}

}  // namespace

NTSTATUS X25InitAdapter(MiniportAdapter* adapter) {
  X25Adapter* s = SoftB3AllocState<X25Adapter>(adapter, kX25PoolTag);
  if (!s) return STATUS_INSUFFICIENT_RESOURCES;
  s->Env.SendPacket = EnvSendPacket;
  s->Env.ToApp = EnvToApp;
  s->Env.TickTimer = EnvTickTimer;
  s->Env.GiveUp = EnvGiveUp;
  s->Env.Context = adapter;
  s->Env.Adapter = adapter;
  s->Env.CardFamily = adapter->CardFamily;
  NdisMInitializeTimer(&s->Timer, adapter->MiniportAdapterHandle, TimerHandler, adapter);
  // Set last, since the other functions take a non-null pointer as ready for use.
  adapter->X25 = s;
  return STATUS_SUCCESS;
}

VOID X25ReleaseAdapter(MiniportAdapter* adapter) {
  X25Adapter* s = adapter->X25;
  if (!s) return;
  BOOLEAN cancelled;
  NdisMCancelTimer(&s->Timer, &cancelled);
  // RemoveStruct finds its list through adapter->X25, so the pointer is cleared only after the
  // records are gone.
  SoftB3ReleaseRecords<X25Struct>(s, [adapter](X25Struct* x) { RemoveStruct(adapter, x); });
  adapter->X25 = nullptr;
  SoftB3FreeState(s);
}

// Only the low 16 bits count, so an NCCI works too: 0x30101 finds PLCI 0x0101. A record without a
// PLCI is not matched.
X25Struct* X25GetFromPLCI(MiniportAdapter* adapter, ULONG plci) {
  SoftB3List* l = ListOf(adapter, plci);
  if (!l) return nullptr;
  return SoftB3Find<X25Struct>(l, [plci](const X25Struct* x) { return x->Plci && x->Plci == (plci & 0xFFFF); });
}

X25Struct* X25GetFromMsgNo(MiniportAdapter* adapter, USHORT controller, USHORT messageNumber, USHORT applId) {
  SoftB3List* l = ListOf(adapter, controller);
  if (!l) return nullptr;
  // Only a record still waiting for its CONNECT_CONF, of that application.
  return SoftB3Find<X25Struct>(l, [messageNumber, applId](const X25Struct* x) {
    return x->Plci == 0 && x->MessageNumber == messageNumber && x->ApplId == applId;
  });
}

// Filters the messages of both directions. TRUE lets the message go on, FALSE means it was dealt
// with here. The message starts 4 octets into the buffer, and x is the record the caller found for
// it, or null.
BOOLEAN X25HandleMsg(MiniportAdapter* adapter, PUCHAR buffer, X25Struct* x) {
  PUCHAR m = buffer + 4;
  USHORT command = GetU16(m + capi::kOffsetCommand);
  USHORT number = GetU16(m + capi::kOffsetMessageNumber);
  ULONG address = GetU32(m + capi::kOffsetAddress);
  USHORT channel = static_cast<USHORT>(address >> 16);
  if (GetU16(m) < capi::kMinMessageLength) return TRUE;
  if (!adapter->X25) return TRUE;
  // Handled before the test for null, because these two create the record.
  if (command == capi::kConnectReq || command == capi::kConnectResp) return HandleConnectDown(adapter, m, command);
  if (!x) return TRUE;
  BOOLEAN result = TRUE;
  // Only noted under the lock; the record is freed after the lock is released.
  BOOLEAN remove = FALSE;
  NdisAcquireSpinLock(&x->Lock);
  switch (command) {
    case capi::kConnectConf:
      if (GetU16(m + 12) == 0) x->Plci = address & 0xFFFF;
      else remove = TRUE;
      break;
    case capi::kDisconnectInd:
      remove = TRUE;
      break;
    case capi::kDisconnectConf:
      // In AutoMode the DISCONNECT_REQ was sent from here after the application's
      // DISCONNECT_B3_RESP, so the application must not see its confirmation.
      if (x->AutoMode) {
        remove = TRUE;
        result = FALSE;
      }
      break;
    case capi::kConnectB3Req: {
      x->AppMessageNumber = number;
      // If X.75 is not up yet, the request goes on to the card and the X.25 call follows with the
      // CONNECT_B3_ACTIVE_IND.
      x->CallWanted = TRUE;
      const UCHAR* ncpi = StructAfter(m, "D");
      if (ncpi && ncpi[0] > 0 && ncpi[0] < 255) std::memcpy(x->NcpiOut, ncpi, 1u + ncpi[0]);
      if (x->X75Up) {
        // A further call on the running X.75 connection.
        USHORT c = X25ConReq(x);
        // X25ConReq gives 0 when no channel was had; the confirmation needs an address even then,
        // so it names channel 1 together with the error.
        AppToApplication(x, capi::kConnectB3, capi::kConf, number, X25Ncci(x, c ? c : 1),
                         c ? 0 : capi::kInfoNoNcci);
        result = FALSE;
      }
      break;
    }
    case capi::kConnectB3Ind:
      x->X75Ncci = address;
      // The X.75 connection is accepted without asking the application, which hears of a
      // connection only once a call arrives or AutoMode falls back.
      CardSimple(adapter, x, capi::kConnectB3, capi::kResp, number, address, TRUE, StructAfter(m, "D"));
      result = FALSE;
      break;
    case capi::kConnectB3ActiveInd:
      x->X75Up = TRUE;
      x->X75Ncci = address;
      CardSimple(adapter, x, capi::kConnectB3Active, capi::kResp, number, address, FALSE, nullptr);
      x->Controller = static_cast<UCHAR>(address & 0x7F);
      x->PlciByte = static_cast<UCHAR>(address >> 8);
      // The layer is started after address, controller and PLCI octet are in place.
      X25Ind(x);
      if (x->CallWanted) X25ConReq(x);
      else if (x->AutoMode) X25StartTimer(x, kTGCP, 3, kX25FreeChannel, nullptr);
      result = FALSE;
      break;
    case capi::kConnectB3Conf: {
      x->X75Ncci = address;
      USHORT info = GetU16(m + 12);
      // Info 1 only says that the NCPI was ignored, so the connection still stands. Higher values
      // pass to the application as the card's own refusal.
      if (info <= 1) {
        x->B3Reported = TRUE;
        x->PlciByte = static_cast<UCHAR>(address >> 8);
        x->Controller = static_cast<UCHAR>(address & 0x7F);
        // The call's channel is the one the layer takes first.
        AppToApplication(x, capi::kConnectB3, capi::kConf, x->AppMessageNumber, X25Ncci(x, 1), 0);
        result = FALSE;
      }
      break;
    }
    case capi::kDisconnectB3Ind:
      x->X75Up = FALSE;
      X25StopTimer(x, kTGCP, kX25FreeChannel);
      if (x->Clearing) {
        CardSimple(adapter, x, capi::kDisconnectB3, capi::kResp, number, address, FALSE, nullptr);
        // The application's DISCONNECT_REQ was held until X.75 was down. It goes out now under its
        // old message number, so the card's confirmation fits it. The mask cuts the NCCI to the
        // PLCI: 0x10181 gives 0x0101.
        if (x->DisconnectHeld) {
          UCHAR d[16];
          CapiPutHeader(d, x->ApplId, capi::kDisconnect, capi::kReq, x->AppMessageNumber);
          CapiPutDword(d, address & 0xFF7F);
          CapiPutByte(d, 0);
          ToCard(adapter, x, d, GetU16(d));
        }
        result = FALSE;
      } else {
        X25StopAllTimers(x);
        // Every call the application holds is lost with the link.
        X25ReleaseChannels(x);
        CardSimple(adapter, x, capi::kDisconnectB3, capi::kResp, number, address, FALSE, nullptr);
        // Cleared after CardSimple, which still puts the application number into the response.
        x->ApplId = 0;
        result = FALSE;
      }
      break;
    case capi::kDisconnectB3Conf:
      result = (x->AutoMode || x->Clearing) ? FALSE : TRUE;
      break;
    case capi::kDisconnectReq:
      X25StopTimer(x, kTGCP, kX25FreeChannel);
      x->DisconnectHeld = TRUE;
      x->Clearing = TRUE;
      if (x->X75Up) {
        x->AppMessageNumber = number;
        // Sent under number + 1, so that its confirmation differs from that of the held
        // DISCONNECT_REQ.
        CardSimple(adapter, x, capi::kDisconnectB3, capi::kReq, static_cast<USHORT>(number + 1), CardNcci(x), FALSE,
                   nullptr);
        result = FALSE;
      }
      break;
    case capi::kDisconnectB3Req:
      // Ends one X.25 call only; the X.75 connection below stays, so the application is confirmed
      // at once.
      X25DiscReq(x, channel);
      AppToApplication(x, capi::kDisconnectB3, capi::kConf, number, address, 0);
      result = FALSE;
      break;
    case capi::kDataB3Req: {
      // The layer keeps the 22-octet form with the data right behind it.
      ULONG length = GetU16(m), data = GetU16(m + capi::kOffsetDataLength);
      BOOLEAN queued = FALSE;
      if (length == 22) {
        queued = X25DataReq(x, m, 22 + data);
      } else if (length > 22 && length + data <= kMsgAreaSize) {
        // A longer head is brought to the 22-octet form. With length 30 and 100 octets of data,
        // the data moves from offset 30 to 22 and 122 octets are queued.
        UCHAR copy[kMsgAreaSize];
        std::memcpy(copy, m, 22);
        std::memcpy(copy + 22, m + length, data);
        PutU16(copy, 22);
        queued = X25DataReq(x, copy, 22 + data);
      }
      // Also reached by a message shorter than 22 or too big for the area. The confirmation
      // returns the data handle to the application with an error.
      if (!queued) {
        UCHAR c[16];
        CapiPutHeader(c, GetU16(m + capi::kOffsetApplId), capi::kDataB3, capi::kConf, number);
        CapiPutDword(c, address);
        CapiPutWord(c, GetU16(m + capi::kOffsetDataHandle));
        CapiPutWord(c, kX25InfoDataLost);
        x->Env->ToApp(x->Env, x, c, GetU16(c));
      }
      result = FALSE;
      break;
    }
    case capi::kDataB3Conf:
      X25DataConf(x);
      result = FALSE;
      break;
    case capi::kDataB3Ind:
      result = HandleDataB3Ind(adapter, x, m);
      break;
    case capi::kDataB3Resp:
      X25DataResp(x, channel, GetU16(m + 12));
      result = FALSE;
      break;
    case capi::kResetB3Req:
      X25ResetReq(x, channel);
      AppToApplication(x, capi::kResetB3, capi::kConf, number, address, 0);
      result = FALSE;
      break;
    case capi::kResetB3Resp:
      result = FALSE;
      break;
    case capi::kConnectB3Resp:
      if (!x->X75Up) {
        result = FALSE;
        break;
      }
      if (!x->AutoMode) {
        if (GetU16(m + 12)) X25DiscReq(x, channel);
        else X25ConResp(x, channel);
      } else if (GetU16(m + 12)) {
        // Refused fallback: the held indications are answered first.
        for (auto& slot : x->Fallback)
          if (GetU16(slot + 4) == capi::kDataB3Ind) {
            // The application has refused and will not answer these, yet the card waits for a
            // response to each. Writing 0 over the command word frees the slot.
            CardDataResp(adapter, x, slot);
            PutU16(slot + 4, 0);
          }
        CardSimple(adapter, x, capi::kDisconnectB3, capi::kReq, x->MessageNumber++, address, FALSE, nullptr);
      } else {
        UCHAR mi[24];
        CapiPutHeader(mi, x->ApplId, capi::kManufacturer, capi::kInd, x->MessageNumber++);
        CapiPutDword(mi, address & 0x7F);
        CapiPutDword(mi, zelv::kCapiManufacturerId);
        // Counts the 0x75 octet and the four address octets behind it.
        CapiPutByte(mi, 5);
        CapiPutByte(mi, 0x75);
        CapiPutDword(mi, address & 0xFF7F);
        x->Env->ToApp(x->Env, x, mi, GetU16(mi));
        UCHAR a[16];
        // The card's own CONNECT_B3_ACTIVE_IND was answered when it came, so the application gets
        // one made here.
        CapiPutHeader(a, x->ApplId, capi::kConnectB3Active, capi::kInd, x->MessageNumber++);
        CapiPutDword(a, address);
        CapiPutByte(a, 0);
        x->Env->ToApp(x->Env, x, a, GetU16(a));
      }
      result = FALSE;
      break;
    case capi::kConnectB3ActiveResp:
      if (x->AutoMode && x->X75Up) {
        for (auto& slot : x->Fallback)
          if (GetU16(slot + 4) == capi::kDataB3Ind) {
            // Held data is delivered only now that the application has confirmed the active
            // connection.
            x->Env->ToApp(x->Env, x, slot, 22u + GetU16(slot + capi::kOffsetDataLength));
            PutU16(slot + 4, 0);
          }
        // From here on it is plain X.75 under the card's NCCI; without a record its messages pass
        // unchanged.
        remove = TRUE;
      }
      result = FALSE;
      break;
    case capi::kDisconnectB3Resp:
      if (x->AutoMode) {
        // Sent from here so that the response reaches the card ahead of the DISCONNECT_REQ; FALSE
        // then keeps it from going out twice.
        ToCard(adapter, x, m, GetU16(m));
        CardSimple(adapter, x, capi::kDisconnect, capi::kReq, x->MessageNumber++, x->Plci, FALSE, nullptr);
        result = FALSE;
      } else if (x->Clearing || channel) {
        X25DiscResp(x, channel);
        result = FALSE;
      }
      break;
    case capi::kManufacturerResp:
      result = FALSE;
      break;
    default:
      break;
  }
  NdisReleaseSpinLock(&x->Lock);
  if (remove) RemoveStruct(adapter, x);
  return result;
}

}  // namespace zelvwan
