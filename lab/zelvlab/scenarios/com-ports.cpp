// A Windows 2000 workstation with a Vintorra USB adapter boots with three
// virtual COM ports configured for zelvcom. A serial test program opens
// each port through the Win32 serial API, sets its DCB and time-outs,
// writes "AT", waits for the events of its mask and reads the answer. While
// COM3 stays open, the control panel's configuration requests (through
// ZelvCAPI and zelvwan) add COM6 and remove it again.
#include <memory>

#include "lab/zelvlab/scenarios/ComWorkstation.h"

namespace {

// The defaults describe a port that never opened. TryPort returns them unchanged when CreateFileA
// fails, so the checks on stateSet, events and answer then fail as well.
struct PortRun {
  bool opened = false;
  bool stateSet = false;
  DWORD events = 0;
  std::string answer;
};

// What the serial test program does on one port.
PortRun TryPort(const std::string& com) {
  PortRun r;
  HANDLE h = CreateFileA(("\\\\.\\" + com).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return r;
  r.opened = true;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // The driver's current DCB is read first, so the fields not set below keep the values the driver
  // reported when SetCommState hands the structure back.
  if (GetCommState(h, &dcb)) {
    dcb.BaudRate = CBR_19200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    DCB back{};
    // The settings are read back into a second, zeroed DCB, so the driver's own copy is tested and
    // not the one just filled in. Only the baud rate is compared.
    r.stateSet = SetCommState(h, &dcb) && GetCommState(h, &back) && back.BaudRate == CBR_19200;
  }
  // Each read waits up to a second for its first byte.
  COMMTIMEOUTS t{MAXDWORD, MAXDWORD, 1000, 0, 0};
  // With these values ReadFile returns at once with what is buffered, waits up to 1000 ms if there
  // is nothing, and then succeeds with n = 0. That empty read is what ends the answer loop below.
  // The zero write time-outs mean that WriteFile has no time limit.
  SetCommTimeouts(h, &t);
  // The mask has to be in place before the write, or the events of the transmission and of the
  // answer could pass unrecorded.
  SetCommMask(h, EV_RXCHAR | EV_TXEMPTY);
  DWORD n = 0;
  WriteFile(h, "AT\r", 3, &n, nullptr);
  DWORD events = 0;
  // WaitCommEvent may report the two events together or one at a time, so the loop collects bits
  // until both have been seen. The handle is not overlapped, so each wait blocks; apart from the
  // full set, only a failing call ends the loop.
  constexpr DWORD kBoth = EV_RXCHAR | EV_TXEMPTY;
  while ((r.events & kBoth) != kBoth && WaitCommEvent(h, &events, nullptr)) r.events |= events;
  char buffer[64];
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n) r.answer.append(buffer, n);
  CloseHandle(h);
  return r;
}

}  // namespace

ZELVLAB_NAMED_SCENARIO(com_ports, "com-ports",
                       "A Windows 2000 workstation with three virtual COM ports: a serial program opens each and "
                       "talks AT; a port is added and removed while another is open") {
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  (void)l2;
  std::vector<zelvcom::testing::PortSetting> ports;
  for (unsigned i = 0; i < 3; ++i) {
    zelvcom::testing::PortSetting p;
    // Port key and COM number run apart: i = 0 gives key 1 for COM3, i = 2 gives key 3 for COM5.
    // The add request further down names a port by its key, the delete requests by its COM number.
    p.portKey = i + 1;
    p.comPort = "COM" + std::to_string(3 + i);
    p.msn = "4711";
    ports.push_back(p);
  }
  emu::Machine& ws = lab::com::BuildComWorkstation(world, exchange, l1, "ws1", ctx.Disks(), ports);
  std::string error;
  if (!ctx.Check(lab::windows::BootWindowsMachine(ws, &error), "ws1 boots " + error)) return;
  if (!ctx.Check(lab::com::ComServiceRuns(ws), "zelvcom starts and binds to zelvwan")) {
    ws.Shutdown();
    return;
  }
  if (ctx.WantsLog()) lab::com::EnableComLog(ws, {3, 4, 5}, 0x89);

  // The three configured ports, one after the other.
  std::vector<PortRun> runs(3);
  lab::com::Program program(ws, "serialtest.exe");
  // The program writes into runs by reference, so the results may be read only after Finish.
  program.Start([&] {
    for (unsigned i = 0; i < 3; ++i) runs[i] = TryPort("COM" + std::to_string(3 + i));
  });
  ctx.Check(program.Finish(), "the serial test program finishes");
  for (unsigned i = 0; i < 3; ++i) {
    std::string com = "COM" + std::to_string(3 + i);
    const PortRun& r = runs[i];
    ctx.Check(r.opened && r.stateSet, com + " opens and takes 19200 8N1 from SetCommState");
    // The comparison is exact, so an echo of the command in front of the answer would fail it too.
    ctx.Check(r.answer == "\r\nOK\r\n", com + " answers AT with OK (" + lab::com::Visible(r.answer) + ")");
    ctx.Check((r.events & (EV_RXCHAR | EV_TXEMPTY)) == (EV_RXCHAR | EV_TXEMPTY),
              com + " reports EV_TXEMPTY and EV_RXCHAR to WaitCommEvent");
  }

  // COM3 stays open while COM6 comes and goes.
  bool holding = true, held = false;
  PortRun com3After, com6Run;
  lab::com::Program holder(ws, "terminal.exe");
  // Two flags tie this program to the scenario: held tells that the open succeeded, and holding
  // keeps the program blocked, with its handle open, until the scenario clears it.
  holder.Start([&] {
    HANDLE h = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    held = h != INVALID_HANDLE_VALUE;
    emu::World::Current()->BlockUntil([&] { return !holding; });
    if (held) CloseHandle(h);
  });
  world.RunUntil([&] { return held; }, 10 * emu::kSecond);
  ctx.Check(held, "a terminal holds COM3 open");
  zelvcom::testing::PortSetting added;
  added.portKey = 4;
  added.comPort = "COM6";
  added.msn = "4716";
  zelvcom::testing::WritePort(ws, added);  // the control panel writes the key first
  // The two words are the adapter and port numbers, 1 and 4, which match the portKey just written.
  DWORD addError = lab::com::ConfigRequest(ws, zelv::CFG_FCTN_ADD_PORT, [](std::uint8_t* b) {
    capi::PutU16(b + 16, 1);
    capi::PutU16(b + 18, 4);
  });
  ctx.Check(addError == 0, "the control panel's CFG_FCTN_ADD_PORT for Adapter1\\Port4 succeeds");
  lab::com::Program user(ws, "serialtest.exe");
  user.Start([&] { com6Run = TryPort("COM6"); });
  user.Finish();
  ctx.Check(com6Run.answer == "\r\nOK\r\n", "the new COM6 opens and answers AT with OK");
  // The word at offset 16 is the COM number here. Key 3 belongs to COM5, but this request is aimed
  // at COM3, which the holder still has open.
  DWORD busy = lab::com::ConfigRequest(ws, zelv::CFG_FCTN_DEL_PORT, [](std::uint8_t* b) { capi::PutU16(b + 16, 3); });
  ctx.Check(busy == static_cast<DWORD>(ERROR_BUSY), "CFG_FCTN_DEL_PORT for the open COM3 fails: the port is busy (" + std::to_string(busy) + ")");
  DWORD removed = lab::com::ConfigRequest(ws, zelv::CFG_FCTN_DEL_PORT, [](std::uint8_t* b) { capi::PutU16(b + 16, 6); });
  ctx.Check(removed == 0, "CFG_FCTN_DEL_PORT for COM6 succeeds");
  bool gone = false;
  lab::com::Program check(ws, "serialtest.exe");
  check.Start([&] {
    HANDLE h = CreateFileA("\\\\.\\COM6", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The error code is tested as well, because an open that fails for another reason, such as a
    // port in use, would not show that COM6 was removed.
    gone = h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND;
  });
  check.Finish();
  ctx.Check(gone, "COM6 is gone (ERROR_FILE_NOT_FOUND)");
  // The holder must close its handle before TryPort opens COM3 again, since the port was opened
  // without sharing.
  holding = false;
  holder.Finish();
  lab::com::Program again(ws, "serialtest.exe");
  again.Start([&] { com3After = TryPort("COM3"); });
  again.Finish();
  ctx.Check(com3After.answer == "\r\nOK\r\n", "COM3 still answers after the changes");

  {
    std::lock_guard lock(ws.Registry().Mutex());
    // A missing key gives an empty list, which fails the check below. That check compares the
    // whole text, so the order of the values counts, and a COM6 entry left behind would be
    // noticed.
    auto key = ws.Registry().Open("HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM");
    std::string list;
    for (const auto& v : key ? key->Values() : std::vector<emu::registry::Value>{})
      list += (list.empty() ? "" : ", ") + v.name + "=" + v.AsString().value_or("");
    ctx.Out() << "  DEVICEMAP\\SERIALCOMM: " << list << "\n";
    ctx.Check(list == "Serial3=COM3, Serial4=COM4, Serial5=COM5", "the serial device map lists COM3, COM4 and COM5");
  }
  lab::com::PrintComLog(ctx, ws);
  ctx.PrintLogs(ws);
  ws.Shutdown();
}
