/*
 * Builds synthetic firmware images for PCI card families and recognises them again in a card's
 * memory. The header holds a four-byte family tag, then big-endian body length and CRC, then the
 * version text; the CRC covers only the body. MakeCardImage and CheckCardImage share Tag and
 * BodyCrc, so a layout change must reach both.
 */
#include "sim/pcicards/CardImage.h"

#include <cstring>

#include "sim/usbadapter/Firmware.h"
#include "sim/usbadapter/Frame.h"

namespace sim::pcicards {

namespace {

const char* Tag(ImageFamily f) {
  switch (f) {
    case ImageFamily::kVintorra: return "VPCI";
    case ImageFamily::kVintorraUs: return "VPUS";
    case ImageFamily::kBrisotta: return "BRIS";
    case ImageFamily::kBrisottaVx: return "BRVX";
    case ImageFamily::kOxv3: return "OXV3";
    case ImageFamily::kBrindelSl: return "BSL1";
    case ImageFamily::kOrvalithM: return "BSLM";
  }
  return "????";
}

// The CRC over the body with the device-id place as 0.
std::uint32_t BodyCrc(std::span<const std::uint8_t> image, std::size_t end) {
  // Works on a copy, so the caller's image keeps its device id, and writing an id there later
  // leaves the CRC valid.
  Bytes body(image.begin() + kImageHeaderSize, image.begin() + static_cast<std::ptrdiff_t>(end));
  std::memset(body.data() + (kDeviceIdPlace - kImageHeaderSize), 0, 4);
  return usbadapter::Crc32(body);
}

}  // namespace

const char* ImageFileName(ImageFamily f) {
  switch (f) {
    case ImageFamily::kVintorra: return "VinFW.bin";
    case ImageFamily::kVintorraUs: return "VinFW_US.bin";
    case ImageFamily::kBrisotta: return "BrsFW.bin";
    case ImageFamily::kBrisottaVx: return "BrsVXFW.bin";
    case ImageFamily::kOxv3: return "VSFW.bin";
    case ImageFamily::kBrindelSl: return "BSLFW.bin";
    case ImageFamily::kOrvalithM: return "VSMFW.bin";
  }
  return "";
}

Bytes MakeCardImage(ImageFamily family, const std::string& version, std::size_t bodySize) {
  if (bodySize < kMinImageSize - kImageHeaderSize) bodySize = kMinImageSize - kImageHeaderSize;
  Bytes image(kImageHeaderSize + bodySize, 0);
  std::memcpy(image.data(), Tag(family), 4);
  std::uint32_t x = 0x2545F491u;
  for (std::size_t i = kImageHeaderSize; i < image.size(); ++i) {
    // The fixed seed makes the body repeatable: equal sizes give equal bytes, whatever the family
    // or version.
    x = x * 1103515245u + 12345u;
    image[i] = static_cast<std::uint8_t>(x >> 16);
  }
  std::memset(image.data() + kDeviceIdPlace, 0, 4);
  usbadapter::PutBE32(&image[4], static_cast<std::uint32_t>(bodySize));
  usbadapter::PutBE32(&image[8], BodyCrc(image, image.size()));
  // Longer versions are cut to 15 characters, so byte 27 is left for the terminating NUL.
  for (std::size_t i = 0; i < version.size() && i < 15; ++i) image[12 + i] = static_cast<std::uint8_t>(version[i]);
  return image;
}

std::optional<std::string> CheckCardImage(ImageFamily family, std::span<const std::uint8_t> memory) {
  if (memory.size() < kMinImageSize || std::memcmp(memory.data(), Tag(family), 4) != 0) return std::nullopt;
  std::size_t length = usbadapter::GetBE32(memory, 4);
  // Memory may extend past the image. Subtracting the header size, rather than adding it to an
  // unchecked length, avoids overflow.
  if (length > memory.size() - kImageHeaderSize || kImageHeaderSize + length < kMinImageSize) return std::nullopt;
  if (BodyCrc(memory, kImageHeaderSize + length) != usbadapter::GetBE32(memory, 8)) return std::nullopt;
  std::string version;
  for (std::size_t i = 12; i < 28 && memory[i]; ++i) version += static_cast<char>(memory[i]);
  return version;
}

}  // namespace sim::pcicards
