/*
 * Builds the fixed-size blocks that carry numbers, COM ports, SMS centres and routes to the
 * drivers. The constructor writes the header into a zeroed array, and the builder functions then
 * fill in the fields of one function. Most texts are cut to their fields, while a port without a
 * usable COM number or a route that does not fit yields no request at all. Sending the finished
 * block is left to the caller.
 */
#include "windows/zelvisdn/model/ConfigRequests.h"

#include <algorithm>
#include <cctype>
#include <cstring>

CConfigRequest::CConfigRequest(WORD fctn, WORD applId, WORD contr) {
  zelv::DriverConfigHeader h;
  h.fctn = fctn;
  h.applId = applId;
  h.contr = contr;
  h.Encode(bytes_);
}

void CConfigRequest::PutText(std::size_t offset, std::size_t fieldSize, const std::string& text) {
  if (offset >= bytes_.size()) return;
  // Keeps the field inside the block, so a field size that is too large cannot reach past its end.
  fieldSize = std::min(fieldSize, bytes_.size() - offset);
  zelv::detail::PutText(bytes_.data() + offset, fieldSize, text.c_str());
}

bool CConfigRequest::PutWholeText(std::size_t offset, const std::string& text) {
  // The NUL needs one byte, hence the + 1. A text with a NUL inside is refused because PutText
  // takes it as a C string and would end it there.
  if (offset >= bytes_.size() || text.size() + 1 > bytes_.size() - offset ||
      text.find('\0') != std::string::npos) {
    // Clears from the offset to the end of the block; with an offset beyond the block, min makes
    // this a length of 0.
    std::memset(bytes_.data() + std::min(offset, bytes_.size()), 0, bytes_.size() - std::min(offset, bytes_.size()));
    return false;
  }
  PutText(offset, bytes_.size() - offset, text);
  return true;
}

WORD ComPortNumber(const std::string& name) {
  // Three letters and at most five digits: value stays at or below 99999 and cannot overflow.
  if (name.size() < 4 || name.size() > 8) return 0;
  for (std::size_t i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
  unsigned value = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    value = value * 10 + static_cast<unsigned>(name[i] - '0');
  }
  // COM65535 is the highest name that passes. COM0 gives 0 as well, and so counts as a name
  // without a number.
  return value > 0xFFFF ? 0 : static_cast<WORD>(value);
}

CConfigRequest ValueRequest(WORD fctn, WORD contr, DWORD value) {
  CConfigRequest r(fctn, zelv::kConfigTargetWan, contr);
  r.PutDword(zelv::kCfgValue, value);
  return r;
}

CConfigRequest MsnInRequest(WORD fctn, WORD contr, const std::string& msn, WORD lineCount) {
  CConfigRequest r(fctn, zelv::kConfigTargetWan, contr);
  r.PutText(zelv::kCfgMsnText, zelv::kCfgMsnTextSize, msn);
  r.PutWord(zelv::kCfgMsnLineCount, lineCount);
  return r;
}

CConfigRequest CallerIdRequest(WORD contr, WORD line, const std::string& callerId) {
  CConfigRequest r(zelv::CFG_FCTN_CALLERID, zelv::kConfigTargetWan, contr);
  r.PutWord(zelv::kCfgCallerLine, line);
  r.PutText(zelv::kCfgCallerText, zelv::TextRoomFrom(zelv::kCfgCallerText), callerId);
  return r;
}

namespace {
void Copy(char* field, std::size_t size, const std::string& text) {
  // Leaves one byte for the NUL: an 80-byte field keeps 79 characters. The size must be at least
  // 1, since size - 1 would wrap round at 0.
  std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}
}  // namespace

std::optional<CConfigRequest> ComPortRequest(WORD contr, const ComPortEntry& port, const std::string& callerId) {
  WORD com = ComPortNumber(port.COMPort);
  if (!com) return std::nullopt;
  CConfigRequest r(zelv::CFG_FCTN_COMPORT, zelv::kConfigTargetCom, contr);
  zelv::CfgComPortData d;
  d.comNumber = com;
  d.protocol = port.Protocol;
  Copy(d.msn, sizeof d.msn, port.MSN);
  Copy(d.callerId, sizeof d.callerId, callerId);
  // For other protocols these fields stay empty, even when the entry still holds modem texts.
  if (port.Protocol == kComProtocolAutoPort) {
    Copy(d.modemComPort, sizeof d.modemComPort, port.ModemComPort);
    Copy(d.modemResetString, sizeof d.modemResetString, port.ModemResetString);
    Copy(d.modemInitString, sizeof d.modemInitString, port.ModemInitString);
    Copy(d.modemDialPrefix, sizeof d.modemDialPrefix, port.ModemDialPrefix);
    Copy(d.modemDialString, sizeof d.modemDialString, port.ModemDialString);
    Copy(d.gsmComPort, sizeof d.gsmComPort, port.GSMComPort);
    Copy(d.gsmResetString, sizeof d.gsmResetString, port.GSMResetString);
    Copy(d.gsmInitString, sizeof d.gsmInitString, port.GSMInitString);
    Copy(d.gsmDialPrefix, sizeof d.gsmDialPrefix, port.GSMDialPrefix);
    Copy(d.gsmDialString, sizeof d.gsmDialString, port.GSMDialString);
  }
  d.Encode({r.Data(), CConfigRequest::Size()});
  return r;
}

CConfigRequest SmsRequest(const std::vector<SmsCentreEntry>& centres) {
  CConfigRequest r(zelv::CFG_FCTN_SMS, zelv::kConfigTargetCom, 1);
  std::size_t n = std::min(centres.size(), zelv::CfgSmsEntry::kMaxEntries);
  for (std::size_t i = 0; i < n; ++i) {
    zelv::CfgSmsEntry e;
    e.protocol = static_cast<std::uint32_t>(centres[i].Protocol);
    Copy(e.prefix, sizeof e.prefix, centres[i].Prefix);
    Copy(e.centre, sizeof e.centre, centres[i].SMSC);
    e.Encode({r.Data() + zelv::CfgSmsEntry::OffsetOf(i), zelv::CfgSmsEntry::kSize});
  }
  return r;
}

std::optional<CConfigRequest> RouteRequest(WORD fctn, WORD contr, const RoutingEntry& route) {
  CConfigRequest r(fctn, zelv::kConfigTargetWan, contr);
  if (!r.PutWholeText(zelv::kCfgRouteText, MakeRouteString(route))) return std::nullopt;
  return r;
}

std::string MakeRouteString(const RoutingEntry& route) {
  std::string text;
  // Each field costs its length plus 3 bytes, for two quotes and a space. An empty field still
  // leaves its quotes, so the fields after it keep their position.
  for (const auto& field : route.Field) text += "\"" + field + "\" ";
  return text;
}
