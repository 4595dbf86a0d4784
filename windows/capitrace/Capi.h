/*
 * Supplies compile-time numbers and small pure functions with which the fields of a CAPI message
 * are put together and taken apart. CommandWord joins two octets into the word that names a
 * message, and the table of words below it is built from that function alone. The offsets and
 * lengths fix where each field lies, so they have to agree with the order in which CapiMessage.cpp
 * writes and reads the same fields. Other functions split the shared address, turn a network cause
 * into a reason and turn a CIP value into a mask bit. Nothing here holds state, and being inline
 * constexpr the constants can serve as case labels in any module.
 */
#pragma once
// CAPI 2.0 codes shared by every Windows module: commands, subcommands,
// message layout, info and reason values, and the parameter values the
// modules build messages with.
#include <cstddef>
#include <cstdint>

namespace capi {

// ---- commands (octet 4 of the message) ----
inline constexpr std::uint8_t kAlert = 0x01;
inline constexpr std::uint8_t kConnect = 0x02;
inline constexpr std::uint8_t kConnectActive = 0x03;
inline constexpr std::uint8_t kDisconnect = 0x04;
inline constexpr std::uint8_t kListen = 0x05;
inline constexpr std::uint8_t kInfo = 0x08;
inline constexpr std::uint8_t kSelectBProtocol = 0x41;
inline constexpr std::uint8_t kFacility = 0x80;
// The B3 commands for connect, active and disconnect are the physical-connection commands with the
// top bit set: 0x02 becomes 0x82, 0x03 becomes 0x83 and 0x04 becomes 0x84. Dropping that bit
// therefore confuses two different message families.
inline constexpr std::uint8_t kConnectB3 = 0x82;
inline constexpr std::uint8_t kConnectB3Active = 0x83;
inline constexpr std::uint8_t kDisconnectB3 = 0x84;
inline constexpr std::uint8_t kDataB3 = 0x86;
inline constexpr std::uint8_t kResetB3 = 0x87;
inline constexpr std::uint8_t kConnectB3T90Active = 0x88;
inline constexpr std::uint8_t kManufacturer = 0xFF;

// ---- subcommands (octet 5) ----
inline constexpr std::uint8_t kReq = 0x80;
// The odd values are the answers: CONF (0x81) answers REQ (0x80), and RESP (0x83) answers IND
// (0x82). An application sends REQ and RESP, and receives CONF and IND.
inline constexpr std::uint8_t kConf = 0x81;
inline constexpr std::uint8_t kInd = 0x82;
inline constexpr std::uint8_t kResp = 0x83;

// The command and subcommand as the little-endian 16-bit word at offset 4.
constexpr std::uint16_t CommandWord(std::uint8_t command, std::uint8_t subcommand) {
  // The command goes in the low byte because it is the first of the two octets in memory.
  // DATA_B3_IND is 0x86 | (0x82 << 8) = 0x8286, stored as 86 82. The shift is done in int, so the
  // subcommand is not cut off before the cast narrows the result.
  return static_cast<std::uint16_t>(command | (subcommand << 8));
}
// These words let a dispatcher switch once on MessageHeader::Command() instead of testing two
// octets. ALERT exists only as a request and its confirmation, so it has two words here where
// CONNECT has four.
inline constexpr std::uint16_t kAlertReq = CommandWord(kAlert, kReq);
inline constexpr std::uint16_t kAlertConf = CommandWord(kAlert, kConf);
inline constexpr std::uint16_t kConnectReq = CommandWord(kConnect, kReq);
inline constexpr std::uint16_t kConnectConf = CommandWord(kConnect, kConf);
inline constexpr std::uint16_t kConnectInd = CommandWord(kConnect, kInd);
inline constexpr std::uint16_t kConnectResp = CommandWord(kConnect, kResp);
// The active messages come as an indication and its response only, because the state change is
// reported to the application and not requested by it.
inline constexpr std::uint16_t kConnectActiveInd = CommandWord(kConnectActive, kInd);
inline constexpr std::uint16_t kConnectActiveResp = CommandWord(kConnectActive, kResp);
inline constexpr std::uint16_t kDisconnectReq = CommandWord(kDisconnect, kReq);
inline constexpr std::uint16_t kDisconnectConf = CommandWord(kDisconnect, kConf);
inline constexpr std::uint16_t kDisconnectInd = CommandWord(kDisconnect, kInd);
inline constexpr std::uint16_t kDisconnectResp = CommandWord(kDisconnect, kResp);
inline constexpr std::uint16_t kListenReq = CommandWord(kListen, kReq);
inline constexpr std::uint16_t kListenConf = CommandWord(kListen, kConf);
inline constexpr std::uint16_t kInfoReq = CommandWord(kInfo, kReq);
inline constexpr std::uint16_t kInfoConf = CommandWord(kInfo, kConf);
inline constexpr std::uint16_t kInfoInd = CommandWord(kInfo, kInd);
inline constexpr std::uint16_t kInfoResp = CommandWord(kInfo, kResp);
// A protocol change is asked for by the application, so SELECT_B_PROTOCOL has no indication and no
// response.
inline constexpr std::uint16_t kSelectBProtocolReq = CommandWord(kSelectBProtocol, kReq);
inline constexpr std::uint16_t kSelectBProtocolConf = CommandWord(kSelectBProtocol, kConf);
inline constexpr std::uint16_t kFacilityReq = CommandWord(kFacility, kReq);
inline constexpr std::uint16_t kFacilityConf = CommandWord(kFacility, kConf);
inline constexpr std::uint16_t kFacilityInd = CommandWord(kFacility, kInd);
inline constexpr std::uint16_t kFacilityResp = CommandWord(kFacility, kResp);
inline constexpr std::uint16_t kConnectB3Req = CommandWord(kConnectB3, kReq);
inline constexpr std::uint16_t kConnectB3Conf = CommandWord(kConnectB3, kConf);
inline constexpr std::uint16_t kConnectB3Ind = CommandWord(kConnectB3, kInd);
inline constexpr std::uint16_t kConnectB3Resp = CommandWord(kConnectB3, kResp);
inline constexpr std::uint16_t kConnectB3ActiveInd = CommandWord(kConnectB3Active, kInd);
inline constexpr std::uint16_t kConnectB3ActiveResp = CommandWord(kConnectB3Active, kResp);
inline constexpr std::uint16_t kDisconnectB3Req = CommandWord(kDisconnectB3, kReq);
inline constexpr std::uint16_t kDisconnectB3Conf = CommandWord(kDisconnectB3, kConf);
inline constexpr std::uint16_t kDisconnectB3Ind = CommandWord(kDisconnectB3, kInd);
inline constexpr std::uint16_t kDisconnectB3Resp = CommandWord(kDisconnectB3, kResp);
inline constexpr std::uint16_t kDataB3Req = CommandWord(kDataB3, kReq);
inline constexpr std::uint16_t kDataB3Conf = CommandWord(kDataB3, kConf);
inline constexpr std::uint16_t kDataB3Ind = CommandWord(kDataB3, kInd);
inline constexpr std::uint16_t kDataB3Resp = CommandWord(kDataB3, kResp);
inline constexpr std::uint16_t kResetB3Req = CommandWord(kResetB3, kReq);
inline constexpr std::uint16_t kResetB3Conf = CommandWord(kResetB3, kConf);
inline constexpr std::uint16_t kResetB3Ind = CommandWord(kResetB3, kInd);
inline constexpr std::uint16_t kResetB3Resp = CommandWord(kResetB3, kResp);
inline constexpr std::uint16_t kConnectB3T90ActiveInd = CommandWord(kConnectB3T90Active, kInd);
inline constexpr std::uint16_t kConnectB3T90ActiveResp = CommandWord(kConnectB3T90Active, kResp);
inline constexpr std::uint16_t kManufacturerReq = CommandWord(kManufacturer, kReq);
inline constexpr std::uint16_t kManufacturerConf = CommandWord(kManufacturer, kConf);
inline constexpr std::uint16_t kManufacturerInd = CommandWord(kManufacturer, kInd);
inline constexpr std::uint16_t kManufacturerResp = CommandWord(kManufacturer, kResp);

// ---- message layout (all fields little-endian) ----
inline constexpr std::size_t kOffsetLength = 0;         // u16 total length
inline constexpr std::size_t kOffsetApplId = 2;         // u16
inline constexpr std::size_t kOffsetCommand = 4;        // u8
inline constexpr std::size_t kOffsetSubcommand = 5;     // u8
inline constexpr std::size_t kOffsetMessageNumber = 6;  // u16
// The fields above add up to 2 + 2 + 1 + 1 + 2 = 8 octets. MessageWriter::Begin reserves exactly
// this much, and ParamReader::OfMessage starts behind it.
inline constexpr std::size_t kHeaderSize = 8;           // parameters start here
// Equal to kHeaderSize because the address is the first parameter; a reader made by OfMessage
// meets it first.
inline constexpr std::size_t kOffsetAddress = 8;        // u32 controller, PLCI or NCCI
// Header plus address, 8 + 4. ReadHeader asks for only 8 octets, so its success does not show that
// an address is present.
inline constexpr std::size_t kMinMessageLength = 12;    // shorter gives kInfoIllegalCommand
// The largest value the u16 length field can hold; MessageWriter::Finish returns 0 for anything
// longer.
inline constexpr std::size_t kMaxMessageLength = 0xFFFF;

// DATA_B3_REQ and DATA_B3_IND.
inline constexpr std::size_t kOffsetData = 12;        // u32 data pointer (or handle)
inline constexpr std::size_t kOffsetDataLength = 16;  // u16
inline constexpr std::size_t kOffsetDataHandle = 18;  // u16
inline constexpr std::size_t kOffsetFlags = 20;       // u16
// The 64-bit pointer begins exactly where the 32-bit form ends. Octets at 22 can thus be a pointer
// or carried data, and only the message's total length tells which: 30 or more means pointer, 22
// means the message is already over.
inline constexpr std::size_t kOffsetData64 = 22;      // u64, only in the 64-bit form
inline constexpr std::size_t kDataB3Length = 22;      // 32-bit form; inside zelvwan the data follows
// The 22 octets of the short form plus the 8 of the pointer. The 32-bit data field at offset 12
// stays in place in this form too.
inline constexpr std::size_t kDataB3Length64 = 30;    // 64-bit form at the application interface
// DATA_B3_CONF and DATA_B3_RESP.
inline constexpr std::size_t kOffsetConfDataHandle = 12;  // u16
// CONF and RESP carry no data pointer or length, so their handle sits at 12, directly behind the
// address, and not at 18 as in REQ and IND. Reading one kind with the other's offset gives a wrong
// handle.
inline constexpr std::size_t kOffsetConfInfo = 14;        // u16, CONF only
// 8 header + 4 NCCI + 2 handle + 2 info; the response below lacks the info and is two octets
// shorter.
inline constexpr std::size_t kDataB3ConfLength = 16;
inline constexpr std::size_t kDataB3RespLength = 14;

// A structure is one length octet and its contents; from 255 octets on the
// length octet is kStructEscape followed by a u16 length.
inline constexpr std::uint8_t kStructEscape = 0xFF;

// Controller, PLCI and NCCI share the u32 at offset 8: bits 0-6 controller,
// bit 7 external equipment, bits 8-15 PLCI, bits 16-31 NCCI.
constexpr std::uint8_t ControllerOf(std::uint32_t address) { return address & 0x7F; }
// The result keeps the controller and the external bit, since a PLCI is only unique together with
// them. For address 0x00020181 ControllerOf gives 1, PlciOf gives 0x0181 and NcciPart gives 2.
constexpr std::uint32_t PlciOf(std::uint32_t address) { return address & 0xFFFF; }
// Only the upper half, which is not an identifier by itself: two connections on different PLCIs
// can share it. Messages carry the full 32-bit value.
constexpr std::uint16_t NcciPart(std::uint32_t address) { return static_cast<std::uint16_t>(address >> 16); }

// ---- info values (CONF messages and function results) ----
inline constexpr std::uint16_t kInfoSuccess = 0x0000;
// Values of the form 0x00xx are notices: the request was still processed. A check for failure
// should look at the high byte, as comparing with kInfoSuccess would take these for errors.
inline constexpr std::uint16_t kInfoNcpiIgnored = 0x0001;
inline constexpr std::uint16_t kInfoFlagsIgnored = 0x0002;
inline constexpr std::uint16_t kInfoAlertAlreadySent = 0x0003;
// CAPI_REGISTER
inline constexpr std::uint16_t kInfoTooManyApplications = 0x1001;
inline constexpr std::uint16_t kInfoBlockSizeTooSmall = 0x1002;
inline constexpr std::uint16_t kInfoBufferExceeds64k = 0x1003;
inline constexpr std::uint16_t kInfoMessageBufferTooSmall = 0x1004;
inline constexpr std::uint16_t kInfoTooManyConnections = 0x1005;
// From here to 0x100B each registration result has a message-exchange twin 0x100 higher, such as
// 0x1007 and 0x1107 for busy. The two sets are not interchangeable, because the high byte tells
// which kind of call failed.
inline constexpr std::uint16_t kInfoRegisterBusy = 0x1007;
inline constexpr std::uint16_t kInfoRegisterOsResource = 0x1008;
inline constexpr std::uint16_t kInfoRegisterNotInstalled = 0x1009;
inline constexpr std::uint16_t kInfoRegisterNoExternal = 0x100A;
inline constexpr std::uint16_t kInfoRegisterOnlyExternal = 0x100B;
// message exchange
inline constexpr std::uint16_t kInfoIllegalApplId = 0x1101;
inline constexpr std::uint16_t kInfoIllegalCommand = 0x1102;
inline constexpr std::uint16_t kInfoQueueFull = 0x1103;
// The ordinary result of polling when nothing is waiting, so a receive loop treats it as a pause
// and not as an error.
inline constexpr std::uint16_t kInfoQueueEmpty = 0x1104;
// Differs from kInfoQueueFull in what was lost. Full means the message just put was refused and
// may be sent again; overflow means a message meant for the application is gone, and its view of
// the connections may no longer be right.
inline constexpr std::uint16_t kInfoQueueOverflow = 0x1105;
inline constexpr std::uint16_t kInfoUnknownNotification = 0x1106;
inline constexpr std::uint16_t kInfoBusy = 0x1107;
inline constexpr std::uint16_t kInfoOsResource = 0x1108;
inline constexpr std::uint16_t kInfoNotInstalled = 0x1109;
inline constexpr std::uint16_t kInfoNoExternal = 0x110A;
inline constexpr std::uint16_t kInfoOnlyExternal = 0x110B;
// resources and state
inline constexpr std::uint16_t kInfoWrongState = 0x2001;
inline constexpr std::uint16_t kInfoIllegalIdentifier = 0x2002;
// This value and the three after it report that a resource has run out. They do not mean that the
// identifier in the message was wrong, which is kInfoIllegalIdentifier.
inline constexpr std::uint16_t kInfoNoPlci = 0x2003;
inline constexpr std::uint16_t kInfoNoNcci = 0x2004;
inline constexpr std::uint16_t kInfoNoListen = 0x2005;
inline constexpr std::uint16_t kInfoNoFax = 0x2006;
inline constexpr std::uint16_t kInfoIllegalParameter = 0x2007;
// requested services
inline constexpr std::uint16_t kInfoB1NotSupported = 0x3001;
inline constexpr std::uint16_t kInfoB2NotSupported = 0x3002;
inline constexpr std::uint16_t kInfoB3NotSupported = 0x3003;
// The parameter errors lie three above the protocol errors of the same layer: 0x3001 says the B1
// protocol itself is not supported, 0x3004 says that its configuration is not.
inline constexpr std::uint16_t kInfoB1ParameterNotSupported = 0x3004;
inline constexpr std::uint16_t kInfoB2ParameterNotSupported = 0x3005;
inline constexpr std::uint16_t kInfoB3ParameterNotSupported = 0x3006;
// For protocols that may each be supported alone but cannot be stacked in the requested way.
inline constexpr std::uint16_t kInfoBCombinationNotSupported = 0x3007;
inline constexpr std::uint16_t kInfoNcpiNotSupported = 0x3008;
inline constexpr std::uint16_t kInfoCipUnknown = 0x3009;
inline constexpr std::uint16_t kInfoFlagsNotSupported = 0x300A;
inline constexpr std::uint16_t kInfoFacilityNotSupported = 0x300B;
inline constexpr std::uint16_t kInfoDataLengthNotSupported = 0x300C;
inline constexpr std::uint16_t kInfoResetNotSupported = 0x300D;

// ---- reason values (DISCONNECT_IND, DISCONNECT_B3_IND) ----
inline constexpr std::uint16_t kReasonNoCause = 0x0000;
inline constexpr std::uint16_t kReasonLayer1 = 0x3301;
inline constexpr std::uint16_t kReasonLayer2 = 0x3302;
inline constexpr std::uint16_t kReasonLayer3 = 0x3303;
// The call was not lost: another application took it, so this one only has to clean up its own
// state.
inline constexpr std::uint16_t kReasonAnotherApplication = 0x3304;
// T.30 (Reason_B3)
inline constexpr std::uint16_t kReasonFaxNotG3 = 0x3311;
inline constexpr std::uint16_t kReasonFaxTraining = 0x3312;
inline constexpr std::uint16_t kReasonFaxTransferMode = 0x3313;
inline constexpr std::uint16_t kReasonFaxRemoteAbort = 0x3314;
inline constexpr std::uint16_t kReasonFaxRemoteProcedure = 0x3315;
inline constexpr std::uint16_t kReasonFaxTxUnderflow = 0x3316;
inline constexpr std::uint16_t kReasonFaxRxOverflow = 0x3317;
inline constexpr std::uint16_t kReasonFaxLocalAbort = 0x3318;
inline constexpr std::uint16_t kReasonFaxIllegalParameter = 0x3319;
// Network causes: 0x3480 + the Q.850 cause value.
inline constexpr std::uint16_t kReasonNetworkBase = 0x3480;
constexpr std::uint16_t ReasonFromCause(std::uint8_t cause) {
  // The base has its low seven bits clear, so OR acts as addition and the result stays within
  // 0x3480 to 0x34FF. The mask drops bit 7, which in a raw cause octet is the extension bit: 0x10
  // and 0x90 both give 0x3490, normal clearing.
  return static_cast<std::uint16_t>(kReasonNetworkBase | (cause & 0x7F));
}
// The network reasons from here on equal ReasonFromCause of the decimal causes 1, 3, 6, 16 and so
// on, and are spelled out so that they can be compared by name. An unlisted cause still yields a
// valid reason through the function.
inline constexpr std::uint16_t kReasonUnallocatedNumber = 0x3481;
inline constexpr std::uint16_t kReasonNoRouteToDestination = 0x3483;
inline constexpr std::uint16_t kReasonChannelUnacceptable = 0x3486;
// Cause 16, the regular end of a call. It is not zero, so a nonzero reason alone does not show a
// failure.
inline constexpr std::uint16_t kReasonNormalClearing = 0x3490;
inline constexpr std::uint16_t kReasonUserBusy = 0x3491;
inline constexpr std::uint16_t kReasonNoUserResponding = 0x3492;
inline constexpr std::uint16_t kReasonNoAnswer = 0x3493;
inline constexpr std::uint16_t kReasonCallRejected = 0x3495;
inline constexpr std::uint16_t kReasonNonSelectedUser = 0x349A;
inline constexpr std::uint16_t kReasonDestinationOutOfOrder = 0x349B;
inline constexpr std::uint16_t kReasonInvalidNumberFormat = 0x349C;
inline constexpr std::uint16_t kReasonFacilityRejected = 0x349D;
inline constexpr std::uint16_t kReasonNormalUnspecified = 0x349F;
// 0xA2 is 0x80 + 34, the network's cause for no circuit or channel being available.
inline constexpr std::uint16_t kReasonNoChannel = 0x34A2;
inline constexpr std::uint16_t kReasonNetworkOutOfOrder = 0x34A6;
inline constexpr std::uint16_t kReasonTemporaryFailure = 0x34A9;
inline constexpr std::uint16_t kReasonRequestedChannelNotAvailable = 0x34AC;
inline constexpr std::uint16_t kReasonIncompatibleDestination = 0x34D8;
inline constexpr std::uint16_t kReasonRecoveryOnTimer = 0x34E6;
inline constexpr std::uint16_t kReasonProtocolError = 0x34EF;
// Modem (Reason_B3)
inline constexpr std::uint16_t kReasonModemNormalEnd = 0x3500;
// As with network reasons, the regular modem end just above is nonzero (0x3500) and has to be told
// apart from the failures that begin here.
inline constexpr std::uint16_t kReasonModemCarrierLost = 0x3501;
inline constexpr std::uint16_t kReasonModemNoAnswer = 0x350A;
inline constexpr std::uint16_t kReasonModemNoConnect = 0x350D;
inline constexpr std::uint16_t kReasonModemHandshake = 0x3510;

// ---- Reject of CONNECT_RESP (CONNECT_B3_RESP: 0 accept, other reject) ----
inline constexpr std::uint16_t kRejectAccept = 0;
// Ignoring leaves the call to other applications or terminals, while the values from 2 on actively
// refuse it.
inline constexpr std::uint16_t kRejectIgnore = 1;
// The reject numbers do not follow the cause values: busy is 3 here but cause 17 (0x3491) as a
// reason, and channel unacceptable is 6 here and 0x3486 there. Converting between them needs a
// case for each value.
inline constexpr std::uint16_t kRejectNormalClearing = 2;
inline constexpr std::uint16_t kRejectUserBusy = 3;
inline constexpr std::uint16_t kRejectNoChannel = 4;
inline constexpr std::uint16_t kRejectFacilityRejected = 5;
inline constexpr std::uint16_t kRejectChannelUnacceptable = 6;
inline constexpr std::uint16_t kRejectIncompatibleDestination = 7;
inline constexpr std::uint16_t kRejectDestinationOutOfOrder = 8;

// ---- CIP values (bit n of a CIP mask is CIP value n) ----
inline constexpr std::uint16_t kCipAny = 0;
inline constexpr std::uint16_t kCipSpeech = 1;
inline constexpr std::uint16_t kCipUnrestrictedDigital = 2;
inline constexpr std::uint16_t kCipRestrictedDigital = 3;
inline constexpr std::uint16_t kCipAudio3k1 = 4;
inline constexpr std::uint16_t kCipAudio7k = 5;
inline constexpr std::uint16_t kCipVideo = 6;
inline constexpr std::uint16_t kCipPacketMode = 7;
inline constexpr std::uint16_t kCipRateAdaptation56k = 8;
inline constexpr std::uint16_t kCipUnrestrictedDigitalTones = 9;
// From 16 on a value describes the bearer together with a high-layer service, where 1 to 9
// describe the bearer alone. One call can therefore fit two values, such as 3.1 kHz audio (4) and
// group 3 fax (17).
inline constexpr std::uint16_t kCipTelephony = 16;
inline constexpr std::uint16_t kCipFaxG3 = 17;
inline constexpr std::uint16_t kCipFaxG4Class1 = 18;
inline constexpr std::uint16_t kCipTeletexMixed = 19;
inline constexpr std::uint16_t kCipTeletexProcessable = 20;
inline constexpr std::uint16_t kCipTeletexBasic = 21;
inline constexpr std::uint16_t kCipVideotex = 22;
inline constexpr std::uint16_t kCipTelex = 23;
inline constexpr std::uint16_t kCipX400 = 24;
inline constexpr std::uint16_t kCipX200 = 25;
inline constexpr std::uint16_t kCipTelephony7k = 26;
inline constexpr std::uint16_t kCipVideoTelephonyFirst = 27;
inline constexpr std::uint16_t kCipVideoTelephonySecond = 28;
// The bound is needed because shifting a 32-bit value by 32 or more is undefined; such a CIP gives
// an empty mask that matches nothing. Telephony (16) gives 0x00010000. kCipAny gives bit 0, which
// does not include the other bits, so a match test has to check that bit as well as the call's
// own.
constexpr std::uint32_t CipMaskBit(std::uint16_t cip) { return cip < 32 ? 1u << cip : 0; }

// ---- Info mask of LISTEN_REQ ----
inline constexpr std::uint32_t kInfoMaskCause = 1u << 0;
// The mask bits are combined with OR. Each one switches on a kind of INFO_IND, so an application
// that sets none must not wait for such messages.
inline constexpr std::uint32_t kInfoMaskDateTime = 1u << 1;
inline constexpr std::uint32_t kInfoMaskDisplay = 1u << 2;
inline constexpr std::uint32_t kInfoMaskUserUser = 1u << 3;
inline constexpr std::uint32_t kInfoMaskCallProgression = 1u << 4;
inline constexpr std::uint32_t kInfoMaskFacility = 1u << 5;
inline constexpr std::uint32_t kInfoMaskCharging = 1u << 6;
inline constexpr std::uint32_t kInfoMaskCalledPartyNumber = 1u << 7;
inline constexpr std::uint32_t kInfoMaskChannelInformation = 1u << 8;
// Unlike its neighbours this bit also affects call handling: it permits a B3 connection before the
// call is active, for example to hear tones sent in-band.
inline constexpr std::uint32_t kInfoMaskEarlyB3Connect = 1u << 9;
inline constexpr std::uint32_t kInfoMaskRedirecting = 1u << 10;
// Bit 11 has no name here, so this is 1u << 12 (0x1000) and not the next bit after redirecting.
inline constexpr std::uint32_t kInfoMaskSendingComplete = 1u << 12;

// ---- Info number of INFO_IND ----
inline constexpr std::uint16_t kInfoNumberCharge = 0x4000;   // low byte 0: charge units, else currency
// The two top bits choose how the number is read: bit 15 a message type, bit 14 a charge, neither
// an information element. An incoming CONNECT is reported as 0x8000 | 0x07 = 0x8007.
inline constexpr std::uint16_t kInfoNumberMessage = 0x8000;  // low byte: message type
inline constexpr std::uint8_t kMessageTypeCallProceeding = 0x02;
inline constexpr std::uint8_t kMessageTypeConnect = 0x07;

// ---- Facility selectors ----
inline constexpr std::uint16_t kFacilityHandset = 0;
// The selector decides how the facility parameter behind it is laid out, so the two have to be
// chosen and parsed together.
inline constexpr std::uint16_t kFacilityDtmf = 1;
inline constexpr std::uint16_t kFacilityV42bis = 2;
inline constexpr std::uint16_t kFacilitySupplementary = 3;

// ---- DATA_B3 flags ----
inline constexpr std::uint16_t kFlagQualifier = 1u << 0;
inline constexpr std::uint16_t kFlagMoreData = 1u << 1;
inline constexpr std::uint16_t kFlagDeliveryConfirmation = 1u << 2;
inline constexpr std::uint16_t kFlagExpedited = 1u << 3;
// Shares bit 4 with kFlagBreak. The flags word alone cannot tell them apart; the subcommand must
// be known first.
inline constexpr std::uint16_t kFlagUiFrame = 1u << 4;   // REQ
inline constexpr std::uint16_t kFlagBreak = 1u << 4;     // IND
inline constexpr std::uint16_t kFlagFramingError = 1u << 15;

// ---- B protocols ----
inline constexpr std::uint16_t kB1Hdlc = 0;
inline constexpr std::uint16_t kB1Transparent = 1;
inline constexpr std::uint16_t kB1V110Async = 2;
inline constexpr std::uint16_t kB1V110Sync = 3;
// Protocol numbers count separately for each layer. T.30 happens to be 4 in B1, B2 and B3, but 1
// is transparent in B1 and B2 and T.90 in B3, so a number means nothing without its layer.
inline constexpr std::uint16_t kB1T30 = 4;
inline constexpr std::uint16_t kB1HdlcInverted = 5;
inline constexpr std::uint16_t kB1Transparent56 = 6;
inline constexpr std::uint16_t kB1ModemNegotiation = 7;
inline constexpr std::uint16_t kB1ModemAsync = 8;
inline constexpr std::uint16_t kB1ModemSync = 9;

// Zero in all three layers selects HDLC, X.75 and transparent, so zeroed protocol words are a
// valid choice and not a missing one.
inline constexpr std::uint16_t kB2X75 = 0;
inline constexpr std::uint16_t kB2Transparent = 1;
inline constexpr std::uint16_t kB2Sdlc = 2;
inline constexpr std::uint16_t kB2LapdX25 = 3;
inline constexpr std::uint16_t kB2T30 = 4;
inline constexpr std::uint16_t kB2Ppp = 5;
inline constexpr std::uint16_t kB2TransparentNoFramingErrors = 6;
inline constexpr std::uint16_t kB2ModemNegotiation = 7;
inline constexpr std::uint16_t kB2X75V42bis = 8;
inline constexpr std::uint16_t kB2V120Async = 9;
inline constexpr std::uint16_t kB2V120AsyncV42bis = 10;
inline constexpr std::uint16_t kB2V120Transparent = 11;
inline constexpr std::uint16_t kB2LapdFreeSapi = 12;
inline constexpr std::uint16_t kB2Xvin1 = 0x81;  // the maker's bundling protocols
inline constexpr std::uint16_t kB2Xvin2 = 0x82;
inline constexpr std::uint16_t kB2Xvin3 = 0x83;
inline constexpr std::uint16_t kB2Xvin4 = 0x84;

inline constexpr std::uint16_t kB3Transparent = 0;
inline constexpr std::uint16_t kB3T90 = 1;
inline constexpr std::uint16_t kB3X25Dte = 2;
inline constexpr std::uint16_t kB3X25Dce = 3;
inline constexpr std::uint16_t kB3T30 = 4;
inline constexpr std::uint16_t kB3T30Extended = 5;
inline constexpr std::uint16_t kB3Modem = 7;
inline constexpr std::uint16_t kB3IsoAuto = 0x81;  // the maker's protocols
inline constexpr std::uint16_t kB3Xvin2 = 0x82;
inline constexpr std::uint16_t kB3X75Mlp = 0x85;
// A B3 word above 255 carries the bundle's MLP reference in its high byte.
constexpr std::uint16_t B3WithMlpReference(std::uint8_t b3, std::uint8_t reference) {
  // Every B3 constant above fits in one byte, so the halves cannot overlap. kB3X75Mlp with
  // reference 3 becomes 0x0385, and reference 0 leaves the plain protocol. A received word has to
  // be reduced to its low byte before it is compared with those constants.
  return static_cast<std::uint16_t>(b3 | (reference << 8));
}

}  // namespace capi
