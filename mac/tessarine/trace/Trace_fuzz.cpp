// Trace logs and find texts come from outside: any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mac/tessarine/trace/FindText.h"
#include "mac/tessarine/trace/TraceFilter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  tessarine::TTraceFilter filter;
  filter.controllers = data[0] & 1 ? 0x55 : tessarine::traceline::kAllControllers;
  filter.classes = data[0] & 2 ? 0x0F0F : tessarine::traceline::kAllClasses;
  filter.errors = data[1] & 7;
  filter.data = (data[1] & 8) != 0;
  std::vector<char> text(data + 2, data + size), out(text.size());
  UInt32 n = 0;
  tessarine::FilterText(text.data(), out.data(), static_cast<UInt32>(text.size()), &n, filter);
  if (n > text.size()) __builtin_trap();
  std::string all(text.begin(), text.end());
  // A find text is a C string: it ends at its first NUL.
  std::string pattern = all.substr(0, std::min<std::size_t>(all.size(), data[1] % 16)).c_str();
  SInt32 at = tessarine::FindNextIn(all, data[0] % (all.size() + 1), pattern, {(data[0] & 4) != 0, (data[0] & 8) != 0, (data[0] & 16) != 0});
  if (at >= 0 && (static_cast<std::size_t>(at) + pattern.size() > all.size())) __builtin_trap();
  return 0;
}
