#pragma once
// The FIFO frame layers of the Brisotta (CardFamily 6), OXV3 (2) and
// BrindelSL (8) cards: the USB adapter's frames carried through FIFOs in
// card memory. The design lives here once; each family module
// (BrisottaZAI, OXV3_Zai, BrindelSL_Zai) gives its differences as a
// FifoFamily table and its named operations.
#include "platform/ndis/Ndis.h"
#include "platform/ndis/NdisPci.h"
#include "windows/zelvwan/adapters/LayerCommon.h"
#include "windows/zelvwan/adapters/PciResources.h"
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

inline constexpr ULONG kFifoMaxFrame = kUsbFrameHeaderSize + kMsgAreaSize;
inline constexpr USHORT kFifoMaxEntries = 256;   // FIFO sizes a card may report
inline constexpr int kFifoWaitingFrames = 64;    // host frames waiting for room on the card
inline constexpr ULONG kFifoKickMs = 10;         // retry of a receive or send that found no room
inline constexpr ULONG kDeadMagic = 0xDEADDEAD;
inline constexpr ULONG EVT_NO_CARD = 0xC0070008;
inline constexpr ULONG EVT_CLEAR_FAILED = 0xC007001A;
inline constexpr ULONG EVT_DOWNLOAD_FAILED = 0xC007001B;
inline constexpr NDIS_STATUS STATUS_CARD_NOT_READY = static_cast<NDIS_STATUS>(0xC0010011);
inline constexpr NDIS_STATUS STATUS_WRONG_ADAPTER = static_cast<NDIS_STATUS>(0xC0010006);

struct FifoContext;

// What differs per family.
struct FifoFamily {
  const char* Prefix;  // "PRI: ", "OX: ", "BRINDELSL: "
  USHORT CardFamily;
  ULONG HcbAddress;
  ULONG HcbFields;      // 7 (Brisotta) or 5
  ULONG MemoryEnd;      // card addresses below it exist
  ULONG ClearedBelow;   // cleared and tested at a load
  UCHAR ClearWidth;     // 4 or 2 bytes per cleared word
  UCHAR WordWidth;      // firmware written in 4- or 2-byte words
  USHORT Channels;
  BOOLEAN TypeBit15Ignored;
  BOOLEAN ProfileAtInitLife;  // the first TL_PROFILE_REQ waits for INIT_LIFE_IND
  BOOLEAN NotifyAfterRead;
  BOOLEAN FreeFifos;          // send frames from the free FIFOs (else Brisotta's send buffer)
  const char* MessageIndName;  // the name logged for type 0x0201
  const char* GetSendFrameName;  // "OXV3GetNewSendFrame", ...
  const char* DeadLog;
  const char* ResetName;  // "Brisotta_Reset"
  // card memory by card address (16- and 32-bit values big-endian)
  UCHAR (*Read8)(FifoContext* c, ULONG address);
  VOID (*Write8)(FifoContext* c, ULONG address, UCHAR value);
  USHORT (*Read16)(FifoContext* c, ULONG address);
  VOID (*Write16)(FifoContext* c, ULONG address, USHORT value);
  // 32-bit accesses where the card has them (else two 16-bit ones)
  ULONG (*Read32)(FifoContext* c, ULONG address);
  VOID (*Write32)(FifoContext* c, ULONG address, ULONG value);
  // the interrupt: TRUE when the card raised it (then acknowledged)
  BOOLEAN (*TestAndAcknowledge)(FifoContext* c);
  VOID (*Notify)(FifoContext* c);
  VOID (*StopCard)(FifoContext* c);    // before a load
  VOID (*StartCard)(FifoContext* c);   // after a good load
  VOID (*HaltCard)(FifoContext* c);
  const char* (*FirmwareName)(FifoContext* c);
  ULONG (*ProfileCode)(FifoContext* c);  // bytes 52-55 of the profile
  VOID (*Profile)(FifoContext* c, PUCHAR profile);  // the family's changes to bytes 44-63 and the protocols
  VOID (*ExtProfile)(FifoContext* c, PUCHAR ext);
};

struct FifoWaiting {
  ULONG Length;
  UCHAR Frame[kFifoMaxFrame];
};

struct FifoContext {
  MiniportAdapter* Adapter;
  const FifoFamily* Family;
  PUCHAR Window;  // the mapped card memory (BrindelSL: its 16-byte window)
  ULONG WindowLength;
  PciResource Resources[kPciResourceCount];
  PciInterrupt Interrupt;
  BOOLEAN InterruptSeen;
  // hcb
  BOOLEAN HcbKnown;
  ULONG ReceiveFifo, SendFifo, FreeFifo[2], ReceiveBuffer, ReceiveBufferSize, SendBuffer, SendBufferSize, DeadMagicAddr;
  USHORT ReceiveEntries, SendEntries, FreeEntries[2];
  // Brisotta: the next send-buffer place, and the place of each frame in the send FIFO
  ULONG SendPosition;
  ULONG SendPlace[kFifoMaxEntries];
  ULONG SendSize[kFifoMaxEntries];
  UCHAR Profile[64];
  LONGLONG LastLifeInd;
  BufferInfo* TraceTarget;
  ULONG CardTrace;
  UsbChannel* Channels;
  NDIS_SPIN_LOCK ChannelLock;
  // host frames waiting for room on the card, oldest first
  FifoWaiting Waiting[kFifoWaitingFrames];
  int WaitingHead;
  int WaitingCount;
  NDIS_MINIPORT_TIMER KickTimer;
  BOOLEAN KickArmed;
  BOOLEAN Halting;
  USHORT DeviceId;
  const char* ProductName;
  ULONG IndirectAddress;  // BrindelSL: the card address set last
  UCHAR Scratch[kFifoMaxFrame];
};

FifoContext* FifoContextOf(MiniportAdapter* adapter);
layer::ChannelTable FifoChannels(FifoContext* c);

// ---- card memory (shared helpers over the family's accessors) ----
ULONG Fifo_Read32(FifoContext* c, ULONG address);
VOID Fifo_Write32(FifoContext* c, ULONG address, ULONG value);
// FALSE (logged "Read block: Address $... out of range!") when the block
// does not lie in card memory.
BOOLEAN Fifo_ReadBlock(FifoContext* c, ULONG address, PUCHAR destination, ULONG length);
BOOLEAN Fifo_WriteBlock(FifoContext* c, ULONG address, const UCHAR* source, ULONG length);

// ---- the shared operations, behind each family's named ones ----
// The start after the family's own claim (the window mapped, the
// interrupt registered on PCI): the event, the channel table, the
// operation table, CardTrace, the firmware load. On failure nothing of the
// shared part stays; the caller releases its claims and the context.
NDIS_STATUS Fifo_Start(FifoContext* c, NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE configHandle,
                       const ZaiFunctionTable& operations);
NDIS_STATUS Fifo_LoadFirmware(FifoContext* c);
// The whole start of a PCI family: the controller count, the
// configuration-space buffer and the context, CheckForAdapter (device 0:
// any of the two OXV3 ids, else that id), AssignPciResources and the
// window of at least windowSize bytes, `detected` (product name and its
// log line), then Fifo_Start.
NDIS_STATUS Fifo_InitPci(NDIS_HANDLE miniportAdapterHandle, MiniportAdapter* adapter, NDIS_HANDLE configHandle,
                         USHORT slot, USHORT controllers, const FifoFamily* family, USHORT device, ULONG windowSize,
                         VOID (*detected)(FifoContext*), const ZaiFunctionTable& operations);
VOID Fifo_Isr(PBOOLEAN recognized, PBOOLEAN queue, MiniportAdapter* adapter);
VOID Fifo_Dpc(MiniportAdapter* adapter);
NDIS_STATUS Fifo_Reset(ULONG resetType, PBOOLEAN addressingReset, MiniportAdapter* adapter);
NDIS_STATUS Fifo_Write(MiniportAdapter* adapter, PUCHAR buffer, ULONG bufferLength);
VOID Fifo_Halt(MiniportAdapter* adapter);
NDIS_STATUS Fifo_Capability(MiniportAdapter* adapter, USHORT controller, ULONG op, PVOID buffer);
BOOLEAN Fifo_CheckForHang(MiniportAdapter* adapter);
NDIS_STATUS Fifo_RegisterApplication(MiniportAdapter* adapter, ULONG messageBufferSize, ULONG maxLogicalConnection,
                                     ULONG maxBDataBlocks, ULONG maxBDataLen, USHORT driver);
NDIS_STATUS Fifo_ReleaseApplication(MiniportAdapter* adapter, USHORT driver);
NDIS_STATUS Fifo_Debug(MiniportAdapter* adapter, USHORT controller, ULONG op, ULONG mask, BufferInfo* ring);
// Opcode 2 for every family; other opcodes go to `more` (Brisotta's
// card-memory operations) when it is given.
NDIS_STATUS Fifo_VendorSpec(MiniportAdapter* adapter, USHORT controller, ULONG opcode, PVOID data, ULONG dataLength,
                            NDIS_STATUS (*more)(FifoContext*, ULONG, PUCHAR, ULONG));
// One frame to the card: it goes at once when the card has room, else it
// waits (FALSE when no room is left to wait in either).
BOOLEAN Fifo_SendFrame(FifoContext* c, USHORT route, USHORT type, ULONG reference, const UCHAR* payload,
                       ULONG payloadLength);
VOID Fifo_FreeContext(FifoContext* c);

// ZAI_Reconfigure of the three families.
NDIS_STATUS Brisotta_Reconfig(PNDIS_STATUS openErrorStatus, MiniportAdapter* adapter, NDIS_HANDLE);

}  // namespace zelvwan
