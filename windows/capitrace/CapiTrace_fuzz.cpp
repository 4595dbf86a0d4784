// Random messages through every product of the formatter and the message
// reader. The message and each output buffer are heap blocks of exactly
// their size, so AddressSanitizer sees any access beyond them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "windows/capitrace/CapiMessage.h"
#include "windows/capitrace/CapiTrace.h"

namespace {

void Check(void* context, std::uint32_t, const char* text) {
  // Every line is a terminated string the caller may scan.
  *static_cast<std::size_t*>(context) += std::strlen(text);
}

void WalkParameters(const std::uint8_t* message, std::size_t size) {
  capi::ParamReader r = capi::ParamReader::OfMessage(message, size);
  capi::StructView view;
  std::uint32_t word = 0;
  std::uint8_t sum = 0;
  r.U32(word);
  while (!r.AtEnd() && r.Struct(view)) {
    for (std::uint8_t c : view.Contents()) sum = static_cast<std::uint8_t>(sum + c);
    capi::ParamReader inner = capi::ParamReader::OfStruct(view);
    while (inner.SkipStruct()) {
    }
  }
  capi::DataB3Fields fields;
  capi::ReadDataB3(message, size, fields);
  for (std::uint8_t c : capi::DataBehindMessage(message, size)) sum = static_cast<std::uint8_t>(sum + c);
  (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first two octets choose the text buffer's size, the rest is the message.
  if (size < 2) return 0;
  const std::size_t textSize = (data[0] | (data[1] << 8)) % 4096;
  const std::size_t length = size - 2;
  std::unique_ptr<std::uint8_t[]> message(new std::uint8_t[length ? length : 1]);
  if (length) std::memcpy(message.get(), data + 2, length);

  std::unique_ptr<char[]> text(new char[textSize ? textSize : 1]);
  const std::size_t n = capitrace::CapiDecodeMsg(message.get(), length, text.get(), textSize, "> ", "\f");
  if (textSize && (n >= textSize || std::strlen(text.get()) != n)) __builtin_trap();

  std::size_t total = 0;
  capitrace::DebugSink sink{Check, &total};
  capitrace::CapiTraceMsgLine(0x1000, sink, message.get(), length, "C-->D: ");
  if (textSize) capitrace::WritePieces(0x8000, sink, text.get(), '\f');
  capitrace::HexDump(0x2000, sink, message.get(), length, 1 + data[0] % 16, data[1] & 1);

  WalkParameters(message.get(), length);
  return 0;
}
