/*
 * Wraps two libspandsp engines, a T.31 modem driven by host bytes and a T.30 fax terminal driven
 * by a file, behind the same block-wise audio calls. The engines have no clock of their own and
 * advance only as samples are transmitted and received. In the modem, host bytes wait in a queue
 * that is offered again after each audio block, and the engine's dial and answer requests are
 * noted in its callback and confirmed once the engine call has returned.
 */
#include "sim/faxmodem/FaxModem.h"

#include <cstring>
#include <stdexcept>

#include <tiffio.h>
#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>

namespace sim::faxmodem {

std::uint8_t LinearToAlaw(std::int16_t sample) { return linear_to_alaw(sample); }
std::int16_t AlawToLinear(std::uint8_t alaw) { return alaw_to_linear(alaw); }

namespace {

// What a poor line does to the audio a side hears: each sample requantised
// in coarse steps, a distortion that comes and goes with the signal (the
// pauses between the modems' carriers stay silent).
struct Line {
  int step = 0;
  // Division truncates towards zero: with a step of 1000, 2345 becomes 2000, -2345 becomes -2000
  // and 999 becomes 0. A step of 0 passes the audio unchanged.
  void Pass(const std::int16_t* in, std::int16_t* out, int n) const {
    for (int i = 0; i < n; ++i) out[i] = step ? static_cast<std::int16_t>(in[i] / step * step) : in[i];
  }
};

}  // namespace

// ---- the card's class 1 modem ----
struct FaxModem::Impl {
  t31_state_t* t31 = nullptr;
  HostSink sink;
  bool cts = true;
  bool quiet = true;         // the firmware's own set-up: nothing to the host
  bool swallowConnect = false;  // the answer's CONNECT is the firmware's
  bool callPending = false;
  bool answerPending = false;
  std::string swallowed;
  Line line;

  // Reports the full length as taken in every case, including when the text is dropped.
  static int AtTx(at_state_t*, void* user, const std::uint8_t* buf, std::size_t len) {
    auto* self = static_cast<Impl*>(user);
    if (self->quiet) return static_cast<int>(len);
    if (self->swallowConnect) {
      // The text can arrive in pieces, so it is gathered until the whole CONNECT line is there. Of
      // "\r\nCONNECT\r\nXY" the match is at 2 and only "XY", from 2 + 9 on, goes to the host.
      self->swallowed.append(reinterpret_cast<const char*>(buf), len);
      std::size_t at = self->swallowed.find("CONNECT\r\n");
      if (at == std::string::npos) return static_cast<int>(len);
      std::string rest = self->swallowed.substr(at + 9);
      // The state is reset before the sink is called, so a sink that sends host bytes at once
      // finds the modem ready for them.
      self->swallowConnect = false;
      self->swallowed.clear();
      if (!rest.empty()) self->sink({reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()});
      return static_cast<int>(len);
    }
    self->sink({buf, len});
    return static_cast<int>(len);
  }
  // Runs inside an engine call, so it only records the request; Events answers it afterwards. For
  // CTS, a null argument means that the host must wait.
  static int Control(t31_state_t*, void* user, int op, const char* num) {
    auto* self = static_cast<Impl*>(user);
    switch (op) {
      case AT_MODEM_CONTROL_CALL: self->callPending = true; break;
      case AT_MODEM_CONTROL_ANSWER: self->answerPending = true; break;
      case AT_MODEM_CONTROL_CTS: self->cts = num != nullptr; break;
      default: break;
    }
    return 0;
  }
  void Events() {
    if (callPending) {
      // Cleared before the engine is told, so a request raised during that call is not lost.
      callPending = false;
      t31_call_event(t31, AT_CALL_EVENT_CONNECTED);
    }
    if (answerPending) {
      answerPending = false;
      t31_call_event(t31, AT_CALL_EVENT_ANSWERED);
    }
  }
  void At(const char* text) {
    t31_at_rx(t31, text, static_cast<int>(std::strlen(text)));
    Events();
  }
};

// quiet starts out true, so the replies to these two commands never reach the sink. It stays that
// way until Dial or Answer. The engine keeps a pointer to Impl, which lives on the heap and does
// not move.
FaxModem::FaxModem(HostSink sink) : impl_(std::make_unique<Impl>()) {
  impl_->sink = std::move(sink);
  impl_->t31 = t31_init(nullptr, Impl::AtTx, impl_.get(), Impl::Control, impl_.get(), nullptr, nullptr);
  if (!impl_->t31) throw std::runtime_error("t31_init failed");
  // Keeps the engine delivering samples when it has nothing to send.
  t31_set_transmit_on_idle(impl_->t31, TRUE);
  impl_->At("ATE0\r");
  impl_->At("AT+FCLASS=1\r");
}

FaxModem::~FaxModem() {
  if (impl_->t31) t31_free(impl_->t31);
}

// The engine asks for a call while it handles ATD, and At confirms it as connected before
// returning. Whatever is said during this is dropped; later output goes to the host.
void FaxModem::Dial() {
  impl_->quiet = true;
  impl_->At("ATD\r");
  impl_->quiet = false;
}

void FaxModem::Answer() {
  impl_->quiet = true;
  t31_call_event(impl_->t31, AT_CALL_EVENT_ALERTING);
  // Set before quiet is lifted and ATA is given, so that the CONNECT cannot slip through to the
  // host.
  impl_->swallowConnect = true;
  impl_->quiet = false;
  impl_->At("ATA\r");
}

void FaxModem::FromHost(std::span<const std::uint8_t> data) {
  waiting_.insert(waiting_.end(), data.begin(), data.end());
  Feed();
}

void FaxModem::Feed() {
  // Until the answer's own CONNECT has been seen, host bytes stay queued, or they would reach the
  // engine too early.
  if (impl_->swallowConnect) return;
  // CTS is checked again before each chunk of up to 256 bytes, as the engine may withdraw it while
  // taking one. What is left waits for the next audio block or host write.
  while (!waiting_.empty() && impl_->cts) {
    char chunk[256];
    int n = 0;
    while (n < static_cast<int>(sizeof chunk) && !waiting_.empty()) {
      chunk[n++] = static_cast<char>(waiting_.front());
      waiting_.pop_front();
    }
    t31_at_rx(impl_->t31, chunk, n);
    taken_ += static_cast<std::uint64_t>(n);
    impl_->Events();
  }
}

void FaxModem::Transmit(std::int16_t* samples, int count) {
  int n = t31_tx(impl_->t31, samples, count);
  // Whatever the engine did not fill becomes silence, so the caller always gets a full block.
  for (int i = n; i < count; ++i) samples[i] = 0;
  Feed();
}

void FaxModem::Receive(const std::int16_t* samples, int count) {
  std::vector<std::int16_t> buffer(static_cast<std::size_t>(count));
  // The audio is copied because the input is const and the quantiser needs somewhere to write.
  impl_->line.Pass(samples, buffer.data(), count);
  t31_rx(impl_->t31, buffer.data(), count);
  impl_->Events();
  Feed();
}

void FaxModem::SetQuantizer(int step) { impl_->line.step = step; }

// ---- the far end's fax machine ----
struct FaxMachine::Impl {
  fax_state_t* fax = nullptr;
  FaxResult* result = nullptr;
  Line line;

  // spandsp calls this when the fax session ends, whether it succeeded or not; completion tells
  // which. The page count is the larger of sent and received, so one field serves both modes.
  static void PhaseE(t30_state_t* t30, void* user, int completion) {
    auto* self = static_cast<Impl*>(user);
    t30_stats_t stats;
    t30_get_transfer_statistics(t30, &stats);
    self->result->done = true;
    self->result->completion = completion;
    self->result->completionText = t30_completion_code_to_str(completion);
    self->result->pages = stats.pages_tx > stats.pages_rx ? stats.pages_tx : stats.pages_rx;
    self->result->bitRate = stats.bit_rate;
    const char* id = t30_get_rx_ident(t30);
    self->result->remoteIdent = id ? id : "";
  }
};

FaxMachine::FaxMachine(bool callingParty, Mode mode, const std::string& file, const std::string& ident)
    : impl_(std::make_unique<Impl>()) {
  // PhaseE writes through this pointer into the machine itself, which works because the class
  // cannot be copied.
  impl_->result = &result_;
  impl_->fax = fax_init(nullptr, callingParty ? TRUE : FALSE);
  if (!impl_->fax) throw std::runtime_error("fax_init failed");
  fax_set_transmit_on_idle(impl_->fax, TRUE);
  t30_state_t* t30 = fax_get_t30_state(impl_->fax);
  t30_set_tx_ident(t30, ident.c_str());
  // Without error correction and with only one-dimensional compression, pages travel as plain
  // modified Huffman rows.
  t30_set_ecm_capability(t30, FALSE);
  t30_set_supported_compressions(t30, T30_SUPPORT_T4_1D_COMPRESSION);
  // The -1 arguments set no first or last page, so the whole file is sent.
  if (mode == Mode::kSend) t30_set_tx_file(t30, file.c_str(), -1, -1);
  else t30_set_rx_file(t30, file.c_str(), -1);
  t30_set_phase_e_handler(t30, Impl::PhaseE, impl_.get());
}

FaxMachine::~FaxMachine() {
  if (impl_->fax) fax_free(impl_->fax);
}

// Replaces the earlier selection: a mask of 3 offers V.27ter and V.29 but not V.17.
void FaxMachine::SetModems(int mask) {
  int m = 0;
  if (mask & 1) m |= T30_SUPPORT_V27TER;
  if (mask & 2) m |= T30_SUPPORT_V29;
  if (mask & 4) m |= T30_SUPPORT_V17;
  t30_set_supported_modems(fax_get_t30_state(impl_->fax), m);
}

void FaxMachine::Transmit(std::int16_t* samples, int count) {
  int n = fax_tx(impl_->fax, samples, count);
  for (int i = n; i < count; ++i) samples[i] = 0;
}

void FaxMachine::Receive(const std::int16_t* samples, int count) {
  std::vector<std::int16_t> buffer(static_cast<std::size_t>(count));
  impl_->line.Pass(samples, buffer.data(), count);
  fax_rx(impl_->fax, buffer.data(), count);
}

void FaxMachine::SetQuantizer(int step) { impl_->line.step = step; }

}  // namespace sim::faxmodem

// libspandsp's T.31 release leaves its queues allocated (a few KB per
// modem); the leak checker of the test build is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:queue_init\n"; }
