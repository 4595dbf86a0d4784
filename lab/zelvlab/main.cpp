// zelvlab: list | run NAME [--log] [--trace] [--screens DIR] | demo [--log] [--trace] [--screens DIR]
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "lab/zelvlab/Scenario.h"

namespace {

int Usage() {
  std::cerr << "usage: zelvlab list | run NAME [--log] [--trace] [--screens DIR] | demo [--log] [--trace] [--screens DIR]\n";
  return 2;
}

int Run(const lab::Scenario& s, bool log, bool trace, const std::filesystem::path& screens = {}) {
  auto disks = std::filesystem::temp_directory_path() / ("zelvlab-" + std::to_string(::getpid())) / s.name;
  std::filesystem::remove_all(disks);
  std::filesystem::create_directories(disks);
  if (!screens.empty()) std::filesystem::create_directories(screens);
  lab::ScenarioContext ctx(std::cout, log, trace, disks, screens);
  std::cout << "== " << s.name << ": " << s.description << "\n";
  s.run(ctx);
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
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  if (cmd == "list") {
    for (const auto& s : list) std::cout << s.name << "  " << s.description << "\n";
    return 0;
  }
  bool log = false, trace = false;
  std::filesystem::path screens;
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--log")) log = true;
    else if (!std::strcmp(argv[i], "--trace")) trace = true;
    else if (!std::strcmp(argv[i], "--screens") && i + 1 < argc) screens = std::filesystem::absolute(argv[++i]);
  }
  if (cmd == "demo") {
    const lab::Scenario* chosen = nullptr;
    for (const auto& s : list)
      if (s.isDefault) chosen = &s;
    if (!chosen) {
      std::cerr << "no default scenario\n";
      return 2;
    }
    return Run(*chosen, log, trace, screens);
  }
  if (cmd == "run") {
    if (argc < 3 || argv[2][0] == '-') return Usage();
    for (const auto& s : list)
      if (s.name == argv[2]) return Run(s, log, trace, screens);
    std::cerr << "no scenario named " << argv[2] << " (zelvlab list names them)\n";
    return 2;
  }
  return Usage();
}
