// The binding to zelvwan as driver 2: registration, MSN entries and
// LISTEN, the configuration records zelvwan relays, debug commands,
// adapter resets and unbinding with ports in use.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ndis/NdisLoader.h"
#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/DriverConfig.h"
#include "windows/include/PrivateOid.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcom/ComDriver.h"
#include "windows/zelvcom/testing/ComBench.h"
#include "windows/zelvwan/core/Adapter.h"
#include "windows/zelvwan/testing/TestCard.h"
#include "windows/zelvwan/testing/TestProtocol.h"

namespace {

using namespace zelvcom::testing;

// Number[0] counts the octets behind it and the first of those is no digit, so the digits start at
// Number + 2 and there are Number[0] - 1 of them: a length of 5 gives the four digits of 4711.
// Length 0 gives an empty string instead of a length that wraps below zero.
std::string CstNumber(const zelvwan::CstEntry& e) {
  return std::string(reinterpret_cast<const char*>(e.Number + 2), e.Number[0] ? e.Number[0] - 1 : 0);
}

// GoogleTest builds a new fixture, and so a new rig, for each test; no port, log mask or reset
// carries over. The rig starts with COM3 on MSN 4711 and COM4 on 4712 and 4713, which the numbers
// in the tests rely on.
class Binding : public ::testing::Test {
 protected:
  Binding() : rig_(TwoPorts("4712~4713")) {}

  // The relaying protocol is added on first use and then kept, so tests that send no record run
  // without it and later records go through the same one.
  zelvwan::testing::TestProtocol& Relay() {
    if (!capi_) capi_ = &rig_.wan.AddProtocol(zelvwan::testing::TestProtocolSettings::Capi());
    return *capi_;
  }
  // fill writes the record's fields into the block at fixed offsets. The status is taken straight
  // from the send, and the rig then runs, so that a test looks at the ports after any work the
  // record left behind.
  std::optional<std::uint32_t> Configure(std::uint16_t fctn, std::function<void(std::uint8_t*)> fill) {
    auto& relay = Relay();
    emu::ContextScope scope(&rig_.machine);
    auto status = SendConfigBlock(relay, fctn, fill);
    rig_.Run();
    return status;
  }
  zelv::DebugCmdRecord Debug(std::uint16_t port, std::uint16_t op, std::uint32_t value,
                             std::vector<std::uint8_t>* out = nullptr) {
    auto& relay = Relay();
    emu::ContextScope scope(&rig_.machine);
    return SendDebugCommand(relay, port, op, value, out);
  }
  zelvwan::MiniportAdapter& Adapter() { return *rig_.wan.Adapter(); }

  ComRig rig_;
  zelvwan::testing::TestProtocol* capi_ = nullptr;
};

TEST_F(Binding, RegistersAsDriver2WithTheMsnsOfItsPortsAndListens) {
  zelvwan::MiniportAdapter& a = Adapter();
  EXPECT_TRUE(a.Appl[zelv::kDriverZelvcom].Registered);
  std::vector<std::pair<std::string, unsigned>> entries;
  for (USHORT i = 0; i < a.CstCount; ++i)
    if (a.CST[i].Driver == zelv::kDriverZelvcom) {
      entries.emplace_back(CstNumber(a.CST[i]), a.CST[i].Port);
      EXPECT_EQ(a.CST[i].CipMask, zelvcom::kProtocols[zelvcom::PROT_X75].CipMask);
    }
  // COM4 appears twice, since the text 4712~4713 from the fixture holds two numbers. The order
  // counts as well, because vectors are compared.
  std::vector<std::pair<std::string, unsigned>> expected{{"4711", 3}, {"4712", 4}, {"4713", 4}};
  EXPECT_EQ(entries, expected);
  {
    emu::ContextScope scope(&rig_.machine);
    auto* card = zelvwan::testing::CardOf(&a);
    EXPECT_EQ((card->listenCip[{zelv::kDriverZelvcom, 1}]), 1u);
  }
  EXPECT_EQ(SentToCard(rig_, capi::kManufacturerReq).size(), 1u);
  ASSERT_NE(rig_.Port(3), nullptr);
  EXPECT_NE(rig_.Port(3)->Binding, nullptr);
  EXPECT_EQ(rig_.Port(3)->ActiveProtocol, zelvcom::PROT_X75);
}

TEST_F(Binding, PortsAreAddedAndRemovedByConfigurationRecords) {
  // The settings are stored first, because the add record carries just the adapter and the key 3
  // under which they are found. The port then appears as number 5, after its COM name.
  PortSetting added;
  added.portKey = 3;
  added.comPort = "COM5";
  added.msn = "4715";
  WritePort(rig_.machine, added);
  auto add = [&](std::uint16_t adapter, std::uint16_t key) {
    return Configure(zelv::CFG_FCTN_ADD_PORT, [=](std::uint8_t* b) {
      capi::PutU16(b + 16, adapter);
      capi::PutU16(b + 18, key);
    });
  };
  auto remove = [&](std::uint16_t com) {
    return Configure(zelv::CFG_FCTN_DEL_PORT, [=](std::uint8_t* b) { capi::PutU16(b + 16, com); });
  };
  auto state = [&](std::uint16_t com) {
    return Configure(zelv::CFG_FCTN_PORT_STATE, [=](std::uint8_t* b) { capi::PutU16(b + 16, com); });
  };
  // COM3 is held open across all the cases. That makes its removal fail as busy, and the AT
  // exchange near the end shows that adding and removing COM5 did not disturb it.
  SerialClient open(rig_.machine, "COM3");
  ASSERT_EQ(open.Open(), STATUS_SUCCESS);

  EXPECT_EQ(add(1, 3), 0u);
  ASSERT_NE(rig_.Port(5), nullptr);
  SerialClient com5(rig_.machine, "COM5");
  EXPECT_EQ(com5.Open(), STATUS_SUCCESS);
  com5.Close();
  bool msn = false;
  for (USHORT i = 0; i < Adapter().CstCount; ++i) msn = msn || (Adapter().CST[i].Port == 5 && CstNumber(Adapter().CST[i]) == "4715");
  EXPECT_TRUE(msn);

  // The initializers run from top to bottom while the array is built, so all nine records have
  // been sent before the first result is compared. A new case needs its status at the same place
  // in the list below.
  struct Case {
    const char* what;
    std::optional<std::uint32_t> status;
  } cases[] = {
      {"add on adapter 16", add(16, 1)},
      {"add with port key 64", add(1, 64)},
      {"add of a key that is not there", add(1, 9)},
      {"remove of COM0", remove(0)},
      {"remove of a port that does not exist", remove(9)},
      {"remove of COM70", remove(70)},
      {"remove of an open port", remove(3)},
      {"state of an open port", state(3)},
      {"state of a closed port", state(4)},
  };
  std::optional<std::uint32_t> expected[] = {
      STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL, static_cast<std::uint32_t>(STATUS_OBJECT_NAME_NOT_FOUND),
      STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL, static_cast<std::uint32_t>(STATUS_DEVICE_BUSY), STATUS_UNSUCCESSFUL, 0u};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(cases[i].status, expected[i]);
  }
  EXPECT_NE(rig_.Port(3), nullptr);
  // Another port is added and removed while COM3 stays open.
  EXPECT_EQ(remove(5), 0u);
  EXPECT_EQ(rig_.Port(5), nullptr);
  open.KeepReading();
  open.Write("AT\r");
  EXPECT_EQ(open.Text(), "\r\nOK\r\n");
  open.Close();
  EXPECT_EQ(remove(3), 0u);
  EXPECT_EQ(rig_.Port(3), nullptr);
}

TEST_F(Binding, APortRecordTakesNumbersProtocolAndMsnsWithinItsFields) {
  auto configure = [&](std::uint32_t protocol, const std::string& msn, const std::string& caller,
                       const std::string& modem) {
    return Configure(zelv::CFG_FCTN_COMPORT, [&](std::uint8_t* b) {
      // The caps keep each text inside its field: 24 + 255 ends before the caller text at 280, and
      // 280 + 255 before the modem name at 536.
      capi::PutU16(b + 16, 3);
      capi::PutU32(b + 20, protocol);
      std::memcpy(b + 24, msn.data(), std::min<std::size_t>(msn.size(), 255));
      std::memcpy(b + 280, caller.data(), std::min<std::size_t>(caller.size(), 255));
      std::memcpy(b + 536, modem.data(), std::min<std::size_t>(modem.size(), 19));
    });
  };
  // Texts as long as the block's fields allow.
  std::string longMsn(255, '7'), longCaller = std::string(250, '1') + "|55";
  // The caller text has 253 characters and the MSN 255, so neither is cut while the block is
  // filled; what is shortened below is shortened by the driver.
  EXPECT_EQ(configure(zelvcom::PROT_TRANSPARENT, longMsn, longCaller, "\\??\\C:\\boot.ini"), std::nullopt);
  zelvcom::ComDevExt& port = *rig_.Port(3);
  EXPECT_EQ(port.ActiveProtocol, zelvcom::PROT_TRANSPARENT);
  EXPECT_EQ(std::strlen(port.Msn), sizeof port.Msn - 1);
  EXPECT_EQ(std::strlen(port.CallingText), sizeof port.CallingText - 1);
  EXPECT_EQ(port.CallingNumber[0], 31);  // a structure of 32 octets
  EXPECT_EQ(port.Modem.ComPort[0], 0);   // not a COM port: refused
  // A protocol the card does not have falls back to X.75; a COM port name is taken.
  EXPECT_EQ(configure(zelvcom::PROT_T70NL, "4711", "4711|12", "COM1"), std::nullopt);
  EXPECT_EQ(port.ActiveProtocol, zelvcom::PROT_X75);
  EXPECT_STREQ(port.Modem.ComPort, "COM1");
  // The part behind the bar becomes the subaddress: a length octet of 4 covers two leading octets
  // and the two digits, which therefore start at offset 3.
  EXPECT_EQ(port.CallingSubaddress[0], 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(port.CallingSubaddress + 3), 2), "12");
}

TEST_F(Binding, DebugCommandsForDriver2) {
  EXPECT_EQ(Debug(70, zelv::kDebugOpSetMask, 0x88).status, static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER));
  EXPECT_EQ(Debug(9, zelv::kDebugOpSetMask, 0x88).status, static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER));
  EXPECT_EQ(Debug(3, zelv::kDebugOpSetMask, 0x88).status, 0u);
  EXPECT_EQ(rig_.Port(3)->LogMask, 0x88u);
  EXPECT_EQ(Debug(3, zelv::kDebugOpBuffer, 4096).status, 0u);
  EXPECT_EQ(Debug(3, zelv::kDebugOpBuffer, 8192).status, static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER));
  SerialClient com(rig_.machine, "COM3");
  ASSERT_EQ(com.Open(), STATUS_SUCCESS);
  com.Write("ATE0\r");
  std::vector<std::uint8_t> small(10), text(4096);
  // A read into too few bytes must not use up the log: the next read, with room for 4096, still
  // finds the lines of ATE0. Both are sent for port 1 and yet return COM3's lines, so the log is
  // shared by the ports.
  EXPECT_EQ(Debug(1, zelv::kDebugOpRead, 10, &small).status, static_cast<std::uint32_t>(STATUS_BUFFER_TOO_SMALL));
  zelv::DebugCmdRecord r = Debug(1, zelv::kDebugOpRead, 4096, &text);
  EXPECT_EQ(r.status, 0u);
  std::string log(text.begin(), text.begin() + r.bytesDelivered);
  EXPECT_NE(log.find("Com (#3/0) "), std::string::npos);
  EXPECT_NE(log.find("Parsing String >E0<"), std::string::npos);
  EXPECT_NE(log.find("ATResult: >OK<, (0)"), std::string::npos);
  r = Debug(1, zelv::kDebugOpRead, 4096, &text);  // read out: only the lines of the read itself
  EXPECT_EQ(std::string(text.begin(), text.begin() + r.bytesDelivered).find("Parsing"), std::string::npos);
  // Size 0 gives the buffer back; asking again with none left is an error.
  EXPECT_EQ(Debug(1, zelv::kDebugOpBuffer, 0).status, 0u);
  EXPECT_EQ(Debug(1, zelv::kDebugOpBuffer, 0).status, static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER));
  EXPECT_EQ(Debug(1, 7, 0).status, static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER));
}

TEST_F(Binding, DialsDuringAnAdapterResetGetNoDialtone) {
  SerialClient com(rig_.machine, "COM3");
  ASSERT_EQ(com.Open(), STATUS_SUCCESS);
  com.KeepReading();
  {
    emu::ContextScope scope(&rig_.machine);
    NdisMIndicateStatus(Adapter().MiniportAdapterHandle, static_cast<NDIS_STATUS>(zelv::STATUS_PRIVATE_RESET_START),
                        nullptr, 0);
  }
  // Dialled between the start and end indications: no connect request may reach the card.
  com.Write("ATD4721\r");
  EXPECT_EQ(com.Text(), "\r\nNO DIALTONE\r\n");
  EXPECT_TRUE(SentToCard(rig_, capi::kConnectReq).empty());
  {
    emu::ContextScope scope(&rig_.machine);
    NdisMIndicateStatus(Adapter().MiniportAdapterHandle, static_cast<NDIS_STATUS>(zelv::STATUS_PRIVATE_RESET_END),
                        nullptr, 0);
  }
  com.Write("ATD4721\r");
  rig_.Run();
  EXPECT_EQ(SentToCard(rig_, capi::kConnectReq).size(), 1u);
  EXPECT_EQ(SentToCard(rig_, capi::kManufacturerReq).size(), 2u);  // once at binding, once after the reset
}

TEST_F(Binding, UnbindingWithAPortInACallEndsTheCallAndKeepsThePortUsable) {
  SerialClient com(rig_.machine, "COM3");
  ASSERT_EQ(com.Open(), STATUS_SUCCESS);
  com.KeepReading();
  ASSERT_NE(ConnectCall(rig_, com), 0u);
  EXPECT_EQ(com.Text(), "\r\nCONNECT 115200\r\n");
  {
    emu::ContextScope scope(&rig_.machine);
    zelvwan::testing::CardOf(rig_.wan.Adapter())->stopped = true;  // nothing is confirmed any more
  }
  // With the card stopped no block is confirmed, so 7000 bytes cannot drain and the write is still
  // pending when the miniport is halted. The halt has to complete it, or the application would
  // wait on a call that is gone.
  auto write = com.StartWrite(Bytes(7000, 'x'));
  rig_.Run();
  EXPECT_FALSE(write->done);
  emu::ndis::HaltMiniport(rig_.wan.Miniport());
  rig_.Run();
  EXPECT_TRUE(write->done);
  EXPECT_EQ(rig_.Port(3)->Binding, nullptr);
  EXPECT_EQ(rig_.Port(3)->Lines & zelvcom::LINE_DCD, 0);
  EXPECT_EQ(com.Text(), "\r\nNO CARRIER\r\n");
  // Two seconds let an escape guard run out. The next answer is expected to be NO DIALTONE alone,
  // without an OK, which shows that the port had left data mode before.
  com.Write("+++");
  rig_.world.RunFor(2 * emu::kSecond);
  com.Write("ATD4721\r");
  EXPECT_EQ(com.Text(), "\r\nNO DIALTONE\r\n");
  com.Write("ATI8\r");
  EXPECT_EQ(com.Text(), "\r\n2.0.0.145\r\n\r\nOK\r\n");
  com.Close();
  // The old handle kept working without a binding, but a new open checks for one and fails.
  SerialClient again(rig_.machine, "COM3");
  EXPECT_EQ(again.Open(), STATUS_OPEN_FAILED);
}

TEST(ComNdisSend, MessageNumbersSkipZeroAndPendingConnectsAreFound) {
  ComRig rig;
  emu::ContextScope scope(&rig.machine);
  zelvcom::ComBinding* b = zelvcom::BindingOfController(1);
  ASSERT_NE(b, nullptr);
  // The next number would be 0x10000, which is 0 in 16 bits; 0 is skipped, so 1 comes out.
  b->MessageCounter = 0xFFFF;
  EXPECT_EQ(zelvcom::NextMessageNumber(b), 1);
  EXPECT_EQ(zelvcom::TakePendingConnect(b, 0), nullptr);  // 0 marks free entries
}

}  // namespace
