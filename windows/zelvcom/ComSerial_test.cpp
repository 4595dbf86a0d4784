// The serial requests of a port: the IOCTL_SERIAL_* controls, reads with
// their time-outs, events, purge, cancel and cleanup, the escape sequence
// and the data path's side of the port.
#include <gtest/gtest.h>

#include "platform/nt/Ntddser.h"
#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvcom/ComDriver.h"
#include "windows/zelvcom/testing/ComBench.h"
#include "windows/zelvwan/testing/TestCard.h"

namespace {

using namespace zelvcom::testing;

// Builds the four-byte input or expected output of the controls that carry one ULONG, with the
// same byte order that Get uses to read answers.
Bytes U32(std::uint32_t v) {
  Bytes b(4);
  capi::PutU32(b.data(), v);
  return b;
}

// Record must have a fixed kSize and an Encode that fills a buffer of that size. The buffer is
// sized first because Encode gets it ready-made and is not asked to grow it.
template <class Record>
Bytes Encoded(const Record& r) {
  Bytes b(Record::kSize);
  r.Encode(b);
  return b;
}

// Each test gets a new rig with COM3 already open and in command mode, so settings made in one
// test do not reach the next. The tests act through the client and then look into the driver's own
// port state to check what the client cannot see.
class SerialPort : public ::testing::Test {
 protected:
  SerialPort() : com_(rig_.machine, "COM3") { EXPECT_EQ(com_.Open(), STATUS_SUCCESS); }
  // outSize is the room offered to the driver, and with the default of 0 the control has nowhere
  // to put an answer. The status is returned unchecked, so callers can test refusals too.
  std::pair<NTSTATUS, Bytes> Do(std::uint32_t code, const Bytes& in = {}, std::uint32_t outSize = 0) {
    Bytes out;
    NTSTATUS s = com_.Ioctl(code, in, &out, outSize);
    return {s, out};
  }
  // For controls that answer with one ULONG. An answer of another size yields 0xDEADBEEF, so the
  // caller's comparison fails and GetU32 does not read beyond the buffer.
  std::uint32_t Get(std::uint32_t code) {
    auto [s, out] = Do(code, {}, 4);
    EXPECT_EQ(s, STATUS_SUCCESS);
    return out.size() == 4 ? capi::GetU32(out.data()) : 0xDEADBEEF;
  }
  zelvcom::ComDevExt& Port() { return *rig_.Port(3); }
  emu::Ticks Now() const { return rig_.world.Now(); }

  // The rig must stay declared before the client: the client is built on the rig's machine, and
  // members are destroyed in reverse order, so the client goes while that machine still exists.
  ComRig rig_;
  SerialClient com_;
};

// (code, input, output size) -> (status, output).
TEST_F(SerialPort, ControlsAnswerAsTheTableSays) {
  // The rows run in order on one open port and build on each other. 19200 is stored and then read
  // back, and the refused time-outs are followed by a read that still gives 20 zero bytes, which
  // shows that a refused setting changes nothing. Moving a row can change what later rows must
  // expect.
  struct Case {
    const char* what;
    std::uint32_t code;
    Bytes in;
    std::uint32_t outSize;
    NTSTATUS status;
    Bytes out;
  } cases[] = {
      {"baud rate stored", IOCTL_SERIAL_SET_BAUD_RATE, U32(19200), 0, STATUS_SUCCESS, {}},
      {"baud rate read back", IOCTL_SERIAL_GET_BAUD_RATE, {}, 4, STATUS_SUCCESS, U32(19200)},
      {"baud rate in 2 bytes", IOCTL_SERIAL_SET_BAUD_RATE, {0, 1}, 0, STATUS_BUFFER_TOO_SMALL, {}},
      {"word length 9", IOCTL_SERIAL_SET_LINE_CONTROL, {0, 0, 9}, 0, STATUS_INVALID_PARAMETER, {}},
      {"7E2", IOCTL_SERIAL_SET_LINE_CONTROL, {STOP_BITS_2, EVEN_PARITY, 7}, 0, STATUS_SUCCESS, {}},
      {"7E2 read back", IOCTL_SERIAL_GET_LINE_CONTROL, {}, 3, STATUS_SUCCESS, {STOP_BITS_2, EVEN_PARITY, 7}},
      {"line control into 2 bytes", IOCTL_SERIAL_GET_LINE_CONTROL, {}, 2, STATUS_BUFFER_TOO_SMALL, {}},
      {"all read time-outs MAXDWORD", IOCTL_SERIAL_SET_TIMEOUTS,
       Encoded(SERIAL_TIMEOUTS{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0}), 0, STATUS_INVALID_PARAMETER, {}},
      {"time-outs read back", IOCTL_SERIAL_GET_TIMEOUTS, {}, 20, STATUS_SUCCESS, Bytes(20, 0)},
      {"wait mask beyond 0x1FFF", IOCTL_SERIAL_SET_WAIT_MASK, U32(0x2000), 0, STATUS_INVALID_PARAMETER, {}},
      {"wait mask at open", IOCTL_SERIAL_GET_WAIT_MASK, {}, 4, STATUS_SUCCESS, U32(0x1FFF)},
      {"wait on mask into 2 bytes", IOCTL_SERIAL_WAIT_ON_MASK, {}, 2, STATUS_BUFFER_TOO_SMALL, {}},
      {"purge 0", IOCTL_SERIAL_PURGE, U32(0), 0, STATUS_INVALID_PARAMETER, {}},
      {"purge 16", IOCTL_SERIAL_PURGE, U32(16), 0, STATUS_INVALID_PARAMETER, {}},
      {"purge all", IOCTL_SERIAL_PURGE, U32(15), 0, STATUS_SUCCESS, {}},
      {"XON equal XOFF", IOCTL_SERIAL_SET_CHARS, {0, 0, 0, 0, 17, 17}, 0, STATUS_INVALID_PARAMETER, {}},
      {"chars stored", IOCTL_SERIAL_SET_CHARS, {26, 0, 0, 0x7E, 17, 19}, 0, STATUS_SUCCESS, {}},
      {"chars read back", IOCTL_SERIAL_GET_CHARS, {}, 6, STATUS_SUCCESS, {26, 0, 0, 0x7E, 17, 19}},
      {"handflow with invalid bits", IOCTL_SERIAL_SET_HANDFLOW, Encoded(SERIAL_HANDFLOW{0x00000004, 0, 2, 100}), 0,
       STATUS_INVALID_PARAMETER, {}},
      {"handflow DTR mask 3", IOCTL_SERIAL_SET_HANDFLOW, Encoded(SERIAL_HANDFLOW{0x00000003, 0, 2, 100}), 0,
       STATUS_INVALID_PARAMETER, {}},
      {"handflow at open", IOCTL_SERIAL_GET_HANDFLOW, {}, 16, STATUS_SUCCESS,
       Encoded(SERIAL_HANDFLOW{0x80000009, 0x40, 2, 100})},
      {"modem status at open", IOCTL_SERIAL_GET_MODEMSTATUS, {}, 4, STATUS_SUCCESS, U32(0x30)},
      {"DTR and RTS at open", IOCTL_SERIAL_GET_DTRRTS, {}, 4, STATUS_SUCCESS, U32(0)},
      {"config size", IOCTL_SERIAL_CONFIG_SIZE, {}, 4, STATUS_SUCCESS, U32(0)},
      {"XOFF counter", IOCTL_SERIAL_XOFF_COUNTER, Bytes(8), 0, STATUS_INVALID_PARAMETER, {}},
      {"get comm config", IOCTL_SERIAL_GET_COMMCONFIG, {}, 64, STATUS_INVALID_PARAMETER, {}},
      {"break on", IOCTL_SERIAL_SET_BREAK_ON, {}, 0, STATUS_SUCCESS, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [status, out] = Do(c.code, c.in, c.outSize);
    EXPECT_EQ(status, c.status);
    // After a refused control only the status counts, so the empty output in those rows is not
    // compared.
    if (c.status == STATUS_SUCCESS) {
      EXPECT_EQ(out, c.out);
    }
  }
  // The settings went into the line registers.
  EXPECT_EQ(Port().S[65], 7);
  // These values come from the 7E2 row, the last line control that was accepted; the refused word
  // length of 9 left no trace. The stop bits are kept as the STOP_BITS_2 code, which is 2.
  EXPECT_EQ(Port().S[66], EVEN_PARITY);
  EXPECT_EQ(Port().S[67], 2);
  // Seven data bits give (1 << 7) - 1 = 0x7F, the mask laid over received bytes.
  EXPECT_EQ(Port().DataMask, 0x7F);

  // The buffer has exactly the 64 bytes that the driver then reports as PacketLength.
  auto [status, prop] = Do(IOCTL_SERIAL_GET_PROPERTIES, {}, 64);
  ASSERT_EQ(status, STATUS_SUCCESS);
  SERIAL_COMMPROP p;
  ASSERT_TRUE(p.Decode(prop));
  EXPECT_EQ(p.PacketLength, 64);
  EXPECT_EQ(p.SettableBaud, 0x10067FF8u);
  EXPECT_EQ(p.CurrentRxQueue, 4096u);
  EXPECT_EQ(p.SettableStopParity, 0x0705);
}

TEST_F(SerialPort, ModemLinesAndTheirHandshakeRules) {
  EXPECT_EQ(Do(IOCTL_SERIAL_SET_DTR).first, STATUS_SUCCESS);
  EXPECT_EQ(Do(IOCTL_SERIAL_SET_RTS).first, STATUS_SUCCESS);
  EXPECT_EQ(Get(IOCTL_SERIAL_GET_DTRRTS), SERIAL_DTR_STATE | SERIAL_RTS_STATE);
  // Dropping DTR takes DSR with it, while CTS stays on.
  EXPECT_EQ(Do(IOCTL_SERIAL_CLR_DTR).first, STATUS_SUCCESS);
  // DSR went off with DTR: its delta bit, then only the lines.
  EXPECT_EQ(Get(IOCTL_SERIAL_GET_MODEMSTATUS), SERIAL_MSR_DDSR | SERIAL_MSR_CTS);
  // Reading the modem status clears the delta bits. The first read gives 0x02 | 0x10 = 0x12, the
  // second only 0x10, so a caller that reads twice sees a change once.
  EXPECT_EQ(Get(IOCTL_SERIAL_GET_MODEMSTATUS), SERIAL_MSR_CTS);

  EXPECT_EQ(Do(IOCTL_SERIAL_SET_HANDFLOW, Encoded(SERIAL_HANDFLOW{SERIAL_DTR_HANDSHAKE, SERIAL_RTS_HANDSHAKE, 2, 100})).first,
            STATUS_SUCCESS);
  // While a line is under handshake control the client may not move it by hand, whether to raise
  // DTR or to drop RTS. Both attempts are refused.
  EXPECT_EQ(Do(IOCTL_SERIAL_SET_DTR).first, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Do(IOCTL_SERIAL_CLR_RTS).first, STATUS_INVALID_PARAMETER);

  // Hold reasons follow the lines when a handshake watches them.
  EXPECT_EQ(Do(IOCTL_SERIAL_SET_HANDFLOW, Encoded(SERIAL_HANDFLOW{SERIAL_DSR_HANDSHAKE | SERIAL_DCD_HANDSHAKE, 0, 2, 100})).first,
            STATUS_SUCCESS);
  // DSR is still off from the DTR drop above, and without a call there is no carrier. A missing
  // DSR holds both directions and a missing DCD only sending; CTS is not watched by this
  // handshake, so it adds no reason.
  auto [status, out] = Do(IOCTL_SERIAL_GET_COMMSTATUS, {}, SERIAL_STATUS::kSize);
  ASSERT_EQ(status, STATUS_SUCCESS);
  SERIAL_STATUS st;
  st.Decode(out);
  EXPECT_EQ(st.HoldReasons, SERIAL_TX_WAITING_FOR_DSR | SERIAL_RX_WAITING_FOR_DSR | SERIAL_TX_WAITING_FOR_DCD);
}

// Reads on an empty ring under every kind of time-out, on the virtual clock.
TEST_F(SerialPort, ReadTimeOuts) {
  // The total time-out is multiplier * length + constant in milliseconds: 10 * 20 + 100 = 300 for
  // the third row. kMax is MAXDWORD, which has special meanings: as interval with two zeros it
  // makes the read return at once, and as interval and multiplier together it leaves only the
  // constant to count.
  constexpr std::uint32_t kMax = 0xFFFFFFFF;
  struct Case {
    std::uint32_t interval, multiplier, constant, length;
    NTSTATUS status;
    emu::Ticks after;
  } cases[] = {
      {kMax, 0, 0, 10, STATUS_SUCCESS, 0},             // return at once
      {0, 0, 500, 10, STATUS_TIMEOUT, 500 * emu::kMillisecond},
      {0, 10, 100, 20, STATUS_TIMEOUT, 300 * emu::kMillisecond},
      {kMax, kMax, 200, 10, STATUS_TIMEOUT, 200 * emu::kMillisecond},
      {50, 0, 0, 10, 0x103, 0},                        // no total time-out: waits for bytes
  };
  // 0x103 is STATUS_PENDING and stands in the table for a read that is still waiting, whose time
  // in the last column is then not compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.interval) + "/" + std::to_string(c.multiplier) + "/" + std::to_string(c.constant));
    com_.SetTimeouts(c.interval, c.multiplier, c.constant);
    emu::Ticks start = Now();
    auto read = com_.StartRead(c.length);
    // An hour of virtual time is the limit, so a read without a total time-out is shown to wait
    // on. An interval of 50 alone does not end it, since the interval counts only between bytes
    // and none has come.
    rig_.world.RunUntil([&] { return read->done; }, 3600 * emu::kSecond);
    EXPECT_EQ(read->done ? read->status : NTSTATUS{0x103}, c.status);
    if (read->done) {
      // The clock is virtual, so the time can be compared exactly, without tolerance.
      EXPECT_EQ(Now() - start, c.after);
      EXPECT_EQ(read->information, 0u);
    } else {
      // The first bytes that come complete it.
      com_.Write("AT\r");
      // The answer has six bytes and the read asked for ten: a waiting read ends with the bytes
      // that are there and does not wait to be filled.
      rig_.Run();
      EXPECT_TRUE(read->done);
      EXPECT_EQ(std::string(read->output.begin(), read->output.end()), "\r\nOK\r\n");
    }
  }
  // Bytes within the time-out complete the read before it expires.
  com_.SetTimeouts(0, 0, 500);
  emu::Ticks start = Now();
  auto read = com_.StartRead(100);
  rig_.world.RunFor(100 * emu::kMillisecond);
  com_.Write("AT\r");
  rig_.Run();
  ASSERT_TRUE(read->done);
  EXPECT_EQ(read->status, STATUS_SUCCESS);
  // The read ends at the 100 ms mark, when the answer comes, and not at the 500 ms of its
  // time-out.
  EXPECT_EQ(Now() - start, 100 * emu::kMillisecond);
  // A second read while one waits is refused.
  auto first = com_.StartRead(10);
  auto second = com_.StartRead(10);
  EXPECT_TRUE(second->done);
  EXPECT_EQ(second->status, STATUS_CANCELLED);
  EXPECT_FALSE(first->done);
}

TEST_F(SerialPort, WaitOnMaskGetsTheEventsOfTheMask) {
  // The mask is narrowed from the 0x1FFF set at open, so that only these two events can end the
  // waits below.
  ASSERT_EQ(Do(IOCTL_SERIAL_SET_WAIT_MASK, U32(SERIAL_EV_RXCHAR | SERIAL_EV_TXEMPTY)).first, STATUS_SUCCESS);
  auto wait = com_.StartIoctl(IOCTL_SERIAL_WAIT_ON_MASK, {}, 4);
  rig_.Run();
  EXPECT_FALSE(wait->done);
  com_.Write("AT\r");  // the answer and the written line
  rig_.Run();
  ASSERT_TRUE(wait->done);
  EXPECT_EQ(wait->status, STATUS_SUCCESS);
  // The wait ends with the first event of the mask and reports that one alone; it does not collect
  // the others that the same command line causes.
  EXPECT_EQ(capi::GetU32(wait->output.data()), SERIAL_EV_RXCHAR);
  // What came since is kept for the next wait.
  auto next = com_.StartIoctl(IOCTL_SERIAL_WAIT_ON_MASK, {}, 4);
  rig_.Run();
  ASSERT_TRUE(next->done);
  EXPECT_EQ(capi::GetU32(next->output.data()), SERIAL_EV_TXEMPTY);
  // A new mask ends a waiting request with no events; a mask of 0 waits for nothing.
  auto pending = com_.StartIoctl(IOCTL_SERIAL_WAIT_ON_MASK, {}, 4);
  rig_.Run();
  ASSERT_EQ(Do(IOCTL_SERIAL_SET_WAIT_MASK, U32(0)).first, STATUS_SUCCESS);
  ASSERT_TRUE(pending->done);
  EXPECT_EQ(capi::GetU32(pending->output.data()), 0u);
  auto none = com_.StartIoctl(IOCTL_SERIAL_WAIT_ON_MASK, {}, 4);
  rig_.Run();
  ASSERT_TRUE(none->done);
  EXPECT_EQ(none->status, STATUS_SUCCESS);
  EXPECT_EQ(capi::GetU32(none->output.data()), 0u);
}

TEST_F(SerialPort, CancelAndCleanupEndEveryPendingRequest) {
  auto read = com_.StartRead(10);
  auto wait = com_.StartIoctl(IOCTL_SERIAL_WAIT_ON_MASK, {}, 4);
  rig_.Run();
  ASSERT_FALSE(read->done || wait->done);
  {
    // The cancel runs in the client's process context, since it is meant for the requests which
    // that process started on this file.
    emu::ContextScope scope(&rig_.machine, &com_.Process());
    com_.File()->CancelRequests();
  }
  rig_.Run();
  EXPECT_EQ(read->status, STATUS_CANCELLED);
  EXPECT_EQ(wait->status, STATUS_CANCELLED);

  // Writes held in data mode by a line that confirms nothing.
  ASSERT_NE(ConnectCall(rig_, com_), 0u);
  {
    // Once stopped, the card confirms no more data blocks, so the send window fills and stays
    // full.
    emu::ContextScope scope(&rig_.machine);
    zelvwan::testing::CardOf(rig_.wan.Adapter())->stopped = true;
  }
  // Without this purge the CONNECT text in the ring would complete the read below at once, and
  // nothing would be pending at the close.
  ASSERT_EQ(Do(IOCTL_SERIAL_PURGE, U32(SERIAL_PURGE_RXCLEAR)).first, STATUS_SUCCESS);  // the CONNECT
  // The mask is cut to the ring event so that the writes and the received text cannot end the wait
  // before the close does.
  ASSERT_EQ(Do(IOCTL_SERIAL_SET_WAIT_MASK, U32(SERIAL_EV_RING)).first, STATUS_SUCCESS);
  std::vector<std::shared_ptr<SerialClient::Pending>> writes;
  // Each write of 100 bytes takes one block. The first three are complete once handed over,
  // without their confirmation; the fourth and fifth stay with the port.
  for (int i = 0; i < 5; ++i) writes.push_back(com_.StartWrite(Bytes(100, 'x')));
  read = com_.StartRead(10);
  wait = com_.StartIoctl(IOCTL_SERIAL_WAIT_ON_MASK, {}, 4);
  rig_.Run();
  int done = 0;
  for (auto& w : writes) done += w->done;
  EXPECT_EQ(done, 3);  // the window: three blocks wait for their confirmation
  com_.Close();
  // Closing ends requests differently from the cancel above: held writes and the read succeed with
  // 0 bytes, and only the wait on the mask is cancelled.
  for (auto& w : writes) {
    ASSERT_TRUE(w->done);
    EXPECT_EQ(w->status, STATUS_SUCCESS);
  }
  EXPECT_EQ(writes.back()->information, 0u);
  EXPECT_EQ(read->status, STATUS_SUCCESS);
  EXPECT_EQ(read->information, 0u);
  EXPECT_EQ(wait->status, STATUS_CANCELLED);
  // The call went with the port.
  EXPECT_EQ(SentToCard(rig_, capi::kDisconnectB3Req).size(), 1u);
}

TEST_F(SerialPort, PurgeAbortsAndClears) {
  ASSERT_NE(ConnectCall(rig_, com_), 0u);
  {
    emu::ContextScope scope(&rig_.machine);
    zelvwan::testing::CardOf(rig_.wan.Adapter())->stopped = true;
  }
  ASSERT_EQ(Do(IOCTL_SERIAL_PURGE, U32(SERIAL_PURGE_RXCLEAR)).first, STATUS_SUCCESS);  // the CONNECT
  // One full block of 2048 bytes takes the first of the three places in the window. The 5000 bytes
  // behind it split into 2048 + 2048 + 904, so 904 bytes stay behind and the third write cannot
  // start.
  com_.StartWrite(Bytes(2048, 'a'));
  auto inProgress = com_.StartWrite(Bytes(5000, 'b'));  // two blocks go, the window is full
  auto queued = com_.StartWrite(Bytes(10, 'c'));
  rig_.Run();
  ASSERT_FALSE(inProgress->done || queued->done);
  ASSERT_EQ(Do(IOCTL_SERIAL_PURGE, U32(SERIAL_PURGE_TXABORT)).first, STATUS_SUCCESS);
  EXPECT_TRUE(queued->done);
  EXPECT_EQ(queued->information, 0u);
  // The write in progress is cut to one byte still to go.
  EXPECT_FALSE(inProgress->done);
  // A write that has already begun is not ended by the abort: its 904 bytes left shrink to 1. The
  // ten bytes of the queued write leave the count as well, so the out queue is 1 too.
  EXPECT_EQ(Port().WriteRemaining, 1u);
  EXPECT_EQ(Port().SerialStatus.AmountInOutQueue, 1u);

  // No read is waiting, so the three bytes stay in the ring and are counted there.
  CardSendsData(rig_, Port().Ncci, Bytes{'1', '2', '3'});
  EXPECT_EQ(Port().SerialStatus.AmountInInQueue, 3u);
  // RXCLEAR empties the ring, and the read that follows therefore has to wait. RXABORT is the
  // control that ends such a read, with success and 0 bytes where a cancel gives STATUS_CANCELLED.
  ASSERT_EQ(Do(IOCTL_SERIAL_PURGE, U32(SERIAL_PURGE_RXCLEAR)).first, STATUS_SUCCESS);
  EXPECT_EQ(Port().SerialStatus.AmountInInQueue, 0u);
  auto read = com_.StartRead(10);
  rig_.Run();
  ASSERT_EQ(Do(IOCTL_SERIAL_PURGE, U32(SERIAL_PURGE_RXABORT)).first, STATUS_SUCCESS);
  ASSERT_TRUE(read->done);
  EXPECT_EQ(read->status, STATUS_SUCCESS);
  EXPECT_EQ(read->information, 0u);
}

TEST_F(SerialPort, TheInQueueGrowsWithItsBytesInOrderAndNeverShrinks) {
  com_.Write("ATI1\r");
  com_.Write("ATI5\r");
  std::string expected = "\r\n255\r\n\r\nOK\r\n\r\n022\r\n\r\nOK\r\n";
  // Nobody reads yet, so the four answers of 7 + 6 + 7 + 6 = 26 bytes gather in the ring and must
  // survive the change of its size.
  ASSERT_EQ(Port().SerialStatus.AmountInInQueue, expected.size());
  ASSERT_EQ(Do(IOCTL_SERIAL_SET_QUEUE_SIZE, Encoded(SERIAL_QUEUE_SIZE{2048, 1000})).first, STATUS_SUCCESS);
  // A request for 2048 is accepted but leaves the ring at 4096, while the output size of the same
  // record is taken over.
  EXPECT_EQ(Port().RingSize, 4096u);
  EXPECT_EQ(Port().OutputQueueSize, 1000u);
  ASSERT_EQ(Do(IOCTL_SERIAL_SET_QUEUE_SIZE, Encoded(SERIAL_QUEUE_SIZE{8192, 1000})).first, STATUS_SUCCESS);
  EXPECT_EQ(Port().RingSize, 8192u);
  // The level follows the new ring size: 512 + 6144 = 6656.
  EXPECT_EQ(Port().FlowOffLevel, 8192u / 16 + 3 * 2048);
  // With these time-outs the read takes what the ring holds and returns at once, here 26 of the
  // 100 bytes asked for.
  com_.SetTimeouts(0xFFFFFFFF, 0, 0);
  auto read = com_.StartRead(100);
  rig_.Run();
  EXPECT_EQ(std::string(read->output.begin(), read->output.end()), expected);
}

TEST_F(SerialPort, WordLengthMasksReceivedBytesAndNullsAreStripped) {
  com_.KeepReading();
  std::uint32_t plci = ConnectCall(rig_, com_);
  ASSERT_NE(plci, 0u);
  // Takes the CONNECT text away so that the comparisons below see only the card's data.
  com_.Text();
  ASSERT_EQ(Do(IOCTL_SERIAL_SET_LINE_CONTROL, {0, 0, 7}).first, STATUS_SUCCESS);
  // The data connection is addressed by its NCCI, the PLCI with 1 in the upper word. With seven
  // data bits 0xC1 & 0x7F = 0x41, an A; the zero byte passes for now, hence the explicit length of
  // 3 in the expected string.
  CardSendsData(rig_, plci | 0x10000, Bytes{0xC1, 0x00, 0x42});
  EXPECT_EQ(com_.Text(), std::string("A\0B", 3));
  ASSERT_EQ(Do(IOCTL_SERIAL_SET_HANDFLOW, Encoded(SERIAL_HANDFLOW{0x80000009, SERIAL_NULL_STRIPPING, 2, 100})).first,
            STATUS_SUCCESS);
  CardSendsData(rig_, plci | 0x10000, Bytes{0xC1, 0x00, 0x42}, 2);
  EXPECT_EQ(com_.Text(), "AB");
}

// "+++" with the guard time back to command mode, and what is not an escape.
TEST_F(SerialPort, EscapeSequence) {
  com_.KeepReading();
  ASSERT_NE(ConnectCall(rig_, com_), 0u);
  EXPECT_EQ(com_.Text(), "\r\nCONNECT 115200\r\n");
  // The count of sent bytes at the end must start from zero here.
  ForgetSent(rig_);
  struct Case {
    const char* what;
    std::vector<std::string> writes;
    bool escapes;
  } cases[] = {
      {"three single writes", {"+", "+", "+"}, true},
      {"one write of three", {"+++"}, true},
      {"a fourth byte in the guard time", {"+", "+", "+", "x"}, false},
      {"inside a longer write", {"x+++"}, false},
      {"split two and one", {"++", "+"}, false},
  };
  // The cases share one call, so each must leave the port in data mode for the next. The pause
  // after the writes also serves as the silence before the following case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& w : c.writes) com_.Write(w);
    rig_.world.RunFor(1100 * emu::kMillisecond);  // S12 = 50: one second of silence
    EXPECT_EQ(com_.Text(), c.escapes ? "\r\nOK\r\n" : "");
    EXPECT_EQ(Port().DataMode, !c.escapes);
    if (c.escapes) {
      // ATO takes the port from command mode back to the same call. It is a command and not data,
      // so its bytes are missing from the sum below.
      com_.Write("ATO\r");  // back to data mode
      EXPECT_EQ(com_.Text(), "\r\nOK\r\n");
    }
  }
  // Every byte went out, the escape characters too.
  std::size_t sent = 0;
  // The word at offset 16 of a DATA_B3_REQ is its data length.
  for (const auto& m : SentToCard(rig_, capi::kDataB3Req)) sent += capi::GetU16(m.data() + 16);
  EXPECT_EQ(sent, 3u + 3u + 4u + 4u + 3u);
  // An escape character of 128 or more is never one.
  com_.Write("+++");
  rig_.world.RunFor(1100 * emu::kMillisecond);
  com_.Text();
  // One command line sets S2, the escape character, to 200 and goes back online with O.
  com_.Write("ATS2=200O\r");
  com_.Text();
  for (int i = 0; i < 3; ++i) com_.WriteBytes(Bytes{200});
  rig_.world.RunFor(1100 * emu::kMillisecond);
  EXPECT_TRUE(Port().DataMode);
}

TEST_F(SerialPort, ALongWriteInDataModeGoesOutInBlocks) {
  ASSERT_NE(ConnectCall(rig_, com_), 0u);
  ForgetSent(rig_);
  ULONG_PTR written = 0;
  Bytes data(10000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(com_.WriteBytes(data, true, &written), STATUS_SUCCESS);
  EXPECT_EQ(written, data.size());
  Bytes out;
  // 10000 bytes make four blocks of 2048 and one of 1808. That is more than the window of three,
  // so the write can finish only because the card confirms blocks on the way.
  for (const auto& m : SentToCard(rig_, capi::kDataB3Req)) {
    std::size_t n = capi::GetU16(m.data() + 16);
    EXPECT_LE(n, 2048u);
    // The first word of a message is its own length, and the recorded data follow directly behind
    // it.
    out.insert(out.end(), m.begin() + capi::GetU16(m.data()), m.begin() + capi::GetU16(m.data()) + n);
  }
  EXPECT_EQ(out, data);
  EXPECT_EQ(Port().SerialStatus.AmountInOutQueue, 0u);
}

TEST_F(SerialPort, AWriteThatTheLineDoesNotTakeTimesOut) {
  ASSERT_NE(ConnectCall(rig_, com_), 0u);
  {
    emu::ContextScope scope(&rig_.machine);
    zelvwan::testing::CardOf(rig_.wan.Adapter())->stopped = true;  // no confirmation comes any more
  }
  com_.SetTimeouts(0, 0, 0, 1, 300);  // 300 ms and 1 ms a byte
  // Three full blocks use up the window. These writes still succeed, because a write is complete
  // when its last block is handed over.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(com_.WriteBytes(Bytes(2048, 'a')), STATUS_SUCCESS);  // the window
  emu::Ticks start = Now();
  auto stuck = com_.StartWrite(Bytes(100, 'b'));
  auto behind = com_.StartWrite(Bytes(100, 'c'));
  rig_.world.RunUntil([&] { return stuck->done; }, 10 * emu::kSecond);
  ASSERT_TRUE(stuck->done);
  EXPECT_EQ(stuck->status, STATUS_TIMEOUT);
  EXPECT_EQ(stuck->information, 0u);
  // The time-out is 100 * 1 + 300 = 400 ms.
  EXPECT_EQ(Now() - start, 400 * emu::kMillisecond);
  EXPECT_FALSE(behind->done);
  rig_.world.RunUntil([&] { return behind->done; }, 10 * emu::kSecond);
  EXPECT_EQ(behind->status, STATUS_TIMEOUT);
  // The clock of a queued write starts only when it becomes the current one: the second gets its
  // own 400 ms after the first has ended, 800 ms in all.
  EXPECT_EQ(Now() - start, 800 * emu::kMillisecond);
  EXPECT_EQ(Port().SerialStatus.AmountInOutQueue, 0u);
}

TEST_F(SerialPort, AnImmediateCharacterInDataModeSendsOneByte) {
  ASSERT_NE(ConnectCall(rig_, com_), 0u);
  ForgetSent(rig_);
  // Only the first of the four input bytes is sent, and no output comes back although there is
  // room for 16.
  auto [status, out] = Do(IOCTL_SERIAL_IMMEDIATE_CHAR, {'Z', 'x', 'y', 'w'}, 16);
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_TRUE(out.empty());
  auto sent = SentToCard(rig_, capi::kDataB3Req);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(capi::GetU16(sent[0].data() + 16), 1);
  EXPECT_EQ(sent[0][capi::GetU16(sent[0].data())], 'Z');
}

TEST_F(SerialPort, FileRequestsOfASerialPort) {
  auto query = [&](ULONG cls, ULONG size) {
    // The buffer is filled with 0xEE so that the zeros expected below prove that the driver wrote
    // all 24 bytes.
    Bytes out(size, 0xEE);
    // The result is shared with the callback, which may run later than the call itself. If it has
    // not run by the end of the Run, 0x103 is returned and the status checks fail.
    auto done = std::make_shared<std::optional<std::pair<NTSTATUS, ULONG_PTR>>>();
    emu::ContextScope scope(&rig_.machine, &com_.Process());
    com_.File()->QueryInformation(cls, out.data(), size, [done](NTSTATUS s, ULONG_PTR i) { *done = {s, i}; });
    rig_.Run();
    return std::make_pair(done->value_or(std::make_pair(NTSTATUS{0x103}, ULONG_PTR{0})), out);
  };
  auto [standard, bytes] = query(FileStandardInformation, 24);
  EXPECT_EQ(standard.first, STATUS_SUCCESS);
  EXPECT_EQ(bytes, Bytes(24, 0));
  EXPECT_EQ(query(FilePositionInformation, 8).first.first, STATUS_SUCCESS);
  EXPECT_EQ(query(FileBasicInformation, 40).first.first, STATUS_INVALID_PARAMETER);
  // Starts as pending, so a flush that is never completed cannot pass for a success.
  auto flushed = std::make_shared<NTSTATUS>(0x103);
  {
    emu::ContextScope scope(&rig_.machine, &com_.Process());
    com_.File()->Flush([flushed](NTSTATUS s, ULONG_PTR) { *flushed = s; });
  }
  rig_.Run();
  EXPECT_EQ(*flushed, STATUS_SUCCESS);
}

}  // namespace
