// The private OIDs that the routing tests do not already cover.
#include "windows/zelvwan/core/PrivateInterface.h"

#include <gtest/gtest.h>

#include "windows/capitrace/CapiMessage.h"
#include "windows/include/PrivateOid.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/testing/Rig.h"
#include "windows/zelvwan/testing/RigMessages.h"

namespace zelvwan {
namespace {

// The rig, its protocols and bindings, and CAPI messages as bytes.
using namespace testing;

// Fixture with a rig and two protocols, zelvcom and a CAPI driver. Most requests go through the
// CAPI driver's first binding, so the ownership checks see it as the sender.
class PrivateOids : public ::testing::Test {
 protected:
  // Adding zelvcom with an MSN on port 5 also fills the first CST entry, which the CIP mask test
  // changes.
  PrivateOids()
      : com_(rig_.AddProtocol(TestProtocolSettings::Com({testing::MsnSetting{1, "42", 5, 0x2}}))),
        capi_(rig_.AddProtocol(TestProtocolSettings::Capi())) {}
  TestBinding& B() { return *capi_.bindings.at(0); }
  NDIS_STATUS Set(NDIS_OID oid, Bytes& buffer, ULONG* bytes = nullptr) { return capi_.Set(B(), oid, buffer, bytes); }

  // The rig must be declared before the two references: members are initialised in the order of
  // declaration, and both come from rig_.
  Rig rig_;
  TestProtocol& com_;
  TestProtocol& capi_;
};

TEST_F(PrivateOids, ShortBuffersAreRefusedWithTheMinimum) {
  struct Case {
    NDIS_OID oid;
    ULONG minimum;
  };
  // The sizes are plain numbers, so a record that changes its size fails here even if the rule
  // table follows it.
  const Case cases[] = {{zelv::OID_PRIVATE_REGISTER_DRIVER, 32}, {zelv::OID_PRIVATE_LISTEN, 20},
                        {zelv::OID_PRIVATE_ACCEPT_MSN, 96},      {zelv::OID_PRIVATE_CONFIG_CMD, 2576},
                        {zelv::OID_PRIVATE_EXT_PROFILE, 512},    {zelv::OID_PRIVATE_GET_GLOBAL_PROFILE, 2}};
  for (const Case& c : cases) {
    // One byte too few is the closest length that must still be refused.
    Bytes buffer(c.minimum - 1);
    std::vector<std::uint8_t> v(buffer);
    ULONG needed = 0;
    // The card's write count must stand still, which shows that a refused request does not reach
    // the card.
    std::size_t writes = rig_.Card().writes;
    EXPECT_EQ(rig_.Set(c.oid, v, nullptr, &needed), NDIS_STATUS_INVALID_LENGTH) << std::hex << c.oid;
    EXPECT_EQ(needed, c.minimum);
    EXPECT_EQ(rig_.Card().writes, writes);
  }
}

TEST_F(PrivateOids, ManufacturerVersionSerialAndProfiles) {
  // The fill of 0xEE makes bytes that the handler leaves alone visible; the zero expected at byte
  // 63 must have been written.
  Bytes m(64, 0xEE);
  ULONG written = 0;
  // The adapter's own copy of the name is changed, so the checks on the card name below follow
  // CardName.
  rig_.Adapter()->CardName[0] = 'V';
  EXPECT_EQ(rig_.Query(zelv::OID_PRIVATE_GET_MANUFACTURER, m, &written), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(written, 29u);
  EXPECT_STREQ(reinterpret_cast<char*>(m.data()), "ZELVANOUR AG");
  EXPECT_STREQ(reinterpret_cast<char*>(m.data() + 40), "Vintorra USB Test Card");
  EXPECT_EQ(m[63], 0);
  Bytes serial(8);
  rig_.Query(zelv::OID_PRIVATE_GET_SERIAL, serial);
  EXPECT_STREQ(reinterpret_cast<char*>(serial.data()), zelv::kSerialNumberText);
  // Two bytes are too few for the full record, so this asks for the short form; the 64-byte buffer
  // further down gets the long one.
  Bytes global(2);
  EXPECT_EQ(Set(zelv::OID_PRIVATE_GET_GLOBAL_PROFILE, global, &written), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(capi::GetU16(global.data()), 1);
  global.assign(64, 0xEE);
  Set(zelv::OID_PRIVATE_GET_GLOBAL_PROFILE, global, &written);
  EXPECT_EQ(written, 64u);
  zelv::GlobalProfileRecord g;
  g.Decode(global);
  EXPECT_EQ(g.comVersion[3], 145);  // zelvcom's registered version
  EXPECT_STREQ(g.cardName, "Vintorra USB Test Card");
  EXPECT_EQ(g.driverVersion[3], 436);
  // The profile tells of X.25 and T.30 offered in software and the netcard.
  Bytes profile(64);
  // The first four bytes carry the controller number in and are overwritten by the answer.
  capi::PutU32(profile.data(), 1);
  EXPECT_EQ(Set(zelv::OID_PRIVATE_GET_PROFILE, profile, &written), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(written, 64u);
  // The card offers 0x1, and 0x4 is added for X.25 in software.
  EXPECT_EQ(capi::GetU32(profile.data() + 16), 0x1u | 0x4u);
  // Of the two low bits just 0x2 is set, since bit 0x1 follows only from bit 0x4.
  EXPECT_EQ(capi::GetU32(profile.data() + 52) & 0x3, 0x2u);
  EXPECT_EQ(capi::GetU32(profile.data() + 60), 1u);
}

TEST_F(PrivateOids, DebugAndTraceCommandsReachTheirTargets) {
  // For zelvcom: indicated up to every binding.
  zelv::DebugCmdRecord d;
  // Target 2 is neither this driver nor the firmware, so the record is passed on. Controller 3 is
  // not checked on this path.
  d.target = 2;
  d.controller = 3;
  d.operation = 1;
  d.value = 0x80;
  Bytes v(24);
  d.Encode(v);
  EXPECT_EQ(Set(zelv::OID_PRIVATE_DEBUG_CMD, v), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(com_.bindings[0]->Count(zelv::STATUS_PRIVATE_DEBUG_CMD), 1u);
  // The payload must equal the input byte for byte, because a forwarded command gets no status
  // written into it.
  EXPECT_EQ(com_.bindings[0]->statuses.back().payload, v);
  // For the card firmware: the layer's debug operation with the local controller.
  d.target = 255;
  d.controller = 1;
  d.Encode(v);
  Set(zelv::OID_PRIVATE_DEBUG_CMD, v);
  // The call shows controller 1, operation 1 and the value 0x80 as decimal 128, together with a
  // ring buffer.
  EXPECT_EQ(rig_.Card().calls.back(), "debug 1 1 128 ring");
  // A trace of controller 1 copies every message of it, both ways.
  zelv::TraceCmdRecord t;
  t.controller = 1;
  t.flags = 1;
  Bytes tv(12);
  t.Encode(tv);
  Set(zelv::OID_PRIVATE_TRACE_CMD, tv);
  EXPECT_EQ(capi::GetU32(tv.data() + 8), 0u);
  // This adapter has no controller 2: the OID still succeeds and the error stands in the record's
  // status at offset 8.
  t.controller = 2;
  t.Encode(tv);
  EXPECT_EQ(Set(zelv::OID_PRIVATE_TRACE_CMD, tv), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(capi::GetU32(tv.data() + 8), static_cast<ULONG>(NDIS_STATUS_INVALID_DATA));
  // Copies indicated earlier are counted first, so that the check sees only those of the message
  // sent below.
  std::size_t before = B().Count(zelv::STATUS_PRIVATE_TRACE_COPY);
  Bytes info(32);
  capi::MessageWriter w(info.data(), info.size());
  w.Begin(3, capi::kInfoReq, 2).U32(1).EmptyStruct().EmptyStruct();
  info.resize(w.Finish());
  capi_.Send(B(), info);
  // The confirmation arrives only while the world runs, so the count is taken afterwards.
  rig_.world.RunUntilIdle();
  EXPECT_EQ(B().Count(zelv::STATUS_PRIVATE_TRACE_COPY), before + 2);  // INFO_REQ and INFO_CONF
}

TEST_F(PrivateOids, VendorOperationsAndDisconnectAll) {
  // Twelve bytes of record and seven of data; the layer is expected to see a data length of 7.
  Bytes op(12 + 7);
  zelv::VendorOpRecord r;
  r.controller = 1;
  r.opcode = 77;
  r.Encode(op);
  EXPECT_EQ(Set(zelv::OID_PRIVATE_VENDORSPEC_OP, op), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(rig_.Card().calls.back(), "vendor 1 77 7");
  // Controller 9 is outside the adapter's range, and here the error comes back both as the status
  // and in the record.
  r.controller = 9;
  r.Encode(op);
  EXPECT_EQ(Set(zelv::OID_PRIVATE_VENDORSPEC_OP, op), NDIS_STATUS_INVALID_DATA);
  EXPECT_EQ(capi::GetU32(op.data() + 8), static_cast<ULONG>(NDIS_STATUS_INVALID_DATA));
  // An active call: disconnect-all drops it with the router's own message number.
  testing::IncomingCall call;
  call.called = "7";
  testing::OfferCall(rig_.Adapter(), call);
  // The offered call must have reached the driver before disconnect-all can drop it.
  rig_.world.RunUntilIdle();
  // The fill differs from 0, so the 0 read later proves that the result was written.
  Bytes result(4, 0xEE);
  capi_.Set(B(), zelv::OID_PRIVATE_DISC_ALL, result);
  rig_.world.RunUntilIdle();
  EXPECT_EQ(capi::GetU32(result.data()), 0u);
  auto disc = B().Messages(capi::kDisconnectInd);
  ASSERT_EQ(disc.size(), 1u);
  // Offset 6 of a CAPI message holds its message number.
  EXPECT_EQ(capi::GetU16(disc[0].data() + 6), zelv::kOwnMessageNumber);
}

TEST_F(PrivateOids, CipMasksChangeForTheDriversPortAndAFullTableRefusesAnMsn) {
  zelv::CipMaskRecord c;
  // Driver 2 is zelvcom, and port 5 is that of the MSN set up by the fixture, so the request hits
  // CST entry 0.
  c.driver = 2;
  c.port = 5;
  c.cipMask = 0x10;
  Bytes cv(12);
  c.Encode(cv);
  EXPECT_EQ(com_.Set(*com_.bindings[0], zelv::OID_PRIVATE_CHANGE_CIPMASK, cv), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(rig_.Adapter()->CST[0].CipMask, 0x10u);
  EXPECT_EQ(Set(zelv::OID_PRIVATE_CHANGE_CIPMASK, cv), NDIS_STATUS_INVALID_DATA);  // not zelvcom's binding
  zelv::AcceptMsnRecord a;
  a.driver = 2;
  a.controller = 1;
  a.port = 6;
  a.cipMask = 2;
  a.maxIncomingLines = 1;
  a.number[0] = '9';
  Bytes av(96);
  a.Encode(av);
  // The loop starts at the entries already present and fills the table to 100. The same record is
  // accepted each time, so equal entries are not merged, and the next one finds no room.
  for (int i = rig_.Adapter()->CstCount; i < 100; ++i)
    EXPECT_EQ(com_.Set(*com_.bindings[0], zelv::OID_PRIVATE_ACCEPT_MSN, av), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(com_.Set(*com_.bindings[0], zelv::OID_PRIVATE_ACCEPT_MSN, av), STATUS_INSUFFICIENT_RESOURCES);
}

}  // namespace
}  // namespace zelvwan
