/*
 * Checks the request blocks byte by byte and then the way they take to the driver. The block tests
 * need no device: they build requests with texts that are too long, names that do not parse and
 * lists that are too big, and look at what was cut, refused or left zero. The sender tests put a
 * fake configuration device behind a model and compare the requests it received, the error codes
 * and the last log text. One fixture runs as administrator, the one derived from it as another
 * user.
 */
#include "windows/zelvisdn/model/ConfigRequests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/nt/NtDef.h"
#include "windows/include/ZelvCapiIoctl.h"
#include "windows/zelvisdn/model/ActivityLog.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/testing/FakeConfigDevice.h"
#include "windows/zelvisdn/model/testing/ModelTest.h"

namespace {

using zelvisdn::testing::FakeConfigOf;

// The range is half open: to is the first byte not looked at, and by default the end of the block.
bool AllZeroFrom(const CConfigRequest& r, std::size_t from, std::size_t to = zelv::kDriverConfigBlockSize) {
  return std::all_of(r.Data() + from, r.Data() + to, [](std::uint8_t b) { return b == 0; });
}

TEST(ConfigBlocks, EveryByteAFunctionDoesNotUseIsZero) {
  CConfigRequest start(zelv::CFG_FCTN_START, zelv::kConfigTargetWan, 3);
  EXPECT_EQ(start.Fctn(), 1);
  EXPECT_EQ(start.ApplID(), 1);
  EXPECT_EQ(start.Contr(), 3);
  // Between the function number at 0 and the controller at 14 the header may hold nothing but the
  // application id at 12.
  EXPECT_TRUE(AllZeroFrom(start, 2, 12));
  EXPECT_TRUE(AllZeroFrom(start, 16));

  CConfigRequest msn = MsnInRequest(zelv::CFG_FCTN_MSN_IN, 1, std::string(300, '7'), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(msn.Data() + 16)), std::string(255, '7'));  // cut to its field
  EXPECT_EQ(msn.Word(zelv::kCfgMsnLineCount), 2);
  // The number field takes 16 to 271 and the line count 272 and 273, so the unused part starts at
  // 274.
  EXPECT_TRUE(AllZeroFrom(msn, 274));

  CConfigRequest caller = CallerIdRequest(1, 3, "4711");
  EXPECT_EQ(caller.Word(16), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(caller.Data() + 18)), "4711");
  // 4000 digits are more than the room after the line number; the last byte of the block must
  // still be the NUL.
  CConfigRequest huge = CallerIdRequest(1, 1, std::string(4000, '1'));
  EXPECT_EQ(huge.Data()[zelv::kDriverConfigBlockSize - 1], 0);
}

TEST(ConfigBlocks, ComPortRequests) {
  ComPortEntry p;
  p.COMPort = "COM12";
  p.Protocol = 0;
  p.MSN = "4711~4712";
  // Filled in although protocol 0 does not use it, to show that it is left out of the block.
  p.ModemComPort = "COM1";
  auto r = ComPortRequest(2, p, "0815");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ApplID(), zelv::kConfigTargetCom);
  zelv::CfgComPortData d;
  ASSERT_TRUE(d.Decode({r->Data(), CConfigRequest::Size()}));
  EXPECT_EQ(d.comNumber, 12);
  EXPECT_STREQ(d.msn, "4711~4712");
  EXPECT_STREQ(d.callerId, "0815");
  EXPECT_STREQ(d.modemComPort, "");  // only protocol 10 carries the external-modem texts
  EXPECT_TRUE(AllZeroFrom(*r, zelv::CfgComPortData::kEnd));

  // The same entry with the one protocol that carries the modem texts; ModemComPort, dropped
  // before, must now arrive.
  p.Protocol = kComProtocolAutoPort;
  p.GSMDialString = std::string(100, 'D');
  r = ComPortRequest(2, p, "0815");
  ASSERT_TRUE(d.Decode({r->Data(), CConfigRequest::Size()}));
  EXPECT_STREQ(d.modemComPort, "COM1");
  EXPECT_EQ(std::string(d.gsmDialString), std::string(79, 'D'));

  // An entry with nothing but its name set, so that the name alone decides whether a request is
  // made.
  auto named = [](const char* name) {
    ComPortEntry port;
    port.COMPort = name;
    return port;
  };
  // Lower case is accepted, and 65535 is the highest number a WORD can hold.
  for (const char* name : {"com7", "COM65535"}) EXPECT_TRUE(ComPortRequest(1, named(name), "")) << name;
  // In turn: wrong letters, no digits, a letter for a digit, a trailing letter, a leading letter,
  // and one more than a WORD holds.
  for (const char* name : {"LPT1", "COM", "COMX", "COM1a", "XCOM5", "COM65536"}) {
    EXPECT_FALSE(ComPortRequest(1, named(name), "")) << name;
    EXPECT_EQ(ComPortNumber(name), 0) << name;
  }
}

TEST(ConfigBlocks, SmsCentresAndRoutes) {
  // One centre more than a request takes. Each is named by its index, so the order can be checked
  // as well.
  std::vector<SmsCentreEntry> centres(40);
  for (std::size_t i = 0; i < centres.size(); ++i) {
    centres[i].Prefix = std::string(25, 'p');
    centres[i].SMSC = std::to_string(i);
    centres[i].Protocol = 3;
  }
  CConfigRequest sms = SmsRequest(centres);
  EXPECT_EQ(sms.ApplID(), zelv::kConfigTargetCom);
  EXPECT_EQ(sms.Contr(), 1);
  zelv::CfgSmsEntry e;
  // Index 38 is the 39th and last entry that is sent.
  ASSERT_TRUE(e.Decode({sms.Data() + zelv::CfgSmsEntry::OffsetOf(38), zelv::CfgSmsEntry::kSize}));
  EXPECT_STREQ(e.centre, "38");
  EXPECT_EQ(std::string(e.prefix), std::string(19, 'p'));
  EXPECT_EQ(e.protocol, 3u);
  EXPECT_TRUE(AllZeroFrom(sms, zelv::CfgSmsEntry::OffsetOf(39)));  // the 40th is not sent
  EXPECT_TRUE(AllZeroFrom(SmsRequest({}), 16));

  RoutingEntry empty;
  EXPECT_EQ(MakeRouteString(empty), std::string("\"\" \"\" \"\" \"\" \"\" \"\" \"\" \"\" \"\" \"\" \"\" \"\" \"\" \"\" "));
  RoutingEntry big;
  // Each field becomes 190 characters, two quotes and a space, 193 bytes in all.
  for (auto& f : big.Field) f = std::string(190, 'x');
  EXPECT_FALSE(RouteRequest(zelv::CFG_FCTN_ROUTING_ADD, 1, big));  // 14 x 193 bytes do not fit
  // 13 x 193 + 4 = 2513 characters and the NUL still fit, so the text must arrive uncut.
  big.Field[13] = "x";
  auto fits = RouteRequest(zelv::CFG_FCTN_ROUTING_ADD, 1, big);
  ASSERT_TRUE(fits);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fits->Data() + 16)), MakeRouteString(big));
}

// The sender on a device opened for overlapped I/O, as the model opens ZelvCAPI.
class Sender : public zelvisdn::testing::ModelTest {
 protected:
  explicit Sender(bool admin = true) : ModelTest(emu::OsKind::kWin2000, admin) {
    // The device has to exist before GetIOCTLHandle opens it, and the path has to be set before
    // that call too.
    EXPECT_EQ(zelvisdn::testing::InstallFakeConfigDevice(machine), STATUS_SUCCESS);
    model.InitConfigUtil(&model);
    model.ControllerUtil().SetDevicePath("\\\\.\\ZelvCAPI");
    model.GetIOCTLHandle();
  }
  DataBrowserW2K model{app.get()};
};

TEST_F(Sender, WaitsForTheDriversAnswerWhetherItCompletesAtOnceOrLater) {
  auto& fake = FakeConfigOf(machine);
  // First the driver completes each request at once, then it leaves it pending; the caller must
  // see the same results both times.
  for (bool pend : {false, true}) {
    fake.pend = pend;
    // Starts at a value that is neither success nor the expected failure, so the next check proves
    // that the sender sets it.
    DWORD error = 7;
    EXPECT_TRUE(model.SendConfigStart(1, error)) << pend;
    EXPECT_EQ(error, 0u);
    fake.answers[zelv::CFG_FCTN_STOP] = STATUS_UNSUCCESSFUL;
    EXPECT_FALSE(model.SendConfigStop(1, error)) << pend;
    // The driver's STATUS_UNSUCCESSFUL reaches the caller as this Win32 error, also when the
    // request was pending first.
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_GEN_FAILURE)) << pend;
    fake.answers.clear();
  }
  // Two requests in each of the two rounds; the refused STOP counts, because it did reach the
  // device.
  ASSERT_EQ(fake.requests.size(), 4u);
  EXPECT_EQ(fake.requests[0].block.size(), zelv::kDriverConfigBlockSize);
  EXPECT_EQ(fake.requests[0].outputLength, 0u);
  EXPECT_EQ(zelvisdn::testing::RequestLines(fake),
            (std::vector<std::string>{"START c1", "STOP c1", "START c1", "STOP c1"}));

  fake.pend = true;
  fake.resultWord = 5;
  WORD result = 0;
  model.Controllers.resize(1);
  // Index 0 stands for controller number 2 here, so the c2 below proves that the number is sent
  // and not the index.
  model.Controllers[0].Controller.Controller = 2;
  EXPECT_FALSE(model.RoutingDelete(0, 9, result));  // the answer came back, and it is not 0
  EXPECT_EQ(result, 5);
  EXPECT_EQ(zelvisdn::testing::RequestLines(fake).back(), "ROUTING_DELETE c2 9");
}

TEST_F(Sender, WithoutADeviceNothingIsSent) {
  DataBrowserW2K none(app.get());
  none.InitConfigUtil(&none);
  DWORD error = 9;
  EXPECT_FALSE(none.SendIOCTLFunction(CConfigRequest(zelv::CFG_FCTN_DPROT, 1, 1), error));
  // No call was made, so there is no system error to report; the 9 from above must be gone.
  EXPECT_EQ(error, 0u);
  // 16 is the function number of CFG_FCTN_DPROT, read back from the block.
  EXPECT_EQ(app->LogText, "IOCTL-Function: 16 could not be called -> Handle invalid");
}

class SenderAsUser : public Sender {
 protected:
  SenderAsUser() : Sender(false) {}
};

TEST_F(SenderAsUser, AnotherUserIsRefusedByTheDriver) {
  DWORD error = 0;
  EXPECT_FALSE(model.SendConfigStart(1, error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // 0 is the failed result and 5 is ERROR_ACCESS_DENIED.
  EXPECT_EQ(app->LogText, "IOCTL-Function: 1 returned: 0, Error: 5");
}

}  // namespace
