// The zelvanourtool program: ZelvanourTool on the emulated Mac whose disk
// folder ZELV_MAC_ROOT names (platform/macsys/MacHost.h).
#include <cstdio>
#include <string>

#include "mac/zelvanourtool/ZelvanourTool.h"
#include "platform/macsys/MacHost.h"

int main(int argc, char* argv[]) {
  std::string error;
  auto session = macsys::MacHostSession::FromEnvironment("ZelvanourTool", &error);
  if (!session) {
    std::fprintf(stderr, "zelvanourtool: %s\n", error.c_str());
    return 2;
  }
  return zelvanourtool::ZelvanourToolMain(argc, argv, stderr);
}
