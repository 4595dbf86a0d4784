#pragma once
// Length-prefixed strings as the Mac records and resources keep them.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/cf/MacTypes.h"

namespace capibundle {

inline std::string PToString(ConstStringPtr p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

// Stores text in a buffer of room bytes (length byte included), cut to
// room - 1 characters and to 255.
inline void StringToP(std::string_view text, StringPtr out, std::size_t room) {
  if (!out || room == 0) return;
  std::size_t n = std::min<std::size_t>({text.size(), room - 1, std::size_t{255}});
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, text.data(), n);
}

// A NUL-terminated field of a record: the text before the first NUL, never
// reading past the field.
inline std::string FieldText(const UInt8* field, std::size_t fieldSize) {
  const char* c = reinterpret_cast<const char*>(field);
  return std::string(c, strnlen(c, fieldSize));
}

}  // namespace capibundle
