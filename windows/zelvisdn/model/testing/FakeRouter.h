#pragma once
// A router controller as the control panel's pages reach it through the
// configuration device: the routes it took (their RoutingInfo fields),
// the connection of each route's line, dialled and dropped on request, and
// the line's charge counters. A dial over the route's charge-unit limit is
// refused with 0x9900.
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "windows/zelvisdn/model/testing/FakeConfigDevice.h"

namespace zelvisdn::testing {

class FakeRouter {
 public:
  static constexpr std::uint16_t kAccountingExceeded = 0x9900;
  static constexpr std::uint16_t kIllegalLine = 0x2002;

  struct Line {
    bool connected = false;
    std::array<std::uint32_t, 4> counters{};  // charge units, seconds, connections, charges
  };

  // Answers the routing and accounting functions for that controller
  // (others as the device does); takes the device's decide and writeBack.
  explicit FakeRouter(FakeConfigControl& device, std::uint16_t controller = 1);

  std::map<int, std::array<std::string, 14>> routes;  // by route id
  std::map<int, Line> lines;                          // by route id
  std::uint16_t dialInfo = 0;  // answered to every dial when not 0 (the network's cause)

 private:
  NTSTATUS Decide(std::uint16_t fctn, const std::uint8_t* block);
  void Answer(std::uint16_t fctn, std::uint8_t* block);
  std::uint16_t Dial(int id);
  std::uint16_t controller_;
};

}  // namespace zelvisdn::testing
