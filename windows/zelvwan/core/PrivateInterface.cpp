/*
 * Answers the private OIDs by which protocol drivers register, listen, configure and send CAPI
 * messages. HandlePrivateOid checks the buffer against a table of minimum sizes and then calls a
 * handler, which decodes the record and writes its answer into the same buffer. Requests made in a
 * driver's name pass SenderOwns, which relies on the binding that Register stored. A registration
 * before the card is ready, and each accepted LISTEN, stays parked in the adapter until one of the
 * completion functions ends it. Controller numbers are global in the records and local, from 1,
 * towards the layer.
 */
#include "windows/zelvwan/core/PrivateInterface.h"

#include "windows/capitrace/CapiMessage.h"
#include "windows/include/DriverConfig.h"
#include "windows/include/PrivateOid.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/CapiBuilder.h"
#include "windows/zelvwan/core/ConfigCmd.h"
#include "windows/zelvwan/core/Cst.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Link.h"
#include "windows/zelvwan/core/PutMessage.h"

namespace zelvwan {

namespace {

using capi::GetU16;
using capi::GetU32;
using capi::PutU16;
using capi::PutU32;

// The minimum is in bytes and is also what the caller is told it needs when its buffer is too
// short.
struct OidRule {
  NDIS_OID oid;
  ULONG minimum;
};
// The handlers decode fixed-size records without checking the length again, so each minimum must
// cover what its handler reads and writes. A new OID needs a row here as well as a case in
// HandlePrivateOid; without the row it is refused before the switch.
constexpr OidRule kOidRules[] = {
    {zelv::OID_PRIVATE_REGISTER_DRIVER, zelv::RegisterDriverRecord::kSize},
    {zelv::OID_PRIVATE_RELEASE_DRIVER, 2},
    {zelv::OID_PRIVATE_LISTEN, zelv::ListenReqRecord::kSize},
    {zelv::OID_PRIVATE_ACCEPT_MSN, zelv::AcceptMsnRecord::kSize},
    {zelv::OID_PRIVATE_CHANGE_CIPMASK, zelv::CipMaskRecord::kSize},
    {zelv::OID_PRIVATE_DEBUG_CMD, zelv::DebugCmdRecord::kSize},
    {zelv::OID_PRIVATE_CONFIG_CMD, zelv::kDriverConfigBlockSize},
    {zelv::OID_PRIVATE_VENDORSPEC_OP, zelv::VendorOpRecord::kSize},
    {zelv::OID_PRIVATE_TRACE_CMD, zelv::TraceCmdRecord::kSize},
    {zelv::OID_PRIVATE_CONFIG_COMPLETE, 4},
    {zelv::OID_PRIVATE_DISC_ALL, 4},
    {zelv::OID_PRIVATE_EXT_PROFILE, zelv::ExtProfileRecord::kSize},
    {zelv::OID_PRIVATE_NEGOTIATE, zelv::NegotiateRecord::kSize},
    {zelv::OID_PRIVATE_CAPI_MESSAGE, 4 + capi::kMinMessageLength},
    {zelv::OID_PRIVATE_GET_MANUFACTURER, zelv::kManufacturerRecordSize},
    {zelv::OID_PRIVATE_GET_VERSION, 8},
    {zelv::OID_PRIVATE_GET_SERIAL, 8},
    {zelv::OID_PRIVATE_GET_GLOBAL_PROFILE, 2},
    {zelv::OID_PRIVATE_GET_PROFILE, zelv::kProfileSize},
};

// Register stores this id as the driver's owner and SenderOwns compares later requests with it.
ULONG CurrentOpen(MiniportAdapter* a) { return NdisMGetRequestOpenId(a->MiniportAdapterHandle); }

// A request in a driver's name must come from the binding that registered
// it; a driver number beyond the tables is never taken.
bool SenderOwns(MiniportAdapter* a, ULONG driver, const char* what) {
  // This test comes first because the number comes from the request and is used below as an index
  // into Appl.
  if (driver >= kMaxDrivers) {
    DebugPrint(DBG_ERROR, a, nullptr, "%s: illegal ApplID %d", what, driver);
    return false;
  }
  ULONG open = CurrentOpen(a);
  if (open == 0) return true;  // not through a binding: the driver itself
  // Both parts are needed: Register stores the owner before a parked registration is finished, so
  // a matching id alone does not mean that the driver is registered.
  if (a->Appl[driver].Registered && a->Appl[driver].OwnerOpenId == open) return true;
  DebugPrint(DBG_ERROR, a, nullptr, "%s: ApplID %d not registered through this binding", what, driver);
  return false;
}

// 0 when the global controller is not one of this adapter's.
USHORT LocalController(MiniportAdapter* a, ULONG global) {
  // The difference is signed, so a number at or below the base gives zero or less and is refused.
  // With base 2 and two controllers, global 3 and 4 become 1 and 2, while 2 and 5 give 0.
  long local = static_cast<long>(global) - a->CapiControllerBase;
  return local >= 1 && local <= a->CapiControllerCount ? static_cast<USHORT>(local) : 0;
}

// Writes the controller range into the caller's record, keeps the driver's limits and owner, and
// registers the driver at the layer, at once or, when the card is not ready, through
// CompletePendingRegister.
NDIS_STATUS Register(MiniportAdapter* a, PUCHAR buffer) {
  zelv::RegisterDriverRecord r;
  r.Decode({buffer, zelv::RegisterDriverRecord::kSize});
  DebugPrint(DBG_INFO, a, nullptr, "Register ApplID %d", r.driver);
  // Driver 1 is the driver's own dial-up client.
  if (r.driver >= kMaxDrivers || (r.driver == zelv::kDriverDialup && CurrentOpen(a) != 0)) {
    DebugPrint(DBG_ERROR, a, nullptr, "Register: illegal ApplID %d", r.driver);
    return NDIS_STATUS_INVALID_DATA;
  }
  // The answer is written before the card is looked at, so a parked request already holds it when
  // it completes. Local numbers start at 1, hence the base plus one.
  PutU16(buffer + zelv::RegisterDriverRecord::kOffsetFirstController, static_cast<USHORT>(a->CapiControllerBase + 1));
  PutU16(buffer + zelv::RegisterDriverRecord::kOffsetControllerCount, a->CapiControllerCount);
  ApplInfo& info = a->Appl[r.driver];
  info.MessageBufferSize = r.messageBufferSize;
  info.maxLogicalConnection = r.maxLogicalConnection;
  info.maxBDataBlocks = r.maxBDataBlocks;
  info.maxBDataLen = r.maxBDataLen;
  // The owner has to be taken now: CompletePendingRegister runs later and does not set it.
  info.OwnerOpenId = CurrentOpen(a);
  // Versions are kept globally by driver number, not per adapter; the global profile reads
  // zelvcom's from here.
  DriverVersion& v = Globals().Versions[r.driver];
  v.Present = TRUE;
  for (int i = 0; i < 4; ++i) v.Version[i] = r.version[i];
  DebugPrint(DBG_INFO, a, nullptr, "Driver %d has Version %d.%d.%d.%d", r.driver, v.Version[0], v.Version[1],
             v.Version[2], v.Version[3]);
  if (!a->CardReady) {
    if (a->PendingRegister) return NDIS_STATUS_FAILURE;  // NDIS hands one request at a time
    DebugPrint(DBG_INFO, a, nullptr, "Card not yet ready! queue register...");
    // The caller's buffer itself is parked, not a copy. It stays usable because NDIS leaves a
    // pending request's buffer with the miniport until NdisMSetInformationComplete.
    a->PendingRegister = buffer;
    return NDIS_STATUS_PENDING;
  }
  // The layer's entry is optional; without one there is nothing to do below and the registration
  // counts as a success.
  NDIS_STATUS status = a->Zai.ZAI_RegisterApplication
                           ? a->Zai.ZAI_RegisterApplication(a, r.messageBufferSize, r.maxLogicalConnection,
                                                            r.maxBDataBlocks, r.maxBDataLen, r.driver)
                           : NDIS_STATUS_SUCCESS;
  info.Registered = TRUE;
  return status;
}

// Undoes Register and clears what was kept under the driver's number, so that a later driver with
// the same number starts without old masks or table entries.
NDIS_STATUS Release(MiniportAdapter* a, PUCHAR buffer) {
  USHORT d = GetU16(buffer);
  DebugPrint(DBG_INFO, a, nullptr, "Release ApplID %d", d);
  // The range is tested before Appl is indexed. An unregistered driver is refused here whoever
  // sends the request.
  if (d >= kMaxDrivers || !a->Appl[d].Registered) {
    DebugPrint(DBG_WARNING, a, nullptr, "ApplID %d not yet registered!!!", d);
    return NDIS_STATUS_INVALID_DATA;
  }
  if (!SenderOwns(a, d, "Release")) return NDIS_STATUS_INVALID_DATA;
  NDIS_STATUS status = a->Zai.ZAI_ReleaseApplication ? a->Zai.ZAI_ReleaseApplication(a, d) : NDIS_STATUS_SUCCESS;
  a->Appl[d].Registered = FALSE;
  a->Appl[d].OwnerOpenId = 0;
  CstDeleteDriver(a, d);
  // What the router keeps in the driver's name goes with it.
  ClearRejectedPlcis(a, d);
  // ListenMaskOf takes local controller numbers, so the loop runs from 1 up to and including the
  // count.
  for (USHORT c = 1; c <= a->CapiControllerCount; ++c) *ListenMaskOf(a, d, c) = ListenMask{};
  // Each driver is one bit in an entry's Drivers. For driver 2 the bit is 0x0004: an entry with
  // Drivers 0x000C and UseCount 2 becomes 0x0008 and 1.
  USHORT bit = static_cast<USHORT>(1u << d);
  for (SpidMapEntry& e : a->SPIDMap) {
    // The count drops only where this driver's bit is set, so entries held by other drivers keep
    // theirs.
    if (!e.UseCount || !(e.Drivers & bit)) continue;
    e.Drivers &= static_cast<USHORT>(~bit);
    // When the last user goes, the whole entry is cleared and not just its count.
    if (--e.UseCount == 0) e = {};
  }
  return status;
}

// Stores the driver's masks, sends a LISTEN_REQ with them and leaves the request pending.
// CompletePendingListen later writes the Info into this same buffer.
NDIS_STATUS Listen(MiniportAdapter* a, PUCHAR buffer) {
  zelv::ListenReqRecord r;
  r.Decode({buffer, zelv::ListenReqRecord::kSize});
  if (!SenderOwns(a, r.driver, "Listen")) return NDIS_STATUS_INVALID_DATA;
  USHORT c = LocalController(a, r.controller);
  if (!c) {
    DebugPrint(DBG_ERROR, a, nullptr, "Listen: illegal Controller %d", r.controller);
    // The refusal is told twice, as Info in the record and as the NDIS status.
    PutU16(buffer + zelv::ListenReqRecord::kOffsetInfo, capi::kInfoIllegalIdentifier);
    return NDIS_STATUS_INVALID_DATA;
  }
  // There is one slot for a parked LISTEN, so this check comes before the masks are changed; a
  // refused request leaves them as they were.
  if (a->PendingListen) return NDIS_STATUS_FAILURE;  // NDIS hands one request at a time
  ListenMask* mask = ListenMaskOf(a, r.driver, c);
  *mask = {r.infoMask, r.cipMask, r.cipMask2};
  a->PendingListen = buffer;
  a->PendingListenDriver = r.driver;
  // This is the global number from the record, whereas SendListenReq gets the local one and adds
  // the base again.
  a->PendingListenController = r.controller;
  a->PendingListenMsgNo = SendListenReq(a, r.driver, c, *mask);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS AcceptMsn(MiniportAdapter* a, PUCHAR buffer) {
  zelv::AcceptMsnRecord r;
  r.Decode({buffer, zelv::AcceptMsnRecord::kSize});
  DebugPrint(DBG_INFO, a, nullptr, "using PhoneNr >%s< with CIPMask $%08X for Port %d @ Driver %d", r.number,
             r.cipMask, r.port, r.driver);
  if (!SenderOwns(a, r.driver, "AcceptMsn")) return NDIS_STATUS_INVALID_DATA;
  // The controller goes on as the caller gave it, without LocalController. What CstAdd returns,
  // such as the error for a full table, is the result of the request.
  return CstAdd(a, r.controller, r.number, r.driver, r.cipMask, r.port, r.maxIncomingLines);
}

NDIS_STATUS ChangeCipMask(MiniportAdapter* a, PUCHAR buffer) {
  zelv::CipMaskRecord r;
  r.Decode({buffer, zelv::CipMaskRecord::kSize});
  if (!SenderOwns(a, r.driver, "ChangeCIPMask")) return NDIS_STATUS_INVALID_DATA;
  // An entry must match in both driver and port, and all that match are changed. If none does, the
  // request still succeeds.
  for (USHORT i = 0; i < a->CstCount; ++i) {
    CstEntry& e = a->CST[i];
    if (e.Driver != r.driver || e.Port != r.port) continue;
    e.CipMask = r.cipMask;
    DebugPrint(DBG_INFO, a, nullptr, "Changed CIPMask for Entry %d to $%08X", i, r.cipMask);
  }
  return NDIS_STATUS_SUCCESS;
}

// Commands for this driver or the firmware are carried out here; those for other targets are
// passed up unchanged to the bindings. The OID succeeds either way, and the outcome of a command
// carried out here is in the record's status.
NDIS_STATUS DebugCmd(MiniportAdapter* a, PUCHAR buffer) {
  zelv::DebugCmdRecord r;
  r.Decode({buffer, zelv::DebugCmdRecord::kSize});
  if (r.target == zelv::kDebugTargetWan || r.target == zelv::kDebugTargetFirmware) {
    // The two targets have separate ring buffers, both global and so shared by the adapters.
    BufferInfo* ring = r.target == zelv::kDebugTargetWan ? &Globals().DebugBuffer : &Globals().FirmwareBuffer;
    r.status = static_cast<std::uint32_t>(HandleDebugCmd(a, &r, ring));
    // The whole record is written back, so what HandleDebugCmd leaves in r reaches the caller
    // together with the status.
    r.Encode({buffer, zelv::DebugCmdRecord::kSize});
  } else {
    IndicatePrivateStatus(a, zelv::STATUS_PRIVATE_DEBUG_CMD, buffer, zelv::DebugCmdRecord::kSize);
  }
  return NDIS_STATUS_SUCCESS;
}

// Carries out a block meant for this driver, or wraps one meant for zelvcom in a CAPI-like message
// and indicates it upwards. Other targets are refused.
NDIS_STATUS ConfigCmd(MiniportAdapter* a, PUCHAR buffer, ULONG length) {
  zelv::DriverConfigHeader h;
  h.Decode({buffer, length});
  if (h.applId == zelv::kConfigTargetWan) {
    PutU32(buffer + zelv::DriverConfigHeader::kOffsetStatus,
           static_cast<std::uint32_t>(HandleConfigCmd(a, buffer, length)));
    return NDIS_STATUS_SUCCESS;
  }
  if (h.applId != zelv::kConfigTargetCom) return NDIS_STATUS_INVALID_DATA;
  // The relay record belongs to the adapter and is reused, so each relayed block overwrites the
  // one before.
  PUCHAR relay = a->RelayRecord;
  PutU32(relay, 0);
  CapiPutHeader(relay + 4, zelv::kDriverZelvcom, 0xFF, 0xFF, zelv::kOwnMessageNumber);
  // The block is copied before the status in the caller's buffer is cleared, so the relayed copy
  // keeps the status field as the caller sent it.
  NdisMoveMemory(relay + zelv::kRelayBlockOffset, buffer, zelv::kDriverConfigBlockSize);
  // Zero tells the caller just that the block was passed on, not how it was received.
  PutU32(buffer + zelv::DriverConfigHeader::kOffsetStatus, 0);
  IndicatePrivateStatus(a, zelv::StatusCapiMessageFor(zelv::kDriverZelvcom), relay, zelv::kRelayRecordSize);
  return NDIS_STATUS_SUCCESS;
}

// Hands the operation and the bytes behind the record header to the layer, which works on them in
// the caller's buffer.
NDIS_STATUS VendorOp(MiniportAdapter* a, PUCHAR buffer, ULONG length) {
  zelv::VendorOpRecord r;
  r.Decode({buffer, length});
  NDIS_STATUS status;
  USHORT local = 0;
  // Controller 0 skips the lookup and reaches the layer as local 0, as disconnect-all does too. A
  // nonzero number must belong to this adapter.
  if (r.controller && !(local = LocalController(a, r.controller))) {
    DebugPrint(DBG_ERROR, a, nullptr, "VendorSpecOp: illegal Controller %d", r.controller);
    status = NDIS_STATUS_INVALID_DATA;
  } else if (!a->Zai.ZAI_VendorSpecOp) {
    status = NDIS_STATUS_INVALID_OID;
  } else {
    // The data starts behind the header and runs to the end of the buffer: a 19-byte buffer with a
    // 12-byte header has 7 bytes of data.
    status = a->Zai.ZAI_VendorSpecOp(a, local, r.opcode, buffer + zelv::VendorOpRecord::kOffsetData,
                                     length - zelv::VendorOpRecord::kOffsetData);
  }
  // The status goes into the record on the error paths too.
  PutU32(buffer + zelv::VendorOpRecord::kOffsetStatus, static_cast<std::uint32_t>(status));
  return status;
}

NDIS_STATUS TraceCmd(MiniportAdapter* a, PUCHAR buffer) {
  zelv::TraceCmdRecord r;
  r.Decode({buffer, zelv::TraceCmdRecord::kSize});
  DebugPrint(DBG_INFO, a, nullptr, "Setting Trace for Contr %d to $%08X", r.controller, r.flags);
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  if (USHORT c = LocalController(a, r.controller)) {
    // Local numbers start at 1 and the array at 0.
    a->Controllers[c - 1].TraceToCapi = r.flags;
  } else {
    DebugPrint(DBG_ERROR, a, nullptr, "illegal Controller !");
    status = NDIS_STATUS_INVALID_DATA;
  }
  PutU32(buffer + zelv::TraceCmdRecord::kOffsetStatus, static_cast<std::uint32_t>(status));
  // An illegal controller shows only in the record's status; the OID itself succeeds.
  return NDIS_STATUS_SUCCESS;
}

// The layer writes its answer into the buffer. Profile asks with op 1 and ExtProfile with op 2; a
// layer without this entry gives NDIS_STATUS_NOT_SUPPORTED.
NDIS_STATUS GetCapability(MiniportAdapter* a, USHORT c, ULONG op, PUCHAR buffer) {
  return a->Zai.ZAI_GetCapability ? a->Zai.ZAI_GetCapability(a, c, op, buffer) : NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS ExtProfile(MiniportAdapter* a, PUCHAR buffer) {
  // The controller number sits where the answer will be written, so it has to be read before
  // GetCapability.
  USHORT c = LocalController(a, GetU16(buffer));
  if (!c) {
    DebugPrint(DBG_ERROR, a, nullptr, "ExtProfile: illegal Controller %d", GetU16(buffer));
    return NDIS_STATUS_INVALID_DATA;
  }
  return GetCapability(a, c, 2, buffer);
}

// Takes the card's profile from the layer and then adds the abilities that the driver supplies
// itself. The request's controller number is overwritten by the answer.
NDIS_STATUS Profile(MiniportAdapter* a, PUCHAR buffer, PULONG bytesWritten) {
  USHORT c = LocalController(a, GetU32(buffer));
  if (!c) {
    DebugPrint(DBG_ERROR, a, nullptr, "GetProfile: illegal Controller %d", GetU32(buffer));
    return NDIS_STATUS_INVALID_DATA;
  }
  NDIS_STATUS status = GetCapability(a, c, 1, buffer);
  if (status != NDIS_STATUS_SUCCESS) return status;
  *bytesWritten = zelv::kProfileSize;
  PutU16(buffer, Globals().NextControllerBase);
  ULONG b2 = GetU32(buffer + 12), b3 = GetU32(buffer + 16), manufacturer = GetU32(buffer + 52);
  // With b2 0x1 and b3 0x1 the card has no X.25 of its own, so b3 becomes 0x5 and manufacturer bit
  // 0x2 is set. If the card already reports 0x4, this step changes nothing.
  if ((b2 & 0x1) && !(b3 & 0x4)) {
    b3 |= 0x4;  // X.25 in software
    manufacturer |= 0x2;
  }
  if (manufacturer & 0x4) manufacturer |= 0x1;
  if (a->CardFamily != 5) manufacturer |= 0x2;
  // Bit 0x10 brings 0x20 with it, so 0x10 becomes 0x30.
  if (b3 & 0x10) b3 |= 0x20;  // T.30 with extensions
  PutU32(buffer + 16, b3);
  PutU32(buffer + 52, manufacturer);
  // The netcard number takes the last four of the profile's 64 bytes.
  PutU32(buffer + 60, a->NetcardNumber);
  return NDIS_STATUS_SUCCESS;
}

// The length of the put-message OID's contents (kind, message, data), or 0
// when the buffer cannot hold a message of acceptable length.
ULONG CapiMessageExtent(const UCHAR* buffer, ULONG length, ULONG* needed) {
  const UCHAR* m = buffer + zelv::kCapiBufferMessageOffset;
  ULONG messageLength = GetU16(m);
  ULONG data = 0;
  // The data length word is read only for a DATA_B3_REQ whose message and buffer both reach that
  // far; otherwise data stays 0 and nothing is read past the end.
  if (GetU16(m + capi::kOffsetCommand) == capi::kDataB3Req && messageLength >= capi::kOffsetDataLength + 2 &&
      length >= 4 + capi::kOffsetDataLength + 2)
    data = GetU16(m + capi::kOffsetDataLength);
  // A message of 22 bytes with 100 bytes of data gives 4 + 22 + 100 = 126. Both lengths are 16-bit
  // values, so the sum cannot overflow a ULONG.
  ULONG total = 4 + messageLength + data;
  *needed = total > 4 + capi::kMinMessageLength ? total : 4 + capi::kMinMessageLength;
  // The needed size is already set at this point, so the caller can report it when the message is
  // refused.
  if (messageLength < capi::kMinMessageLength || messageLength + data > zelv::kMaxMessageWithData || total > length)
    return 0;
  return total;
}

}  // namespace

VOID IndicatePrivateStatus(MiniportAdapter* adapter, ULONG status, PVOID buffer, ULONG size) {
  NdisMIndicateStatus(adapter->MiniportAdapterHandle, static_cast<NDIS_STATUS>(status), buffer, size);
  NdisMIndicateStatusComplete(adapter->MiniportAdapterHandle);
}

USHORT SendListenReq(MiniportAdapter* a, USHORT driver, USHORT c, const ListenMask& mask) {
  // The message is built in the internal link's buffer: four bytes of kind, then the CAPI message.
  // The buffer is shared, so a message must be sent before the next is built.
  PUCHAR buffer = a->InternalLink->MessageBuffer;
  PUCHAR m = buffer + 4;
  USHORT number = a->MsgNumberCounter++;
  PutU32(buffer, kMsgKindCapi);
  // The header must come first: the put calls that follow get only m and append behind what is
  // already there.
  CapiPutHeader(m, driver, capi::kListen, capi::kReq, number);
  // On the wire the controller is global again, so base 2 and local 1 give 3.
  CapiPutDword(m, a->CapiControllerBase + c);
  CapiPutDword(m, mask.InfoMask);
  CapiPutDword(m, mask.CIPMask);
  CapiPutDword(m, mask.CIPMask2);
  // A length byte of 0 is an empty CAPI structure; the two stand for the calling party number and
  // subaddress, which LISTEN_REQ requires even when unused.
  CapiPutByte(m, 0);
  CapiPutByte(m, 0);
  NMP_PutMessage(a, nullptr, driver, buffer, kHookRouter);
  return number;
}

VOID CompletePendingRegister(MiniportAdapter* a) {
  if (!a->PendingRegister) return;
  auto* buffer = static_cast<PUCHAR>(a->PendingRegister);
  zelv::RegisterDriverRecord r;
  // The limits are decoded again from the parked buffer, which is still held because the request
  // has not been completed.
  r.Decode({buffer, zelv::RegisterDriverRecord::kSize});
  DebugPrint(DBG_INFO, a, nullptr, "Registering pending ApplID %d", r.driver);
  // The slot is freed before the completion, since completing lets NDIS send the next request,
  // which may want to park as well.
  a->PendingRegister = nullptr;
  if (a->Zai.ZAI_RegisterApplication)
    a->Zai.ZAI_RegisterApplication(a, r.messageBufferSize, r.maxLogicalConnection, r.maxBDataBlocks, r.maxBDataLen,
                                   r.driver);
  // The driver is marked before its request completes, so that a request it sends straight
  // afterwards passes SenderOwns.
  a->Appl[r.driver].Registered = TRUE;
  NdisMSetInformationComplete(a->MiniportAdapterHandle, NDIS_STATUS_SUCCESS);
}

VOID CompletePendingListen(MiniportAdapter* a, USHORT info) {
  if (!a->PendingListen) return;
  // The Info must be in place before the completion, which hands the buffer back to the caller.
  PutU16(static_cast<PUCHAR>(a->PendingListen) + zelv::ListenReqRecord::kOffsetInfo, info);
  a->PendingListen = nullptr;
  NdisMSetInformationComplete(a->MiniportAdapterHandle, NDIS_STATUS_SUCCESS);
}

// Ends both parked requests without writing to their buffers. A parked driver is not marked as
// registered here.
VOID FailPendingRequests(MiniportAdapter* a, NDIS_STATUS status) {
  if (a->PendingRegister) {
    DebugPrint(DBG_INFO, a, nullptr, "Complete Pending RegisterApplication...");
    // As in the normal completions, the slot is emptied first, so that the same request cannot be
    // completed twice.
    a->PendingRegister = nullptr;
    NdisMSetInformationComplete(a->MiniportAdapterHandle, status);
  }
  if (a->PendingListen) {
    DebugPrint(DBG_INFO, a, nullptr, "Complete Pending Listen...");
    a->PendingListen = nullptr;
    NdisMSetInformationComplete(a->MiniportAdapterHandle, status);
  }
}

// Common entry for queries and sets. Both counts start at 0; an unknown OID leaves them so, and a
// short or null buffer gets the minimum back as bytes needed.
NDIS_STATUS HandlePrivateOid(MiniportAdapter* adapter, NDIS_OID oid, PVOID informationBuffer,
                             ULONG informationBufferLength, PULONG bytesWritten, PULONG bytesNeeded) {
  *bytesWritten = *bytesNeeded = 0;
  const OidRule* rule = nullptr;
  for (const OidRule& r : kOidRules)
    if (r.oid == oid) rule = &r;
  if (!rule) return NDIS_STATUS_INVALID_OID;
  if (informationBufferLength < rule->minimum || !informationBuffer) {
    *bytesNeeded = rule->minimum;
    return NDIS_STATUS_INVALID_LENGTH;
  }
  auto* buffer = static_cast<PUCHAR>(informationBuffer);
  ULONG length = informationBufferLength;
  // Where a case sets the counts ahead of its handler, they hold for a refused request too, and
  // for a pending one they are filled in before the return.
  switch (oid) {
    case zelv::OID_PRIVATE_REGISTER_DRIVER:
      *bytesWritten = *bytesNeeded = zelv::RegisterDriverRecord::kSize;
      return Register(adapter, buffer);
    case zelv::OID_PRIVATE_RELEASE_DRIVER:
      *bytesNeeded = 2;
      return Release(adapter, buffer);
    case zelv::OID_PRIVATE_LISTEN:
      *bytesWritten = *bytesNeeded = zelv::ListenReqRecord::kSize;
      return Listen(adapter, buffer);
    case zelv::OID_PRIVATE_ACCEPT_MSN:
      *bytesWritten = *bytesNeeded = zelv::AcceptMsnRecord::kSize;
      return AcceptMsn(adapter, buffer);
    case zelv::OID_PRIVATE_CHANGE_CIPMASK:
      *bytesWritten = *bytesNeeded = zelv::CipMaskRecord::kSize;
      return ChangeCipMask(adapter, buffer);
    case zelv::OID_PRIVATE_DEBUG_CMD:
      *bytesNeeded = zelv::DebugCmdRecord::kSize;
      return DebugCmd(adapter, buffer);
    case zelv::OID_PRIVATE_CONFIG_CMD:
      *bytesNeeded = zelv::kDriverConfigBlockSize;
      return ConfigCmd(adapter, buffer, length);
    case zelv::OID_PRIVATE_VENDORSPEC_OP:
      return VendorOp(adapter, buffer, length);
    case zelv::OID_PRIVATE_TRACE_CMD:
      return TraceCmd(adapter, buffer);
    case zelv::OID_PRIVATE_CONFIG_COMPLETE: {
      ULONG status = GetU32(buffer);
      DebugPrint(DBG_INFO, adapter, nullptr, "ConfigComplete Status=$%08X", status);
      // The record starts zeroed, so the bytes behind the status go out as 0.
      UCHAR done[zelv::kConfigDoneSize] = {};
      PutU32(done, status);
      IndicatePrivateStatus(adapter, zelv::STATUS_PRIVATE_CONFIG_DONE, done, sizeof done);
      return NDIS_STATUS_SUCCESS;
    }
    case zelv::OID_PRIVATE_DISC_ALL:
      DebugPrint(DBG_INFO, adapter, nullptr, "Dropping all active calls...");
      // The layer's result goes into the buffer while the OID succeeds. Without a vendor entry in
      // the layer the result is STATUS_UNSUCCESSFUL.
      PutU32(buffer, static_cast<std::uint32_t>(
                         adapter->Zai.ZAI_VendorSpecOp
                             ? adapter->Zai.ZAI_VendorSpecOp(adapter, 0, kVendorOpDropAllCalls, nullptr, 0)
                             : STATUS_UNSUCCESSFUL));
      return NDIS_STATUS_SUCCESS;
    case zelv::OID_PRIVATE_EXT_PROFILE:
      *bytesWritten = *bytesNeeded = zelv::ExtProfileRecord::kSize;
      return ExtProfile(adapter, buffer);
    case zelv::OID_PRIVATE_NEGOTIATE: {
      DebugPrint(DBG_INFO, adapter, nullptr, "Driver negotiating...");
      bool known = GetU32(buffer + 4) == zelv::kNegotiateRequestWord;
      // An unknown request word is answered with 0 and not with an error status.
      PutU32(buffer + zelv::NegotiateRecord::kOffsetAnswer, known ? zelv::kNegotiateAnswerWord : 0);
      *bytesWritten = *bytesNeeded = zelv::NegotiateRecord::kSize;
      return NDIS_STATUS_SUCCESS;
    }
    case zelv::OID_PRIVATE_CAPI_MESSAGE: {
      ULONG needed;
      ULONG total = CapiMessageExtent(buffer, length, &needed);
      *bytesNeeded = needed;
      if (!total) return NDIS_STATUS_INVALID_LENGTH;
      // The length has been checked by now, and the ApplID in the message serves as the driver
      // number. It must pass SenderOwns before the message is sent under it.
      USHORT driver = GetU16(buffer + 4 + capi::kOffsetApplId);
      if (!SenderOwns(adapter, driver, "CapiMessage")) return NDIS_STATUS_INVALID_DATA;
      *bytesWritten = *bytesNeeded = zelv::kCapiBufferZelvcom;
      NMP_PutMessage(adapter, nullptr, driver, buffer, kHookPrivate);
      return NDIS_STATUS_SUCCESS;
    }
    case zelv::OID_PRIVATE_GET_MANUFACTURER: {
      NdisZeroMemory(buffer, zelv::kManufacturerRecordSize);
      NdisMoveMemory(buffer, zelv::kManufacturerText, sizeof zelv::kManufacturerText);
      // The card name starts at byte 40, so 23 characters end at byte 62 and byte 63 is left for
      // the terminator.
      StrNCpy(reinterpret_cast<char*>(buffer + zelv::kManufacturerCardNameOffset), adapter->CardName, 23);
      buffer[63] = 0;
      *bytesWritten = sizeof zelv::kManufacturerText - 1;
      // This zero ends the string after twelve characters for a reader of C strings; the rest of
      // the copied text stays behind it.
      buffer[12] = 0;
      DebugPrint(DBG_INFO, adapter, nullptr, "CAPI_GET_MANUFACTURER >%s<", reinterpret_cast<char*>(buffer));
      *bytesNeeded = zelv::kManufacturerRecordSize;
      return NDIS_STATUS_SUCCESS;
    }
    case zelv::OID_PRIVATE_GET_VERSION:
      PutU16(buffer, 2);
      PutU16(buffer + 2, 0);
      PutU16(buffer + 4, 436);
      PutU16(buffer + 6, 0);
      *bytesWritten = *bytesNeeded = 8;
      return NDIS_STATUS_SUCCESS;
    case zelv::OID_PRIVATE_GET_SERIAL:
      // The copy includes the terminator, so the text must fit in the 8 bytes that the rule table
      // demands.
      NdisMoveMemory(buffer, zelv::kSerialNumberText, sizeof zelv::kSerialNumberText);
      *bytesWritten = *bytesNeeded = 8;
      return NDIS_STATUS_SUCCESS;
    case zelv::OID_PRIVATE_GET_GLOBAL_PROFILE: {
      *bytesNeeded = 2;
      // Two forms share this OID: a buffer too small for the full record gets just the two-byte
      // controller value.
      if (length < zelv::GlobalProfileRecord::kSize) {
        PutU16(buffer, Globals().NextControllerBase);
        *bytesWritten = 2;
        return NDIS_STATUS_SUCCESS;
      }
      zelv::GlobalProfileRecord r;
      r.controllers = Globals().NextControllerBase;
      const DriverVersion& com = Globals().Versions[zelv::kDriverZelvcom];
      // If zelvcom has not registered, the version fields keep what the record was constructed
      // with.
      if (com.Present)
        for (int i = 0; i < 4; ++i) r.comVersion[i] = com.Version[i];
      StrNCpy(r.cardName, adapter->CardName, sizeof r.cardName - 1);
      r.Encode({buffer, zelv::GlobalProfileRecord::kSize});
      *bytesWritten = zelv::GlobalProfileRecord::kSize;
      return NDIS_STATUS_SUCCESS;
    }
    case zelv::OID_PRIVATE_GET_PROFILE:
      *bytesNeeded = zelv::kProfileSize;
      return Profile(adapter, buffer, bytesWritten);
    // Reached only by an OID that has a row in the table but no case here.
    default:
      return NDIS_STATUS_INVALID_OID;
  }
}

}  // namespace zelvwan
