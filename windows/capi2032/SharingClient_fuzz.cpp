// The sharing client's reading of what a server sends. The first byte
// chooses whether the connection is new (the name answer is expected) or
// ready with two applications (one being released, a registration pending
// or not), and the size of the pieces the stream arrives in. The stream is
// made of records: a byte with the top bit set gives up to 128 raw bytes;
// otherwise it picks a message id and one of the protocol's functions, and
// a length byte and that many payload bytes follow (the header is made with
// the right total length).
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/mfc/Headless.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Loader.h"
#include "platform/win32/WaitObjects.h"
#include "platform/win32/Win32Testing.h"
#include "platform/world/ByteOrder.h"
#include "windows/capi2032/Capi2032.h"
#include "windows/capi2032/SharingClient.h"

namespace {

struct Rig {
  Rig() : t(emu::OsKind::kWin2000) {
    t.machine.InstallModule(capi2032::Capi2032Module());
    {
      std::lock_guard lock(t.machine.Registry().Mutex());
      t.machine.Registry().Create("HKLM\\Software\\Zelvanour\\VinShare Client\\1.0\\Server")->SetDword("Port", 1886);
    }
    module = LoadLibraryA("capi2032.dll");
    mfc::SetFailureHook([](const std::string&) {});
  }
  ~Rig() {
    FreeLibrary(module);
    mfc::SetFailureHook(nullptr);
  }
  emu::win32::testing::TestMachine t;
  HMODULE module = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A fresh machine now and then: the threads of the message boxes stay
  // with their world.
  static std::unique_ptr<Rig> rig;
  static int runs = 0;
  if (!rig || ++runs % 256 == 0) {
    rig.reset();
    rig = std::make_unique<Rig>();
  }
  if (size < 1) return 0;
  using namespace capi2032::sharing;
  auto c = std::make_unique<ClientState>();
  c->Init();
  Connection conn;
  conn.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  conn.left = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (data[0] & 1) {
    conn.isReady = true;
    conn.forApplications = true;
    conn.clientId = 7;
    for (int i = 0; i < 2; ++i) {
      RemoteApp& a = c->apps[static_cast<std::size_t>(i)];
      a.applId = static_cast<DWORD>(i + 1);
      a.inUse = 1;
      a.pool.Init(2, 2, 7);
    }
    c->apps[1].released = 1;
    c->registerPending = (data[0] & 2) != 0;
  } else {
    conn.nameExpected = true;
  }
  static constexpr std::uint32_t kFunctions[16] = {0x10001, 0x10002, 0x10003, 0x10004, 0x10005, 0x10007, 0x10008,
                                                    0x101,   0x102,   0x103,   0x104,   0x105,   0x106,   0x109,
                                                    0x10A,   0x107};
  std::vector<std::uint8_t> stream;
  for (std::size_t at = 1; at < size;) {
    std::uint8_t b = data[at++];
    if (b & 0x80) {
      std::size_t n = std::min<std::size_t>((b & 0x7F) + 1u, size - at);
      stream.insert(stream.end(), data + at, data + at + n);
      at += n;
      continue;
    }
    std::size_t n = at < size ? data[at++] : 0;
    n = std::min(n, size - at);
    std::uint8_t header[16];
    emu::PutLe32(header, (b & 0x40) ? 0x37010 : 0x37110);
    emu::PutLe32(header + 4, kFunctions[b & 0x0F]);
    emu::PutLe32(header + 8, 0);
    emu::PutLe32(header + 12, static_cast<std::uint32_t>(16 + n));
    stream.insert(stream.end(), header, header + 16);
    stream.insert(stream.end(), data + at, data + at + n);
    at += n;
  }
  std::size_t step = 1 + (data[0] >> 2) * 16u;
  for (std::size_t at = 0; at < stream.size() && conn.reason == Reason::kNone;) {
    std::size_t n = std::min(step, stream.size() - at);
    if (!Receive(*c, conn, {stream.data() + at, n})) break;
    at += n;
  }
  for (auto& a : c->apps)
    if (a.inUse && !a.lost) QueueDisconnects(a);
  rig->t.world.RunUntilIdle(emu::kSecond);
  CloseHandle(conn.ready);
  CloseHandle(conn.left);
  c->Destroy();
  return 0;
}
