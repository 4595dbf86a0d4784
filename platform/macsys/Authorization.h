#pragma once
// Authorization Services: rights asked for per authorization reference and
// granted by the user at the machine's authorization dialog, and tools
// started with administrator rights.
//
// The dialog's user is scripted per machine (ExpectAuthorization, or a
// standing answer); a request that finds no answer is cancelled and counted
// as unexpected. A tool started with privileges runs as root of the
// emulated machine with the argument vector:
//   - a host executable at the path (a program of this build, such as the
//     ZelvanourTool executable) runs as a child process on the machine's disk
//     (ZELV_MAC_ROOT, ZELV_MAC_HOST, ZELV_MAC_USER=root) and is waited for;
//   - a file whose first line is "#!zelv-module NAME" runs the "main" export
//     (int main(int, const char* const*, FILE* err)) of the module the
//     machine has under NAME, in a new process of root.
// Either way what the tool wrote to its error stream is recorded.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/cf/MacTypes.h"

struct AuthorizationOpaqueRef;
using AuthorizationRef = AuthorizationOpaqueRef*;
using AuthorizationFlags = UInt32;
using AuthorizationString = const char*;

struct AuthorizationItem {
  AuthorizationString name = nullptr;
  UInt32 valueLength = 0;
  void* value = nullptr;
  UInt32 flags = 0;
};
struct AuthorizationItemSet {
  UInt32 count = 0;
  AuthorizationItem* items = nullptr;
};
using AuthorizationRights = AuthorizationItemSet;
using AuthorizationEnvironment = AuthorizationItemSet;

enum : AuthorizationFlags {
  kAuthorizationFlagDefaults = 0,
  kAuthorizationFlagInteractionAllowed = 1u << 0,
  kAuthorizationFlagExtendRights = 1u << 1,
  kAuthorizationFlagPartialRights = 1u << 2,
  kAuthorizationFlagDestroyRights = 1u << 3,
  kAuthorizationFlagPreAuthorize = 1u << 4,
};

enum : OSStatus {
  errAuthorizationSuccess = 0,
  errAuthorizationInvalidSet = -60001,
  errAuthorizationInvalidRef = -60002,
  errAuthorizationInvalidPointer = -60004,
  errAuthorizationDenied = -60005,
  errAuthorizationCanceled = -60006,
  errAuthorizationInteractionNotAllowed = -60007,
  errAuthorizationInternal = -60008,
  errAuthorizationToolExecuteFailure = -60031,
  errAuthorizationToolEnvironmentError = -60032,
};

constexpr const char* kAuthorizationRightExecute = "system.privilege.admin";

OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                             AuthorizationFlags flags, AuthorizationRef* authorization);
OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags);
OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment* environment, AuthorizationFlags flags,
                                 AuthorizationRights** authorizedRights);
OSStatus AuthorizationFreeItemSet(AuthorizationItemSet* set);
// Needs the execute right (asked for when the reference lacks it). The tool
// has run when the call returns; with a communications pipe the caller gets
// the tool's standard output to read up to its end.
OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            std::FILE** communicationsPipe);

namespace emu {
class Machine;
}

namespace macsys {

enum class AuthorizationAnswer { kGrant, kDeny, kCancel };

// The answer the dialog gives next on the current machine, in the name of a
// user (a grant by a user who is not an administrator is a denial).
void ExpectAuthorization(AuthorizationAnswer answer, std::string user = "anna", bool admin = true);
// The answer for every request that finds nothing queued.
void SetStandingAuthorization(AuthorizationAnswer answer, std::string user = "anna", bool admin = true);

struct AuthorizationRequest {
  std::string process;
  std::vector<std::string> rights;
  bool interactionAllowed = false;
  bool expected = false;
  OSStatus result = 0;
};
struct PrivilegedToolRun {
  std::string path;                // the Mac path started
  std::vector<std::string> args;   // without argument 0
  int exitStatus = 0;
  std::string errorOutput;
  std::string output;  // its standard output
};
std::vector<AuthorizationRequest> AuthorizationRequests(emu::Machine& machine);
std::vector<PrivilegedToolRun> PrivilegedToolRuns(emu::Machine& machine);
// Authorization references of the machine not yet freed.
int LiveAuthorizations(emu::Machine& machine);

}  // namespace macsys
