#pragma once
// The NDIS protocol interface and the miniport calls that reach the bound
// protocols: protocol registration, bind and unbind, open and close of an
// adapter with the medium, information requests through a binding (at once
// or pending with completion), and status indications.
//
// How the emulation binds and serialises:
//  - A registered protocol with a bind handler is bound to every initialised
//    miniport adapter, named "\Device\<instance>" (the instance name of the
//    loader): at registration to the adapters that run, later to each adapter
//    when its initialisation succeeds. When the protocol's service key has
//    "Linkage\Bind" (REG_MULTI_SZ of device names), only those adapters are
//    offered. The bind handler runs at PASSIVE_LEVEL; it may pend and finish
//    with NdisCompleteBindAdapter.
//  - Before an adapter is halted, NDIS calls the unbind handler of every
//    binding on it (and waits for a pending unbind); bindings still open
//    afterwards are closed by NDIS.
//  - Requests: NDIS hands a serialised miniport one request at a time, at
//    DISPATCH_LEVEL, and never while the miniport is inside one of its
//    handlers or timer routines. A request that cannot go to the miniport at
//    once is queued and NdisRequest answers NDIS_STATUS_PENDING; so does a
//    request the miniport pends. Every pending request ends with the
//    protocol's request-complete handler.
//  - Status indications go to every open binding of the adapter, in the
//    order the bindings were opened, at DISPATCH_LEVEL.
#include <cstdint>
#include <optional>

#include "platform/ndis/Ndis.h"

// ---- more status values ----
inline constexpr NDIS_STATUS NDIS_STATUS_CLOSING = Status(0xC0010002);
inline constexpr NDIS_STATUS NDIS_STATUS_ADAPTER_NOT_READY = Status(0xC0010011);
inline constexpr NDIS_STATUS NDIS_STATUS_OPEN_FAILED = Status(0xC0010012);

// ---- requests ----
enum NDIS_REQUEST_TYPE : UINT {
  NdisRequestQueryInformation = 0,
  NdisRequestSetInformation = 1,
  NdisRequestQueryStatistics = 2,
};

struct NDIS_REQUEST {
  NDIS_REQUEST_TYPE RequestType;
  union {
    struct {
      NDIS_OID Oid;
      PVOID InformationBuffer;
      UINT InformationBufferLength;
      UINT BytesWritten;
      UINT BytesNeeded;
    } QUERY_INFORMATION;
    struct {
      NDIS_OID Oid;
      PVOID InformationBuffer;
      UINT InformationBufferLength;
      UINT BytesRead;
      UINT BytesNeeded;
    } SET_INFORMATION;
  } DATA;
  UCHAR ProtocolReserved[16];  // the protocol's own
};
using PNDIS_REQUEST = NDIS_REQUEST*;

// ---- protocol characteristics ----
using OPEN_ADAPTER_COMPLETE_HANDLER = VOID (*)(NDIS_HANDLE protocolBindingContext, NDIS_STATUS status,
                                               NDIS_STATUS openErrorStatus);
using CLOSE_ADAPTER_COMPLETE_HANDLER = VOID (*)(NDIS_HANDLE protocolBindingContext, NDIS_STATUS status);
using SEND_COMPLETE_HANDLER = VOID (*)(NDIS_HANDLE protocolBindingContext, PNDIS_PACKET packet, NDIS_STATUS status);
using TRANSFER_DATA_COMPLETE_HANDLER = VOID (*)(NDIS_HANDLE protocolBindingContext, PNDIS_PACKET packet,
                                                NDIS_STATUS status, UINT bytesTransferred);
using RESET_COMPLETE_HANDLER = VOID (*)(NDIS_HANDLE protocolBindingContext, NDIS_STATUS status);
using REQUEST_COMPLETE_HANDLER = VOID (*)(NDIS_HANDLE protocolBindingContext, PNDIS_REQUEST request,
                                          NDIS_STATUS status);
using RECEIVE_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE protocolBindingContext, NDIS_HANDLE macReceiveContext,
                                        PVOID headerBuffer, UINT headerBufferSize, PVOID lookAheadBuffer,
                                        UINT lookaheadBufferSize, UINT packetSize);
using RECEIVE_COMPLETE_HANDLER = VOID (*)(NDIS_HANDLE protocolBindingContext);
using STATUS_HANDLER = VOID (*)(NDIS_HANDLE protocolBindingContext, NDIS_STATUS generalStatus, PVOID statusBuffer,
                                UINT statusBufferSize);
using STATUS_COMPLETE_HANDLER = VOID (*)(NDIS_HANDLE protocolBindingContext);
using BIND_HANDLER = VOID (*)(PNDIS_STATUS status, NDIS_HANDLE bindContext, PNDIS_STRING deviceName,
                              PVOID systemSpecific1, PVOID systemSpecific2);
using UNBIND_HANDLER = VOID (*)(PNDIS_STATUS status, NDIS_HANDLE protocolBindingContext,
                                NDIS_HANDLE unbindContext);
using UNLOAD_PROTOCOL_HANDLER = VOID (*)();

struct NDIS40_PROTOCOL_CHARACTERISTICS {
  UCHAR MajorNdisVersion;
  UCHAR MinorNdisVersion;
  USHORT Filler;
  UINT Reserved;
  OPEN_ADAPTER_COMPLETE_HANDLER OpenAdapterCompleteHandler;
  CLOSE_ADAPTER_COMPLETE_HANDLER CloseAdapterCompleteHandler;
  SEND_COMPLETE_HANDLER SendCompleteHandler;
  TRANSFER_DATA_COMPLETE_HANDLER TransferDataCompleteHandler;
  RESET_COMPLETE_HANDLER ResetCompleteHandler;
  REQUEST_COMPLETE_HANDLER RequestCompleteHandler;
  RECEIVE_HANDLER ReceiveHandler;
  RECEIVE_COMPLETE_HANDLER ReceiveCompleteHandler;
  STATUS_HANDLER StatusHandler;
  STATUS_COMPLETE_HANDLER StatusCompleteHandler;
  NDIS_STRING Name;
  PVOID ReceivePacketHandler;
  BIND_HANDLER BindAdapterHandler;
  UNBIND_HANDLER UnbindAdapterHandler;
  PVOID TranslateHandler;
  UNLOAD_PROTOCOL_HANDLER UnloadHandler;
};
using NDIS_PROTOCOL_CHARACTERISTICS = NDIS40_PROTOCOL_CHARACTERISTICS;
using PNDIS_PROTOCOL_CHARACTERISTICS = NDIS_PROTOCOL_CHARACTERISTICS*;

// NDIS_STATUS_BAD_VERSION for a version other than 3.0 or 4.0,
// NDIS_STATUS_BAD_CHARACTERISTICS for a short block, a missing name or a
// missing open-complete, close-complete, request-complete, status or
// status-complete handler. Binds the protocol before it returns.
VOID NdisRegisterProtocol(PNDIS_STATUS status, PNDIS_HANDLE ndisProtocolHandle,
                          PNDIS_PROTOCOL_CHARACTERISTICS protocolCharacteristics, UINT characteristicsLength);
// Unbinds every binding of the protocol (unbind handler) and forgets it.
VOID NdisDeregisterProtocol(PNDIS_STATUS status, NDIS_HANDLE ndisProtocolHandle);

VOID NdisCompleteBindAdapter(NDIS_HANDLE bindAdapterContext, NDIS_STATUS status, NDIS_STATUS openStatus);
VOID NdisCompleteUnbindAdapter(NDIS_HANDLE unbindAdapterContext, NDIS_STATUS status);

// Opens the adapter named "\Device\<instance>" of this machine. The
// selected medium index is the entry of the array equal to the medium the
// miniport chose at initialisation (NDIS_STATUS_UNSUPPORTED_MEDIA when none
// is); NDIS_STATUS_ADAPTER_NOT_FOUND when no initialised adapter has that
// name. The open completes at once.
VOID NdisOpenAdapter(PNDIS_STATUS status, PNDIS_STATUS openErrorStatus, PNDIS_HANDLE ndisBindingHandle,
                     PUINT selectedMediumIndex, PNDIS_MEDIUM mediumArray, UINT mediumArraySize,
                     NDIS_HANDLE ndisProtocolHandle, NDIS_HANDLE protocolBindingContext, PNDIS_STRING adapterName,
                     UINT openOptions, PANSI_STRING addressingInformation);
// Closes at once. Requests of the binding still queued are dropped; a
// request the miniport holds completes without a call to the protocol.
VOID NdisCloseAdapter(PNDIS_STATUS status, NDIS_HANDLE ndisBindingHandle);

// Query and set requests (NdisRequestQueryInformation and
// NdisRequestSetInformation). The request and its buffer stay the
// protocol's until the request has completed.
VOID NdisRequest(PNDIS_STATUS status, NDIS_HANDLE ndisBindingHandle, PNDIS_REQUEST ndisRequest);

// ---- miniport side ----
VOID NdisMIndicateStatus(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS generalStatus, PVOID statusBuffer,
                         UINT statusBufferSize);
VOID NdisMIndicateStatusComplete(NDIS_HANDLE miniportAdapterHandle);
// Completes the request the miniport answered NDIS_STATUS_PENDING.
VOID NdisMSetInformationComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status);
VOID NdisMQueryInformationComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status);

// Not part of NDIS: while the miniport handles a request that came through
// a binding, the binding's id (unique on the machine, never 0 and never
// given out again); 0 outside such a request. It lets a miniport tell which
// binding sent a request, as the emulation's stand-in for knowing its
// callers.
ULONG NdisMGetRequestOpenId(NDIS_HANDLE miniportAdapterHandle);

namespace emu {
class Machine;
}

namespace emu::ndis {

struct Miniport;

// NDIS's own steps around a miniport's life (the loader calls them).
void BindProtocolsTo(Miniport& miniport);      // after a successful initialisation
void UnbindProtocolsFrom(Miniport& miniport);  // before the halt handler

// Marks a call into a miniport handler or timer routine: requests wait while
// one runs. A handle that is not an initialised miniport is ignored.
class MiniportCallScope {
 public:
  explicit MiniportCallScope(NDIS_HANDLE miniportAdapterHandle);
  ~MiniportCallScope();
  MiniportCallScope(const MiniportCallScope&) = delete;
  MiniportCallScope& operator=(const MiniportCallScope&) = delete;

 private:
  Miniport* miniport_;
};

// Whether NDIS is inside one of the miniport's handlers or timer routines.
bool InsideMiniport(NDIS_HANDLE miniportAdapterHandle);

// What a test can make the protocol side do and count.
struct ProtocolControl {
  std::optional<NDIS_STATUS> failOpenAdapter;  // NdisOpenAdapter returns it
  std::size_t requestsToMiniport = 0;          // requests handed to a miniport handler
  std::size_t requestsQueued = 0;              // requests that had to wait for the miniport
  std::size_t strayCompletions = 0;            // completions with no request held by the miniport
  std::size_t openBindings = 0;
};
ProtocolControl& ProtocolControlOf(Machine& machine);

}  // namespace emu::ndis
