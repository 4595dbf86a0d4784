#pragma once
// Group 3 fax over the card's class 1 fax modem channel: the record of one
// fax connection, the phase machine that drives the modem with AT commands
// and HDLC frames, and the page data (SFF from and to the application,
// modified Huffman T.4 scan lines and TCF on the modem side).
//
// The protocol works on one T30Fax and reaches the outside only through the
// record's T30Env: CAPI messages for the card (DATA_B3_REQ with its data
// behind the 22-octet message) with ToCard, CAPI messages for the
// application with ToApp, and its timers count the environment's 50 ms
// ticks.
#include <cstddef>

#include "platform/ndis/Ndis.h"

namespace zelvwan {

struct MiniportAdapter;
struct T30Fax;

inline constexpr ULONG kT30LogMask = 0x200000;
inline constexpr ULONG kT30LogError = 0x200001;
inline constexpr ULONG kT30TickMs = 50;

// Reasons of DISCONNECT_B3_IND.
inline constexpr USHORT kT30ReasonT1 = 0x3311;
inline constexpr USHORT kT30ReasonTraining = 0x3312;
inline constexpr USHORT kT30ReasonNoModulation = 0x3313;
inline constexpr USHORT kT30ReasonCleared = 0x3314;
inline constexpr USHORT kT30ReasonProtocol = 0x3315;
inline constexpr USHORT kT30ReasonSffCoding = 0x3319;  // the application's SFF cannot be sent

// FCF values as exchanged with the modem (bit 0 is the X bit).
inline constexpr UCHAR kFcfDis = 0x80, kFcfDtc = 0x81, kFcfCsi = 0x40, kFcfCig = 0x41, kFcfTsi = 0x42;
inline constexpr UCHAR kFcfNsf = 0x20, kFcfNsc = 0x21, kFcfDcs = 0x82, kFcfCfr = 0x84, kFcfFtt = 0x44;
inline constexpr UCHAR kFcfMps = 0x4E, kFcfEop = 0x2E, kFcfEom = 0x8E, kFcfMcf = 0x8C, kFcfRtn = 0x4C;
inline constexpr UCHAR kFcfRtp = 0xCC, kFcfPin = 0x2C, kFcfPip = 0xAC, kFcfCrp = 0x1A, kFcfDcn = 0xFA;
inline constexpr UCHAR kFcfNone = 0xFF;

// DCE results.
enum : UCHAR { kDceNone = 0, kDceOk, kDceConnect, kDceError, kDceNoCarrier, kDceFcError };
// AT command kinds.
enum : UCHAR { kAtPlain = 0, kAtFrh, kAtFth, kAtFrm, kAtFtm, kAtFts8 };
inline constexpr UCHAR kAtNone = 0xFF;
// Timer numbers.
enum : UCHAR { kT1 = 1, kT2 = 2, kT3 = 3, kT4 = 4, kT6 = 6, kT7 = 7 };
// States.
enum T30State : UCHAR {
  kStIdle = 0,
  kStWaitDis,
  kStSendDcs,
  kStWaitCfr,
  kStSendPage,
  kStSendPostPage,
  kStWaitAfterPin,
  kStSendDis,
  kStWaitCommand,
  kStReceiveTcf,
  kStWaitPage,
  kStAnswerPostPage,
  kStDisconnect,
};
// Data handlers.
enum : UCHAR { kHandlerNone = 0, kHandlerTcf, kHandlerPage };

struct T30ModulationRow {
  USHORT BitRate;
  UCHAR Modulation;  // bit 0 V.17, bit 1 V.29, bit 2 V.27ter
  UCHAR LongCode;
  UCHAR ShortCode;
  UCHAR DcsBits;
  USHORT GuardMs;
};
inline constexpr int kT30Modulations = 8;
extern const T30ModulationRow kT30ModulationTable[kT30Modulations];

struct T30Env {
  // A CAPI message for the card: the 22-octet DATA_B3_REQ with its data
  // behind it, or any other message.
  VOID (*ToCard)(T30Env* env, T30Fax* fax, const UCHAR* message, ULONG length);
  // A CAPI message for the application, DATA_B3_IND data behind it.
  VOID (*ToApp)(T30Env* env, T30Fax* fax, const UCHAR* message, ULONG length);
  // The tick timer is to run (TRUE) or stop (FALSE).
  VOID (*TickTimer)(T30Env* env, BOOLEAN run);
  // The message number of the next message to the card.
  USHORT (*NextNumber)(T30Env* env);
  PVOID Context;
  // The adapter whose debug log takes the protocol's lines; none: no lines.
  MiniportAdapter* Adapter;
  ULONG Tick;
  LONG RunningTimers;
};

// ---- page data ----
inline constexpr ULONG kT30PageBufferSize = 2044;
inline constexpr ULONG kT30LineBufferSize = 2048;  // a dense 2,432-pel line takes about 1,370
inline constexpr ULONG kT30CardDataSize = 2048;
inline constexpr int kT30TreeNodes = 256;

struct T4Node {
  USHORT Run;
  UCHAR Leaf;
  SHORT Child[2];  // 0: none
};

// One DATA_B3_REQ of the application, its data behind the record.
struct T30Block {
  LIST_ENTRY Link;
  USHORT MessageNumber;
  ULONG Ncci;
  USHORT Length;
  USHORT Handle;
  USHORT Flags;
  USHORT Position;
  USHORT ApplId;
  UCHAR Data[1];  // Length bytes
};

// Where the SFF reader is: it reads the application's document byte by
// byte, so records, lengths and headers may be split at any byte.
enum : UCHAR {
  kSffDocHeader = 0,   // the 20-byte document header
  kSffSkipToPage,      // up to the first page header
  kSffPageMark,        // 254 of the first page header
  kSffPageLength,      // the page header's length byte (or 0: document end)
  kSffPageBody,        // the page header's contents
  kSffRecord,          // a record type
  kSffLine,            // a line's bytes
  kSffLongLow,         // a long record's length, low byte
  kSffLongHigh,        // high byte
  kSffIllegal,         // the byte after 255
  kSffEnded,           // document end read
  kSffBad,             // not a document that can be sent
};

struct T30Fax {
  LIST_ENTRY Links;
  NDIS_SPIN_LOCK Lock;
  T30Env* Env;
  ULONG Plci;  // the controller until CONNECT_CONF
  ULONG Ncci;
  USHORT MessageNumber;  // of the message that created the fax
  USHORT ApplId;
  UCHAR Role;   // 0 transmitter/calling, 1 receiver/called
  UCHAR Phase;  // 0-4, A-E
  BOOLEAN Terminated;
  BOOLEAN Released;

  USHORT BitRate;
  UCHAR RequestedResolution;
  UCHAR Resolution;
  USHORT Format;
  USHORT B3Protocol;
  BOOLEAN PollingOffered;
  BOOLEAN PollingActive;
  BOOLEAN B3IndSent;

  // from DIS
  UCHAR RemoteModulations;
  USHORT MinScanStandard;
  USHORT MinScanFine;
  UCHAR ScanCodeStandard;
  UCHAR ScanCodeFine;
  UCHAR RecordingLength;
  BOOLEAN RemoteFine;

  UCHAR Retry;
  USHORT LineLength;
  UCHAR XBit;
  UCHAR ModIndex;
  UCHAR LocalId[25];
  CHAR RemoteId[21];
  USHORT MinBytesPerLine;
  BOOLEAN DocumentEnded;
  USHORT Reason;
  USHORT CardHandle;
  USHORT AppHandle;
  USHORT BytesPerBlock;

  // application blocks
  LIST_ENTRY Queue;
  NDIS_SPIN_LOCK QueueLock;
  T30Block* Current;
  LONG CardOutstanding;
  USHORT PageCount;

  // modem-receive parser
  UCHAR Text[256];
  USHORT TextLength;
  UCHAR Frame[256];
  USHORT FrameLength;
  BOOLEAN InFrame;
  BOOLEAN FrameComplete;
  BOOLEAN ParserDle;

  struct {
    UCHAR Number;
    BOOLEAN Active;
    ULONG Expiry;
  } Timers[8];
  LONG ActiveSlots;

  // message areas
  UCHAR AppMessage[64 + 64];
  UCHAR CardMessage[22 + kT30CardDataSize];
  UCHAR PageMessage[22 + kT30PageBufferSize];
  USHORT PagePosition;

  UCHAR LastResult;
  UCHAR LastAt;
  BOOLEAN DataPhase;
  BOOLEAN B3ActiveSent;
  UCHAR LastExpired;
  ULONG ExpiredMask;
  BOOLEAN T1Expired;
  UCHAR LastFcfSent;
  UCHAR LastFcfReceived;
  BOOLEAN TcfGood;
  BOOLEAN PageStart;
  UCHAR DataHandler;
  UCHAR State;

  // ---- transmit side of the page data ----
  UCHAR SffState;
  UCHAR SffHeaderFill;       // bytes of the header being collected
  UCHAR SffHeaderLength;     // length byte of the page header being read
  ULONG SffSkip;             // bytes still to skip
  ULONG SffLineLeft;         // bytes of the current line still to copy
  USHORT SffLongLow;
  ULONG LineBytesSent;       // bytes of the current line as the remote receives them
  BOOLEAN PageOpen;          // the page's first EOL is written
  BOOLEAN HeaderSeen;        // the document header has been read
  // output one input byte caused that waits for room in the page buffer
  ULONG PendZeros;
  BOOLEAN PendEol;
  ULONG PendBlanks;
  BOOLEAN PendRtc;
  UCHAR DocHeader[20];
  UCHAR PageHeader[18];

  // ---- receive side ----
  UCHAR LineBuffer[kT30LineBufferSize];
  ULONG LineBufferBytes;
  UCHAR BitAccumulator;
  UCHAR BitCount;  // free bits of the accumulator
  USHORT Zeros;
  BOOLEAN EolSearch;
  BOOLEAN RxDle;
  SHORT Node;  // -1: walk stopped until the next EOL
  UCHAR Colour;  // 0 white, 1 black
  ULONG Pels;
  ULONG CorrectLines;
  ULONG IllegalLines;
  BOOLEAN DocHeaderPending;
  ULONG TcfTotal;

  T4Node White[kT30TreeNodes];
  T4Node Black[kT30TreeNodes];
  USHORT WhiteNodes;
  USHORT BlackNodes;
};

// ---- the phase machine (T30Machine.cpp) ----
// A zeroed record made ready: environment, identification frame (from the
// station ID, at most 20 characters), decoding trees, phase A, state Idle.
VOID T30InitFax(T30Fax* fax, T30Env* env, const UCHAR* stationId, ULONG stationIdLength);
// CONNECT_B3_ACTIVE_IND from the card: phase B starts.
VOID T30StartPhaseB(T30Fax* fax);
// One DATA_B3_IND block of the modem channel (its data only).
VOID T30ModemData(T30Fax* fax, const UCHAR* data, ULONG length);
// The environment's tick: expired timers act.
VOID T30RunTimers(T30Fax* fax);
VOID T30StartTimer(T30Fax* fax, UCHAR number);
VOID T30StopTimer(T30Fax* fax, UCHAR number);
// Stops every timer of the fax.
VOID T30StopAllTimers(T30Fax* fax);
// Terminates: queued blocks confirmed, phase E, DISCONNECT_B3_REQ to the card.
VOID T30Terminate(T30Fax* fax);
// Messages the fax builds.
VOID T30AppMessage(T30Fax* fax, UCHAR command, UCHAR subcommand, USHORT number, const UCHAR* params, ULONG length);
VOID T30CardMessage(T30Fax* fax, UCHAR command, UCHAR subcommand, USHORT number, const UCHAR* params, ULONG length);
// The 22-octet DATA_B3 message (REQ to the card, IND to the application)
// of the fax's NCCI in front of its data.
VOID T30DataB3Header(T30Fax* fax, PUCHAR message, UCHAR subcommand, USHORT length, USHORT handle);
// The fax NCPI structure (length octet first) into out; returns its size.
ULONG T30BuildNcpi(const T30Fax* fax, PUCHAR out);
// DIS and DCS (FIF octets, three or more): what a received one sets in the
// record; FALSE for an invalid one.
BOOLEAN T30DecodeDis(T30Fax* fax, const UCHAR* fif, ULONG length);
BOOLEAN T30DecodeDcs(T30Fax* fax, const UCHAR* fif, ULONG length);
// The three FIF octets of the DCS for the record's current choice.
VOID T30EncodeDcs(const T30Fax* fax, UCHAR fif[3]);
// The next lower modulation the remote has, FALSE when none.
BOOLEAN T30FallBack(T30Fax* fax);
// The minimum bytes per scan line for the rate and scan time in use.
USHORT T30MinBytesPerLine(USHORT bitRate, USHORT scanMs);
template <class... A>
VOID T30Log(const T30Fax* fax, ULONG level, const char* format, const A&... args);

// ---- page data (T30Page.cpp) ----
// A DATA_B3_REQ of the application (22 or 30 octets, data behind it).
VOID T30QueueDataB3Req(T30Fax* fax, const UCHAR* message, ULONG length);
VOID T30PumpPage(T30Fax* fax);
// Every queued block confirmed to the application and freed.
VOID T30ConfirmQueued(T30Fax* fax);
// The data handlers: they take a block and return how many bytes at its
// end they did not consume.
ULONG T30ReceivePage(T30Fax* fax, const UCHAR* data, ULONG length);
ULONG CheckTCF(T30Fax* fax, const UCHAR* data, ULONG length);
BOOLEAN T30PageQuality(T30Fax* fax);
// The start of a received page (headers into the SFF output, decoder reset).
VOID T30BeginReceivePage(T30Fax* fax);
// The SFF document end record as its own DATA_B3_IND.
VOID T30SendDocumentEnd(T30Fax* fax);
// TCF window for a bit rate.
VOID T30TcfWindow(USHORT bitRate, ULONG* low, ULONG* high);
// The T.4 trees of the record.
VOID T4BuildTrees(T30Fax* fax);

// ---- modified Huffman coding, shared with the tests ----
struct T4Code {
  USHORT Run;
  UCHAR Bits;
  USHORT Code;  // the code's bits, first bit in the highest of Bits
};
// Terminating codes 0-63, make-up codes 64-1728, for each colour; the 13
// extended make-up codes 1792-2560 shared by both.
extern const T4Code kT4White[91];
extern const T4Code kT4Black[91];
extern const T4Code kT4Extended[13];
// A writer of bits, first bit in the lowest bit of each octet.
struct T4BitWriter {
  PUCHAR Out;
  ULONG Capacity;
  ULONG Bytes;
  UCHAR Acc;
  UCHAR Used;
  BOOLEAN Overflow;
};
VOID T4PutBits(T4BitWriter* w, USHORT code, UCHAR bits);
VOID T4PutRun(T4BitWriter* w, ULONG run, UCHAR colour);
VOID T4Flush(T4BitWriter* w);
// One scan line of pels (bit 7 of byte 0 is the first pel, 1 black) coded
// as MH without EOL, padded to a whole octet; returns the byte count or 0
// when it does not fit.
ULONG T4EncodeLine(const UCHAR* pels, ULONG width, PUCHAR out, ULONG capacity);

}  // namespace zelvwan

#include "windows/zelvwan/core/Debug.h"

namespace zelvwan {
template <class... A>
VOID T30Log(const T30Fax* fax, ULONG level, const char* format, const A&... args) {
  if (fax->Env && fax->Env->Adapter) DebugPrint(level, fax->Env->Adapter, nullptr, format, args...);
}
}  // namespace zelvwan
