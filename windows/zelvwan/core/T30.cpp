// T.30 fax in the message router: the fax records of each controller, the
// creation of a fax from an application's CONNECT_REQ, SELECT_B_PROTOCOL_REQ
// or CONNECT_RESP, the mapping of the application's CAPI T.30 connection
// onto the card's fax modem channel, and the adapter's 50 ms T.30 tick.
#include <cstring>

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/PrivateOid.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/CapiBuilder.h"
#include "windows/zelvwan/core/PrivateInterface.h"
#include "windows/zelvwan/core/PutMessage.h"
#include "windows/zelvwan/core/SoftB3.h"
#include "windows/zelvwan/core/T30Fax.h"
#include "windows/zelvwan/core/TraceLog.h"

namespace zelvwan {

using capi::GetU16;
using capi::GetU32;
using capi::PutU16;

inline constexpr ULONG kT30FaxPoolTag = PoolTag("T30F");

// The T.30 state of one adapter. Controllers must stay the last member, because the allocation
// size is computed from its offset plus one SoftB3List for each controller.
struct T30Adapter {
  // Each fax is initialised with a pointer to this environment and calls back through it, so it
  // has to outlive the fax records.
  T30Env Env;
  NDIS_MINIPORT_TIMER Timer;
  BOOLEAN TimerRunning;
  USHORT ControllerCount;
  SoftB3List Controllers[1];  // ControllerCount entries
};

namespace {

MiniportAdapter* AdapterOf(T30Env* env) { return static_cast<MiniportAdapter*>(env->Context); }

// The message is copied behind a kind word on the stack. One that is longer than the message area
// is dropped, and the caller is not told.
VOID EnvToCard(T30Env* env, T30Fax*, const UCHAR* message, ULONG length) {
  UCHAR buffer[kKindAndMessageSize];
  if (!SoftB3Wrap(buffer, message, length)) return;
  NMP_PutMessage(AdapterOf(env), nullptr, zelv::kDriverZelvCapi, buffer, kHookRouter);
}

VOID SendToApp(MiniportAdapter* adapter, const UCHAR* message, ULONG length) {
  UCHAR buffer[kKindAndMessageSize];
  if (!SoftB3Wrap(buffer, message, length)) return;
  if (adapter->LogMask & DBG_CAPI_DECODE) CapiTraceMsg(adapter, nullptr, message, length, "T30: ");
  else if (adapter->LogMask & DBG_CAPI_LINE) CapiTraceMsgLine(DBG_CAPI_LINE, adapter, nullptr, message, length, "T30: ");
  // The application id inside the message selects the status code, so every message passed here
  // must carry its receiver's id. The length grows by the four bytes of the kind word.
  IndicatePrivateStatus(adapter, zelv::StatusCapiMessageFor(GetU16(message + capi::kOffsetApplId)), buffer,
                        length + 4);
}

VOID EnvToApp(T30Env* env, T30Fax*, const UCHAR* message, ULONG length) { SendToApp(AdapterOf(env), message, length); }

// The faxes of all controllers draw their message numbers from the adapter's one counter.
USHORT EnvNextNumber(T30Env* env) { return AdapterOf(env)->MsgNumberCounter++; }

VOID EnvTickTimer(T30Env* env, BOOLEAN run) {
  T30Adapter* s = AdapterOf(env)->T30;
  SoftB3SetTick(&s->Timer, &s->TimerRunning, run, kT30TickMs);
}

// Also null while the adapter has no T.30 state, so callers need only the one check.
SoftB3List* ListOf(MiniportAdapter* adapter, ULONG word) {
  T30Adapter* s = adapter->T30;
  return s ? SoftB3ListOf(adapter, s->Controllers, s->ControllerCount, word) : nullptr;
}

// Runs the timers of each fax once per tick. Both the list's lock and the fax's lock are held
// around T30RunTimers, so nothing called from there may add or remove a record of that list: NDIS
// spin locks cannot be taken twice.
VOID TimerHandler(PVOID, PVOID context, PVOID, PVOID) {
  auto* adapter = static_cast<MiniportAdapter*>(context);
  T30Adapter* s = adapter->T30;
  // A tick that arrives after the timer was stopped ends here and does not re-arm itself.
  if (!s || !s->TimerRunning) return;
  // Counted once per tick, however many faxes there are, before any fax timer is looked at.
  ++s->Env.Tick;
  SoftB3VisitRecords<T30Fax>(s->Controllers, s->ControllerCount, &s->Env.RunningTimers, [](T30Fax* f) {
    if (f->ActiveSlots == 0) return;
    NdisAcquireSpinLock(&f->Lock);
    T30RunTimers(f);
    NdisReleaseSpinLock(&f->Lock);
  });
  // The flag is read again because the tick may have been stopped during the walk; setting the
  // timer regardless would keep it running.
  if (s->TimerRunning) NdisMSetTimer(&s->Timer, kT30TickMs);
}

VOID FreeFax(T30Fax* f) {
  NdisFreeSpinLock(&f->QueueLock);
  NdisFreeSpinLock(&f->Lock);
  NdisFreeMemory(f, sizeof(T30Fax), 0);
}

// Ends a fax and frees it, so the caller must neither hold f->Lock nor use f afterwards. Timers
// and queued data are dealt with while the record is still whole. The list is found from the low
// seven bits of Plci, which hold the controller both before and after the PLCI is known.
VOID ReleaseFax(MiniportAdapter* adapter, T30Fax* f) {
  T30Log(f, kT30LogMask, "T30: Release Fax $%08X", f->Plci);
  SoftB3List* l = ListOf(adapter, f->Plci);
  T30StopAllTimers(f);
  T30ConfirmQueued(f);
  SoftB3RemoveRecord(l, &f->Links);
  FreeFax(f);
}

// The n-th structure inside the B protocol (0 B1 configuration, 1 B2, 2 B3), or null.
const UCHAR* BConfig(const UCHAR* bp, int n) {
  const UCHAR* end = bp + 1 + bp[0];
  // One length byte and the three protocol words, 1 + 6, lie before the first configuration.
  const UCHAR* p = bp + 7;
  for (int i = 0; i < n && p; ++i) p = CapiSkipParams(p, "S", end);
  // An empty structure is returned as such, so callers have to test its length before they read
  // from it.
  if (!p || p >= end || p[0] == 0xFF || p + 1 + p[0] > end) return nullptr;
  return p;
}

// Answers the application in the card's place with a confirmation that carries the request's
// application id, message number and address. It takes 8 bytes of header, 4 of address and 2 of
// info, 14 of the 16.
VOID Refuse(MiniportAdapter* adapter, const UCHAR* m, USHORT command, USHORT info) {
  UCHAR c[16];
  CapiPutHeader(c, GetU16(m + capi::kOffsetApplId), static_cast<UCHAR>(command), capi::kConf,
                GetU16(m + capi::kOffsetMessageNumber));
  CapiPutDword(c, GetU32(m + capi::kOffsetAddress));
  CapiPutWord(c, info);
  SendToApp(adapter, c, GetU16(c));
}

// The register image the fax modem channel gets: the default modem
// settings with the class 1 fax registers.
VOID FaxModemSettings(UCHAR image[kModemSettingsSize]) {
  std::memcpy(image, kDefaultModemSettings, kModemSettingsSize);
  static const struct {
    UCHAR reg, value;
  } kRegisters[] = {{65, 0}, {66, 128}, {67, 0}, {100, 1}, {102, 1}, {105, 0},
                    {110, 1}, {113, 0}, {118, 1}, {121, 0}, {148, 1}};
  // The image is indexed by register number, so kModemSettingsSize must be greater than 148, the
  // highest register in the table.
  for (auto r : kRegisters) image[r.reg] = r.value;
}

// Creating a fax; TRUE to let the message go on as it is, FALSE when the
// hook has consumed it (refused, or sent on rewritten).
BOOLEAN CreateFax(MiniportAdapter* adapter, PUCHAR buffer) {
  PUCHAR m = buffer + 4;
  USHORT command = GetU16(m + capi::kOffsetCommand);
  // For a CONNECT_RESP this value is not used: the refusals below concern requests, and a lack of
  // memory is turned into a rejection of the call instead.
  USHORT confCommand = command == capi::kConnectReq ? capi::kConnect : capi::kSelectBProtocol;
  BOOLEAN request = command == capi::kConnectReq;
  // In a CONNECT_RESP the word at 12 is the reject value. Anything but 0 declines the call, so no
  // fax is needed.
  if (command == capi::kConnectResp && GetU16(m + 12) != 0) return TRUE;
  // CONNECT_REQ has the controller, the CIP value and four address structures before the B
  // protocol, SELECT_B_PROTOCOL_REQ just the PLCI, and CONNECT_RESP the PLCI and the reject word.
  const char* before = command == capi::kConnectReq ? "DWSSSS" : command == capi::kSelectBProtocolReq ? "D" : "DW";
  const UCHAR* bp = SoftB3BProtocolOf(m, before);
  if (!bp) return TRUE;
  USHORT b1 = GetU16(bp + 1), b2 = GetU16(bp + 3), b3 = GetU16(bp + 5);
  // One fax value on any layer is enough to come past this line. A CONNECT_REQ must then have it
  // on all three: B1 4, B2 4, B3 0 is refused with 0x3007, whereas a SELECT_B_PROTOCOL_REQ with
  // the same values carries on.
  if (b1 != 4 && b2 != 4 && b3 != 4 && b3 != 5) return TRUE;
  ULONG address = GetU32(m + capi::kOffsetAddress);
  SoftB3List* l = ListOf(adapter, address);
  if (!l) return TRUE;
  if (request && !(b1 == 4 && b2 == 4 && (b3 == 4 || b3 == 5))) {
    DebugPrint(kT30LogMask, adapter, nullptr, "T30: Only T30/T30/T30 supported");
    Refuse(adapter, m, confCommand, 0x3007);
    return FALSE;
  }
  if (request) {
    USHORT cip = GetU16(m + 12);
    if (cip != 0 && cip != 1 && cip != 4 && cip != 16 && cip != 17) {
      Refuse(adapter, m, confCommand, 0x3009);
      return FALSE;
    }
  }
  // The rate used when the B1 configuration is absent, too short or gives 0. A first word of 9600
  // replaces it, even if the structure holds nothing but that word.
  USHORT bitRate = 14400;
  if (const UCHAR* c1 = BConfig(bp, 0); c1 && c1[0] >= 8) {
    DebugPrint(kT30LogMask, adapter, nullptr, "T30: B1 Configuration: MaxBitRate=%d  TxLevel=%d  Parity=%d  StopBits=%d",
               GetU16(c1 + 1), GetU16(c1 + 3), GetU16(c1 + 5), GetU16(c1 + 7));
    if (GetU16(c1 + 1)) bitRate = GetU16(c1 + 1);
  } else if (c1 && c1[0] >= 2 && GetU16(c1 + 1)) {
    bitRate = GetU16(c1 + 1);
  }
  USHORT options = 0, format = 0;
  const UCHAR* stationId = nullptr;
  ULONG stationIdLength = 0;
  // Two words, options and format, come first and the station id structure follows at c3 + 5. A
  // configuration of exactly four bytes ends there, which leaves the station id null.
  if (const UCHAR* c3 = BConfig(bp, 2); c3 && c3[0] >= 4) {
    options = GetU16(c3 + 1);
    format = GetU16(c3 + 3);
    const UCHAR* end = c3 + 1 + c3[0];
    const UCHAR* id = c3 + 5;
    if (id < end && id[0] != 0xFF && id + 1 + id[0] <= end) {
      // Points into the sender's message and is not terminated, so it is passed on together with
      // its length.
      stationId = id + 1;
      stationIdLength = id[0];
    }
    if (b3 == 5)
      DebugPrint(kT30LogMask, adapter, nullptr, "T30: B3Ext Configuration: Resolution=%s, Polling=%s, Format=%d",
                 (options & 1) ? "high" : "standard", (options & 2) ? "yes" : "no", format);
    else
      DebugPrint(kT30LogMask, adapter, nullptr, "T30: B3 Configuration: Resolution=%s, Format=%d",
                 (options & 1) ? "High" : "Standard", format);
    if (request && format != 0) {
      Refuse(adapter, m, confCommand, 0x3006);
      return FALSE;
    }
  }
  // The controller's number counted from 1. ListOf has already proved it to be in range, so c - 1
  // is a valid index.
  USHORT c = static_cast<USHORT>((address & 0x7F) - adapter->CapiControllerBase);
  // The number of records in the controller's list is held against a word of its extended profile.
  // Just CONNECT_REQ is limited this way; the other two commands add their fax without this test.
  if (request && l->Count >= GetU16(adapter->Controllers[c - 1].ExtProfile + 4)) {
    DebugPrint(kT30LogMask, adapter, nullptr, "T30: No more free fax devices!");
    Refuse(adapter, m, confCommand, 0x2006);
    return FALSE;
  }
  PVOID memory = nullptr;
  if (NdisAllocateMemoryWithTag(&memory, sizeof(T30Fax), kT30FaxPoolTag) != NDIS_STATUS_SUCCESS) {
    DebugPrint(kT30LogMask, adapter, nullptr, "T30: no more memory for T30");
    if (command == capi::kConnectResp) {
      // The call cannot be taken as a fax: the card rejects it as busy, and
      // the application learns of it by the DISCONNECT_IND that follows.
      PutU16(m + 12, 3);
      return TRUE;
    }
    Refuse(adapter, m, confCommand, 0x1108);
    return FALSE;
  }
  auto* f = static_cast<T30Fax*>(memory);
  std::memset(f, 0, sizeof(*f));
  NdisAllocateSpinLock(&f->Lock);
  DebugPrint(kT30LogMask, adapter, nullptr, "T30: Using Fax Handle $%08X", static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(f)));
  f->BitRate = bitRate;
  f->RequestedResolution = static_cast<UCHAR>(options & 1);
  f->Resolution = f->RequestedResolution;
  f->PollingOffered = (options & 2) != 0;
  f->Format = format;
  // Anything but 5 counts as 4, including a message that came in through its B1 or B2 value alone.
  f->B3Protocol = b3 == 5 ? 5 : 4;
  // Role 0 is the fax of an outgoing CONNECT_REQ. It is the role that T30GetFromMsgNo looks for
  // and that sends further page data on each DATA_B3_CONF.
  f->Role = request ? 0 : 1;
  // A CONNECT_REQ has no PLCI yet, so Plci holds the bare controller, for example $0001. The zero
  // high byte marks the fax as waiting until CONNECT_CONF brings a PLCI such as $0101. The other
  // commands carry the PLCI already.
  f->Plci = request ? (address & 0x7F) : (address & 0xFFFF);
  f->MessageNumber = GetU16(m + capi::kOffsetMessageNumber);
  f->ApplId = GetU16(m + capi::kOffsetApplId);
  T30InitFax(f, &adapter->T30->Env, stationId, stationIdLength);
  T30Log(f, kT30LogMask, "T30: using Station ID >%20.20s<", reinterpret_cast<const char*>(f->LocalId + 3));
  // From here on the tick and the lookups can reach the fax, so it has to be fully initialised
  // first.
  SoftB3AddRecord(l, &f->Links, FALSE);

  // The message for the card: B3 4, the fax modem registers behind its
  // last parameter. Built in a buffer of its own; the sender's is not grown.
  UCHAR out[kKindAndMessageSize];
  ULONG length = GetU16(m);
  if (length + 2 + 1 + kModemSettingsSize + 2 > kMsgAreaSize) return TRUE;
  std::memcpy(out, buffer, 4 + length);
  PUCHAR om = out + 4;
  // The copy has the same layout as the original, so bp's offset holds in it too, and 5 bytes
  // further is the B3 word. A B3 of 5 is handled in this file and never reaches the card.
  PutU16(om + (bp - m) + 5, 4);
  ULONG s = CapiBeginStruct(om);
  CapiPutByte(om, 1);
  UCHAR image[kModemSettingsSize];
  FaxModemSettings(image);
  CapiPutStruct(om, image, kModemSettingsSize, FALSE);
  CapiEndStruct(om, s);
  // Sent under the application's own id and with its message number unchanged, so that the
  // CONNECT_CONF can be matched to the record by that number.
  NMP_PutMessage(adapter, nullptr, GetU16(m + capi::kOffsetApplId), out, kHookRouter);
  return FALSE;
}

// Builds the parameters of a short B3 message to the card. The low byte of command is the CAPI
// command and the high byte the subcommand. The longest form takes 4 + 2 + 1 = 7 of the 8 bytes.
VOID CardMessage(T30Fax* f, USHORT command, USHORT number, ULONG address, BOOLEAN withReject) {
  UCHAR p[8];
  capi::PutU32(p, address);
  ULONG n = 4;
  if (withReject) {
    // A reject value of 0 accepts the connection.
    PutU16(p + n, 0);
    n += 2;
  }
  if (command == capi::kConnectB3Resp || command == capi::kDisconnectB3Req) p[n++] = 0;  // empty NCPI
  T30CardMessage(f, static_cast<UCHAR>(command & 0xFF), static_cast<UCHAR>(command >> 8), number, p, n);
}

}  // namespace

NTSTATUS T30InitAdapter(MiniportAdapter* adapter) {
  T30Adapter* s = SoftB3AllocState<T30Adapter>(adapter, kT30FaxPoolTag);
  if (!s) return STATUS_INSUFFICIENT_RESOURCES;
  s->Env.ToCard = EnvToCard;
  s->Env.ToApp = EnvToApp;
  s->Env.TickTimer = EnvTickTimer;
  s->Env.NextNumber = EnvNextNumber;
  s->Env.Context = adapter;
  s->Env.Adapter = adapter;
  NdisMInitializeTimer(&s->Timer, adapter->MiniportAdapterHandle, TimerHandler, adapter);
  // Set last, since the hooks and ListOf take a non-null T30 as a state that is ready for use. The
  // tick is not started here; EnvTickTimer does that on demand.
  adapter->T30 = s;
  return STATUS_SUCCESS;
}

// The tick is stopped before any record goes, so that it does not start another walk over lists
// that are being emptied.
VOID T30ReleaseAdapter(MiniportAdapter* adapter) {
  T30Adapter* s = adapter->T30;
  if (!s) return;
  BOOLEAN cancelled;
  s->TimerRunning = FALSE;
  NdisMCancelTimer(&s->Timer, &cancelled);
  SoftB3ReleaseRecords<T30Fax>(s, [adapter](T30Fax* f) { ReleaseFax(adapter, f); });
  s->Env.RunningTimers = 0;
  // Cleared only after the records are released: ReleaseFax finds its list through adapter->T30,
  // and without it the record would stay linked and the release loop would meet freed memory.
  adapter->T30 = nullptr;
  SoftB3FreeState(s);
}

T30Fax* T30GetFromPLCI(MiniportAdapter* adapter, ULONG plci) {
  if (!adapter->T30) return nullptr;
  SoftB3List* l = ListOf(adapter, plci);
  if (!l) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "T30GetFromPLCI: Controller out of range (PLCI: $%X)", plci);
    return nullptr;
  }
  // Only the low 16 bits are compared, so an NCCI finds its fax as well: $00010101 matches the
  // PLCI $0101. A fax still waiting for its PLCI has a zero high byte and is passed over.
  return SoftB3Find<T30Fax>(
      l, [plci](const T30Fax* f) { return (f->Plci & 0xFF00) && (f->Plci & 0xFFFF) == (plci & 0xFFFF); });
}

// Finds an outgoing fax whose CONNECT_CONF is still due. Once Plci has a high byte the message
// number no longer counts, so a later message that reuses the number cannot match it.
T30Fax* T30GetFromMsgNo(MiniportAdapter* adapter, USHORT controller, USHORT messageNumber) {
  SoftB3List* l = ListOf(adapter, controller);
  if (!l) return nullptr;
  return SoftB3Find<T30Fax>(l, [messageNumber](const T30Fax* f) {
    return !(f->Plci & 0xFF00) && f->Role == 0 && f->MessageNumber == messageNumber;
  });
}

// Without a record, the three commands that can choose a B protocol may create a fax and the rest
// pass. With one, the message is handled under the fax's lock, and the result tells whether it
// goes on or was answered or replaced here.
BOOLEAN T30HandleMsg(MiniportAdapter* adapter, PUCHAR buffer, T30Fax* f) {
  PUCHAR m = buffer + 4;
  if (GetU16(m) < capi::kMinMessageLength || !adapter->T30) return TRUE;
  USHORT command = GetU16(m + capi::kOffsetCommand);
  USHORT number = GetU16(m + capi::kOffsetMessageNumber);
  ULONG address = GetU32(m + capi::kOffsetAddress);
  if (!f) {
    if (command == capi::kConnectReq || command == capi::kSelectBProtocolReq || command == capi::kConnectResp)
      return CreateFax(adapter, buffer);
    if (command == capi::kConnectConf) DebugPrint(kT30LogMask, adapter, nullptr, "T30: Invalid Fax Handle!");
    return TRUE;
  }
  BOOLEAN result = TRUE;
  // The release waits until the lock is dropped: ReleaseFax frees that lock, and it takes the
  // list's lock, which the tick acquires before the fax's. The opposite order could deadlock.
  BOOLEAN release = FALSE;
  NdisAcquireSpinLock(&f->Lock);
  switch (command) {
    case capi::kConnectConf:
      if (GetU16(m + 12) != 0) {
        T30Log(f, kT30LogMask, "T30: Connect Req failed Info=$%04X", GetU16(m + 12));
        release = TRUE;
      } else {
        // From now on the fax is found by its PLCI and no longer by its message number.
        f->Plci = address & 0xFFFF;
        T30Log(f, kT30LogMask, "T30: Using PLCI %d for Fax $%08X", (address >> 8) & 0xFF,
               static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(f)));
      }
      break;
    case capi::kSelectBProtocolConf:
      if (GetU16(m + 12) != 0) {
        T30Log(f, kT30LogMask, "T30: Select_B_Protocol Req failed Info=$%04X", GetU16(m + 12));
        release = TRUE;
      }
      break;
    case capi::kDisconnectInd:
      release = TRUE;
      break;
    case capi::kConnectB3Req:
      if (f->B3Protocol == 5) {
        const UCHAR* end = m + GetU16(m);
        const UCHAR* ncpi = m + 12;
        // In the NCPI the word at offset 3 holds the options, and its bit 1 asks for polling. The
        // caller then takes role 1, so DATA_B3_CONF no longer makes it send pages.
        if (ncpi < end && ncpi[0] != 0xFF && ncpi[0] >= 2 && ncpi + 1 + ncpi[0] <= end && (GetU16(ncpi + 3) & 2)) {
          f->PollingActive = TRUE;
          f->Role = 1;
        }
        // The card's channel runs with B3 4, so the application's NCPI is cut to an empty one: 12
        // bytes of header and address and one zero length byte make 13.
        if (GetU16(m) > 13) {
          m[12] = 0;
          PutU16(m, 13);
        }
      } else {
        f->PollingActive = FALSE;
      }
      T30StartTimer(f, kT1);
      f->B3IndSent = TRUE;
      break;
    case capi::kConnectB3Conf:
      f->Ncci = address;
      break;
    case capi::kConnectB3Ind:
      f->Ncci = address;
      // With B3 5 the connection is accepted here at once and the application does not see the
      // card's indication. Its own CONNECT_B3_RESP is therefore swallowed below, as the card
      // already has one. With B3 4 both messages pass.
      if (f->B3Protocol == 5) {
        CardMessage(f, capi::kConnectB3Resp, number, address, TRUE);
        result = FALSE;
      }
      break;
    case capi::kConnectB3Resp:
      result = f->B3Protocol == 5 ? FALSE : TRUE;
      break;
    // Answered here for both protocols and withheld from the application. The card gets its
    // response before phase B begins.
    case capi::kConnectB3ActiveInd:
      f->Ncci = address;
      CardMessage(f, capi::kConnectB3ActiveResp, number, address, FALSE);
      T30StartPhaseB(f);
      result = FALSE;
      break;
    // The card's indications were already answered here, so passing these on would give it a
    // second response.
    case capi::kConnectB3ActiveResp:
    case capi::kDataB3Resp:
      result = FALSE;
      break;
    case capi::kDataB3Ind: {
      ULONG length = GetU16(m);
      USHORT data = GetU16(m + capi::kOffsetDataLength);
      USHORT handle = GetU16(m + capi::kOffsetDataHandle);
      // The data lies directly behind the message. 22 is the full DATA_B3_IND: 8 header, 4 NCCI, 4
      // pointer, 2 length, 2 handle, 2 flags. As length is tested against the area first, the
      // subtraction cannot wrap below zero.
      if (length >= 22 && length <= kMsgAreaSize && data <= kMsgAreaSize - length) T30ModemData(f, m + length, data);
      UCHAR p[6];
      capi::PutU32(p, address);
      PutU16(p + 4, handle);
      // Sent even if the data was not taken, so that the card gets its response for every block.
      T30CardMessage(f, capi::kDataB3, capi::kResp, number, p, 6);
      result = FALSE;
      break;
    }
    case capi::kDataB3Req: {
      ULONG length = GetU16(m);
      USHORT data = GetU16(m + capi::kOffsetDataLength);
      // The request does not go to the card as it is; message and data are queued together for the
      // fax. Both lengths are added as ULONG, so the sum cannot overflow.
      if (length >= 22 && length + data <= kMsgAreaSize) T30QueueDataB3Req(f, m, length + data);
      else {
        UCHAR p[8];
        capi::PutU32(p, address);
        // The handle occupies bytes 18 and 19, so a message shorter than 20 bytes has none and is
        // confirmed with 0.
        PutU16(p + 4, length >= 20 ? GetU16(m + capi::kOffsetDataHandle) : 0);
        PutU16(p + 6, 0x2007);
        T30AppMessage(f, capi::kDataB3, capi::kConf, number, p, 8);
      }
      result = FALSE;
      break;
    }
    case capi::kDataB3Conf:
      // The test keeps the count from going below zero on a confirmation that no counted block
      // belongs to.
      if (f->CardOutstanding > 0) NdisInterlockedDecrement(&f->CardOutstanding);
      if (f->Role == 0 && !f->Terminated) T30PumpPage(f);
      result = FALSE;
      break;
    // The card's indication is replaced by one that carries the fax's own reason and NCPI. Queued
    // requests are dealt with before it, while the application still has the connection.
    case capi::kDisconnectB3Ind: {
      if (f->Phase == 2 || f->Phase == 3) {
        T30Log(f, DBG_WARNING, "T30: DisB3Ind in PhaseC/D");
        f->Reason = kT30ReasonCleared;
      }
      T30StopAllTimers(f);
      T30ConfirmQueued(f);
      f->DataHandler = kHandlerNone;
      f->DataPhase = FALSE;
      // Address, reason and NCPI. T30BuildNcpi may write at most 64 bytes here, its length byte
      // included.
      UCHAR p[4 + 2 + 64];
      capi::PutU32(p, address);
      PutU16(p + 4, f->Reason);
      ULONG n = 6 + T30BuildNcpi(f, p + 6);
      T30AppMessage(f, capi::kDisconnectB3, capi::kInd, number, p, n);
      result = FALSE;
      break;
    }
    case capi::kDisconnectB3Conf:
      // After termination the DISCONNECT_B3_REQ came from the case below and not from the
      // application, which must not see a confirmation for it.
      result = f->Terminated ? FALSE : TRUE;
      break;
    case capi::kDisconnectB3Resp:
      // The application's response completes a disconnect that it was told of first. The card
      // still has to be disconnected, so it gets a response under the same number and then a
      // request with a new one.
      if (f->Terminated) {
        CardMessage(f, capi::kDisconnectB3Resp, number, address, FALSE);
        CardMessage(f, capi::kDisconnectB3Req, f->Env->NextNumber(f->Env), address, FALSE);
        result = FALSE;
      }
      break;
    default:
      break;
  }
  NdisReleaseSpinLock(&f->Lock);
  // Done last, as f is gone afterwards; the message itself still goes on as result says.
  if (release) ReleaseFax(adapter, f);
  return result;
}

}  // namespace zelvwan
