#pragma once
// The firmware images of the maker's PCI and PC cards, the files in the
// drivers folder. The driver loads a file into card memory from card
// address 0 unchanged (each family in its own word size); the card checks
// the image there when it is told to run, and does not start with an image
// that is short, damaged or of another family.
//
//   0    4 bytes  the family's tag (below)
//   4    u32 BE   body length
//   8    u32 BE   CRC-32 (IEEE, as zip) of the body, with bytes 512-515 of
//                 the image taken as 0
//   12   16 bytes version text, NUL-padded
//   28   4 bytes  0
//   32   the body; bytes 512-515 of the image are 0 in the file: the FIFO
//        cards' driver writes the device id there (big-endian)
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim::pcicards {

using Bytes = std::vector<std::uint8_t>;

enum class ImageFamily {
  kVintorra,    // "VinFW.bin", tag "VPCI"
  kVintorraUs,  // "VinFW_US.bin", tag "VPUS"
  kBrisotta,    // "BrsFW.bin", tag "BRIS"
  kBrisottaVx,  // "BrsVXFW.bin", tag "BRVX"
  kOxv3,        // "VSFW.bin", tag "OXV3"
  kBrindelSl,   // "BSLFW.bin", tag "BSL1"
  kOrvalithM,   // "VSMFW.bin", tag "BSLM"
};

inline constexpr std::size_t kImageHeaderSize = 32;
inline constexpr std::size_t kDeviceIdPlace = 512;
inline constexpr std::size_t kMinImageSize = kDeviceIdPlace + 4;

const char* ImageFileName(ImageFamily family);
// A valid image of the family whose body has bodySize bytes (at least
// what reaches past the device-id place).
Bytes MakeCardImage(ImageFamily family, const std::string& version = "1.00", std::size_t bodySize = 8192);
// What the card's boot code finds in its memory from address 0: the
// image's version text when a valid image of the family lies there.
std::optional<std::string> CheckCardImage(ImageFamily family, std::span<const std::uint8_t> memory);

}  // namespace sim::pcicards
