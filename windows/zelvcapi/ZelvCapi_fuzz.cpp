// Input ZelvCAPI takes from outside: CAPI messages from zelvwan (status
// indications routed by the DPC) and messages from applications (WRITEs),
// with every log and trace switched on so that the decoders see them too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvcapi/testing/CapiBench.h"

namespace {

using namespace zelvcapi::testing;

struct Setup {
  Setup() {
    bench = std::make_unique<Bench>(world, "fuzz");
    bench->Boot();
    bench->EnableLog(0xFFFFFFFF, 64 * 1024);
    for (int i = 0; i < 2; ++i) {
      apps.push_back(std::make_unique<App>(*bench));
      apps.back()->Open();
      apps.back()->Register(2, 100);
      apps.back()->Put(ListenReq(1, 0xFFFFFFFF, 0xFFFF));
    }
  }
  emu::World world;
  std::unique_ptr<Bench> bench;
  std::vector<std::unique_ptr<App>> apps;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup s;
  if (size < 2) return 0;
  Bytes body(data + 2, data + size);
  switch (data[0] % 3) {
    case 0:  // a message from zelvwan, its length field as given or made to fit
      if (body.size() >= 8) {
        if (data[1] & 1) capi::PutU16(body.data(), static_cast<std::uint16_t>(body.size()));
        s.bench->Indicate(0, body);
      }
      break;
    case 1:  // a message of an application, sent as it stands or with its ApplID
      if (data[1] & 1)
        s.apps[data[1] >> 7]->Put(body);
      else
        s.apps[data[1] >> 7]->PutRaw(body);
      break;
    default:  // what the card answers a request it was sent
      if (!s.bench->Adapter().sent.empty() && body.size() >= 4) {
        Bytes conf = ConfirmationOf(s.bench->Adapter().sent.back(), capi::GetU16(body.data()),
                                    capi::GetU32(body.data()) | 0x100);
        s.bench->Indicate(0, conf);
      }
      break;
  }
  if (s.bench->Adapter().sent.size() > 1000) s.bench->Adapter().sent.clear();
  for (auto& app : s.apps) app->Received().clear();
  s.bench->TakeLog();
  return 0;
}
