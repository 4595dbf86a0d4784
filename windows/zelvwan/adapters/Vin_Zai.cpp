// The Vintorra PCI layer: the card, its memory and mailbox, the firmware
// load, start-up, the interrupt, profile, applications, trace, reset and halt.
#include "windows/zelvwan/adapters/Vin_Zai.h"

#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Link.h"
#include "windows/zelvwan/core/Miniport.h"
#include "windows/zelvwan/core/Text.h"

namespace zelvwan {

using layer::PutLe16;
using layer::PutLe32;

namespace {

// Byte offsets inside the register block, added to v->Base. In this file kRegRun takes 0x100
// before a firmware load and 0x400 when the loaded card is let run, and kRegControl takes a
// different value at stop, at load and in the interrupt.
constexpr ULONG kRegZero = kVinRegisters + 0x34;
constexpr ULONG kRegRun = kVinRegisters + 0x38;
constexpr ULONG kRegControl = kVinRegisters + 0x3C;
// Milliseconds for NdisMSetTimer: the card is reported ready only this long after its firmware was
// started.
constexpr ULONG kQuenixMs = 10000;

VOID InitDelayed(PVOID, PVOID context, PVOID, PVOID);

void Event(MiniportAdapter* a, ULONG code, const char* text) { WriteEvtLogEntryNoAlloc(a, code, 0, text, nullptr, 0); }

// Writes through v->Base without a check, so the window must still be mapped: Vin_Halt calls it
// before the PCI resources are released.
void StopCard(VinContext* v) {
  DebugPrint(DBG_INFO, v->Adapter, nullptr, "VinZAI: Stop Card");
  Vin_WriteWord(v, v->Base + kRegControl, 0x400);
}

// Sends one directory number and SPID pair as a single record. A null or empty spid is replaced,
// but directory is read without a check and must not be null.
void SendSpid(VinContext* v, int ctrl, const char* directory, const char* spid) {
  // Two length-prefixed texts of 34 bytes each; an empty SPID goes as "#00000".
  UCHAR data[68] = {};
  const char* texts[2] = {directory, spid && spid[0] ? spid : "#00000"};
  for (int t = 0; t < 2; ++t) {
    ULONG n = 0;
    // At most 33 characters are copied, since the first of the 34 bytes is the length. "5551234"
    // as directory gives data[0] = 7 and the digits in data[1] to data[7]; the SPID's length sits
    // in data[34].
    while (texts[t][n] && n < 33) {
      data[34 * t + 1 + n] = static_cast<UCHAR>(texts[t][n]);
      ++n;
    }
    data[34 * t] = static_cast<UCHAR>(n);
  }
  // The command goes in the high byte because Vin_SendBuffer ORs the page number into the low one.
  // kVinOwnRecords marks the page as taken by the driver itself and not by an application.
  if (Vin_SendBuffer(v, ctrl, VIN_CLASS_CONTROL, static_cast<USHORT>(VINDRV_SPID << 8), data, sizeof data,
                     kVinOwnRecords) < 0)
    DebugPrint(DBG_ERROR, v->Adapter, nullptr, "VinZAI: SendSPIDToVin: no host page");
}

// Sends the configured SPIDs of every controller, for US firmware only. It needs a
// ControllerConfigs record for each controller in ControllerCount, which ZAI_InitVintorra ensures
// by taking the second controller only if CapiControllerCount is at least 2.
void InitSpids(VinContext* v) {
  DebugPrint(DBG_INFO, v->Adapter, nullptr, "VinZAI: Initializing SPIDs...");
  if (!v->UsFirmware || !v->Adapter->ControllerConfigs) return;
  for (int c = 0; c < v->ControllerCount; ++c) {
    ControllerConfig& cfg = v->Adapter->ControllerConfigs[c];
    bool any = false;
    // Entries count from 1: a SpidCount of 2 sends entries 1 and 2. The first empty SPID ends the
    // list, so entries behind a gap are not sent.
    for (USHORT i = 1; i < kSpidEntries && i < cfg.SpidCount + 1; ++i) {
      SpidEntry& e = cfg.Spid[i];
      if (!e.Spid[0]) break;
      SendSpid(v, c, e.DirectoryNumber, e.Spid);
      any = true;
    }
    // With no usable entry from 1 on, entry 0 is sent instead, so each controller gets at least
    // one record; an empty SPID there becomes the placeholder text.
    if (!any) SendSpid(v, c, cfg.Spid[0].DirectoryNumber, cfg.Spid[0].Spid);
  }
}

}  // namespace

// ZaiContext is an untyped pointer, so the family is checked before the cast; an adapter of a
// family other than 1 or 4 gives null. It is null as well after Vin_Halt, and callers must test
// for that.
VinContext* VinContextOf(MiniportAdapter* adapter) {
  if (!adapter || (adapter->CardFamily != 1 && adapter->CardFamily != 4)) return nullptr;
  return static_cast<VinContext*>(adapter->Zai.ZaiContext);
}

// Card access goes through this method and Vin_WriteWord, so that the configured MBDelay, in
// microseconds, follows each single access. A large value lengthens a firmware load greatly, as
// every word is written and read several times.
USHORT Vin_ReadWord(VinContext* v, PUCHAR address) {
  USHORT value;
  NdisReadRegisterUshort(reinterpret_cast<PUSHORT>(address), &value);
  if (v->MBDelay) NdisStallExecution(v->MBDelay);
  return value;
}

VOID Vin_WriteWord(VinContext* v, PUCHAR address, USHORT value) {
  NdisWriteRegisterUshort(reinterpret_cast<PUSHORT>(address), value);
  if (v->MBDelay) NdisStallExecution(v->MBDelay);
}

// Maps the configured D-channel code to the words, firmware choice and variant used at start-up.
// The flag words use the same bits that InitDelayed later tests: 0x0800 for EuroIsdn and 0x0100
// for MuLaw.
VinDProtocol VinDProtocolOf(ULONG code) {
  switch (code) {
    case 0: return {0x4B00, 0x1800, FALSE, 0, "VinZAI: DProt Australia TS0.13"};
    case 3: return {0x4400, 0x0000, FALSE, 10, "VinZAI: DProt 1TR6"};
    case 5: return {0x4200, 0x0800, FALSE, 0, "VinZAI: DProt Bilingual"};
    case 6: return {0x4600, 0x1800, FALSE, 0, "VinZAI: DProt France VN4"};
    case 7: return {0x4700, 0x1800, FALSE, 0, "VinZAI: DProt Great Britain"};
    case 11: return {0x4A00, 0x1900, FALSE, 0, "VinZAI: DProt Japan"};
    case 12: return {0x4E00, 0x0800, FALSE, 20, "VinZAI: DProt Netherlands EDSS1 & 1TR6"};
    case 21: return {0x4300, 0x0800, FALSE, 0, "VinZAI: DProt Swissnet - 2"};
    case 22: return {0x2600, 0x0900, TRUE, 0, "VinZAI: DProt AT&T 5ESS Custom"};
    case 23:
    case 25: return {0x5500, 0x0100, TRUE, 0, "VinZAI: DProt USA NI1 / Auto"};
    case 24: return {0x4D00, 0x0100, TRUE, 0, "VinZAI: DProt USA DMS-100"};
    case 0xFFFF: return {0x4500, 0x1800, FALSE, 0, "VinZAI: DProt Euro EDSS1"};
    default:
      // Codes from 26 to 0xFFFE and those above 0xFFFF become Bilingual. The unlisted codes below
      // 26, such as 1, 2 or 13, fall through to Euro EDSS1 on the next line.
      if (code > 0xFFFF || (code >= 26 && code <= 0xFFFE)) return {0x4200, 0x0800, FALSE, 0, "VinZAI: DProt Bilingual (Default)"};
      return {0x4500, 0x1800, FALSE, 0, "VinZAI: DProt Euro EDSS1"};
  }
}

// Looks up the PCI revision. On FALSE the three outputs are left untouched, so the caller must not
// use them. The family matters for revisions 20, 21 and 23 only: revision 20 is model 10 in family
// 1 but model 21 in family 4.
BOOLEAN VinModelOf(USHORT revision, USHORT family, USHORT* model, USHORT* controllers, const char** product) {
  struct Row {
    USHORT revision, model1, model4, controllers;
    const char* product;
  };
  static constexpr Row kModels[] = {
      {16, 4, 4, 2, "Zelvanour Vintorra PCI 2S"},  {17, 7, 7, 1, "Zelvanour Vintorra PCI"},
      {18, 8, 8, 1, "Zelvanour Vintorra PCI Lite"}, {19, 9, 9, 1, "Zelvanour Vintorra PCI Modem"},
      {20, 10, 21, 2, "Zelvanour Vintorra PCI Duo"}, {21, 11, 20, 1, "Zelvanour Orvalith PCI"},
      {22, 12, 12, 1, "Zelvanour Orvalith PCI Lite"}, {23, 13, 22, 2, "Zelvanour Orvalith PCI Duo"},
  };
  for (const Row& r : kModels)
    if (r.revision == revision) {
      *model = family == 4 ? r.model4 : r.model1;
      *controllers = r.controllers;
      *product = r.product;
      return TRUE;
    }
  return FALSE;
}

// ---- mailbox ----

VOID Vin_ExecuteCommand(VinContext* v, int ctrl, USHORT w0, USHORT w1) {
  // Puts one two-word command in the card's ring. The low byte of w0 is the class and the high
  // byte the reference; the low byte of w1 is the page and the high byte the command.
  VinController& c = v->Ctrl[ctrl];
  DebugPrint(DBG_INFO, v->Adapter, nullptr, "VinZAI: Exe: Cntr %d: Class: $%02X Cmd: $%02X  Pg: $%02X Cref: $%02X",
             ctrl + 1, w0 & 0xFF, w1 >> 8, w1 & 0xFF, w0 >> 8);
  // The index moves in steps of 4 and the mask wraps it: 0x7C + 4 = 0x80 becomes 0, which makes 32
  // entries. The entry written is the one after the last index, at twice the index in bytes, so
  // index 4 lies 8 bytes into the ring.
  USHORT next = static_cast<USHORT>((c.CommandWrite + 4) & 0x7C);
  PUCHAR slot = c.Mailbox + kVinCommandRing + 2 * static_cast<ULONG>(next);
  const USHORT words[2] = {w0, w1};
  for (int i = 0; i < 2; ++i) {
    Vin_WriteWord(v, slot + 4 * i, words[i]);
    USHORT back = Vin_ReadWord(v, slot + 4 * i);
    // A readback that differs is only logged; the command is still handed to the card.
    if (back != words[i])
      DebugPrint(DBG_ERROR, v->Adapter, nullptr, "VinZAI: FIFO write (Hi) readback ($%04X) != write ($%04X)", back,
                 words[i]);
  }
  c.CommandWrite = next;
  // The new index is published last. Written earlier, it would let the card take an entry whose
  // words are not yet in place.
  Vin_WriteWord(v, c.Mailbox + kVinCommandWrite, next);
}

int Vin_SendBuffer(VinContext* v, int ctrl, USHORT w0, USHORT commandHigh, const UCHAR* data, ULONG length,
                   USHORT owner) {
  // Copies data into a free host page and sends a command that names it. Returns the page number,
  // or -1 when every host page is owned, in which case nothing was written or sent.
  VinController& c = v->Ctrl[ctrl];
  int page = -1;
  // The search starts behind the page used last and goes round once, ending with that page itself.
  // This spreads the use over all host pages; with LastPage at kVinHostPages - 1 the first
  // candidate is page 0.
  for (int t = 1; t <= kVinHostPages && page < 0; ++t) {
    int p = (c.LastPage + t) % kVinHostPages;
    if (!c.PageOwner[p]) page = p;
  }
  if (page < 0) {
    // Nothing is sent and the caller answers for the request; logging stays on.
    DebugPrint(DBG_ERROR, v->Adapter, nullptr, "VinZAI: no more free buffer!!!!");
    return -1;
  }
  c.LastPage = page;
  // A length of 0 means a whole page, so data must then hold kVinPageBytes bytes. A longer length
  // is cut to one page without an error.
  if (length == 0 || length > kVinPageBytes) length = kVinPageBytes;
  if (owner & 0x8000) DebugPrint(DBG_ERROR, v->Adapter, nullptr, "VinZAI: Illegal ApplID (%d)", owner);
  PUCHAR base = c.Mailbox + 512 * static_cast<ULONG>(page);
  // As 16-bit words, the last word first; an odd last byte forms a word with 0.
  ULONG words = (length + 1) / 2;
  // Testing k before lowering it lets the unsigned counter stop at 0. Five bytes make 3 words: k =
  // 2 writes data[4] alone at base + 8, then k = 1 and k = 0 write the full pairs.
  for (ULONG k = words; k-- > 0;) {
    USHORT w = data[2 * k];
    if (2 * k + 1 < length) w = static_cast<USHORT>(w | data[2 * k + 1] << 8);
    Vin_WriteWord(v, base + 4 * k, w);
    USHORT back = Vin_ReadWord(v, base + 4 * k);
    if (back != w) DebugPrint(DBG_ERROR, v->Adapter, nullptr, "VinZAI: write != read !!! ($%X != $%X)", w, back);
  }
  // Zero in PageOwner means free, so an owner of 0 is replaced. The page is marked before the
  // command goes out, so that the card's answer finds it owned.
  c.PageOwner[page] = owner ? owner : kVinOwnRecords;
  // commandHigh must have a zero low byte, or the page number would be mixed with other bits.
  Vin_ExecuteCommand(v, ctrl, w0, static_cast<USHORT>(commandHigh | page));
  return page;
}

int Vin_ReadEvent(VinContext* v, int ctrl, UCHAR event[4], bool peek) {
  // Takes the next event from a controller's ring. Returns 2 for none, 1 when the event taken was
  // the last one seen, and 3 when more wait. With peek it returns 2 or 3 and changes neither event
  // nor the ring.
  VinController& c = v->Ctrl[ctrl];
  USHORT write = Vin_ReadWord(v, c.Mailbox + kVinEventWrite);
  // A valid index is below 0x80 and a multiple of 4. Anything else, such as 0xFFFF, is treated as
  // an empty ring, which keeps the reading loop from running on bad data.
  if (write >= 0x80 || write & 3) return 2;  // no valid ring
  if (c.EventRead == write) return 2;
  if (peek) return 3;
  USHORT next = static_cast<USHORT>((c.EventRead + 4) & 0x7C);
  PUCHAR slot = c.Mailbox + kVinEventRing + 2 * static_cast<ULONG>(next);
  USHORT w0 = Vin_ReadWord(v, slot);
  USHORT w1 = Vin_ReadWord(v, slot + 4);
  // The bytes come out as class, reference, page and command. Words 0x3205 and 0x0710 give 05, 32,
  // 10 and 07 in hex. The top bit of the class byte is dropped.
  event[0] = static_cast<UCHAR>(w0 & 0x7F);
  event[1] = static_cast<UCHAR>(w0 >> 8);
  event[2] = static_cast<UCHAR>(w1);
  event[3] = static_cast<UCHAR>(w1 >> 8);
  c.EventRead = next;
  // Written only after both words were read, since moving the read index gives the entry back to
  // the card. Vin_ISR reads this copy on the card, not EventRead.
  Vin_WriteWord(v, c.Mailbox + kVinEventRead, next);
  return next == write ? 1 : 3;
}

// Gives a page back to the card: a status-class command whose command byte is 0 and whose low byte
// is the page.
VOID Vin_FreePage(VinContext* v, int ctrl, UCHAR page) { Vin_ExecuteCommand(v, ctrl, VIN_CLASS_STATUS, page); }

BOOLEAN Vin_ReadPage(VinContext* v, int ctrl, UCHAR page, ULONG length, PUCHAR d, bool release) {
  // An invalid page is neither read nor released, and d stays as it was.
  if (page >= kVinPages) {
    DebugPrint(DBG_ERROR, v->Adapter, nullptr, "VinZAI: page %d outside the mailbox, ignored", page);
    return FALSE;
  }
  PUCHAR base = v->Ctrl[ctrl].Mailbox + 512 * static_cast<ULONG>(page);
  // 0xFFFF asks for the length held in the page: the low byte of the first word counts the bytes
  // after itself, so 0x0A means 11 bytes, the count byte included.
  if (length == 0xFFFF) length = (Vin_ReadWord(v, base) & 0xFF) + 1u;
  // d must have room for kVinPageBytes unless the caller passes a smaller nonzero length, because
  // 0 and too large values are read as a full page.
  if (length == 0 || length > kVinPageBytes) length = kVinPageBytes;
  for (ULONG i = 0; i < length; i += 2) {
    USHORT w = Vin_ReadWord(v, base + 2 * i);
    d[i] = static_cast<UCHAR>(w);
    // With an odd length the last word's high byte is dropped, so nothing is written behind
    // d[length - 1].
    if (i + 1 < length) d[i + 1] = static_cast<UCHAR>(w >> 8);
  }
  // The page goes back only after the copy, as the card may refill it once it is released.
  if (release) Vin_FreePage(v, ctrl, page);
  return TRUE;
}

// ---- firmware ----

NDIS_STATUS Vin_LoadFirmware(VinContext* v) {
  // Loads and starts the card, both at first start and from Vin_Reset. The order is stop, open,
  // clear, check, write, check, parameters, run, activate. Success means the card was started, not
  // that it is ready; InitDelayed reports that later.
  MiniportAdapter* a = v->Adapter;
  StopCard(v);
  DebugPrint(DBG_INFO, a, nullptr, v->UsFirmware ? "VinZAI: Downloading US-Firmware to card"
                                                 : "VinZAI: Downloading Non-US-Firmware to card");
  const char* name = v->UsFirmware ? "VinFW_US.bin" : "VinFW.bin";
  layer::FirmwareFile file;
  if (layer::OpenFirmwareFile(a, "VinZAI: ", name, &file) != NDIS_STATUS_SUCCESS) return STATUS_UNSUCCESSFUL;
  // Byte 2k of the file goes to the word at 4k, and a zero word follows:
  // the image must end below the model code's word.
  ULONG words = (file.Length + 1) / 2;
  // The sum is done in 64 bits so that a huge file cannot wrap round and pass. A file of 5 bytes
  // has 3 words at 0, 4 and 8 and the zero word at 12, so it needs 16 bytes.
  if (file.Length == 0 || 4 * static_cast<ULONGLONG>(words + 1) > kVinRamTop) {
    DebugPrint(DBG_ERROR, a, nullptr, "VinZAI: Firmware file %s of %d bytes does not fit the card", name, file.Length);
    Event(a, EVT_FIRMWARE_NOT_LOADED, name);
    layer::CloseFirmwareFile(&file);
    return STATUS_UNSUCCESSFUL;
  }
  PUCHAR b = v->Base;
  Vin_WriteWord(v, b + kRegZero, 0);
  Vin_WriteWord(v, b + kRegControl, 0x4400);
  Vin_WriteWord(v, b + kRegRun, 0x100);
  // Runs from kVinRamTop down to 0, both included. The counter starts one step higher and is
  // lowered first, so the unsigned value ends at 0 and does not wrap.
  for (ULONG at = kVinRamTop + 4; at >= 4;) {
    at -= 4;
    Vin_WriteWord(v, b + at, 0);
  }
  // Reading back in a second pass also finds a word that was disturbed by a later write, which a
  // check straight after each write would miss.
  for (ULONG at = kVinRamTop + 4; at >= 4;) {
    at -= 4;
    USHORT w = Vin_ReadWord(v, b + at);
    if (w) {
      DebugPrint(DBG_ERROR, a, nullptr, "VinZAI: Failure clearing mem @$%X read: $%04X", at, w);
      CHAR text[32];
      SPrintf(text, "%X|%04X", at, w);
      Event(a, EVT_VIN_CLEAR_FAILED, text);
      layer::CloseFirmwareFile(&file);
      return STATUS_UNSUCCESSFUL;
    }
  }
  DebugPrint(DBG_INFO, a, nullptr, "VinZAI: Load Firmware with Size: %ld to Adr: $%X", file.Length, 0);
  // Builds the same word for writing and for checking, low byte first. The high byte is 0 when the
  // file has an odd length.
  auto word = [&](ULONG k) {
    USHORT w = file.Data[2 * k];
    if (2 * k + 1 < file.Length) w = static_cast<USHORT>(w | file.Data[2 * k + 1] << 8);
    return w;
  };
  Vin_WriteWord(v, b + 4 * words, 0);
  for (ULONG k = words; k-- > 0;) Vin_WriteWord(v, b + 4 * k, word(k));
  DebugPrint(DBG_INFO, a, nullptr, "VinZAI: Wrote FW Byte: %u, Download completed", file.Length);
  DebugPrint(DBG_INFO, a, nullptr, "VinZAI: Test Firmware download starting Addr:$%08X", 0);
  // As with the clear, the whole image is checked after the last write. The first difference ends
  // the load with the card not yet set running.
  for (ULONG k = 0; k < words; ++k) {
    USHORT got = Vin_ReadWord(v, b + 4 * k);
    if (got != word(k)) {
      DebugPrint(DBG_ERROR, a, nullptr, "VinZAI: Failure download FW @$%X  write: $%04X    read: $%04X", 4 * k, word(k),
                 got);
      CHAR text[40];
      SPrintf(text, "%X|%04X|%04X", 4 * k, word(k), got);
      Event(a, EVT_VIN_DOWNLOAD_FAILED, text);
      layer::CloseFirmwareFile(&file);
      return STATUS_UNSUCCESSFUL;
    }
  }
  DebugPrint(DBG_INFO, a, nullptr, "VinZAI: Firmware download test completed Addr:$%08X", 4 * words);
  layer::CloseFirmwareFile(&file);
  USHORT model = v->ModelCode;
  // The firmware is given a reduced set of model codes: 11 and 20 become 9, 21 becomes 10 and 22
  // becomes 13. Only the local copy changes, as Vin_GetCap still reports v->ModelCode.
  if (model == 11 || model == 20) model = 9;
  if (model == 21) model = 10;
  if (model == 22) model = 13;
  Vin_WriteWord(v, b + kVinRamTop, model);
  for (int c = 0; c < v->ControllerCount; ++c) {
    VinController& ctrl = v->Ctrl[c];
    DebugPrint(DBG_INFO, a, nullptr, c == 0 ? "VinZAI: Port1 DProt=$%04X  Flag=$%04X" : "VinZAI: Port2 DProt=$%04X  Flag=$%04X",
               ctrl.ProtocolWord, ctrl.FlagWord);
    // Both words must be in the mailbox before the card runs. They come from the context, so a
    // reload after a reset uses the same protocol and flags as the first start.
    Vin_WriteWord(v, ctrl.Mailbox + kVinProtocolWord, ctrl.ProtocolWord);
    Vin_WriteWord(v, ctrl.Mailbox + kVinFlagWord, ctrl.FlagWord);
    // The driver's ring positions restart with the card; values left from before a reload would
    // point at the wrong entries.
    ctrl.CommandWrite = 0;
    ctrl.EventRead = 0;
    ctrl.LastEventWrite = 0;
  }
  DebugPrint(DBG_INFO, a, nullptr, "VinZAI: Vin1MBAdr: $%x , Vin2MBAdr: $%x", kVinMailbox1,
             v->TwoControllers ? kVinMailbox2 : 0);
  DebugPrint(DBG_INFO, a, nullptr, "VinZAI: Run card");
  Vin_WriteWord(v, b + kRegRun, 0x400);
  for (int c = 0; c < v->ControllerCount; ++c) {
    DebugPrint(DBG_INFO, a, nullptr, "VinZAI: Activating Adapter %d", c + 1);
    Vin_ExecuteCommand(v, c, VIN_CLASS_CONTROL, static_cast<USHORT>(VINDRV_ACTIVATE << 8));
    // Trace is switched on between activation and start, so it covers the start itself. The low
    // byte is 255 for on, as in Vin_Debug, which sends 0 for off.
    if (v->Ctrl[c].CardTrace) Vin_ExecuteCommand(v, c, VIN_CLASS_CONTROL, static_cast<USHORT>(VINDRV_TRACE << 8 | 255));
    Vin_ExecuteCommand(v, c, VIN_CLASS_CONTROL, static_cast<USHORT>(VINDRV_START << 8));
  }
  DebugPrint(DBG_INFO, a, nullptr, "VinZAI: Starting Timer (wait 10s for Quenix)");
  // Set before the timer is started, because InitDelayed clears it when the timer fires.
  v->QuenixArmed = TRUE;
  NdisMSetTimer(&v->QuenixTimer, kQuenixMs);
  InitSpids(v);
  return NDIS_STATUS_SUCCESS;
}

namespace {

// Timer callback that ends every firmware load, after a reset too. It takes the features from the
// card and then announces the card as ready.
VOID InitDelayed(PVOID, PVOID context, PVOID, PVOID) {
  auto* v = static_cast<VinContext*>(context);
  MiniportAdapter* a = v->Adapter;
  v->QuenixArmed = FALSE;
  DebugPrint(DBG_INFO, a, nullptr, "VinZAI: -- InitDelayed --");
  for (int c = 0; c < v->ControllerCount; ++c) {
    VinController& ctrl = v->Ctrl[c];
    // This is the word Vin_LoadFirmware wrote before the start, read again now that the firmware
    // has had time to run. A value of 0x2800, for instance, sets EuroIsdn and ModemPresent and
    // leaves the other three clear.
    USHORT f = Vin_ReadWord(v, ctrl.Mailbox + kVinFlagWord);
    DebugPrint(DBG_INFO, a, nullptr, "VinZAI: re-reading ConfigFlag=$%X for Controller %d", f, c + 1);
    ctrl.EuroIsdn = (f & 0x0800) || v->UsFirmware;
    ctrl.MuLaw = (f & 0x0100) != 0;
    ctrl.ItacPresent = (f & 0x0400) != 0;
    ctrl.ModemPresent = (f & 0x2000) != 0;
    ctrl.VoicePresent = (f & 0x4000) != 0;
    DebugPrint(DBG_INFO, a, nullptr, "VinZAI: EuroISDN=%d  ModemPresent=%d  VoicePresent=%d  ItacPresent=%d MuLaw=%d",
               ctrl.EuroIsdn, ctrl.ModemPresent, ctrl.VoicePresent, ctrl.ItacPresent, ctrl.MuLaw);
  }
  // A failure is logged and not repeated here, so no ready message follows until another load.
  if (ZaiIndicateCardReady(a) != NDIS_STATUS_SUCCESS) DebugPrint(DBG_ERROR, a, nullptr, "VinZAI: FreeMsgQueue empty");
}

// Frees the locks of all controller entries, used or not, so every lock must have been set up
// first. Queued data must be gone already: Vin_Halt calls Vin_FreeQueues before this.
void FreeContext(VinContext* v) {
  for (auto& c : v->Ctrl)
    for (auto& s : c.Slots) NdisFreeSpinLock(&s.QueueLock);
  NdisFreeMemory(v, sizeof(VinContext), 0);
}

}  // namespace

// ---- the operation table ----

VOID Vin_ISR(PBOOLEAN recognized, PBOOLEAN queue, MiniportAdapter* adapter) {
  *recognized = FALSE;
  *queue = FALSE;
  VinContext* v = VinContextOf(adapter);
  // Base is null again once Vin_Halt has given up the window, and the interrupt is then left
  // unclaimed.
  if (!v || !v->Base) return;
  Vin_WriteWord(v, v->Base + kRegControl, 0x800);
  bool seen = false;
  for (int c = 0; c < v->ControllerCount; ++c) {
    VinController& ctrl = v->Ctrl[c];
    USHORT read = Vin_ReadWord(v, ctrl.Mailbox + kVinEventRead);
    USHORT write = Vin_ReadWord(v, ctrl.Mailbox + kVinEventWrite);
    if (write >= 0x80) return;  // no valid ring
    // An event counts once per write index. With read = 4 and write = 12 the first interrupt is
    // claimed; a second one with write still 12 is not, as the DPC already queued reads the ring
    // until it is empty.
    if (read != write && write != ctrl.LastEventWrite) seen = true;
    ctrl.LastEventWrite = write;
  }
  if (seen) *recognized = *queue = TRUE;
}

VOID Vin_Dpc(MiniportAdapter* adapter) {
  VinContext* v = VinContextOf(adapter);
  if (!v) return;
  // The second flag may be set only with two controllers. The inner loop clears flags below
  // ControllerCount only, so otherwise the outer loop would not end.
  bool more[kVinControllers] = {true, v->ControllerCount > 1};
  // The rings are read in turn, one event at a time, so that neither controller starves.
  while (more[0] || more[1]) {
    for (int c = 0; c < v->ControllerCount; ++c) {
      if (!more[c]) continue;
      UCHAR e[4];
      int r = Vin_ReadEvent(v, c, e, false);
      if (r == 2) {
        more[c] = false;
        continue;
      }
      DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: Dpc: Cntr %d: Class: $%02X Cmd: $%02X  Pg: $%02X Cref: $%02X",
                 c + 1, e[0], e[3], e[2], e[1]);
      Vin_HandleEvent(v, c, e);
      // The event just handled was the last one seen, but another may have arrived meanwhile. The
      // peek looks again without taking it, and the next round reads it.
      if (r == 1) more[c] = Vin_ReadEvent(v, c, e, true) == 3;
    }
  }
}

NDIS_STATUS Vin_Reset(ULONG type, PBOOLEAN addressingReset, MiniportAdapter* adapter) {
  DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: -- Vin_Reset -- Type: %d", type);
  VinContext* v = VinContextOf(adapter);
  if (!v) return STATUS_UNSUCCESSFUL;
  switch (type) {
    case kResetTypeHang:
      // First stage of a reset: calls, pages and applications are given up while the firmware is
      // left in place. Reloading is the work of the passive stage.
      adapter->ResetState = kResetCardStopped;
      Vin_DropAllCalls(v);
      for (int c = 0; c < v->ControllerCount; ++c) {
        DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: Deactivating Adapter %d", c + 1);
        Vin_ExecuteCommand(v, c, VIN_CLASS_CONTROL, static_cast<USHORT>(VINDRV_DEACTIVATE << 8));
        v->Ctrl[c].DeviceUsage[0] = v->Ctrl[c].DeviceUsage[1] = 0;
        // Marks every page free. Without this, pages owned at the time of the hang would stay
        // taken after the reload.
        NdisZeroMemory(v->Ctrl[c].PageOwner, sizeof v->Ctrl[c].PageOwner);
      }
      for (USHORT d = 0; d < kMaxDrivers; ++d)
        if (v->Apps[d].Registered) Vin_RelApp(adapter, d);
      return NDIS_STATUS_SUCCESS;
    case kResetTypeNdis:
      // TRUE asks NDIS to set the filters and addresses again after the reset. The card itself is
      // not touched in this stage.
      if (addressingReset) *addressingReset = TRUE;
      adapter->ResetState = kResetLayerType2Done;
      return NDIS_STATUS_SUCCESS;
    case kResetTypePassive:
      adapter->ResetState = kResetRestarting;
      // Opening the firmware file needs passive level, so this waits for its own stage. The caller
      // gets the result of the load.
      return Vin_LoadFirmware(v);
    default:
      // The other layers answer 0x103 here; this one keeps its own value.
      DebugPrint(DBG_WARNING, adapter, nullptr, "unknwown ResetType %d", type);
      return static_cast<NDIS_STATUS>(0x10003);
  }
}

VOID Vin_Halt(MiniportAdapter* adapter) {
  VinContext* v = VinContextOf(adapter);
  if (!v) return;
  DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: -- Vin_Halt --");
  DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: Cancel Quenix Timer");
  BOOLEAN cancelled;
  // Cancelled first, since InitDelayed uses the context and the mapped window, both of which are
  // given up below.
  NdisMCancelTimer(&v->QuenixTimer, &cancelled);
  for (int c = 0; c < v->ControllerCount; ++c) {
    DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: Deactivating Adapter %d", c + 1);
    Vin_ExecuteCommand(v, c, VIN_CLASS_CONTROL, static_cast<USHORT>(VINDRV_DEACTIVATE << 8));
  }
  StopCard(v);
  // From here on the card cannot be reached, so the deactivate commands and the stop must come
  // before. Clearing Base then makes Vin_ISR return early.
  ReleasePciResources(adapter, v->Resources, &v->Interrupt);
  v->Base = nullptr;
  DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: Freeing Vin DATA B3 REQ Queues...");
  Vin_FreeQueues(v);
  FreeContext(v);
  // Cleared so that VinContextOf gives null to later calls and does not hand out freed memory.
  adapter->Zai.ZaiContext = nullptr;
}

NDIS_STATUS Vin_GetCap(MiniportAdapter* adapter, USHORT controller, ULONG op, PVOID buffer) {
  DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: -- Vin_GetCap -- Contr: %d", controller);
  VinContext* v = VinContextOf(adapter);
  // controller counts from 1. A wrong number or a missing buffer still returns success, with the
  // buffer unchanged.
  if (!v || !buffer || controller < 1 || controller > v->ControllerCount) return NDIS_STATUS_SUCCESS;
  const VinController& c = v->Ctrl[controller - 1];
  auto* out = static_cast<PUCHAR>(buffer);
  if (op == 1) {
    // buffer must hold at least 64 bytes. The start follows the CAPI profile: controllers,
    // B-channels, options, then the B1, B2 and B3 protocol masks.
    NdisZeroMemory(out, 64);
    PutLe16(out, v->ControllerCount);
    PutLe16(out + 2, 2);
    PutLe32(out + 4, c.VoicePresent ? 7 : 1);
    // Bit 2 is clear in both base values, so adding 4 only sets that bit: 0x0B becomes 0x0F, and
    // 0x9B becomes 0x9F.
    PutLe32(out + 8, (c.ModemPresent ? 0x9Bu : 0x0Bu) + (c.ItacPresent ? 4u : 0u));
    PutLe32(out + 12, c.ModemPresent ? 0x93u : 3u);
    PutLe32(out + 16, c.ModemPresent ? 0x93u : 3u);
    // The controller number goes above the model code: controller 2 with model 10 gives
    // 0x0002000A.
    PutLe32(out + 44, static_cast<ULONG>(controller) << 16 | v->ModelCode);
    // Only the low byte of the protocol code fits here, so 0xFFFF with variant 0 is reported as
    // 0x00FF0000.
    PutLe32(out + 48, static_cast<ULONG>(v->DProtocolCode & 0xFF) << 16 | v->DVariant);
    PutLe32(out + 52, 1);
    PutLe16(out + 56, v->CardType);
    out[58] = static_cast<UCHAR>(v->CardFamily);
  } else if (op == 2) {
    bool modem = c.ModemPresent != 0;
    // The buffer is not cleared for this operation, so bytes not written here keep what the caller
    // had in them.
    PutLe16(out + 2, 2);
    PutLe16(out + 4, modem ? 1 : 0);
    PutLe16(out + 6, modem ? 2 : 0);
    layer::PutText(out + layer::kExtAti4, 40, "Zelvanour");
    layer::PutFaxRates(out, modem);
    layer::PutText(out + layer::kExtAti3, 40, modem ? "V1.000-V34DS" : "V1.0");
    layer::PutText(out + layer::kExtAti6, 40, modem ? "RC336DPi Rev 05BA" : "Vintorra");
    layer::PutText(out + layer::kExtFmfr, 32, modem ? "ROCKWELL" : "Zelvanour");
    layer::PutText(out + layer::kExtFmdl, 32, modem ? "Quenix 33600" : "Vintorra PCI");
  }
  return NDIS_STATUS_SUCCESS;
}

// Returning TRUE would make NDIS reset the card; this layer does not start a reset in that way.
BOOLEAN Vin_CheckForHang(MiniportAdapter*) { return FALSE; }

NDIS_STATUS Vin_RegApp(MiniportAdapter* adapter, ULONG messageBufferSize, ULONG, ULONG maxBDataBlocks, ULONG maxBDataLen,
                       USHORT driver) {
  DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: VinZAI: -- Vin_RegApp --");
  VinContext* v = VinContextOf(adapter);
  // The table has one entry per driver number 0-7.
  if (!v || driver >= kMaxDrivers) return STATUS_UNSUCCESSFUL;
  // Registering a driver number again is allowed and does not raise AppCount, which keeps the
  // count equal to the entries marked Registered.
  if (!v->Apps[driver].Registered) ++v->AppCount;
  v->Apps[driver].Registered = TRUE;
  DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: CAPI_REGISTER: ApplId: %d Blocks: %d Size: %d", driver,
             maxBDataBlocks, maxBDataLen);
  (void)messageBufferSize;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Vin_RelApp(MiniportAdapter* adapter, USHORT driver) {
  DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: -- Vin_RelApp --");
  VinContext* v = VinContextOf(adapter);
  // Releasing an entry that is not registered fails and leaves AppCount alone. Vin_Reset therefore
  // tests Registered before it calls this.
  if (!v || driver >= kMaxDrivers || !v->Apps[driver].Registered) return STATUS_UNSUCCESSFUL;
  v->Apps[driver].Registered = FALSE;
  if (v->AppCount) --v->AppCount;
  DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: CAPI_RELEASE: ApplId: %d", driver);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Vin_Debug(MiniportAdapter* adapter, USHORT controller, ULONG op, ULONG, BufferInfo* ring) {
  DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: -- Vin_Debug --");
  VinContext* v = VinContextOf(adapter);
  if (!v) return NDIS_STATUS_SUCCESS;
  if (controller == 0 || controller > v->ControllerCount) {
    DebugPrint(DBG_WARNING, adapter, nullptr, "VinZAI: Unknown Controller %d", controller);
    return NDIS_STATUS_SUCCESS;
  }
  int c = controller - 1;
  switch (op) {
    case 1:
      DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: Activating Firmware Trace for Controller %d", controller);
      // The target is set before trace is switched on, so the first record finds it; op 2 goes the
      // other way round. The pointer is kept and not copied, so ring must stay valid until op 2.
      v->Ctrl[c].TraceTarget = ring;
      Vin_ExecuteCommand(v, c, VIN_CLASS_CONTROL, static_cast<USHORT>(VINDRV_TRACE << 8 | 255));
      break;
    case 2:
      DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: Deactivating Firmware Trace for Controller %d", controller);
      Vin_ExecuteCommand(v, c, VIN_CLASS_CONTROL, static_cast<USHORT>(VINDRV_TRACE << 8));
      v->Ctrl[c].TraceTarget = nullptr;
      break;
    case 3:
      DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: Getting Debug Capabilities for Controller %d", controller);
      // For this operation ring is not a BufferInfo: the caller passes a place for a ULONG through
      // the same parameter.
      if (ring) *reinterpret_cast<PULONG>(ring) = 3;
      break;
    default:
      break;
  }
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Vin_VendorSpec(MiniportAdapter* adapter, USHORT controller, ULONG opcode, PVOID, ULONG) {
  DebugPrint(DBG_INFO, adapter, nullptr, "Vin_VendorSpec Contr=%d  Opcode=$%08X", controller, opcode);
  VinContext* v = VinContextOf(adapter);
  // Dropping all calls is the one vendor operation supported. Without a context it fails like an
  // unknown opcode.
  if (v && opcode == kVendorOpDropAllCalls) return Vin_DropAllCalls(v);
  DebugPrint(DBG_WARNING, adapter, nullptr, "unknown venodor specific Opcode %d", opcode);
  return STATUS_UNSUCCESSFUL;
}

// Brings one card up in order: identify it, map it, fill the function table, read the settings,
// load the firmware. Once the context is prepared, errors leave through the fail lambda, which
// undoes whatever was done so far.
NDIS_STATUS ZAI_InitVintorra(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE, MiniportAdapter* adapter,
                             NDIS_HANDLE configHandle, NDIS_HANDLE, USHORT slot, USHORT family, USHORT cardType,
                             PUCHAR, USHORT) {
  DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: ---- LogMask: $%08X ----", adapter->LogMask);
  DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: entering ZAI_InitVintorra");
  auto* config = layer::PoolAlloc<UCHAR>(256);
  auto* v = layer::PoolAlloc<VinContext>(sizeof(VinContext));
  if (!config || !v) {
    // Frees whichever allocation worked. FreeContext cannot be used yet because the locks do not
    // exist.
    if (config) NdisFreeMemory(config, 256, 0);
    if (v) NdisFreeMemory(v, sizeof(VinContext), 0);
    DebugPrint(DBG_ERROR, adapter, nullptr, "VinZAI: no memory available");
    Event(adapter, EVT_NO_MEMORY, nullptr);
    return STATUS_UNSUCCESSFUL;
  }
  v->Adapter = adapter;
  v->CardFamily = family;
  v->CardType = cardType;
  // Covers both controllers although the count is not yet known, because FreeContext frees every
  // lock.
  for (auto& c : v->Ctrl) {
    for (auto& s : c.Slots) {
      NdisAllocateSpinLock(&s.QueueLock);
      InitializeListHead(&s.Queue);
    }
    for (auto& call : c.Calls) call.B3State = VIN_B3_NONE;
  }
  NDIS_STATUS status = STATUS_UNSUCCESSFUL;
  auto fail = [&](NDIS_STATUS s) {
    ReleasePciResources(adapter, v->Resources, &v->Interrupt);
    // Emptying the table also clears ZaiContext, so nothing in the adapter points to the context
    // that is freed next.
    adapter->Zai = ZaiFunctionTable{};
    FreeContext(v);
    DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: leaving ZAI_InitVintorra Status=$%08X", s);
    return s;
  };
  USHORT device = zelv::kPciDeviceVintorra, revision = 0;
  // device goes in as the wanted ID and revision comes out. config is scratch space for this call
  // and is freed at once, before either result is tested.
  status = CheckForAdapter(adapter, slot, zelv::kPciVendorId, &device, &revision, config);
  NdisFreeMemory(config, 256, 0);
  if (status != NDIS_STATUS_SUCCESS) return fail(STATUS_UNSUCCESSFUL);
  // The configured card type must equal the PCI revision. Type 20 with revision 21 is refused and
  // logged as "14|15", both in hex.
  if (revision != cardType) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "VinZAI: wrong CardType: $%02X <--> Revision ID: $%02X", cardType, revision);
    CHAR text[16];
    SPrintf(text, "%02X|%02X", cardType, revision);
    Event(adapter, EVT_WRONG_ADAPTER_TYPE, text);
    return fail(static_cast<NDIS_STATUS>(0xC0010006));
  }
  adapter->Zai.ZaiContext = v;
  status = AssignPciResources(adapter, slot, v->Resources, &v->Interrupt);
  if (status != NDIS_STATUS_SUCCESS) return fail(status);
  // Takes the first memory range that is mapped and large enough; the loop stops as soon as Base
  // is set.
  for (int i = 0; i < kPciResourceCount && !v->Base; ++i)
    if (v->Resources[i].Type == kPciResourceMemory && v->Resources[i].Mapped &&
        v->Resources[i].Length >= kVinWindowNeeded)
      v->Base = static_cast<PUCHAR>(v->Resources[i].VirtualAddress);
  if (!v->Base) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "VinZAI: no card memory of %d bytes", kVinWindowNeeded);
    return fail(STATUS_UNSUCCESSFUL);
  }
  ZaiFunctionTable& t = adapter->Zai;
  t.ZAI_ISR = Vin_ISR;
  t.ZAI_DPC = Vin_Dpc;
  t.ZAI_Init = ZAI_InitVintorra;
  t.ZAI_Reset = Vin_Reset;
  t.ZAI_WriteMsg = Vin_WriteMsg;
  t.ZAI_Halt = Vin_Halt;
  t.ZAI_GetCapability = Vin_GetCap;
  t.ZAI_CheckForHang = Vin_CheckForHang;
  t.ZAI_Reconfigure = nullptr;
  t.ZAI_RegisterApplication = Vin_RegApp;
  t.ZAI_ReleaseApplication = Vin_RelApp;
  t.ZAI_Debug = Vin_Debug;
  t.ZAI_VendorSpecOp = Vin_VendorSpec;
  ULONG delay = 0, length = 4;
  NDIS_STATUS s = ReadRegistryValue(configHandle, u"MBDelay", NdisParameterInteger, &delay, &length);
  if (s != NDIS_STATUS_SUCCESS) {
    DebugPrint(DBG_WARNING, adapter, nullptr, "VinZAI: ReadRegistryValue MBDelay Status: %08X", s);
    Event(adapter, EVT_VALUE_NOT_FOUND, "MBDelay");
    // A missing value is reported but is no error: with 0 there is no pause after card accesses.
    delay = 0;
  }
  v->MBDelay = delay;
  DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: MBDelay: %d", v->MBDelay);
  v->ControllerCount = 1;
  v->IndicationNumber = 1;
  v->NextOutgoingRef = 0x20;
  v->NextInternalRef = 0x30;
  // The first controller's protocol decides for the whole card, as there is one firmware for both.
  // Without configuration 0xFFFF selects Euro EDSS1.
  ULONG code = adapter->ControllerConfigs ? adapter->ControllerConfigs[0].DChannelProtocol : 0xFFFF;
  v->DProtocolCode = static_cast<USHORT>(code);
  VinDProtocol dp = VinDProtocolOf(code);
  DebugPrint(DBG_INFO, adapter, nullptr, "%s", dp.Text);
  v->UsFirmware = dp.Us;
  v->DVariant = dp.Variant;
  USHORT controllers = 1;
  const char* product = nullptr;
  if (!VinModelOf(revision, family, &v->ModelCode, &controllers, &product)) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "VinZAI: unknown Zelvanour PCI Adapter found! (Revision ID=$%X)", revision);
    CHAR text[24];
    SPrintf(text, "Zelvanour|%X", revision);
    Event(adapter, EVT_UNKNOWN_ADAPTER, text);
    return fail(STATUS_UNSUCCESSFUL);
  }
  DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: %s", product);
  Event(adapter, EVT_CARD_FOUND, product);
  v->Ctrl[0].Mailbox = v->Base + kVinMailbox1;
  // The second controller only where the core keeps a record for it.
  if (controllers == 2 && adapter->CapiControllerCount >= 2) {
    v->TwoControllers = TRUE;
    v->ControllerCount = 2;
    v->Ctrl[1].Mailbox = v->Base + kVinMailbox2;
  }
  for (int c = 0; c < v->ControllerCount; ++c) {
    VinController& ctrl = v->Ctrl[c];
    ctrl.ProtocolWord = dp.ProtocolWord;
    ctrl.FlagWord = dp.FlagWord;
    // Makes the first search in Vin_SendBuffer begin at page 0.
    ctrl.LastPage = kVinHostPages - 1;
    if (adapter->ControllerConfigs && (adapter->ControllerConfigs[c].Flags & kControllerFlagPtp)) {
      // Adds the point-to-point bit for this controller only: 0x1800 becomes 0x1A00. It must be
      // set before the load, which writes the word to the mailbox.
      ctrl.FlagWord |= 0x0200;
      DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: -- PointToPoint Mode Controller %d --", c + 1);
    }
  }
  // Must come before Vin_LoadFirmware, which starts this timer.
  NdisMInitializeTimer(&v->QuenixTimer, miniportAdapterHandle, InitDelayed, v);
  ULONG trace = 0;
  length = 4;
  // Bit 0 stands for controller 1 and bit 1 for controller 2, so 3 traces both. The value is
  // optional and its absence is not logged here. It is read before the load, which sends the trace
  // command.
  if (ReadRegistryValue(configHandle, u"CardTrace", NdisParameterInteger, &trace, &length) == NDIS_STATUS_SUCCESS)
    for (int c = 0; c < v->ControllerCount; ++c)
      if (trace & (1u << c)) {
        v->Ctrl[c].CardTrace = TRUE;
        DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: Activating Firmware Trace for Controller %d", c + 1);
      }
  status = Vin_LoadFirmware(v);
  if (status != NDIS_STATUS_SUCCESS) {
    if (v->QuenixArmed) {
      BOOLEAN cancelled;
      NdisMCancelTimer(&v->QuenixTimer, &cancelled);
    }
    return fail(status);
  }
  DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: leaving ZAI_InitVintorra Status=$%08X", status);
  return NDIS_STATUS_SUCCESS;
}

}  // namespace zelvwan
