#pragma once
// Constants that the Windows deliverables share and that no platform fixes:
// chosen once here and used by every driver that needs them.
#include <cstdint>

namespace zelv {

// The maker's CAPI manufacturer id: the u32 ManuID of every MANUFACTURER
// message of the maker (in memory, little-endian, the octets read "ZELV").
inline constexpr std::uint32_t kCapiManufacturerId = 0x564C455A;

// Driver negotiation (OID_PRIVATE_NEGOTIATE): a protocol driver sends the
// request word and accepts the adapter only when it gets the answer word.
inline constexpr std::uint32_t kNegotiateRequestWord = 0x5A574E31;
inline constexpr std::uint32_t kNegotiateAnswerWord = 0x31AC0436;
inline constexpr std::uint32_t kNegotiateVersion = 2;

// The serial number every controller reports: seven digits and a NUL.
inline constexpr char kSerialNumberText[8] = "1000436";
static_assert(sizeof(kSerialNumberText) == 8);

// Driver numbers: the ApplID of every CAPI message between the kernel drivers.
inline constexpr std::uint16_t kDriverDialup = 1;    // zelvwan's own dial-up client
inline constexpr std::uint16_t kDriverZelvcom = 2;   // zelvcom
inline constexpr std::uint16_t kDriverZelvCapi = 3;  // ZelvCAPI
inline constexpr std::uint16_t kDriverCount = 8;     // per-driver tables have 8 entries

// Message number of messages zelvwan or an adapter layer makes itself.
inline constexpr std::uint16_t kOwnMessageNumber = 0x4711;

// The maker's USB ids (as the Mac kernel extensions match them): the
// Vintorra USB adapter's device keys are Enum\USB\Vid_0a81&Pid_1000\<serial>.
inline constexpr std::uint16_t kUsbVendorId = 0x0A81;
inline constexpr std::uint16_t kUsbProductVintorra = 0x1000;

// PCI ids of the maker's cards.
inline constexpr std::uint16_t kPciVendorId = 0x1A7E;
inline constexpr std::uint16_t kPciDeviceVintorra = 0x0110;      // Vintorra PCI and Orvalith PCI
inline constexpr std::uint16_t kPciDeviceOxv3 = 0x0120;          // Vintorra SL V3
inline constexpr std::uint16_t kPciDeviceOxv3Orvalith = 0x0121;  // Orvalith PS
inline constexpr std::uint16_t kPciDeviceBrisotta = 0x0130;

// Event-log ids of the drivers' start messages.
inline constexpr std::uint32_t kEventWanDriverStarted = 0x40070001;

}  // namespace zelv
