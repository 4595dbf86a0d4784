#include "windows/zelvwan/core/Link.h"

#include "windows/zelvwan/core/Debug.h"

namespace zelvwan {

ULONG LinkIndexOf(const MiniportAdapter* adapter, USHORT localController, ULONG line) {
  ULONG l = adapter->LinesPerController;
  if (Globals().RunningW2K) return static_cast<ULONG>(adapter->CapiControllerCount - localController) * l + line;
  return static_cast<ULONG>(localController - 1) * l + line;
}

VOID LinkInitialize(MiniportAdapter* adapter, WanLink* link, USHORT index) {
  link->LinkNumber = static_cast<USHORT>(index + 1);
  DebugPrint(DBG_INFO, adapter, link, "Enter LinkInitialize  LinkIndex=%d", index);
  link->LinkIndex = index;
  USHORT l = adapter->LinesPerController ? adapter->LinesPerController : 1;
  if (Globals().RunningW2K)
    link->Controller = adapter->CapiControllerBase + adapter->CapiControllerCount - index / l;
  else
    link->Controller = adapter->CapiControllerBase + index / l + 1;
  link->Speed = 64000;
  link->MediaModes = 0x100;
  link->MediaMode = 0x100;
  link->MediaModesToDetect = 0x100;
  link->Quality = 1;
  link->BearerModes = 8;
  link->LineStatesSupported = 0x00040ECF;
  link->AddressStatesSupported = 0x2D;
  link->CallStatesSupported = 0xC357;
  link->CallStatesEnabled = 0xC357;
  link->CallInfoStatesSupported = 0x0101801D;
  link->CallInfoStatesEnabled = 0x0101801D;
  SPrintf(link->Address, "%d %d %d", adapter->NetcardNumber, link->LinkNumber, 0);
  DebugPrint(DBG_INFO, adapter, link, "    LineAddress=<%s>", link->Address);
  link->RoutingEntry = 0xFFFF;
  StrNCpy(link->DEV_CONFIG.String, "Test DevConfig String is not corrupt", sizeof link->DEV_CONFIG.String - 1);
  link->DEV_CONFIG.Flags = kDevConfigMarker;
  link->Accm = 0xFFFFFFFF;
  link->AsyncMode = 0;
  link->RxBufferLen = 0;
  link->FlagReceived = FALSE;
  link->EscapePending = FALSE;
  NdisInitializeListHead(&link->OutstandingPackets);
}

NDIS_STATUS ReadRegistryValue(NDIS_HANDLE configHandle, PCWSTR name, NDIS_PARAMETER_TYPE type, PVOID value,
                              PULONG length) {
  NDIS_STRING keyword;
  NdisInitUnicodeString(&keyword, name);
  NDIS_STATUS status;
  PNDIS_CONFIGURATION_PARAMETER p = nullptr;
  NdisReadConfiguration(&status, &p, configHandle, &keyword, type);
  if (status != NDIS_STATUS_SUCCESS) return status;
  switch (type) {
    case NdisParameterInteger:
    case NdisParameterHexInteger: {
      if (p->ParameterType != NdisParameterInteger && p->ParameterType != NdisParameterHexInteger)
        return NDIS_STATUS_FAILURE;
      *static_cast<PULONG>(value) = p->ParameterData.IntegerData;
      *length = 4;
      DebugPrint(DBG_INFO, nullptr, nullptr, "ReadIntegerValue: %d ($%X)", p->ParameterData.IntegerData,
                 p->ParameterData.IntegerData);
      return NDIS_STATUS_SUCCESS;
    }
    case NdisParameterString:
    case NdisParameterMultiString: {
      if (p->ParameterType != type || *length == 0) return NDIS_STATUS_FAILURE;
      auto* out = static_cast<PCHAR>(value);
      const NDIS_STRING& s = p->ParameterData.StringData;
      ULONG chars = s.Buffer ? s.Length / sizeof(WCHAR) : 0;
      ULONG room = *length - 1;
      ULONG n = chars < room ? chars : room;
      for (ULONG i = 0; i < n; ++i) {
        WCHAR c = s.Buffer[i];
        out[i] = c <= 0xFF ? static_cast<CHAR>(c) : '?';
      }
      out[n] = 0;
      bool cut = n < chars;
      if (type == NdisParameterMultiString && n > 0) {
        // A cut list ends in an empty text: the last (cut) text loses its end.
        if (cut) out[n - 1] = 0;
        while (n > 0 && out[n - 1] == 0) --n;
      }
      *length = n;
      DebugPrint(DBG_INFO, nullptr, nullptr, "ReadStringParameter >%s< len=%d", out, n);
      return NDIS_STATUS_SUCCESS;
    }
    default:
      DebugPrint(DBG_ERROR, nullptr, nullptr, "Unsupported ParameterType %d", type);
      return NDIS_STATUS_SUCCESS;
  }
}

}  // namespace zelvwan
