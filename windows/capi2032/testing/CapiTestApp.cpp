/*
 * Drives calls through the six bound CAPI exports as a single message loop. Load, Register and,
 * for incoming calls, Listen come first; then Call or Answer enters Run, which waits for a signal,
 * empties the queue and hands each message to Handle. Handle answers indications and sends
 * whatever the call needs next, so the call's progress lives in plci_, ncci_, the window counters
 * and the Result rather than in the order of the code. Release and Unload end the session.
 */
#include "windows/capi2032/testing/CapiTestApp.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/win32/Loader.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/capitrace/CapiTrace.h"
#include "windows/include/ZelvShared.h"

namespace capi2032::testing {

using namespace capi;

// Sender and receiver compute the same byte on their own, so no data has to be shared between
// them. The sum is cut to eight bits: seed 1, block 2, index 3 gives 262 + 21 + 29 = 312, stored
// as 56.
std::uint8_t PatternByte(std::uint8_t seed, std::size_t block, std::size_t index) {
  return static_cast<std::uint8_t>(block * 131 + index * 7 + seed * 29);
}

// The pointers are null before a successful Load and again after Unload. Installed, Register and
// Release test theirs; Put, WaitFor and Run call straight through, so they need a loaded library.
struct CapiTestApp::Exports {
  DWORD (*registerApp)(DWORD, DWORD, DWORD, DWORD, DWORD*) = nullptr;
  DWORD (*release)(DWORD) = nullptr;
  DWORD (*put)(DWORD, void*) = nullptr;
  DWORD (*get)(DWORD, void**) = nullptr;
  DWORD (*wait)(DWORD) = nullptr;
  DWORD (*installed)() = nullptr;
};

namespace {
// Both the number of send buffers and the upper limit of unconfirmed blocks. The two must stay
// equal or the limit smaller, since a buffer is picked by block number modulo this value.
constexpr std::size_t kWindow = 7;
}

CapiTestApp::CapiTestApp(Options options) : options_(options), exports_(new Exports) {}

// Unload writes to *exports_, so the structure may only be deleted after it.
CapiTestApp::~CapiTestApp() {
  Unload();
  delete exports_;
}

bool CapiTestApp::Load() {
  module_ = LoadLibraryA("capi2032.dll");
  if (!module_) {
    error_ = "capi2032.dll not loaded";
    return false;
  }
  struct Binding {
    const char* name;
    FARPROC* target;
  };
  // The addresses are gathered here first, so exports_ is filled only once all six were found and
  // is never left half bound.
  FARPROC procs[6] = {};
  const Binding bindings[] = {{"CAPI_REGISTER", &procs[0]},    {"CAPI_RELEASE", &procs[1]},
                              {"CAPI_PUT_MESSAGE", &procs[2]}, {"CAPI_GET_MESSAGE", &procs[3]},
                              {"CAPI_WAIT_FOR_SIGNAL", &procs[4]}, {"CAPI_INSTALLED", &procs[5]}};
  for (const auto& b : bindings) {
    *b.target = GetProcAddress(module_, b.name);
    if (!*b.target) {
      error_ = std::string("GetProcAddress-Error: ") + b.name;
      Unload();
      return false;
    }
  }
  // The indexes follow the order of the bindings table; a new or moved entry there has to be
  // matched here.
  exports_->registerApp = reinterpret_cast<DWORD (*)(DWORD, DWORD, DWORD, DWORD, DWORD*)>(procs[0]);
  exports_->release = reinterpret_cast<DWORD (*)(DWORD)>(procs[1]);
  exports_->put = reinterpret_cast<DWORD (*)(DWORD, void*)>(procs[2]);
  exports_->get = reinterpret_cast<DWORD (*)(DWORD, void**)>(procs[3]);
  exports_->wait = reinterpret_cast<DWORD (*)(DWORD)>(procs[4]);
  exports_->installed = reinterpret_cast<DWORD (*)()>(procs[5]);
  return true;
}

// The application is released while the library is still mapped, because Release calls into it. A
// second call finds module_ null and does nothing.
void CapiTestApp::Unload() {
  if (!module_) return;
  if (applId_) Release();
  FreeLibrary(module_);
  module_ = nullptr;
  *exports_ = Exports{};
}

DWORD CapiTestApp::Installed() { return exports_->installed ? exports_->installed() : kInfoRegisterNotInstalled; }

// The ID is kept only when registration returns 0; 0 in applId_ means "not registered" to Release,
// Unload and Run.
DWORD CapiTestApp::Register() {
  if (!exports_->registerApp) return kInfoRegisterNotInstalled;
  DWORD id = 0;
  DWORD r = exports_->registerApp(options_.messageBufferSize, options_.maxLogicalConnection, options_.maxBDataBlocks,
                                  options_.maxBDataLen, &id);
  if (r == 0) applId_ = id;
  return r;
}

DWORD CapiTestApp::Release() {
  if (!applId_ || !exports_->release) return kInfoIllegalApplId;
  DWORD id = applId_;
  applId_ = 0;  // released once, also when the thread is terminated inside the release
  return exports_->release(id);
}

// The length comes from the message's own header, so a message must be finished before it is
// noted.
void CapiTestApp::Note(const char* prefix, const std::uint8_t* message) {
  char line[capitrace::kSummaryLineSize];
  std::size_t length = GetU16(message + kOffsetLength);
  capitrace::FormatMsgLine(line, sizeof line, message, length, prefix);
  trace_.emplace_back(line);
}

// The trace line is written before the library is called, so a refused message appears in Trace()
// too.
DWORD CapiTestApp::Put(const std::uint8_t* message) {
  Note("A-->C: ", message);
  return exports_->put(applId_, const_cast<std::uint8_t*>(message));
}

DWORD CapiTestApp::Listen() { return Listen(options_.controller); }

// Three outcomes share the return value: the error of the put, the info word of LISTEN_CONF
// (offset 12, after the 8-octet header and the controller), or kInfoQueueEmpty when the wait ended
// first.
DWORD CapiTestApp::Listen(DWORD controller) {
  std::array<std::uint8_t, 64> m{};
  MessageWriter w(m.data(), m.size());
  w.Begin(static_cast<std::uint16_t>(applId_), kListenReq, ++number_)
      .U32(controller)
      .U32(0)
      .U32(options_.cipMask)
      .U32(0)
      .EmptyStruct()
      .EmptyStruct();
  w.Finish();
  if (DWORD r = Put(m.data())) return r;
  const std::uint8_t* p = WaitFor(kListenConf);
  return p ? GetU16(p + 12) : kInfoQueueEmpty;
}

// Messages with another command word are traced and dropped without a response, so this belongs
// between calls, not inside one. The pointer returned is the library's own message, to be read
// before the next get.
const std::uint8_t* CapiTestApp::WaitFor(std::uint16_t command) {
  while (true) {
    if (exports_->wait(applId_) != 0) return nullptr;
    void* got = nullptr;
    // One signal can stand for several queued messages, so the queue is emptied before waiting
    // again.
    while (exports_->get(applId_, &got) == 0) {
      auto* p = static_cast<const std::uint8_t*>(got);
      Note("C-->A: ", p);
      if (CommandWord(p[kOffsetCommand], p[kOffsetSubcommand]) == command) return p;
    }
  }
}

// Each entry is the controller in four octets, of which only the lowest is filled, then the two
// numbers, each behind a one-octet length. Entry {1, "123"} with caller "45" adds 4 + 4 + 3 = 11
// octets to the 5 at the front, 16 in all.
DWORD CapiTestApp::BundleEntries(const std::vector<std::pair<DWORD, std::string>>& entries,
                                 const std::string& callerId) {
  std::vector<std::uint8_t> data{5, 0, 0, 0, 0};  // function, four octets before the entries
  for (const auto& [controller, msn] : entries) {
    data.insert(data.end(), {static_cast<std::uint8_t>(controller), 0, 0, 0});
    data.push_back(static_cast<std::uint8_t>(msn.size()));
    data.insert(data.end(), msn.begin(), msn.end());
    data.push_back(static_cast<std::uint8_t>(callerId.size()));
    data.insert(data.end(), callerId.begin(), callerId.end());
  }
  // The 32 octets on top of the data leave room for the header, the controller, the manufacturer
  // ID and the length of the structure.
  std::vector<std::uint8_t> m(32 + data.size());
  MessageWriter w(m.data(), m.size());
  w.Begin(static_cast<std::uint16_t>(applId_), kManufacturerReq, ++number_)
      .U32(options_.controller)
      .U32(zelv::kCapiManufacturerId)
      .Struct(data.data(), data.size());
  if (!w.Finish()) return kInfoIllegalCommand;
  if (DWORD r = Put(m.data())) return r;
  return WaitFor(kManufacturerConf) ? 0 : kInfoQueueEmpty;
}

CapiTestApp::Result CapiTestApp::Call(const std::string& number, std::size_t blocks) {
  Result result;
  Run(true, blocks, true, number, result);
  return result;
}

// A rejected call also runs until its DISCONNECT_IND, so the result then holds the reason but
// neither connection flag.
CapiTestApp::Result CapiTestApp::Answer(std::size_t blocks, bool accept) {
  Result result;
  Run(false, blocks, accept, {}, result);
  return result;
}

// Clears what the previous call left behind; number_ runs on, so message numbers continue from one
// call to the next. Failures are reported through result.error.
void CapiTestApp::Run(bool active, std::size_t blocks, bool accept, const std::string& number, Result& result) {
  plci_ = ncci_ = 0;
  outstanding_ = 0;
  faxSent_ = 0;
  clearing_ = false;
  reset_ = false;
  // DATA_B3_REQ carries the address of these buffers, so they may be replaced only here, before
  // the call has sent anything.
  sendBuffers_.assign(kWindow, std::vector<std::uint8_t>(options_.blockSize));
  if (!applId_) {
    result.error = "not registered";
    return;
  }
  if (active && options_.restoreChannels) {
    // The maker's status messages (function 3) carry the bundle's channel counts.
    std::array<std::uint8_t, 32> m{};
    MessageWriter w(m.data(), m.size());
    const std::uint8_t on = 3;
    w.Begin(static_cast<std::uint16_t>(applId_), kManufacturerReq, ++number_)
        .U32(options_.controller)
        .U32(zelv::kCapiManufacturerId)
        .Struct(&on, 1);
    // Nothing waits for the confirmation; it arrives in the loop below, where Handle's default
    // case ignores it.
    if (w.Finish()) Put(m.data());
  }
  if (active) {
    std::array<std::uint8_t, 256> m{};
    MessageWriter w(m.data(), m.size());
    w.Begin(static_cast<std::uint16_t>(applId_), kConnectReq, ++number_)
        .U32(options_.controller)
        .U16(options_.cip)
        .CalledNumber(0x80, number)
        .CallingNumber(0x00, 0x80, "")
        .EmptyStruct()   // called party subaddress
        .EmptyStruct();  // calling party subaddress
    if (options_.fax) PutBProtocol(w);
    else w.Struct(options_.bProtocol);
    for (int i = 0; i < 4; ++i) w.EmptyStruct();  // BC, LLC, HLC, additional info
    w.Finish();
    // Without an accepted request no CONNECT_CONF would come, and the loop below would wait for
    // nothing.
    if (DWORD r = Put(m.data())) {
      result.error = "CONNECT_REQ refused: " + std::to_string(r);
      return;
    }
  }
  bool done = false;
  while (!done) {
    if (DWORD r = exports_->wait(applId_)) {
      result.error = "CAPI_WAIT_FOR_SIGNAL ended with " + std::to_string(r);
      return;
    }
    void* got = nullptr;
    // done is tested before the get, so messages queued behind the end of the call are not taken
    // out.
    while (!done && exports_->get(applId_, &got) == 0)
      Handle(static_cast<const std::uint8_t*>(got), active, blocks, accept, result, done);
  }
}

// The block counts as sent and outstanding only once the library took it. After a refusal the
// counters are unchanged, so the next DATA_B3_CONF makes the sender try the same block again. The
// handle is the block number cut to 16 bits.
bool CapiTestApp::PutData(const std::vector<std::uint8_t>& data, Result& result) {
  std::array<std::uint8_t, kDataB3Length64> m{};
  DataB3Fields f;
  f.ncci = ncci_;
  f.dataLength = static_cast<std::uint16_t>(data.size());
  f.dataHandle = static_cast<std::uint16_t>(result.sent);
  f.data64 = reinterpret_cast<std::uintptr_t>(data.data());
  f.has64 = true;
  WriteDataB3(m.data(), m.size(), static_cast<std::uint16_t>(applId_), kReq, ++number_, f);
  if (DWORD r = Put(m.data())) {
    result.error = "DATA_B3_REQ refused: " + std::to_string(r);
    return false;
  }
  ++result.sent;
  ++outstanding_;
  return true;
}

// Fills the window and returns; each DATA_B3_CONF calls it again to refill the freed place. The
// window is maxBDataBlocks held within 1 to 7: 0 becomes 1, and 20 becomes 7.
void CapiTestApp::SendData(std::size_t blocks, Result& result) {
  std::size_t window = std::clamp<std::size_t>(options_.maxBDataBlocks, 1, kWindow);
  while (ncci_ && !clearing_ && result.sent < blocks && outstanding_ < window) {
    // With confirmations arriving in order, the buffer is free: block 7 takes buffer 0 again, and
    // as at most six blocks are outstanding at this point, block 0 has been confirmed.
    auto& data = sendBuffers_[result.sent % kWindow];
    for (std::size_t j = 0; j < data.size(); ++j) data[j] = PatternByte(options_.seed, result.sent, j);
    if (!PutData(data, result)) return;
  }
}

// The bit rate goes in low octet first: 14400 is 0x3840 and becomes 0x40, 0x38. The B3
// configuration is two zero words, the station ID behind its one-octet length and an empty head
// line; the ID "123" makes it 4 + 1 + 3 + 1 = 9 octets.
void CapiTestApp::PutBProtocol(MessageWriter& w) const {
  std::uint8_t b1[8] = {};
  b1[0] = static_cast<std::uint8_t>(options_.faxBitRate);
  b1[1] = static_cast<std::uint8_t>(options_.faxBitRate >> 8);
  std::vector<std::uint8_t> b3{0, 0, 0, 0, static_cast<std::uint8_t>(options_.stationId.size())};
  b3.insert(b3.end(), options_.stationId.begin(), options_.stationId.end());
  b3.push_back(0);  // head line
  w.BProtocol(4, 4, options_.faxB3, b1, {}, b3);
}

// Cuts the document into blocks of blockSize, the last one shorter: 5000 octets with 2048 go out
// as 2048, 2048 and 904. faxSent_ moves on only after a successful put, so a refused piece is not
// skipped.
void CapiTestApp::SendFax(Result& result) {
  std::size_t window = std::clamp<std::size_t>(options_.maxBDataBlocks, 1, kWindow);
  const auto& doc = options_.faxDocument;
  while (ncci_ && faxSent_ < doc.size() && outstanding_ < window) {
    auto& data = sendBuffers_[result.sent % kWindow];
    std::size_t n = std::min(options_.blockSize, doc.size() - faxSent_);
    data.assign(doc.begin() + static_cast<long>(faxSent_), doc.begin() + static_cast<long>(faxSent_ + n));
    if (!PutData(data, result)) return;
    faxSent_ += n;
  }
}

// One step of the call. The message p stays readable throughout because nothing here gets another
// one. All cases share one buffer and writer, so a message must be sent before the next Begin
// starts over in the same place.
void CapiTestApp::Handle(const std::uint8_t* p, bool active, std::size_t blocks, bool accept, Result& result,
                         bool& done) {
  Note("C-->A: ", p);
  std::uint16_t command = CommandWord(p[kOffsetCommand], p[kOffsetSubcommand]);
  std::uint16_t number = GetU16(p + kOffsetMessageNumber);
  std::uint32_t address = GetU32(p + kOffsetAddress);
  std::array<std::uint8_t, 256> m{};
  MessageWriter w(m.data(), m.size());
  // A response repeats the message number and address of its indication, while the requests below
  // take a new number from number_.
  auto answer = [&](std::uint16_t response) -> MessageWriter& {
    return w.Begin(static_cast<std::uint16_t>(applId_), response, number).U32(address);
  };
  auto send = [&] {
    if (w.Finish()) Put(m.data());
  };
  // Keeps the first error, as later ones are often its consequences. It does not end the run; only
  // done does.
  auto fail = [&](const std::string& what) {
    if (result.error.empty()) result.error = what;
  };
  // Called after confirmations, received blocks and the reset, since any of them can be the last
  // event missing. Only the active side clears. With 0 blocks the condition already holds when the
  // B3 connection becomes active, so it clears at once.
  auto clearIfDone = [&] {
    if (options_.fax) return;  // the fax protocol ends the B3 connection
    if (active && !clearing_ && result.sent == blocks && result.confirmed == blocks && result.received == blocks) {
      if (options_.resetBeforeClear && !reset_) {
        reset_ = true;
        w.Begin(static_cast<std::uint16_t>(applId_), kResetB3Req, ++number_).U32(ncci_).EmptyStruct();
        send();
        return;
      }
      // The reset has been requested but not confirmed; RESET_B3_CONF calls this again. Its count
      // rises even when it reports an error, so a failed reset does not hold up the clearing.
      if (options_.resetBeforeClear && result.resetsConfirmed == 0) return;
      // Keeps a later event from sending a second DISCONNECT_B3_REQ and stops SendData.
      clearing_ = true;
      w.Begin(static_cast<std::uint16_t>(applId_), kDisconnectB3Req, ++number_).U32(ncci_).EmptyStruct();
      send();
    }
  };
  switch (command) {
    case kConnectConf:
      plci_ = address;
      if (GetU16(p + 12)) {
        fail("CONNECT_CONF info " + std::to_string(GetU16(p + 12)));
        done = true;  // no call to clear
      }
      break;
    case kConnectInd:
      plci_ = address;
      answer(kConnectResp).U16(accept ? kRejectAccept : kRejectUserBusy);
      if (options_.fax && accept) PutBProtocol(w);
      else w.Struct(accept ? options_.answerBProtocol : std::vector<std::uint8_t>{});
      for (int i = 0; i < 4; ++i) w.EmptyStruct();
      send();
      break;
    case kConnectActiveInd:
      result.connected = true;
      answer(kConnectActiveResp);
      send();
      // Only the calling side opens the B3 connection; the other side gets a CONNECT_B3_IND for
      // it.
      if (active) {
        w.Begin(static_cast<std::uint16_t>(applId_), kConnectB3Req, ++number_).U32(plci_).Struct(options_.b3Ncpi);
        send();
      }
      break;
    case kConnectB3Conf:
      if (GetU16(p + 12)) fail("CONNECT_B3_CONF info " + std::to_string(GetU16(p + 12)));
      ncci_ = address;
      break;
    case kConnectB3Ind:
      ncci_ = address;
      answer(kConnectB3Resp).U16(0).EmptyStruct();
      send();
      break;
    case kConnectB3ActiveInd:
      result.b3Connected = true;
      ncci_ = address;
      answer(kConnectB3ActiveResp);
      send();
      if (options_.fax) {
        if (active) SendFax(result);
        break;
      }
      SendData(blocks, result);
      clearIfDone();
      break;
    case kDataB3Conf:
      if (GetU16(p + kOffsetConfInfo)) fail("DATA_B3_CONF info " + std::to_string(GetU16(p + kOffsetConfInfo)));
      ++result.confirmed;
      // The counter is unsigned; an unexpected confirmation at 0 would wrap it and close the
      // window for good.
      if (outstanding_) --outstanding_;
      if (options_.fax) {
        if (active) SendFax(result);
        break;
      }
      SendData(blocks, result);
      clearIfDone();
      break;
    case kDataB3Ind: {
      DataB3Fields f;
      ReadDataB3(p, GetU16(p + kOffsetLength), f);
      const auto* data = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(f.data64));
      if (options_.fax && f.has64 && data) result.faxData.insert(result.faxData.end(), data, data + f.dataLength);
      // Outside fax a block must have exactly this side's blockSize, so both ends need the same
      // setting.
      bool good = options_.fax || (f.has64 && data && f.dataLength == options_.blockSize);
      for (std::size_t j = 0; good && !options_.fax && j < f.dataLength; ++j)
        good = data[j] == PatternByte(options_.peerSeed, result.received, j);
      if (!good) ++result.corrupt;
      ++result.received;
      std::array<std::uint8_t, kDataB3RespLength> resp{};
      // The response gives the data buffer back to the library, so it goes out only after the data
      // was compared or copied.
      WriteDataB3Resp(resp.data(), resp.size(), static_cast<std::uint16_t>(applId_), number, address, f.dataHandle);
      Put(resp.data());
      clearIfDone();
      break;
    }
    case kResetB3Conf:
      if (GetU16(p + 12)) fail("RESET_B3_CONF info " + std::to_string(GetU16(p + 12)));
      ++result.resetsConfirmed;
      clearIfDone();
      break;
    case kResetB3Ind:
      ++result.resetIndications;
      answer(kResetB3Resp);
      send();
      break;
    case kDisconnectB3Ind: {
      std::size_t length = GetU16(p + kOffsetLength);
      result.disconnectB3Reason = GetU16(p + 12);
      // The NCPI's length octet is at 14 and its contents start at 15. In a message of 20 octets a
      // length of 5 just fits (15 + 5 = 20), while 6 is ignored. 0xFF announces the long length
      // form, which is not read here.
      if (length >= 15 && p[14] != 0xFF && 15u + p[14] <= length) result.disconnectB3Ncpi.assign(p + 15, p + 15 + p[14]);
      answer(kDisconnectB3Resp);
      send();
      // From here on SendData and SendFax send nothing, even if late confirmations still arrive.
      ncci_ = 0;
      if (active) {
        w.Begin(static_cast<std::uint16_t>(applId_), kDisconnectReq, ++number_).U32(plci_).EmptyStruct();
        send();
      }
      break;
    }
    case kDisconnectInd:
      result.disconnectReason = GetU16(p + 12);
      answer(kDisconnectResp);
      send();
      // The regular end of a call on both sides, whichever side cleared it.
      done = true;
      break;
    case kDataB3Resp:
    case kDisconnectConf:
    case kDisconnectB3Conf:
      break;
    case kManufacturerInd:
      // The structure starts at 16 with its length, then the function octet at 17, four octets,
      // and the count at 22. That is 1 + 4 + 2 = 7 octets of contents and 24 of message, hence
      // both limits.
      if (GetU16(p) >= 24 && GetU32(p + 12) == zelv::kCapiManufacturerId && p[16] >= 7 && p[17] == 124) {
        std::uint16_t count = GetU16(p + 22);
        result.channelReports.push_back(count);
        if (count > channels_) channels_ = count;
        // channels_ holds the highest count seen. If it is 4 and the report says 2, two channels
        // are asked for; a report of 0 or of a new maximum asks for none.
        if (options_.restoreChannels && active && !clearing_ && count && count < channels_) {
          const std::uint8_t add[7] = {0x7A,
                                       static_cast<std::uint8_t>(plci_),
                                       static_cast<std::uint8_t>(plci_ >> 8),
                                       static_cast<std::uint8_t>(plci_ >> 16),
                                       static_cast<std::uint8_t>(plci_ >> 24),
                                       static_cast<std::uint8_t>(channels_ - count),
                                       0};
          w.Begin(static_cast<std::uint16_t>(applId_), kManufacturerReq, ++number_)
              .U32(options_.controller)
              .U32(zelv::kCapiManufacturerId)
              .Struct(add, sizeof add);
          send();
        }
      }
      // Sent for every MANUFACTURER_IND, including those the test above did not recognise.
      answer(kManufacturerResp);
      send();
      break;
    default:
      // Other indications get a bare response of header and address; other confirmations need
      // none.
      if (p[kOffsetSubcommand] == kInd) {
        answer(CommandWord(p[kOffsetCommand], kResp));
        send();
      }
      break;
  }
}

}  // namespace capi2032::testing
