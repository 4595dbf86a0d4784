// Random log files through the reader, with and without a module filter.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>

#include "platform/win32/Win32Testing.h"
#include "windows/zelvisdn/model/ActivityLog.h"

namespace {

// Traps when the reader breaks the order or range of its calls: texts may go only to row 0 and
// columns 0 to 2, and only after a row was inserted.
class CountingView : public IActivityLogView {
 public:
  void DeleteAllItems() override { rows = 0; }
  int InsertItem(int, const char*) override {
    ++rows;
    return 0;
  }
  void SetItemText(int item, int subItem, const char* text) override {
    if (item != 0 || subItem < 0 || subItem > 2 || rows == 0 || !text) __builtin_trap();
  }
  std::size_t rows = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* machine = new emu::win32::testing::TestMachine(emu::OsKind::kWin2000);
  static CountingView view;
  static bool started = [] {
    InitActivityLog("", 3);
    SetActivityLogView(&view);
    return true;
  }();
  (void)started;
  {
    // The enclosing block closes the stream, so that the bytes are in the file before the reader
    // opens it.
    std::ofstream out(machine->machine.HostPath(ActivityLogFile()), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string created, written;
  // Gives 0 to 3, so that some inputs run unfiltered: a first byte of 48 sets 0, one of 50 sets 2.
  SetActivityLogFilter(size > 0 ? data[0] % 4 : 0);
  ShowActivityLog(false, created, written);
  // A row takes at least a tab and a line end from the input, so there can't be more rows than
  // bytes.
  if (view.rows > size) __builtin_trap();
  return 0;
}
