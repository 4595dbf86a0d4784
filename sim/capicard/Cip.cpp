/*
 * Translates between CIP numbers and the ISDN elements they stand for. One direction looks a
 * number up in a fixed table and copies out its two octet strings; the other classifies a received
 * call from masked octets and does not consult the table, so a change to one must be carried over
 * to the other by hand. Not every number survives a round trip: 5 and 9 share the bearer 91 90,
 * which comes back as 9.
 */
#include "sim/capicard/Cip.h"

namespace sim::capicard {

namespace {

struct Entry {
  std::uint16_t cip;
  std::vector<std::uint8_t> bearer;
  std::vector<std::uint8_t> highLayer;
};

const std::vector<Entry>& Table() {
  static const std::vector<Entry> table = {
      {1, {0x80, 0x90, 0xA3}, {}},
      {2, {0x88, 0x90}, {}},
      {3, {0x89, 0x90}, {}},
      {4, {0x90, 0x90, 0xA3}, {}},
      {5, {0x91, 0x90}, {}},
      {6, {0x98, 0x90}, {}},
      {7, {0x88, 0xC0, 0xC6, 0xE6}, {}},
      {8, {0x88, 0x90, 0x21, 0x8F}, {}},
      {9, {0x91, 0x90}, {}},
      {16, {0x80, 0x90, 0xA3}, {0x91, 0x81}},
      {17, {0x90, 0x90, 0xA3}, {0x91, 0x84}},
      {18, {0x88, 0x90}, {0x91, 0xA1}},
      {19, {0x88, 0x90}, {0x91, 0xA4}},
      {20, {0x88, 0x90}, {0x91, 0xA8}},
      {21, {0x88, 0x90}, {0x91, 0xB1}},
      {22, {0x88, 0x90}, {0x91, 0xB2}},
      {23, {0x88, 0x90}, {0x91, 0xB5}},
      {24, {0x88, 0x90}, {0x91, 0xB8}},
      {25, {0x88, 0x90}, {0x91, 0xC1}},
      {26, {0x91, 0x90}, {0x91, 0x81}},
      {27, {0x91, 0x90}, {0x91, 0x60, 0x81}},
      {28, {0x88, 0x90}, {0x91, 0x60, 0x82}},
  };
  return table;
}

}  // namespace

std::optional<Service> ServiceOfCip(std::uint16_t cip) {
  for (const Entry& e : Table()) {
    if (e.cip == cip) return Service{e.bearer, e.highLayer};
  }
  return std::nullopt;
}

std::uint16_t CipOfCall(std::span<const std::uint8_t> bearer, std::span<const std::uint8_t> highLayer) {
  if (bearer.size() < 2) return 0;
  // The mask drops the extension and coding bits. Bearer 88 90 with high layer 91 A4 gives
  // capability 0x08 and characteristic 0x24, hence 19.
  std::uint8_t capability = bearer[0] & 0x1F;
  std::uint8_t mode = bearer[1] & 0x7F;
  // -1 matches no case below, so a missing or one-octet high layer falls through to the plain
  // service.
  int characteristic = highLayer.size() >= 2 ? (highLayer[1] & 0x7F) : -1;
  switch (capability) {
    case 0x00:  // speech
      if (characteristic == 0x01) return 16;
      if (characteristic == 0x04) return 17;
      return 1;
    case 0x10:  // 3.1 kHz audio
      if (characteristic == 0x01) return 16;
      if (characteristic == 0x04) return 17;
      return 4;
    case 0x08:  // unrestricted digital
      // Tested before the high layer, so this mode yields 7 whatever the high layer says.
      if (mode == 0x40) return 7;
      if (bearer.size() >= 4 && (bearer[2] & 0x1F) == 0x01 && (bearer[3] & 0x1F) == 0x0F) return 8;
      switch (characteristic) {
        case 0x21: return 18;
        case 0x24: return 19;
        case 0x28: return 20;
        case 0x31: return 21;
        case 0x32: return 22;
        case 0x35: return 23;
        case 0x38: return 24;
        case 0x41: return 25;
        case 0x60: return 28;
        default: return 2;
      }
    case 0x09:
      return 3;
    case 0x11:  // unrestricted digital with tones (formerly 7 kHz audio)
      if (characteristic == 0x01) return 26;
      if (characteristic == 0x60) return 27;
      return 9;
    case 0x18:
      return 6;
    default:
      return 0;
  }
}

}  // namespace sim::capicard
