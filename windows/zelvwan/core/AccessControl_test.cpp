/*
 * Exercises access control at three depths: single rule lines given to AcParseLine, configuration
 * passes sent through AcConfig and read back with AcCheck, and a call offered to an adapter whose
 * rule file was unusable. Parse, Command and Check build the octets the driver functions take, so
 * the tests state only text, numbers and expected settings. The pass tests depend on order: start
 * locks the controller, entries follow, and stop puts the new rules into force.
 */
#include "windows/zelvwan/core/AccessControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nt/EventLog.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/DriverConfig.h"
#include "windows/zelvwan/testing/Rig.h"

namespace zelvwan {
namespace {

using testing::Rig;
using testing::RigOptions;

struct Parsed {
  NTSTATUS status;
  AccessControlEntry entry;
  USHORT controller;
  ULONG consumed;
};

Parsed Parse(MiniportAdapter* a, const std::string& text) {
  // The buffer ends with the last character, so a read at or beyond end leaves the allocation
  // instead of landing on a harmless terminator.
  std::vector<char> exact(text.begin(), text.end());  // no NUL behind the text
  Parsed p{};
  p.status = AcParseLine(a, exact.data(), exact.data() + exact.size(), &p.entry, &p.controller, &p.consumed);
  return p;
}

// The length comes from the entry, because a number of 21 characters fills its array and leaves no
// place for a NUL.
std::string Number(const AccessControlEntry& e) { return std::string(e.Number, e.NumberLength); }
std::string Sub(const AccessControlEntry& e) { return std::string(e.Subaddress, e.SubaddressLength); }

TEST(AccessControl, LinesAreParsedIntoTheirFields) {
  Rig rig;
  MiniportAdapter* a = rig.Adapter();
  // The surplus separators start at offset 9 + 100 = 109, beyond the 80 characters that are read;
  // nearer the front they would make the line invalid, as in A;1;1;1;1.
  std::string longLine = "A;1;123;3" + std::string(100, ' ') + ";;;D\r\nnext";
  struct Case {
    std::string text;
    NTSTATUS status;
    USHORT controller;
    std::string number, sub;
    ULONG driver1, driver3;
  };
  const std::string digits21(21, '1'), digits22(22, '1');
  const Case cases[] = {
      {"A;1;123|45;13\r\n", STATUS_SUCCESS, 1, "123", "45", kAcAllow, kAcAllow},
      {"d;2;;1", STATUS_SUCCESS, 2, "", "", kAcDeny, kAcNone},
      {"A;1;<>;3 \t", STATUS_SUCCESS, 1, "<>", "", kAcNone, kAcAllow},
      {"A;1;12?;19", STATUS_SUCCESS, 1, "12?", "", kAcAllow, kAcNone},  // driver 9 is skipped
      {"A;1;" + digits21 + "|" + digits21 + ";1", STATUS_SUCCESS, 1, digits21, digits21, kAcAllow, kAcNone},
      {"A;1;" + digits22 + ";1", STATUS_UNSUCCESSFUL, 0, "", "", 0, 0},
      {"A;1;1|" + digits22 + ";1", STATUS_UNSUCCESSFUL, 0, "", "", 0, 0},
      {"X;1;1;1", STATUS_UNSUCCESSFUL, 0, "", "", 0, 0},
      {"A;1;1;1;1", STATUS_UNSUCCESSFUL, 0, "", "", 0, 0},
      {"A;1;1", STATUS_UNSUCCESSFUL, 0, "", "", 0, 0},
      {"# only a comment", STATUS_SUCCESS, 0, "", "", 0, 0},
      {"A;1;55;3 # allowed", STATUS_SUCCESS, 1, "55", "", kAcNone, kAcAllow},
      {longLine, STATUS_SUCCESS, 1, "123", "", kAcNone, kAcAllow},  // 80 characters are read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed p = Parse(a, c.text);
    EXPECT_EQ(p.status, c.status);
    if (c.status != STATUS_SUCCESS) continue;
    EXPECT_EQ(p.controller, c.controller);
    EXPECT_EQ(Number(p.entry), c.number);
    EXPECT_EQ(Sub(p.entry), c.sub);
    EXPECT_EQ(p.entry.Setting[1], c.driver1);
    EXPECT_EQ(p.entry.Setting[3], c.driver3);
  }
  // Only the four characters of "next" remain: consumed covers the whole line with its CR and LF,
  // including the part behind the 80th character.
  EXPECT_EQ(Parse(a, longLine).consumed, longLine.size() - 4);
}

// The commands of a configuration pass, against a controller with access
// control on.
class AcCommands : public ::testing::Test {
 protected:
  // The file's single rule allows driver 3 every number. info_ points into the adapter's own
  // record, so it is valid only while rig_ lives.
  AcCommands() {
    RigOptions o;
    o.adapters[0].controllerSettings.resize(1);
    o.adapters[0].controllerSettings[0].accessControl = 1;
    o.accessControlFile = "#VAC\r\nA;1;;3\r\n";
    rig_ = std::make_unique<Rig>(o);
    info_ = &rig_->Adapter()->AccessControl[0];
  }
  // Sends one block to AcConfig. Text and value share offset 16 and the text is copied last, so a
  // command carries either a rule line or numbers; zero octets follow the text.
  NTSTATUS Command(USHORT fctn, const std::string& text = "", ULONG value = 0, ULONG value2 = 0, USHORT contr = 1) {
    std::vector<UCHAR> b(zelv::kDriverConfigBlockSize);
    zelv::DriverConfigHeader h;
    h.fctn = fctn;
    h.applId = 1;
    h.contr = contr;
    h.Encode(b);
    capi::PutU32(b.data() + 16, value);
    capi::PutU32(b.data() + 20, value2);
    std::copy(text.begin(), text.end(), b.begin() + 16);
    return AcConfig(rig_->Adapter(), b.data(), static_cast<ULONG>(b.size()));
  }
  // Asks AcCheck directly, without a call passing through the adapter. PLCI 0x101 is connection 1
  // on controller 1. The first empty structure is the called subaddress; the one after it is the
  // caller's, which the rules look at.
  ULONG Check(const std::string& calling, USHORT driver = 3, const std::string& subaddress = "") {
    std::vector<UCHAR> m(96);
    capi::MessageWriter w(m.data(), m.size());
    w.Begin(driver, capi::kConnectInd, 0).U32(0x101).U16(1).CalledNumber(0x80, "1");
    w.CallingNumber(0x00, 0x81, calling).EmptyStruct();
    if (subaddress.empty())
      w.EmptyStruct();
    else
      w.Subaddress(0x80, 0x00, subaddress);
    m.resize(w.Finish());
    return AcCheck(rig_->Adapter(), info_, m.data(), static_cast<ULONG>(m.size()), driver);
  }
  std::unique_ptr<Rig> rig_;
  AccessControlInfo* info_;
};

TEST_F(AcCommands, APassReplacesTheRulesAndDeniesMeanwhile) {
  EXPECT_EQ(Check("123"), kAcAllow);  // the file's default
  EXPECT_EQ(Command(zelv::CFG_FCTN_AC_START, "", 3), STATUS_SUCCESS);
  // An entry takes 76 octets, so a page holds 4096 / 76 = 53 of them, although start announced 3.
  EXPECT_EQ(info_->Capacity, 53);  // one 4,096-octet page
  EXPECT_EQ(Check("123"), kAcDeny);
  // Numbers 1000 to 1053 are 54 entries for 53 places. The last command still reports success;
  // only EntryCount and the later check of 1053 show that it was dropped.
  for (int i = 0; i < 54; ++i) EXPECT_EQ(Command(zelv::CFG_FCTN_AC_ENTRY, "A;1;" + std::to_string(1000 + i) + ";3\n"), STATUS_SUCCESS);
  EXPECT_EQ(info_->EntryCount, 53);
  EXPECT_EQ(Command(zelv::CFG_FCTN_AC_ENTRY, "A;2;5;3\n"), STATUS_SUCCESS);  // another controller's
  EXPECT_EQ(info_->EntryCount, 53);
  EXPECT_EQ(Check("1000"), kAcDeny);  // still locked
  EXPECT_EQ(Command(zelv::CFG_FCTN_AC_STOP), STATUS_SUCCESS);
  EXPECT_EQ(Check("1000"), kAcAllow);
  EXPECT_EQ(Check("1053"), kAcDeny);  // the 54th was not taken
  EXPECT_EQ(Command(zelv::CFG_FCTN_AC_START, "", 1, 0, 5), STATUS_UNSUCCESSFUL);  // not this adapter's
}

TEST_F(AcCommands, SwitchingAccessControlOffInsideAPassDoesNotLeaveItLocked) {
  Command(zelv::CFG_FCTN_AC_START, "", 2);
  // Mode 0 takes the entries away between start and stop, and the stop is then refused. The lock
  // taken by start must not wait for that stop, or it would go on denying calls.
  EXPECT_EQ(Command(zelv::CFG_FCTN_AC_MODE, "", 0, 0), STATUS_SUCCESS);
  EXPECT_EQ(info_->Entries, nullptr);
  EXPECT_EQ(Command(zelv::CFG_FCTN_AC_STOP), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(info_->LockCount, 0u);
  Command(zelv::CFG_FCTN_AC_MODE, "", 1, 3);
  EXPECT_EQ(info_->AccessControlLog, 3u);
  Command(zelv::CFG_FCTN_AC_START, "", 2);
  Command(zelv::CFG_FCTN_AC_ENTRY, "D;1;;3\n");
  Command(zelv::CFG_FCTN_AC_ENTRY, "A;1;77;3\n");
  Command(zelv::CFG_FCTN_AC_STOP);
  EXPECT_EQ(Check("77"), kAcAllow);
  EXPECT_EQ(Check("78"), kAcDeny);
  // No rule of this pass names driver 2, so neither the entry for 77 nor the default gives it a
  // setting; kAcNone rejects a call too.
  EXPECT_EQ(Check("77", 2), kAcNone);
}

// A subaddress decides only when the caller sent one as long as the entry's:
// a deny entry with a subaddress also holds back a caller who sends none.
TEST_F(AcCommands, TheSubaddressCountsOnlyWhenTheCallerSendsOneOfTheEntrysLength) {
  // Driver 3 has a default that allows, so a deny proves that an entry matched. Driver 1 has one
  // allow entry and no default line, so for it an allow proves the match.
  Command(zelv::CFG_FCTN_AC_START, "", 4);
  Command(zelv::CFG_FCTN_AC_ENTRY, "A;1;;3\n");
  Command(zelv::CFG_FCTN_AC_ENTRY, "D;1;123|45;3\n");
  Command(zelv::CFG_FCTN_AC_ENTRY, "A;1;77|9?;1\n");
  Command(zelv::CFG_FCTN_AC_ENTRY, "D;1;88;3\n");
  Command(zelv::CFG_FCTN_AC_STOP);
  struct Case {
    const char* calling;
    const char* subaddress;
    USHORT driver;
    ULONG setting;
  };
  const Case cases[] = {
      {"123", "", 3, kAcDeny},      // no subaddress: the number alone matches
      {"123", "45", 3, kAcDeny},    // the entry's subaddress
      {"123", "46", 3, kAcAllow},   // another subaddress of that length: the default
      {"123", "456", 3, kAcDeny},   // a longer one is not compared
      {"124", "", 3, kAcAllow},     // another number
      {"77", "", 1, kAcAllow},      // an allow entry without the caller's subaddress
      {"77", "91", 1, kAcAllow},    // '?' in the subaddress
      {"77", "81", 1, kAcDeny},     // a subaddress that differs: driver 1's default
      {"88", "12", 3, kAcDeny},     // an entry without subaddress takes every one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.calling) + "|" + c.subaddress);
    EXPECT_EQ(Check(c.calling, c.driver, c.subaddress), c.setting);
  }
}

TEST(AccessControl, AnUnusableFileRejectsEveryCallOfTheController) {
  for (const std::string& file : {std::string("VAC#\r\nA;1;;3\r\n"), std::string()}) {
    SCOPED_TRACE(file);
    RigOptions o;
    o.adapters[0].controllerSettings.resize(1);
    o.adapters[0].controllerSettings[0].accessControl = 1;
    o.accessControlFile = file;
    Rig rig(o);
    auto& log = emu::nt::EventLogOf(rig.machine);
    // The first event tells the two failures apart; 0xC0070021 is logged once in either case.
    EXPECT_EQ(log.Count(file.empty() ? 0xC007001E : 0xC007001F), 1u);
    EXPECT_EQ(log.Count(0xC0070021), 1u);
    auto& capi = rig.AddProtocol(testing::TestProtocolSettings::Capi());
    testing::IncomingCall call;
    call.called = "1";
    call.calling = "123";
    testing::OfferCall(rig.Adapter(), call);
    rig.world.RunUntilIdle();
    // Everything pending has run by now, so an empty list means the call was held back and not
    // merely still on its way.
    EXPECT_TRUE(capi.bindings[0]->Messages(capi::kConnectInd).empty());
  }
}

}  // namespace
}  // namespace zelvwan
