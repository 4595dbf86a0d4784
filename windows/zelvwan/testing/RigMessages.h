#pragma once
// CAPI messages as the router's tests on a Rig write and read them: byte
// vectors built with a capi::MessageWriter.
#include <cstdint>
#include <vector>

#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan::testing {

using Bytes = std::vector<std::uint8_t>;

template <class F>
Bytes Msg(F f) {
  Bytes out(kMsgAreaSize);
  capi::MessageWriter w(out.data(), out.size());
  f(w);
  out.resize(w.Finish());
  return out;
}
inline USHORT Cmd(const Bytes& m) { return capi::GetU16(m.data() + capi::kOffsetCommand); }
inline ULONG Addr(const Bytes& m) { return capi::GetU32(m.data() + capi::kOffsetAddress); }

}  // namespace zelvwan::testing
