/*
 * Reads the command line from left to right and runs each option as it is met, handing the work to
 * the functions for network preferences, protocols and driver settings. An option takes its own
 * arguments and moves the index past them. The first reported error, unknown option or missing
 * argument ends the run, while the effects of earlier options remain. The result is 0 in all these
 * cases, so success can be told only from the text on err.
 */
#include "mac/zelvanourtool/ZelvanourTool.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "mac/zelvanourtool/PropertyList.h"
#include "mac/zelvanourtool/SysConfig.h"

namespace zelvanourtool {

namespace {

bool Is(const char* arg, const char* option) { return std::strcmp(arg, option) == 0; }

// d as a decimal number, as atoi reads it: text that is not a number is 0.
SInt32 ParseProtocol(const char* text) {
  // Where long has 64 bits, a value outside 32 bits is clamped and not cut: "3000000000" gives
  // 2147483647. Reading stops at the first character that is no digit, so "2x" gives 2.
  long v = std::strtol(text, nullptr, 10);
  if (v < INT32_MIN) return INT32_MIN;
  if (v > INT32_MAX) return INT32_MAX;
  return static_cast<SInt32>(v);
}

}  // namespace

void PrintUsage(std::FILE* err) {
  std::fprintf(err, "Usage: ZelvanourTool\n");
  std::fprintf(err, "   -cn name   Change computer name to the specified name <name>\n");
  std::fprintf(err, "   -db d      Set D-channel protocol to given argument <d> for basic rate adapters\n");
  std::fprintf(err, "   -dp d      Set D-channel protocol to given argument <d> for primary rate adapters\n");
  std::fprintf(err, "   -db #      Get D-channel protocol for basic rate adapters\n");
  std::fprintf(err, "   -dp #      Get D-channel protocol for primary rate adapters\n");
  std::fprintf(err, "   -ns [-f force] file\n");
  std::fprintf(err, "              Add network service contained in file <file> to system configuration\n");
  std::fprintf(err, "   -rm name   Remove network service with name <name>\n");
  std::fprintf(err, "   -de bsd [-e name]\n");
  std::fprintf(err, "              Disable all ethernet network services with BSD name <bsd> except those containing name <name>\n");
  std::fprintf(err, "   -p  plist dict target\n");
  std::fprintf(err, "              Copy prefs to driver\n");
}

int ZelvanourToolMain(int argc, const char* const argv[], std::FILE* err) {
  std::fprintf(err, "ZelvanourTool\n");
  std::fprintf(err, "\tNo of arguments: %d\n", argc);
  for (int i = 0; i < argc; ++i) std::fprintf(err, "\tArgument %d: %s\n", i, argv[i]);
  if (argc < 2) {
    PrintUsage(err);
    return 0;
  }
  int i = 1;
  while (i < argc) {
    const char* option = argv[i];
    // The number of arguments after the option: with argc 3 and i 1 it is 1, enough for "-db #"
    // but not for "-p".
    int left = argc - i - 1;
    if (Is(option, "-cn") && left >= 1) {
      if (long e = ChangeComputerName(err, argv[i + 1])) {
        std::fprintf(err, "Error changing computer name: %ld\n", e);
        return 0;
      }
      i += 2;
    } else if ((Is(option, "-db") || Is(option, "-dp")) && left >= 1) {
      bool primary = Is(option, "-dp");
      const char* d = argv[i + 1];
      if (Is(d, "#")) {
        ReadProtocol(err, primary);
      } else {
        if (long e = WriteProtocol(err, primary, ParseProtocol(d))) {
          std::fprintf(err, "Error setting D-channel protocol: %ld\n", e);
          return 0;
        }
      }
      i += 2;
    } else if (Is(option, "-ns") && left >= 1) {
      // "-f" means force only when a file follows it; otherwise it is taken as the file name
      // itself.
      bool force = Is(argv[i + 1], "-f") && left >= 2;
      const char* file = force ? argv[i + 2] : argv[i + 1];
      if (long e = SetNetworkService(err, file, force)) {
        std::fprintf(err, "Error adding network service %ld\n", e);
        return 0;
      }
      i += force ? 3 : 2;
    } else if (Is(option, "-rm") && left >= 1) {
      if (long e = RemoveNetworkService(err, argv[i + 1])) {
        std::fprintf(err, "Error removing network service: %ld\n", e);
        return 0;
      }
      i += 2;
    } else if (Is(option, "-de") && left >= 1) {
      const char* bsd = argv[i + 1];
      // "-e" counts only with a name after it. In "-de en0 -e" left is 2, so the option takes two
      // places and "-e" is then met as an unknown option.
      const char* except = left >= 3 && Is(argv[i + 2], "-e") ? argv[i + 3] : nullptr;
      if (long e = DisableEthernetService(err, bsd, except)) {
        std::fprintf(err, "Error disabling ethernet service %s: %ld\n", except ? except : bsd, e);
        return 0;
      }
      i += except ? 4 : 2;
    } else if (Is(option, "-p") && left >= 3) {
      if (long e = CopyPrefs(err, argv[i + 1], argv[i + 2], argv[i + 3])) {
        std::fprintf(err, "Error copying preferences to driver plist %ld\n", e);
        return 0;
      }
      i += 4;
    } else {
      // Also reached by a known option with too few arguments; what stood before it has already
      // been carried out.
      PrintUsage(err);
      return 0;
    }
  }
  return 0;
}

}  // namespace zelvanourtool
