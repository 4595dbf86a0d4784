// Resource forks come from files the user chooses.
#include <cstddef>
#include <cstdint>

#include "platform/carbon/ResourceFile.h"

// A fork that decodes must decode again once encoded, with the same list of types. Input that is
// refused just returns 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<UInt8> bytes(data, data + size);
  if (auto fork = carbon::DecodeResourceFork(bytes)) {
    auto again = carbon::DecodeResourceFork(carbon::EncodeResourceFork(*fork));
    if (!again || again->Types() != fork->Types()) __builtin_trap();
  }
  return 0;
}
