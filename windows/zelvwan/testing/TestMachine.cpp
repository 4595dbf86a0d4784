/*
 * Prepares a machine with an emptied disk folder, the driver and its miniport loader, and later
 * drains the driver's debug ring into a string.
 */
#include "windows/zelvwan/testing/TestMachine.h"

#include <unistd.h>

#include <vector>

#include "platform/ndis/NdisLoader.h"
#include "windows/zelvwan/core/Adapter.h"
#include "windows/zelvwan/core/Module.h"

namespace zelvwan::testing {

std::filesystem::path TestDisk(const std::string& name) {
  // The process id keeps parallel test runs apart. Within one process, reusing a name deletes the
  // earlier disk.
  auto p = std::filesystem::temp_directory_path() / ("zelv_zelvwan_" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(p);
  return p;
}

emu::Machine& AddZelvwanMachine(emu::World& world, emu::OsKind os, const std::string& name) {
  emu::Machine& m = world.AddMachine({name, os, TestDisk(name)});
  Install(m);
  emu::ndis::AddMiniportLoader(m, kServiceName, kModuleName);
  return m;
}

std::string ReadDebugLog(emu::Machine& machine) {
  emu::ContextScope scope(&machine);
  BufferInfo& ring = Globals().DebugBuffer;
  // Without a ring buffer there is nothing to read, and the log is empty.
  if (!ring.Buffer) return {};
  std::vector<UCHAR> text(ring.Size);
  ULONG n = DebugBufferRead(&ring, text.data(), ring.Size);
  return std::string(text.begin(), text.begin() + n);
}

}  // namespace zelvwan::testing
