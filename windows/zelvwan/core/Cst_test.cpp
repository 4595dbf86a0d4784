/*
 * Exercises the controller selection table, the SPID table and the charge and TAPI structure
 * builders against one hand-made adapter record. Tables start empty in each test, so an entry's
 * index is simply the order in which the test added it, and expected results are such indices. The
 * two links stand for connections that refer to entries by index; deleting or clearing entries has
 * to keep those references right.
 */
#include "windows/zelvwan/core/Cst.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvwan/core/Link.h"
#include "windows/zelvwan/testing/TestMachine.h"

namespace zelvwan {
namespace {

// An adapter record of two controllers for the table functions.
class CstTest : public ::testing::Test {
 protected:
  // The members are initialised in declaration order, and each of the first three needs the one
  // before it: the machine is made in the world, and the scope takes the machine.
  CstTest() : machine_(testing::AddZelvwanMachine(world_, emu::OsKind::kWin2000, "cst")), scope_(&machine_) {
    adapter_.SubaddressSeparator = '|';
    adapter_.CapiControllerCount = 2;
    adapter_.WanEndPoints = 2;
    adapter_.LinkTable = links_;
    // A zeroed link would refer to entry 0, so both links start at 0xFFFF, the value the deletion
    // test expects for a link without an entry.
    for (auto& l : links_) l.RoutingEntry = 0xFFFF;
  }
  // The length octet counts the type octet and the digits but not itself: "123" gives {4, 0x80,
  // '1', '2', '3'}, and no digits give {1, 0x80}.
  std::vector<UCHAR> Number(const std::string& digits) {
    std::vector<UCHAR> s{static_cast<UCHAR>(digits.size() + 1), 0x80};
    s.insert(s.end(), digits.begin(), digits.end());
    return s;
  }
  // Two header octets count towards the length, so "45" gives {4, 0x80, 0x50, '4', '5'}. An absent
  // subaddress is a single zero length octet, not a null pointer.
  std::vector<UCHAR> Sub(const std::string& digits) {
    if (digits.empty()) return {0};
    std::vector<UCHAR> s{static_cast<UCHAR>(digits.size() + 2), 0x80, 0x50};
    s.insert(s.end(), digits.begin(), digits.end());
    return s;
  }
  int Lookup(USHORT controller, const std::string& called, const std::string& sub, ULONG cipBit) {
    auto n = Number(called);
    auto s = Sub(sub);
    return CstLookup(&adapter_, controller, n.data(), s.data(), cipBit);
  }

  emu::World world_;
  emu::Machine& machine_;
  emu::ContextScope scope_;
  MiniportAdapter adapter_{};
  WanLink links_[2]{};
};

TEST_F(CstTest, LookupTakesTheLastMatchingEntry) {
  // The masks are sets of service bits: 0x2 is bit 1 alone, 0x10016 is bits 1, 2, 4 and 16, and
  // 0x80010016 adds bit 31. Bit 3 is in none of them, which the case with 1u << 3 relies on.
  CstAdd(&adapter_, 1, "123", 2, 0x2, 7, 1);              // 0
  CstAdd(&adapter_, 1, "123", 3, 0x10016, 0, 1);          // 1: later, overrides for speech
  CstAdd(&adapter_, 1, "30123|45", 1, 0x80010016, 1, 2);  // 2
  CstAdd(&adapter_, 2, "", 1, 0x2, 1, 2);                 // 3: every number on controller 2
  struct Case {
    USHORT controller;
    const char* called;
    const char* sub;
    ULONG cip;
    int entry;
  };
  // Entry 2 also ends in "123" and takes bit 1, yet the calls to "123" and "23" without a
  // subaddress yield 1. An entry with a subaddress therefore does not take a call that brings
  // none, even though it is the later entry.
  const Case cases[] = {
      {1, "123", "", 1u << 1, 1},          // both match speech: the later one
      {1, "123", "", 1u << 16, 1},
      {1, "4123", "", 1u << 1, 1},         // the entry's digits end the called number
      {1, "23", "", 1u << 1, 1},           // and a shorter called number matches too
      {1, "30123", "45", 1u << 1, 2},      // the subaddress must be the entry's
      {1, "30123", "46", 1u << 1, -1},      // an entry without subaddress takes no call with one
      {1, "124", "", 1u << 1, -1},
      {1, "123", "", 1u << 3, -1},         // no entry takes the service
      {1, "", "", 1u << 1, 0},             // no called number: the first entry of the controller
      {2, "999", "", 1u << 1, 3},
      {3, "123", "", 1u << 1, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Lookup(c.controller, c.called, c.sub, c.cip), c.entry)
        << c.controller << " " << c.called << "|" << c.sub << " " << c.cip;
  // The same call gave entry 1 in the first case, so the -1 can only come from the lock.
  adapter_.ConfigLock = 1;
  EXPECT_EQ(Lookup(1, "123", "", 2), -1);
}

TEST_F(CstTest, DeletingADriverClosesTheGapsAndKeepsTheLinksOnTheirEntries) {
  // Driver 2 gets the entries 1 to 3 and driver 1 the entries 0 and 4. Removing three entries
  // below index 4 moves that one down to 1, and the link on it has to follow; the link on the
  // removed entry 2 falls back to 0xFFFF.
  for (USHORT d : {1, 2, 2, 2, 1}) CstAdd(&adapter_, 1, std::to_string(d).c_str(), d, 2, 0, 1);
  links_[0].RoutingEntry = 4;  // the last driver-1 entry
  links_[1].RoutingEntry = 2;  // a driver-2 entry
  CstDeleteDriver(&adapter_, 2);
  ASSERT_EQ(adapter_.CstCount, 2);
  EXPECT_EQ(adapter_.CST[1].Driver, 1);
  EXPECT_EQ(links_[0].RoutingEntry, 1);
  EXPECT_EQ(links_[1].RoutingEntry, 0xFFFF);
  // Two entries survived the deletion, so 98 more fill the table to exactly 100, and the refused
  // one after them must leave the count alone.
  for (int i = 0; i < 98; ++i) EXPECT_EQ(CstAdd(&adapter_, 1, "1", 1, 2, 0, 1), STATUS_SUCCESS);
  EXPECT_EQ(CstAdd(&adapter_, 1, "1", 1, 2, 0, 1), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(adapter_.CstCount, 100);
  // The first link still refers to entry 1 here, so clearing the table has to release links as
  // well.
  CstClear(&adapter_);
  EXPECT_EQ(links_[0].RoutingEntry, 0xFFFF);
}

TEST_F(CstTest, NumbersLongerThanTheirRoomAreCut) {
  // With 32 bytes of room the length octet can be 31 at most; the subaddress spends two of those
  // octets on its header and keeps 29 digits. The text buffer of 16 then fills with 15 digits and
  // the NUL before the separator is reached.
  std::string digits(80, '9');
  CstAdd(&adapter_, 1, (digits + "|" + digits).c_str(), 2, 2, 0, 1);
  EXPECT_EQ(adapter_.CST[0].Number[0], 31);
  EXPECT_EQ(adapter_.CST[0].Subaddress[0], 31);
  char text[16];
  EXPECT_EQ(StructsToText(&adapter_, adapter_.CST[0].Number, adapter_.CST[0].Subaddress, FALSE, text, sizeof text), 15u);
  EXPECT_EQ(std::string(text), std::string(15, '9'));
}

TEST_F(CstTest, SpidLookupComparesTheLastDigits) {
  ControllerConfig config{};
  // A lookup result of 0 means no match, so a blank entry takes index 0 and the real SPIDs get the
  // ids 1 and 2.
  SpidAdd(&adapter_, &config, "", "");
  SpidAdd(&adapter_, &config, "5551|12", "0155510000");
  SpidAdd(&adapter_, &config, "5552", "0155520000");
  EXPECT_EQ(SpidAdd(&adapter_, &config, "7", "0155520000"), STATUS_UNSUCCESSFUL);  // duplicate SPID
  // The length 7 covers one type octet and six digits; "035552" ends in the entry's "5552". The
  // shorter "52" below matches the other way round, as the end of the entry's digits.
  const UCHAR called[] = {7, 0x80, '0', '3', '5', '5', '5', '2'};
  EXPECT_EQ(SpidLookup(&adapter_, &config, called, nullptr, 1), 2);
  const UCHAR shortCalled[] = {3, 0x80, '5', '2'};
  EXPECT_EQ(SpidLookup(&adapter_, &config, shortCalled, nullptr, 1), 2);
  // Here two type octets precede the digits, hence the last argument 2; with 1 the second type
  // octet would be taken for a digit.
  const UCHAR calling[] = {6, 0x00, 0x80, '5', '5', '5', '1'};
  const UCHAR sub12[] = {4, 0x80, 0x50, '1', '2'};
  const UCHAR sub13[] = {4, 0x80, 0x50, '1', '3'};
  EXPECT_EQ(SpidLookup(&adapter_, &config, calling, sub12, 2), 1);
  EXPECT_EQ(SpidLookup(&adapter_, &config, calling, sub13, 2), 0);
  // Only type octets and no digits: an empty number must not count as the end of some entry's
  // number.
  const UCHAR none[] = {2, 0x00, 0x80};
  EXPECT_EQ(SpidLookup(&adapter_, &config, none, nullptr, 2), 0);
}

TEST_F(CstTest, AdviceOfChargeUnitsAreAStandardBerInteger) {
  struct Case {
    ULONG units;
    std::vector<UCHAR> value;
  };
  // Units with the top bit of their first octet set take a leading 0x00,
  // so that a BER decoder reads them as positive (200, not -56).
  const Case cases[] = {{5, {0x05}},           {200, {0x00, 0xC8}},           {300, {0x01, 0x2C}},
                        {65535, {0x00, 0xFF, 0xFF}}, {0x80000000u, {0x00, 0x80, 0x00, 0x00, 0x00}}};
  for (const Case& c : cases) {
    UCHAR buffer[32];
    // The fixed octets come to 23, so the units 300 with two value octets make 25 in all. The
    // length octet at 1 leaves out two octets (k + 21) and the one at 4 leaves out five (k + 18).
    ULONG k = static_cast<ULONG>(c.value.size());
    ASSERT_EQ(BuildAocElement(buffer, sizeof buffer, 34, c.units, 1), k + 23) << c.units;
    EXPECT_EQ(buffer[0], 0x1C);
    EXPECT_EQ(buffer[1], k + 21);
    EXPECT_EQ(buffer[4], k + 18);
    EXPECT_EQ(buffer[11], 34);
    EXPECT_EQ(buffer[19], k);
    EXPECT_TRUE(std::equal(c.value.begin(), c.value.end(), buffer + 20)) << c.units;
    EXPECT_EQ(buffer[20 + k], 0x82);
    EXPECT_EQ(buffer[22 + k], 1);
  }
  // One byte short of the 25 that 300 units need.
  UCHAR small[24];
  EXPECT_EQ(BuildAocElement(small, sizeof small, 34, 300, 1), 0u);
}

TEST_F(CstTest, TapiVariablePartsGoBehindTheUsedSize) {
  // The vector has 40 bytes but the header says 30, and the header decides: 20 + 6 = 26 fits,
  // while the later 26 + 6 = 32 is refused.
  std::vector<UCHAR> s(40, 0);
  capi::PutU32(s.data(), 30);      // total size
  capi::PutU32(s.data() + 4, 20);  // needed
  capi::PutU32(s.data() + 8, 20);  // used
  const UCHAR text[6] = {'h', 'e', 'l', 'l', 'o', 0};
  EXPECT_TRUE(TapiAppendVarPart(s.data(), text, 6, s.data() + 12, FALSE));
  EXPECT_EQ(capi::GetU32(s.data() + 12), 6u);
  EXPECT_EQ(capi::GetU32(s.data() + 16), 20u);
  EXPECT_EQ(capi::GetU32(s.data() + 8), 26u);
  EXPECT_TRUE(TapiAppendVarPart(s.data(), text, 1, s.data() + 12, FALSE));  // empty: skipped
  EXPECT_FALSE(TapiAppendVarPart(s.data(), text, 6, s.data() + 12, TRUE));  // no room
  // The refused text still counts as needed, 20 + 6 + 6 = 32, while the used size stays at 26. The
  // call with length 1, a bare NUL, added nothing to either.
  EXPECT_EQ(capi::GetU32(s.data() + 4), 32u);
  EXPECT_EQ(capi::GetU32(s.data() + 8), 26u);
}

}  // namespace
}  // namespace zelvwan
