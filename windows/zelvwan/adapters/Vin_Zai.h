#pragma once
// The adapter layer of CardFamily 1 (Vintorra PCI) and 4 (Orvalith PCI,
// the same hardware line): a PCI card with one or two basic-rate
// controllers whose firmware speaks a mailbox command set, not CAPI. The
// layer keeps the CAPI state of every call and builds every CAPI
// confirmation and indication itself (Vin_Capi).
#include "platform/ndis/Ndis.h"
#include "windows/zelvwan/adapters/LayerCommon.h"
#include "windows/zelvwan/adapters/PciResources.h"
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

inline constexpr int kVinControllers = 2;
inline constexpr int kVinHostPages = 8;
inline constexpr int kVinPages = 30;  // pages of a mailbox window
inline constexpr int kVinCallRefs = 256;
inline constexpr ULONG kVinBufferSize = 4098;  // receive assembly and send buffer of a B-channel slot
inline constexpr ULONG kVinPageBytes = 256;
inline constexpr ULONG kVinRecordSize = 248;  // the firmware's call record
inline constexpr ULONG kVinModemSettings = 154;
inline constexpr USHORT kVinOwnRecords = 30201;  // owner of host pages the layer itself filled
inline constexpr int kVinReceiveWindow = 8;   // DATA_B3_IND without DATA_B3_RESP before the card is held

// Card memory (offsets from the card memory base).
inline constexpr ULONG kVinRamTop = 0x7FFFC;  // the word of the model code
inline constexpr ULONG kVinRegisters = 0x80000;
inline constexpr ULONG kVinMailbox1 = 0x4C000;
inline constexpr ULONG kVinMailbox2 = 0x48000;
inline constexpr ULONG kVinWindowNeeded = kVinRegisters + 0x40;
// Mailbox window offsets.
inline constexpr ULONG kVinEventRing = 0x3C00;
inline constexpr ULONG kVinCommandRing = 0x3D00;
inline constexpr ULONG kVinEventRead = 0x3E00;
inline constexpr ULONG kVinEventWrite = 0x3E04;
inline constexpr ULONG kVinCommandWrite = 0x3E0C;
inline constexpr ULONG kVinFlagWord = 0x3F20;
inline constexpr ULONG kVinProtocolWord = 0x3F24;

// Mailbox command and event classes and commands.
enum : UCHAR {
  VIN_CLASS_NONE = 0,
  VIN_CLASS_WRITEDONE = 4,
  VIN_CLASS_CONTROL = 8,  // host to card; card to host: BUFRET
  VIN_CLASS_STATUS = 12,  // card to host; host to card: page free
  VIN_CLASS_FIRST = 16,
  VIN_CLASS_MIDDLE = 20,
  VIN_CLASS_LAST = 24,
  VIN_CLASS_SINGLE = 28,
  VIN_CLASS_TRACE = 32,
};
enum : UCHAR {
  VINDRV_ACTIVATE = 0x70,
  VINDRV_START = 0x30,
  VINDRV_DEACTIVATE = 0x80,
  VINDRV_TRACE = 0x3F,
  VINDRV_SPID = 0x78,
  VINDRV_SPID_SELECT = 0xE8,
  VINDRV_DIAL = 0xC0,
  VINDRV_ALERT = 0xC1,
  VINDRV_CONNECT = 0xC2,
  VINDRV_DISCO = 0xE0,
  VINDRV_CLEAR = 0xE1,
  VINDRV_BUSY = 0xE2,
};

// Events of the layer.
inline constexpr ULONG EVT_VALUE_NOT_FOUND = 0xC0070005;
inline constexpr ULONG EVT_UNKNOWN_ADAPTER = 0xC0070017;
inline constexpr ULONG EVT_WRONG_ADAPTER_TYPE = 0xC0070019;
inline constexpr ULONG EVT_VIN_CLEAR_FAILED = 0xC007001A;
inline constexpr ULONG EVT_VIN_DOWNLOAD_FAILED = 0xC007001B;

// Call, B3 and completion states.
enum : UCHAR {
  VIN_CALL_IDLE = 0,
  VIN_CALL_OFFERED = 1,
  VIN_CALL_CONNECTED = 2,
  VIN_CALL_TWO_CHANNELS = 3,
  VIN_CALL_ONE_OF_TWO = 4,
  VIN_CALL_XVIN = 5,
  VIN_CALL_B3_RELEASED = 7,
  VIN_CALL_CLEARED = 8,
  VIN_CALL_REMOTE_DISCONNECT = 9,
};
enum : UCHAR { VIN_B3_NONE = 8, VIN_B3_RESP = 11, VIN_B3_DISCONNECTING = 14, VIN_B3_ACTIVE = 15 };
enum : UCHAR { VIN_DONE_OPEN = 0, VIN_DONE_ACCEPTED = 5, VIN_DONE_REJECTED = 6, VIN_DONE_DISCONNECTED = 7 };

struct VinCall {
  USHORT MsgNumber;
  USHORT Owner;  // driver number, 0 = none
  UCHAR Record[kVinRecordSize];
  BOOLEAN AlertClaim;
  BOOLEAN TwoChannel;
  ULONG Ncci;
  USHORT Cause;
  USHORT OutStB3;
  UCHAR CallState;
  UCHAR B3State;
  UCHAR Completion;
  UCHAR Direction;  // 1 incoming, 2 outgoing
  UCHAR OfferCount;
  UCHAR Offered;  // bit d: driver d was offered the incoming call
  USHORT SpidId;
  BOOLEAN T90;
};

// A DATA_B3_REQ waiting for its turn: the message and its data.
struct VinDataReq {
  LIST_ENTRY Link;
  ULONG Length;
  UCHAR Message[1];  // Length bytes
};

struct VinBChannel {
  BOOLEAN InUse;
  UCHAR CallRef;
  BOOLEAN WritePending;
  USHORT PagesOnCard;
  USHORT Unanswered;  // DATA_B3_IND not yet answered
  BOOLEAN ReadDoneHeld;  // the READDONE of the block that filled the window
  UCHAR DataHandle;
  LIST_ENTRY Queue;
  NDIS_SPIN_LOCK QueueLock;
  UCHAR Receive[kVinBufferSize];
  ULONG ReceiveLength;
  BOOLEAN ReceiveBusy;  // an assembly runs (READFIRST seen)
  BOOLEAN ReceiveHeld;  // a READSINGLE block waits for the B3 connection
  UCHAR Send[kVinBufferSize];
  ULONG SendLength;
  ULONG SendPosition;
  BOOLEAN SendBusy;
  USHORT ReqMsgNumber;
  USHORT ReqHandle;
};

struct VinListen {
  ULONG InfoMask;
  ULONG CipMask;
  ULONG CipMask2;
  UCHAR CallingLength;
  UCHAR SubaddressLength;
};

struct VinApp {
  BOOLEAN Registered;
  BOOLEAN StatusMessages;
  VinListen Listen[kVinControllers];
};

struct VinController {
  PUCHAR Mailbox;
  USHORT ProtocolWord;
  USHORT FlagWord;
  BOOLEAN EuroIsdn, MuLaw, ModemPresent, VoicePresent, ItacPresent;
  USHORT NetworkStatus;  // 0, 1 established, 7 failed
  UCHAR DeviceUsage[2];
  USHORT PageOwner[kVinHostPages];  // 0 = free
  UCHAR PageSlot[kVinHostPages];
  int LastPage;
  USHORT CommandWrite;  // the host's command write index
  USHORT EventRead;     // the host's event read index
  USHORT LastEventWrite;
  VinCall Calls[kVinCallRefs];
  VinBChannel Slots[2];
  BufferInfo* TraceTarget;
  BOOLEAN CardTrace;
};

struct VinContext {
  MiniportAdapter* Adapter;
  PciResource Resources[kPciResourceCount];
  PciInterrupt Interrupt;
  PUCHAR Base;
  ULONG MBDelay;
  USHORT ControllerCount;
  BOOLEAN TwoControllers;
  USHORT CardFamily;
  USHORT CardType;
  USHORT ModelCode;
  BOOLEAN UsFirmware;
  USHORT DVariant;
  USHORT DProtocolCode;
  NDIS_MINIPORT_TIMER QuenixTimer;
  BOOLEAN QuenixArmed;
  VinApp Apps[kMaxDrivers];
  USHORT AppCount;
  USHORT IndicationNumber;
  UCHAR NextOutgoingRef;  // 0x20-0x2F
  UCHAR NextInternalRef;  // 0x30-0x3E
  VinController Ctrl[kVinControllers];
};

VinContext* VinContextOf(MiniportAdapter* adapter);

// ---- card memory (16-bit accesses, each followed by MBDelay) ----
USHORT Vin_ReadWord(VinContext* v, PUCHAR address);
VOID Vin_WriteWord(VinContext* v, PUCHAR address, USHORT value);

// ---- mailbox ----
// ctrl is 0 or 1. w0 = class | cref << 8, w1 = page | command << 8.
VOID Vin_ExecuteCommand(VinContext* v, int ctrl, USHORT w0, USHORT w1);
// The page used, or -1 when all eight host pages are on the card (nothing
// is sent; the caller answers for the request).
int Vin_SendBuffer(VinContext* v, int ctrl, USHORT w0, USHORT commandHigh, const UCHAR* data, ULONG length,
                   USHORT owner);
// 2 empty, 3 more events follow, 1 this was the last; peek only looks.
int Vin_ReadEvent(VinContext* v, int ctrl, UCHAR event[4], bool peek);
// Copies a card page (length 0xFFFF: the page's first byte + 1; 0 or
// above 256: 256) and with release sends the page-free command. FALSE for
// a page outside the window.
BOOLEAN Vin_ReadPage(VinContext* v, int ctrl, UCHAR page, ULONG length, PUCHAR destination, bool release);
VOID Vin_FreePage(VinContext* v, int ctrl, UCHAR page);

// ---- the operation table (Vin_Zai) ----
VOID Vin_ISR(PBOOLEAN recognized, PBOOLEAN queue, MiniportAdapter* adapter);
VOID Vin_Dpc(MiniportAdapter* adapter);
NDIS_STATUS Vin_Reset(ULONG resetType, PBOOLEAN addressingReset, MiniportAdapter* adapter);
VOID Vin_Halt(MiniportAdapter* adapter);
NDIS_STATUS Vin_GetCap(MiniportAdapter* adapter, USHORT controller, ULONG op, PVOID buffer);
BOOLEAN Vin_CheckForHang(MiniportAdapter* adapter);
NDIS_STATUS Vin_RegApp(MiniportAdapter* adapter, ULONG messageBufferSize, ULONG maxLogicalConnection,
                       ULONG maxBDataBlocks, ULONG maxBDataLen, USHORT driver);
NDIS_STATUS Vin_RelApp(MiniportAdapter* adapter, USHORT driver);
NDIS_STATUS Vin_Debug(MiniportAdapter* adapter, USHORT controller, ULONG op, ULONG mask, BufferInfo* ring);
NDIS_STATUS Vin_VendorSpec(MiniportAdapter* adapter, USHORT controller, ULONG opcode, PVOID data, ULONG dataLength);
NDIS_STATUS Vin_LoadFirmware(VinContext* v);

// ---- the CAPI translation (Vin_Capi) ----
NDIS_STATUS Vin_WriteMsg(MiniportAdapter* adapter, PUCHAR buffer, ULONG bufferLength);
VOID Vin_HandleEvent(VinContext* v, int ctrl, const UCHAR event[4]);
// DISCONNECT_IND 0x3301 for every call; STATUS_PENDING when one was dropped.
NDIS_STATUS Vin_DropAllCalls(VinContext* v);
VOID Vin_FreeQueues(VinContext* v);

// The D-channel words of a protocol code: protocol word, flag word, US
// firmware, variant; the log text.
struct VinDProtocol {
  USHORT ProtocolWord;
  USHORT FlagWord;
  BOOLEAN Us;
  USHORT Variant;
  const char* Text;
};
VinDProtocol VinDProtocolOf(ULONG code);
// The model of a revision id: code (CardFamily 1 or 4) and controllers; FALSE for an unknown one.
BOOLEAN VinModelOf(USHORT revision, USHORT cardFamily, USHORT* model, USHORT* controllers, const char** product);

}  // namespace zelvwan
