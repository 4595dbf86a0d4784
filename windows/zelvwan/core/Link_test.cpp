/*
 * Checks the registry reader and the link numbering. The registry tests write values to a
 * simulated Windows 2000 machine's adapter key and read them back through an NDIS configuration
 * handle, some of them long enough to be cut. The numbering is checked first as bare arithmetic on
 * a hand-filled adapter, then on the link table of a fully started one under both Windows
 * versions.
 */
#include "windows/zelvwan/core/Link.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ndis/NdisLoader.h"
#include "windows/zelvwan/core/Cst.h"
#include "windows/zelvwan/testing/Rig.h"
#include "windows/zelvwan/testing/TestMachine.h"

namespace zelvwan {
namespace {

// Members are built in declaration order: the machine comes out of world_ and the context scope
// points at the machine, so those three cannot be reordered.
class RegistryRead : public ::testing::Test {
 protected:
  RegistryRead() : machine_(testing::AddZelvwanMachine(world_, emu::OsKind::kWin2000, "reg")), scope_(&machine_) {
    key_ = emu::ndis::CreateAdapterInstance(machine_, "zelvwan", 0);
    miniport_.instance = {"0000", key_};
    NDIS_STATUS s;
    NdisOpenConfiguration(&s, &config_, miniport_.Handle());
  }
  // The body runs before the members are destroyed, so the configuration closes while the machine
  // and its context still exist.
  ~RegistryRead() override { NdisCloseConfiguration(config_); }

  emu::World world_;
  emu::Machine& machine_;
  emu::ContextScope scope_;
  emu::registry::KeyPtr key_;
  emu::ndis::Miniport miniport_;
  NDIS_HANDLE config_ = nullptr;
};

TEST_F(RegistryRead, LongStringsAreCutToTheBufferAndTerminated) {
  key_->SetString("IsdnPhoneNumber", std::string(60, '4'));
  char buffer[45];
  buffer[44] = 'G';  // guard
  ULONG length = 44;
  ASSERT_EQ(ReadRegistryValue(config_, u"IsdnPhoneNumber", NdisParameterString, buffer, &length), NDIS_STATUS_SUCCESS);
  // The 44 bytes take 43 digits and the terminator, which the returned length leaves out.
  EXPECT_EQ(length, 43u);
  EXPECT_EQ(std::string(buffer), std::string(43, '4'));
  EXPECT_EQ(buffer[44], 'G');
}

TEST_F(RegistryRead, LongMultiStringsKeepTheirEndMarker) {
  std::vector<std::string> msns;
  for (int i = 0; i < 60; ++i) msns.push_back("0301" + std::to_string(1000 + i));  // 9 bytes each with the NUL
  key_->SetMultiString("CapiMSNs", msns);
  char buffer[513];
  buffer[512] = 'G';
  ULONG length = 512;
  ASSERT_EQ(ReadRegistryValue(config_, u"CapiMSNs", NdisParameterMultiString, buffer, &length), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(buffer[512], 'G');
  // Walk the list as the driver does: it ends in an empty text inside the buffer.
  std::size_t i = 0, texts = 0;
  while (i < 512 && buffer[i]) {
    std::string t(buffer + i);
    ASSERT_LT(i + t.size(), 512u);
    i += t.size() + 1;
    ++texts;
  }
  EXPECT_LT(i, 512u);
  // 56 texts of 9 bytes fill 504 of the 511 usable bytes. Seven characters of the next fit, and
  // the last of them is zeroed to end it, leaving 030110 and the empty text at 511.
  EXPECT_EQ(texts, 57u);  // 56 whole texts and the cut one
  EXPECT_EQ(std::string(buffer), "03011000");
}

TEST_F(RegistryRead, AValueOfAnotherTypeCountsAsMissing) {
  key_->SetDword("Dword", 5);
  key_->SetString("Text", "abc");
  key_->SetMultiString("Multi", {"a"});
  struct Case {
    const char16_t* name;
    NDIS_PARAMETER_TYPE type;
    NDIS_STATUS status;
  } cases[] = {{u"Dword", NdisParameterString, NDIS_STATUS_FAILURE},
               {u"Dword", NdisParameterMultiString, NDIS_STATUS_FAILURE},
               {u"Text", NdisParameterMultiString, NDIS_STATUS_FAILURE},
               {u"Text", NdisParameterInteger, NDIS_STATUS_FAILURE},
               {u"Multi", NdisParameterString, NDIS_STATUS_FAILURE},
               {u"Dword", NdisParameterHexInteger, NDIS_STATUS_SUCCESS},
               {u"Dword", NdisParameterBinary, NDIS_STATUS_NOT_SUPPORTED},  // nothing stored
               {u"Text", NdisParameterString, NDIS_STATUS_SUCCESS}};
  for (const auto& c : cases) {
    char buffer[16];
    // Set anew for each case, since a successful read overwrites it.
    ULONG length = sizeof buffer;
    EXPECT_EQ(ReadRegistryValue(config_, c.name, c.type, buffer, &length), c.status);
  }
}

TEST(LinkIndex, Windows2000GivesTheFirstLinksToTheHighestController) {
  emu::World world;
  emu::Machine& m = testing::AddZelvwanMachine(world, emu::OsKind::kWin2000, "idx");
  emu::ContextScope scope(&m);
  MiniportAdapter a{};
  a.CapiControllerCount = 3;
  a.LinesPerController = 2;
  Globals().RunningW2K = TRUE;
  EXPECT_EQ(LinkIndexOf(&a, 3, 0), 0u);
  EXPECT_EQ(LinkIndexOf(&a, 1, 1), 5u);
  Globals().RunningW2K = FALSE;
  EXPECT_EQ(LinkIndexOf(&a, 1, 1), 1u);
  EXPECT_EQ(LinkIndexOf(&a, 3, 0), 4u);
}

TEST(LinkTable, LinesTakeTheirControllerNumberAndProtocolByTheWindowsVersion) {
  struct Expected {
    USHORT controller;
    const char* own;
    USHORT bprot;
  };
  struct Case {
    emu::OsKind os;
    Expected links[4];
  } cases[] = {
      // Windows 2000: the first links belong to the highest controller, the
      // controller's first MSN is the caller id of its lines.
      {emu::OsKind::kWin2000, {{2, "222", 0}, {2, "222", 0}, {1, "111", 1}, {1, "111", 1}}},
      // NT 4: in controller order, each line with its own phone number.
      {emu::OsKind::kWinNT4, {{1, "811", 1}, {1, "812", 1}, {2, "821", 0}, {2, "822", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(emu::OsKindName(c.os));
    testing::RigOptions o;
    o.os = c.os;
    testing::AdapterSettings& a = o.adapters[0];
    a.controllers = 2;
    a.wanEndPoints = 4;
    // NT 4 takes this setting as the protocol number itself, Windows 2000 as a bit mask, so the NT
    // 4 case sets its own.
    if (c.os == emu::OsKind::kWinNT4) a.isdnSwitchType = 4;
    testing::ControllerSettings c1, c2;
    // MSNs and line numbers all differ, so a caller id taken from the wrong source or controller
    // shows up.
    c1.msns = {"111"};
    c1.lines = {{"811", "", ""}, {"812", "", ""}};
    // The driver stores the setting less one: 2 appears as 1 in the table above.
    c1.bChannelProtocol = 2;
    c2.msns = {"222"};
    c2.lines = {{"821", "", ""}, {"822", "", ""}};
    c2.bChannelProtocol = 1;
    a.controllerSettings = {c1, c2};
    testing::Rig rig(o);
    MiniportAdapter* adapter = rig.Adapter();
    for (USHORT i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const WanLink& link = adapter->LinkTable[i];
      EXPECT_EQ(link.LinkNumber, i + 1);
      EXPECT_EQ(link.Controller, c.links[i].controller);
      char text[32];
      StructsToText(adapter, link.OwnNumber, link.OwnSubaddress, TRUE, text, sizeof text);
      EXPECT_STREQ(text, c.links[i].own);
      EXPECT_EQ(link.BChannelProtocol, c.links[i].bprot);
      EXPECT_EQ(link.Address, std::string("1 ") + std::to_string(i + 1) + " 0");
      EXPECT_NE(link.Handle, 0u);
    }
    // LinkInitialize is not run for the spare record, so its number keeps the 0 of the zeroed
    // table.
    EXPECT_EQ(adapter->InternalLink->LinkNumber, 0) << "the spare link is no line";
  }
}

}  // namespace
}  // namespace zelvwan
