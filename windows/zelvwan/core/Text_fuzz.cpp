// The format engine and the ring buffer fed with arbitrary formats,
// arguments and texts: output stays inside its buffers and terminated.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "windows/zelvwan/core/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t cut = data[0] % size;
  std::string format(reinterpret_cast<const char*>(data + 1), cut > 0 ? cut - 1 : 0);
  std::string text(reinterpret_cast<const char*>(data + cut), size - cut);
  std::u16string wide(text.begin(), text.end());
  std::uint32_t n = 0;
  if (size >= 4) std::memcpy(&n, data + size - 4, 4);
  std::size_t room = 1 + data[1] % 300;
  std::vector<char> out(room + 8, 'G');
  std::size_t len = zelvwan::SPrintf(out.data(), room, format.c_str(), n, text.c_str(), -static_cast<int>(n),
                                     wide.c_str(), static_cast<const void*>(data), static_cast<char>(n));
  if (len >= room || out[len] != 0 || out[room] != 'G') __builtin_trap();
  return 0;
}
