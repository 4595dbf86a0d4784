// The fax protocol on its own: the modified Huffman coder and decoder
// against libtiff's G3 codec, the SFF record pump, DIS/DCS, the TCF window
// and the phase machine against scripted modem answers for the cases a
// real fax machine does not produce.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "sim/faxmodem/FaxImage.h"
#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvwan/testing/T30Harness.h"

namespace zelvwan {
namespace {

using sim::faxmodem::Bitmap;
using testing::Bytes;
using testing::T30Harness;
using testing::T30Options;

// The defaults describe a calling fax: role 0 sends and role 1 receives, B3 protocol 4, a limit of
// 14400 bit/s and an empty station ID. Tests name just the arguments they depend on, so changing a
// default changes the set-up of many of them.
T30Options Opts(UCHAR role = 0, USHORT b3 = 4, USHORT bitRate = 14400, std::string stationId = {}) {
  T30Options o;
  o.role = role;
  o.b3 = b3;
  o.bitRate = bitRate;
  o.stationId = std::move(stationId);
  return o;
}

// ---- modified Huffman against libtiff ----
Bitmap LongRuns(int width) {
  // The width has to be a multiple of 8, because rows are built from whole bytes: 1728 pels give
  // 216 bytes. Six rows are made and five indices used at most, so rows 0 and 5 stay blank and a
  // white run of the full width is coded both first and last.
  Bitmap b;
  b.width = width;
  std::size_t n = static_cast<std::size_t>(width / 8);
  b.rows.assign(6, std::vector<std::uint8_t>(n, 0));  // blank rows: one white run of the width
  for (std::size_t i = 0; i < n; ++i) b.rows[1][i] = 0xFF;  // all black
  for (std::size_t i = 1; i < n - 1; ++i) b.rows[2][i] = 0xFF;  // white 8, black width-16, white 8
  // One black pel inside byte 108 of a 1728-pel row leaves more than 850 white pels on either
  // side. The coder must return to a long white run after the shortest possible black one.
  b.rows[3][n / 2] = 0x01;  // two long white runs
  for (std::size_t i = 0; i < n / 3; ++i) b.rows[4][i] = 0xFF;
  return b;
}

std::vector<Bitmap> CoderPages() {
  // The widths matter as much as the patterns. T.4's basic make-up codes end at 1728, so the blank
  // rows of 2048 and 2432 pels need the extended ones, while the dense pages exercise short runs
  // and long code output.
  return {sim::faxmodem::MakeTestPage(1728, 120, 7), LongRuns(1728), LongRuns(2048), LongRuns(2432),
          sim::faxmodem::MakeDensePage(1728, 4), sim::faxmodem::MakeDensePage(2432, 4),
          sim::faxmodem::MakeTestPage(2432, 80, 9)};
}

TEST(T4Coder, LibtiffDecodesWhatTheDriverCodes) {
  for (const Bitmap& page : CoderPages()) {
    // Only the driver's coder is under test here. Its lines are framed into a G3 stream and
    // libtiff decodes them, so a mistake made alike in the driver's coder and decoder cannot
    // cancel itself out.
    std::vector<Bytes> lines = testing::EncodeRows(page.rows, page.width);
    Bitmap back = sim::faxmodem::DecodeG3(testing::LinesToG3(lines, page.width), page.width,
                                          static_cast<int>(page.rows.size()));
    EXPECT_EQ(back.rows, page.rows) << "width " << page.width;
  }
}

// A page stream as the modem passes it: DLE doubled, DLE ETX at the end.
Bytes ModemStream(const Bytes& g3) {
  Bytes out;
  for (UCHAR b : g3) {
    out.push_back(b);
    if (b == 0x10) out.push_back(b);
  }
  // These bytes contain no 0x10, so they can be appended after the doubling loop. The DLE ETX
  // behind them must stay undoubled, or the receiver would take it for page data.
  static const UCHAR kRtc[] = {0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80};
  out.insert(out.end(), std::begin(kRtc), std::end(kRtc));
  out.push_back(0x10);
  out.push_back(0x03);
  return out;
}

// The receiver's page handler on a stream, split into blocks of `chunk`.
testing::SffDocument Receive(T30Harness& h, int width, const Bytes& stream, std::size_t chunk) {
  // The width is set before the page begins because lines are judged against it. The handler is
  // then fed directly, without the phase machine, and the document end is written last so that the
  // SFF can be parsed as a complete document.
  h.fax()->LineLength = static_cast<USHORT>(width);
  T30BeginReceivePage(h.fax());
  h.fax()->DataHandler = kHandlerPage;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    std::size_t n = std::min(chunk, stream.size() - at);
    T30ReceivePage(h.fax(), stream.data() + at, static_cast<ULONG>(n));
  }
  T30SendDocumentEnd(h.fax());
  return testing::ParseSff(h.ReceivedSff());
}

TEST(T4Coder, TheDriverDecodesWhatLibtiffCodes) {
  for (const Bitmap& page : CoderPages()) {
    // Blocks of one byte separate every doubled DLE and also the final DLE from its ETX; blocks of
    // three cut codes and EOLs at shifting places. The decoder must therefore carry its state from
    // one call to the next, and 2048 is the case with few cuts.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{2048}}) {
      T30Harness h(Opts(1));
      testing::SffDocument doc = Receive(h, page.width, ModemStream(sim::faxmodem::EncodeG3(page)), chunk);
      ASSERT_EQ(doc.pages.size(), 1u);
      // Equality is meant strictly: the EOLs of the RTC produce records but must not count as
      // correct lines, or page quality would be flattered.
      EXPECT_EQ(h.fax()->CorrectLines, page.rows.size()) << "width " << page.width << " chunk " << chunk;
      EXPECT_EQ(h.fax()->IllegalLines, 0u);
      EXPECT_TRUE(T30PageQuality(h.fax()));
      std::vector<Bytes> lines = doc.pages[0].lines;
      lines.resize(page.rows.size());  // the RTC's EOLs follow as one-byte records
      Bitmap back = sim::faxmodem::DecodeG3(testing::LinesToG3(lines, page.width), page.width,
                                            static_cast<int>(lines.size()));
      EXPECT_EQ(back.rows, page.rows) << "width " << page.width;
    }
  }
}

TEST(T4Coder, ReceivedDocumentLayout) {
  T30Harness h(Opts(1));
  Bitmap page = sim::faxmodem::MakeTestPage(1728, 10, 3);
  Receive(h, 1728, ModemStream(sim::faxmodem::EncodeG3(page)), 64);
  Bytes sff = h.ReceivedSff();
  // The sum is the document header of 20 bytes, 17 further bytes before the first page, and a page
  // header of 18 (type, length, 16 bytes of content). The first page thus starts at 20 + 17 = 37,
  // the offset checked at byte 10.
  ASSERT_GT(sff.size(), 20u + 17u + 18u);
  EXPECT_EQ(std::memcmp(sff.data(), "Sfff", 4), 0);
  EXPECT_EQ(capi::GetU16(sff.data() + 10), 37);
  EXPECT_EQ(sff[37], 254);
  EXPECT_EQ(sff[38], 16);
  // The line length sits 6 bytes into the page header, behind the type and length bytes and four
  // bytes of content. It is the width the receiver was set to, low byte first.
  EXPECT_EQ(capi::GetU16(sff.data() + 37 + 6), 1728);
  // after the page's lines, each further EOL of the RTC is a record (1, 0x00)
  testing::SffDocument doc = testing::ParseSff(sff);
  ASSERT_EQ(doc.pages.size(), 1u);
  ASSERT_GE(doc.pages[0].lines.size(), page.rows.size() + 2);
  EXPECT_EQ(doc.pages[0].lines.back(), Bytes{0x00});
  EXPECT_TRUE(doc.ended);
}

TEST(T4Coder, WrongLinesAreIllegalRecordsAndJudgeThePage) {
  // A 1728-pel page received as 2048: every line is illegal.
  T30Harness h(Opts(1));
  Bitmap page = sim::faxmodem::MakeTestPage(1728, 20, 5);
  // Each line ends at its EOL after 1728 pels, 320 short of the expected 2048. The 20 lines must
  // show up both in the receiver's counter and as illegal records in the document the application
  // gets.
  testing::SffDocument doc = Receive(h, 2048, ModemStream(sim::faxmodem::EncodeG3(page)), 100);
  EXPECT_EQ(h.fax()->CorrectLines, 0u);
  EXPECT_EQ(h.fax()->IllegalLines, 20u);
  EXPECT_FALSE(T30PageQuality(h.fax()));
  EXPECT_EQ(doc.illegalLines.at(0), 20);
  // The ten-to-one rule; a page without judged lines is not good.
  struct Case {
    ULONG correct, illegal;
    // All four cases follow from correct > 10 * illegal. With 10 illegal lines, 100 correct ones
    // fail because 100 is not above 100, and 101 pass; 0 > 0 is false, which rejects the empty
    // page without a special rule.
    bool good;
  } cases[] = {{100, 10, false}, {101, 10, true}, {0, 0, false}, {5, 0, true}};
  for (const Case& c : cases) {
    h.fax()->CorrectLines = c.correct;
    h.fax()->IllegalLines = c.illegal;
    EXPECT_EQ(T30PageQuality(h.fax()), c.good) << c.correct << "/" << c.illegal;
  }
}

TEST(T4Coder, AnOverlongLineIsIllegalAndNothingOverflows) {
  T30Harness h(Opts(1));
  // The stream opens and closes with an EOL, and between them lie 40,000 bits for a line of 1728
  // pels. The decoder has to drop the excess and count one illegal line at the closing EOL, not
  // one for each block or each time the width is passed.
  Bytes g3{0x00, 0x80};
  for (int i = 0; i < 5000; ++i) g3.push_back(0x55);  // endless short runs, no EOL
  g3.push_back(0x00);
  g3.push_back(0x80);
  Receive(h, 1728, ModemStream(g3), 512);
  EXPECT_EQ(h.fax()->IllegalLines, 1u);
}

// ---- the SFF pump ----
// A transmitter in its data phase with the page header of the document read.
struct Pump {
  T30Harness h{Opts(0)};
  // The training phases are skipped, so the values the pump needs are set by hand. With the
  // default of 0 bytes per line no fill is added, which keeps the expected streams of the other
  // tests short.
  explicit Pump(USHORT minBytes = 0) {
    h.fax()->MinBytesPerLine = minBytes;
    h.fax()->BytesPerBlock = 1800;
  }
  Bytes Run(const Bytes& document, std::size_t chunk) {
    // The document goes in first, so its header is already parsed when the data phase opens and
    // the pump is started by hand. From then on the confirmations of the card drive it: each may
    // free room for more output.
    h.Send(document, chunk);
    h.fax()->DataPhase = TRUE;
    T30PumpPage(h.fax());
    Bytes all;
    // Output is collected before the check for outstanding blocks, so the bytes written after the
    // last confirmation are kept. The guard ends the loop if the pump should go on writing for
    // ever.
    for (int guard = 0; guard < 10000; ++guard) {
      Bytes b = h.TakeModem();
      all.insert(all.end(), b.begin(), b.end());
      if (h.fax()->CardOutstanding == 0) break;
      while (h.fax()->CardOutstanding > 0) h.CardConf();
    }
    return all;
  }
};

Bytes Page(int width, const std::vector<Bytes>& records, bool end = true) {
  // Byte 10 holds the offset of the first page, 20, so the page header follows the document header
  // directly. The width is stored low byte first: 1728 is 0x06C0 and becomes C0 06. With end false
  // the document stays open for another page.
  Bytes b{'S', 'f', 'f', 'f', 1, 0, 0, 0, 1, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes ph{254, 16, 0, 0, 0, 0, static_cast<UCHAR>(width), static_cast<UCHAR>(width >> 8), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  b.insert(b.end(), ph.begin(), ph.end());
  for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
  if (end) {
    b.push_back(254);
    b.push_back(0);
  }
  return b;
}

// A page's last line already ends in its own EOL (0x00, 0x80), which the tests append separately;
// this constant holds what follows it, up to the DLE ETX that closes the modem stream.
const Bytes kRtcEnd{0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x10, 0x03};

TEST(SffPump, LongLineWithDlesFillAndEol) {
  Bytes line(300);
  // Every third byte is a DLE, and so are the bytes at 16 and 272, which makes 102. The line takes
  // 402 bytes on the modem stream, above the minimum of 400; a pump counting those would add no
  // fill, whereas counting the 300 real bytes gives 100.
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<UCHAR>(i % 3 == 0 ? 0x10 : i);
  Bytes record{0, 44, 1};  // 300 as a 16-bit length
  record.insert(record.end(), line.begin(), line.end());
  Pump p(400);
  Bytes out = p.Run(Page(1728, {record}), 2048);
  Bytes want{0x00, 0x80};  // the page's first EOL
  for (UCHAR b : line) {
    want.push_back(b);
    if (b == 0x10) want.push_back(b);
  }
  want.insert(want.end(), 100, 0x00);  // fill counted as the remote receives the line: 300 bytes
  want.push_back(0x00);
  want.push_back(0x80);
  want.insert(want.end(), kRtcEnd.begin(), kRtcEnd.end());
  EXPECT_EQ(out, want);
  EXPECT_TRUE(p.h.fax()->DocumentEnded);
  EXPECT_FALSE(p.h.fax()->DataPhase);
  EXPECT_EQ(p.h.fax()->PageCount, 1);
}

TEST(SffPump, BlankLinesHaveThePageWidth) {
  for (int width : {1728, 2048, 2432}) {
    Pump p(4);
    // Record 220 stands for 220 - 216 = 4 blank lines. It has no data of its own, so the pump must
    // code the white lines itself from the width in the page header.
    Bytes out = p.Run(Page(width, {{220}}), 2048);
    std::vector<std::uint8_t> white(static_cast<std::size_t>(width / 8), 0);
    Bytes blank(8);
    blank.resize(T4EncodeLine(white.data(), static_cast<ULONG>(width), blank.data(), 8));
    Bytes want{0x00, 0x80};
    for (int i = 0; i < 4; ++i) {
      want.insert(want.end(), blank.begin(), blank.end());
      // The inner minimum keeps the unsigned subtraction from wrapping when a blank line is 4
      // bytes or longer. At 1728 pels the line has 3 bytes, so one fill byte precedes its EOL.
      want.insert(want.end(), 4 - std::min<std::size_t>(4, blank.size()), 0x00);
      want.push_back(0x00);
      want.push_back(0x80);
    }
    want.insert(want.end(), kRtcEnd.begin(), kRtcEnd.end());
    EXPECT_EQ(out, want) << width;
    if (width == 1728) {
      // The expected stream above is built with the driver's own coder and would share its
      // mistakes. This literal pins the result for one width independently.
      EXPECT_EQ(blank, (Bytes{0xB2, 0x59, 0x01}));
    }
  }
}

TEST(SffPump, AnyChunkingSendsTheSameStream) {
  std::vector<Bytes> records;
  for (int i = 0; i < 40; ++i) {
    Bytes r;
    // Lengths run from 1 to 400 and so cross 216, the longest line a one-byte length can express.
    // For i = 5 the length is 1 + 265 = 266, written as 0, 10, 1 because 10 + 256 = 266.
    std::size_t n = static_cast<std::size_t>(1 + (i * 53) % 400);
    if (n <= 216) r.push_back(static_cast<UCHAR>(n));
    else r = {0, static_cast<UCHAR>(n & 0xFF), static_cast<UCHAR>(n >> 8)};
    for (std::size_t k = 0; k < n; ++k) r.push_back(static_cast<UCHAR>(k * 7 + i));
    records.push_back(r);
    if (i % 9 == 0) records.push_back({222});
    if (i % 13 == 0) records.push_back({255, 0});
  }
  // two pages: the second page header lies wherever the chunks fall
  Bytes doc = Page(1728, records, false);
  Bytes second{254, 16, 1, 0, 0, 0, 0xC0, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  doc.insert(doc.end(), second.begin(), second.end());
  for (const Bytes& r : records) doc.insert(doc.end(), r.begin(), r.end());
  doc.push_back(254);
  doc.push_back(0);
  Bytes reference;
  // The first size gives the reference and the others must match it. 20 ends a block exactly after
  // the document header and 38 = 20 + 18 after the first page header; the small sizes cut headers
  // and 16-bit lengths apart.
  for (std::size_t chunk : {std::size_t{2048}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{17},
                            std::size_t{20}, std::size_t{38}, std::size_t{217}}) {
    Pump p(20);
    Bytes first = p.Run(doc, chunk);
    // The pump has to stop at the second page header, since the fax must first go through the
    // post-page exchange. The rest of the document stays queued until the data phase is opened
    // again.
    EXPECT_FALSE(p.h.fax()->DocumentEnded) << chunk;
    p.h.fax()->DataPhase = TRUE;  // the next page
    T30PumpPage(p.h.fax());
    Bytes all = first;
    for (int guard = 0; guard < 10000; ++guard) {
      Bytes b = p.h.TakeModem();
      all.insert(all.end(), b.begin(), b.end());
      if (p.h.fax()->CardOutstanding == 0) break;
      while (p.h.fax()->CardOutstanding > 0) p.h.CardConf();
    }
    EXPECT_TRUE(p.h.fax()->DocumentEnded) << chunk;
    EXPECT_EQ(p.h.fax()->PageCount, 2) << chunk;
    // every application block confirmed
    EXPECT_EQ(p.h.AppMessages(capi::kDataB3Conf).size(), (doc.size() + chunk - 1) / chunk) << chunk;
    if (reference.empty()) reference = all;
    EXPECT_EQ(all, reference) << "chunk " << chunk;
  }
}

TEST(SffPump, ALineLongerThanABlockStreams) {
  Bytes line(5000, 0x10);  // doubled: 10,000 bytes on the modem stream
  // 0x1388 is 5000, low byte first. A single application block of DLEs doubles in size on its way
  // to the modem, so the pump must be able to stop in the middle of a line and resume there.
  Bytes record{0, 0x88, 0x13};
  record.insert(record.end(), line.begin(), line.end());
  Pump p;
  Bytes out = p.Run(Page(1728, {record}), 2048);
  EXPECT_EQ(out.size(), 2u + 10000u + 2u + kRtcEnd.size());
  for (const Bytes& m : p.h.card) EXPECT_LE(capi::GetU16(m.data() + capi::kOffsetDataLength), kT30PageBufferSize);
}

TEST(SffPump, BadDocumentsEndWithTheirReason) {
  struct Case {
    const char* what;
    Bytes document;
  };
  Bytes wrongMagic = Page(1728, {{3, 1, 2, 3}});
  // Each bad document differs from a good one in a single place: the magic, the version at byte 4,
  // a page offset of 4 that points into the document header, the coding byte 4 into the page
  // header, or an end record where a page should begin.
  wrongMagic[1] = 'X';
  Bytes wrongVersion = Page(1728, {});
  wrongVersion[4] = 2;
  Bytes badOffset = Page(1728, {});
  badOffset[10] = 4;
  Bytes notMh = Page(1728, {});
  notMh[20 + 4] = 1;
  Bytes noPage{'S', 'f', 'f', 'f', 1, 0, 0, 0, 1, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 254, 0};
  for (const Case& c : {Case{"magic", wrongMagic}, Case{"version", wrongVersion}, Case{"offset", badOffset},
                        Case{"coding", notMh}, Case{"no page", noPage}}) {
    Pump p;
    // Blocks of 5 bytes split both headers. Neither the data phase nor the pump is started, so the
    // verdict has to come while the document is being taken in.
    p.h.Send(c.document, 5);
    EXPECT_EQ(p.h.fax()->SffState, kSffBad) << c.what;
    EXPECT_EQ(p.h.fax()->Reason, kT30ReasonSffCoding) << c.what;
  }
  // A short page header is read by its own length; the lines after it still go.
  Bytes shortHeader{'S', 'f', 'f', 'f', 1, 0, 0, 0, 1, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 254, 2, 0, 0, 2, 0xAA, 0xBB, 254, 0};
  Pump p;
  Bytes out = p.Run(shortHeader, 3);
  EXPECT_EQ(out, (Bytes{0x00, 0x80, 0xAA, 0xBB, 0x00, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x10, 0x03}));
  // A truncated page waits for more; the blocks it had are confirmed.
  Pump t;
  Bytes line(101, 0x44);
  line[0] = 100;
  Bytes truncated = Page(1728, {line}, false);
  // 50 bytes cut from a record of 100 leave 20 + 18 + 51 = 89 bytes, which is 6 blocks of 16 after
  // rounding up. Blocks must be confirmed as they are consumed, not when their line or page is
  // complete, or the application could not send the rest.
  truncated.resize(truncated.size() - 50);
  t.Run(truncated, 16);
  EXPECT_TRUE(t.h.fax()->DataPhase);
  EXPECT_EQ(t.h.AppMessages(capi::kDataB3Conf).size(), (truncated.size() + 15) / 16);
}

// ---- DIS, DCS, TCF ----
TEST(T30Negotiation, DisRatesAndInitialModulation) {
  struct Case {
    UCHAR nibble;
    USHORT bitRate;
    bool valid;
    // The remote's nibble gives the modulations it can take and bitRate the local limit; the index
    // is the first table entry that satisfies both. With nibble 11 a limit of 8000 passes over
    // entries 0 to 3 and gives 4. The -1 of the invalid nibbles is not compared.
    int index;
  } cases[] = {
      {11, 14400, true, 0}, {11, 9600, true, 2}, {11, 8000, true, 4},  // at or below the rate
      {1, 14400, true, 3},  {3, 14400, true, 3}, {7, 14400, true, 3},  {2, 14400, true, 6},
      {0, 14400, true, 7},  {11, 2400, true, 7}, {4, 14400, false, -1}, {15, 14400, false, -1},
  };
  for (const Case& c : cases) {
    T30Harness h(Opts(0, 4, c.bitRate));
    UCHAR fif[3] = {0x00, static_cast<UCHAR>(0x02 | (c.nibble << 2)), 0x00};
    EXPECT_EQ(T30DecodeDis(h.fax(), fif, 3) != FALSE, c.valid) << int(c.nibble);
    if (c.valid) {
      EXPECT_EQ(h.fax()->ModIndex, c.index) << int(c.nibble) << " " << c.bitRate;
    }
  }
  // A V.29-only remote cannot go down to 4800.
  T30Harness h(Opts(0, 4, 4800));
  // The limit lies below the slowest rate of V.29, so no table entry meets both sides. The call
  // must fail with a reason rather than settle on a modulation the remote did not announce.
  UCHAR fif[3] = {0x00, 0x02 | (1 << 2), 0x00};
  T30DecodeDis(h.fax(), fif, 3);
  EXPECT_EQ(h.fax()->Reason, kT30ReasonNoModulation);
}

TEST(T30Negotiation, FallBackSkipsV29ForV17Remotes) {
  T30Harness h;
  UCHAR fif[3] = {0x00, 0x6E, 0x00};
  ASSERT_TRUE(T30DecodeDis(h.fax(), fif, 3));
  // Each rate appears once in the list, although the table has V.29 entries at rates V.17 also
  // offers. The last call to T30FallBack returns false and leaves the reason behind.
  std::vector<int> rates{h.fax()->BitRate};
  while (T30FallBack(h.fax())) rates.push_back(h.fax()->BitRate);
  EXPECT_EQ(rates, (std::vector<int>{14400, 12000, 9600, 7200, 4800, 2400}));
  EXPECT_EQ(h.fax()->Reason, kT30ReasonNoModulation);
}

TEST(T30Negotiation, ScanTimesAndDcs) {
  struct Case {
    UCHAR code;
    USHORT standard, fine;
    UCHAR dcsStandard, dcsFine;
  } cases[] = {{0, 20, 20, 0x00, 0x00}, {1, 5, 5, 0x10, 0x10},   {2, 10, 10, 0x20, 0x20}, {3, 20, 10, 0x00, 0x20},
               {4, 40, 40, 0x40, 0x40}, {5, 40, 20, 0x40, 0x00}, {6, 10, 5, 0x20, 0x10},  {7, 0, 0, 0x70, 0x70}};
  for (const Case& c : cases) {
    T30Harness h;
    // The scan time code is the upper part of the third octet. A DIS code may mean two times, but
    // the DCS must state one: code 3 is 20 ms standard and 10 ms fine, so the DCS carries 0x00,
    // the code for 20, or 0x20, the code for 10.
    UCHAR fif[3] = {0x00, 0x6E, static_cast<UCHAR>(c.code << 4)};
    ASSERT_TRUE(T30DecodeDis(h.fax(), fif, 3));
    EXPECT_EQ(h.fax()->MinScanStandard, c.standard);
    EXPECT_EQ(h.fax()->MinScanFine, c.fine);
    UCHAR dcs[3];
    T30EncodeDcs(h.fax(), dcs);
    EXPECT_EQ(dcs[2], c.dcsStandard) << int(c.code);
    h.fax()->Resolution = 1;
    T30EncodeDcs(h.fax(), dcs);
    EXPECT_EQ(dcs[2], c.dcsFine) << int(c.code);
    EXPECT_EQ(dcs[1], 0x40 | 0x20 | 0x02);  // fine: the remote has it
    // and the DCS read back by a receiver
    T30Harness r(Opts(1));
    ASSERT_TRUE(T30DecodeDcs(r.fax(), dcs, 3));
    EXPECT_EQ(r.fax()->ModIndex, 0);
    EXPECT_EQ(r.fax()->Resolution, 1);
  }
  for (int index = 0; index < kT30Modulations; ++index) {
    // A round trip through every table entry: the sender's DCS alone must give the receiver the
    // same rate and width. 2432 is used because a width left at a default would not show with
    // 1728.
    T30Harness h, r(Opts(1));
    h.fax()->ModIndex = static_cast<UCHAR>(index);
    h.fax()->LineLength = 2432;
    UCHAR dcs[3];
    T30EncodeDcs(h.fax(), dcs);
    ASSERT_TRUE(T30DecodeDcs(r.fax(), dcs, 3));
    EXPECT_EQ(r.fax()->BitRate, kT30ModulationTable[index].BitRate);
    EXPECT_EQ(r.fax()->LineLength, 2432);
  }
}

TEST(T30Negotiation, TcfWindow) {
  ULONG low, high;
  T30TcfWindow(14400, &low, &high);
  // The TCF lasts 1.5 seconds, so 14400 bit/s gives 14400 * 1.5 / 8 = 2700 bytes, and the window
  // is 10 percent to either side: 2430 to 2970. At 2400 bit/s it is 450 bytes, hence 405 to 495.
  EXPECT_EQ(low, 2430u);
  EXPECT_EQ(high, 2970u);
  T30TcfWindow(2400, &low, &high);
  EXPECT_EQ(low, 405u);
  EXPECT_EQ(high, 495u);
  // 20 ms at 14400 bit/s are 36 bytes, less the two of the EOL that follows each line. 5 ms at
  // 2400 bit/s are less than two bytes, so the result has to stop at 0 instead of going negative.
  EXPECT_EQ(T30MinBytesPerLine(14400, 20), 34);
  EXPECT_EQ(T30MinBytesPerLine(2400, 5), 0);
}

// ---- the phase machine, scripted ----
const Bytes kRemoteDis{0x13, 0x80, 0x00, 0x6E, 0x10, 0x00};  // V.17, fine, 5 ms, A4, 1728 wide
Bytes Csi(const std::string& id) {
  Bytes f{0x03, 0x40};
  // The ID travels last character first and is padded to 20 with blanks. "+49 30 1" has 8
  // characters, so 12 blanks follow its leading plus sign.
  for (std::size_t i = 0; i < 20; ++i) f.push_back(i < id.size() ? static_cast<UCHAR>(id[id.size() - 1 - i]) : ' ');
  return f;
}

// Modem data cut into AT commands and frames.
std::vector<Bytes> SplitCommands(const Bytes& b) {
  std::vector<Bytes> out;
  Bytes cur;
  for (std::size_t i = 0; i < b.size(); ++i) {
    cur.push_back(b[i]);
    // The first byte of a piece decides how it ends: a frame starts with 0xFF and runs to DLE ETX,
    // anything else is a command up to its line feed. This is why cur must be empty after each
    // piece; an unfinished tail is dropped.
    bool frameEnd = cur[0] == 0xFF && b[i] == 0x03 && i > 0 && b[i - 1] == 0x10;
    bool lineEnd = cur[0] != 0xFF && b[i] == '\n';
    if (frameEnd || lineEnd) out.push_back(std::move(cur)), cur.clear();
  }
  return out;
}

// A transmitter from CONNECT_B3_ACTIVE_IND to its TCF.
void ToTcf(T30Harness& h) {
  // The modem's answers are fed in strict order, since the machine reacts to each result according
  // to its state. CONNECT after a sent frame means that another follows, OK that the carrier has
  // ended. The modem output is emptied at every step, so later exact comparisons see one command.
  h.Start();
  h.Result("CONNECT");
  h.Frame(Csi("+49 30 1"));
  EXPECT_EQ(h.TakeModemText(), "AT+FRH=3\r\n");
  h.Result("CONNECT");
  h.Frame(kRemoteDis);
  EXPECT_EQ(h.TakeModemText(), "AT+FTS=8\r\n");
  h.Result("OK");
  EXPECT_EQ(h.TakeModemText(), "AT+FTH=3\r\n");
  h.Result("CONNECT");
  h.TakeModem();  // TSI
  h.Result("CONNECT");
  h.TakeModem();  // DCS
  h.Result("OK");
  EXPECT_EQ(h.TakeModemText(), "AT+FTS=1\r\n");
  h.Result("OK");
  h.TakeModem();  // AT+FTM
  h.Result("CONNECT");
  h.TakeModem();  // TCF
  h.Result("OK");
  EXPECT_EQ(h.TakeModemText(), "AT+FRH=3\r\n");
}

TEST(T30Machine, TransmitterSetUpFramesAndVerboseResults) {
  T30Harness h(Opts(0, 4, 14400, "+49 89 12345"));
  h.Start();
  EXPECT_EQ(h.fax()->State, kStWaitDis);
  h.Result("CONNECT");  // "\r\nCONNECT\r\n": one event, the empty line none
  h.Frame(Csi("+49 30 1"));
  EXPECT_STREQ(h.fax()->RemoteId, "+49 30 1");
  EXPECT_EQ(h.TakeModemText(), "AT+FRH=3\r\n");
  h.Result("CONNECT");
  h.Frame(kRemoteDis);
  EXPECT_EQ(h.TakeModemText(), "AT+FTS=8\r\n");
  EXPECT_EQ(h.AppMessages(capi::kConnectB3ActiveInd).size(), 1u);
  h.Result("OK");
  EXPECT_EQ(h.TakeModemText(), "AT+FTH=3\r\n");
  h.Result("CONNECT");
  // TSI: the station ID reversed, blanks behind, DLE ETX
  Bytes tsi = h.TakeModem();
  std::string id(tsi.begin() + 3, tsi.begin() + 23);
  EXPECT_EQ(id, std::string("54321 98 94+") + std::string(8, ' '));
  EXPECT_EQ(tsi[2], 0x43);
  h.Result("CONNECT");
  // DCS: octet 3 is 0x10 (5 ms, A4, 1728) and goes doubled
  Bytes dcs = h.TakeModem();
  // The fourth octet is 0x22, without the 0x40 for fine resolution: the remote offers it, but the
  // document has not asked for it. The doubled 0x10 must not be mistaken for the DLE that starts
  // the final DLE ETX.
  EXPECT_EQ(dcs, (Bytes{0xFF, 0x13, 0x83, 0x00, 0x22, 0x10, 0x10, 0x10, 0x03}));
  h.Result("OK");
  EXPECT_EQ(h.TakeModemText(), "AT+FTS=1\r\n");
  h.Result("OK");
  EXPECT_EQ(h.TakeModemText(), "AT+FTM=145\r\n");
  h.Result("CONNECT");
  Bytes tcf = h.TakeModem();
  EXPECT_EQ(tcf.size(), 2700u + 2u);
  EXPECT_EQ(std::count(tcf.begin(), tcf.end(), 0), 2700);
}

TEST(T30Machine, StationIdIsCutToTwentyCharacters) {
  T30Harness h(Opts(0, 4, 14400, "ABCDEFGHIJKLMNOPQRSTUVWXY"));
  // The cut comes before the reversal: the first 20 characters, A to T, are kept and then turned
  // round. Done the other way, the ID would start with Y and lose its beginning.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h.fax()->LocalId + 3), 20), "TSRQPONMLKJIHGFEDCBA");
}

TEST(T30Machine, FramesWithBadFcsAreNotTaken) {
  T30Harness h;
  h.Start();
  h.Result("CONNECT");
  h.Frame(kRemoteDis, "ERROR");
  EXPECT_EQ(h.fax()->State, kStWaitDis);
  EXPECT_EQ(h.TakeModemText(), "AT+FRH=3\r\n");  // listens again for the repeated frame
  EXPECT_TRUE(h.AppMessages(capi::kConnectB3ActiveInd).empty());
  h.Result("CONNECT");
  h.Frame(kRemoteDis);
  EXPECT_EQ(h.fax()->State, kStSendDcs);
}

TEST(T30Machine, FcErrorSwitchesBetweenFrhAndFrm) {
  T30Harness h;
  h.Start();
  // The last command is set by hand because the answer to +FCERROR depends on it: after listening
  // for a frame the machine tries the fast carrier, and after that it goes back to frames.
  h.fax()->LastAt = kAtFrh;
  h.Result("+FCERROR");
  EXPECT_EQ(h.TakeModemText(), "AT+FRM=145\r\n");
  h.Result("+FCERROR");
  EXPECT_EQ(h.TakeModemText(), "AT+FRH=3\r\n");
}

TEST(T30Machine, FttFallsBackTwiceAtEachRate) {
  T30Harness h;
  ToTcf(h);
  std::vector<int> rates;
  for (int i = 0; i < 12 && h.fax()->State == kStWaitCfr; ++i) {
    rates.push_back(h.fax()->BitRate);
    h.Result("CONNECT");
    h.Frame({0x13, 0x44});
    if (h.fax()->State != kStSendDcs) break;
    // again through DCS and TCF at the new rate
    h.Result("OK");
    h.Result("CONNECT");
    h.Result("CONNECT");
    h.Result("OK");
    h.Result("OK");
    h.Result("CONNECT");
    h.Result("OK");
    if (h.fax()->State == kStSendDcs) {  // V.27ter: T7 holds the answer to TCF back
      // One tick is 50 ms, so timer values in these tests are divided by 50; 3000 ms are 60 ticks.
      h.Tick(3000 / 50);
      h.Result("OK");
    }
  }
  EXPECT_EQ(rates, (std::vector<int>{14400, 14400, 12000, 12000, 9600, 9600, 7200, 7200, 4800, 4800, 2400, 2400}));
  EXPECT_EQ(h.fax()->Reason, kT30ReasonNoModulation);
  EXPECT_EQ(h.fax()->State, kStDisconnect);
}

TEST(T30Machine, OneFttThenCfrClearsTheReason) {
  T30Harness h;
  ToTcf(h);
  h.Result("CONNECT");
  h.Frame({0x13, 0x44});
  // The reason is noted at the first FTT so that it is there if the call is lost during training.
  // A later CFR must clear it, or a successful fax would be reported as a training failure.
  EXPECT_EQ(h.fax()->Reason, kT30ReasonTraining);
  for (const char* r : {"OK", "CONNECT", "CONNECT", "OK", "OK", "CONNECT", "OK"}) h.Result(r);
  EXPECT_EQ(h.fax()->BitRate, 14400);
  h.Result("CONNECT");
  h.Frame({0x13, 0x84});
  EXPECT_EQ(h.fax()->Reason, 0);
  EXPECT_EQ(h.fax()->State, kStSendPage);
  EXPECT_EQ(h.fax()->MinBytesPerLine, 7);  // 14400 bit/s, 5 ms
}

// A transmitter after its page, waiting for the post-page answer.
void ToPostPage(T30Harness& h, bool lastPage) {
  ToTcf(h);
  h.Result("CONNECT");
  h.Frame({0x13, 0x84});
  Bytes doc = Page(1728, {{2, 0x11, 0x22}}, lastPage);
  // A second page has to be present for the transmitter to choose MPS instead of EOP: a header of
  // 18 bytes, one line of a single byte and the document end.
  if (!lastPage) doc.insert(doc.end(), {254, 16, 0, 0, 0, 0, 0xC0, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x33, 254, 0});
  h.Send(doc);
  // The document is sent before this result, so page data is waiting when the modem reports its
  // carrier. The card's confirmations then empty the pump, and the two OKs after them end the page
  // carrier and the pause before the post-page command.
  h.Result("OK");
  h.Result("CONNECT");
  while (h.fax()->CardOutstanding) h.CardConf();
  h.Result("OK");  // the page is out
  h.Result("OK");
  EXPECT_EQ(h.fax()->State, kStSendPostPage);
  h.TakeModem();
  h.Result("CONNECT");
  Bytes post = h.TakeModem();
  EXPECT_EQ(post[2], lastPage ? 0x2F : 0x4F);
  h.Result("OK");
  EXPECT_EQ(h.TakeModemText(), "AT+FRH=3\r\n");
}

TEST(T30Machine, NoAnswerToMpsThreeTimesEndsWithDcn) {
  T30Harness h;
  ToPostPage(h, false);
  // The command goes out three times in all: once in ToPostPage and twice here. The third timeout
  // finds no attempt left, so after the AT that stops the listening comes the disconnect, not
  // another pause.
  for (int i = 0; i < 3; ++i) {
    h.Tick(3000 / 50);  // T4
    EXPECT_EQ(h.TakeModemText(), "AT\r\n");
    h.Result("OK");
    if (i == 2) break;
    EXPECT_EQ(h.TakeModemText(), "AT+FTS=8\r\n");
    h.Result("OK");
    EXPECT_EQ(h.TakeModemText(), "AT+FTH=3\r\n");
    h.Result("CONNECT");
    EXPECT_EQ(h.TakeModem()[2], 0x4F);  // MPS again
    h.Result("OK");
    h.TakeModem();
  }
  EXPECT_EQ(h.fax()->Reason, kT30ReasonProtocol);
  EXPECT_EQ(h.fax()->State, kStDisconnect);
  h.Result("OK");
  h.Result("CONNECT");
  EXPECT_EQ(h.TakeModem().back() == 0x03, true);
  h.Result("OK");
  // The connection counts as ended only after the modem has confirmed the DCN with OK. Dropping it
  // earlier would cut the frame off.
  EXPECT_TRUE(h.fax()->Terminated);
  EXPECT_TRUE(h.DisconnectRequested());
}

TEST(T30Machine, CrpRepeatsThePostPageCommand) {
  T30Harness h;
  ToPostPage(h, true);
  h.Result("CONNECT");
  h.Frame({0x13, 0x1A});
  EXPECT_EQ(h.TakeModemText(), "AT+FTS=8\r\n");
  h.Result("OK");
  EXPECT_EQ(h.TakeModemText(), "AT+FTH=3\r\n");
  h.Result("CONNECT");
  EXPECT_EQ(h.TakeModem()[2], 0x2F);  // EOP again
  h.Result("OK");
  h.TakeModem();
  h.Result("CONNECT");
  h.Frame({0x13, 0x8C});  // MCF: the document has ended
  EXPECT_EQ(h.fax()->State, kStDisconnect);
  EXPECT_EQ(h.fax()->Reason, 0);
}

TEST(T30Machine, DcnInsteadOfAnAnswerTerminates) {
  T30Harness h;
  ToPostPage(h, false);
  h.Result("CONNECT");
  h.Frame({0x13, 0xFA});
  EXPECT_TRUE(h.fax()->Terminated);
  EXPECT_TRUE(h.DisconnectRequested());
  EXPECT_EQ(h.fax()->Reason, kT30ReasonCleared);  // the page was never confirmed
}

TEST(T30Machine, RtnOnTheLastPageIsNoSuccess) {
  T30Harness h;
  ToPostPage(h, true);
  h.Result("CONNECT");
  h.Frame({0x13, 0x4C});
  EXPECT_EQ(h.fax()->State, kStDisconnect);
  // The remote rejected the page and the document holds no further one, so the sender disconnects.
  // The reason must be set, because the same state with reason 0 is how MCF reports success.
  EXPECT_EQ(h.fax()->Reason, kT30ReasonProtocol);
}

TEST(T30Machine, ReceiverTakesDcnAfterTheLastPageAsTheEnd) {
  T30Harness h(Opts(1));
  // The fields are set by hand to the point after a confirmed last page. Since no page was really
  // received, the stored SFF consists of the document end alone.
  h.fax()->DocumentEnded = TRUE;
  h.fax()->PageCount = 1;
  h.fax()->State = kStWaitPage;
  h.fax()->LastAt = kAtFrh;
  h.Result("CONNECT");
  // 0xFB differs from the 0xFA used for the transmitter just in its lowest bit, and both must be
  // taken as DCN.
  h.Frame({0x13, 0xFB});
  EXPECT_TRUE(h.fax()->Terminated);
  EXPECT_EQ(h.fax()->Reason, 0);
  EXPECT_EQ(h.ReceivedSff(), (Bytes{254, 0}));  // the document end goes first
}

TEST(T30Machine, ModemSilenceEndsTheB3ConnectionAsTerminated) {
  T30Harness h;
  h.Start();
  h.fax()->LastAt = kAtFrh;
  h.Result("CONNECT");
  h.Frame(kRemoteDis);
  h.TakeModem();
  h.Tick(10000 / 50);  // T6 after AT+FTS=8 with no answer
  EXPECT_TRUE(h.fax()->Terminated);
  EXPECT_TRUE(h.DisconnectRequested());
  // No DCN can be sent through a modem that no longer answers, so the disconnect is requested at
  // once and the timer slots must all be free again.
  EXPECT_EQ(h.fax()->ActiveSlots, 0);
}

TEST(T30Machine, T1InWaitCommandGivesConnectB3IndThenDisconnect) {
  T30Harness h(Opts(1, 5));
  h.Start();
  EXPECT_EQ(h.TakeModem()[2], 0x40);  // CSI
  h.Result("CONNECT");
  h.TakeModem();  // DIS
  h.Result("OK");
  EXPECT_EQ(h.TakeModemText(), "AT+FRH=3\r\n");
  EXPECT_EQ(h.fax()->State, kStWaitCommand);
  // Nobody answers: the modem does what it is told, the DIS goes again and again.
  for (int tick = 0; tick < 36000 / 50 && h.fax()->State != kStDisconnect; ++tick) {
    h.Tick();
    for (Bytes& m : SplitCommands(h.TakeModem())) {
      std::string t(m.begin(), m.end());
      if (t == "AT\r\n" || t == "AT+FTS=8\r\n") h.Result("OK");
      else if (t == "AT+FTH=3\r\n") h.Result("CONNECT");
      else if (m[0] == 0xFF) h.Result(m[1] == 0x13 ? "OK" : "CONNECT");
    }
  }
  EXPECT_EQ(h.fax()->Reason, kT30ReasonT1);
  EXPECT_EQ(h.AppMessages(capi::kConnectB3Ind).size(), 1u);
  EXPECT_EQ(h.fax()->State, kStDisconnect);
}

TEST(T30Machine, TcfAfterConnectInTheSameBlockCounts) {
  T30Harness h(Opts(1));
  h.Start();
  h.Result("CONNECT");
  h.Result("OK");
  h.Result("CONNECT");
  h.Frame({0x13, 0x83, 0x00, 0x62, 0x00});  // DCS 14400
  EXPECT_EQ(h.fax()->State, kStReceiveTcf);
  EXPECT_EQ(h.TakeModem().size() > 0, true);
  std::string text = "\r\nCONNECT\r\n";
  Bytes block(text.begin(), text.end());
  // 2700 zero bytes are the exact TCF for 14400 bit/s. They arrive in the block that also holds
  // CONNECT, so the receiver must switch from result text to data in mid-block and count the bytes
  // behind the line end.
  block.insert(block.end(), 2700, 0x00);
  block.push_back(0x10);
  Bytes rest{0x03, '\r', '\n', 'N', 'O', ' ', 'C', 'A', 'R', 'R', 'I', 'E', 'R', '\r', '\n'};
  h.Modem(block);  // split between DLE and ETX
  h.Modem(rest);
  EXPECT_TRUE(h.fax()->TcfGood);
  EXPECT_EQ(h.TakeModemText(), "AT+FTS=8\r\n");
  h.Result("OK");
  EXPECT_EQ(h.TakeModemText(), "AT+FTH=3\r\n");
  h.Result("CONNECT");
  EXPECT_EQ(h.TakeModem(), (Bytes{0xFF, 0x13, 0x84, 0x10, 0x03}));  // CFR
}

TEST(T30Machine, ShortTcfGetsFtt) {
  T30Harness h(Opts(1));
  h.Start();
  h.Result("CONNECT");
  h.Result("OK");
  h.Result("CONNECT");
  h.Frame({0x13, 0x83, 0x00, 0x62, 0x00});
  h.Result("CONNECT");
  // 2000 bytes are all zero, yet fall short of the 2430 the window asks for at 14400 bit/s. Clean
  // content is not enough; the length is judged too.
  Bytes block(2000, 0x00);
  block.push_back(0x10);
  block.push_back(0x03);
  h.Modem(block);
  h.Result("NO CARRIER");
  EXPECT_FALSE(h.fax()->TcfGood);
  EXPECT_EQ(h.fax()->Reason, kT30ReasonTraining);
  h.Result("OK");
  h.TakeModem();
  h.Result("CONNECT");
  EXPECT_EQ(h.TakeModem(), (Bytes{0xFF, 0x13, 0x44, 0x10, 0x03}));  // FTT
}

}  // namespace
}  // namespace zelvwan

namespace zelvwan {
namespace {

TEST(T30Machine, ADocumentOfferedForPollingIsSentOnDtc) {
  T30Options o = Opts(1, 5);
  o.polling = true;
  T30Harness h(o);
  h.Start();
  h.TakeModem();  // CSI
  h.Result("CONNECT");
  EXPECT_EQ(h.TakeModem(), (Bytes{0xFF, 0x13, 0x80, 0x00, 0x6F, 0xFA, 0x00, 0x10, 0x03}));  // DIS: document ready
  h.Result("OK");
  h.TakeModem();
  h.Result("CONNECT");
  h.Frame({0x13, 0x81, 0x00, 0x6E, 0x10});  // DTC of the polling remote
  // The DTC turns the answering side into the sender: the role changes from 1 to 0 and the machine
  // goes on with DCS as a calling fax would. The application must learn of the connection before
  // it is told that it is active.
  EXPECT_EQ(h.fax()->Role, 0);
  EXPECT_TRUE(h.fax()->PollingActive);
  EXPECT_EQ(h.fax()->State, kStSendDcs);
  EXPECT_EQ(h.TakeModemText(), "AT+FTS=8\r\n");
  EXPECT_EQ(h.AppMessages(capi::kConnectB3Ind).size(), 1u);
  auto active = h.AppMessages(capi::kConnectB3ActiveInd);
  ASSERT_EQ(active.size(), 1u);
  // the NCPI tells the polling: options bit 1
  EXPECT_EQ(capi::GetU16(active[0].data() + 12 + 1 + 2) & 2, 2);
}

}  // namespace
}  // namespace zelvwan
