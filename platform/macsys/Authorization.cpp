/*
 * Plays Authorization Services against a scripted user instead of a real dialog. Creating a
 * reference with rights, copying rights and executing a tool all go through Copy, which asks
 * AskUser just for rights the reference lacks and stores them when granted. Execution then picks
 * RunModule or RunHostProgram from the tool file and logs the run. Answers, logs and the live
 * count sit in one state per machine under its mutex, while granted rights sit in the reference,
 * outside that lock.
 */
#include "platform/macsys/Authorization.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/cf/MacFileSystem.h"
#include "platform/world/World.h"

extern char** environ;

// Made by AuthorizationCreate and deleted by AuthorizationFree. It keeps a plain pointer to its
// machine, so the machine must outlive it.
struct AuthorizationOpaqueRef {
  emu::Machine* machine;
  std::set<std::string> rights;
};

namespace macsys {
namespace {

struct Answer {
  AuthorizationAnswer answer;
  std::string user;
  bool admin;
};

// The mutex guards all the other fields. Both logs just grow, in the order in which requests were
// answered and tools finished.
struct AuthorizationState {
  std::mutex mutex;
  std::deque<Answer> queued;
  bool haveStanding = false;
  Answer standing{AuthorizationAnswer::kCancel, {}, false};
  std::vector<AuthorizationRequest> requests;
  std::vector<PrivilegedToolRun> runs;
  int live = 0;
};

AuthorizationState& State(emu::Machine& m) { return m.Local<AuthorizationState>("macsys.authorization"); }

// Asks the dialog's user for the rights; the Authorization Services result.
OSStatus AskUser(emu::Machine& m, const std::vector<std::string>& rights, bool interactionAllowed) {
  AuthorizationState& s = State(m);
  std::lock_guard lock(s.mutex);
  AuthorizationRequest r;
  const emu::Process* p = emu::CurrentProcess();
  r.process = p ? p->Name() : std::string();
  r.rights = rights;
  r.interactionAllowed = interactionAllowed;
  // A request that may not show the dialog is refused before the queue is looked at, so a scripted
  // answer stays there for the next request.
  if (!interactionAllowed) {
    r.result = errAuthorizationInteractionNotAllowed;
  } else {
    Answer a{AuthorizationAnswer::kCancel, {}, false};
    // Queued answers are used up one by one, first in first out; the standing answer is the
    // fallback and is never used up. With neither, the cancel set above stands and expected stays
    // false.
    if (!s.queued.empty()) {
      a = s.queued.front();
      s.queued.pop_front();
      r.expected = true;
    } else if (s.haveStanding) {
      a = s.standing;
      r.expected = true;
    }
    // Cancel wins whatever the admin flag says. A grant counts only with admin set, so a grant by
    // a plain user ends in the last case together with a denial.
    r.result = a.answer == AuthorizationAnswer::kCancel                     ? errAuthorizationCanceled
               : a.answer == AuthorizationAnswer::kGrant && a.admin ? errAuthorizationSuccess
                                                                          : errAuthorizationDenied;
  }
  s.requests.push_back(r);
  return r.result;
}

// Reads until the write side is closed. A read interrupted by a signal is tried again; another
// error ends the loop and what was read so far is returned.
std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A host program on the machine's disk, run as root of the machine.
OSStatus RunHostProgram(emu::Machine& m, const std::filesystem::path& host, const std::string& macPath,
                        const std::vector<std::string>& args, PrivilegedToolRun* run) {
  std::vector<std::string> env;
  // Inherited variables with this nine-character prefix are left out, so the three added below
  // cannot clash with values the test process was itself started with.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ZELV_MAC_", 9) != 0) env.emplace_back(*e);
  env.push_back("ZELV_MAC_ROOT=" + m.Disk().string());
  env.push_back("ZELV_MAC_HOST=" + m.Name());
  env.push_back("ZELV_MAC_USER=root");
  std::vector<char*> envp;
  // These pointers reach into the strings of env, so env must not change once they are taken. The
  // same holds for argvText and argv below.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Argument 0 is the Mac path, while the spawn below uses the host path; the tool thus sees the
  // name it has on its own machine.
  std::vector<std::string> argvText{macPath};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return errAuthorizationToolEnvironmentError;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  int outFds[2];
  if (::pipe(outFds) != 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return errAuthorizationToolEnvironmentError;
  }
  posix_spawn_file_actions_adddup2(&actions, outFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, outFds[0]);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent then closes its own write ends. If it kept them open, ReadAll would wait forever,
  // because a pipe reports its end only when no writer is left.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  ::close(outFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    ::close(outFds[0]);
    return errAuthorizationToolExecuteFailure;
  }
  // The tool's output is small: its error stream first, then its output.
  run->errorOutput = ReadAll(pipeFds[0]);
  // Both streams are drained before waitpid, since a tool blocked on a full pipe would never exit.
  run->output = ReadAll(outFds[0]);
  ::close(pipeFds[0]);
  ::close(outFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A tool ended by a signal has no exit code and is recorded as -1. The return value tells only
  // that the tool was started, not that it succeeded.
  run->exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return errAuthorizationSuccess;
}

using ToolMain = int (*)(int, const char* const*, std::FILE*);

// A module of the machine, run in a new process of root.
OSStatus RunModule(emu::Machine& m, const std::string& module, const std::string& macPath,
                   const std::vector<std::string>& args, PrivilegedToolRun* run) {
  const emu::ModuleImage* image = m.FindModule(module);
  // An unknown module and a module without a "main" export end the same way, before a process is
  // started.
  emu::ProcAddress entry = image ? image->Find("main") : nullptr;
  if (!entry) return errAuthorizationToolExecuteFailure;
  std::vector<const char*> argv{macPath.c_str()};
  for (const auto& a : args) argv.push_back(a.c_str());
  // The closing null is not counted in argc: two arguments make four entries here and an argc of
  // 3.
  argv.push_back(nullptr);
  emu::Process& tool = m.StartProcess(module, emu::UserAccount{"root", true});
  char* buf = nullptr;
  std::size_t size = 0;
  std::FILE* err = open_memstream(&buf, &size);
  {
    // The inner block ends the root context before the process is ended below, and the caller's
    // code goes on outside it.
    emu::ContextScope in(&m, &tool);
    run->exitStatus = emu::FromProc<int(int, const char* const*, std::FILE*)>(entry)(
        static_cast<int>(argv.size() - 1), argv.data(), err);
  }
  // buf and size are sure to be final only after fclose, so the text is copied after it and the
  // buffer then freed. A module gets no stream for standard output, so run->output stays empty.
  std::fclose(err);
  run->errorOutput.assign(buf, size);
  std::free(buf);
  m.EndProcess(tool);
  return errAuthorizationSuccess;
}

}  // namespace

// Answers add up: two calls serve two requests that reach the dialog.
void ExpectAuthorization(AuthorizationAnswer answer, std::string user, bool admin) {
  AuthorizationState& s = State(emu::ThisMachine());
  std::lock_guard lock(s.mutex);
  s.queued.push_back(Answer{answer, std::move(user), admin});
}

// Unlike a queued answer, a second call replaces the first.
void SetStandingAuthorization(AuthorizationAnswer answer, std::string user, bool admin) {
  AuthorizationState& s = State(emu::ThisMachine());
  std::lock_guard lock(s.mutex);
  s.haveStanding = true;
  s.standing = Answer{answer, std::move(user), admin};
}

// Returns a copy made under the lock, so later requests do not change what the caller holds.
std::vector<AuthorizationRequest> AuthorizationRequests(emu::Machine& machine) {
  AuthorizationState& s = State(machine);
  std::lock_guard lock(s.mutex);
  return s.requests;
}

std::vector<PrivilegedToolRun> PrivilegedToolRuns(emu::Machine& machine) {
  AuthorizationState& s = State(machine);
  std::lock_guard lock(s.mutex);
  return s.runs;
}

int LiveAuthorizations(emu::Machine& machine) {
  AuthorizationState& s = State(machine);
  std::lock_guard lock(s.mutex);
  return s.live;
}

}  // namespace macsys

namespace {

// A null set, a null item array or an item without a name adds nothing, so the result can be
// shorter than count.
std::vector<std::string> Names(const AuthorizationRights* rights) {
  std::vector<std::string> out;
  if (!rights) return out;
  for (UInt32 i = 0; i < rights->count; ++i)
    if (rights->items && rights->items[i].name) out.emplace_back(rights->items[i].name);
  return out;
}

// Rights already held succeed without a question, even when flags lack the extend bit. The missing
// ones are asked for in one request and are granted together or not at all.
OSStatus Copy(AuthorizationRef ref, const std::vector<std::string>& rights, AuthorizationFlags flags) {
  std::vector<std::string> missing;
  for (const auto& r : rights)
    if (!ref->rights.count(r)) missing.push_back(r);
  if (missing.empty()) return errAuthorizationSuccess;
  if (!(flags & kAuthorizationFlagExtendRights)) return errAuthorizationDenied;
  OSStatus err = macsys::AskUser(*ref->machine, missing, (flags & kAuthorizationFlagInteractionAllowed) != 0);
  if (err == errAuthorizationSuccess) ref->rights.insert(missing.begin(), missing.end());
  return err;
}

}  // namespace

OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment*,
                             AuthorizationFlags flags, AuthorizationRef* authorization) {
  // A null result pointer is accepted only for preauthorization, where the caller wants the answer
  // and no reference.
  if (!authorization && !(flags & kAuthorizationFlagPreAuthorize)) return errAuthorizationInvalidPointer;
  emu::Machine* m = emu::CurrentMachine();
  if (!m) return errAuthorizationInternal;
  auto* ref = new AuthorizationOpaqueRef{m, {}};
  OSStatus err = rights && rights->count ? Copy(ref, Names(rights), flags) : errAuthorizationSuccess;
  // The temporary reference is deleted on failure and also after a successful preauthorization.
  // Neither reaches the live count, which covers only references handed to a caller.
  if (err != errAuthorizationSuccess || !authorization) {
    delete ref;
    if (authorization) *authorization = nullptr;
    return err;
  }
  {
    auto& s = macsys::State(*m);
    std::lock_guard lock(s.mutex);
    ++s.live;
  }
  *authorization = ref;
  return errAuthorizationSuccess;
}

OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags) {
  if (!authorization) return errAuthorizationInvalidRef;
  {
    // The count goes down before the delete because the machine is reached through the reference.
    auto& s = macsys::State(*authorization->machine);
    std::lock_guard lock(s.mutex);
    --s.live;
  }
  delete authorization;
  return errAuthorizationSuccess;
}

OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment*, AuthorizationFlags flags,
                                 AuthorizationRights** authorizedRights) {
  if (!authorization) return errAuthorizationInvalidRef;
  if (!rights) return errAuthorizationInvalidSet;
  // The set of granted rights is not built: the caller gets null here and has to go by the result
  // code.
  if (authorizedRights) *authorizedRights = nullptr;
  return Copy(authorization, Names(rights), flags);
}

OSStatus AuthorizationFreeItemSet(AuthorizationItemSet* set) {
  delete set;
  return errAuthorizationSuccess;
}

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool, AuthorizationFlags,
                                            char* const* arguments, std::FILE** communicationsPipe) {
  if (!authorization) return errAuthorizationInvalidRef;
  if (!pathToTool) return errAuthorizationInvalidPointer;
  if (communicationsPipe) *communicationsPipe = nullptr;
  // The right is settled before the path is looked at, so a denied call returns the denial even
  // for a tool that does not exist.
  OSStatus err = Copy(authorization, {kAuthorizationRightExecute},
                      kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights);
  if (err != errAuthorizationSuccess) return err;
  emu::Machine& m = *authorization->machine;
  std::string macPath = cf::NormalizeMacPath(pathToTool);
  std::filesystem::path host = cf::HostPathOf(m, macPath);
  struct ::stat st;
  if (host.empty() || ::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return errAuthorizationToolExecuteFailure;
  macsys::PrivilegedToolRun run;
  run.path = macPath;
  for (char* const* a = arguments; a && *a; ++a) run.args.emplace_back(*a);
  std::string firstLine;
  {
    std::ifstream in(host, std::ios::binary);
    std::getline(in, firstLine);
  }
  // The marker is tested before the execute bit, so a module file does not need that bit.
  // "#!zelv-module Tool" runs module "Tool"; getline has already removed the line feed.
  const std::string marker = "#!zelv-module ";
  if (firstLine.rfind(marker, 0) == 0) err = macsys::RunModule(m, firstLine.substr(marker.size()), macPath, run.args, &run);
  else if (st.st_mode & S_IXUSR) err = macsys::RunHostProgram(m, host, macPath, run.args, &run);
  else err = errAuthorizationToolExecuteFailure;
  // A tool that could not be started leaves no entry in the run log; one that ran and exited with
  // an error does.
  if (err != errAuthorizationSuccess) return err;
  if (communicationsPipe) {
    // The finished output goes into a temporary file, rewound so that the caller reads from its
    // start; closing it is up to the caller. If no file can be made, the caller gets null while
    // the call still succeeds.
    std::FILE* out = std::tmpfile();
    if (out) {
      std::fwrite(run.output.data(), 1, run.output.size(), out);
      std::rewind(out);
    }
    *communicationsPipe = out;
  }
  // The lock is taken only now because a module runs on this very thread and may make
  // authorization calls itself; with the mutex held, those would deadlock.
  auto& s = macsys::State(m);
  std::lock_guard lock(s.mutex);
  s.runs.push_back(std::move(run));
  return errAuthorizationSuccess;
}
