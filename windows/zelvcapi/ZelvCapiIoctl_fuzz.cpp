// The input buffers of the private control codes (trace, configuration,
// message trace, vendor operations) from an administrator's program: any
// code, any input, any output room; requests left pending are cancelled.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/PrivateOid.h"
#include "windows/include/ZelvCapiIoctl.h"
#include "windows/zelvcapi/testing/CapiBench.h"

namespace {

using namespace zelvcapi::testing;

struct Setup {
  Setup() {
    bench = std::make_unique<Bench>(world, "fuzz");
    bench->Boot();
    bench->Adapter().comCompletion = 0;
    admin = std::make_unique<App>(*bench, true, "ztrace");
    admin->Open();
  }
  emu::World world;
  std::unique_ptr<Bench> bench;
  std::unique_ptr<App> admin;
};

constexpr std::uint32_t kCodes[] = {zelv::IOCTL_DBGMODE,          zelv::IOCTL_DBGBUF,          zelv::IOCTL_DBGREAD,
                                    zelv::IOCTL_PRIVATE_CONFIG,   zelv::IOCTL_PRIVAT_TRACECONF, zelv::IOCTL_PRIVAT_TRACEDATA,
                                    zelv::IOCTL_PRIVATE_VENDORSPEC_OP};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup s;
  if (size < 4) return 0;
  std::uint32_t code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
  std::uint32_t outSize = static_cast<std::uint32_t>(capi::GetU16(data + 1)) % 5000;
  Bytes in(data + 4, data + size);
  // Now and then a block as long as a configuration request.
  if ((data[3] & 1) && code == zelv::IOCTL_PRIVATE_CONFIG) in.resize(2576 + (data[3] >> 1) * 16);
  auto pending = s.admin->StartControl(code, in, outSize);
  if (data[3] & 2) {  // a message for the trace
    Bytes copy(4 + 12);
    capi::PutU32(copy.data(), zelv::kMessageKindCapi);
    capi::PutU16(copy.data() + 4, 12);
    s.bench->IndicateStatus(0, zelv::STATUS_PRIVATE_TRACE_COPY, copy);
  }
  if (data[3] & 4) {
    s.bench->IndicateStatus(0, zelv::STATUS_PRIVATE_RESET_START);
    s.bench->IndicateStatus(0, zelv::STATUS_PRIVATE_RESET_END);
  }
  if (!pending->status) {
    s.admin->File()->CancelRequests();
    s.bench->Run();
  }
  s.bench->TakeLog();
  return 0;
}
