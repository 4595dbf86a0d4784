// The call of com-call driven by a real terminal program: chat (from
// Debian's ppp package) talks to ws1's COM3 through the pty bridge, in a
// world paced by the wall clock. Its script resets the modem, sets a
// register, dials ws2, waits for CONNECT, sends a line, waits for ws2's
// echo of it, returns to command mode with +++ and hangs up with ATH. The
// scenario passes only if chat's script completes.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "lab/zelvlab/PtyBridge.h"
#include "lab/zelvlab/scenarios/ComWorkstation.h"

namespace {

const char* kChatScript =
    "ABORT 'NO CARRIER'\n"
    "ABORT 'NO DIALTONE'\n"
    "ABORT 'NO ANSWER'\n"
    "ABORT BUSY\n"
    "ABORT ERROR\n"
    "TIMEOUT 15\n"
    "'' ATZ\n"
    "OK ATE0S7=45\n"
    "OK ATD4721\n"
    "CONNECT 'hello from chat'\n"
    "'ws2: hello from chat' '\\d+++\\c'\n"
    "OK ATH\n"
    "OK ''\n";

std::string ChatProgram() {
  for (const char* p : {"/usr/sbin/chat", "/usr/bin/chat", "/sbin/chat"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

}  // namespace

ZELVLAB_NAMED_SCENARIO(com_chat, "com-chat",
                       "chat drives a virtual COM port through the pty bridge: reset, dial ws2, CONNECT, text, "
                       "+++ and ATH") {
  std::string chat = ChatProgram();
  if (!ctx.Check(!chat.empty(), "chat is installed (./run installs Debian's ppp)")) return;
  emu::World world;
  sim::isdn::Exchange exchange(world);
  lab::com::ComPair pair = lab::com::BuildComPair(world, exchange, ctx.Disks());
  if (!lab::com::BootComPair(ctx, pair)) return;
  if (ctx.WantsLog()) {
    lab::com::EnableComLog(*pair.ws1, {3}, 0x10A9);
    lab::com::EnableComLog(*pair.ws2, {3}, 0x10A9);
  }
  lab::EchoPeer peer(*pair.ws2, "COM3", "ws2");
  world.SetPacing(1.0);  // terminal programs count in seconds of the wall clock
  lab::PtyBridge bridge(*pair.ws1, "COM3");
  if (!ctx.Check(bridge.Ok(), "the pty bridge gets a pseudo-terminal")) {
    pair.ws1->Shutdown();
    pair.ws2->Shutdown();
    return;
  }
  auto script = ctx.Disks() / "dial.chat";
  auto chatLog = ctx.Disks() / "chat.log";
  std::ofstream(script) << kChatScript;

  pid_t child = fork();
  if (child == 0) {
    int fd = open(bridge.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    int log = open(chatLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(126);
    dup2(fd, 0);
    dup2(fd, 1);
    if (log >= 0) dup2(log, 2);
    execl(chat.c_str(), "chat", "-V", "-s", "-t", "15", "-f", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = -1;
  auto start = std::chrono::steady_clock::now();
  bool exited = false;
  while (child > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(90)) {
    world.RunFor(5 * emu::kMillisecond);
    bridge.Step();
    if (waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      break;
    }
  }
  if (!exited && child > 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  // Let the port see the pty closed, and the call end.
  for (int i = 0; i < 100; ++i) {
    world.RunFor(10 * emu::kMillisecond);
    bridge.Step();
  }
  bridge.Stop();
  world.SetPacing(0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  ctx.Check(exited && WIFEXITED(status) && WEXITSTATUS(status) == 0,
            "chat's script completes (exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
  ctx.Check(peer.Calls() == 1 && peer.Lines() >= 1, "ws2 answered one call and echoed chat's line (" +
                                                         std::to_string(peer.Calls()) + " calls, " + std::to_string(peer.Lines()) + " lines)");
  ctx.Check(exchange.Calls().empty() && exchange.History().size() == 1, "the call is over on the exchange");
  ctx.Out() << "  chat on " << bridge.SlavePath() << " took " << static_cast<int>(seconds) << " s of wall clock; "
            << bridge.BytesToPort() << " bytes to COM3, " << bridge.BytesFromPort() << " back\n";
  std::ifstream in(chatLog);
  std::string line;
  ctx.Out() << "-- chat's log\n";
  while (std::getline(in, line)) ctx.Out() << "   " << line << "\n";
  peer.Stop();
  lab::com::PrintComLog(ctx, *pair.ws1);
  lab::com::PrintComLog(ctx, *pair.ws2);
  pair.ws1->Shutdown();
  pair.ws2->Shutdown();
}
