// The T.30 phase machine over a class 1 fax modem: the modem's result
// lines and HDLC frames, the states of the transmitting and the receiving
// station, DIS/DCS, the frames sent, the timers.
#include <cstdio>
#include <cstring>

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvwan/core/CapiBuilder.h"
#include "windows/zelvwan/core/T30Fax.h"

namespace zelvwan {

using capi::GetU16;
using capi::PutU16;

// The order carries meaning: rates fall from row to row and V.17 stands before V.29 at the same
// rate. T30DecodeDis takes the first row that fits and T30FallBack walks on from there. ModIndex
// is a row number, and kIndex in T30DecodeDcs names rows by number too, so moving a row means
// changing that table as well.
const T30ModulationRow kT30ModulationTable[kT30Modulations] = {
    {14400, 0x01, 145, 146, 0x20, 0},   {12000, 0x01, 121, 122, 0x28, 0}, {9600, 0x01, 97, 98, 0x24, 0},
    {9600, 0x02, 96, 96, 0x04, 0},      {7200, 0x01, 73, 74, 0x2C, 0},    {7200, 0x02, 72, 72, 0x0C, 0},
    {4800, 0x04, 48, 48, 0x08, 923},    {2400, 0x04, 24, 24, 0x00, 1158},
};

namespace {

inline constexpr UCHAR kDle = 0x10, kEtx = 0x03;

// Milliseconds, zero for a number not listed. T7 follows the modulation in use, so ModIndex must
// be set before it starts: row 6 (4800) gives 923 + 1500 = 2423 ms.
ULONG TimerDuration(const T30Fax* fax, UCHAR number) {
  switch (number) {
    case kT1: return 35000;
    case kT2: return 6000;
    case kT3: return 16000;
    case kT4: return 3000;
    case kT6: return 10000;
    case kT7: return kT30ModulationTable[fax->ModIndex].GuardMs + 1500u;
    default: return 0;
  }
}

// A stopped slot keeps its old number, so Active has to be tested along with it.
int SlotOf(T30Fax* fax, UCHAR number) {
  for (int i = 0; i < 8; ++i)
    if (fax->Timers[i].Active && fax->Timers[i].Number == number) return i;
  return -1;
}

BOOLEAN TimerRuns(T30Fax* fax, UCHAR number) { return SlotOf(fax, number) >= 0; }

// A timer that already runs gets its new expiry in its own slot, so a number never takes two
// slots. The time is counted in whole ticks: T1 becomes 35000 / 50 = 700 ticks, T7 at 4800 becomes
// 2423 / 50 = 48.
VOID StartTimer(T30Fax* fax, UCHAR number) {
  T30Env* env = fax->Env;
  int slot = SlotOf(fax, number);
  ULONG expiry = env->Tick + TimerDuration(fax, number) / kT30TickMs;
  if (slot >= 0) {
    T30Log(fax, kT30LogMask, "T30: restart T%d", number);
    fax->Timers[slot].Expiry = expiry;
    return;
  }
  for (int i = 0; i < 8; ++i) {
    if (fax->Timers[i].Active) continue;
    fax->Timers[i] = {number, TRUE, expiry};
    T30Log(fax, kT30LogMask, "T30: start T%d", number);
    NdisInterlockedIncrement(&fax->ActiveSlots);
    // RunningTimers belongs to the environment, not to this fax. The tick is switched on by the
    // first timer that runs there and off by the last one to stop, in StopSlot.
    if (NdisInterlockedIncrement(&env->RunningTimers) == 1 && env->TickTimer) env->TickTimer(env, TRUE);
    return;
  }
}

// The slot must be active; stopping an idle one would lower both counters once too often and could
// switch off the tick while timers still run.
VOID StopSlot(T30Fax* fax, int slot) {
  T30Env* env = fax->Env;
  fax->Timers[slot].Active = FALSE;
  NdisInterlockedDecrement(&fax->ActiveSlots);
  if (NdisInterlockedDecrement(&env->RunningTimers) == 0 && env->TickTimer) env->TickTimer(env, FALSE);
}

VOID StopTimer(T30Fax* fax, UCHAR number) { T30StopTimer(fax, number); }

VOID SetPhase(T30Fax* fax, UCHAR phase) {
  if (fax->Phase == phase) return;
  fax->Phase = phase;
  T30Log(fax, kT30LogMask, "T30: [Phase%c]", static_cast<char>('A' + phase));
}

// ---- trace ----
VOID TraceBytes(T30Fax* fax, const UCHAR* data, ULONG length) {
  // Tested first, so that no row is formatted when the log would drop it.
  if (!fax->Env->Adapter || !DebugLevelOn(kT30LogMask, fax->Env->Adapter)) return;
  for (ULONG at = 0; at < length; at += 16) {
    // A full row needs 48 characters of hex, a blank, 16 characters of text and the closing zero,
    // 66 in all.
    char line[16 * 3 + 2 + 17];
    ULONG n = length - at < 16 ? length - at : 16;
    char* p = line;
    for (ULONG i = 0; i < 16; ++i) {
      // Each call writes three characters and a zero, which the next column or the blank
      // overwrites. Columns without a byte are filled with blanks so that the text part of a short
      // last row stays aligned.
      if (i < n) std::snprintf(p, 4, " %02X", data[at + i]);
      else std::memcpy(p, "   ", 4);
      p += 3;
    }
    *p++ = ' ';
    for (ULONG i = 0; i < n; ++i) {
      UCHAR c = data[at + i];
      *p++ = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '_';
    }
    *p = 0;
    T30Log(fax, kT30LogMask, "T30: %s", line);
  }
}

const char* FcfName(UCHAR fcf) {
  switch (fcf) {
    case kFcfNsf: return "NSF";
    case kFcfNsc: return "NSC";
    case kFcfCfr: return "CFR";
    case kFcfFtt: return "FTT";
    case kFcfMcf: return "MCF";
    case kFcfRtp: return "RTP";
    case kFcfRtn: return "RTN";
    case kFcfDcn: return "DCN";
    case kFcfEop: return "EOP";
    case kFcfEom: return "EOM";
    case kFcfMps: return "MPS";
    case kFcfPip: return "PIP";
    case kFcfPin: return "PIN";
    case kFcfCrp: return "CRP";
    case kFcfDtc: return "DTC";
    default: return nullptr;
  }
}

// Octets the frame lacks are shown as zero. The four bits that pick the rate text are the ones
// T30DecodeDis switches on: octet 0x6E gives (0x6E >> 2) & 0x0F = 11, V.27ter+V.29+V.17.
VOID TraceDis(T30Fax* fax, const char* dir, const UCHAR* fif, ULONG n) {
  static const char* const kRates[16] = {" V.27ter_fb", " V.29", " V.27ter", " V.27ter+V.29", " V.???", " V.???",
                                         " V.???",      " V.27ter+V.29", " V.???", " V.???", " V.???",
                                         " V.27ter+V.29+V.17", " V.???", " V.???", " V.???", " V.???"};
  static const char* const kWidth[4] = {"215mm", "215+255mm", "215+255+303mm", "215+255+303mm"};
  static const char* const kLength[4] = {" A4", " A4+B4", " unlimited", " invalid max rec len"};
  static const char* const kScan[8] = {" 20ms", " 5ms", " 10ms", " 10/20ms", " 40ms", " 20/40ms", " 5/10ms", " 0ms"};
  char text[128];
  UCHAR o1 = n > 0 ? fif[0] : 0, o2 = n > 1 ? fif[1] : 0, o3 = n > 2 ? fif[2] : 0;
  std::snprintf(text, sizeof(text), "%s%s", (o1 & 0x40) ? "V8" : "", (o1 & 0x80) ? " 64" : " 256");
  T30Log(fax, kT30LogMask, "T30: %s DIS[0]: %s", dir, text);
  std::snprintf(text, sizeof(text), "%s%s%s%s%s", (o2 & 0x01) ? " +FPO" : "", (o2 & 0x02) ? " RCV" : "",
                kRates[(o2 >> 2) & 0x0F], (o2 & 0x40) ? " 196 lpi" : " 98 lpi", (o2 & 0x80) ? " 2D" : "");
  T30Log(fax, kT30LogMask, "T30:   DIS[1]: %s", text);
  std::snprintf(text, sizeof(text), "%s%s%s", kWidth[o3 & 3], kLength[(o3 >> 2) & 3], kScan[(o3 >> 4) & 7]);
  T30Log(fax, kT30LogMask, "T30:   DIS[2]: %s", text);
  // A fourth octet counts only when the top bit of the third announces it and the frame is long
  // enough to hold it.
  if ((o3 & 0x80) && n > 3) {
    UCHAR o4 = fif[3];
    std::snprintf(text, sizeof(text), "%s%s%s%s", (o4 & 0x01) ? " 2400HS" : "", (o4 & 0x02) ? " uncompressed" : "",
                  (o4 & 0x04) ? " ECM" : "", (o4 & 0x40) ? " T.6" : "");
    T30Log(fax, kT30LogMask, "T30:   DIS[3]: %s", text);
  }
}

VOID TraceDcs(T30Fax* fax, const char* dir, const UCHAR* fif, ULONG n) {
  static const char* const kRates[16] = {" 2400 V.27ter", " 9600 V.29", " 4800 V.27ter", " 7200 V.29",
                                         "14400 V.33",    "12000 V.33", " ???? V.???",   " ???? V.???",
                                         "14400 V.17",    " 9600 V.17", "12000 V.17",    " 7200 V.17",
                                         " ???? V.???",   " ???? V.???", " ???? V.???",  " ???? V.???"};
  static const char* const kWidth[4] = {"215 mm", "255 mm", "303 mm", "303 mm"};
  static const char* const kLength[4] = {" A4", " B4", " unlimited", " unlimited"};
  static const char* const kScan[8] = {" 20ms", " 5ms", " 10ms", " ??ms", " 40ms", " ??ms", " ??ms", " 0ms"};
  char text[128];
  UCHAR o2 = n > 1 ? fif[1] : 0, o3 = n > 2 ? fif[2] : 0;
  std::snprintf(text, sizeof(text), "%s%s%s%s", (o2 & 0x02) ? " RCV" : "", kRates[(o2 >> 2) & 0x0F],
                (o2 & 0x40) ? " 196 lpi" : " 98 lpi", (o2 & 0x80) ? " 2D" : "");
  T30Log(fax, kT30LogMask, "T30: %s DCS[1]: %s", dir, text);
  std::snprintf(text, sizeof(text), "%s%s%s", kWidth[o3 & 3], kLength[(o3 >> 2) & 3], kScan[(o3 >> 4) & 7]);
  T30Log(fax, kT30LogMask, "T30:   DCS[2]: %s", text);
  if ((o3 & 0x80) && n > 3) {
    UCHAR o4 = fif[3];
    std::snprintf(text, sizeof(text), "%s%s%s%s", (o4 & 0x01) ? " 2400HS" : "", (o4 & 0x02) ? " uncompressed" : "",
                  (o4 & 0x04) ? " ECM" : "", (o4 & 0x08) ? " FS 64" : " FS 256");
    T30Log(fax, kT30LogMask, "T30:   DCS[3]: %s", text);
  }
}

// Drops the X bit so that handlers can compare with the plain constants: 0x83 becomes 0x82, DCS.
// Where bits 1 to 3 are all zero, bit 0 tells two frames apart and must stay: 0x80 is DIS and 0x81
// is DTC.
UCHAR NormalFcf(UCHAR fcf) { return (fcf & 0x0E) ? static_cast<UCHAR>(fcf & 0xFE) : fcf; }

// frame: control, FCF, FIF.
VOID TraceFrame(T30Fax* fax, const char* dir, const UCHAR* frame, ULONG length) {
  if (length < 2) return;
  UCHAR fcf = NormalFcf(frame[1]);
  const UCHAR* fif = frame + 2;
  ULONG n = length - 2;
  if (fcf == kFcfCsi || fcf == kFcfTsi || fcf == kFcfCig) {
    char id[21] = {};
    for (ULONG i = 0; i < 20 && i < n; ++i) id[i] = static_cast<char>(fif[i]);
    T30Log(fax, kT30LogMask, "T30: %s %s: >%20.20s<", dir, fcf == kFcfCsi ? "CSI" : fcf == kFcfTsi ? "TSI" : "CIG",
           id);
  } else if (fcf == kFcfDis) {
    TraceDis(fax, dir, fif, n);
  } else if (fcf == kFcfDcs) {
    TraceDcs(fax, dir, fif, n);
  } else if (const char* name = FcfName(fcf)) {
    T30Log(fax, kT30LogMask, "T30: %s %s", dir, name);
  } else {
    T30Log(fax, kT30LogMask, "T30: %s unknown FCF $%02X", dir, frame[1]);
  }
}

// ---- to the card ----
VOID SendModemData(T30Fax* fax, const UCHAR* data, ULONG length) {
  // An empty or oversized block is dropped without a word, so a caller with more than 2048 bytes
  // has to split it, as SendTcf does. The message is built in the record's single CardMessage
  // buffer, which the next call overwrites.
  if (length == 0 || length > kT30CardDataSize) return;
  PUCHAR m = fax->CardMessage;
  T30DataB3Header(fax, m, capi::kReq, static_cast<USHORT>(length), fax->CardHandle++);
  std::memcpy(m + 22, data, length);
  TraceBytes(fax, data, length);
  // Counted before the hand-over, so the block is already included while ToCard runs.
  NdisInterlockedIncrement(&fax->CardOutstanding);
  fax->Env->ToCard(fax->Env, fax, m, 22 + length);
}

// Each command is noted in LastAt, because the modem's OK or CONNECT does not say what it answers
// and the state handlers tell by this field. T6 guards the answer: CompleteLine stops it at a
// known result, and its expiry after 10 s terminates the fax.
VOID SendAt(T30Fax* fax, UCHAR kind) {
  char text[24];
  const T30ModulationRow& row = kT30ModulationTable[fax->ModIndex];
  // Phase C uses the short training code, other phases the long one: 146 against 145 for V.17 at
  // 14400. The V.29 and V.27ter rows hold the same code twice.
  int code = fax->Phase == 2 ? row.ShortCode : row.LongCode;
  switch (kind) {
    case kAtPlain: std::snprintf(text, sizeof(text), "AT\r\n"); break;
    case kAtFrh: std::snprintf(text, sizeof(text), "AT+FRH=3\r\n"); break;
    case kAtFth: std::snprintf(text, sizeof(text), "AT+FTH=3\r\n"); break;
    case kAtFrm: std::snprintf(text, sizeof(text), "AT+FRM=%d\r\n", code); break;
    case kAtFtm: std::snprintf(text, sizeof(text), "AT+FTM=%d\r\n", code); break;
    default: std::snprintf(text, sizeof(text), "AT+FTS=8\r\n"); break;
  }
  fax->LastAt = kind;
  SendModemData(fax, reinterpret_cast<const UCHAR*>(text), static_cast<ULONG>(std::strlen(text)));
  StartTimer(fax, kT6);
}

// AT+FTM or AT+FRM with the long-training code (outside phase C).
VOID SendAtLong(T30Fax* fax, UCHAR kind) {
  // A DCS can arrive while the phase is still C, for instance when the remote missed the CFR and
  // repeats its DCS. SendAt would then pick the short code for the TCF, so the phase is lent the
  // value 1 for this one call. The direct assignment keeps the detour out of the log.
  UCHAR phase = fax->Phase;
  fax->Phase = 1;
  SendAt(fax, kind);
  fax->Phase = phase;
}

// An HDLC frame {0xFF, control, FCF, FIF} with every DLE doubled, then DLE ETX.
VOID SendFrame(T30Fax* fax, UCHAR fcf, const UCHAR* fif, ULONG fifLength, BOOLEAN final) {
  UCHAR frame[3 + 32];
  // Room for the worst case, in which each octet is a DLE and gets doubled, plus the closing DLE
  // ETX.
  UCHAR out[2 * sizeof(frame) + 2];
  if (fifLength > 32) return;
  frame[0] = 0xFF;
  // The final bit decides the modem's answer: CONNECT after 0x03, so another frame can follow at
  // once, and OK after 0x13, when the carrier ends.
  frame[1] = final ? 0x13 : 0x03;
  frame[2] = fcf;
  if (fifLength) std::memcpy(frame + 3, fif, fifLength);
  ULONG n = 0;
  for (ULONG i = 0; i < 3 + fifLength; ++i) {
    out[n++] = frame[i];
    if (frame[i] == kDle) out[n++] = kDle;
  }
  out[n++] = kDle;
  out[n++] = kEtx;
  TraceFrame(fax, ">", frame + 1, 2 + fifLength);
  // Stored without the X bit. The handlers use this field as their place in a series of frames,
  // with kFcfNone for nothing sent yet.
  fax->LastFcfSent = NormalFcf(fcf);
  SendModemData(fax, out, n);
}

VOID SendShort(T30Fax* fax, UCHAR fcf) { SendFrame(fax, fcf, nullptr, 0, TRUE); }

// LocalId holds the characters in sending order, last one first, from index 3. The frame is not
// final, so the modem answers CONNECT and the DIS or DCS follows on the same carrier.
VOID SendIdent(T30Fax* fax, UCHAR fcf) {
  fax->LocalId[2] = fcf;
  SendFrame(fax, fcf, fax->LocalId + 3, 20, FALSE);
}

VOID SendDis(T30Fax* fax, UCHAR fcf) {
  // Read with TraceDis, 0x6E offers V.27ter, V.29 and V.17 with fine resolution, and 0xFA offers
  // all three widths, unlimited length, 0 ms scan time and a fourth octet. With a document to be
  // polled, bit 0 of the second octet is set in the DIS but not in a DTC.
  UCHAR fif[4] = {0x00, 0x6E, 0xFA, 0x00};
  if (fcf == kFcfDis && fax->PollingOffered) fif[1] = 0x6F;
  SendFrame(fax, fcf, fif, 4, TRUE);
}

// ---- to the application ----
VOID AppB3Ind(T30Fax* fax) {
  // Sent once, and only for B3 protocol 5. Command calls this for each DIS, DTC or DCS, so
  // repeated frames must not produce a second indication.
  if (fax->B3Protocol != 5 || fax->B3IndSent) return;
  fax->B3IndSent = TRUE;
  UCHAR p[5];
  capi::PutU32(p, fax->Ncci);
  p[4] = 0;
  T30AppMessage(fax, capi::kConnectB3, capi::kInd, fax->Env->NextNumber(fax->Env), p, 5);
}

// Training can be repeated, which brings the callers here again; B3ActiveSent keeps it to one
// indication per fax. Protocol 5 gets the fax parameters, at most 30 octets, and other protocols
// get an empty structure, a single zero.
VOID AppB3ActiveInd(T30Fax* fax) {
  if (fax->B3ActiveSent) return;
  fax->B3ActiveSent = TRUE;
  UCHAR p[4 + 64];
  capi::PutU32(p, fax->Ncci);
  ULONG n = 4;
  if (fax->B3Protocol == 5) n += T30BuildNcpi(fax, p + 4);
  else p[n++] = 0;
  T30AppMessage(fax, capi::kConnectB3Active, capi::kInd, fax->Env->NextNumber(fax->Env), p, n);
}

// ---- frames ----
BOOLEAN OptionalFrame(UCHAR fcf) {
  // Frames that announce another one behind them or can be passed over; FrameEvent answers them by
  // listening again. A TSI is met here, for example, and the DCS after it is then fetched with a
  // new AT+FRH=3.
  switch (fcf) {
    case 0x10: case 0x1A: case 0x20: case 0x21: case 0x22: case 0x3E: case 0x40: case 0x41: case 0x42:
    case 0x5E: case 0x9E: case 0xA1: case 0xA2: case 0xC1: case 0xC2:
      return TRUE;
    default:
      return FALSE;
  }
}

// The ID arrives last character first and padded with blanks at its end, so it is read backwards
// and blanks are skipped until the first other character. From "1000555 03 94+" and six blanks
// comes "+49 30 5550001"; blanks inside the number stay. Twenty characters and the zero fill
// RemoteId exactly.
VOID StoreRemoteId(T30Fax* fax) {
  ULONG n = fax->FrameLength > 2 ? fax->FrameLength - 2u : 0;
  const UCHAR* fif = fax->Frame + 2;
  ULONG out = 0;
  BOOLEAN leading = TRUE;
  for (int i = (n < 20 ? static_cast<int>(n) : 20) - 1; i >= 0; --i) {
    if (leading && fif[i] == ' ') continue;
    leading = FALSE;
    fax->RemoteId[out++] = static_cast<CHAR>(fif[i]);
  }
  fax->RemoteId[out] = 0;
  T30Log(fax, kT30LogMask, "T30: RemoteID: >%s<", fax->RemoteId);
}

// What a check tells its state: nothing to act on, a timer ran out, a frame for the state to
// judge, or a frame already dealt with, after which the state must not send anything more.
enum Event { kEvIgnore, kEvTimeout, kEvFinal, kEvDone };

BOOLEAN HaveFrame(const T30Fax* fax) { return fax->FrameComplete && fax->FrameLength >= 2; }
UCHAR FrameFcf(const T30Fax* fax) { return NormalFcf(fax->Frame[1]); }

// Reports the latest expiry once and clears its bit, so one timeout is not acted on twice. T1
// never sets a bit in ExpiredMask; it is seen through T1Expired instead.
BOOLEAN TakeTimeout(T30Fax* fax) {
  if (fax->LastExpired && (fax->ExpiredMask & (1u << fax->LastExpired))) {
    fax->ExpiredMask &= ~(1u << fax->LastExpired);
    return TRUE;
  }
  return FALSE;
}

VOID EnterDisconnect(T30Fax* fax);

VOID ReceivedDcn(T30Fax* fax) {
  // The remote breaking off: for a transmitter always, for a receiver
  // before the document's last page was answered.
  if (!fax->Reason && (fax->Role == 0 || !fax->DocumentEnded))
    fax->Reason = (fax->Phase == 2 || fax->Phase == 3) ? kT30ReasonCleared : kT30ReasonProtocol;
  // The document end must go to the application before T30Terminate closes the connection.
  if (fax->Role == 1 && fax->PageCount > 0) T30SendDocumentEnd(fax);
  T30Terminate(fax);
}

// A frame both checks take alike: DCN terminates, an optional frame asks
// for the next one, any other is final.
Event FrameEvent(T30Fax* fax, UCHAR fcf) {
  if (fcf == kFcfDcn) {
    ReceivedDcn(fax);
    return kEvDone;
  }
  if (OptionalFrame(fcf)) {
    SendAt(fax, kAtFrh);
    return kEvDone;
  }
  return kEvFinal;
}

// The check for waits under T2, which each frame starts afresh, so a remote that sends several
// frames is given time for each.
Event CheckA(T30Fax* fax) {
  if (TakeTimeout(fax)) return kEvTimeout;
  if (HaveFrame(fax)) {
    StartTimer(fax, kT2);
    if (fax->LastResult == kDceFcError) return kEvIgnore;
    return FrameEvent(fax, FrameFcf(fax));
  }
  // +FCERROR means that the modem heard a different carrier from the one it was told to expect.
  // The fax then swaps between frames and page data: a page awaited with AT+FRM but met by an HDLC
  // carrier is followed by AT+FRH=3, and the other way round.
  if (fax->LastResult == kDceFcError) {
    if (fax->LastAt == kAtFrh) SendAt(fax, kAtFrm);
    else if (fax->LastAt == kAtFrm) SendAt(fax, kAtFrh);
  }
  return kEvIgnore;
}

// The check for waits under T4. A bare CONNECT already stops the timer, because the carrier is
// there and a timeout would cut off the frame being received.
Event CheckB(T30Fax* fax) {
  if (TakeTimeout(fax)) return kEvTimeout;
  if (HaveFrame(fax)) {
    if (fax->LastResult == kDceFcError) return kEvIgnore;
    StopTimer(fax, kT4);
    UCHAR fcf = FrameFcf(fax);
    // The remote asks for a repeat, which is what the states do after a timeout. This must come
    // before FrameEvent, where CRP counts as an optional frame and would just be skipped.
    if (fcf == kFcfCrp) return kEvTimeout;
    return FrameEvent(fax, fcf);
  }
  if (fax->LastResult == kDceConnect) StopTimer(fax, kT4);
  return kEvIgnore;
}

// Each use adds one; the third gives up.
BOOLEAN RetryGivesUp(T30Fax* fax) {
  // The first two calls return FALSE and the third returns TRUE with the count back at zero.
  // StWaitCfr counts its FTTs in the same field.
  if (++fax->Retry >= 3) {
    fax->Retry = 0;
    return TRUE;
  }
  return FALSE;
}

// Starts a series of frames over: 80 ms of silence first, whose OK runs the new state, and
// kFcfNone so that this state begins with its first frame.
VOID Redo(T30Fax* fax, UCHAR state) {
  fax->LastFcfSent = kFcfNone;
  SendAt(fax, kAtFts8);
  fax->State = state;
}

VOID Fail(T30Fax* fax, USHORT reason) {
  // A reason already set wins. After an FTT, for example, kT30ReasonTraining is still reported
  // when later attempts end in timeouts.
  if (!fax->Reason) fax->Reason = reason;
  EnterDisconnect(fax);
}

// Evaluating a received DIS or DTC; FALSE when the fax disconnects.
BOOLEAN EvaluateDis(T30Fax* fax) {
  const UCHAR* fif = fax->Frame + 2;
  ULONG n = fax->FrameLength - 2u;
  BOOLEAN valid = T30DecodeDis(fax, fif, n);
  if (valid) {
    fax->XBit = 1;
    // Fine resolution is given up for this call when the remote cannot print it.
    if (fax->Resolution && !fax->RemoteFine) fax->Resolution = 0;
  }
  if (valid && fax->Role == 0) {
    // T30DecodeDis calls a DIS valid even when no modulation fits and reports that through Reason
    // alone. With 4800 requested and a remote that has V.29 only, for instance, no row of the
    // table is left.
    if (fax->Reason == kT30ReasonNoModulation) {
      EnterDisconnect(fax);
      return FALSE;
    }
    Redo(fax, kStSendDcs);
    return TRUE;
  }
  if (n >= 2 && (fif[1] & 0x01) && (valid || fax->XBit)) {
    fax->XBit = 1;
    Redo(fax, kStSendDis);
    return TRUE;
  }
  Fail(fax, kT30ReasonNoModulation);
  return FALSE;
}

// ---- states ----
VOID StWaitDis(T30Fax* fax) {
  Event e = CheckA(fax);
  if (e != kEvFinal) return;
  StopTimer(fax, kT2);
  UCHAR fcf = FrameFcf(fax);
  if (fcf == kFcfDis || fcf == kFcfDtc) {
    if (EvaluateDis(fax)) {
      // T1 stops and the application hears of the connection only after a DIS that can be used;
      // otherwise EvaluateDis has already begun to disconnect.
      StopTimer(fax, kT1);
      AppB3ActiveInd(fax);
    }
    return;
  }
  fax->Reason = kT30ReasonProtocol;
  T30Terminate(fax);
}

VOID SendTcf(T30Fax* fax) {
  USHORT rate = fax->BitRate;
  // One and a half seconds of zeros at the chosen rate: 14400 gives 21600 / 8 = 2700 bytes, sent
  // as 2048 and 652. Zeros contain no DLE, so nothing has to be doubled.
  ULONG total = (rate + rate / 2u) / 8u;
  T30Log(fax, kT30LogMask, "T30: > TCF total=%d (%d bps)", total, rate);
  UCHAR zeros[kT30CardDataSize];
  std::memset(zeros, 0, sizeof(zeros));
  for (ULONG left = total; left > 0;) {
    ULONG n = left < kT30CardDataSize ? left : kT30CardDataSize;
    SendModemData(fax, zeros, n);
    left -= n;
  }
  const UCHAR end[2] = {kDle, kEtx};
  SendModemData(fax, end, 2);
  // Zero is no frame's FCF and marks for StSendDcs that the TCF is out, so the next OK belongs to
  // it.
  fax->LastFcfSent = 0;
}

// One result moves the series one step: OK after silence, AT+FTH=3, CONNECT, TSI, CONNECT, DCS,
// OK, a short silence, AT+FTM, CONNECT, TCF, OK, then listening for the answer. LastFcfSent and
// LastAt together say which step was reached.
VOID StSendDcs(T30Fax* fax) {
  if (fax->LastResult == kDceOk) {
    if (fax->LastFcfSent == kFcfNone) {
      SendAt(fax, kAtFth);
    } else if (fax->LastFcfSent == kFcfDcs) {
      if (fax->LastAt == kAtFth) {
        static const char kFts1[] = "AT+FTS=1\r\n";
        SendModemData(fax, reinterpret_cast<const UCHAR*>(kFts1), sizeof(kFts1) - 1);
        // This silence is sent without SendAt, so LastAt and T6 are set by hand. It is noted as
        // kAtFts8 because the next OK is recognised by that value.
        fax->LastAt = kAtFts8;
        StartTimer(fax, kT6);
      } else if (fax->LastAt == kAtFts8) {
        SendAtLong(fax, kAtFtm);
        if (kT30ModulationTable[fax->ModIndex].GuardMs) StartTimer(fax, kT7);
      }
    } else if (fax->LastFcfSent == 0) {
      // For the V.27ter rows the modem's OK may come before the guard time is over. Nothing is
      // done then; when T7 expires, T30RunTimers sends a plain AT and its OK comes back here. If
      // T7 has run out first, the OK of the TCF goes straight on.
      if (TimerRuns(fax, kT7)) return;
      // Left in the mask, this expiry would be taken by CheckB in the next state as a missing
      // answer.
      fax->ExpiredMask &= ~(1u << kT7);
      SendAt(fax, kAtFrh);
      StartTimer(fax, kT4);
      fax->State = kStWaitCfr;
    }
  } else if (fax->LastResult == kDceConnect) {
    if (fax->LastFcfSent == kFcfNone) {
      SendIdent(fax, static_cast<UCHAR>(fax->XBit | kFcfTsi));
    } else if (fax->LastFcfSent == kFcfTsi) {
      UCHAR fif[3];
      T30EncodeDcs(fax, fif);
      SendFrame(fax, static_cast<UCHAR>(fax->XBit | kFcfDcs), fif, 3, TRUE);
    } else if (fax->LastFcfSent == kFcfDcs) {
      SendTcf(fax);
    }
  }
}

VOID StWaitCfr(T30Fax* fax) {
  Event e = CheckB(fax);
  if (e == kEvIgnore || e == kEvDone) return;
  UCHAR fcf = e == kEvFinal ? FrameFcf(fax) : kFcfNone;
  // A new DIS or DTC shows that the remote did not take the DCS, so it is treated like silence:
  // the training is repeated and the third time gives up.
  if (e == kEvTimeout || fcf == kFcfDis || fcf == kFcfDtc) {
    if (RetryGivesUp(fax)) Fail(fax, kT30ReasonProtocol);
    else Redo(fax, kStSendDcs);
    return;
  }
  if (fcf == kFcfFtt) {
    fax->Reason = kT30ReasonTraining;
    // The first FTT tries the same rate again, the second falls back: from 14400 with a V.17
    // remote, two failures lead to 12000 and two more to 9600.
    if (++fax->Retry >= 2) {
      fax->Retry = 0;
      if (!T30FallBack(fax)) {
        T30Log(fax, kT30LogMask, "T30: lowest Bitrate training finally failed!");
        fax->Reason = kT30ReasonNoModulation;
        EnterDisconnect(fax);
        return;
      }
    }
    T30Log(fax, kT30LogMask, "T30: retry #%d training with %d bps (%d)", fax->Retry, fax->BitRate, fax->ModIndex);
    Redo(fax, kStSendDcs);
    return;
  }
  if (fcf == kFcfCfr) {
    // Takes back the training reason that an earlier FTT left, since the training has now
    // succeeded.
    fax->Reason = 0;
    USHORT scan = fax->Resolution ? fax->MinScanFine : fax->MinScanStandard;
    fax->MinBytesPerLine = T30MinBytesPerLine(fax->BitRate, scan);
    T30Log(fax, kT30LogMask, "T30: min SLL=%d", fax->MinBytesPerLine);
    if (fax->SffState == kSffBad) {
      Fail(fax, kT30ReasonSffCoding);
      return;
    }
    // The phase changes before the page's AT+FTM is sent, because SendAt then picks the short
    // training code.
    SetPhase(fax, 2);
    SendAt(fax, kAtFts8);
    fax->Retry = 0;
    fax->State = kStSendPage;
    return;
  }
  Fail(fax, kT30ReasonProtocol);
}

VOID StSendPage(T30Fax* fax) {
  if (fax->LastResult == kDceOk && fax->LastAt == kAtFts8) {
    SendAt(fax, kAtFtm);
  } else if (fax->LastResult == kDceOk && fax->LastAt == kAtFtm) {
    // This OK ends the page carrier, not the command's start, which was the CONNECT. The post-page
    // message follows after 80 ms of silence.
    SendAt(fax, kAtFts8);
    fax->Retry = 0;
    fax->State = kStSendPostPage;
  } else if (fax->LastResult == kDceConnect) {
    fax->DataPhase = TRUE;
    fax->PageOpen = FALSE;
    // One second of page data: 14400 / 8 = 1800 bytes.
    fax->BytesPerBlock = static_cast<USHORT>(fax->BitRate / 8u);
    T30PumpPage(fax);
  }
}

VOID StSendPostPage(T30Fax* fax) {
  // The silence is over and no answer is at hand, so the carrier for the post-page message is
  // requested. kFcfNone lets the CONNECT that follows send it.
  if (fax->LastAt == kAtFts8 && !HaveFrame(fax)) {
    SendAt(fax, kAtFth);
    fax->LastFcfSent = kFcfNone;
    return;
  }
  if (fax->LastAt == kAtFth) {
    BOOLEAN sentPost = fax->LastFcfSent == kFcfEop || fax->LastFcfSent == kFcfMps;
    if (fax->LastResult == kDceConnect && fax->LastFcfSent == kFcfNone) {
      SetPhase(fax, 3);
      if (fax->SffState == kSffBad) {
        if (!fax->Reason) fax->Reason = kT30ReasonSffCoding;
        SendShort(fax, static_cast<UCHAR>(fax->XBit | kFcfDcn));
      } else {
        SendShort(fax, static_cast<UCHAR>(fax->XBit | (fax->DocumentEnded ? kFcfEop : kFcfMps)));
      }
      return;
    }
    if (fax->LastResult == kDceConnect && sentPost) {
      SendShort(fax, static_cast<UCHAR>(fax->XBit | kFcfDcn));
      return;
    }
    if (fax->LastResult == kDceOk && sentPost) {
      // EOP or MPS has gone out; the answer must begin within T4, or CheckB reports a timeout and
      // Redo sends the message again.
      SendAt(fax, kAtFrh);
      StartTimer(fax, kT4);
      return;
    }
    if (fax->LastResult == kDceOk && fax->LastFcfSent == kFcfDcn) {
      if (fax->SffState == kSffBad) {
        T30Terminate(fax);
        return;
      }
      SetPhase(fax, 4);
      fax->State = kStIdle;
      return;
    }
  }
  Event e = CheckB(fax);
  if (e == kEvIgnore || e == kEvDone) return;
  if (e == kEvTimeout) {
    if (RetryGivesUp(fax)) Fail(fax, kT30ReasonProtocol);
    else Redo(fax, kStSendPostPage);
    return;
  }
  UCHAR fcf = FrameFcf(fax);
  BOOLEAN known = fcf == kFcfMcf || fcf == kFcfRtn || fcf == kFcfRtp || fcf == kFcfPin || fcf == kFcfPip;
  if (fax->DocumentEnded || !known) {
    // Only MCF or RTP accept the last page.
    if (!known || (fcf != kFcfMcf && fcf != kFcfRtp)) Fail(fax, kT30ReasonProtocol);
    else EnterDisconnect(fax);
    return;
  }
  if (fcf == kFcfMcf) {
    // An accepted page needs no new training: the next one goes out in phase C at the same rate,
    // with short training.
    SetPhase(fax, 2);
    SendAt(fax, kAtFts8);
    fax->Retry = 0;
    fax->State = kStSendPage;
  } else if (fcf == kFcfRtn || fcf == kFcfRtp) {
    // Both answers call for new training, so the next page has to pass through DCS and TCF again.
    Redo(fax, kStSendDcs);
    SetPhase(fax, 1);
  } else {
    StartTimer(fax, kT3);
    fax->LastFcfSent = kFcfNone;
    fax->State = kStWaitAfterPin;
  }
}

// The interrupted connection resumes with a DIS or DTC, which is evaluated anew. Without one
// before the timeout, the fax trains again with what it knows already.
VOID StWaitAfterPin(T30Fax* fax) {
  Event e = CheckB(fax);
  if (e == kEvTimeout) {
    Redo(fax, kStSendDcs);
    SetPhase(fax, 1);
    return;
  }
  if (e != kEvFinal) return;
  UCHAR fcf = FrameFcf(fax);
  if (fcf != kFcfDis && fcf != kFcfDtc) return;
  StopTimer(fax, kT3);
  SetPhase(fax, 1);
  EvaluateDis(fax);
}

VOID StSendDis(T30Fax* fax) {
  if (fax->LastResult == kDceOk) {
    // AT+FTS=8 comes before a repeated DIS. In the first round T30StartPhaseB has sent the CSI
    // itself, so an OK with any other LastAt means that the DIS is out and the command is awaited.
    if (fax->LastAt == kAtFts8) {
      SendAt(fax, kAtFth);
    } else {
      SendAt(fax, kAtFrh);
      StartTimer(fax, kT4);
      fax->State = kStWaitCommand;
    }
  } else if (fax->LastResult == kDceConnect) {
    if (fax->LastFcfSent == kFcfCsi) SendDis(fax, kFcfDis);
    else if (fax->LastFcfSent == kFcfNone) {
      if (fax->PollingActive) SendDis(fax, kFcfDtc);
      else SendIdent(fax, kFcfCsi);
    }
  }
}

VOID StAnswerPostPage(T30Fax* fax);

// A command frame of the remote transmitter.
VOID Command(T30Fax* fax) {
  UCHAR fcf = FrameFcf(fax);
  if (fcf == kFcfDis) {
    AppB3Ind(fax);
    EvaluateDis(fax);
  } else if (fcf == kFcfDtc) {
    if (fax->PollingOffered) {
      // The remote polls, so the stations change roles: with Role 0, EvaluateDis goes on to send
      // the DCS.
      fax->Role = 0;
      fax->PollingActive = TRUE;
    }
    AppB3Ind(fax);
    EvaluateDis(fax);
  } else if (fcf == kFcfDcs) {
    AppB3Ind(fax);
    if (!T30DecodeDcs(fax, fax->Frame + 2, fax->FrameLength - 2u)) {
      Fail(fax, kT30ReasonProtocol);
      return;
    }
    SendAtLong(fax, kAtFrm);
    fax->LastFcfReceived = kFcfNone;
    // Cleared for each DCS, so that the result of an earlier TCF cannot answer for this one.
    fax->TcfTotal = 0;
    fax->TcfGood = FALSE;
    fax->State = kStReceiveTcf;
    StartTimer(fax, kT4);
  } else {
    SetPhase(fax, 3);
    // No new modem result will come for this frame, so its handler is called directly. The frame
    // is still marked complete, which leads StAnswerPostPage past its reply steps to the
    // evaluation of the message.
    fax->LastFcfSent = kFcfNone;
    fax->State = kStAnswerPostPage;
    StAnswerPostPage(fax);
  }
}

VOID StWaitCommand(T30Fax* fax) {
  Event e = CheckB(fax);
  // For a receiver, the expiry of T1 only sets this flag, which is noticed here at the next modem
  // result. The state is tested because CheckB may just have terminated the fax on a DCN.
  if (fax->T1Expired) {
    if (fax->State == kStWaitCommand) {
      AppB3Ind(fax);
      EnterDisconnect(fax);
    }
    return;
  }
  if (e == kEvTimeout) {
    // Unanswered, the DIS is sent again and again; there is no retry count here, and T1 sets the
    // limit of 35 s.
    Redo(fax, kStSendDis);
    return;
  }
  if (e != kEvFinal) return;
  Command(fax);
  if (fax->State == kStSendDcs || fax->State == kStReceiveTcf) {
    StopTimer(fax, kT1);
    AppB3ActiveInd(fax);
  }
}

VOID StReceiveTcf(T30Fax* fax) {
  if (TakeTimeout(fax)) {
    fax->DataHandler = kHandlerNone;
    SendAt(fax, kAtFth);
    return;
  }
  if (fax->LastResult == kDceConnect && fax->LastAt == kAtFrm) {
    StartTimer(fax, kT4);
    fax->RxDle = FALSE;
    // Set while the CONNECT line is being handled; T30ModemData then passes the bytes behind that
    // line to CheckTCF instead of the text parser. RxDle is cleared first so that a DLE left from
    // earlier data does not join with the first byte.
    fax->DataHandler = kHandlerTcf;
  } else if (fax->LastResult == kDceConnect && fax->LastAt == kAtFth) {
    SendShort(fax, fax->TcfGood ? kFcfCfr : kFcfFtt);
  } else if (fax->LastResult == kDceNoCarrier) {
    fax->DataHandler = kHandlerNone;
    SendAt(fax, kAtFts8);
  } else if (fax->LastResult == kDceOk && fax->LastAt == kAtFts8) {
    SendAt(fax, kAtFth);
  } else if (fax->LastResult == kDceOk && (fax->LastFcfSent == kFcfCfr || fax->LastFcfSent == kFcfFtt)) {
    // After CFR the page carrier is awaited with the short code, hence the phase change first.
    // After FTT the remote sends a new DCS, so frames are awaited instead; StWaitPage hands that
    // DCS to Command.
    if (fax->LastFcfSent == kFcfCfr) {
      SetPhase(fax, 2);
      SendAt(fax, kAtFrm);
    } else {
      SendAt(fax, kAtFrh);
    }
    fax->DataHandler = kHandlerNone;
    fax->DataPhase = FALSE;
    fax->State = kStWaitPage;
    fax->PageStart = TRUE;
    StartTimer(fax, kT2);
  }
}

VOID StWaitPage(T30Fax* fax) {
  if (fax->LastResult == kDceConnect && fax->LastAt == kAtFrm && !HaveFrame(fax)) {
    StopTimer(fax, kT2);
    T30BeginReceivePage(fax);
    fax->DataHandler = kHandlerPage;
    return;
  }
  // Only the EOM branch below asks for this carrier: the remote then expects a new DIS, and phase
  // B begins again on the carrier already connected.
  if (fax->LastResult == kDceConnect && fax->LastAt == kAtFth) {
    T30StartPhaseB(fax);
    return;
  }
  // The page carrier has ended. Bytes must go to the text parser again, and AT+FRH=3 fetches the
  // post-page message.
  if (fax->LastResult == kDceNoCarrier && !HaveFrame(fax)) {
    SetPhase(fax, 3);
    SendAt(fax, kAtFrh);
    fax->LastFcfReceived = kFcfNone;
    fax->DataHandler = kHandlerNone;
    StartTimer(fax, kT2);
    return;
  }
  Event e = CheckA(fax);
  if (e == kEvFinal) {
    StopTimer(fax, kT2);
    Command(fax);
  } else if (e == kEvTimeout) {
    if (fax->LastFcfReceived == kFcfEom) {
      SendAt(fax, kAtFth);
    } else {
      fax->Reason = kT30ReasonProtocol;
      T30Terminate(fax);
    }
  }
}

VOID StAnswerPostPage(T30Fax* fax) {
  // The series starts at the bottom of this function, where the received message is evaluated.
  // Silence, carrier and reply follow one result at a time, and the reply depends on how well the
  // page was read.
  if (fax->LastResult == kDceConnect && fax->LastFcfSent == kFcfNone && !HaveFrame(fax)) {
    SendShort(fax, T30PageQuality(fax) ? kFcfMcf : kFcfRtn);
    return;
  }
  if (fax->LastResult == kDceOk && fax->LastAt == kAtFts8 && !HaveFrame(fax)) {
    SendAt(fax, kAtFth);
    return;
  }
  if (fax->LastResult == kDceOk && fax->LastAt == kAtFth && fax->LastFcfSent != kFcfNone && !HaveFrame(fax)) {
    UCHAR sent = fax->LastFcfSent;
    if (sent == kFcfMcf || sent == kFcfPin || sent == kFcfPip) {
      // Another page comes straight away only after MPS, received with short training. After EOP,
      // EOM or a rejected page the next thing is a frame.
      if (fax->LastFcfReceived == kFcfMps) {
        SetPhase(fax, 2);
        fax->PageStart = TRUE;
        SendAt(fax, kAtFrm);
      } else {
        SendAt(fax, kAtFrh);
      }
    } else {
      SendAt(fax, kAtFrh);
    }
    fax->DataHandler = kHandlerNone;
    fax->DataPhase = FALSE;
    fax->State = kStWaitPage;
    StartTimer(fax, kT2);
    return;
  }
  UCHAR last = fax->LastFcfReceived;
  if (last == kFcfEop || last == kFcfEom) {
    fax->DocumentEnded = TRUE;
    SendAt(fax, kAtFts8);
    fax->LastFcfSent = kFcfNone;
  } else if (last == kFcfMps) {
    SendAt(fax, kAtFts8);
    fax->LastFcfSent = kFcfNone;
  } else {
    fax->Reason = kT30ReasonProtocol;
    T30Terminate(fax);
  }
}

// After the silence comes a DCN on its own carrier, and the OK that ends it terminates the fax. If
// the modem stops answering on the way, T6 terminates it instead.
VOID StDisconnect(T30Fax* fax) {
  if (fax->LastResult == kDceOk && fax->LastAt == kAtFts8) {
    SendAt(fax, kAtFth);
  } else if (fax->LastResult == kDceConnect) {
    SendShort(fax, static_cast<UCHAR>(fax->XBit | kFcfDcn));
  } else if (fax->LastResult == kDceOk && fax->LastAt == kAtFth) {
    T30Terminate(fax);
  }
}

VOID EnterDisconnect(T30Fax* fax) {
  fax->State = kStDisconnect;
  fax->LastResult = kDceNone;
  fax->LastAt = kAtNone;
  // Without a data handler the modem's bytes are read as text again; otherwise the OK that this
  // state waits for would be taken for page data.
  fax->DataHandler = kHandlerNone;
  fax->DataPhase = FALSE;
  SendAt(fax, kAtFts8);
}

// Called from CompleteLine, once for a result line that is passed on. A state moves only when the
// modem answers something, which is why T30RunTimers sends a plain AT for most expired timers.
VOID RunState(T30Fax* fax) {
  switch (fax->State) {
    case kStWaitDis: StWaitDis(fax); break;
    case kStSendDcs: StSendDcs(fax); break;
    case kStWaitCfr: StWaitCfr(fax); break;
    case kStSendPage: StSendPage(fax); break;
    case kStSendPostPage: StSendPostPage(fax); break;
    case kStWaitAfterPin: StWaitAfterPin(fax); break;
    case kStSendDis: StSendDis(fax); break;
    case kStWaitCommand: StWaitCommand(fax); break;
    case kStReceiveTcf: StReceiveTcf(fax); break;
    case kStWaitPage: StWaitPage(fax); break;
    case kStAnswerPostPage: StAnswerPostPage(fax); break;
    case kStDisconnect: StDisconnect(fax); break;
    default: break;
  }
}

// The whole line must match. The position plus one is the kDce value, so the list has to keep the
// order of that enum: "NO CARRIER" at index 3 gives 4.
UCHAR DceResult(const UCHAR* text, ULONG length) {
  static const char* const kResults[] = {"OK", "CONNECT", "ERROR", "NO CARRIER", "+FCERROR"};
  for (UCHAR i = 0; i < 5; ++i)
    if (std::strlen(kResults[i]) == length && std::memcmp(kResults[i], text, length) == 0)
      return static_cast<UCHAR>(i + 1);
  return kDceNone;
}

VOID ResetParser(T30Fax* fax) {
  fax->TextLength = 0;
  fax->FrameLength = 0;
  fax->InFrame = FALSE;
  fax->FrameComplete = FALSE;
}

// A completed line: one event for the state handler when it is a result.
VOID CompleteLine(T30Fax* fax) {
  if (fax->TextLength == 0) return;  // the CR LF in front of a verbose result, or between frame and result
  UCHAR result = DceResult(fax->Text, fax->TextLength);
  if (result == kDceNone) {
    T30Log(fax, kT30LogMask, "T30DCEGetResult: unknown result code");
    TraceBytes(fax, fax->Text, fax->TextLength);
    // A line that is no known result also discards the frame collected before it. T6 keeps
    // running, since the command is still unanswered.
    ResetParser(fax);
    return;
  }
  StopTimer(fax, kT6);
  fax->LastResult = result;
  if (fax->FrameComplete && fax->FrameLength >= 2) {
    if (result == kDceError) {
      // A frame with a bad FCS is not received; the modem listens again.
      T30Log(fax, kT30LogMask, "T30: < frame with bad FCS dropped");
      fax->FrameComplete = FALSE;
      // While listening for frames, or before the first command, the modem is set to receive again
      // at once and the state never hears of the bad frame; its timers run on. After other
      // commands the state sees an ERROR without a frame.
      if ((fax->LastAt == kAtFrh || fax->LastAt == kAtNone) && fax->State != kStIdle) {
        ResetParser(fax);
        SendAt(fax, kAtFrh);
        return;
      }
    } else {
      TraceFrame(fax, "<", fax->Frame, fax->FrameLength);
      UCHAR fcf = FrameFcf(fax);
      fax->LastFcfReceived = fcf;
      if (fcf == kFcfCsi || fcf == kFcfTsi) StoreRemoteId(fax);
    }
  }
  // The handler reads the frame from the record, so the parser may be cleared only afterwards.
  if (!fax->Terminated) RunState(fax);
  ResetParser(fax);
}

}  // namespace

// ---- interfaces ----
VOID T30InitFax(T30Fax* fax, T30Env* env, const UCHAR* stationId, ULONG stationIdLength) {
  fax->Env = env;
  fax->LocalId[0] = 0xFF;
  fax->LocalId[1] = 0x03;
  fax->LocalId[2] = kFcfCsi;
  for (int i = 0; i < 20; ++i) fax->LocalId[3 + i] = ' ';
  fax->LocalId[23] = kDle;
  fax->LocalId[24] = kEtx;
  if (stationIdLength > 20) stationIdLength = 20;
  // The ID is stored back to front, the order in which it is sent, with the blanks behind it: "+49
  // 89 1234" becomes "4321 98 94+" and nine blanks. StoreRemoteId undoes the same order for the
  // remote's ID.
  for (ULONG i = 0; i < stationIdLength; ++i) fax->LocalId[3 + i] = stationId[stationIdLength - 1 - i];
  if (!fax->BitRate) fax->BitRate = 14400;
  fax->LastFcfSent = kFcfNone;
  fax->LastFcfReceived = kFcfNone;
  fax->LastAt = kAtNone;
  fax->Phase = 0;
  fax->State = kStIdle;
  fax->DocHeaderPending = TRUE;
  fax->PageStart = TRUE;
  fax->LineLength = 1728;
  InitializeListHead(&fax->Queue);
  NdisAllocateSpinLock(&fax->QueueLock);
  T4BuildTrees(fax);
}

VOID T30StartPhaseB(T30Fax* fax) {
  SetPhase(fax, 1);
  fax->LastFcfSent = kFcfNone;
  fax->LastFcfReceived = kFcfNone;
  fax->Retry = 0;
  fax->LastResult = kDceNone;
  fax->LastAt = kAtNone;
  if (fax->Role == 1) {
    // Sent without an AT+FTH=3, because the modem must already have its frame carrier connected:
    // after answering a call, or in StWaitPage after the CONNECT that follows an EOM.
    SendIdent(fax, kFcfCsi);
    fax->State = kStSendDis;
  } else {
    fax->State = kStWaitDis;
    StartTimer(fax, kT2);
  }
  StartTimer(fax, kT1);
}

// One block may hold page data, the end mark and result text, so the loop hands the bytes
// alternately to the data handler and to the text parser. The parser's state lives in the record,
// so a frame, a line or a DLE pair may be split between two blocks.
VOID T30ModemData(T30Fax* fax, const UCHAR* data, ULONG length) {
  ULONG at = 0;
  while (at < length && !fax->Terminated) {
    if (fax->DataHandler != kHandlerNone) {
      const UCHAR* block = data + at;
      ULONG n = length - at;
      ULONG left = fax->DataHandler == kHandlerTcf ? CheckTCF(fax, block, n) : T30ReceivePage(fax, block, n);
      if (left > n) left = n;
      // With 100 bytes given and 14 returned, parsing goes on 14 bytes before the end of the
      // block. A return of zero keeps the handler for the next block.
      at = length - left;
      if (!left) break;
      // The handler ended at DLE ETX: the rest is the modem's text.
      fax->DataHandler = kHandlerNone;
    }
    TraceBytes(fax, data + at, length - at);
    for (; at < length; ++at) {
      UCHAR b = data[at];
      if (fax->ParserDle) {
        fax->ParserDle = FALSE;
        if (b == kEtx) {
          if (fax->InFrame) {
            fax->InFrame = FALSE;
            fax->FrameComplete = TRUE;
          }
          continue;
        }
        // any other byte stands for itself
      } else if (b == kDle) {
        fax->ParserDle = TRUE;
        continue;
      }
      if (fax->InFrame) {
        if (fax->FrameLength >= sizeof(fax->Frame)) {
          T30Log(fax, kT30LogMask, "T30DataInd: receive HDLC overflow");
          ResetParser(fax);
          continue;
        }
        fax->Frame[fax->FrameLength++] = b;
        continue;
      }
      // A frame starts with its address octet, and only at the start of a line. While a complete
      // frame waits for its result, 0xFF does not open another one that would overwrite it. The
      // octet itself is not stored, so Frame[0] is the control octet and Frame[1] the FCF.
      if (b == 0xFF && fax->TextLength == 0 && !fax->FrameComplete) {
        ResetParser(fax);
        fax->InFrame = TRUE;
        continue;
      }
      if (b == 0x0D) continue;
      if (b == 0x0A) {
        CompleteLine(fax);
        if (fax->DataHandler != kHandlerNone || fax->Terminated) {
          // The break skips the loop's own increment; without this step the line feed after
          // CONNECT would be the first byte of the TCF or page data.
          ++at;
          break;
        }
        continue;
      }
      if (fax->TextLength >= 255) {
        T30Log(fax, kT30LogMask, "T30DataInd: receive overflow");
        ResetParser(fax);
        continue;
      }
      fax->Text[fax->TextLength++] = b;
    }
  }
}

VOID T30StartTimer(T30Fax* fax, UCHAR number) { StartTimer(fax, number); }

VOID T30StopTimer(T30Fax* fax, UCHAR number) {
  int slot = SlotOf(fax, number);
  if (slot < 0) return;
  T30Log(fax, kT30LogMask, "T30: stop T%d", number);
  StopSlot(fax, slot);
}

VOID T30StopAllTimers(T30Fax* fax) {
  for (int i = 0; i < 8; ++i)
    if (fax->Timers[i].Active) StopSlot(fax, i);
}

VOID T30RunTimers(T30Fax* fax) {
  ULONG now = fax->Env->Tick;
  for (int i = 0; i < 8 && !fax->Terminated; ++i) {
    // The signed difference keeps the comparison right when the tick counter wraps: at tick 5 an
    // expiry of 0xFFFFFFFE is 7 ticks past.
    if (!fax->Timers[i].Active || static_cast<LONG>(now - fax->Timers[i].Expiry) < 0) continue;
    UCHAR number = fax->Timers[i].Number;
    // Freed before the timer acts, since SendAt below starts T6 and may take this very slot. Its
    // expiry lies 200 ticks ahead, so the same pass does not fire it.
    StopSlot(fax, i);
    if (number >= 2) fax->ExpiredMask |= 1u << number;
    fax->LastExpired = number;
    T30Log(fax, kT30LogMask, "T30: expired T%d (x%X)", number, fax->ExpiredMask);
    switch (number) {
      case kT1:
        fax->T1Expired = TRUE;
        fax->Reason = kT30ReasonT1;
        if (fax->Role == 0) T30Terminate(fax);
        break;
      // The modem gave no result to a command, so no DCN can be sent through it and the fax ends
      // at once.
      case kT6:
        T30StopAllTimers(fax);
        T30Terminate(fax);
        break;
      case kT7:
        // Needed only when StSendDcs has already seen the OK of the TCF and waits for the guard
        // time; before that OK, the modem's own result will move the state.
        if (fax->LastResult == kDceOk) SendAt(fax, kAtPlain);
        break;
      default:
        // The plain AT takes the modem out of what it is doing, and its OK runs the state handler,
        // which then finds the expiry with TakeTimeout.
        SendAt(fax, kAtPlain);
        break;
    }
  }
}

VOID T30Terminate(T30Fax* fax) {
  if (fax->Terminated) return;
  T30ConfirmQueued(fax);
  SetPhase(fax, 4);
  fax->State = kStIdle;
  T30StopAllTimers(fax);
  fax->DataHandler = kHandlerNone;
  fax->DataPhase = FALSE;
  UCHAR p[5];
  capi::PutU32(p, fax->Ncci);
  p[4] = 0;
  T30CardMessage(fax, capi::kDisconnectB3, capi::kReq, fax->Env->NextNumber(fax->Env), p, 5);
  // From here on modem data, ticks and a second call do nothing, so the card gets one
  // DISCONNECT_B3_REQ.
  fax->Terminated = TRUE;
}

VOID T30AppMessage(T30Fax* fax, UCHAR command, UCHAR subcommand, USHORT number, const UCHAR* params, ULONG length) {
  if (length > sizeof(fax->AppMessage) - 8) return;
  CapiPutHeader(fax->AppMessage, fax->ApplId, command, subcommand, number);
  CapiPutStruct(fax->AppMessage, params, static_cast<LONG>(length), FALSE);
  // The size handed over is read back from the message's first word, the CAPI total length.
  fax->Env->ToApp(fax->Env, fax, fax->AppMessage, GetU16(fax->AppMessage));
}

VOID T30DataB3Header(T30Fax* fax, PUCHAR m, UCHAR subcommand, USHORT length, USHORT handle) {
  // The fields must be put in this order: 8 octets of header, NCCI, data pointer, length, handle
  // and flags make 8 + 4 + 4 + 2 + 2 + 2 = 22. The pointer is zero because the data stands
  // directly behind the message.
  CapiPutHeader(m, fax->ApplId, capi::kDataB3, subcommand, fax->Env->NextNumber(fax->Env));
  CapiPutDword(m, fax->Ncci);
  CapiPutDword(m, 0);
  CapiPutWord(m, length);
  CapiPutWord(m, handle);
  CapiPutWord(m, 0);
}

VOID T30CardMessage(T30Fax* fax, UCHAR command, UCHAR subcommand, USHORT number, const UCHAR* params, ULONG length) {
  UCHAR m[64];
  if (length > sizeof(m) - 8) return;
  CapiPutHeader(m, fax->ApplId, command, subcommand, number);
  CapiPutStruct(m, params, static_cast<LONG>(length), FALSE);
  fax->Env->ToCard(fax->Env, fax, m, GetU16(m));
}

ULONG T30BuildNcpi(const T30Fax* fax, PUCHAR out) {
  ULONG idLength = static_cast<ULONG>(strnlen(fax->RemoteId, 20));
  // The length octet does not count itself: a 14-character ID gives 8 + 1 + 14 = 23, and the
  // function returns 24. The caller's buffer needs up to 30.
  out[0] = static_cast<UCHAR>(8 + 1 + idLength);
  PutU16(out + 1, fax->BitRate);
  PutU16(out + 3, static_cast<USHORT>((fax->Resolution ? 1 : 0) | (fax->PollingActive ? 2 : 0)));
  PutU16(out + 5, fax->Format);
  PutU16(out + 7, fax->PageCount);
  out[9] = static_cast<UCHAR>(idLength);
  std::memcpy(out + 10, fax->RemoteId, idLength);
  return 10 + idLength;
}

BOOLEAN T30DecodeDis(T30Fax* fax, const UCHAR* fif, ULONG length) {
  if (length < 3) {
    T30Log(fax, kT30LogMask, "T30: invalid DIS (Mod)");
    fax->XBit = 0;
    fax->Reason = kT30ReasonProtocol;
    return FALSE;
  }
  USHORT cap;
  UCHAR mods;
  switch ((fif[1] >> 2) & 0x0F) {
    case 0: mods = 0x04; cap = 2400; break;
    case 1: mods = 0x02; cap = 9600; break;
    case 2: mods = 0x04; cap = 4800; break;
    case 3: case 7: mods = 0x06; cap = 9600; break;
    case 11: mods = 0x05; cap = 14400; break;
    default:
      T30Log(fax, kT30LogMask, "T30: invalid DIS (Mod)");
      fax->XBit = 0;
      fax->Reason = kT30ReasonProtocol;
      return FALSE;
  }
  fax->RemoteModulations = mods;
  // The rate is lowered to what the remote can do but never raised, so a DIS received after a
  // fallback does not bring the faster rate back.
  if (fax->BitRate > cap) fax->BitRate = cap;
  int index = -1;
  for (int i = 0; i < kT30Modulations; ++i)
    if (kT30ModulationTable[i].BitRate <= fax->BitRate && (kT30ModulationTable[i].Modulation & mods)) {
      index = i;
      break;
    }
  if (index < 0) {
    fax->Reason = kT30ReasonNoModulation;
  } else {
    fax->ModIndex = static_cast<UCHAR>(index);
    fax->BitRate = kT30ModulationTable[index].BitRate;
    T30Log(fax, kT30LogMask, "T30: using initial modulation Idx %d", index);
  }
  fax->RecordingLength = static_cast<UCHAR>(fif[2] & 0x0C);
  // For each DIS code: milliseconds per line at standard and at fine resolution, then the DCS bits
  // for each. Code 3 means 20 ms standard and 10 ms fine, answered with 0x00 or 0x20.
  static const UCHAR kScan[8][4] = {{20, 20, 0x00, 0x00}, {5, 5, 0x10, 0x10},   {10, 10, 0x20, 0x20},
                                    {20, 10, 0x00, 0x20}, {40, 40, 0x40, 0x40}, {40, 20, 0x40, 0x00},
                                    {10, 5, 0x20, 0x10},  {0, 0, 0x70, 0x70}};
  const UCHAR* s = kScan[(fif[2] >> 4) & 7];
  fax->MinScanStandard = s[0];
  fax->MinScanFine = s[1];
  fax->ScanCodeStandard = s[2];
  fax->ScanCodeFine = s[3];
  fax->RemoteFine = (fif[1] & 0x40) != 0;
  return TRUE;
}

BOOLEAN T30DecodeDcs(T30Fax* fax, const UCHAR* fif, ULONG length) {
  if (length < 3) {
    T30Log(fax, kT30LogMask, "T30: invalid DCS BitRate");
    fax->Reason = kT30ReasonProtocol;
    return FALSE;
  }
  // Rows of kT30ModulationTable by the DCS rate code, the reverse of DcsBits: 0x20 >> 2 = 8 names
  // row 0. Codes with -1 have no row and make the DCS invalid.
  static const signed char kIndex[16] = {7, 3, 6, 5, -1, -1, -1, -1, 0, 2, 1, 4, -1, -1, -1, -1};
  int index = kIndex[(fif[1] >> 2) & 0x0F];
  if (index < 0) {
    T30Log(fax, kT30LogMask, "T30: invalid DCS BitRate");
    fax->Reason = kT30ReasonProtocol;
    return FALSE;
  }
  fax->ModIndex = static_cast<UCHAR>(index);
  fax->BitRate = kT30ModulationTable[index].BitRate;
  T30Log(fax, kT30LogMask, "T30: using BitRate %d, initial modulation Idx %d", fax->BitRate, index);
  switch (fif[2] & 3) {
    case 0: fax->LineLength = 1728; break;
    case 1: fax->LineLength = 2048; break;
    case 2: fax->LineLength = 2432; break;
    default: T30Log(fax, kT30LogMask, "T30: invalid ScanLine Length!"); break;
  }
  switch ((fif[2] >> 4) & 7) {
    case 0: fax->MinScanStandard = fax->MinScanFine = 20; break;
    case 1: fax->MinScanStandard = fax->MinScanFine = 5; break;
    case 2: fax->MinScanStandard = fax->MinScanFine = 10; break;
    case 4: fax->MinScanStandard = fax->MinScanFine = 40; break;
    case 7: fax->MinScanStandard = fax->MinScanFine = 0; break;
    default: break;
  }
  fax->Resolution = (fif[1] & 0x40) ? 1 : 0;
  return TRUE;
}

// Fine resolution needs both the page and the remote. With row 0, fine, 1728 pels and a remote
// that sent 0xFA as its third octet, the result is 0x00, 0x62 and 0x78.
VOID T30EncodeDcs(const T30Fax* fax, UCHAR fif[3]) {
  BOOLEAN fine = fax->Resolution && fax->RemoteFine;
  fif[0] = 0x00;
  fif[1] = static_cast<UCHAR>((fine ? 0x40 : 0) | kT30ModulationTable[fax->ModIndex].DcsBits | 0x02);
  UCHAR width = 0;
  switch (fax->LineLength) {
    case 1728: width = 0; break;
    case 2048: width = 1; break;
    case 2432: width = 2; break;
    default: T30Log(fax, kT30LogMask, "T30: illegal Line Length %d!", fax->LineLength); break;
  }
  fif[2] = static_cast<UCHAR>((fine ? fax->ScanCodeFine : fax->ScanCodeStandard) | fax->RecordingLength | width);
}

// Starts behind the current row and leaves the record's choice as it was when nothing is left. A
// V.17 remote goes from 14400 through 12000, 9600, 7200 and 4800 to 2400.
BOOLEAN T30FallBack(T30Fax* fax) {
  for (int i = fax->ModIndex + 1; i < kT30Modulations; ++i) {
    if (!(kT30ModulationTable[i].Modulation & fax->RemoteModulations)) continue;
    // A V.17 remote is used with V.17 and V.27ter only.
    if ((fax->RemoteModulations & 0x01) && kT30ModulationTable[i].Modulation == 0x02) continue;
    fax->ModIndex = static_cast<UCHAR>(i);
    fax->BitRate = kT30ModulationTable[i].BitRate;
    return TRUE;
  }
  fax->Reason = kT30ReasonNoModulation;
  return FALSE;
}

USHORT T30MinBytesPerLine(USHORT bitRate, USHORT scanMs) {
  // Widened first because the product exceeds 16 bits: 14400 * 20 = 288000, divided by 8000 is 36,
  // and the result is 34. Values below 3 give 0, no minimum: 2400 at 5 ms comes to 1.
  ULONG v = static_cast<ULONG>(bitRate) * scanMs / 8000u;
  return static_cast<USHORT>(v >= 3 ? v - 2 : 0);
}

}  // namespace zelvwan
