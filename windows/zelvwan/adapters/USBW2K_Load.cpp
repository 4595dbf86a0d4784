// Start-up of the USB adapter: self test, RAM-firmware and boot-ROM
// download, device id, profiles and card ready, the boot-ROM update and
// the router image upload, the passive restart.
#include <cstring>

#include "windows/include/PrivateOid.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/adapters/PciResources.h"
#include "windows/zelvwan/adapters/USBW2K_Zai.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Miniport.h"
#include "windows/zelvwan/core/PrivateInterface.h"

namespace zelvwan {

namespace {

USHORT Le16(const UCHAR* p) { return static_cast<USHORT>(p[0] | p[1] << 8); }
ULONG Le32(const UCHAR* p) { return static_cast<ULONG>(Le16(p)) | static_cast<ULONG>(Le16(p + 2)) << 16; }
void PutLe32(UCHAR* p, ULONG v) {
  p[0] = static_cast<UCHAR>(v);
  p[1] = static_cast<UCHAR>(v >> 8);
  p[2] = static_cast<UCHAR>(v >> 16);
  p[3] = static_cast<UCHAR>(v >> 24);
}
// High byte first, as the device id is sent: 3002 is 0x0BBA and becomes 00 00 0B BA.
void PutBe32(UCHAR* p, ULONG v) {
  p[0] = static_cast<UCHAR>(v >> 24);
  p[1] = static_cast<UCHAR>(v >> 16);
  p[2] = static_cast<UCHAR>(v >> 8);
  p[3] = static_cast<UCHAR>(v);
}
ULONG Low32(const void* p) { return static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(p)); }

// Writes a text with its terminator into a field of `room` bytes.
void PutText(PUCHAR field, ULONG room, const char* text) {
  ULONG n = static_cast<ULONG>(std::strlen(text));
  // Cuts a text that does not fit: with room 32, at most 31 characters stay and the zero still
  // lands inside the field. room must not be 0.
  if (n >= room) n = room - 1;
  std::memcpy(field, text, n);
  field[n] = 0;
}

void SendInit(UsbContext* c, USHORT type, ULONG reference = 0, const UCHAR* payload = nullptr, ULONG length = 0) {
  USB_SendFrame(c, kUsbRouteInit, type, reference, payload, length);
}

// USB_ProfileConf files the answer under the same CurrentController, so only one request may be
// out at a time.
void SendProfileRequest(UsbContext* c) {
  UCHAR p[2] = {static_cast<UCHAR>(c->CurrentController), static_cast<UCHAR>(c->CurrentController >> 8)};
  USB_SendFrame(c, kUsbRouteCapi, TL_PROFILE_REQ, 0, p, sizeof p);
}

// ExtProfileRecord offsets.
constexpr ULONG kExtFmfr = 8, kExtFmdl = 40, kExtFtm = 72, kExtFrm = 152, kExtFth = 232, kExtFrh = 312,
                kExtAti3 = 392, kExtAti4 = 432, kExtAti6 = 472;
// Each offset plus its field length gives the next, for example 72 + 80 = 152, and the whole
// record takes 512 bytes.
static_assert(kExtAti6 + 40 == 512);

}  // namespace

// Starts a load. The device's report holds channel and modem counts, a zero-ended list of
// diagnostic codes and a version text of up to five characters; NextLoad then decides which image
// goes out. Only the first block is sent from here, the others follow from
// USB_StartAfterConfirmation.
VOID USB_SelfTest(UsbContext* c, const UCHAR* p, ULONG length) {
  MiniportAdapter* a = c->Adapter;
  DebugPrint(DBG_INFO, a, nullptr, "USB: Self test completed MsgLen=%d", length);
  UCHAR channels = length >= 1 ? p[0] : 0;
  UCHAR modems = length >= 2 ? p[1] : 0;
  DebugPrint(DBG_INFO, a, nullptr, "USB: Available B-Channels: %d", channels);
  DebugPrint(DBG_INFO, a, nullptr, "USB: Available Modems:     %d", modems);
  c->ModemCount = modems;
  ULONG at = 2;
  // For 02 04 00 "1.2.3" the list is empty: at stays 2, diagCount is 0 and the version starts at
  // 3. For 02 04 A1 00 diagCount is 1 and the version would start at 4.
  ULONG diagStart = at;
  while (at < length && p[at]) ++at;
  ULONG diagCount = at > diagStart ? at - diagStart : 0;
  ++at;  // the zero behind the codes
  NdisZeroMemory(c->RomVersionText, sizeof c->RomVersionText);
  ULONG v = 0;
  while (at < length && p[at] && v < 5) c->RomVersionText[v++] = static_cast<CHAR>(p[at++]);
  if (c->RomVersionText[0] && c->RomVersionText[1] != '.' && c->RomVersionText[3] != '.') {
    DebugPrint(DBG_WARNING, a, nullptr, "USB: unknown/invalid ROM Image Version!");
    NdisZeroMemory(c->RomVersionText, sizeof c->RomVersionText);
  }
  DebugPrint(DBG_INFO, a, nullptr, "USB: ROM Image Version:    %s", c->RomVersionText);
  if (diagCount) {
    CHAR text[130] = {};
    std::size_t n = 0;
    // 42 codes of three characters fill 126 of the 130 bytes; further codes are left out of the
    // text.
    for (ULONG i = 0; i < diagCount && i < 42; ++i) n += SPrintf(text + n, sizeof text - n, "%02X ", p[diagStart + i]);
    DebugPrint(DBG_ERROR, a, nullptr, "USB: Diagnostics:          >%s<", text);
    WriteEvtLogEntryNoAlloc(a, EVT_HARDWARE_FAILURE, 0, text, nullptr, 0);
    return;
  }
  // The upload is paced by the step timer and the transfer completions. Going on here would
  // overwrite OperationMode, which USB_LifeReqTimer checks, and so break it off.
  if (c->OperationMode == kUsbModeRouterUpload) {
    DebugPrint(DBG_INFO, a, nullptr, "USB: self test during the router upload, nothing to load");
    return;
  }
  if (c->NextLoad == kUsbLoadBootRom) {
    // The mode is set before the first block, as USB_StartAfterConfirmation picks the next step by
    // it.
    c->OperationMode = kUsbModeBootRom;
    USB_DownloadBootROM(c);
  } else {
    c->OperationMode = kUsbModeRamFirmware;
    c->FwPosition = 0;
    // Every self test starts again from the first byte; without firmware data the length counts as
    // 0.
    c->FwRemaining = c->FirmwareData ? c->FirmwareLength : 0;
    c->FwBlockSent = FALSE;
    c->FirmwareLoaded = FALSE;
    USB_DownloadFW(c);
  }
}

// Sends one block per call, and each confirmation calls it again through
// USB_StartAfterConfirmation. When nothing is left it sends the device id as the last load.
VOID USB_DownloadFW(UsbContext* c) {
  MiniportAdapter* a = c->Adapter;
  // FwBlockSent makes an empty image still send one block of length 0 before the device id.
  if (c->FwRemaining || !c->FwBlockSent) {
    ULONG n = c->FwRemaining < kUsbDownloadBlock ? c->FwRemaining : kUsbDownloadBlock;
    DebugPrint(DBG_INFO, a, nullptr, "USB: Download FW: %d Bytes @ $%08X", n, c->FwPosition);
    c->FwBlockSent = TRUE;
    ULONG position = c->FwPosition;
    // Position and rest move on before the send, so a confirmation that arrives at once finds them
    // right. An image of one and a half blocks takes two sends; the third call goes on to the id.
    c->FwPosition += n;
    c->FwRemaining -= n;
    SendInit(c, INIT_LOAD_DATA_REQ, position, n ? c->FirmwareData + position : nullptr, n);
    return;
  }
  c->FirmwareLoaded = TRUE;
  c->OperationMode = kUsbModeDeviceId;
  ULONG id = GetAdapterProdID(a);
  DebugPrint(DBG_INFO, a, nullptr, "USB: Setting DevID %d", id);
  UCHAR block[4];
  PutBe32(block, id);
  // The reference, which carries the position for blocks, is 0x200 here. The confirmation arrives
  // in mode kUsbModeDeviceId and leads to the start request.
  SendInit(c, INIT_LOAD_DATA_REQ, 0x200, block, sizeof block);
}

// Same pacing as USB_DownloadFW, but from RomPosition on, which USB_UpdateRom takes from the
// request. Without an image it goes straight to the start request.
VOID USB_DownloadBootROM(UsbContext* c) {
  MiniportAdapter* a = c->Adapter;
  if (c->RomRemaining && c->RomImage) {
    ULONG n = c->RomRemaining < kUsbDownloadBlock ? c->RomRemaining : kUsbDownloadBlock;
    DebugPrint(DBG_INFO, a, nullptr, "USB: Download BootROM: %d Bytes @ $%08X", n, c->RomPosition);
    ULONG position = c->RomPosition;
    c->RomPosition += n;
    c->RomRemaining -= n;
    SendInit(c, INIT_LOAD_DATA_REQ, position, c->RomImage + position, n);
    return;
  }
  DebugPrint(DBG_INFO, a, nullptr, "USB: start RAM-BIOS");
  c->OperationMode = kUsbModeNormal;
  SendInit(c, INIT_START_REQ);
}

// Turns the confirmation of one step into the next. The RAM firmware chain is blocks, device id,
// start; the boot ROM chain is blocks and start, without an id. In normal mode a confirmation
// triggers nothing.
VOID USB_StartAfterConfirmation(UsbContext* c) {
  switch (c->OperationMode) {
    case kUsbModeRamFirmware:
      USB_DownloadFW(c);
      break;
    case kUsbModeDeviceId:
      c->OperationMode = kUsbModeNormal;
      DebugPrint(DBG_INFO, c->Adapter, nullptr, "USB: start firmware");
      SendInit(c, INIT_START_REQ);
      break;
    case kUsbModeBootRom:
      USB_DownloadBootROM(c);
      break;
    default:
      break;  // mode 4: the upload goes on the step timer
  }
}

// Two ways lead on from the ready message: during a router upload it requests the RAM load and
// lets the step timer start the blocks, otherwise it begins the profile exchange that ends in card
// ready.
VOID USB_InitLifeInd(UsbContext* c, ULONG reference, ULONG length) {
  MiniportAdapter* a = c->Adapter;
  DebugPrint(DBG_INFO, a, nullptr, "USB: INIT_LIFE_IND (ref: $%X) --> Device ready (MsgLen=%d)", reference, length);
  if (a->CardType == 3) {
    c->RomVersionNumber = reference;
    SPrintf(a->CardName, "FN II - %d", reference);
  } else {
    StrNCpy(a->CardName, c->ProductName, sizeof a->CardName - 1);
  }
  if (c->OperationMode == kUsbModeRouterUpload) {
    DebugPrint(DBG_INFO, a, nullptr, "Send INIT_LOAD_RAM_REQ");
    SendInit(c, INIT_LOAD_RAM_REQ);
    DebugPrint(DBG_INFO, a, nullptr, "start 2sec timer");
    NdisMSetTimer(&c->StepTimer, 2000);
    return;
  }
  if (c->FirmwareFile) USB_QueueWorkItem(c, 2);
  c->CurrentController = 1;
  SendProfileRequest(c);
}

// Stores one profile and asks for the next; the last one reports the card ready. With two
// controllers, the first answer goes to Profiles[0] and requests controller 2, the second goes to
// Profiles[1] and indicates ready.
VOID USB_ProfileConf(UsbContext* c, const UCHAR* p, ULONG length) {
  MiniportAdapter* a = c->Adapter;
  DebugPrint(DBG_INFO, a, nullptr, "USB: TL_PROFILE_CONF");
  USHORT n = c->CurrentController;
  // A short answer or a counter out of range stops the chain: no further request goes out and card
  // ready is not indicated.
  if (length < 64 || n < 1 || n > kUsbProfiles || n > a->CapiControllerCount) {
    DebugPrint(DBG_ERROR, a, nullptr, "USB: profile of %d bytes for controller %d dropped", length, n);
    return;
  }
  std::memcpy(c->Profiles[n - 1], p, 64);
  DebugPrint(DBG_INFO, a, nullptr, "USB: Capi Profile for Controller #%d:", n);
  DebugPrint(DBG_INFO, a, nullptr, "USB:    numOfControllers  = %d", Le16(p));
  DebugPrint(DBG_INFO, a, nullptr, "USB:    numOfBChannels    = %d", Le16(p + 2));
  DebugPrint(DBG_INFO, a, nullptr, "USB:    GlobalOptions     = $%08X", Le32(p + 4));
  DebugPrint(DBG_INFO, a, nullptr, "USB:    B1ProtocolSupport = $%08X", Le32(p + 8));
  DebugPrint(DBG_INFO, a, nullptr, "USB:    B2ProtocolSupport = $%08X", Le32(p + 12));
  DebugPrint(DBG_INFO, a, nullptr, "USB:    B3ProtocolSupport = $%08X", Le32(p + 16));
  if (n >= a->CapiControllerCount) {
    if (ZaiIndicateCardReady(a) != NDIS_STATUS_SUCCESS) DebugPrint(DBG_ERROR, a, nullptr, "USB: Read queue empty!");
    return;
  }
  c->CurrentController = static_cast<USHORT>(n + 1);
  SendProfileRequest(c);
}

VOID USB_UpdateReadyInd(UsbContext* c) {
  DebugPrint(DBG_INFO, c->Adapter, nullptr, "USB: INIT_UPDATE_READY_IND");
  SendInit(c, INIT_LOAD_RAM_REQ);
}

// Ends a boot ROM update: the image is freed and NextLoad switches to the RAM firmware, so that
// the self test after the cold start loads that and not the ROM again.
VOID USB_LoadRomConf(UsbContext* c) {
  MiniportAdapter* a = c->Adapter;
  DebugPrint(DBG_INFO, a, nullptr, "USB: VINUSB_LOAD_ROM_CONF");
  if (c->RomImage) NdisFreeMemory(c->RomImage, c->RomImageSize, 0);
  c->RomImage = nullptr;
  c->RomImageSize = c->RomRemaining = 0;
  c->OperationMode = kUsbModeNormal;
  c->NextLoad = kUsbLoadRamFirmware;
  c->FwPosition = 0;
  c->FwRemaining = c->FirmwareLength;
  DebugPrint(DBG_INFO, a, nullptr, "USB: Send COLDSTART_REQ to device...");
  SendInit(c, COLDSTART_REQ);
}

// Controllers count from 1. op 1 writes 64 bytes and op 2 fills a record of 512; the size is not a
// parameter, so the caller has to provide that much room.
NDIS_STATUS USB_Capability(MiniportAdapter* adapter, USHORT controller, ULONG op, PVOID buffer) {
  DebugPrint(DBG_INFO, adapter, nullptr, "Enter USB_Capability");
  UsbContext* c = UsbContextOf(adapter);
  if (!c || !buffer || controller < 1 || controller > kUsbProfiles || controller > adapter->CapiControllerCount)
    return STATUS_UNSUCCESSFUL;
  auto* out = static_cast<PUCHAR>(buffer);
  if (op == 1) {
    const UCHAR* profile = c->Profiles[controller - 1];
    if (Le16(profile + 2) == 0) {
      DebugPrint(DBG_WARNING, adapter, nullptr, "USB: Profile failed because card not ready.");
      return static_cast<NDIS_STATUS>(0xC0010011);
    }
    std::memcpy(out, profile, 64);
    ULONG protocol = adapter->ControllerConfigs ? adapter->ControllerConfigs[0].DChannelProtocol : 0;
    // Bytes 44 to 59 of the copied profile are replaced by the driver's own data: controller 2
    // gives 0x00020000, family 7 with type 3 gives 0x00070003, low byte first.
    PutLe32(out + 44, static_cast<ULONG>(controller) << 16);
    PutLe32(out + 48, (protocol & 0xFF) << 16);
    PutLe32(out + 52, 4);
    PutLe32(out + 56, static_cast<ULONG>(adapter->CardFamily) << 16 | adapter->CardType);
    return NDIS_STATUS_SUCCESS;
  }
  if (op == 2) {
    bool router = adapter->CardType == 3;
    USHORT lines = adapter->LinesPerController;
    // Never more than the lines: 4 modems on 2 lines give 2. A router counts as 1.
    USHORT analog = router ? 1 : (c->ModemCount < lines ? c->ModemCount : lines);
    out[2] = static_cast<UCHAR>(lines);
    out[3] = static_cast<UCHAR>(lines >> 8);
    out[4] = static_cast<UCHAR>(analog);
    out[5] = static_cast<UCHAR>(analog >> 8);
    out[6] = analog ? 1 : 0;
    out[7] = 0;
    PutText(out + kExtFmfr, 32, "Zelvanour");
    PutText(out + kExtFmdl, 32, c->ProductName);
    PutText(out + kExtAti4, 40, c->ProductName);
    PutText(out + kExtAti3, 40, "V1.0");
    PutText(out + kExtAti6, 40, router ? "FNII 1.0" : analog ? "ISAR 1.0" : "Vintorra");
    const char* lists = analog ? "24,48,72,73,74,96,97,98,121,122,145,146" : "";
    const char* hdlc = analog ? "3,24,48,72,73,74,96,97,98,121,122,145,146" : "";
    PutText(out + kExtFtm, 80, lists);
    PutText(out + kExtFrm, 80, lists);
    PutText(out + kExtFth, 80, hdlc);
    PutText(out + kExtFrh, 80, hdlc);
    return NDIS_STATUS_SUCCESS;
  }
  return STATUS_UNSUCCESSFUL;
}

// The answer starts at offset 16 with the locked flag and goes on at 20 with the version; the two
// words written for card type 3 end at 28.
NDIS_STATUS USB_RomVersion(UsbContext* c, PUCHAR block, ULONG length) {
  MiniportAdapter* a = c->Adapter;
  if (length < 28) return STATUS_UNSUCCESSFUL;
  ULONG locked = USB_AnyCallUp(c) ? 1 : 0;
  PutLe32(block + 16, locked);
  if (a->CardType == 3) {
    PutLe32(block + 20, c->RomVersionNumber);
    PutLe32(block + 24, 0);
    DebugPrint(DBG_INFO, a, nullptr, "USB: CFT_FCTN_ROM_VERSION Locked=%d  ROM Ver=%d", locked, c->RomVersionNumber);
  } else {
    std::memcpy(block + 20, c->RomVersionText, sizeof c->RomVersionText);
    DebugPrint(DBG_INFO, a, nullptr, "USB: CFT_FCTN_ROM_VERSION Locked=%d  ROM Ver=%s", locked, c->RomVersionText);
  }
  return NDIS_STATUS_SUCCESS;
}

// Each character of the version stands twice at offset 1024, so 1.2.3 appears as 11..22..33. These
// ten bytes make the least size 1034.
BOOLEAN USB_CheckRomImage(const UCHAR* image, ULONG size) {
  if (!image || size < 1034) return FALSE;
  const UCHAR* v = image + 1024;
  bool ok = v[0] == v[1] && v[2] == 0x2E && v[3] == 0x2E && v[4] == v[5] && v[6] == 0x2E && v[7] == 0x2E &&
            v[8] == v[9];
  return ok ? TRUE : FALSE;
}

// Cuts the router image into a text header, the FLM part and the ROM-firmware part, separated by a
// form feed (0x0C) and one more byte. The parts are pointers into RomImage, not copies, and are
// valid only as long as it is.
BOOLEAN USB_SplitRouterImage(UsbContext* c) {
  const UCHAR* img = c->RomImage;
  ULONG size = c->RomImageSize;
  ULONG at = 0;
  ULONG version = 0;
  while (at < size && img[at] != 0x0C) {
    if (img[at] == ':') {
      ULONG k = at + 1;
      while (k < size && img[k] == ' ') ++k;
      if (k < size && img[k] >= '0' && img[k] <= '9') {
        // The last number behind a colon wins: "Version: 105" gives 105, and a later ": 7" would
        // replace it with 7.
        version = 0;
        while (k < size && img[k] >= '0' && img[k] <= '9') version = version * 10 + (img[k++] - '0');
      }
    }
    ++at;
  }
  c->RouterImageVersion = version;
  at += 2;  // the form feed and the byte behind it
  // Without a form feed the header runs to the end; at is pulled back to size, the parts come out
  // empty and the length check refuses the image.
  if (at > size) at = size;
  ULONG flm = at;
  while (at < size && img[at] != 0x0C) ++at;
  c->FlmData = c->RomImage + flm;
  c->FlmLength = at - flm;
  at += 2;
  if (at > size) at = size;
  ULONG rfw = at;
  while (at < size && img[at] != 0x0C) ++at;
  c->RomFwData = c->RomImage + rfw;
  c->RomFwLength = at - rfw;
  c->FlmSent = c->RomFwSent = 0;
  // The device id goes over bytes 512-515 of the ROM-firmware part.
  return c->RomFwLength >= 516 ? TRUE : FALSE;
}

// Takes over a new image: size at offset 16, start position at 20, data from 24. The size, call
// and version checks come before any change, so a request they refuse leaves an earlier image in
// place.
NDIS_STATUS USB_UpdateRom(UsbContext* c, PUCHAR block, ULONG length) {
  MiniportAdapter* a = c->Adapter;
  if (length < 24) return STATUS_UNSUCCESSFUL;
  ULONG size = Le32(block + 16);
  ULONG start = Le32(block + 20);
  DebugPrint(DBG_INFO, a, nullptr, "USB: CFT_FCTN_UPDATE_ROM ImageSize=%d  Offset=$%08X", size, start);
  // length is at least 24 here, so the subtraction cannot wrap; a request of 2024 bytes has room
  // for an image of 2000.
  if (size > length - 24 || start > size) {
    DebugPrint(DBG_ERROR, a, nullptr, "USB: image of %d bytes from %d does not fit the request of %d bytes", size,
               start, length);
    return STATUS_UNSUCCESSFUL;
  }
  if (USB_AnyCallUp(c)) {
    DebugPrint(DBG_ERROR, a, nullptr, "USB: calls are up, no ROM update");
    return STATUS_UNSUCCESSFUL;
  }
  bool router = a->CardType == 3;
  if (!router && !USB_CheckRomImage(block + 24, size)) {
    DebugPrint(DBG_ERROR, a, nullptr, "USB: Data is no valid ROM Image!");
    return STATUS_UNSUCCESSFUL;
  }
  // Copied because sending goes on long after this function has returned the request block to its
  // caller.
  PVOID copy = nullptr;
  if (size == 0 || NdisAllocateMemoryWithTag(&copy, size, kZelvPoolTag) != NDIS_STATUS_SUCCESS) {
    DebugPrint(DBG_ERROR, a, nullptr, "USB: unable to allocate buffer for ROM Image");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  std::memcpy(copy, block + 24, size);
  if (c->RomImage) NdisFreeMemory(c->RomImage, c->RomImageSize, 0);
  c->RomImage = static_cast<PUCHAR>(copy);
  c->RomImageSize = size;
  if (router && !USB_SplitRouterImage(c)) {
    DebugPrint(DBG_ERROR, a, nullptr, "USB: router image without room for the device id");
    NdisFreeMemory(c->RomImage, c->RomImageSize, 0);
    c->RomImage = nullptr;
    c->RomImageSize = 0;
    return STATUS_UNSUCCESSFUL;
  }
  c->RomPosition = start;
  c->RomRemaining = size - start;
  c->LastLifeInd = 0;
  a->ResetState = kResetBootRomUpdate;
  a->ResetReason = 3;
  IndicatePrivateStatus(a, zelv::STATUS_PRIVATE_RESET_START, nullptr, 0);
  // Queued last, when image, counters and reset state are complete, since the work may start at
  // once.
  USB_QueueWorkItem(c, 1);
  return NDIS_STATUS_SUCCESS;
}

NTSTATUS USB_FWIrpCompletion(PDEVICE_OBJECT, PIRP irp, PVOID ctx);
NTSTATUS USB_FWReadIrpCompletion(PDEVICE_OBJECT, PIRP irp, PVOID ctx);

// Sends the next piece of the router upload: the FLM blocks first, then the ROM-firmware blocks,
// and finally a read for the device's answer. The step timer and USB_FWIrpCompletion call it, so
// one block is under way at a time.
VOID USB_DownloadFLM(UsbContext* c) {
  MiniportAdapter* a = c->Adapter;
  PUCHAR data = nullptr;
  ULONG n = 0;
  if (c->FlmSent < c->FlmLength) {
    n = c->FlmLength - c->FlmSent < kUsbDownloadBlock ? c->FlmLength - c->FlmSent : kUsbDownloadBlock;
    data = c->FlmData + c->FlmSent;
    c->FlmSent += n;
    DebugPrint(DBG_INFO, a, nullptr, "USB: Download FLM: %d Bytes (left: %d)", n, c->FlmLength - c->FlmSent);
  } else if (c->RomFwSent < c->RomFwLength) {
    n = c->RomFwLength - c->RomFwSent < kUsbDownloadBlock ? c->RomFwLength - c->RomFwSent : kUsbDownloadBlock;
    data = c->RomFwData + c->RomFwSent;
    c->RomFwSent += n;
    DebugPrint(DBG_INFO, a, nullptr, "USB: Download ROM Firmware: %d Bytes (left: %d)", n,
               c->RomFwLength - c->RomFwSent);
  } else {
    // Nothing left to send: on to the device's answer.
    c->NextLoad = kUsbLoadRamFirmware;
    BOOLEAN submitted;
    USBCl_SendToDevice(c, kUsbPipeBulkIn, c->ReceiveBuffer, kUsbTransferSize, USB_FWReadIrpCompletion, 0,
                       &submitted);
    return;
  }
  BOOLEAN submitted;
  // The block lies inside RomImage, so freeLength is 0 and the image must stay until the transfer
  // is over.
  USBCl_SendToDevice(c, kUsbPipeBulkOut, data, n, USB_FWIrpCompletion, 0, &submitted);
}

NTSTATUS USB_FWIrpCompletion(PDEVICE_OBJECT, PIRP irp, PVOID ctx) {
  auto* e = static_cast<QueueElement*>(ctx);
  UsbContext* c = e->Context;
  MiniportAdapter* a = c->Adapter;
  DebugPrint(DBG_INFO, a, nullptr, "USB: USB_FWIrpCompletion Irp=$%08X", Low32(irp));
  bool ok = USB_TransferEnded(c, irp, e);
  USB_ReleaseElement(e);
  if (!ok || c->Stopping) return STATUS_MORE_PROCESSING_REQUIRED;
  // True once the last FLM block is out and no ROM firmware has gone yet. The pause of two seconds
  // ends in USB_LifeReqTimer, whose send raises RomFwSent, so the test fails from then on.
  bool flmJustDone = c->FlmSent == c->FlmLength && c->RomFwSent == 0 && c->RomFwLength > 0;
  if (flmJustDone) {
    DebugPrint(DBG_INFO, a, nullptr, "start 2sec timer");
    NdisMSetTimer(&c->StepTimer, 2000);
  } else {
    USB_DownloadFLM(c);
  }
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Collects the answer to the upload read by read, until one ends in a line feed, is empty or
// fails. Then the image is freed and the interrupt read takes over again.
NTSTATUS USB_FWReadIrpCompletion(PDEVICE_OBJECT, PIRP irp, PVOID ctx) {
  auto* e = static_cast<QueueElement*>(ctx);
  UsbContext* c = e->Context;
  MiniportAdapter* a = c->Adapter;
  DebugPrint(DBG_INFO, a, nullptr, "USB: USB_FWReadIrpCompletion Irp=$%08X", Low32(irp));
  bool ok = NT_SUCCESS(irp->IoStatus.Status);
  // Taken now, like got below, since the release may free the IRP and the URB.
  bool cancelled = irp->Cancel != FALSE;
  ULONG got = 0;
  USBCl_CheckPipeStall(c, e->Urb, e->PipeIndex);
  if (ok) {
    got = e->Urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    if (got > kUsbTransferSize) got = kUsbTransferSize;
    HexDumpLines(DBG_INFO, a, nullptr, "USB:", c->ReceiveBuffer, got);
  }
  USB_RemovePending(c, e);
  USB_ReleaseElement(e);
  c->OperationMode = kUsbModeNormal;
  if (cancelled || c->Stopping) return STATUS_MORE_PROCESSING_REQUIRED;
  if (ok && got && c->ReceiveBuffer[got - 1] != 0x0A) {
    BOOLEAN submitted;
    USBCl_SendToDevice(c, kUsbPipeBulkIn, c->ReceiveBuffer, kUsbTransferSize, USB_FWReadIrpCompletion, 0, &submitted);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  // The upload is over: the image goes, the device restarts by itself.
  if (c->RomImage) NdisFreeMemory(c->RomImage, c->RomImageSize, 0);
  c->RomImage = nullptr;
  c->RomImageSize = c->RomRemaining = 0;
  // FlmData and RomFwData pointed into the freed image; zero lengths keep USB_DownloadFLM from
  // using them.
  c->FlmLength = c->RomFwLength = 0;
  DebugPrint(DBG_INFO, a, nullptr, "USB: USB_FWReadIrpCompletion: send new IrqIrp");
  USB_PostInterruptRead(c);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

VOID USB_LifeReqTimer(PVOID, PVOID functionContext, PVOID, PVOID) {
  auto* adapter = static_cast<MiniportAdapter*>(functionContext);
  UsbContext* c = UsbContextOf(adapter);
  DebugPrint(DBG_INFO, adapter, nullptr, "USB: Enter USB_LifeReqTimer");
  // The checks make a timer that fires after the upload or during a stop do nothing.
  if (c && c->OperationMode == kUsbModeRouterUpload && !c->Stopping) USB_DownloadFLM(c);
}

// Restarts the adapter: reopens the firmware, cleans up, resets the port, prepares the next load
// and posts the interrupt read. The device's next self test then starts the load chosen here. It
// sleeps for seconds, so it must run at passive level.
NDIS_STATUS USB_PassiveRestart(UsbContext* c) {
  MiniportAdapter* a = c->Adapter;
  a->ResetState = kResetRestarting;
  a->CardReady = 0;
  bool router = a->CardType == 3;
  if (router) {
    DebugPrint(DBG_INFO, a, nullptr, "USB: No Firmware file needed for Fennowagon II");
  } else {
    USB_CloseFirmware(c);
    if (USB_OpenFirmware(c) != NDIS_STATUS_SUCCESS) {
      c->FirmwareLength = 0;
      return STATUS_UNSUCCESSFUL;
    }
  }
  c->LastLifeInd = 0;
  USB_Cleanup(c);
  // Nothing of the old traffic survives: frames not yet sent, the frame
  // count, the calls of the channel table.
  USB_FlushFrames(c);
  USB_ClearChannels(c);
  // A port reset that fails is tried again before the restart gives up.
  NTSTATUS reset = STATUS_UNSUCCESSFUL;
  for (int attempt = 0; attempt < kUsbPortResetAttempts && !NT_SUCCESS(reset); ++attempt) {
    ULONG portStatus;
    USBCl_GetPortStatus(c, &portStatus);
    reset = USBCl_ResetPort(c, IOCTL_INTERNAL_USB_RESET_PORT);
    LARGE_INTEGER wait;
    // Negative means relative, in units of 100 ns: 30,000,000 of them are 3 seconds, waited after
    // each attempt.
    wait.QuadPart = -3LL * 10000000;
    KeDelayExecutionThread(KernelMode, FALSE, &wait);
    USBCl_GetPortStatus(c, &portStatus);
  }
  if (c->RomImage) {
    if (router) {
      ULONG id = GetAdapterProdID(a);
      DebugPrint(DBG_INFO, a, nullptr, "USB: Setting DevID to %d", id);
      // USB_SplitRouterImage accepts an image only with at least 516 bytes in this part, so bytes
      // 512 to 515 exist.
      PutBe32(c->RomFwData + 512, id);
      DebugPrint(DBG_INFO, a, nullptr, "USB: Version: %d FLM @ $%X Len: %d  FW @ $%X Len: %d", c->RouterImageVersion,
                 static_cast<ULONG>(c->FlmData - c->RomImage), c->FlmLength,
                 static_cast<ULONG>(c->RomFwData - c->RomImage), c->RomFwLength);
      c->OperationMode = kUsbModeRouterUpload;
    } else {
      c->OperationMode = kUsbModeNormal;
    }
    c->NextLoad = kUsbLoadBootRom;
  } else {
    c->OperationMode = kUsbModeNormal;
    c->NextLoad = kUsbLoadRamFirmware;
    c->FwPosition = 0;
    c->FwRemaining = c->FirmwareLength;
  }
  // Requests whose completion the clean-up did not see still count.
  NdisAcquireSpinLock(&c->PendingLock);
  // Signalled only when the count is 0; otherwise a waiter would take requests that are still open
  // for finished.
  if (c->PendingCount == 0) KeSetEvent(&c->NonePending, 0, FALSE);
  NdisReleaseSpinLock(&c->PendingLock);
  // Cleared before the read is posted, because completion routines stop short while it is set.
  c->Stopping = FALSE;
  USB_PostInterruptRead(c);
  if (!NT_SUCCESS(reset)) {
    // Reported, not hidden: the adapter stays down with its event (the
    // interrupt read above still lets a device that does answer start).
    DebugPrint(DBG_ERROR, a, nullptr, "USB: Reset Device failed!!");
    ULONG dump = static_cast<ULONG>(reset);
    WriteEvtLogEntryNoAlloc(a, EVT_HARDWARE_INIT_FAILED, 0, nullptr, &dump, sizeof dump);
    return STATUS_UNSUCCESSFUL;
  }
  return NDIS_STATUS_SUCCESS;
}

}  // namespace zelvwan
