#pragma once
// The records of zelvwan: the driver's globals (one set per machine), the
// adapter record MiniportAdapter with its controller records, and the
// message buffers.
#include <cstddef>
#include <cstdint>

#include "platform/ndis/Ndis.h"
#include "platform/ndis/NdisWan.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Zai.h"

namespace zelvwan {

struct WanLink;
struct X25Adapter;
struct ChbAdapter;
struct T30Adapter;

inline constexpr int kMaxAdapters = 8;
inline constexpr int kMaxDrivers = 8;          // driver numbers 0 … 7
inline constexpr int kMaxRejectedPlci = 60;
inline constexpr int kSpidMapEntries = 60;
inline constexpr int kCstEntries = 100;
inline constexpr int kSpidEntries = 10;
inline constexpr int kMaxCapiController = 127;  // CAPI controller numbers have 7 bits
inline constexpr ULONG kMsgAreaSize = 4120;
inline constexpr ULONG kEventTextChars = 512;  // UTF-16 characters of EventTextBuffer
inline constexpr ULONG kRelayRecordSize = 2588;
inline constexpr ULONG kDriverConfigBlockSize = 2576;
inline constexpr ULONG kZelvPoolTag = PoolTag("Ddk ");
inline constexpr ULONG kTraceTextSize = 16384;

// ---- message buffers ----
struct IntrQueueBuffer {
  LIST_ENTRY Link;  // its place on FreeMsgQueue or IntrMsgQueue
  ULONG Kind;       // kMsgKindCapi or kMsgKindCardReady
  UCHAR Message[kMsgAreaSize];
};
// The {kind, message} form that ZAI_WriteMsg receives and the links keep.
inline constexpr ULONG kKindAndMessageSize = sizeof(ULONG) + kMsgAreaSize;
static_assert(offsetof(IntrQueueBuffer, Message) - offsetof(IntrQueueBuffer, Kind) == sizeof(ULONG));
static_assert(sizeof(IntrQueueBuffer::Message) == kMsgAreaSize);

// ---- per driver number ----
struct ListenMask {
  ULONG InfoMask;
  ULONG CIPMask;
  ULONG CIPMask2;
};

struct ApplInfo {
  BOOLEAN Registered;
  ULONG MessageBufferSize;
  ULONG maxLogicalConnection;
  ULONG maxBDataBlocks;
  ULONG maxBDataLen;
  // The LISTEN masks of each controller live in that controller's
  // ControllerInfo (ListenMaskOf), so every controller of the adapter has one.
  USHORT RejectedPlci[kMaxRejectedPlci];  // 0 = free place
  // The binding that registered the driver (NdisMGetRequestOpenId); 0 for
  // the driver's own dial-up client. Requests in the driver's name must
  // come through it.
  ULONG OwnerOpenId;
};

// ---- per controller ----
struct SpidEntry {
  CHAR DirectoryNumber[22];
  USHORT DirectoryNumberLength;
  CHAR Subaddress[22];
  CHAR Spid[296];
};

struct ControllerConfig {
  ULONG DChannelProtocol;
  ULONG Flags;  // bit 0: PTP
  USHORT SpidCount;
  SpidEntry Spid[kSpidEntries];  // entry 0 is the empty default
};
inline constexpr ULONG kControllerFlagPtp = 0x1;

struct ControllerInfo {
  UCHAR Profile[64];
  UCHAR ExtProfile[512];
  LONG BChannelsInUse;
  ULONG TraceToCapi;
  ULONG DropMLPonCW;
  ULONG DialupOutgoing;
  ULONG DialupIncoming;
  ListenMask ListenMasks[kMaxDrivers];  // per driver number: its last LISTEN masks for this controller
  // software B3 lists of T.30 and X.25 join here
};

// One access-control rule: a setting per driver number (0 none, 1 deny,
// 2 allow), the number and the subaddress ({length, 21 characters}).
struct AccessControlEntry {
  ULONG Setting[kMaxDrivers];
  UCHAR NumberLength;
  CHAR Number[21];
  UCHAR SubaddressLength;
  CHAR Subaddress[21];
};
static_assert(sizeof(AccessControlEntry) == 76);

struct AccessControlInfo {
  ULONG AccessControl;
  ULONG AccessControlLog;
  ULONG LoadFailed;
  USHORT EntryCount;
  USHORT Capacity;
  AccessControlEntry* Entries;  // Capacity entries, from NdisAllocateMemory
  ULONG LockCount;
  USHORT LengthIndex[23];
  ULONG DefaultSettings[kMaxDrivers];
};

// ---- controller selection table and SPID map ----
struct CstEntry {
  UCHAR Number[32];      // {length, 0x80, digits}
  UCHAR Subaddress[32];  // {length, 0x80, 0x50, digits} or length 0
  USHORT Controller;     // global
  USHORT Driver;
  ULONG CipMask;
  USHORT Port;
  USHORT MaxIncomingLines;
};

struct SpidMapEntry {
  USHORT Plci;
  USHORT SpidId;
  USHORT UseCount;
  USHORT Drivers;  // bit d: driver d holds a copy of the call
};

// ResetState values.
enum : ULONG {
  kResetRunning = 0,
  kResetRequested = 1,
  kResetCardStopped = 2,
  kResetNdisAsked = 3,
  kResetLayerType2Done = 4,
  kResetRestarting = 5,
  kResetBootRomUpdate = 6,
};

struct MiniportAdapter {
  ZaiFunctionTable Zai;  // must stay first
  NDIS_MINIPORT_TIMER PumpTimer;
  LIST_ENTRY IntrMsgQueue;
  NDIS_SPIN_LOCK IntrMsgQueueLock;
  LIST_ENTRY FreeMsgQueue;
  NDIS_SPIN_LOCK FreeMsgQueueLock;
  ControllerConfig* ControllerConfigs;  // CapiControllerCount records
  CHAR CardName[68];
  ULONG DpcCount;
  ULONG CardReady;
  NDIS_WORK_ITEM ResetWorkItem;
  USHORT AdapterNumber;
  USHORT NetcardNumber;
  ULONG BusNumber;
  USHORT SlotNumber;
  USHORT CardFamily;
  USHORT CardType;
  BOOLEAN UsSwitchType;
  USHORT CapiControllerBase;
  USHORT CapiControllerCount;
  USHORT LinesPerController;
  USHORT FirstLineNumber;
  NDIS_HANDLE MiniportAdapterHandle;
  ULONG ResetState;
  ULONG ResetReason;
  ULONG DisableAutoRecovery;
  LONGLONG AutoRecoveryTimeOut;  // 100-ns units
  ApplInfo Appl[kMaxDrivers];
  SpidMapEntry SPIDMap[kSpidMapEntries];
  IntrQueueBuffer* IntrQueueBufferPtr;
  USHORT IntrBufferCnt;
  CHAR AdapterTag[6];  // "ZELV_" and the adapter number, no terminator
  ULONG WanEndPoints;
  // The TAPI provider: TAPI's device ID of the first line, and the
  // provider's identity (a handle of the machine's handle table).
  ULONG TapiDeviceIdBase;
  ULONG TapiProviderId;
  NDIS_WAN_INFO WanInfo;
  UCHAR WanProtocolType[6];
  ULONG WanHeaderFormat;
  WanLink* LinkTable;     // WanEndPoints + 1 records
  WanLink* InternalLink;  // the record behind the last link
  LONG IncomingConnections;
  CHAR MediaAndDeviceNames[48];  // media type and device name, each with its NUL
  USHORT MediaAndDeviceNamesLength;
  CHAR DeviceName[40];
  CHAR SubaddressSeparator;
  ULONG ConfigLock;
  CstEntry CST[kCstEntries];
  USHORT CstCount;
  ULONG LogMask;
  ULONG PacketFilter;
  PVOID PendingRegister;  // a RegisterDriverRecord parked until card ready
  PVOID PendingListen;    // a ListenReqRecord waiting for its LISTEN_CONF
  // The LISTEN_REQ whose LISTEN_CONF completes PendingListen.
  USHORT PendingListenMsgNo;
  USHORT PendingListenDriver;
  USHORT PendingListenController;  // global
  // software B3 state joins here
  X25Adapter* X25;  // X.25 over X.75: timer, tick and the records of each controller
  ChbAdapter* Chb;  // channel bundling: the bundle records and the MLP references
  T30Adapter* T30;  // T.30 fax: timer, tick and the fax records of each controller
  BOOLEAN BundlingEnabled;
  USHORT MsgNumberCounter;
  AccessControlInfo* AccessControl;  // CapiControllerCount records
  ControllerInfo* Controllers;       // CapiControllerCount records
  WCHAR EventTextBuffer[kEventTextChars];
  NDIS_SPIN_LOCK EventTextLock;  // EventTextBuffer is shared by the pump and the layers' receive paths
  CHAR MsnListBuffer[512];
  CHAR CapiMsnListBuffer[512];
  UCHAR RelayRecord[kRelayRecordSize];
  // The put path's own copy of a message it must extend (SPID, modem
  // settings): it never writes past a sender's message.
  UCHAR PutScratch[kKindAndMessageSize];
  // The full decode of a message before it goes to the debug log; used by
  // the serialised router paths only.
  CHAR TraceText[kTraceTextSize];
  // Halt and the reset work item: Halting keeps the work item from touching
  // the card; halt waits for ResetWorkItemIdle while one is scheduled.
  BOOLEAN Halting;
  ULONG ResetWorkItemPending;
  NDIS_EVENT ResetWorkItemIdle;
};

// The LISTEN masks of a driver for a local controller (1 … count), null
// when either is out of range.
ListenMask* ListenMaskOf(MiniportAdapter* adapter, USHORT driver, USHORT localController);
// Forgets every PLCI the router refused in the driver's name (release of
// the driver, end of a reset: a restarted card sends no DISCONNECT_IND for
// the calls it lost, and their PLCIs are given out again).
VOID ClearRejectedPlcis(MiniportAdapter* adapter, USHORT driver);

// ---- the driver's globals ----
struct AdapterTableEntry {
  ULONG NetcardNumber;
  USHORT AdapterNumber;
  USHORT ControllerBase;
  // What the adapter was numbered with; a re-initialisation keeps them.
  USHORT ControllerCount;
  USHORT FirstLineNumber;
  USHORT LinkCount;
};

struct DriverVersion {
  BOOLEAN Present;
  USHORT Version[4];
};

struct ZelvGlobals {
  ZelvGlobals();
  AdapterTableEntry AdapterTable[kMaxAdapters];
  USHORT AdapterCount;
  USHORT NextControllerBase;  // also the total number of controllers
  USHORT TotalLinks;
  DriverVersion Versions[kMaxDrivers];
  PDRIVER_OBJECT DriverObject;
  NDIS_HANDLE WrapperHandle;
  ULONG GlobalLogMask;
  BOOLEAN RunningW2K;
  BufferInfo DebugBuffer;
  BufferInfo FirmwareBuffer;
  ZAI_INIT_FUNCTION ZaiInit[kZaiFamilyCount];
};

// The globals of the current machine.
ZelvGlobals& Globals();

}  // namespace zelvwan
