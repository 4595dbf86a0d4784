// The debug print with its masks, the ring that the trace program reads,
// and its read-out.
#include <gtest/gtest.h>

#include <string>

#include "windows/zelvcom/ComDriver.h"
#include "windows/zelvcom/testing/ComBench.h"

namespace {

using namespace zelvcom;
using zelvcom::testing::ComRig;

// scope_ is built from the address of rig_.machine, so rig_ must stay declared before it.
// Destruction runs the other way round, and the scope ends while the machine still exists.
class DebugRingTest : public ::testing::Test {
 protected:
  DebugRingTest() : rig_(zelvcom::testing::TwoPorts("4711")), scope_(&rig_.machine) {}
  NTSTATUS Buffer(std::uint32_t size) {
    zelv::DebugCmdRecord r;
    r.operation = zelv::kDebugOpBuffer;
    r.value = size;
    return DebugCommand(nullptr, 0, r);
  }
  // A read-out into a buffer of room octets: status and text.
  std::pair<NTSTATUS, std::string> Read(std::uint32_t room) {
    std::vector<std::uint8_t> out(room);
    zelv::DebugOutputBuffer buffer{out.data(), room};
    zelv::DebugCmdRecord r;
    r.operation = zelv::kDebugOpRead;
    r.value = room;
    // The record carries a handle, not a pointer. The entry refers to a local of this call, so it
    // is removed again before the function returns.
    r.output = rig_.machine.Handles().Add(&buffer, zelv::kDebugOutputTag);
    NTSTATUS s = DebugCommand(nullptr, 0, r);
    rig_.machine.Handles().Remove(r.output);
    // The length comes from bytesDelivered, not from room, so the zero octets behind the delivered
    // text do not count as text.
    return {s, std::string(out.begin(), out.begin() + r.bytesDelivered)};
  }
  ComRig rig_;
  emu::ContextScope scope_;
};

TEST_F(DebugRingTest, ALineIsWrittenWhenItsLevelMeetsTheMaskOfItsPort) {
  ASSERT_EQ(Buffer(8192), STATUS_SUCCESS);
  ComDevExt* com3 = PortOf(3);
  ComDevExt* com4 = PortOf(4);
  // 0x88 is DBG_AT (0x80) plus DBG_INFO (0x08). DBG_ERROR (0x01) shares no bit with it, so com3's
  // own error line is held back too.
  com3->LogMask = 0x88;
  com4->LogMask = 0;
  Globals().GlobalLogMask = 0;
  DebugPrint(DBG_AT | DBG_INFO, com3, "at trace");
  DebugPrint(DBG_INFO, com3, "information");
  DebugPrint(DBG_ERROR, com3, "own error");
  DebugPrint(DBG_ERROR, com4, "other error");
  DebugPrint(DBG_INFO, nullptr, "driver line");
  auto [status, text] = Read(8192);
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_NE(text.find("at trace\r\n"), std::string::npos);
  EXPECT_NE(text.find("information\r\n"), std::string::npos);
  EXPECT_EQ(text.find("error"), std::string::npos);
  EXPECT_EQ(text.find("driver line"), std::string::npos);
  EXPECT_EQ(text.rfind("Com (#3/0) ", 0), 0u);
  // Long texts are cut, the line end stays.
  DebugPrint(DBG_INFO, com3, "%s", std::string(400, 'x').c_str());
  std::tie(status, text) = Read(8192);
  // The read-out before emptied the ring, so this is one line: 256 characters with the prefix
  // counted in, then CR LF. Offset 254 leaves the last two x and the line end.
  EXPECT_EQ(text.size(), 256u + 2);
  EXPECT_EQ(text.substr(254), "xx\r\n");
}

TEST_F(DebugRingTest, AWrappedRingReadsOutWholeLinesOldestFirst) {
  ASSERT_EQ(Buffer(1000), STATUS_SUCCESS);
  EXPECT_EQ(Buffer(2000), STATUS_INVALID_PARAMETER);  // the first ring stays
  Globals().GlobalLogMask = DBG_DATA;  // the read-out's own lines are not written
  for (int i = 0; i < 100; ++i) DebugPrint(DBG_DATA, nullptr, "line %03d", i);  // 100 lines of 31 octets
  EXPECT_EQ(Globals().Ring.Size, 1000u);
  // Too small a buffer: refused, and nothing is lost.
  EXPECT_EQ(Read(999).first, STATUS_BUFFER_TOO_SMALL);
  auto [status, text] = Read(1000);
  ASSERT_EQ(status, STATUS_SUCCESS);
  ASSERT_GE(text.size(), 31u);
  EXPECT_EQ(text.size() % 31, 0u);
  // 32 lines of 31 octets fill 992 of the 1000. A multiple of 31 above 938 is 961 or 992, so the
  // wrap may cost one line at most.
  EXPECT_GT(text.size(), 1000u - 2 * 31);
  EXPECT_EQ(text.rfind("Com (#?/?) ", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 10), "line 099\r\n");
  int previous = -1;
  for (std::size_t at = 0; (at = text.find("line ", at)) != std::string::npos; at += 5) {
    int n = std::stoi(text.substr(at + 5, 3));
    // Which line is the oldest survivor is left open, so the first number is taken as found and
    // the later ones must follow without a gap.
    EXPECT_EQ(n, previous < 0 ? n : previous + 1);
    previous = n;
  }
  EXPECT_TRUE(Read(1000).second.empty());
}

TEST_F(DebugRingTest, ARingSmallerThanALineKeepsItsEnd) {
  ASSERT_EQ(Buffer(16), STATUS_SUCCESS);
  Globals().GlobalLogMask = DBG_INFO;
  DebugPrint(DBG_INFO, nullptr, "%s", "a line much longer than the ring");
  DebugPrint(DBG_INFO, nullptr, "%s", "and another one");
  EXPECT_EQ(Globals().Ring.Fill, 16u);
  auto [status, text] = Read(16);
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_LE(text.size(), 16u);
}

}  // namespace
