#pragma once
// Values of the ISDN network layer (Q.931 / Q.850) that the exchange and the
// terminals share: cause values, information-element contents of the usual
// bearer capabilities and high-layer compatibilities.
#include <cstdint>
#include <vector>

namespace sim::isdn {

// Q.850 cause values (without the extension bit).
namespace cause {
constexpr std::uint8_t kNone = 0;
constexpr std::uint8_t kUnallocatedNumber = 1;
constexpr std::uint8_t kChannelUnacceptable = 6;
constexpr std::uint8_t kNormalClearing = 16;
constexpr std::uint8_t kUserBusy = 17;
constexpr std::uint8_t kNoUserResponding = 18;
constexpr std::uint8_t kNoAnswer = 19;
constexpr std::uint8_t kCallRejected = 21;
constexpr std::uint8_t kNonSelectedUserClearing = 26;
constexpr std::uint8_t kDestinationOutOfOrder = 27;
constexpr std::uint8_t kInvalidNumberFormat = 28;
constexpr std::uint8_t kFacilityRejected = 29;
constexpr std::uint8_t kNormalUnspecified = 31;
constexpr std::uint8_t kNoCircuitAvailable = 34;
constexpr std::uint8_t kTemporaryFailure = 41;
constexpr std::uint8_t kRequestedChannelNotAvailable = 44;
constexpr std::uint8_t kBearerNotImplemented = 65;
constexpr std::uint8_t kIncompatibleDestination = 88;
constexpr std::uint8_t kMandatoryIeMissing = 96;
constexpr std::uint8_t kRecoveryOnTimerExpiry = 102;
}  // namespace cause

// Cause locations (octet 3 of the cause element).
namespace location {
constexpr std::uint8_t kUser = 0;
constexpr std::uint8_t kLocalNetwork = 2;  // public network serving the local user
}  // namespace location

// Information transfer capability (octet 3 of the bearer capability, low 5 bits).
namespace transfer {
constexpr std::uint8_t kSpeech = 0x00;
constexpr std::uint8_t kUnrestrictedDigital = 0x08;
constexpr std::uint8_t kRestrictedDigital = 0x09;
constexpr std::uint8_t kAudio3k1 = 0x10;
constexpr std::uint8_t kUnrestrictedWithTones = 0x11;
constexpr std::uint8_t kVideo = 0x18;
}  // namespace transfer

// Bearer capability contents (octet 3 on) of the common services.
inline std::vector<std::uint8_t> SpeechBearer() { return {0x80, 0x90, 0xA3}; }
inline std::vector<std::uint8_t> Audio3k1Bearer() { return {0x90, 0x90, 0xA3}; }
inline std::vector<std::uint8_t> DigitalBearer() { return {0x88, 0x90}; }

// High-layer compatibility contents (octet 3 on).
inline std::vector<std::uint8_t> TelephonyHlc() { return {0x91, 0x81}; }
inline std::vector<std::uint8_t> FaxG3Hlc() { return {0x91, 0x84}; }

}  // namespace sim::isdn
