#pragma once
// ZelvCAPI: the driver-wide state, the device extension with its
// application slots, PLCI records and tables, the binding records, and the
// functions the modules share.
//
// Modules: Dispatch (start-up, device, IRP dispatch), Protocol (binding to
// zelvwan and the private requests), Appl (application slots, down path,
// delivery), Plci (incoming messages, call offering, PLCI table), Debug (log
// writer, ring buffer, event log, trace requests), Config (configuration and
// vendor requests to the drivers), Trace (the message trace of one program),
// Ch4 (bundling hooks).
#include <cstddef>
#include <cstdint>

#include "platform/ndis/Ndis.h"
#include "platform/ndis/NdisProtocol.h"
#include "platform/nt/Ntddk.h"
#include "platform/world/World.h"
#include "windows/include/PrivateOid.h"
#include "windows/include/ZelvCapiIoctl.h"

namespace zelvcapi {

// ---- version ----
inline constexpr USHORT kCapiMajor = 2;
inline constexpr USHORT kCapiMinor = 0;
inline constexpr USHORT kManufacturerMajor = 0;
inline constexpr USHORT kBuildNumber = 391;
inline constexpr const char* kBuildDate = "Feb 27 2004";
inline constexpr const char* kBuildTime = "10:42:17";
inline constexpr const char* kMakerName = "Zelvanour AG";

// ---- counts and sizes ----
inline constexpr USHORT kSlotCount = 129;  // slot 0 is the driver's own
inline constexpr USHORT kPlciCount = 64;
inline constexpr ULONG kMapEntries = 2048;
inline constexpr ULONG kFacilityHandles = 2048;
inline constexpr USHORT kMaxControllers = 16;
inline constexpr ULONG kRequestBlocks = 16;
inline constexpr ULONG kRequestBlockSize = 4034;   // CapiMessageBuffer of one private request
inline constexpr ULONG kRequestOwnerOffset = 4026;  // u32 owner tag of the block
inline constexpr ULONG kRequestIndexOffset = 4030;  // u32 block index
inline constexpr ULONG kMaxMessageData = 4022;      // a message and its DATA_B3 data
inline constexpr ULONG kMaxDataB3 = 4000;
inline constexpr ULONG kDataB3Length = 22;
inline constexpr ULONG kConnectionsPerSlot = 64;
inline constexpr ULONG kOfferedSetSize = 136;
inline constexpr ULONG kMaxQueuedMessages = 256;    // messages waiting for a READ of one application
inline constexpr ULONG kMaxHeldDataB3Ind = 16;      // DATA_B3_IND held back for one connection
inline constexpr ULONG kMapEntryStaleMs = 60000;    // a map entry this old may be taken again
inline constexpr ULONG kMaxRingSize = 16u * 1024 * 1024;
inline constexpr ULONG kMaxConfigRequest = 2576 + 1024 * 1024;  // a block with a boot-ROM image
inline constexpr ULONG kConfigDoneWaitMs = 30000;   // for the relayed or dialled operation
inline constexpr USHORT kMaxConfigController = 15;  // configuration and traces: controllers 1-15
inline constexpr ULONG kMaxTraceRecords = 256;      // queued for the trace program
inline constexpr ULONG kTraceDataMinimum = 512;     // output room of IOCTL_PRIVAT_TRACEDATA

// ---- status values of the private requests ----
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = Status(0x80000011);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = Status(0xC00000B5);

// ---- private OIDs and status indications of zelvwan ----
using zelv::OID_PRIVATE_CAPI_MESSAGE;
using zelv::OID_PRIVATE_CONFIG_CMD;
using zelv::OID_PRIVATE_DEBUG_CMD;
using zelv::OID_PRIVATE_DISC_ALL;
using zelv::OID_PRIVATE_GET_GLOBAL_PROFILE;
using zelv::OID_PRIVATE_GET_MANUFACTURER;
using zelv::OID_PRIVATE_GET_PROFILE;
using zelv::OID_PRIVATE_LISTEN;
using zelv::OID_PRIVATE_NEGOTIATE;
using zelv::OID_PRIVATE_REGISTER_DRIVER;
using zelv::OID_PRIVATE_TRACE_CMD;
using zelv::OID_PRIVATE_VENDORSPEC_OP;
inline constexpr NDIS_OID OID_PRIVATE_FIRST = zelv::OID_PRIVATE_REGISTER_DRIVER;
inline constexpr NDIS_OID OID_PRIVATE_LAST = zelv::OID_PRIVATE_GET_PROFILE;

inline constexpr NDIS_STATUS STATUS_PRIVATE_CAPI_MESSAGE_CAPI = zelv::StatusCapiMessageFor(3);
inline constexpr NDIS_STATUS STATUS_PRIVATE_TRACE_COPY = zelv::STATUS_PRIVATE_TRACE_COPY;
inline constexpr NDIS_STATUS STATUS_PRIVATE_CONFIG_DONE = zelv::STATUS_PRIVATE_CONFIG_DONE;
inline constexpr NDIS_STATUS STATUS_PRIVATE_RESET_START = zelv::STATUS_PRIVATE_RESET_START;
inline constexpr NDIS_STATUS STATUS_PRIVATE_RESET_END = zelv::STATUS_PRIVATE_RESET_END;

inline constexpr ULONG kCapiMessageKind = zelv::kMessageKindCapi;  // u32 prefix of a CapiMessageBuffer

// ---- WriteMessageToNDIS kinds ----
inline constexpr ULONG kWriteCapiMessage = 0x1000;
inline constexpr ULONG kWriteProfile = 0x2003;
inline constexpr ULONG kWriteManufacturer = 0x2004;

// ---- log levels ----
inline constexpr ULONG DBG_ERROR = 0x1;
inline constexpr ULONG DBG_WARNING = 0x2;
inline constexpr ULONG DBG_STATUS = 0x4;
inline constexpr ULONG DBG_INFO = 0x8;
inline constexpr ULONG DBG_NC_DECODE = 0x10;
inline constexpr ULONG DBG_NC_DATA = 0x20;
inline constexpr ULONG DBG_AC_LINE = 0x1000;
inline constexpr ULONG DBG_AC_DATA = 0x2000;
inline constexpr ULONG DBG_DATAB3_DECODE = 0x4000;
inline constexpr ULONG DBG_AC_DECODE = 0x8000;
inline constexpr ULONG DBG_CH4_TIMER = 0x8000000;
inline constexpr ULONG DBG_DEBUGGER = 0x80000000;

// ---- event-log codes ----
inline constexpr ULONG EVT_DRIVER_STARTED = 0x40070001;
inline constexpr ULONG EVT_PROTOCOL_FAILED = 0xC0070002;
inline constexpr ULONG EVT_NO_RESOURCES = 0xC0070003;
inline constexpr ULONG EVT_NAME_COLLISION = 0xC0070005;
inline constexpr ULONG EVT_NO_CAPI20_ENTRY = 0xC0070006;
inline constexpr ULONG EVT_DEVICE_ERROR = 0xC0070007;
inline constexpr ULONG EVT_LINK_FAILED = 0xC0070008;

// ---- application slot ----
inline constexpr ULONG SLOT_IN_USE = 0x1;
inline constexpr ULONG SLOT_CLEANUP_RUNNING = 0x1000;
inline constexpr ULONG SLOT_CLEANED_UP = 0x2000;
inline constexpr ULONG SLOT_REGISTERED = 0x10000;
inline constexpr ULONG SLOT_REGISTERED_2 = 0x20000;
inline constexpr ULONG SLOT_LISTENING = 0x40000;

// Request-block states.
inline constexpr USHORT BLOCK_FREE = 0;
inline constexpr USHORT BLOCK_BUSY = 1;
inline constexpr USHORT BLOCK_IN_FLIGHT = 2;  // released by the completion

// A copy of one message with its data, waiting for a READ (or held for an
// internal client or for the connection's window).
struct QueueBlock {
  UCHAR Message[kMaxMessageData];
  ULONG Length;  // octets of Message in use
  ULONG Offset;  // data octets already handed out (a block given in pieces)
  LIST_ENTRY Link;
};
// Queue blocks come from the driver's lookaside list and go back to it
// (null when the pool refuses).
QueueBlock* AllocateQueueBlock();
void FreeQueueBlock(QueueBlock* block);

struct ListenMasks {
  ULONG InfoMask;
  ULONG CipMask;
};

// What the application registered (CAPI_REGISTER).
struct RegisterParams {
  USHORT MessageBufferSize;
  USHORT MaxLogicalConnection;
  USHORT MaxBDataBlocks;
  USHORT MaxBDataLen;
};

// Bundling part of a slot (its entries and bundle records).
inline constexpr ULONG kCh4Entries = 120;
inline constexpr ULONG kCh4EntrySize = 164;
inline constexpr ULONG kCh4FirstMessageNumber = 60000;
struct Ch4Appl {
  KSPIN_LOCK Lock;
  LIST_ENTRY Bundles;
  ULONG MessageCounter;
  UCHAR CombinedMode;
  UCHAR Entries[kCh4Entries][kCh4EntrySize];
};

struct PlciRecord;

struct AppSlot {
  ULONG State;
  PFILE_OBJECT FileObject;  // null when free
  ULONG Reserved;
  USHORT ApplID;  // 0xFFFF when free
  USHORT Index;
  USHORT BusyFlags[kRequestBlocks];
  KEVENT CompleteEvents[kRequestBlocks];
  NDIS_REQUEST Requests[kRequestBlocks];
  NDIS_STATUS RequestStatus[kRequestBlocks];
  KSPIN_LOCK BusyLock;
  PUCHAR Blocks;  // kRequestBlocks blocks of kRequestBlockSize octets, while the slot is in use
  PlciRecord* Connections[kConnectionsPerSlot];
  UCHAR StatusMessages[kMaxControllers];
  ListenMasks Listen[kMaxControllers];
  ULONG NotificationMask[kMaxControllers];
  Ch4Appl Ch4;
  LIST_ENTRY PendingReads;
  KSPIN_LOCK PendingReadLock;
  KSPIN_LOCK SendLock;
  LIST_ENTRY Queue;
  KSPIN_LOCK QueueLock;
  QueueBlock* HeldGet;  // handed out by the previous internal GET
  LIST_ENTRY HeldDataB3Ind;
  KSPIN_LOCK HeldDataB3IndLock;
  USHORT QueueCount;
  RegisterParams Params;
};

// ---- PLCI records ----
inline constexpr ULONG PLCI_IN_USE = 0x1;
inline constexpr ULONG PLCI_CONNECT_INDICATED = 0x80000;

inline constexpr ULONG APP_CONNECTING = 0x100000;
inline constexpr ULONG APP_CONNECTING_B3 = 0x200000;
inline constexpr ULONG APP_CONNECTED = 0x400000;
inline constexpr ULONG APP_CONNECTED_B3 = 0x800000;
inline constexpr ULONG APP_DISCONNECTING = 0x1000000;
inline constexpr ULONG APP_DISCONNECTING_B3 = 0x2000000;
inline constexpr ULONG APP_DISCONNECT_INDICATED = 0x4000000;
inline constexpr ULONG APP_CONNECT_MASK = 0x7F80000;

struct PlciRecord {
  KSPIN_LOCK Lock;
  ULONG Flags;
  ULONG AppState;
  ULONG Plci;
  AppSlot* Connected;
  USHORT ConnectIndex;  // 0xFFFF when none
  USHORT Index;
  UCHAR Offered[kOfferedSetSize];
  USHORT NoConindSessions;
  USHORT NoIgnoreSessions;
  USHORT NoRejectSessions;
  USHORT NoAnsweredSessions;
  USHORT LastReject;  // of the last application that turned the call down
  // DATA_B3_IND towards the connected application: those it has not
  // answered, and those held back until it answers.
  USHORT IndOutstanding;
  USHORT IndHeldCount;
  LIST_ENTRY IndHeld;
  USHORT SplitHandle;  // data handle of a block given in pieces
  BOOLEAN SplitActive;
};

struct MapEntry {
  USHORT DriverNo;  // 0xFFFF when free
  USHORT AppNo;
  AppSlot* Owner;
  ULONG Stamp;  // up-time in ms when it was taken
};

struct FacilityHandle {
  AppSlot* Owner;
  ULONG Handle;
  USHORT MessageNumber;
};

struct ControllerStatus {
  volatile LONG All;
  volatile LONG Used;
  UCHAR Bundling;
};

struct CapiDeviceExtension {
  PDEVICE_OBJECT DeviceObject;
  USHORT OpenApplications;
  USHORT SlotCount;
  KSPIN_LOCK SlotLock;
  AppSlot Slots[kSlotCount];
  KSPIN_LOCK PlciTableLock;
  USHORT PlciCount;
  KSPIN_LOCK PlciAllocLock;
  PlciRecord Plci[kPlciCount];
  USHORT DriverMessageNumber;
  USHORT AppMessageNumber;
  MapEntry Map[kMapEntries];
  FacilityHandle Facility[kFacilityHandles];
  KSPIN_LOCK MapLock;
  ControllerStatus Controllers[kMaxControllers];
  // message trace
  USHORT TraceUsers;
  PIRP TraceIrp;
  LIST_ENTRY TraceQueue;
  KSPIN_LOCK TraceLock;
  PFILE_OBJECT TraceOwner;
  ULONG TraceQueued;  // records on TraceQueue
};

// ---- bindings ----
// A private request a binding's sender waits for; held in pool until NDIS
// is done with it (a sender that times out leaves it to the completion).
// The record's copy follows the request in the same pool block.
struct BindingRecord;
struct BindingRequest {
  NDIS_REQUEST Request;
  KEVENT Done;
  NDIS_STATUS Status;
  LONG Abandoned;
  BindingRecord* Binding;
  LIST_ENTRY Link;
  ULONG Length;
  PUCHAR Record;
};

struct BindingRecord {
  USHORT FirstController;
  USHORT ControllerCount;
  ULONG LogMask;
  NDIS_EVENT Event;  // open and close completion
  NDIS_HANDLE BindingHandle;
  NDIS_HANDLE BindContext;
  volatile LONG ResetFlag;
  // RESET_CARD or UPDATE_ROM waiting for the adapter to be ready again
  // (with a cancel routine), under ParkLock; ResetEnds counts the ends seen.
  PIRP ParkedConfigIrp;
  KSPIN_LOCK ParkLock;
  volatile LONG ResetEnds;
  // The handle whose CFG_FCTN_START opened the adapter's configuration
  // pass and the controller it named (null: no pass open), under ParkLock.
  // A handle cleaned up without its STOP has the pass ended for it.
  PFILE_OBJECT ConfigPassOwner;
  USHORT ConfigPassController;
  BOOLEAN OpenSucceeded;
  NDIS_STATUS OpenStatus;
  KEVENT RequestMutex;  // one private request at a time (a synchronization event)
  LIST_ENTRY Requests;  // BindingRequests NDIS has not completed
  KSPIN_LOCK RequestLock;
  volatile LONG SlotRequestsInFlight;
};

// ---- the ring buffer of the log ----
struct RingBuffer {
  PUCHAR Buffer;
  ULONG Size;
  ULONG Held;
  ULONG Position;
  BOOLEAN Wrapped;
};

inline constexpr std::size_t kDecodeTextSize = 32 * 1024;

// Driver-wide state (one per machine, zero at load).
struct CapiGlobals {
  ULONG LogMask;
  WCHAR ServiceName[17];
  ULONG MediaMode;
  WCHAR DeviceNameText[48];
  WCHAR LinkNameText[48];
  UNICODE_STRING DeviceName;
  UNICODE_STRING LinkName;
  PDRIVER_OBJECT Driver;
  PDEVICE_OBJECT Device;
  CapiDeviceExtension* Ext;
  NDIS_HANDLE ProtocolHandle;
  volatile LONG BindingCount;
  USHORT TotalControllers;
  BindingRecord* Contr2Prot[kMaxControllers];
  LIST_ENTRY Incoming;
  KSPIN_LOCK IncomingLock;
  KDPC PlciDpc;
  KSPIN_LOCK DpcLock;
  volatile LONG DpcRunning;
  KEVENT ConfigDone;
  ULONG ConfigStatus;
  ULONG ConfigReturn;
  KSPIN_LOCK TraceHookLock;
  NPAGED_LOOKASIDE_LIST QueueBlocks;
  NPAGED_LOOKASIDE_LIST IncomingBlocks;
  char DecodeText[kDecodeTextSize];
  RingBuffer Ring;
  KSPIN_LOCK RingLock;
  KSPIN_LOCK MessageNumberLock;
  BOOLEAN MessageNumberLockReady;
  BOOLEAN Loaded;
};

// Of the current machine: its slot in the machine-local store, reached without a lock.
inline CapiGlobals& Globals() { return emu::ThisMachine().Local<CapiGlobals>(); }
inline CapiDeviceExtension* Ext() { return Globals().Ext; }
// A line is written when its level is in the log object's mask (the
// driver's own mask without one); the top two bits are no level.
inline bool LogOn(ULONG level, const BindingRecord* logObject) {
  return (level & (logObject ? logObject->LogMask : Globals().LogMask) & 0x3FFFFFFFu) != 0;
}
inline bool LogLineOn(ULONG level) { return LogOn(level, Globals().Contr2Prot[0]); }

// ---- Debug ----
void Log(ULONG level, const BindingRecord* logObject, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The same with the binding of controller 1 as log object (most lines).
// LogLine tests the mask before it evaluates or formats anything.
void LogLineText(ULONG level, const char* format, ...) __attribute__((format(printf, 2, 3)));
#define LogLine(level, ...) (LogLineOn(level) ? LogLineText(level, __VA_ARGS__) : void())
// Message trace hooks of one direction: the one-line summary under
// lineLevel, the full decode under decodeLevel, the DATA_B3 data dump
// under dataLevel.
void TraceMessage(const UCHAR* message, ULONG available, const char* prefix, ULONG lineLevel, ULONG decodeLevel,
                  ULONG dataLevel, const BindingRecord* logObject);
void TraceDriverSide(const UCHAR* message, ULONG available, const char* prefix);  // "C-->N: " / "N-->C: "
void TraceAppSide(const UCHAR* message, ULONG available, const char* prefix);     // "A-->C: " / "C-->A: "
void HexDumpLog(ULONG level, const BindingRecord* logObject, const UCHAR* data, ULONG length);
// The text is split into insertion strings at '|'.
void WriteEvtLogEntry(PDRIVER_OBJECT driver, ULONG code, const char* text);
void RingAppend(const char* text, ULONG length);
ULONG RingRead(PUCHAR destination, ULONG room);
// Driver 3's own debug command (op 1 mask, 2 buffer, 3 read).
NTSTATUS DebugCommand(BindingRecord* logObject, USHORT op, ULONG value, PUCHAR output, ULONG room, ULONG* outBytes);
// IOCTL_DBGMODE, IOCTL_DBGBUF, IOCTL_DBGREAD.
NTSTATUS HandleDebugIoctl(PIRP irp, ULONG code, ULONG inLength, ULONG outLength);

// ---- Config ----
NTSTATUS HandleConfigIoctl(PIRP irp, ULONG inLength, ULONG outLength);   // IOCTL_PRIVATE_CONFIG
NTSTATUS HandleVendorIoctl(PIRP irp, ULONG inLength, ULONG outLength);   // IOCTL_PRIVATE_VENDORSPEC_OP
// STATUS_PRIVATE_RESET_END: the parked RESET_CARD or UPDATE_ROM completes.
void CompleteParkedConfig(BindingRecord* binding, NTSTATUS status);
// The handle is cleaned up: a configuration pass it opened and did not
// stop is stopped now.
void ConfigCleanup(PFILE_OBJECT fileObject);

// ---- Trace ----
NTSTATUS HandleTraceConf(PIRP irp, ULONG inLength);   // IOCTL_PRIVAT_TRACECONF
NTSTATUS HandleTraceData(PIRP irp, ULONG outLength);  // IOCTL_PRIVAT_TRACEDATA
// STATUS_PRIVATE_TRACE_COPY: {u32 kind, CAPI message}.
void TraceCopy(const UCHAR* buffer, ULONG size);
// The trace program's handle is cleaned up or closed.
void TraceCleanup(PFILE_OBJECT fileObject);
void TraceClose(PFILE_OBJECT fileObject);

// ---- Protocol ----
NTSTATUS RegisterProtocol();
VOID PDBindAdapter(PNDIS_STATUS status, NDIS_HANDLE bindContext, PNDIS_STRING deviceName, PVOID systemSpecific1,
                   PVOID systemSpecific2);
VOID PDUnbindAdapter(PNDIS_STATUS status, NDIS_HANDLE protocolBindingContext, NDIS_HANDLE unbindContext);
VOID RequestComplete(NDIS_HANDLE protocolBindingContext, PNDIS_REQUEST request, NDIS_STATUS status);
VOID PDStatusIndication(NDIS_HANDLE protocolBindingContext, NDIS_STATUS status, PVOID buffer, UINT size);
NTSTATUS SendDebugCmd(BindingRecord* binding, UCHAR* record24);
// The block (length octets) with its length and preset status; the status
// the executing driver wrote into it, or the request's failure.
NTSTATUS SendConfigCmd(BindingRecord* binding, UCHAR* block, ULONG length);
NTSTATUS SendVendorSpecificCmd(BindingRecord* binding, UCHAR* record, ULONG length);
NTSTATUS SendTraceCmd(BindingRecord* binding, UCHAR* record12);
// The binding of a controller 1-16, null when none.
BindingRecord* BindingOf(ULONG controller);
BindingRecord* FirstBinding();
// Queues a message on the incoming list for the DPC (as if zelvwan sent it).
bool QueueIncoming(const UCHAR* buffer, ULONG size);
bool TakeIncoming(UCHAR** data, ULONG* size, void** block);
void FreeIncoming(void* block);
void InitIncomingBlocks();  // the lookaside list of incoming blocks (DriverEntry)
// FACILITY_REQ {selector 3, {function 1, {mask 0xCF}}} from the driver's slot.
void SendSupplementaryListen(USHORT controller);

// ---- Appl ----
void InitSlot(AppSlot* slot, USHORT index);
AppSlot* FindSlot(PFILE_OBJECT fileObject);  // slots 1-128 in use
bool SlotValid(const AppSlot* slot);
bool SlotRegistered(const AppSlot* slot);
AppSlot* DriverSlot();
NTSTATUS AllocateSlotBlocks(AppSlot* slot);
void FreeSlotBlocks(AppSlot* slot);
// A CAPI message of the slot (null = the driver's slot 0) in the device
// form (DATA_B3_REQ data directly behind the 22 octets), size octets long.
NTSTATUS WriteMessageToNDIS(const UCHAR* message, AppSlot* slot, ULONG kind, ULONG size);
// Profile (the buffer starts with the u32 controller) and manufacturer
// queries: size octets of the answer are copied back.
NTSTATUS QueryController(UCHAR* buffer, AppSlot* slot, ULONG kind, ULONG size);
// Delivers a message to the slot's READ or queue; false when it could not
// be given to the application (slot not there, queue full, no memory).
bool DeliverMessage(AppSlot* slot, UCHAR* message, ULONG size);
void SendLocalMessage(UCHAR command, UCHAR subcommand, AppSlot* slot, ULONG count, USHORT applId,
                      USHORT messageNumber, ULONG address, USHORT infoOrReason, ULONG value1 = 0,
                      ULONG value2 = 0);
USHORT NextMessageNumber(bool driverOwn);
void ReleaseApplication(AppSlot* slot);
void CleanupApplication(AppSlot* slot);
void CloseApplication(AppSlot* slot);
void CompleteSlotRequest(BindingRecord* binding, PNDIS_REQUEST request, NDIS_STATUS status);
void HandOutToInternalClient(AppSlot* slot, PIRP irp, QueueBlock* block);
// READ completion from a queue block; the copied length, or 0 when the READ
// buffer is too short (the IRP then completes with STATUS_BUFFER_TOO_SMALL).
NTSTATUS CompleteReadFromBlock(PIRP irp, const QueueBlock* block);
VOID CancelReadIrp(PDEVICE_OBJECT device, PIRP irp);
// The octets one message occupies with its DATA_B3 data.
ULONG MessageTotal(const UCHAR* message, ULONG available);
// The connection record of the slot for the PLCI of an address, or null.
PlciRecord* HeldPlci(const AppSlot* slot, ULONG address);

// ---- Plci ----
VOID HandlePLCI(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2);
void InitPlciRecord(PlciRecord* record, USHORT index);
PlciRecord* FindPlci(ULONG plci);
PlciRecord* AllocatePlci(ULONG plci);
void FreePlci(PlciRecord* record);
void ConnectAppToPlci(AppSlot* slot, PlciRecord* record);
void DisconnectAppFromPlci(AppSlot* slot, PlciRecord* record);
void UpdateAppState(AppSlot* slot, const UCHAR* message, ULONG size);
// Down-path arbitration: true when the message is to go to the controller.
bool HandleConnectResponse(AppSlot* slot, UCHAR* message, ULONG size);
bool HandleDisconnectResponse(AppSlot* slot, const UCHAR* message, ULONG size);
bool HandleFacilityRequest(AppSlot* slot, UCHAR* message, ULONG size);
void HandleManufacturerRequest(AppSlot* slot, const UCHAR* message, ULONG size);
// The application answered a DATA_B3_IND: true when the answer goes on.
bool HandleDataB3Response(AppSlot* slot, const UCHAR* message, ULONG size);
// Removes the slot from every offered set and flushes what it holds back.
void ForgetSlotInPlcis(AppSlot* slot);
bool SlotOffered(const AppSlot* slot, ULONG address);

// ---- Ch4 (bundling) ----
void Ch4InitApp(AppSlot* slot);
void Ch4ReleaseCapiApplication(AppSlot* slot);
bool Ch4WriteHook(AppSlot* slot, UCHAR* message, ULONG size);    // true: consumed
bool Ch4ReceiveHook(AppSlot* slot, UCHAR* message, ULONG size);  // true: consumed

// ---- Dispatch ----
NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
VOID Unload(PDRIVER_OBJECT driverObject);
NTSTATUS DispatchIrp(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchInternalDeviceControl(PDEVICE_OBJECT device, PIRP irp);
bool RequestorIsAdmin(PIRP irp);

// The status of a WRITE refused with a CAPI info value.
inline NTSTATUS CapiInfo(USHORT info) { return Status(zelv::CapiInfoStatus(info)); }

// ---- little-endian fields ----
inline USHORT Get16(const UCHAR* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); }
inline ULONG Get32(const UCHAR* p) {
  return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16) |
         (static_cast<ULONG>(p[3]) << 24);
}
inline void Put16(UCHAR* p, USHORT v) {
  p[0] = static_cast<UCHAR>(v);
  p[1] = static_cast<UCHAR>(v >> 8);
}
inline void Put32(UCHAR* p, ULONG v) {
  Put16(p, static_cast<USHORT>(v));
  Put16(p + 2, static_cast<USHORT>(v >> 16));
}
inline USHORT MsgCommand(const UCHAR* m) { return Get16(m + 4); }  // command | subcommand << 8
inline UCHAR MsgSub(const UCHAR* m) { return m[5]; }
inline ULONG MsgAddress(const UCHAR* m) { return Get32(m + 8); }
// PLCI part for matching: the low 16 bits with bit 7 (external equipment) cleared.
inline ULONG PlciKey(ULONG address) { return address & 0xFF7F; }

}  // namespace zelvcapi
