// Input the router takes from outside: CAPI messages from the card (the
// pump), messages and records from a protocol driver (the private OIDs),
// and access-control lines; the card offers channel bundling, so its hook
// sees every message.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "windows/capitrace/CapiMessage.h"
#include "windows/include/PrivateOid.h"
#include "windows/zelvwan/core/AccessControl.h"
#include "windows/zelvwan/testing/Rig.h"

namespace {

struct Setup {
  Setup() {
    zelvwan::testing::RigOptions o;
    o.adapters[0].logMask = 0x9000B;  // every trace, so the decoders see the input too
    o.adapters[0].isdnSwitchType = 0x002;
    o.adapters[0].controllerSettings.resize(1);
    o.adapters[0].controllerSettings[0].msnSpids = {{"5551", "01555"}};
    o.adapters[0].controllerSettings[0].accessControl = 1;
    o.adapters[0].controllerSettings[0].dropMlpOnCw = 1;
    o.accessControlFile = "#VAC\r\nA;1;;3\r\nD;1;12?|4;3\r\n";
    o.boot = false;
    rig = std::make_unique<zelvwan::testing::Rig>(o);
    rig->Card().profileManufacturer52 = 0x0C;  // XVIN and X.75 multilink: the bundling hook sees everything
    rig->Boot();
    capi = &rig->AddProtocol(zelvwan::testing::TestProtocolSettings::Capi());
    com = &rig->AddProtocol(zelvwan::testing::TestProtocolSettings::Com({{1, "5", 2, 0xFFFFFFFF}}));
    capi->recordStatuses = com->recordStatuses = false;
    rig->Card().recordWrites = false;
  }
  std::unique_ptr<zelvwan::testing::Rig> rig;
  zelvwan::testing::TestProtocol* capi;
  zelvwan::testing::TestProtocol* com;
};

const std::uint32_t kOids[] = {
    zelv::OID_PRIVATE_REGISTER_DRIVER, zelv::OID_PRIVATE_LISTEN,        zelv::OID_PRIVATE_ACCEPT_MSN,
    zelv::OID_PRIVATE_CHANGE_CIPMASK,  zelv::OID_PRIVATE_CONFIG_CMD,    zelv::OID_PRIVATE_VENDORSPEC_OP,
    zelv::OID_PRIVATE_TRACE_CMD,       zelv::OID_PRIVATE_EXT_PROFILE,   zelv::OID_PRIVATE_GET_PROFILE,
    zelv::OID_PRIVATE_CAPI_MESSAGE,    zelv::OID_PRIVATE_RELEASE_DRIVER};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup s;
  if (size < 2) return 0;
  auto& rig = *s.rig;
  std::vector<std::uint8_t> body(data + 2, data + size);
  switch (data[0] % 4) {
    case 0:  // a message from the card, controller made local to the adapter
      if (body.size() >= 12 && body.size() <= 4120) {
        capi::PutU16(body.data(), static_cast<std::uint16_t>(body.size() < 0xFFFF ? (data[1] ? body.size() : body[0]) : 0));
        zelvwan::testing::CardIndicate(rig.Adapter(), body);
      }
      break;
    case 1:  // a CAPI message of driver 3
      s.capi->Send(*s.capi->bindings[0], body);
      break;
    case 2: {  // a private OID through ZelvCAPI's binding
      std::uint32_t oid = kOids[data[1] % (sizeof kOids / sizeof kOids[0])];
      if (oid == zelv::OID_PRIVATE_CONFIG_CMD && body.size() < 2576) body.resize(2576);
      s.capi->Request(*s.capi->bindings[0], NdisRequestSetInformation, oid, body, nullptr, emu::kSecond);
      break;
    }
    default: {  // an access-control line
      zelvwan::AccessControlEntry e;
      USHORT controller;
      ULONG consumed;
      const char* text = reinterpret_cast<const char*>(body.data());
      zelvwan::AcParseLine(rig.Adapter(), text, text + body.size(), &e, &controller, &consumed);
      break;
    }
  }
  rig.world.RunUntilIdle();
  return 0;
}
