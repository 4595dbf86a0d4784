#pragma once
// The PCI ids of the maker's cards as the cards report them.
#include <cstdint>

namespace sim::pcicards {

inline constexpr std::uint16_t kPciVendorId = 0x1A7E;
inline constexpr std::uint16_t kDeviceVintorraPci = 0x0110;  // Vintorra PCI and Orvalith PCI (one hardware line)
inline constexpr std::uint16_t kDeviceOxv3 = 0x0120;         // Vintorra SL V3
inline constexpr std::uint16_t kDeviceOxv3Orvalith = 0x0121; // Orvalith PS
inline constexpr std::uint16_t kDeviceBrisotta = 0x0130;

}  // namespace sim::pcicards
