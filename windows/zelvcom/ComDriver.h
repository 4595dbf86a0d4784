#pragma once
// zelvcom: the virtual COM-port driver. The driver-wide state, the port
// record ComDevExt, the binding record ComBinding, and the functions the
// modules share.
//
// Modules: ComDriver (driver entry, unload, port objects, registry
// readers), ComSerial (serial request dispatch, read ring, write queue,
// events, lines, time-outs), ComAtCmd (AT interpreter, S-registers, result
// codes), ComCapi (protocols, call control, CapiMsgHandler), ComNdis
// (binding to zelvwan, private requests, configuration records), ComData
// (data transfer and framing), ComSms (SMS-centre table, PDU, TAP and UCP),
// ComExtModem (protocol 10 through an external modem or GSM phone),
// ComDebug (debug print, dumps, debug ring, event log).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/ndis/Ndis.h"
#include "platform/ndis/NdisProtocol.h"
#include "platform/nt/Ntddk.h"
#include "platform/nt/IoWorkItem.h"
#include "platform/nt/Ntddser.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/PrivateOid.h"

namespace zelvcom {

// ---- version ----
inline constexpr USHORT kVersion[4] = {2, 0, 0, 145};
inline constexpr const char* kVersionText = "2.0.0.145";
inline constexpr ULONG kBuildNumber = 145;
inline constexpr const char* kBuildDate = "Mar 12 2004";
inline constexpr const char* kBuildTime = "09:15:33";

// ---- counts and sizes ----
inline constexpr USHORT kPortTableSize = 64;  // COM numbers 0 to 63
inline constexpr USHORT kMaxControllers = 16;
inline constexpr USHORT kMaxAdapters = 15;
inline constexpr USHORT kMaxPortKeys = 64;
inline constexpr USHORT kPendingConnects = 64;
inline constexpr USHORT kSRegisters = 154;
inline constexpr USHORT kLineSize = 256;          // input line and command copy
inline constexpr ULONG kMessageSize = 512;        // a request or response other than DATA_B3_REQ
inline constexpr ULONG kDataMessageSize = zelv::kCapiBufferZelvcom;  // 4,122: DATA_B3_REQ with its data
inline constexpr ULONG kMaxDataLen = 2048;        // registered maxBDataLen and the default block size
inline constexpr ULONG kDataB3HeaderLength = 22;
inline constexpr ULONG kFrameSize = 4096;         // PPP send frame
inline constexpr ULONG kRingSizeAtOpen = 4096;
inline constexpr ULONG kMaxRingSize = 1024 * 1024;  // largest SET_QUEUE_SIZE in-queue taken
inline constexpr ULONG kEmergencyBuffers = 4;
inline constexpr ULONG kMaxDebugRing = 16u * 1024 * 1024;
inline constexpr USHORT kPduSize = 350;       // PDU text of AT+CMGS
inline constexpr USHORT kSmsNumberSize = 40;  // destination number
inline constexpr USHORT kSmsTextSize = 200;   // message text

// ---- SMS kinds ----
inline constexpr ULONG SMS_TAP = 2;
inline constexpr ULONG SMS_UCP = 3;

// ---- SMS results (+CMS ERROR) ----
inline constexpr ULONG SMS_OK = 0;
inline constexpr ULONG SMS_ERR_BAD_PDU = 304;     // the PDU text cannot be decoded
inline constexpr ULONG SMS_ERR_NO_CENTRE = 330;   // no centre serves the destination
inline constexpr ULONG SMS_ERR_NO_SERVICE = 331;  // no call or no exchange with the centre
inline constexpr ULONG SMS_ERR_REFUSED = 332;     // the centre refused, hung up or did not answer
inline constexpr ULONG SMS_ERR_NEGATIVE = 500;    // UCP negative acknowledgement

// ---- protocols ----
inline constexpr ULONG PROT_X75 = 0;
inline constexpr ULONG PROT_MODEM = 1;
inline constexpr ULONG PROT_V110 = 2;
inline constexpr ULONG PROT_V120 = 3;
inline constexpr ULONG PROT_X25 = 4;
inline constexpr ULONG PROT_TONLINE = 5;
inline constexpr ULONG PROT_128K = 6;
inline constexpr ULONG PROT_T70NL = 7;
inline constexpr ULONG PROT_X75MLP = 8;
inline constexpr ULONG PROT_GSM = 9;
inline constexpr ULONG PROT_MCSYNCPPP = 10;
inline constexpr ULONG PROT_FAX = 11;
inline constexpr ULONG PROT_HDLC = 12;
inline constexpr ULONG PROT_TRANSPARENT = 13;
inline constexpr ULONG PROT_NONE = 14;
inline constexpr ULONG kProtocolCount = 14;

struct ProtocolEntry {
  const char* Name;
  USHORT B1, B2, B3;
  USHORT Cip;
  ULONG CipMask;
  ULONG LineRate;
};
extern const ProtocolEntry kProtocols[kProtocolCount];
const char* ProtocolName(ULONG index);  // "unknown" for 14 and above

// ---- line states ----
inline constexpr USHORT LS_IDLE = 0;
inline constexpr USHORT LS_DIALING = 1;
inline constexpr USHORT LS_CONNECTED = 2;
inline constexpr USHORT LS_DISCONNECTING_L = 4;
inline constexpr USHORT LS_DISCONNECTING_R = 8;
inline constexpr USHORT LS_B_CONNECTED = 16;
inline constexpr USHORT LS_RING = 256;
inline constexpr USHORT LS_CLOSING = 0x8000;

// ---- modem lines (one byte; the high nibble is the modem status) ----
inline constexpr UCHAR LINE_DTR = 0x01;
inline constexpr UCHAR LINE_RTS = 0x02;
inline constexpr UCHAR LINE_CTS = 0x10;
inline constexpr UCHAR LINE_DSR = 0x20;
inline constexpr UCHAR LINE_RI = 0x40;
inline constexpr UCHAR LINE_DCD = 0x80;

// ---- log levels ----
inline constexpr ULONG DBG_ERROR = 0x0001;
inline constexpr ULONG DBG_WARNING = 0x0002;
inline constexpr ULONG DBG_INFO = 0x0008;
inline constexpr ULONG DBG_DATA = 0x0020;
inline constexpr ULONG DBG_AT = 0x0080;
inline constexpr ULONG DBG_CAPI = 0x1000;
inline constexpr ULONG DBG_CAPI_HEX = 0x8000;

// ---- event-log codes ----
inline constexpr ULONG EVT_DRIVER_STARTED = 0x40070001;
inline constexpr ULONG EVT_PORT_ADDED = 0x40070009;
inline constexpr ULONG EVT_NO_BINDING = 0xC0070002;
inline constexpr ULONG EVT_NO_RESOURCES = 0xC0070003;
inline constexpr ULONG EVT_NAME_EXISTS = 0xC0070004;
inline constexpr ULONG EVT_NAME_COLLISION = 0xC0070005;
inline constexpr ULONG EVT_DEVICE_ERROR = 0xC0070006;
inline constexpr ULONG EVT_LINK_FAILED = 0xC0070007;
inline constexpr ULONG EVT_DEVICEMAP_FAILED = 0xC0070008;
inline constexpr ULONG EVT_REGISTRY_ENTRY = 0xC007000B;

// ---- result codes ----
inline constexpr ULONG AT_OK = 0;
inline constexpr ULONG AT_CONNECT = 1;
inline constexpr ULONG AT_RING = 2;
inline constexpr ULONG AT_NO_CARRIER = 3;
inline constexpr ULONG AT_ERROR = 4;
inline constexpr ULONG AT_NO_DIALTONE = 6;
inline constexpr ULONG AT_BUSY = 7;
inline constexpr ULONG AT_NO_ANSWER = 8;
inline constexpr ULONG AT_FCON = 1000;
inline constexpr ULONG AT_FCFR = 1001;
inline constexpr ULONG AT_FHNG0 = 1002;
inline constexpr ULONG AT_FHNG1 = 1003;
inline constexpr ULONG AT_FHNG2 = 1004;

// ---- deliver-to-application flags ----
inline constexpr ULONG DELIVER_SILENT = 0x1;      // no events, no read completion
inline constexpr ULONG DELIVER_LOCK_HELD = 0x2;   // the caller holds the port lock

// ---- results of Dial ----
inline constexpr int kDialStarted = 0;  // CONNECT_REQ sent
inline constexpr int kDialRefused = 1;  // nothing to dial, or the port is busy: ERROR
inline constexpr int kDialFailed = 2;   // the request did not reach zelvwan: NO DIALTONE

// ---- CAPI number structures: a length octet and up to 31 octets ----
inline constexpr std::size_t kNumberStructSize = 32;
inline constexpr std::size_t kLlcSize = 65;  // length octet and up to 64 octets

inline constexpr ULONG kMcReadSize = 4000;     // one read of the real port
inline constexpr USHORT kMcFrameSize = 2000;   // a PPP frame received from the real port
inline constexpr USHORT kMcLineSize = 2000;    // a result line of the modem
inline constexpr ULONG kMcHangUpGuardMs = 5000;  // DTR off without the carrier going

// Dial steps of the external path.
inline constexpr ULONG MC_IDLE = 0;
inline constexpr ULONG MC_RESETTING = 1;
inline constexpr ULONG MC_INITIALISING = 2;
inline constexpr ULONG MC_DIALLING = 3;
inline constexpr ULONG MC_CONNECTED = 4;
inline constexpr ULONG MC_HANGING_UP = 5;
inline constexpr ULONG MC_DOWN = 6;

struct ComDevExt;

// The modem or GSM phone on a real serial port (the external path of
// protocol 10): its port name, its four strings and the open real port.
struct MCPortBlock {
  ComDevExt* Owner;
  PDEVICE_OBJECT Device;  // the real port's, with its file object; null while closed
  PFILE_OBJECT File;
  char ComPort[20];
  PIO_WORKITEM WaitItem;
  PIO_WORKITEM ReadItem;
  PIO_WORKITEM DtrItem;
  BOOLEAN DtrQueued;
  BOOLEAN DtrOn;  // what the DTR work item sets
  ULONG EventBits;
  char ResetString[80];
  char InitString[80];
  char DialPrefix[80];
  char DialString[80];
  PIRP ReadIrp;  // outstanding requests, cancelled at close
  PIRP WaitIrp;
  ULONG ModemStatus;
  UCHAR ReadBuffer[kMcReadSize];
};

struct ComBinding;

struct ComDevExt {
  // identity and open state
  UCHAR Open;  // 1 from a successful open to close (also while an open is in progress)
  BOOLEAN Deleting;  // the port is being removed: no open is taken
  PDEVICE_OBJECT DeviceObject;
  ComBinding* Binding;  // null while unbound
  MCPortBlock* ExtDevice;  // the active block of an external call
  MCPortBlock Modem;
  MCPortBlock Gsm;
  BOOLEAN IsdnAvailable;
  ULONG LastModemStatus;
  ULONG McState;  // the emulated CAPI state
  ULONG SendAccm;
  ULONG DialStep;
  BOOLEAN McFlagSeen;
  BOOLEAN McEscape;
  BOOLEAN McLineSync;     // a line end came since the reset
  BOOLEAN McDisconnected;  // DISCONNECT_IND emulated for this call
  USHORT McFrameLength;
  BOOLEAN McFrameTooLong;
  UCHAR McFrame[kMcFrameSize];
  USHORT McLineLength;
  char McLine[kMcLineSize];
  char McCalledNumber[80];
  KTIMER McGuardTimer;
  KDPC McGuardDpc;
  // locking
  KSPIN_LOCK Lock;
  KIRQL LockIrql;
  BOOLEAN LockHeld;
  // identity numbers
  USHORT ComNumber;
  USHORT Controller;  // the adapter number of the registry key, 1 to 15
  USHORT PortKey;
  // protocol state
  ULONG LogMask;
  ULONG LineRate;
  ULONG MaxDataLen;
  USHORT SendWindow;
  ULONG ConfiguredProtocol;
  ULONG ActiveProtocol;
  ULONG AdditionalProtocolInfo;
  ULONG CipMask;
  // serial settings
  SERIAL_CHARS Chars;
  SERIAL_HANDFLOW HandFlow;
  SERIAL_TIMEOUTS Timeouts;
  SERIAL_STATUS SerialStatus;
  SERIALPERF_STATS Stats;
  UCHAR StopBits;
  UCHAR Parity;
  UCHAR WordLength;
  UCHAR DataMask;
  ULONG BaudRate;
  ULONG IncomingRate;
  ULONG NcpiRate;
  ULONG NcpiProtocol;
  // events and lines
  ULONG WaitMask;
  ULONG EventHistory;
  UCHAR Lines;
  UCHAR LinesReported;
  ULONG ExtraDelta;
  // queues
  PIRP PendingRead;
  PIRP PendingWait;
  LIST_ENTRY WriteQueue;
  PIRP CurrentWrite;
  PUCHAR WriteData;
  ULONG WriteRemaining;
  // read ring
  PUCHAR Ring;
  ULONG RingSize;
  ULONG FlowOffLevel;
  ULONG ReadIndex;
  ULONG WriteIndex;
  ULONG OutputQueueSize;
  // timers
  KTIMER RingTimer;
  KDPC RingDpc;
  KTIMER ReadTimer;
  KDPC ReadDpc;
  LARGE_INTEGER ReadDue;
  KTIMER WriteTimer;
  KDPC WriteDpc;
  LARGE_INTEGER WriteDue;
  PIRP TimedWrite;  // the oldest write, whose time-out the write timer runs
  // S-registers and command state
  UCHAR S[kSRegisters];
  USHORT CurrentS;
  ULONG AmpC, AmpD, AmpR, AmpS;
  UCHAR Clir;
  UCHAR Colr;
  // call and mode flags
  BOOLEAN B3Active;
  BOOLEAN Sending;
  BOOLEAN DataMode;
  USHORT LineState;
  BOOLEAN Incoming;
  BOOLEAN EchoAllowed;
  // command line
  USHORT ErrorCorrection;
  char InputLine[kLineSize];
  USHORT InputLength;
  char CommandCopy[kLineSize];
  USHORT CommandLength;
  USHORT EscapeCount;
  BOOLEAN DlePending;
  BOOLEAN FfSeen;
  // numbers
  char SubaddressSeparator;
  char LastDialled[50];
  char CallingText[100];
  UCHAR CallingNumber[kNumberStructSize];
  UCHAR CallingSubaddress[kNumberStructSize];
  UCHAR ConnectedNumber[kNumberStructSize];
  UCHAR ConnectedSubaddress[kNumberStructSize];
  UCHAR CalledNumber[kNumberStructSize];     // of the incoming call, for caller display
  UCHAR CallerNumber[kNumberStructSize];     // calling number of the incoming call
  USHORT CidMode;
  USHORT RingsLeft;
  char Msn[200];
  UCHAR Layer2Window;
  // call identifiers
  ULONG Plci;
  ULONG Ncci;
  USHORT ReasonB3;
  ULONG Unconfirmed;
  // received blocks the ring has no room for yet; their DATA_B3_RESP waits
  LIST_ENTRY HeldBlocks;
  USHORT HeldCount;
  // controller data
  UCHAR Profile[zelv::kProfileSize];
  zelv::ExtProfileRecord ExtProfile;
  UCHAR Llc[kLlcSize];
  // send framing for PPP
  BOOLEAN PppEscape;
  USHORT FrameLength;
  BOOLEAN FrameTooLong;
  UCHAR Frame[kFrameSize];
  // escape guard and pager timers
  BOOLEAN EscapeGuardArmed;
  KTIMER EscapeTimer;
  KDPC EscapeDpc;
  KTIMER PagerTimer;
  KDPC PagerDpc;
  // SMS
  BOOLEAN PduMode;
  char Pdu[kPduSize];
  USHORT PduLength;
  ULONG SmsKind;          // SMS_TAP or SMS_UCP
  ULONG PagerState;
  char SmsDestination[kSmsNumberSize];
  char SmsText[kSmsTextSize];
  USHORT SmsTextLength;
  ULONG SmsCallProtocol;  // PROT_X75 or PROT_MODEM: the B protocol of the call to the centre
  char UcpReply[kSmsTextSize];
  USHORT UcpReplyLength;
};

// One CONNECT_REQ waiting for its CONNECT_CONF; free when MessageNumber is 0.
struct PendingConnect {
  USHORT MessageNumber;
  ComDevExt* Port;
};

struct ComBinding {
  USHORT FirstController;
  USHORT ControllerCount;
  NDIS_HANDLE BindingHandle;
  volatile LONG MessageCounter;
  volatile LONG DataHandleCounter;
  KSPIN_LOCK PendingLock;
  KIRQL PendingIrql;
  NDIS_HANDLE UnbindContext;
  volatile LONG ResetFlag;
  NDIS_EVENT Event;  // open and close completion
  NDIS_STATUS LastStatus;
  BOOLEAN OpenSucceeded;
  volatile LONG RequestsInFlight;  // messages and requests NDIS has not completed
  PendingConnect Pending[kPendingConnects];
};

// A CAPI message on its way to zelvwan: the request NDIS holds and the
// CapiMessageBuffer (u32 kind, the message, DATA_B3_REQ data behind it).
struct ComMessage {
  NDIS_REQUEST Request;
  ComBinding* Binding;
  ULONG Size;       // octets of Buffer
  LONG Emergency;   // index + 1 of the emergency buffer, 0 for a pool block
  UCHAR Buffer[1];  // Size octets
};

// What the status handler queues for CapiMsgHandler.
struct CapiMsgQueueItem {
  LIST_ENTRY Link;
  ComBinding* Binding;
  ULONG Kind;
  ULONG Size;       // octets of Data (the kind word not included)
  UCHAR Data[1];
};

// An SMS centre of the driver-wide table; an empty prefix ends the table.
struct SmscTableEntry {
  char Prefix[40];
  char Number[40];
  ULONG Protocol;  // SMSC_TAP_X75 ... SMSC_UCP_MODEM; any other value is TAP over X.75
};
inline constexpr ULONG kSmscEntries = 40;
inline constexpr ULONG SMSC_TAP_X75 = 2;
inline constexpr ULONG SMSC_UCP_X75 = 3;
inline constexpr ULONG SMSC_TAP_MODEM = 4;
inline constexpr ULONG SMSC_UCP_MODEM = 5;

struct DebugRing {
  PUCHAR Buffer;
  ULONG Size;
  ULONG Fill;
  ULONG WriteIndex;
  BOOLEAN Wrapped;
};

// Driver-wide state (one per machine, zero at load).
struct ComGlobals {
  ComDevExt* Ports[kPortTableSize];
  USHORT PortCount;
  ComBinding* Controllers[kMaxControllers];  // by controller number - 1
  WCHAR RegistryPath[256];
  PDRIVER_OBJECT Driver;
  WCHAR ServiceName[33];
  ULONG MediaMode;
  LIST_ENTRY MessageQueue;
  KSPIN_LOCK MessageLock;
  KDPC MessageDpc;
  volatile LONG DpcRunning;
  KSPIN_LOCK PortSelectLock;
  KEVENT ConfigCompleteEvent;
  // emergency message buffers: used when pool memory for a message is gone
  UCHAR Emergency[kEmergencyBuffers][sizeof(ComMessage) + kMessageSize];
  volatile LONG EmergencyInUse[kEmergencyBuffers];
  NDIS_HANDLE ProtocolHandle;
  volatile LONG BindingCount;
  SmscTableEntry Smsc[kSmscEntries];
  ULONG SmscCount;
  KSPIN_LOCK SmscLock;
  ULONG GlobalLogMask;
  DebugRing Ring;
  KSPIN_LOCK RingLock;
  BOOLEAN Loaded;
};

ComGlobals& Globals();  // of the current machine

// ---- ComDriver ----
NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
VOID Unload(PDRIVER_OBJECT driverObject);
NTSTATUS CreateCOMPort(PDRIVER_OBJECT driver, PCWSTR registryPath, USHORT adapter, USHORT portKey,
                       ComBinding* binding);
NTSTATUS DeleteCOMPort(PDEVICE_OBJECT device);
void ResetPort(ComDevExt* port);  // factory S-registers and command state
ComDevExt* PortOf(ULONG comNumber);  // null when it does not exist
void LockPort(ComDevExt* port);
void UnlockPort(ComDevExt* port);
// Converts a number text ("number|subaddress") into the number and
// subaddress structures; type 0x80 for called numbers, else a calling or
// connected number with the presentation octet.
void ConvertNumber(const ComDevExt* port, const char* text, bool called, UCHAR presentation, UCHAR* number,
                   UCHAR* subaddress);
// The calling-number text as the calling and the connected structures.
void ConvertCallingText(ComDevExt* port);
// One centre of the SMS table from its registry key (Prefix, SMSC, Protocol).
NTSTATUS QuerySmscEntry(PCWSTR path, SmscTableEntry* entry);
// Copies at most size - 1 characters and terminates.
void CopyText(char* out, std::size_t size, const char* text);

// ---- ComSerial ----
NTSTATUS ComDispatch(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS ComRead(PDEVICE_OBJECT device, PIRP irp);
VOID ComStartIo(PDEVICE_OBJECT device, PIRP irp);
void InitPortTimers(ComDevExt* port);
void CancelPortTimers(ComDevExt* port);
// Bytes into the read ring (DELIVER_* flags).
void DeliverToApplication(ComDevExt* port, const UCHAR* bytes, ULONG count, ULONG flags);
// Completes a pending read from the ring; the port lock is held and is
// released around the completion.
void CompletePendingRead(ComDevExt* port);
void RaiseEvents(ComDevExt* port, ULONG events, bool lockHeld);
void UpdateHoldReasons(ComDevExt* port);
void StartSending(ComDevExt* port);  // port lock held
// The write timer runs for the oldest write still pending; port lock held.
void ArmWriteTimer(ComDevExt* port);
// A write leaves the port's hands (completed or cancelled); port lock held.
void WriteGone(ComDevExt* port, PIRP irp);
// Completes every write (in progress and queued) with success and 0 bytes;
// port lock held, released around the completions.
void FlushWrites(ComDevExt* port, NTSTATUS status);
// Leaves data mode and allows echo (escape sequence, fax ends).
void LeaveDataMode(ComDevExt* port);

// ---- ComAtCmd ----
// Interprets the first complete line of the input line; true when the
// command copy is to go to the controller's modem chip.
bool ParseATCommand(ComDevExt* port);
void ATResult(ComDevExt* port, ULONG code);
void PrintNumber(ComDevExt* port, ULONG value, int width);
void PrintText(ComDevExt* port, const char* text);
void LoadFactoryRegisters(ComDevExt* port);

// ---- ComCapi ----
int Dial(ComDevExt* port, const char* text);  // kDialStarted, kDialRefused, kDialFailed
void Answer(ComDevExt* port);
void HangUp(ComDevExt* port);  // port lock held
bool SetProtocol(ComDevExt* port, ULONG index, bool reRegister);
// The protocol, or X.75 when the card refuses it.
void SetProtocolOrX75(ComDevExt* port, ULONG index, bool reRegister);
void HandleDisconnect(ComDevExt* port, USHORT reason);
VOID CapiMsgHandler(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2);
VOID RingTimerDpc(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2);
// A message from zelvwan, as CapiMsgHandler handles it.
void HandleCapiMessage(ComBinding* binding, const UCHAR* message, ULONG size);

// ---- ComNdis ----
NTSTATUS RegisterProtocol();
VOID PDBindAdapter(PNDIS_STATUS status, NDIS_HANDLE bindContext, PNDIS_STRING deviceName, PVOID systemSpecific1,
                   PVOID systemSpecific2);
VOID PDUnbindAdapter(PNDIS_STATUS status, NDIS_HANDLE protocolBindingContext, NDIS_HANDLE unbindContext);
VOID RequestComplete(NDIS_HANDLE protocolBindingContext, PNDIS_REQUEST request, NDIS_STATUS status);
VOID PDStatusIndication(NDIS_HANDLE protocolBindingContext, NDIS_STATUS status, PVOID buffer, UINT size);
ComBinding* BindingOfController(ULONG controller);
ComBinding* FirstBinding();
NTSTATUS GetCapiProfile(ComBinding* binding, USHORT controller, UCHAR* profile, zelv::ExtProfileRecord* ext);
NTSTATUS AcceptMSN(ComBinding* binding, USHORT controller, const char* msn, USHORT comNumber, ULONG cipMask);
NTSTATUS ChangeCIPMask(ComBinding* binding, USHORT comNumber, ULONG cipMask);
NTSTATUS ConfigComplete(ComBinding* binding, ULONG status);
// Every MSN of the port's list (split at "~") with AcceptMSN.
void AcceptPortMsns(ComDevExt* port, const char* logFormat);
// A message buffer for a request (kMessageSize) or a DATA_B3_REQ
// (kDataMessageSize); the CAPI message starts at Buffer + 4. Null when
// neither pool nor an emergency buffer is left.
ComMessage* AllocateMessage(ULONG size);
void ReleaseMessage(ComMessage* message);
// A message for CapiMsgHandler, as if zelvwan had indicated it.
void QueueCapiMessage(ComBinding* binding, const UCHAR* message, ULONG size);
// Sends the message (its CAPI length and DATA_B3 length say how much);
// false when it did not reach zelvwan (the message is released either way).
bool SendMessage(ComDevExt* port, ComBinding* binding, ComMessage* message);
// The binding's next message number (never 0) and data handle.
USHORT NextMessageNumber(ComBinding* binding);
USHORT NextDataHandle(ComBinding* binding);
ComDevExt* TakePendingConnect(ComBinding* binding, USHORT messageNumber);
// A configuration block for driver 2; reportNow when its completion is to
// be reported at once.
NTSTATUS HandleConfigCmd(const UCHAR* block, bool* reportNow, ComBinding* binding);
// The relayed record (the 8-octet header and the block) as CapiMsgHandler gets it.
void HandleRelayedConfig(ComBinding* binding, const UCHAR* record, ULONG size);

// ---- ComData ----
void SendNextBlock(ComDevExt* port);  // port lock held
void HandleDataB3Conf(ComDevExt* port, const UCHAR* message, ULONG size);
void HandleDataB3Ind(ComDevExt* port, ComBinding* binding, const UCHAR* message, ULONG size);
// Received data through the protocol's conversion into out (room for
// 2 * length + 8 octets); the octets written. rxflag: the event character came.
ULONG ConvertReceived(ComDevExt* port, const UCHAR* data, ULONG length, UCHAR* out, bool* rxflag);
// Moves held blocks into the ring as far as it has room and answers the
// ones that went in whole; port lock held.
void ReleaseHeldBlocks(ComDevExt* port);
void DropHeldBlocks(ComDevExt* port);  // at the end of a call; port lock held
USHORT PppFcs(USHORT fcs, const UCHAR* data, ULONG length);
// One DATA_B3_REQ with the bytes on the port's NCCI, counted unconfirmed;
// port lock held. False when it did not go out.
bool SendDataBlock(ComDevExt* port, const UCHAR* data, ULONG length);

// ---- ComSms ----
// The SMS-centre table from the registry (driver start) or from a
// CFG_FCTN_SMS block.
void ReadSmscTable();
void ReplaceSmscTable(const UCHAR* block);
// Decodes an SMS-SUBMIT PDU (hexadecimal text) into the port's destination
// number and message text; false when it is malformed or too long.
bool DecodePdu(ComDevExt* port, const char* text, ULONG length);
// The TAP message block and the UCP operation 01 of the port's message;
// the octets written into out.
ULONG TapBlock(const ComDevExt* port, UCHAR* out, ULONG size);
ULONG UcpMessage(const ComDevExt* port, UCHAR* out, ULONG size);
// Bytes the application writes in PDU mode.
void HandlePDU(ComDevExt* port, const UCHAR* bytes, ULONG count);
bool MakeCallToSMSC(ComDevExt* port, const char* destination);
// The B protocol index a call of the port uses (protocol 9 follows its centre).
ULONG CallProtocol(const ComDevExt* port);
// The B3 connection to the centre is up (port lock held).
void SmsStartExchange(ComDevExt* port);
// Data from the centre (port lock held); true when the call is to be hung up.
bool SmsReceive(ComDevExt* port, const UCHAR* data, ULONG length);
// The final answer of AT+CMGS: "+CMGS: 00" for SMS_OK, else "+CMS ERROR: n",
// by the pager state when error is SMS_OK and the call is over.
void SmsResult(ComDevExt* port, ULONG error);
ULONG SmsOutcome(const ComDevExt* port);
VOID PagerTimerDpc(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2);

// ---- ComExtModem ----
// Opens the real ports of the modem and the GSM phone (when named).
NTSTATUS MCOpenComPort(ComDevExt* port);
void MCCloseComPort(ComDevExt* port);
// The work items of the port's blocks (kept from the first open to the port's end).
void MCFreePort(ComDevExt* port);
// Sets or clears DTR of the real port (in a work item).
void MCChangeDTR(MCPortBlock* block, bool on);
// A message on its way to zelvwan; true when the external path took it.
bool MCHandleCapiMsg(ComDevExt* port, ComBinding* binding, const UCHAR* message, ULONG length);
VOID MCGuardTimerDpc(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2);
// A real port name the external path may open: "COM" and a number, not a
// port of this driver.
bool MCPortNameAllowed(const char* name);

// ---- ComDebug ----
void DebugPrint(ULONG level, const ComDevExt* port, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool DebugOn(ULONG level, const ComDevExt* port);
void DumpBytes(ULONG level, const ComDevExt* port, const char* tag, const UCHAR* bytes, ULONG count);
// The CAPI trace of one message (summary and hex dump) with the prefix.
void TraceCapiMessage(const ComDevExt* port, const UCHAR* message, ULONG available, const char* prefix,
                      const char* tag);
NTSTATUS DebugCommand(ComDevExt* port, USHORT portNumber, zelv::DebugCmdRecord& record);
// The text is split into insertion strings at '|'.
void WriteEvtLogEntry(ULONG code, const char* text);

// ---- little-endian fields, IRPs, time ----
using capi::GetU16;
using capi::GetU32;
using capi::PutU16;
using capi::PutU32;

// A relative due time of a kernel timer.
inline LARGE_INTEGER RelativeMs(ULONGLONG ms) {
  LARGE_INTEGER t;
  t.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
  return t;
}
// True when the IRP is the driver's to complete (its cancel routine was
// still set and is cleared now).
inline bool TakeIrp(PIRP irp) { return irp && IoSetCancelRoutine(irp, nullptr) != nullptr; }
// The bytes a write or an IOCTL_SERIAL_IMMEDIATE_CHAR (its one character) carries.
inline bool IsWrite(PIRP irp) { return IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_WRITE; }
inline ULONG WriteLength(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  return IsWrite(irp) ? stack->Parameters.Write.Length
                      : std::min<ULONG>(stack->Parameters.DeviceIoControl.InputBufferLength, 1);
}
// What a completed write reports as done: the bytes of a write, nothing for
// the device control (it has no output).
inline ULONG_PTR Written(PIRP irp, ULONG bytes) { return IsWrite(irp) ? bytes : 0; }
// The low 32 bits of an address, as log lines show them.
inline ULONG Addr32(const void* p) { return static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace zelvcom
