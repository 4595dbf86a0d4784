// Input zelvcom takes from outside: command lines and data an application
// writes, the buffers of its serial device controls, CAPI messages from
// zelvwan (the card's answers, data of a call) and the SMS PDU text of
// AT+CMGS, with every log level on.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/nt/Ntddser.h"
#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcom/ComDriver.h"
#include "windows/zelvcom/testing/ComBench.h"

namespace {

using namespace zelvcom::testing;
using zelvcom::ComDevExt;

struct Setup {
  Setup() {
    ComRigOptions o;
    o.logMask = 0xFFFFFFFF;
    o.logRing = 64 * 1024;
    rig = std::make_unique<ComRig>(o);
    com = std::make_unique<SerialClient>(rig->machine, "COM3");
    com->Open();
    com->SetTimeouts(0xFFFFFFFF, 0, 0);
  }
  std::unique_ptr<ComRig> rig;
  std::unique_ptr<SerialClient> com;
};

constexpr std::uint32_t kCodes[] = {
    IOCTL_SERIAL_SET_BAUD_RATE, IOCTL_SERIAL_SET_QUEUE_SIZE, IOCTL_SERIAL_SET_LINE_CONTROL, IOCTL_SERIAL_IMMEDIATE_CHAR,
    IOCTL_SERIAL_SET_TIMEOUTS,  IOCTL_SERIAL_GET_TIMEOUTS,  IOCTL_SERIAL_SET_DTR,          IOCTL_SERIAL_CLR_DTR,
    IOCTL_SERIAL_SET_RTS,       IOCTL_SERIAL_CLR_RTS,       IOCTL_SERIAL_SET_WAIT_MASK,    IOCTL_SERIAL_WAIT_ON_MASK,
    IOCTL_SERIAL_PURGE,         IOCTL_SERIAL_GET_CHARS,     IOCTL_SERIAL_SET_CHARS,        IOCTL_SERIAL_SET_HANDFLOW,
    IOCTL_SERIAL_GET_MODEMSTATUS, IOCTL_SERIAL_GET_COMMSTATUS, IOCTL_SERIAL_GET_PROPERTIES, IOCTL_SERIAL_GET_STATS,
    IOCTL_SERIAL_XOFF_COUNTER,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup s;
  if (size < 2) return 0;
  Bytes body(data + 2, data + size);
  ComRig& rig = *s.rig;
  switch (data[0] % 6) {
    case 0:  // what an application writes (command lines, data in a call)
      s.com->WriteBytes(body, false);
      break;
    case 1:  // a device control with the buffer given, its output as large as data[1] says
      s.com->StartIoctl(kCodes[data[1] % std::size(kCodes)], body, data[1]);
      break;
    case 2:  // a message from the card, its length field made to fit or as given
      if (body.size() >= 12) {
        if (data[1] & 1) capi::PutU16(body.data(), static_cast<std::uint16_t>(std::min<std::size_t>(body.size(), 0xFFFF)));
        CardSends(rig, body);
      }
      break;
    case 3:  // data of the port's call
      if (rig.Port(3) && rig.Port(3)->Ncci) CardSendsData(rig, rig.Port(3)->Ncci, body, data[1]);
      break;
    case 4:  // the hexadecimal text of an SMS-SUBMIT PDU
      if (ComDevExt* port = rig.Port(3)) {
        emu::ContextScope scope(&rig.machine);
        zelvcom::DecodePdu(port, reinterpret_cast<const char*>(body.data()),
                           static_cast<ULONG>(std::min<std::size_t>(body.size(), zelvcom::kPduSize)));
      }
      break;
    default: {  // the port's own call: dial, bring it up, end it
      std::uint32_t plci = rig.Port(3) ? rig.Port(3)->Plci : 0;
      if (data[1] & 1 && plci) {
        RemoteHangUp(rig, plci, static_cast<std::uint16_t>(0x3400 | data[1]));
      } else {
        s.com->Write("AT%P" + std::to_string(data[1] % 14) + "\r");
        ConnectCall(rig, *s.com);
      }
      break;
    }
  }
  rig.Run();
  auto read = s.com->StartRead(8192);  // the ring is read out
  rig.Run();
  ForgetSent(rig);
  rig.TakeLog();
  return 0;
}
