/*
 * Executes one configuration block: the header is decoded, and its function number either changes
 * the adapter's own state or sends the whole block on to AcConfig or, through ToLayer, to the
 * layer below. START and STOP enclose a pass that refills the table of called numbers: START
 * empties it and takes ConfigLock, the MSN commands add entries, and STOP releases the lock. While
 * the lock is held CstLookup finds nothing, so no call is routed by a half-filled table. A
 * function number without a case succeeds and changes nothing.
 */
#include "windows/zelvwan/core/ConfigCmd.h"

#include "windows/capitrace/CapiMessage.h"
#include "windows/include/DriverConfig.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/AccessControl.h"
#include "windows/zelvwan/core/Cst.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Link.h"
#include "windows/zelvwan/core/PrivateInterface.h"

namespace zelvwan {

namespace {

using capi::GetU16;
using capi::GetU32;

// A text field of the block, taken to its NUL or the field's end.
void BlockText(const UCHAR* block, ULONG blockLength, ULONG offset, ULONG fieldSize, char* out, ULONG outSize) {
  // Four limits end the copy: the block, the field, the output less its terminator, and a NUL. An
  // offset behind the block gives an empty text. outSize must be at least 1, as the terminator is
  // written in any case.
  ULONG n = 0;
  while (offset + n < blockLength && n < fieldSize && n + 1 < outSize && block[offset + n]) {
    out[n] = static_cast<char>(block[offset + n]);
    ++n;
  }
  out[n] = 0;
}

// Turns a system-wide controller number into this adapter's own, counted from 1; 0 means it
// belongs elsewhere. With base 2 and two controllers, 3 gives 1 and 4 gives 2, while 2 and 5 give
// 0. Callers must test for 0 before they index with local - 1.
int LocalOf(MiniportAdapter* adapter, USHORT contr) {
  int local = static_cast<int>(contr) - adapter->CapiControllerBase;
  return local >= 1 && local <= adapter->CapiControllerCount ? local : 0;
}

// The local number goes along as an argument, while the block is passed on unchanged and its
// header still holds the sender's number. A missing entry point or a foreign controller fails
// before the call.
NTSTATUS ToLayer(MiniportAdapter* adapter, USHORT contr, PUCHAR block, ULONG blockLength) {
  if (!adapter->Zai.ZAI_VendorSpecOp) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "no ZAI_VendorSpecOp function available!");
    return STATUS_UNSUCCESSFUL;
  }
  int local = LocalOf(adapter, contr);
  if (!local) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "invalid Capi Controller %d", contr);
    return STATUS_UNSUCCESSFUL;
  }
  return adapter->Zai.ZAI_VendorSpecOp(adapter, static_cast<USHORT>(local), kVendorOpConfigBlock, block, blockLength);
}

// index counts from 0 and must lie below WanEndPoints; the log shows it from 1. Number and
// subaddress are both rewritten, so a text without a separator also removes an earlier subaddress.
void SetCallerId(MiniportAdapter* adapter, ULONG index, const char* text) {
  WanLink* link = &adapter->LinkTable[index];
  DebugPrint(DBG_INFO, adapter, link, "ConfigCallerID: changing CallerID for Line %d to >%s<", index + 1, text);
  NumberToStructs(adapter, text, 0x00, 0x80, link->OwnNumber, link->OwnSubaddress);
}

}  // namespace

NTSTATUS HandleConfigCmd(MiniportAdapter* adapter, PUCHAR block, ULONG blockLength) {
  zelv::DriverConfigHeader h;
  // The length is tested before anything is decoded. The reads at fixed offsets in the cases below
  // have no check of their own and depend on this one.
  if (blockLength < zelv::kDriverConfigBlockSize || !h.Decode({block, blockLength})) return STATUS_UNSUCCESSFUL;
  DebugPrint(DBG_INFO, adapter, nullptr, "HandleConfigCmd Fctn:%d  Controller=%d", h.fctn, h.contr);
  switch (h.fctn) {
    case zelv::CFG_FCTN_START: {
      DebugPrint(DBG_INFO, adapter, nullptr, "ConfigStart");
      // One pass at a time: a second START would empty the table under the first.
      if (adapter->ConfigLock) return STATUS_UNSUCCESSFUL;
      // Taken before the table is emptied, so CstLookup already returns -1 when the entries go.
      ++adapter->ConfigLock;
      CstClear(adapter);
      return STATUS_SUCCESS;
    }
    case zelv::CFG_FCTN_STOP:
      DebugPrint(DBG_INFO, adapter, nullptr, "ConfigStop");
      // The table is logged before the lock is looked at, so a STOP without a START shows it too.
      CstDump(adapter);
      if (!adapter->ConfigLock) {
        DebugPrint(DBG_WARNING, adapter, nullptr, "ConfigStop without ConfigStart");
        return STATUS_UNSUCCESSFUL;
      }
      --adapter->ConfigLock;
      return STATUS_SUCCESS;
    case zelv::CFG_FCTN_BPROT: {
      ULONG value = GetU32(block + zelv::kCfgValue);
      // Just the low 16 bits count, as the link's field is that wide. Value 3 is stored as 2;
      // 0x10000 is refused because its low half is 0 and would be stored as 0xFFFF.
      DebugPrint(DBG_INFO, adapter, nullptr, "ConfigBProt: change BProtocol for Controller %d to %d", h.contr, value);
      // The registry's values start at 1 (the link keeps value - 1).
      if (static_cast<USHORT>(value) == 0) {
        DebugPrint(DBG_ERROR, adapter, nullptr, "illegal configuration Parameters!");
        return NDIS_STATUS_INVALID_DATA;
      }
      for (ULONG l = 0; l < adapter->WanEndPoints; ++l) {
        WanLink* link = &adapter->LinkTable[l];
        // The link holds the system-wide number, so h.contr is compared without LocalOf. A
        // controller that no link has changes nothing and still succeeds.
        if (link->Controller != h.contr) continue;
        link->BChannelProtocol = static_cast<USHORT>(value - 1);
        DebugPrint(DBG_INFO, adapter, link, "BProtocol changed to %d", link->BChannelProtocol);
      }
      return STATUS_SUCCESS;
    }
    case zelv::CFG_FCTN_MSN_IN: {
      char msn[zelv::kCfgMsnTextSize];
      BlockText(block, blockLength, zelv::kCfgMsnText, zelv::kCfgMsnTextSize, msn, sizeof msn);
      USHORT lines = GetU16(block + zelv::kCfgMsnLineCount);
      DebugPrint(DBG_INFO, adapter, nullptr, "ConfigMSN_IN: accepting calls on MSN >%s< LineCount: %d", msn, lines);
      CstAdd(adapter, h.contr, msn, zelv::kDriverDialup, kRegistryCipMask, adapter->AdapterNumber, lines);
      return STATUS_SUCCESS;
    }
    case zelv::CFG_FCTN_CALLERID: {
      char text[zelv::kCfgMsnTextSize];
      // The field has no size of its own here: the block's end and the text buffer set the limit.
      BlockText(block, blockLength, zelv::kCfgCallerText, blockLength, text, sizeof text);
      // In this mode the line number in the block is ignored and every link of the controller gets
      // the text. An empty text is taken as well and leaves a number of type octets alone.
      if (Globals().RunningW2K) {
        DebugPrint(DBG_INFO, adapter, nullptr, "ConfigCallerID: changing CallerID for all Lines to >%s<", text);
        for (ULONG l = 0; l < adapter->WanEndPoints; ++l)
          if (adapter->LinkTable[l].Controller == h.contr) SetCallerId(adapter, l, text);
        return STATUS_SUCCESS;
      }
      USHORT line = GetU16(block + zelv::kCfgCallerLine);
      DebugPrint(DBG_INFO, adapter, nullptr, "ConfigCallerID: changing CallerID for Line %d to >%s<", line, text);
      // Lines count from 1. Zero has to be refused before the subtraction below, where it would
      // wrap to a huge index.
      if (line == 0 || line > adapter->WanEndPoints || !text[0]) {
        DebugPrint(DBG_ERROR, adapter, nullptr, "illegal configuration Parameters!");
        return NDIS_STATUS_INVALID_DATA;
      }
      SetCallerId(adapter, line - 1u, text);
      return STATUS_SUCCESS;
    }
    case zelv::CFG_FCTN_AC_START:
    case zelv::CFG_FCTN_AC_STOP:
    case zelv::CFG_FCTN_AC_ENTRY:
    case zelv::CFG_FCTN_AC_MODE:
      return AcConfig(adapter, block, blockLength);
    case zelv::CFG_FCTN_POTS_MSN_IN: {
      char msn[zelv::kCfgMsnTextSize];
      BlockText(block, blockLength, zelv::kCfgMsnText, zelv::kCfgMsnTextSize, msn, sizeof msn);
      // The number is extracted for this log line alone; the layer below gets the block itself.
      DebugPrint(DBG_INFO, adapter, nullptr, "ConfigPotsMsnIn: accepting calls on MSN >%s<", msn);
      return ToLayer(adapter, h.contr, block, blockLength);
    }
    case zelv::CFG_FCTN_CHECK_LOCK:
      // Asks about incoming connections, not about ConfigLock, and changes neither.
      if (adapter->IncomingConnections) {
        DebugPrint(DBG_WARNING, adapter, nullptr, "configuration locked! (%d incoming connections)",
                   adapter->IncomingConnections);
        return STATUS_UNSUCCESSFUL;
      }
      DebugPrint(DBG_INFO, adapter, nullptr, "configuration not locked!");
      return STATUS_SUCCESS;
    case zelv::CFG_FCTN_RESET_CARD:
      DebugPrint(DBG_INFO, adapter, nullptr, "Reset Adapter...");
      // A reset that runs already ends with the reset-end indication the
      // sender waits for; a boot-ROM update must not be interrupted.
      if (adapter->ResetState == kResetBootRomUpdate) {
        DebugPrint(DBG_WARNING, adapter, nullptr, "boot ROM update running, reset refused");
        return STATUS_UNSUCCESSFUL;
      }
      // Despite its name kResetRunning is the state of normal work, and a reset starts from there.
      // In any other state still possible here one is under way, so the command succeeds without a
      // second request.
      if (adapter->ResetState != kResetRunning) {
        DebugPrint(DBG_WARNING, adapter, nullptr, "reset already in progress!");
        return STATUS_SUCCESS;
      }
      // The state changes before the indication goes out, so a command repeated from then on finds
      // the reset in progress. This case just records the request and carries out no reset.
      adapter->ResetState = kResetRequested;
      adapter->ResetReason = 0;
      IndicatePrivateStatus(adapter, zelv::STATUS_PRIVATE_RESET_START, nullptr, 0);
      return STATUS_SUCCESS;
    case zelv::CFG_FCTN_DPROT:
      DebugPrint(DBG_INFO, adapter, nullptr, "ConfigDProt: setting protocol to $%X", GetU32(block + zelv::kCfgValue));
      return ToLayer(adapter, h.contr, block, blockLength);
    case zelv::CFG_FCTN_DROP_CW: {
      ULONG value = GetU32(block + zelv::kCfgValue);
      DebugPrint(DBG_INFO, adapter, nullptr, "%s drop MLP connection on call waiting", value ? "enable" : "disable");
      // A controller of another adapter is passed over, and the command still succeeds.
      if (int local = LocalOf(adapter, h.contr)) adapter->Controllers[local - 1].DropMLPonCW = value;
      return STATUS_SUCCESS;
    }
    case zelv::CFG_FCTN_ROM_VERSION:
    case zelv::CFG_FCTN_UPDATE_ROM:
      return ToLayer(adapter, h.contr, block, blockLength);
    default:
      return STATUS_SUCCESS;
  }
}

}  // namespace zelvwan
