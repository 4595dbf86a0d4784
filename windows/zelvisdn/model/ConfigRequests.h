#pragma once
// The configuration requests of the control panel: DriverConfigBlocks
// built with every byte a function does not use left zero, texts cut to
// their fields.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/Win32Types.h"
#include "windows/include/DriverConfig.h"
#include "windows/zelvisdn/model/ModelRecords.h"

class CConfigRequest {
 public:
  CConfigRequest(WORD fctn, WORD applId, WORD contr);

  WORD Fctn() const { return zelv::detail::Get16(bytes_.data()); }
  WORD ApplID() const { return zelv::detail::Get16(bytes_.data() + zelv::DriverConfigHeader::kOffsetApplId); }
  WORD Contr() const { return zelv::detail::Get16(bytes_.data() + 14); }
  void PutWord(std::size_t offset, WORD value) { zelv::detail::Put16(bytes_.data() + offset, value); }
  void PutDword(std::size_t offset, DWORD value) { zelv::detail::Put32(bytes_.data() + offset, value); }
  WORD Word(std::size_t offset) const { return zelv::detail::Get16(bytes_.data() + offset); }
  DWORD Dword(std::size_t offset) const { return zelv::detail::Get32(bytes_.data() + offset); }
  // Copies the text into a field of that size, cut so that its NUL fits.
  void PutText(std::size_t offset, std::size_t fieldSize, const std::string& text);
  // The same for a text that runs to the end of the block; false (and the
  // field left empty) when it does not fit whole.
  bool PutWholeText(std::size_t offset, const std::string& text);

  std::uint8_t* Data() { return bytes_.data(); }
  const std::uint8_t* Data() const { return bytes_.data(); }
  static constexpr DWORD Size() { return zelv::kDriverConfigBlockSize; }

 private:
  std::array<std::uint8_t, zelv::kDriverConfigBlockSize> bytes_{};
};

// The COM number of a port name: "COM" (any case) and decimal digits; 0
// for any other name.
WORD ComPortNumber(const std::string& name);

// CFG_FCTN_BPROT, CFG_FCTN_DPROT, CFG_FCTN_DROP_CW: one u32 at +16.
CConfigRequest ValueRequest(WORD fctn, WORD contr, DWORD value);
// CFG_FCTN_MSN_IN and CFG_FCTN_POTS_MSN_IN.
CConfigRequest MsnInRequest(WORD fctn, WORD contr, const std::string& msn, WORD lineCount);
CConfigRequest CallerIdRequest(WORD contr, WORD line, const std::string& callerId);
// CFG_FCTN_COMPORT for zelvcom; none when the port's name has no COM number.
std::optional<CConfigRequest> ComPortRequest(WORD contr, const ComPortEntry& port, const std::string& callerId);
// CFG_FCTN_SMS: the first 39 centres in their order.
CConfigRequest SmsRequest(const std::vector<SmsCentreEntry>& centres);
// CFG_FCTN_ROUTING_ADD or _REPLACE; none when the route text does not fit the block.
std::optional<CConfigRequest> RouteRequest(WORD fctn, WORD contr, const RoutingEntry& route);
