/*
 * Plays the application side of CAPI calls on a test protocol driver. Messages from the driver
 * reach Handle, which records their contents, answers the indications that need a response and
 * moves the call on. Replies and requests alike go back out through Put. Data passes through a
 * queue that Pump empties while the B3 connection is up and the window has room. With several
 * calls on one binding, CapiCalls takes over the driver's message handler and picks the call for
 * each message.
 */
#include "lab/profiles/windows/CapiCall.h"

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"

namespace lab::windows {

namespace {
using Bytes = std::vector<std::uint8_t>;

template <class F>
Bytes Build(F f) {
  // The message is written into a 4096-byte buffer, which is then cut to the length Finish
  // returns.
  Bytes out(4096);
  capi::MessageWriter w(out.data(), out.size());
  f(w);
  out.resize(w.Finish());
  return out;
}
}  // namespace

CapiCall::CapiCall(zelvwan::testing::TestProtocol& protocol, zelvwan::testing::TestBinding& binding, bool own,
                   std::uint16_t firstNumber)
    : protocol_(protocol), binding_(binding), number_(firstNumber) {
  // Without own, the handler stays untouched, because CapiCalls installs a single one for all its
  // calls. The handler set below holds this, so the call must outlive message delivery.
  if (!own) return;
  protocol_.onMessage = [this](zelvwan::testing::TestBinding& b, const Bytes& m) {
    if (&b == &binding_) Handle(m);
  };
}

CapiCalls::CapiCalls(zelvwan::testing::TestProtocol& protocol, zelvwan::testing::TestBinding& binding, int count) {
  // Each call numbers its messages from a start of its own (1000, 2000, 3000 and so on), so that a
  // CONNECT_CONF can be matched to the call that dialled.
  for (int i = 0; i < count; ++i)
    calls.push_back(std::make_unique<CapiCall>(protocol, binding, false, static_cast<std::uint16_t>(1000 + 1000 * i)));
  protocol.onMessage = [this, &binding](zelvwan::testing::TestBinding& b, const Bytes& m) {
    if (&b != &binding || m.size() < capi::kHeaderSize + 4) return;
    std::uint16_t command = capi::GetU16(m.data() + capi::kOffsetCommand);
    // The low 16 bits of an NCCI are the PLCI it belongs to, so B3 messages find their call too:
    // NCCI 0x00010101 gives PLCI 0x0101.
    std::uint32_t plci = capi::GetU32(m.data() + 8) & 0xFFFF;
    std::uint16_t number = capi::GetU16(m.data() + 6);
    for (auto& c : calls) {
      // Until the confirmation arrives a dialled call has no PLCI, so CONNECT_CONF is matched by
      // message number. An incoming call takes the first unused entry, which is marked at once so
      // that the next CONNECT_IND goes to another.
      bool mine = command == capi::kConnectConf  ? c->dialNumber == number && c->plci == 0
                  : command == capi::kConnectInd ? !c->used
                                                 : c->used && (c->plci & 0xFFFF) == plci;
      if (!mine) continue;
      if (command == capi::kConnectInd) c->used = true;
      c->Handle(m);
      return;
    }
    if ((command & 0xFF) != 0xFF) ++unrouted;  // the driver's own notices belong to no call
  };
}

void CapiCall::Put(const Bytes& message) { protocol_.Send(binding_, message); }

void CapiCall::Dial(const std::string& number) {
  ended = false;
  used = true;
  // Recorded before the message goes out, since the builder below increments number_ and CapiCalls
  // compares the confirmation with this value.
  dialNumber = number_;
  Put(Build([&](capi::MessageWriter& w) {
    w.Begin(protocol_.Driver(), capi::kConnectReq, number_++).U32(binding_.firstController).U16(2);
    w.CalledNumber(0x80, number).EmptyStruct().EmptyStruct().EmptyStruct().BProtocol(0, 0, 0);
    w.EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct();
  }));
}

void CapiCall::Send(const Bytes& data) {
  queued_.push_back(data);
  Pump();
}

void CapiCall::Pump() {
  // With a window of 7 and nine blocks queued, seven leave now; each DATA_B3_CONF then makes room
  // for one more. Blocks sent before the B3 connection is up wait here.
  while (b3Up && inFlight_ < window && !queued_.empty()) {
    Bytes out(4096);
    capi::DataB3Fields f;
    f.ncci = ncci;
    f.dataHandle = handle_++;
    std::size_t n =
        capi::WriteDataB3WithData(out.data(), out.size(), protocol_.Driver(), capi::kReq, number_++, f, queued_.front());
    // The block can go, as its data is already behind the message in out. If no message could be
    // built (n is 0), the block is dropped and takes no place in the window.
    queued_.erase(queued_.begin());
    if (!n) continue;
    out.resize(n);
    // Counted before Put, so the window is right even if a confirmation is handled while Put still
    // runs.
    ++inFlight_;
    Put(out);
  }
}

void CapiCall::HangUp() {
  Put(Build([&](capi::MessageWriter& w) {
    w.Begin(protocol_.Driver(), capi::kDisconnectReq, number_++).U32(plci).EmptyStruct();
  }));
}

void CapiCall::Handle(const Bytes& m) {
  // The four bytes behind the header are the PLCI or NCCI read below; a shorter message is ignored
  // and not recorded.
  if (m.size() < capi::kHeaderSize + 4) return;
  std::uint16_t command = capi::GetU16(m.data() + capi::kOffsetCommand);
  std::uint32_t id = capi::GetU32(m.data() + 8);
  commands.push_back(command);
  // A response carries the message number and the PLCI or NCCI of the indication it answers.
  auto respond = [&](std::uint16_t resp) {
    Put(Build([&](capi::MessageWriter& w) { w.Begin(protocol_.Driver(), resp, capi::GetU16(m.data() + 6)).U32(id); }));
  };
  switch (command) {
    case capi::kConnectConf:
      plci = id;
      connectInfo = m.size() >= 14 ? capi::GetU16(m.data() + 12) : 0;
      break;
    case capi::kConnectInd:
      // Also marks the call as incoming: a non-zero count keeps this side from requesting the B3
      // connection at CONNECT_ACTIVE_IND.
      ++offered;
      plci = id;
      Put(Build([&](capi::MessageWriter& w) {
        w.Begin(protocol_.Driver(), capi::kConnectResp, capi::GetU16(m.data() + 6)).U32(id).U16(answer ? 0 : 3);
        w.BProtocol(0, 0, 0).EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct();
      }));
      break;
    case capi::kConnectActiveInd:
      respond(capi::kConnectActiveResp);
      // The caller sets the B3 connection up.
      if (offered == 0)
        Put(Build([&](capi::MessageWriter& w) {
          w.Begin(protocol_.Driver(), capi::kConnectB3Req, number_++).U32(plci).EmptyStruct();
        }));
      break;
    case capi::kConnectB3Ind:
      ncci = id;
      Put(Build([&](capi::MessageWriter& w) {
        w.Begin(protocol_.Driver(), capi::kConnectB3Resp, capi::GetU16(m.data() + 6)).U32(id).U16(0).EmptyStruct();
      }));
      break;
    case capi::kConnectB3Conf:
      ncci = id;
      break;
    case capi::kConnectB3ActiveInd:
      ncci = id;
      // Must be set before Pump, which sends nothing while it is false.
      b3Up = true;
      respond(capi::kConnectB3ActiveResp);
      Pump();
      break;
    case capi::kDataB3Conf:
      ++blocksConfirmed;
      if (inFlight_ > 0) --inFlight_;
      Pump();
      break;
    case capi::kDataB3Ind: {
      auto data = capi::DataBehindMessage(m.data(), m.size());
      ++blocksReceived;
      bytesReceived += data.size();
      capi::DataB3Fields f;
      capi::ReadDataB3(m.data(), m.size(), f);
      Bytes resp(32);
      resp.resize(capi::WriteDataB3Resp(resp.data(), resp.size(), protocol_.Driver(), capi::GetU16(m.data() + 6), id,
                                        f.dataHandle));
      Put(resp);
      // The echo goes through the queue after the response, so it obeys the same window as other
      // data.
      if (echo) Send(Bytes(data.begin(), data.end()));
      break;
    }
    case capi::kDisconnectB3Ind:
      b3Up = false;
      respond(capi::kDisconnectB3Resp);
      break;
    case capi::kDisconnectInd:
      b3Up = false;
      ended = true;
      disconnectReason = m.size() >= 14 ? capi::GetU16(m.data() + 12) : 0;
      disconnectNumber = capi::GetU16(m.data() + 6);
      respond(capi::kDisconnectResp);
      break;
    default:
      break;
  }
}

}  // namespace lab::windows
