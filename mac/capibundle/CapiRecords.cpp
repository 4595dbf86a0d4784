/*
 * Converts driver records between structs and their big-endian byte layouts: Encode fills a
 * request and Decode reads an answer. Layouts with text fields or gaps are cleared before they are
 * filled, so unassigned bytes go out as 0. Texts are written by PutText and read by FieldText
 * within a fixed field. Apart from the bounds checks in Text and SetText, the code works on bare
 * pointers, so the caller must supply a buffer of the full record size.
 */
#include "mac/capibundle/CapiRecords.h"

#include <algorithm>
#include <cstring>

#include "mac/capibundle/PascalStrings.h"

namespace capibundle {

// Clears the field before checking the length, so a refused text leaves it empty and not stale.
// The NUL needs a byte of its own: a field of 44 takes 43 characters and refuses 44.
bool PutText(UInt8* field, std::size_t room, const std::string& text) {
  std::memset(field, 0, room);
  if (text.size() + 1 > room) return false;
  std::memcpy(field, text.data(), text.size());
  return true;
}

void CAPIPROFILE::Encode(UInt8* out) const {
  std::memset(out, 0, kSize);
  PutBE16(out, NoControllers);
  PutBE16(out + 2, BChannelCnt);
  // This order is the wire layout and must match the list in Decode. The last word, M5, lands at 4
  // + 4 * 14 = 60.
  const UInt32 words[] = {Options, B1Protocols, B2Protocols, B3Protocols, R1, R2, R3, R4, R5, R6, M1, M2, M3, M4, M5};
  for (std::size_t i = 0; i < 15; ++i) PutBE32(out + 4 + 4 * i, words[i]);
}

void CAPIPROFILE::Decode(const UInt8* in) {
  NoControllers = GetBE16(in);
  BChannelCnt = GetBE16(in + 2);
  UInt32* words[] = {&Options, &B1Protocols, &B2Protocols, &B3Protocols, &R1, &R2, &R3, &R4,
                     &R5,      &R6,          &M1,          &M2,          &M3, &M4, &M5};
  for (std::size_t i = 0; i < 15; ++i) *words[i] = GetBE32(in + 4 + 4 * i);
}

// Reading clips the room to the end of the record, while SetText refuses a field that would cross
// it.
std::string CAPI_ZelvManufacturerParam::Text(std::size_t offset, std::size_t room) const {
  if (offset >= kSize) return {};
  return FieldText(bytes.data() + offset, std::min(room, kSize - offset));
}

bool CAPI_ZelvManufacturerParam::SetText(std::size_t offset, std::size_t room, const std::string& text) {
  if (offset >= kSize || offset + room > kSize) return false;
  return PutText(bytes.data() + offset, room, text);
}

void TraceEntry::Decode(const UInt8* in) {
  flags = GetBE32(in);
  std::string text = FieldText(in + 4, 256);
  // Without a NUL the text can fill its whole field, so it is cut to leave messageStr room for
  // one.
  std::size_t n = std::min<std::size_t>(text.size(), sizeof messageStr - 1);
  std::memcpy(messageStr, text.data(), n);
  messageStr[n] = 0;
}

void TraceOpt::Encode(UInt8* out) const {
  PutBE32(out, flags);
  PutBE32(out + 4, preFilter);
  PutBE32(out + 8, reserved2);
}

void SerialOptions::Encode(UInt8* out) const {
  PutBE16(out, portIndex);
  PutBE16(out + 2, BOD_Operation);
  // This single byte shifts the following words to odd offsets, so the record cannot be copied
  // from an aligned struct.
  out[4] = channels;
  PutBE16(out + 5, addPersist);
  PutBE16(out + 7, addThreshold);
  PutBE16(out + 9, removePersist);
  PutBE16(out + 11, removeThreshold);
}

void SerialStatus::Decode(const UInt8* in) {
  portIndex = GetBE16(in);
  reserved = GetBE16(in + 2);
  for (std::size_t i = 0; i < 8; ++i) {
    // Channel entries are 12 bytes long: channel 1 starts at 16, with tx at 20 and rx at 24.
    const UInt8* s = in + 4 + 12 * i;
    MLPchannel[i].EDSS1cause = s[0];
    MLPchannel[i].PPPcause = s[1];
    MLPchannel[i].res1 = s[2];
    MLPchannel[i].state = s[3];
    MLPchannel[i].tx = GetBE32(s + 4);
    MLPchannel[i].rx = GetBE32(s + 8);
  }
}

bool ControllerMSN::Encode(UInt8* out) const {
  std::memset(out, 0, kSize);
  PutBE16(out, portIndex);
  // The chain stops at the first text that does not fit, leaving later ones zero. The numbers
  // below are still written, so the result must be checked before sending.
  bool ok = PutText(out + 2, 44, ownMSN) && PutText(out + 46, 44, ownSub) && PutText(out + 90, 44, ownSPID);
  PutBE16(out + 134, defaultProtocol);
  PutBE16(out + 136, defaultBlockSize);
  PutBE16(out + 138, accept);
  return ok;
}

bool SerialPortRequest::Encode(UInt8* out) const {
  std::memset(out, 0, kSize);
  PutBE16(out, portIndex);
  bool ok = PutText(out + 2, 32, portSuffix);
  PutBE16(out + 34, index);
  return ok;
}

void SerialPortName::Decode(const UInt8* in) {
  portIndex = GetBE16(in);
  // The two bytes at offset 2 are skipped.
  portName = FieldText(in + 4, 32);
  suffix = FieldText(in + 36, 32);
  index = GetBE16(in + 68);
}

void StateInfo::Decode(const UInt8* in) {
  flagField = GetBE32(in);
  PLCI.value = GetBE32(in + 4);
  lineState = GetBE16(in + 8);
  connectionState = GetBE16(in + 10);
  sessionState = GetBE16(in + 12);
  chargeInfo = GetBE16(in + 14);
  D_channel_cause = GetBE16(in + 16);
  appID = GetBE16(in + 18);
  appName = FieldText(in + 20, 32);
  MSN = FieldText(in + 52, 44);
  SubAddress = FieldText(in + 96, 44);
}

void SessionState::Decode(const UInt8* in) {
  PLCI.value = GetBE32(in);
  appID = GetBE16(in + 4);
  APISessionState = GetBE16(in + 6);
  APIstatus = GetBE16(in + 8);
  APIstatus1 = GetBE16(in + 10);
  APIstatus2 = GetBE16(in + 12);
  APIstatus3 = GetBE16(in + 14);
}

void AppInfo::Decode(const UInt8* in) {
  appID = GetBE16(in);
  appName = FieldText(in + 2, 32);
}

void tCardConfigRec::Encode(UInt8* out) const {
  std::memset(out, 0, kSize);
  PutBE16(out, 0);
  std::memcpy(out + 2, MACAddress, 8);
  PutBE16(out + 10, VPI);
  PutBE16(out + 12, VCI);
  out[14] = RFC1483Mode;
  out[15] = RFC1577Enable;
  PutBE16(out + 16, TxBufferCount);
  PutBE16(out + 18, RxBufferCount);
  out[20] = RFC2364Mode;
  out[21] = RFC2364Enable;
  out[22] = RFC2516Enable;
  out[23] = AlternateSetting;
  PutBE16(out + 24, IsoMaxBWLimit);
  const UInt16 gti[14] = {GtiStandard,    GtiTrellis,     GtiTxPowerAtten, GtiCodingGain,    GtiMaxBitsPerBin,
                          GtiTxStartBin,  GtiTxEndBin,    GtiRxStartBin,   GtiRxEndBin,      GtiRxAdjustBin,
                          GtiFramingStruct, GtiExpandedExchange, GtiClockType, GtiMaxDownRate};
  // The last of the 14 words starts at 52.
  for (std::size_t i = 0; i < 14; ++i) PutBE16(out + 26 + 2 * i, gti[i]);
}

}  // namespace capibundle
