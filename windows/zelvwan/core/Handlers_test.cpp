/*
 * Runs the query, set, hang-check and reset handlers against an emulated machine, with a card
 * whose hangs and restart time the tests choose. Queries and sets go through the Rig and are
 * checked for status, byte counts and buffer content. The reset tests step ResetState forward with
 * HangCheck and the emulated clock, since one reset spreads over several calls and a work item.
 * NMPReset is also called directly, then inside a scope that raises the IRQL to DISPATCH_LEVEL.
 */
#include "windows/zelvwan/core/Handlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ndis/NdisOid.h"
#include "platform/nt/EventLog.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/PrivateOid.h"
#include "windows/zelvwan/core/Link.h"
#include "windows/zelvwan/core/Miniport.h"
#include "windows/zelvwan/core/Wan.h"
#include "windows/zelvwan/testing/Rig.h"

namespace zelvwan {
namespace {

using Bytes = std::vector<std::uint8_t>;
using emu::kSecond;
using testing::Rig;
using testing::RigOptions;

TEST(Handlers, QueriesAnswerWithTheirRecordsAndCheckTheLengthFirst) {
  Rig rig;
  struct Case {
    NDIS_OID oid;
    ULONG length;
    NDIS_STATUS status;
    ULONG written;
    ULONG needed;
  };
  // Lengths sit on the edges: 300 octets hold the 75 OIDs of four octets and 299 do not. The link
  // query has its full 44 octets but carries no valid handle, so it fails on the data and not on
  // the length.
  const Case cases[] = {
      {OID_GEN_SUPPORTED_LIST, 300, NDIS_STATUS_SUCCESS, 300, 0},
      {OID_GEN_SUPPORTED_LIST, 299, NDIS_STATUS_BUFFER_TOO_SHORT, 0, 300},
      {OID_GEN_VENDOR_DESCRIPTION, 10, NDIS_STATUS_BUFFER_TOO_SHORT, 0, 15},
      {OID_GEN_VENDOR_DESCRIPTION, 15, NDIS_STATUS_SUCCESS, 15, 0},
      {OID_GEN_DRIVER_VERSION, 4, NDIS_STATUS_SUCCESS, 2, 0},
      {OID_WAN_GET_INFO, 40, NDIS_STATUS_SUCCESS, 40, 0},
      {OID_WAN_GET_COMP_INFO, 20, NDIS_STATUS_BUFFER_TOO_SHORT, 0, 108},
      {OID_WAN_GET_LINK_INFO, 44, NDIS_STATUS_INVALID_DATA, 0, 0},
      {OID_WAN_PERMANENT_ADDRESS, 6, NDIS_STATUS_SUCCESS, 6, 0},
      {OID_PNP_CAPABILITIES, 16, NDIS_STATUS_NOT_SUPPORTED, 0, 0},
      {OID_PNP_QUERY_POWER, 4, NDIS_STATUS_SUCCESS, 4, 0},
      {OID_GEN_XMIT_OK, 4, NDIS_STATUS_INVALID_OID, 0, 0},
      {OID_WAN_PROTOCOL_TYPE, 8, NDIS_STATUS_INVALID_OID, 0, 0},
      {0xFF010200, 4, NDIS_STATUS_SUCCESS, 4, 0},
      {0xFF010111, 64, NDIS_STATUS_INVALID_OID, 0, 0},
      {zelv::OID_PRIVATE_GET_VERSION, 8, NDIS_STATUS_SUCCESS, 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(OidName(c.oid)) + " " + std::to_string(c.length));
    // The fill pattern makes a stray write visible: after a failed query each octet must still be
    // 0xEE.
    Bytes buffer(c.length, 0xEE);
    // 99 is no expected count, so a handler that forgets to write one of them is noticed.
    ULONG written = 99, needed = 99;
    EXPECT_EQ(rig.Query(c.oid, buffer, &written, &needed), c.status);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(needed, c.needed);
    if (c.status != NDIS_STATUS_SUCCESS) {
      EXPECT_EQ(buffer, Bytes(c.length, 0xEE));
    }
  }
  Bytes b(300);
  rig.Query(OID_GEN_SUPPORTED_LIST, b);
  EXPECT_EQ(capi::GetU32(b.data()), OID_GEN_SUPPORTED_LIST);
  // 296 is 74 * 4, the last entry of the list.
  EXPECT_EQ(capi::GetU32(b.data() + 296), 0xFF010200u);
  // Entry 69, counted from 0, pins the order in the middle of the table and the name lookup
  // together.
  EXPECT_EQ(std::string(OidName(capi::GetU32(b.data() + 4 * 69))), "OID_PNP_QUERY_POWER");
  b.assign(4, 0);
  rig.Query(OID_GEN_MAC_OPTIONS, b);
  EXPECT_EQ(capi::GetU32(b.data()), 14u);
  b.assign(40, 0);
  rig.Query(OID_WAN_GET_INFO, b);
  EXPECT_EQ(capi::GetU32(b.data()), 1500u);
  EXPECT_EQ(capi::GetU32(b.data() + 8), 26u);
  EXPECT_EQ(capi::GetU32(b.data() + 16), 2u);
  // This framing word decides which framing bits a link may ask for; the link information test
  // relies on it.
  EXPECT_EQ(capi::GetU32(b.data() + 32), 0x80000100u);
  b.assign(6, 0);
  rig.Query(OID_WAN_CURRENT_ADDRESS, b);
  EXPECT_EQ(std::string(b.begin(), b.end()), "ZELV_1");
  EXPECT_STREQ(OidName(0x12345678), "OID_UNKNOWN");
}

TEST(Handlers, SetsReadNothingBeyondTheBuffer) {
  Rig rig;
  struct Case {
    NDIS_OID oid;
    ULONG length;
    NDIS_STATUS status;
    ULONG needed;
  };
  // Most lengths fall just short of what the handler reads, and the needed column holds the size
  // it must ask for. Refusals that have nothing to do with length leave it at 0.
  const Case cases[] = {
      {OID_GEN_CURRENT_PACKET_FILTER, 3, NDIS_STATUS_INVALID_LENGTH, 4},
      {OID_WAN_PROTOCOL_TYPE, 5, NDIS_STATUS_INVALID_LENGTH, 6},
      {OID_WAN_HEADER_FORMAT, 2, NDIS_STATUS_INVALID_LENGTH, 4},
      {OID_WAN_SET_COMP_INFO, 100, NDIS_STATUS_INVALID_LENGTH, 108},
      {OID_WAN_SET_COMP_INFO, 108, NDIS_STATUS_SUCCESS, 108},
      {OID_WAN_SET_LINK_INFO, 43, NDIS_STATUS_BUFFER_TOO_SHORT, 44},
      {OID_WAN_SET_LINK_INFO, 45, NDIS_STATUS_BUFFER_TOO_SHORT, 44},  // any other length
      {OID_WAN_SET_LINK_INFO, 44, NDIS_STATUS_INVALID_DATA, 0},  // handle 0 is no link
      {OID_PNP_ENABLE_WAKE_UP, 4, NDIS_STATUS_NOT_SUPPORTED, 0},
      {OID_GEN_MAXIMUM_FRAME_SIZE, 4, NDIS_STATUS_INVALID_OID, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(OidName(c.oid)) + " " + std::to_string(c.length));
    // All zero, so the link set of the right length carries handle 0.
    Bytes buffer(c.length, 0);
    ULONG needed = 0;
    EXPECT_EQ(rig.Set(c.oid, buffer, nullptr, &needed), c.status);
    EXPECT_EQ(needed, c.needed);
  }
  // The value 0x0000000F, low octet first. The query must return the same four octets.
  Bytes filter{0x0F, 0, 0, 0};
  EXPECT_EQ(rig.Set(OID_GEN_CURRENT_PACKET_FILTER, filter), NDIS_STATUS_SUCCESS);
  Bytes back(4);
  rig.Query(OID_GEN_CURRENT_PACKET_FILTER, back);
  EXPECT_EQ(back, filter);
}

TEST(Handlers, LinkInformationNeedsALinkOfTheAdapterAndPppFraming) {
  Rig rig;
  MiniportAdapter* a = rig.Adapter();
  // A link handle is only accepted while its record is in use, so the test needs an allocated link
  // before it can set anything.
  WanLink* link = LinkAllocate(a, 0x77, 1);  // the line TAPI opened
  ASSERT_NE(link, nullptr);
  ULONG handle = link->Handle;
  Bytes set(44);
  capi::PutU32(set.data(), handle);
  capi::PutU32(set.data() + 4, 1600);  // MaxSendFrameSize
  // 0x1 shares no bit with the adapter's 0x80000100, so the whole set is refused, including the
  // frame size of 1600.
  capi::PutU32(set.data() + 20, 0x1);  // SendFramingBits: RAS framing
  EXPECT_EQ(rig.Set(OID_WAN_SET_LINK_INFO, set), NDIS_STATUS_INVALID_DATA);
  // 0x100 is one of the adapter's framing bits, so the same record now passes.
  capi::PutU32(set.data() + 20, 0x100);
  capi::PutU32(set.data() + 36, 0xFFFF);  // SendACCM: not supported, not taken
  ULONG read = 0;
  EXPECT_EQ(rig.Set(OID_WAN_SET_LINK_INFO, set, &read), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(read, 44u);
  EXPECT_EQ(link->LinkInfo.MaxSendFrameSize, 1600u);
  EXPECT_EQ(link->LinkInfo.SendFramingBits, 0x100u);
  EXPECT_EQ(link->LinkInfo.SendACCM, 0u);
  Bytes get(44);
  capi::PutU32(get.data(), handle);
  EXPECT_EQ(rig.Query(OID_WAN_GET_LINK_INFO, get), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(capi::GetU32(get.data() + 4), 1600u);
  // A handle of a line that is closed, or of a record that is not in the table.
  LinkRelease(link);
  EXPECT_EQ(rig.Query(OID_WAN_GET_LINK_INFO, get), NDIS_STATUS_INVALID_DATA);
  // The handle is registered with the right tag, but its record lies outside the adapter's
  // LinkTable. The tag alone must not be enough.
  WanLink stranger{};
  capi::PutU32(get.data(), rig.machine.Handles().Add(&stranger, kLinkHandleTag));
  EXPECT_EQ(rig.Query(OID_WAN_GET_LINK_INFO, get), NDIS_STATUS_INVALID_DATA);
}

TEST(Handlers, AHangingCardIsResetOverTwoHangChecksAndOnlyWhileItRuns) {
  Rig rig;
  auto& capi = rig.AddProtocol(testing::TestProtocolSettings::Capi());
  MiniportAdapter* a = rig.Adapter();
  rig.Card().hung = true;
  // Far longer than the one second run below, so the test can look at the adapter in the middle of
  // the restart.
  rig.Card().restartDelay = 60 * kSecond;
  // The first check finds the hang, stops the card and indicates the reset start, but does not yet
  // ask NDIS for a reset.
  rig.HangCheck();
  EXPECT_EQ(a->ResetState, kResetCardStopped);
  EXPECT_EQ(capi.bindings[0]->Count(zelv::STATUS_PRIVATE_RESET_START), 1u);
  rig.HangCheck();  // NDIS resets the adapter; the work item restarts the card
  rig.world.RunFor(1 * kSecond);
  EXPECT_EQ(a->ResetState, kResetRestarting);
  EXPECT_FALSE(a->CardReady);
  // A restart that takes longer than the hang-check period is not a hang.
  rig.Card().hung = true;
  // The card reports a hang again, but CheckForHang tests it only in kResetRunning, so the state
  // must not move.
  rig.HangCheck();
  rig.HangCheck();
  EXPECT_EQ(a->ResetState, kResetRestarting);
  BOOLEAN addressing;
  {
    // NDIS calls the reset handler at this level, so the direct call does the same.
    emu::nt::IrqlScope irql(DISPATCH_LEVEL);
    EXPECT_EQ(NMPReset(&addressing, a), NDIS_STATUS_RESET_IN_PROGRESS);
  }
  rig.world.RunUntilIdle();
  EXPECT_EQ(a->ResetState, kResetRunning);
  EXPECT_EQ(capi.bindings[0]->Count(zelv::STATUS_PRIVATE_RESET_END), 1u);
  auto& log = emu::nt::EventLogOf(rig.machine);
  ASSERT_EQ(log.Count(EVT_RESET_HARDWARE), 1u);
  // "L" is the insert NMPResetAtPassiveLevel writes for ResetReason 2.
  EXPECT_EQ(log.WithCode(EVT_RESET_HARDWARE)[0]->String(0), "L");
  std::vector<std::string> resets;
  for (auto& c : rig.Card().calls)
    if (c.rfind("reset", 0) == 0) resets.push_back(c);
  // One call for each stage: the hang check, NMPReset and the passive-level work. A fourth entry
  // would mean that the hang during the restart or the refused NMPReset had reached the card.
  EXPECT_EQ(resets, (std::vector<std::string>{"reset 1", "reset 2", "reset 3"}));
}

TEST(Handlers, AnNdisResetWaitsForTheHangCheckOrIsRefused) {
  // Runs the same request with automatic recovery allowed and then disabled, each time on a new
  // rig.
  for (ULONG disable : {0u, 1u}) {
    SCOPED_TRACE(disable);
    RigOptions options;
    options.adapters[0].disableAutoRecovery = disable;
    Rig rig(options);
    MiniportAdapter* a = rig.Adapter();
    // Starts as TRUE, so the later check proves that NMPReset writes it even when it refuses.
    BOOLEAN addressing = TRUE;
    NDIS_STATUS s;
    {
      emu::nt::IrqlScope irql(DISPATCH_LEVEL);
      s = NMPReset(&addressing, a);
    }
    EXPECT_FALSE(addressing);
    if (disable) {
      EXPECT_EQ(s, NDIS_STATUS_NOT_RESETTABLE);
      EXPECT_EQ(a->ResetState, kResetRunning);
      // The setting also keeps CheckForHang from acting: even a hanging card stays in
      // kResetRunning.
      rig.Card().hung = true;
      rig.HangCheck();
      EXPECT_EQ(a->ResetState, kResetRunning);
      continue;
    }
    EXPECT_EQ(s, NDIS_STATUS_NOT_ACCEPTED);
    EXPECT_EQ(a->ResetState, kResetRequested);
    // Forced by hand, to reach the refusal during a boot-ROM update without running one.
    a->ResetState = kResetBootRomUpdate;
    {
      emu::nt::IrqlScope irql(DISPATCH_LEVEL);
      EXPECT_EQ(NMPReset(&addressing, a), NDIS_STATUS_RESET_IN_PROGRESS);
    }
  }
}

TEST(Handlers, AResetCompletesTheParkedRegistrationWithFailure) {
  RigOptions options;
  options.boot = false;
  Rig rig(options);
  // A card that never reports ready makes the registration wait, which is the request this test
  // needs.
  rig.Card().cardReadyAtInit = false;
  rig.Boot();
  MiniportAdapter* a = rig.Adapter();
  // From this state one hang check is enough: CheckForHang returns TRUE at once, and NMPReset then
  // fails the pending requests.
  a->ResetState = kResetCardStopped;  // the card died before it was ever ready
  // Scheduled before the protocol is added, because AddProtocol returns only when the binding is
  // finished. The clock standing at 5 seconds afterwards shows that the reset ended the wait.
  rig.world.Schedule(5 * kSecond, [&rig] { rig.HangCheck(); });
  auto& capi = rig.AddProtocol(testing::TestProtocolSettings::Capi());
  EXPECT_EQ(capi.bindings[0]->bindStatus, NDIS_STATUS_FAILURE);
  EXPECT_EQ(rig.world.Now(), 5 * kSecond);
  EXPECT_EQ(a->PendingRegister, nullptr);
}

}  // namespace
}  // namespace zelvwan
