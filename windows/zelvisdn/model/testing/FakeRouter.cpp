/*
 * Plays a driver's routing table behind the fake configuration device, by way of two callbacks
 * that the constructor sets in its control block. Decide runs first and accepts or refuses an
 * added or replaced route; Answer runs when the block is read back, carries out the remaining
 * routing and accounting functions and writes their result word. Both share the routes and lines,
 * keyed by route id, and pass over requests for other controllers. The callbacks hold a plain
 * pointer to the router, so it must outlive their use.
 */
#include "windows/zelvisdn/model/testing/FakeRouter.h"

#include <cstdlib>
#include <cstring>

#include "platform/nt/NtDef.h"
#include "windows/include/DriverConfig.h"

namespace zelvisdn::testing {

namespace {

// The fields of a RoutingInfo text: each between double quotes.
bool ParseRoute(const std::uint8_t* block, std::array<std::string, 14>& fields) {
  const char* text = reinterpret_cast<const char*>(block + zelv::kCfgRouteText);
  std::string info(text, strnlen(text, zelv::kDriverConfigBlockSize - zelv::kCfgRouteText));
  std::size_t at = 0;
  for (auto& field : fields) {
    // For a text starting with "3","Office" the first pass finds quotes at 0 and 2, stores 3 and
    // goes on at 3. Fewer than 14 quoted fields make the whole text invalid.
    std::size_t open = info.find('"', at);
    std::size_t close = open == std::string::npos ? open : info.find('"', open + 1);
    if (close == std::string::npos) return false;
    field = info.substr(open + 1, close - open - 1);
    at = close + 1;
  }
  return !fields[0].empty();
}

int LineOf(const std::uint8_t* block) { return zelv::detail::Get16(block + zelv::kCfgLineId); }

}  // namespace

FakeRouter::FakeRouter(FakeConfigControl& device, std::uint16_t controller) : controller_(controller) {
  device.decide = [this](std::uint16_t fctn, const std::uint8_t* block) { return Decide(fctn, block); };
  device.writeBack = [this](std::uint16_t fctn, std::uint8_t* block) { Answer(fctn, block); };
}

NTSTATUS FakeRouter::Decide(std::uint16_t fctn, const std::uint8_t* block) {
  if (zelv::detail::Get16(block + 14) != controller_) return STATUS_SUCCESS;
  if (fctn != zelv::CFG_FCTN_ROUTING_ADD && fctn != zelv::CFG_FCTN_ROUTING_REPLACE) return STATUS_SUCCESS;
  std::array<std::string, 14> fields;
  if (!ParseRoute(block, fields)) return STATUS_UNSUCCESSFUL;
  int id = std::atoi(fields[0].c_str());
  bool known = routes.count(id) != 0;
  // A new route needs a free id, a replaced one a known id.
  if (known != (fctn == zelv::CFG_FCTN_ROUTING_REPLACE)) return STATUS_UNSUCCESSFUL;
  routes[id] = fields;
  // This creates the line of a new id; a replaced route keeps its counters and connection.
  lines[id];
  return STATUS_SUCCESS;
}

std::uint16_t FakeRouter::Dial(int id) {
  if (!routes.count(id)) return kIllegalLine;
  if (dialInfo) return dialInfo;
  Line& line = lines[id];
  unsigned long maxUnits = std::strtoul(routes[id][8].c_str(), nullptr, 10);
  // A limit of 0 means none. With a limit of 10, a line at 9 units may still dial and one at 10 is
  // refused.
  if (maxUnits && line.counters[0] >= maxUnits) return kAccountingExceeded;
  // Dialling a line that is already connected is not counted again.
  if (!line.connected) ++line.counters[2];
  line.connected = true;
  return 0;
}

// The device calls this only for a successful request with room for a full block, so a delete or
// dial sent without an output buffer changes nothing here.
void FakeRouter::Answer(std::uint16_t fctn, std::uint8_t* block) {
  if (zelv::detail::Get16(block + 14) != controller_) return;
  int id = LineOf(block);
  std::uint16_t result = 0;
  switch (fctn) {
    case zelv::CFG_FCTN_ROUTING_DELETE:
      result = routes.erase(id) ? 0 : 1;
      lines.erase(id);
      break;
    case zelv::CFG_FCTN_ROUTING_STATE: result = lines.count(id) && lines[id].connected ? 1 : 0; break;
    case zelv::CFG_FCTN_ROUTING_DIAL: result = Dial(id); break;
    case zelv::CFG_FCTN_ROUTING_DROP:
      if (lines.count(id)) lines[id].connected = false;
      result = routes.count(id) ? 0 : kIllegalLine;
      break;
    case zelv::CFG_FCTN_ACCOUNT_STATE:
      if (!lines.count(id)) {
        result = 1;
        break;
      }
      // The four counters go to offsets 20, 24, 28 and 32.
      for (std::size_t i = 0; i < 4; ++i) zelv::detail::Put32(block + 20 + 4 * i, lines[id].counters[i]);
      break;
    case zelv::CFG_FCTN_ACCOUNT_RESET:
      if (lines.count(id))
        lines[id].counters = {};
      else
        result = 1;
      break;
    // Returning here leaves the device's preset result word in place, also for added and replaced
    // routes.
    default: return;
  }
  zelv::detail::Put16(block + zelv::kCfgResult, result);
}

}  // namespace zelvisdn::testing
