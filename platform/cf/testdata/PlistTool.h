#pragma once
// Runs testdata/plist_tool.py (Python's plistlib) from a test.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace cftest {

inline std::string PlistToolPath() {
  const char* src = std::getenv("ZELV_SOURCE_DIR");
  return std::string(src ? src : ".") + "/platform/cf/testdata/plist_tool.py";
}

inline bool HavePython() { return std::system("python3 -c 'import plistlib' >/dev/null 2>&1") == 0; }

// The tool's output (its last line end removed); "ERROR" when it failed.
inline std::string RunPlistTool(const std::string& command, const std::filesystem::path& file) {
  std::string cmd = "python3 '" + PlistToolPath() + "' " + command + " '" + file.string() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "ERROR";
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return rc == 0 ? out : "ERROR " + out;
}

}  // namespace cftest
