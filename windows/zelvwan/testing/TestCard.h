#pragma once
// A card for tests behind the ZaiFunctionTable, answering as a small CAPI
// 2.0 controller would: LISTEN, CONNECT, CONNECT_RESP (active or
// disconnected), DISCONNECT, DATA_B3 and the other requests get their
// confirmations; in loop mode every DATA_B3_REQ also comes back as
// DATA_B3_IND with the same data. Incoming calls are offered to every
// registered application that listens for their CIP value, each with its
// own CONNECT_IND, as the real cards do. It follows the reset protocol of
// the adapter-layer interface (types 1 to 3, ending with card ready).
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/world/Machine.h"
#include "platform/world/Time.h"
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan::testing {

struct TestCall {
  ULONG plci = 0;                 // local controller in the low 7 bits
  std::set<USHORT> offeredTo;     // applications that got the CONNECT_IND and no DISCONNECT_IND yet
  USHORT owner = 0;               // the application that made or accepted it (0 none)
  bool active = false;
};

struct TestCardState {
  bool loop = false;               // DATA_B3_REQ comes back as DATA_B3_IND
  // B3 connections as a card with bare frames makes them: CONNECT_B3_REQ is
  // confirmed with its NCCI and active at once, an accepted call gets
  // CONNECT_B3_IND after CONNECT_ACTIVE_IND, DISCONNECT_B3_REQ ends with
  // DISCONNECT_B3_IND.
  bool b3 = false;
  bool confirmData = true;         // DATA_B3_REQ gets its DATA_B3_CONF
  bool cardReadyAtInit = true;     // queue the card-ready message from the entry
  bool hung = false;               // ZAI_CheckForHang says the card is dead (reason 2)
  bool recordWrites = true;        // keep every ZAI_WriteMsg buffer in `written`
  UCHAR profileManufacturer52 = 0;  // byte 52 of the CAPI profile (bundling bits 0x04, 0x08)
  NDIS_STATUS vendorResult = NDIS_STATUS_SUCCESS;
  std::map<USHORT, USHORT> listenInfo;  // the Info of LISTEN_CONF per ApplID (default 0)
  emu::Ticks restartDelay = 0;     // reset type 3: virtual time until card ready (the card answers nothing meanwhile)
  std::vector<std::string> calls;  // "register 3 2048 1 7 4000", "release 2", "reset 1", "vendor 1 1 2576", "debug ..."
  std::vector<std::vector<std::uint8_t>> written;  // what ZAI_WriteMsg got, from the kind word on
  std::size_t writes = 0;
  std::size_t dropped = 0;  // messages the card could not queue (no free buffer)
};
TestCardState& CardState(emu::Machine& machine);

// What one adapter's card knows: registered applications, their LISTENs,
// the calls. Stopped between reset types 1 and 3 (it answers nothing).
struct TestCardContext {
  MiniportAdapter* adapter = nullptr;
  bool stopped = false;
  std::set<USHORT> registered;
  std::map<std::pair<USHORT, USHORT>, ULONG> listenCip;  // (ApplID, controller) -> CIP mask
  std::map<ULONG, TestCall> calls;                       // by PLCI
  USHORT nextPlci = 1;
};
// The card of an adapter (null when the adapter does not run this card).
TestCardContext* CardOf(MiniportAdapter* adapter);

NDIS_STATUS TestCardInit(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE wrapperConfigurationContext,
                         MiniportAdapter* adapter, NDIS_HANDLE configHandle, NDIS_HANDLE vendorConfigHandle,
                         USHORT slotNumber, USHORT cardFamily, USHORT cardType, PUCHAR scratch, USHORT controllerCount);
// Puts the card into the machine's ZaiInitFunction table for a family.
void InstallTestCard(emu::Machine& machine, USHORT cardFamily = 7);

// ---- the card's side of a call (local controller numbers) ----
struct IncomingCall {
  USHORT controller = 1;  // local
  USHORT cip = 1;
  std::string called;          // digits
  std::string calledSubaddress;
  std::string calling;         // digits; empty: no calling number
  UCHAR callingPresentation = 0x81;  // presentation allowed, user-provided verified and passed
  std::string callingSubaddress;
  std::vector<std::uint8_t> bc;          // bearer capability contents
  std::vector<std::uint8_t> llc;
  std::vector<std::uint8_t> additional;  // additional information contents
  std::vector<USHORT> offerOrder;        // the order of the copies (default: by ApplID)
};
// Offers the call to every listening application; its PLCI (local).
ULONG OfferCall(MiniportAdapter* adapter, const IncomingCall& call);
// The network clears the call: DISCONNECT_IND to every application it is
// still offered to.
void ClearCall(MiniportAdapter* adapter, ULONG plci, USHORT reason = 0x3490);
// The far end answers an outgoing call: CONNECT_ACTIVE_IND to its owner.
void AnswerCall(MiniportAdapter* adapter, ULONG plci);
// The NCCI a B3 connection of the call gets.
inline ULONG NcciOf(ULONG plci) { return (plci & 0xFFFF) | 0x10000; }
// A message from the card as it is (local controller); false when dropped.
bool CardIndicate(MiniportAdapter* adapter, const std::vector<std::uint8_t>& message);
bool CardReady(MiniportAdapter* adapter);

}  // namespace zelvwan::testing
