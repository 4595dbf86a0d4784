// zelvlab: list | run NAME [--log] [--trace] [--screens DIR] [--pcap FILE] | demo [--log] [--trace] [--screens DIR] |
//         serve-com [pair|single] COM<n>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "lab/zelvlab/PtyBridge.h"
#include "lab/zelvlab/Scenario.h"
#include "lab/zelvlab/scenarios/ComWorkstation.h"

namespace {

// Exit status 2 means a bad command line or no such scenario; 1 means that a run or the set-up
// failed.
int Usage() {
  std::cerr << "usage: zelvlab list | run NAME [--log] [--trace] [--screens DIR] [--pcap FILE] | demo [--log] [--trace] [--screens DIR] |"
               " serve-com [pair|single] COM<n>\n";
  return 2;
}

// The handler only sets a flag of the type a signal handler may write; the serving loop looks at
// it between slices.
volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt(int) { interrupted = 1; }

// Serves a virtual COM port of ws1 on a pseudo-terminal until interrupted.
// "pair" (the default): ws1 and ws2 as in com-call, ws2's COM3 answering
// every call and echoing each line; "single": ws1 alone.
int ServeCom(const std::string& profile, const std::string& com) {
  if (profile != "pair" && profile != "single") return Usage();
  // The process id keeps runs at the same time apart.
  auto disks = std::filesystem::temp_directory_path() / ("zelvlab-" + std::to_string(::getpid())) / "serve-com";
  std::filesystem::remove_all(disks);
  std::filesystem::create_directories(disks);
  lab::ScenarioContext ctx(std::cout, false, false, disks);
  emu::World world;
  sim::isdn::Exchange exchange(world);
  lab::com::ComPair pair = lab::com::BuildComPair(world, exchange, disks);
  if (!lab::com::BootComPair(ctx, pair)) return 1;
  std::unique_ptr<lab::EchoPeer> peer;
  // Both machines are built and booted in either profile; the choice decides only whether
  // something answers on ws2. The peer must go before the world, since its destructor runs the
  // world.
  if (profile == "pair") peer = std::make_unique<lab::EchoPeer>(*pair.ws2, "COM3", "ws2");
  // Set after booting, so only the serving is tied to the wall clock that the real terminal
  // program lives by.
  world.SetPacing(1.0);
  lab::PtyBridge bridge(*pair.ws1, com);
  if (!bridge.Ok()) {
    std::cerr << "no pseudo-terminal\n";
    return 1;
  }
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  std::cout << "ws1 " << com << " is on " << bridge.SlavePath() << "\n";
  if (peer) std::cout << "ws2 (MSN 4721) answers calls on its COM3 and echoes each line; dial ATD4721\n";
  std::cout << "interrupt (Ctrl-C) to stop" << std::endl;
  while (!interrupted) {
    // Short slices keep the delay low: a byte typed into the pty waits about 5 ms for the next
    // Step.
    world.RunFor(5 * emu::kMillisecond);
    bridge.Step();
  }
  // The bridge program closes its port here, while ws1 is still up; likewise the peer is ended
  // below before the machines shut down.
  bridge.Stop();
  world.SetPacing(0);
  std::cout << "\n" << bridge.Opens() << " opens of the pty, " << bridge.BytesToPort() << " bytes to " << com << ", "
            << bridge.BytesFromPort() << " back\n";
  peer.reset();
  pair.ws1->Shutdown();
  pair.ws2->Shutdown();
  std::error_code ec;
  // With an error code the removal does not throw, and leftover files do not change the exit
  // status.
  std::filesystem::remove_all(disks.parent_path(), ec);
  return 0;
}

int Run(const lab::Scenario& s, bool log, bool trace, const std::filesystem::path& screens = {},
        const std::filesystem::path& pcap = {}) {
  // For example zelvlab-123/capi-call in the temporary folder; the parent is removed again at the
  // end.
  auto disks = std::filesystem::temp_directory_path() / ("zelvlab-" + std::to_string(::getpid())) / s.name;
  std::filesystem::remove_all(disks);
  std::filesystem::create_directories(disks);
  if (!screens.empty()) std::filesystem::create_directories(screens);
  lab::ScenarioContext ctx(std::cout, log, trace, disks, screens);
  ctx.SetPcapFile(pcap);
  std::cout << "== " << s.name << ": " << s.description << "\n";
  s.run(ctx);
  // Only recorded failures count: a scenario that makes no checks passes.
  bool ok = ctx.Failures().empty();
  std::cout << "== " << s.name << ": " << (ok ? "passed" : "FAILED") << " (" << ctx.Checks() << " checks, "
            << ctx.Failures().size() << " failed)\n";
  std::error_code ec;
  std::filesystem::remove_all(disks.parent_path(), ec);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  auto& list = lab::Scenarios();
  // Registration order can depend on how the program was linked; sorting the shared list by name
  // makes the listing and the choice in demo repeatable.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  if (cmd == "list") {
    for (const auto& s : list) std::cout << s.name << "  " << s.description << "\n";
    return 0;
  }
  bool log = false, trace = false;
  std::filesystem::path screens;
  std::filesystem::path pcap;
  // For run, argv[2] is the name and matches no option here. Arguments that are not known are
  // passed over in silence, and so is --screens or --pcap as the last word, without its value.
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--log")) log = true;
    else if (!std::strcmp(argv[i], "--trace")) trace = true;
    else if (!std::strcmp(argv[i], "--screens") && i + 1 < argc) screens = std::filesystem::absolute(argv[++i]);
    else if (!std::strcmp(argv[i], "--pcap") && i + 1 < argc) pcap = std::filesystem::absolute(argv[++i]);
  }
  if (cmd == "demo") {
    // There is no break, so among several defaults the last by name wins. The pointer stays good
    // because the list does not change after the sort.
    const lab::Scenario* chosen = nullptr;
    for (const auto& s : list)
      if (s.isDefault) chosen = &s;
    if (!chosen) {
      std::cerr << "no default scenario\n";
      return 2;
    }
    return Run(*chosen, log, trace, screens);
  }
  if (cmd == "serve-com") {
    // "serve-com COM3" means pair; "serve-com single COM3" names the profile first.
    if (argc == 3) return ServeCom("pair", argv[2]);
    if (argc == 4) return ServeCom(argv[2], argv[3]);
    return Usage();
  }
  if (cmd == "run") {
    // An option where the name belongs, as in "run --log", gets the usage text and is not looked
    // up as a scenario.
    if (argc < 3 || argv[2][0] == '-') return Usage();
    for (const auto& s : list)
      if (s.name == argv[2]) return Run(s, log, trace, screens, pcap);
    std::cerr << "no scenario named " << argv[2] << " (zelvlab list names them)\n";
    return 2;
  }
  return Usage();
}
