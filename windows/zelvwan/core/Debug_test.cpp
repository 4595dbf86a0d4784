/*
 * Checks the debug ring, masked printing, hex dumps, debug commands and event log writers on an
 * emulated Windows 2000 machine. A fixture creates the machine, makes it the current context and
 * owns one ring, which the ring and command tests fill and read back. The print and dump tests go
 * through the ring in Globals() instead, which has to be allocated and given a mask before any
 * text lands in it. The event log tests need a DriverObject in Globals() and compare what reached
 * the machine's log. Failure cases also check that buffered text and memory blocks are as they
 * were before.
 */
#include "windows/zelvwan/core/Debug.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nt/EventLog.h"
#include "platform/nt/Kernel.h"
#include "windows/zelvwan/core/Adapter.h"
#include "windows/zelvwan/core/Link.h"
#include "windows/zelvwan/testing/TestMachine.h"

namespace zelvwan {
namespace {

class DebugTest : public ::testing::Test {
 protected:
  DebugTest() : machine_(testing::AddZelvwanMachine(world_, emu::OsKind::kWin2000, "dbg")), scope_(&machine_) {
    DebugBufferInit(&ring_);
  }
  // The body runs before the members are destroyed, so the ring is freed while the machine and its
  // context still exist.
  ~DebugTest() override { DebugBufferFree(&ring_); }

  // Returns just the bytes the read delivered, so a refused read-out shows up as an empty string.
  std::string Read(ULONG capacity = 4096, BOOLEAN* tooSmall = nullptr) {
    std::vector<UCHAR> out(capacity);
    ULONG n = DebugBufferRead(&ring_, out.data(), capacity, tooSmall);
    return std::string(out.begin(), out.begin() + n);
  }
  void Write(const std::string& s) { DebugBufferWrite(&ring_, s.data(), static_cast<ULONG>(s.size())); }

  // The order of these members matters: machine_ is created inside world_ and scope_ takes its
  // address, and destruction runs the other way round.
  emu::World world_;
  emu::Machine& machine_;
  emu::ContextScope scope_;
  BufferInfo ring_{};
};

// "line 0 .\r\n" has 10 characters with CR LF (11 from line 10 on).
std::string Line(int i) { return "line " + std::to_string(i) + " .\r\n"; }

TEST_F(DebugTest, RingThatEndsExactlyAtItsEndReadsOldestCompleteLinesFirst) {
  ASSERT_EQ(DebugBufferAllocate(&ring_, 100), NDIS_STATUS_SUCCESS);
  std::string all;
  for (int i = 0; i < 10; ++i) all += Line(i);
  ASSERT_EQ(all.size(), 100u);
  Write(all);
  // The 100 bytes end exactly at the ring's end, so the write position is already back at 0
  // although nothing has been lost.
  EXPECT_EQ(ring_.WritePos, 0u);
  EXPECT_FALSE(ring_.Wrapped);  // nothing overwritten yet
  Write("line X .\r\n");  // overwrites "line 0" exactly
  EXPECT_TRUE(ring_.Wrapped);
  // The oldest line at the write position may be torn: the read-out starts
  // at the next line end.
  std::string expected;
  for (int i = 2; i <= 9; ++i) expected += Line(i);
  expected += "line X .\r\n";
  EXPECT_EQ(Read(), expected);
  EXPECT_EQ(ring_.Fill, 0u);
  // Filled to the end exactly and read: every line is there.
  Write(all);
  EXPECT_EQ(Read(), all);
}

TEST_F(DebugTest, RingKeepsTheCompleteLinesOfItsLastBytes) {
  ASSERT_EQ(DebugBufferAllocate(&ring_, 100), NDIS_STATUS_SUCCESS);
  std::string all;
  for (int i = 0; i < 23; ++i) all += Line(i);  // 243 bytes
  // Pieces of 7 bytes match neither the line length nor the ring size, so writes straddle both
  // line ends and the ring's end.
  for (std::size_t i = 0; i < all.size(); i += 7) Write(all.substr(i, 7));
  std::string text = Read();
  std::string tail = all.substr(all.size() - 100);
  EXPECT_EQ(text, tail.substr(tail.find('\n') + 1));
  EXPECT_EQ(ring_.Fill, 0u);
  // One long text keeps only its last bytes.
  Write(std::string(150, 'x') + "\r\nlast line\r\n");
  // Of the 163 bytes written the last 100 remain: 87 times x, CR LF and the 11 bytes of the last
  // line. Reading starts behind the first line end.
  EXPECT_EQ(Read(), "last line\r\n");
}

TEST_F(DebugTest, ReadOutThatDoesNotFitOrFindsNoLineKeepsTheText) {
  ASSERT_EQ(DebugBufferAllocate(&ring_, 100), NDIS_STATUS_SUCCESS);
  Write(Line(1) + Line(2));
  BOOLEAN tooSmall = FALSE;
  // 20 bytes do not fit into 10. Nothing is delivered in part, and the same text can be read again
  // with a larger buffer.
  EXPECT_EQ(Read(10, &tooSmall), "");
  EXPECT_TRUE(tooSmall);
  EXPECT_EQ(ring_.Fill, 20u);
  EXPECT_EQ(Read(), Line(1) + Line(2));
  // Wrapped text without a line end: no complete line, the text stays.
  Write(std::string(120, 'y'));
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(ring_.Fill, 100u);
}

TEST_F(DebugTest, DebugPrintFiltersByMaskAndCutsLongLines) {
  ZelvGlobals& g = Globals();
  ASSERT_EQ(DebugBufferAllocate(&g.DebugBuffer, 4096), NDIS_STATUS_SUCCESS);
  DebugPrint(DBG_INFO, nullptr, nullptr, "not written %d", 1);  // global mask 0
  EXPECT_EQ(g.DebugBuffer.Fill, 0u);
  g.GlobalLogMask = DBG_ERROR;
  MiniportAdapter adapter{};
  adapter.AdapterNumber = 2;
  adapter.LogMask = DBG_INFO;
  WanLink link{};
  link.LinkNumber = 13;  // printed as its last digit
  // The 42 ms of emulated time become the 00000042 of the expected lines.
  world_.RunFor(42 * emu::kMillisecond);
  // With an adapter given, its own mask decides: this line passes although the global mask holds
  // just DBG_ERROR, and the next one is dropped although the global mask would let it through.
  DebugPrint(DBG_INFO, &adapter, &link, "Media=%s Device=%s", "isdn", "USB");
  DebugPrint(DBG_ERROR, &adapter, nullptr, "adapter mask has no error bit");
  DebugPrint(DBG_ERROR, nullptr, nullptr, "%s", std::string(400, 'z').c_str());
  std::string log = testing::ReadDebugLog(machine_);
  std::string first = "NDIS (2/3) 00000042: Media=isdn Device=USB\r\n";
  ASSERT_EQ(log.substr(0, first.size()), first);
  std::string second = log.substr(first.size());
  // The cut line still ends in CR LF; it is the text that gives way to the line size.
  EXPECT_EQ(second.size(), kDebugLineSize - 1);
  EXPECT_EQ(second.substr(0, 21), "NDIS (-/-) 00000042: ");
  EXPECT_EQ(second.substr(second.size() - 3), "z\r\n");
}

TEST_F(DebugTest, HexDumpLinesShowOffsetHexAndPrintableColumn) {
  ZelvGlobals& g = Globals();
  ASSERT_EQ(DebugBufferAllocate(&g.DebugBuffer, 4096), NDIS_STATUS_SUCCESS);
  g.GlobalLogMask = DBG_PPP;
  std::vector<UCHAR> data(18);
  for (int i = 0; i < 18; ++i) data[i] = static_cast<UCHAR>('A' + i);
  // 0x7F is not printable and has to appear as a dot in the right column.
  data[1] = 0x7F;
  HexDumpLines(DBG_PPP, nullptr, nullptr, "Tx:", data.data(), 18);
  std::string log = testing::ReadDebugLog(machine_);
  EXPECT_NE(log.find("Tx:   0000: 41 7F 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50   A.CDEFGHIJKLMNOP\r\n"),
            std::string::npos);
  // The second line holds just 2 of 16 bytes. Each of the 14 others is padded with three blanks,
  // so the right column stays aligned.
  EXPECT_NE(log.find("Tx:   0010: 51 52 " + std::string(14 * 3, ' ') + "  QR\r\n"), std::string::npos);
}

TEST_F(DebugTest, DebugCommandsSetMasksManageRingsAndReadThemOut) {
  MiniportAdapter adapter{};
  // With base 2 and count 1, controller 3 is the adapter's sole controller.
  adapter.CapiControllerBase = 2;
  adapter.CapiControllerCount = 1;
  zelv::DebugCmdRecord cmd;
  cmd.target = zelv::kDebugTargetWan;
  // Changes just operation and value; target, controller and output keep what the test last set in
  // cmd.
  auto run = [&](std::uint16_t op, std::uint32_t value) {
    cmd.operation = op;
    cmd.value = value;
    return HandleDebugCmd(&adapter, &cmd, &ring_);
  };
  EXPECT_EQ(run(zelv::kDebugOpSetMask, 0x8), STATUS_SUCCESS);
  EXPECT_EQ(adapter.LogMask, 0x8u);
  EXPECT_EQ(Globals().GlobalLogMask, 0x8u);
  EXPECT_EQ(run(zelv::kDebugOpBuffer, 0), NDIS_STATUS_INVALID_DATA);  // nothing to free
  EXPECT_EQ(run(zelv::kDebugOpBuffer, kMaxRingSize + 1), NDIS_STATUS_RESOURCES);
  EXPECT_EQ(run(zelv::kDebugOpBuffer, 64), STATUS_SUCCESS);
  EXPECT_EQ(run(zelv::kDebugOpBuffer, 64), NDIS_STATUS_INVALID_DATA);  // already there
  Write(Line(1) + Line(2));
  std::vector<std::uint8_t> out(64);
  zelv::DebugOutputBuffer target{out.data(), 64};
  // The command carries a handle with a tag, not a pointer to the output buffer.
  cmd.output = machine_.Handles().Add(&target, zelv::kDebugOutputTag);
  // The ring holds 20 bytes. This refusal must leave them in place, as the read of 64 below still
  // expects them.
  EXPECT_EQ(run(zelv::kDebugOpRead, 10), NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(run(zelv::kDebugOpRead, 100), NDIS_STATUS_INVALID_DATA);  // more than the buffer holds
  EXPECT_EQ(run(zelv::kDebugOpRead, 64), STATUS_SUCCESS);
  EXPECT_EQ(cmd.bytesDelivered, 20u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 20), Line(1) + Line(2));
  cmd.output = 0x1234;  // no such handle
  EXPECT_EQ(run(zelv::kDebugOpRead, 64), NDIS_STATUS_INVALID_DATA);
  EXPECT_EQ(run(9, 0), NDIS_STATUS_INVALID_DATA);
  // The firmware target needs the layer's debug operation and one of the adapter's controllers.
  cmd.target = zelv::kDebugTargetFirmware;
  cmd.controller = 3;
  EXPECT_EQ(run(zelv::kDebugOpSetMask, 1), STATUS_UNSUCCESSFUL);
  // Succeeds just when controller 3 arrives as 1, that is without the adapter's base, and a ring
  // is passed along.
  adapter.Zai.ZAI_Debug = [](MiniportAdapter*, USHORT c, ULONG op, ULONG mask, BufferInfo* r) -> NDIS_STATUS {
    return c == 1 && op == 1 && mask == 0xFF && r ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
  };
  EXPECT_EQ(run(zelv::kDebugOpSetMask, 0xFF), STATUS_SUCCESS);
  cmd.controller = 4;
  // Controller 4 gives 4 - 2 = 2, which is above the count of 1.
  EXPECT_EQ(run(zelv::kDebugOpSetMask, 0xFF), NDIS_STATUS_INVALID_DATA);
  cmd.target = zelv::kDebugTargetWan;
  EXPECT_EQ(run(zelv::kDebugOpBuffer, 0), STATUS_SUCCESS);
  EXPECT_EQ(ring_.Buffer, 0u);
}

TEST_F(DebugTest, EventLogEntriesSplitTheirInsertionText) {
  Globals().DriverObject = nullptr;
  DRIVER_OBJECT driver{};
  RtlInitUnicodeString(&driver.DriverName, u"\\Driver\\zelvwan");
  Globals().DriverObject = &driver;
  ULONG dump = 0xC0000001;
  EXPECT_EQ(WriteEvtLogEntry(0x40070001, 0, "a|b|c", &dump, 4), NDIS_STATUS_SUCCESS);
  // Eleven parts go into ten strings; the last string keeps the rest with its separator.
  EXPECT_EQ(WriteEvtLogEntry(0xC0070005, 0, "1|2|3|4|5|6|7|8|9|10|11", nullptr, 0), NDIS_STATUS_SUCCESS);
  auto& log = emu::nt::EventLogOf(machine_);
  ASSERT_EQ(log.Entries().size(), 2u);
  const auto& e = log.Entries()[0];
  // The source is the last component of the driver's object name.
  EXPECT_EQ(e.source, "zelvwan");
  ASSERT_EQ(e.strings.size(), 3u);
  EXPECT_EQ(log.Format(e), "WanDriver Build a (b@c) started.");
  EXPECT_EQ(log.Format(e, emu::nt::kLangGerman), "WanDriver Build a (b@c) gestartet.");
  EXPECT_EQ(e.DumpWord(0), 0xC0000001u);
  ASSERT_EQ(log.Entries()[1].strings.size(), 10u);
  EXPECT_EQ(log.Entries()[1].String(9), "10|11");
  // A failed allocation writes no entry and keeps nothing.
  auto& kernel = emu::nt::KernelOf(machine_);
  std::size_t blocks = kernel.OutstandingBlocks();
  // The first allocation succeeds and the second fails, so the block count below shows whether the
  // first block was given back.
  kernel.FailNthAllocation(2);
  EXPECT_EQ(WriteEvtLogEntry(0x40070016, 0, "x|y", nullptr, 0), NDIS_STATUS_RESOURCES);
  EXPECT_EQ(log.Entries().size(), 2u);
  EXPECT_EQ(kernel.OutstandingBlocks(), blocks);
}

TEST_F(DebugTest, EventLogWithoutAllocationIsBoundedByTheAdaptersBuffer) {
  DRIVER_OBJECT driver{};
  RtlInitUnicodeString(&driver.DriverName, u"\\Driver\\zelvwan");
  Globals().DriverObject = &driver;
  auto adapter = std::make_unique<MiniportAdapter>();
  NdisAllocateSpinLock(&adapter->EventTextLock);
  std::string huge(kEventTextChars * 2, 'n');
  auto& kernel = emu::nt::KernelOf(machine_);
  // With every allocation failing, the entry can be written just from storage that exists already.
  kernel.FailAllAllocations(true);
  EXPECT_EQ(WriteEvtLogEntryNoAlloc(adapter.get(), 0x4007001C, 0, ("0301|" + huge + "|tail").c_str(), nullptr, 0),
            NDIS_STATUS_SUCCESS);
  kernel.FailAllAllocations(false);
  const auto& e = emu::nt::EventLogOf(machine_).Entries().back();
  ASSERT_EQ(e.strings.size(), 2u);
  EXPECT_EQ(e.String(0), "0301");
  // The six missing characters match the four of "0301" and one terminator for each of the two
  // strings. The rest of the long part and "tail" are cut off.
  EXPECT_EQ(e.strings[1].size(), kEventTextChars - 6);
}

TEST(EventMessages, EveryCodeHasBothTexts) {
  for (const auto& m : EventMessages()) {
    EXPECT_NE(std::string(m.english), "");
    EXPECT_NE(std::string(m.german), "");
  }
  // Adding or removing a message code means changing this number as well.
  EXPECT_EQ(EventMessages().size(), 40u);
}

}  // namespace
}  // namespace zelvwan
