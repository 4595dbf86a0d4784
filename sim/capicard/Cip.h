#pragma once
// CIP values of CAPI 2.0 and the bearer capability and high-layer
// compatibility each stands for.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim::capicard {

struct Service {
  std::vector<std::uint8_t> bearer;
  std::vector<std::uint8_t> highLayer;
};

// The service of a CIP value; none for 0 (no predefined profile) and for
// values CAPI does not assign.
std::optional<Service> ServiceOfCip(std::uint16_t cip);

// The CIP value of an incoming call from its bearer capability and high-layer
// compatibility; 0 when they match no predefined profile.
std::uint16_t CipOfCall(std::span<const std::uint8_t> bearer, std::span<const std::uint8_t> highLayer);

}  // namespace sim::capicard
