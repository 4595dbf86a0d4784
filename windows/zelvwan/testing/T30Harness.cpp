/*
 * Runs one T.30 fax record against callbacks that collect its output, with the test playing both
 * the card and the application. Modem, Frame and Result feed modem data in and Send queues the
 * application's document; what the fax sends comes back through ToCard and ToApp into card and
 * app, where the Take and query methods look for it. Tick moves the time on, and a transmitter
 * goes on sending as CardConf confirms its blocks. The SFF functions build and read the documents
 * that pass through.
 */
#include "windows/zelvwan/testing/T30Harness.h"

#include <cstring>

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvwan/core/CapiBuilder.h"

namespace zelvwan::testing {

using capi::GetU16;
using capi::GetU32;

T30Harness::T30Harness(T30Options o) : fax_(std::make_unique<T30Fax>()) {
  env.ToCard = [](T30Env* e, T30Fax*, const UCHAR* m, ULONG l) {
    auto* self = static_cast<T30Harness*>(e->Context);
    ++self->cardCount;
    if (!self->discard) self->card.emplace_back(m, m + l);
  };
  env.ToApp = [](T30Env* e, T30Fax*, const UCHAR* m, ULONG l) {
    auto* self = static_cast<T30Harness*>(e->Context);
    ++self->appCount;
    if (!self->discard) self->app.emplace_back(m, m + l);
  };
  env.TickTimer = [](T30Env*, BOOLEAN) {};
  env.NextNumber = [](T30Env* e) -> USHORT {
    static_cast<void>(e);
    return 0x4000;
  };
  env.Context = this;
  std::memset(fax_.get(), 0, sizeof(T30Fax));
  T30Fax* f = fax_.get();
  f->BitRate = o.bitRate;
  f->RequestedResolution = o.resolution;
  f->Resolution = o.resolution;
  f->PollingOffered = o.polling;
  f->B3Protocol = o.b3;
  f->Role = o.role;
  f->ApplId = 3;
  f->Plci = 0x0101;
  f->Ncci = kNcci;
  T30InitFax(f, &env, reinterpret_cast<const UCHAR*>(o.stationId.data()), static_cast<ULONG>(o.stationId.size()));
}

T30Harness::~T30Harness() {
  T30StopAllTimers(fax_.get());
  // T30ConfirmQueued deals with blocks still queued, and its messages must not land in app during
  // teardown. The lock is freed last, after the last call that uses the fax.
  env.ToApp = [](T30Env*, T30Fax*, const UCHAR*, ULONG) {};
  T30ConfirmQueued(fax_.get());
  NdisFreeSpinLock(&fax_->QueueLock);
}

void T30Harness::Start() { T30StartPhaseB(fax_.get()); }

void T30Harness::Modem(const std::string& text) { Modem(Bytes(text.begin(), text.end())); }

void T30Harness::Result(const std::string& result) { Modem("\r\n" + result + "\r\n"); }

void T30Harness::Frame(const Bytes& frame, const std::string& result) {
  Bytes b{0xFF};
  // A 0x10 in the frame is doubled, so that a lone 0x10 before 0x03 marks the end: {0x13, 0x10}
  // goes in as FF 13 10 10 5A A5 10 03 and then the result line.
  for (UCHAR c : frame) {
    b.push_back(c);
    if (c == 0x10) b.push_back(c);
  }
  b.push_back(0x5A);  // the FCS, as the modem passes it on
  b.push_back(0xA5);
  b.push_back(0x10);
  b.push_back(0x03);
  std::string r = "\r\n" + result + "\r\n";
  b.insert(b.end(), r.begin(), r.end());
  Modem(b);
}

void T30Harness::CardConf() {
  if (fax_->CardOutstanding > 0) --fax_->CardOutstanding;
  // A confirmation frees room at the card, so a transmitter that is still running sends more of
  // its page; a receiver has none to send.
  if (fax_->Role == 0 && !fax_->Terminated) T30PumpPage(fax_.get());
}

void T30Harness::Send(const Bytes& document, std::size_t chunk) {
  // Splits 5000 bytes at 2048 into blocks of 2048, 2048 and 904. chunk must be above 0, or the
  // loop makes no progress, and has to fit the 16-bit data length.
  for (std::size_t at = 0; at < document.size(); at += chunk) {
    std::size_t n = std::min(chunk, document.size() - at);
    Bytes m(22 + n);
    CapiPutHeader(m.data(), 3, capi::kDataB3, capi::kReq, appNumber_++);
    CapiPutDword(m.data(), kNcci);
    CapiPutDword(m.data(), 0);
    CapiPutWord(m.data(), static_cast<USHORT>(n));
    CapiPutWord(m.data(), appHandle_++);
    CapiPutWord(m.data(), 0);
    std::memcpy(m.data() + 22, document.data() + at, n);
    T30QueueDataB3Req(fax_.get(), m.data(), static_cast<ULONG>(m.size()));
  }
}

void T30Harness::Tick(int n) {
  for (int i = 0; i < n; ++i) {
    ++env.Tick;
    T30RunTimers(fax_.get());
  }
}

Bytes T30Harness::TakeModem() {
  Bytes out;
  // modemTaken_ also passes over messages without modem data, so each one is looked at once. card
  // may grow between calls but must not be cleared, or the index skips new entries.
  for (; modemTaken_ < card.size(); ++modemTaken_) {
    const Bytes& m = card[modemTaken_];
    if (GetU16(m.data() + capi::kOffsetCommand) != capi::kDataB3Req) continue;
    USHORT n = GetU16(m.data() + capi::kOffsetDataLength);
    out.insert(out.end(), m.begin() + 22, m.begin() + 22 + n);
  }
  return out;
}

std::string T30Harness::TakeModemText() {
  Bytes b = TakeModem();
  return std::string(b.begin(), b.end());
}

std::vector<Bytes> T30Harness::AppMessages(USHORT command) const {
  std::vector<Bytes> out;
  for (const Bytes& m : app)
    if (GetU16(m.data() + capi::kOffsetCommand) == command) out.push_back(m);
  return out;
}

Bytes T30Harness::ReceivedSff() const {
  Bytes out;
  for (const Bytes& m : AppMessages(capi::kDataB3Ind)) {
    USHORT n = GetU16(m.data() + capi::kOffsetDataLength);
    out.insert(out.end(), m.begin() + 22, m.begin() + 22 + n);
  }
  return out;
}

USHORT T30Harness::DisconnectReason() const {
  auto d = AppMessages(capi::kDisconnectB3Ind);
  return d.empty() ? 0xFFFF : GetU16(d.back().data() + 12);
}

bool T30Harness::DisconnectRequested() const {
  for (const Bytes& m : card)
    if (GetU16(m.data() + capi::kOffsetCommand) == capi::kDisconnectB3Req) return true;
  return false;
}

// ---- SFF ----
namespace {
void U16(Bytes& b, unsigned v) {
  b.push_back(static_cast<UCHAR>(v));
  b.push_back(static_cast<UCHAR>(v >> 8));
}
void U32(Bytes& b, unsigned v) {
  U16(b, v & 0xFFFF);
  U16(b, v >> 16);
}
}  // namespace

Bytes BuildSff(const std::vector<SffPage>& pages) {
  Bytes b{'S', 'f', 'f', 'f', 1, 0};
  U16(b, 0);
  U16(b, static_cast<unsigned>(pages.size()));
  // Offset 10 of the 20-byte header: where the first page starts. ParseSff begins reading there.
  U16(b, 20);
  U32(b, 0);
  U32(b, 0);
  for (const SffPage& p : pages) {
    b.push_back(254);
    b.push_back(16);
    b.push_back(static_cast<UCHAR>(p.resolution));
    b.push_back(0);
    b.push_back(0);
    b.push_back(0);
    U16(b, static_cast<unsigned>(p.width));
    U16(b, static_cast<unsigned>(p.lines.size()));
    U32(b, 0);
    U32(b, 0);
    for (std::size_t i = 0; i < p.lines.size();) {
      if (p.lines[i].empty()) {
        // One record covers up to 37 blank lines, as 216 + 37 = 253 and 254 opens a page. Forty
        // blank lines become 253 and 219.
        std::size_t run = 0;
        while (i < p.lines.size() && p.lines[i].empty() && run < 37) ++run, ++i;
        b.push_back(static_cast<UCHAR>(216 + run));
        continue;
      }
      const Bytes& l = p.lines[i++];
      if (l.size() <= 216) {
        b.push_back(static_cast<UCHAR>(l.size()));
      } else {
        b.push_back(0);
        U16(b, static_cast<unsigned>(l.size()));
      }
      b.insert(b.end(), l.begin(), l.end());
    }
  }
  b.push_back(254);
  b.push_back(0);
  return b;
}

SffDocument ParseSff(const Bytes& s) {
  SffDocument d;
  if (s.size() < 20 || std::memcmp(s.data(), "Sfff", 4) != 0) return d;
  d.headerOk = true;
  std::size_t at = GetU16(s.data() + 10);
  SffPage* page = nullptr;
  // A record that runs past the end stops the reading; the pages so far are kept and ended stays
  // false.
  while (at < s.size()) {
    UCHAR r = s[at++];
    if (r == 254) {
      if (at >= s.size()) break;
      UCHAR len = s[at++];
      if (len == 0) {
        d.ended = true;
        break;
      }
      if (at + len > s.size()) break;
      d.pages.emplace_back();
      d.illegalLines.push_back(0);
      // Taken anew for each page, as emplace_back may move the earlier ones.
      page = &d.pages.back();
      page->resolution = s[at];
      page->width = GetU16(s.data() + at + 4);
      at += len;
    } else if (!page) {
      break;
    } else if (r >= 1 && r <= 216) {
      if (at + r > s.size()) break;
      page->lines.emplace_back(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + r));
      at += r;
    } else if (r == 0) {
      if (at + 2 > s.size()) break;
      std::size_t n = GetU16(s.data() + at);
      at += 2;
      if (at + n > s.size()) break;
      page->lines.emplace_back(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + n));
      at += n;
    } else if (r <= 253) {
      for (int i = 0; i < r - 216; ++i) page->lines.emplace_back();
    } else {
      // Only 255 is left: the byte after it is skipped and the record counted against the page.
      ++at;
      ++d.illegalLines.back();
    }
  }
  return d;
}

std::vector<Bytes> EncodeRows(const std::vector<std::vector<std::uint8_t>>& rows, int width) {
  std::vector<Bytes> out;
  for (const auto& r : rows) {
    Bytes b(2048);
    ULONG n = T4EncodeLine(r.data(), static_cast<ULONG>(width), b.data(), static_cast<ULONG>(b.size()));
    b.resize(n);
    out.push_back(std::move(b));
  }
  return out;
}

Bytes LinesToG3(const std::vector<Bytes>& lines, int width) {
  Bytes blank(8);
  {
    std::vector<std::uint8_t> white(static_cast<std::size_t>((width + 7) / 8), 0);
    // An empty line means a blank one, but a G3 stream needs its code, so a white row is encoded
    // once and stands in for each.
    blank.resize(T4EncodeLine(white.data(), static_cast<ULONG>(width), blank.data(), 8));
  }
  Bytes g3;
  for (const Bytes& l : lines) {
    g3.push_back(0x00);
    // Low bit first, 0x00 0x80 is fifteen zeros and a one: an EOL that ends on a byte boundary, so
    // the line's bytes can follow as they are.
    g3.push_back(0x80);
    const Bytes& use = l.empty() ? blank : l;
    g3.insert(g3.end(), use.begin(), use.end());
  }
  return g3;
}

}  // namespace zelvwan::testing
