/*
 * Runs one X.25 connection record in memory: packets it sends and messages for the application
 * land in two queues through callbacks in env. The constructor wires env before initialising the
 * record, since the callbacks find the harness through Context. Connect then brings channel 1 up,
 * after which Data and In drive the two sides.
 */
#include "windows/zelvwan/testing/X25Harness.h"

#include <cstring>

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvwan/core/CapiBuilder.h"

namespace zelvwan::testing {

X25Harness::X25Harness(USHORT cardFamily) : x_(std::make_unique<X25Struct>()) {
  env.SendPacket = [](X25Env* e, X25Struct*, const UCHAR* h, ULONG hl, const UCHAR* d, ULONG dl) {
    auto* self = static_cast<X25Harness*>(e->Context);
    // Counted before the discard check, so the totals keep running when nothing is stored.
    ++self->packetCount;
    if (self->discard_) return;
    Bytes b(h, h + hl);
    if (dl) b.insert(b.end(), d, d + dl);
    self->packets.push_back(std::move(b));
  };
  env.ToApp = [](X25Env* e, X25Struct*, const UCHAR* m, ULONG l) {
    auto* self = static_cast<X25Harness*>(e->Context);
    ++self->appCount;
    if (!self->discard_) self->app.emplace_back(m, m + l);
  };
  env.Context = this;
  env.CardFamily = cardFamily;
  std::memset(x_.get(), 0, sizeof(X25Struct));
  X25InitRecord(x_.get(), &env);
  x_->ApplId = 1;
  x_->Controller = 1;
  x_->PlciByte = 1;
  X25Ind(x_.get());
}

X25Harness::~X25Harness() {
  // Timers and queued requests go first, while the record they belong to still exists; x_ is freed
  // after this body.
  X25RemoveAllTimers(x_.get());
  X25FreeRequests(x_.get());
}

X25Harness::Bytes X25Harness::Take() {
  if (packets.empty()) return {};
  Bytes b = std::move(packets.front());
  packets.erase(packets.begin());
  return b;
}

// An index past the collected messages throws std::out_of_range.
USHORT X25Harness::AppCommand(std::size_t i) const { return capi::GetU16(app.at(i).data() + capi::kOffsetCommand); }

void X25Harness::Connect(UCHAR window) {
  x_->K = window;
  X25ConReq(x_.get());
  In({0x10, 0x00, 0xFF});
  // Call connected on channel 1 with six facility bytes: packet size 0x0B both ways (2^11 = 2048
  // bytes), then the window both ways.
  In({0x10, 0x01, 0x0F, 0x00, 0x06, 0x42, 0x0B, 0x0B, 0x43, window, window});
  // Only the queues are emptied; packetCount and appCount still include the call set-up.
  packets.clear();
  app.clear();
}

bool X25Harness::Data(const Bytes& data, USHORT flags, USHORT handle, USHORT channel) {
  // 22 = 8 header + 4 NCCI + 4 data pointer + 2 length + 2 handle + 2 flags; the payload follows
  // directly.
  std::vector<UCHAR> m(22 + data.size());
  CapiPutHeader(m.data(), 1, capi::kDataB3, capi::kReq, 7);
  CapiPutDword(m.data(), X25Ncci(x_.get(), channel));
  CapiPutDword(m.data(), 0);
  CapiPutWord(m.data(), static_cast<USHORT>(data.size()));
  CapiPutWord(m.data(), handle);
  CapiPutWord(m.data(), flags);
  if (!data.empty()) std::memcpy(m.data() + 22, data.data(), data.size());
  return X25DataReq(x_.get(), m.data(), static_cast<ULONG>(m.size()));
}

}  // namespace zelvwan::testing
