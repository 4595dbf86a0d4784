#pragma once
// Channel bundling: X.75 multilink and XVIN bundles of several B channels
// that an application sees as one CAPI connection. The card's firmware
// frames and re-orders the data of a bundle, which it addresses by an MLP
// reference in bits 8-15 of the PLCI or NCCI; this module sets up, answers
// and clears the bundle's channels and swaps the identifiers.
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

inline constexpr ULONG kChbLogMask = 0x800000;
inline constexpr ULONG kChbLogError = 0x800001;
inline constexpr USHORT kChbMaxChannels = 30;
inline constexpr USHORT kChbMaxRefs = 60;
inline constexpr ULONG kChbIndSize = 512;  // room for a channel's CONNECT_IND
inline constexpr UINT kChbDetectTimeoutMs = 10000;

// Maker MANUFACTURER functions.
inline constexpr UCHAR kChbFnMlpRefReq = 0x90;
inline constexpr UCHAR kChbFnMlpRefConf = 0x91;
inline constexpr UCHAR kChbFnMlpRefConf2 = 0x93;
inline constexpr UCHAR kChbFnDetected = 0xB0;
inline constexpr UCHAR kChbFnAdd = 0x7A;
inline constexpr UCHAR kChbFnRemove = 0x7B;
inline constexpr UCHAR kChbFnChannels = 124;
inline constexpr UCHAR kChbFnXvinSecond = 21;

inline constexpr USHORT kChbProtoXvin = 0x82;
inline constexpr USHORT kChbProtoMlp = 0x85;

struct ChbPhysCon {
  ULONG Ncci;  // PLCI in the low word, NCCI number in the high word
  UCHAR State;
  UCHAR B3State;
  BOOLEAN ClearedByModule;
  BOOLEAN Dropped;
  ULONG Units;
  UCHAR Flags;  // bit 0 CONNECT_ACTIVE_IND received, bit 1 protocol detected
  USHORT ActiveMsgNo;
  UCHAR ConnectInd[kChbIndSize];
};

// PhysConInfo states.
enum : UCHAR {
  kPhysFree = 0,
  kPhysOutgoing = 1,
  kPhysConnected = 2,
  kPhysClearing = 3,
  kPhysOffered = 5,
  kPhysAccepted = 6,
  kPhysCancelled = 7,
};

struct ChbHeld {
  LIST_ENTRY Link;
  ULONG Length;
  UCHAR Buffer[1];  // {kind, DATA_B3_IND, data}
};

struct ChbCon {
  LIST_ENTRY Link;
  BOOLEAN Handled;
  LONG LockCount;
  BOOLEAN Release;
  BOOLEAN Linked;
  NDIS_SPIN_LOCK Busy;  // serialises the handling of the bundle's messages
  USHORT RespProtocol;
  USHORT BundleProtocol;
  BOOLEAN ProtocolDetected;
  USHORT DetectedB2;
  USHORT DetectedB3;
  USHORT Requested;
  USHORT ChannelLimit;
  USHORT Connected;
  USHORT LastReported;
  USHORT Failed;
  USHORT FailedGone;  // failed channels whose entry is free again
  USHORT ToDial;
  USHORT ToDrop;
  USHORT MlpRef;
  USHORT Controller;  // global
  USHORT ApplId;
  ULONG AppPlci;
  UCHAR AppB3;
  USHORT ReqMsgNo;
  USHORT ReqOutstanding;  // CONNECT_REQs of the bundle without their CONNECT_CONF
  UCHAR AppB3State;
  UCHAR BundleB3State;
  USHORT MsgCounter;
  ULONG Flags;
  BOOLEAN Incoming;
  BOOLEAN Clearing;
  BOOLEAN AppDisconnect;  // the application sent DISCONNECT_REQ
  BOOLEAN NoBundlingProtocol;
  BOOLEAN IndWithheld;
  LIST_ENTRY HeldData;
  NDIS_SPIN_LOCK HeldLock;
  ULONG ChargeGone;  // units of channels that have ended
  NDIS_MINIPORT_TIMER DetectTimer;
  BOOLEAN DetectTimerSet;
  MiniportAdapter* Adapter;
  ULONG TemplateLength;
  UCHAR Template[kChbIndSize];
  UCHAR Numbers[4][34];  // called, calling, called subaddress, calling subaddress (CAPI structures)
  USHORT PhysCount;
  ChbPhysCon Phys[kChbMaxChannels];
};

enum : ULONG {
  kChbSentConnectConf = 0x01,
  kChbSentActiveInd = 0x02,
  kChbSentB3ActiveInd = 0x04,
  kChbSentProtocolInd = 0x08,
  kChbSentWithheldInd = 0x10,
  kChbSentXvinInd = 0x20,
};

struct ChbRefEntry {
  BOOLEAN Free;
  USHORT Value;
};

struct ChbAdapter {
  LIST_ENTRY List;
  NDIS_SPIN_LOCK Lock;
  ULONG Count;
  ChbRefEntry Refs[kChbMaxRefs];
  USHORT RefCount;
};

}  // namespace zelvwan
