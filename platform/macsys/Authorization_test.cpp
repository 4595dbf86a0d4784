/*
 * Tests the scripted dialog and both ways of running a tool on a fresh emulated Mac per test. The
 * fixture installs a module and a file that names it, each test queues the answers it needs, and
 * the request and run logs then show what was asked and what ran. Answers must be queued before
 * the call that uses them.
 */
#include "platform/macsys/Authorization.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/cf/testdata/MacTestMachine.h"

namespace {

using macsys::AuthorizationAnswer;

// Writes its path, its user and its arguments to the error stream with no line end, so a single
// string comparison covers all three.
int ToolMain(int argc, const char* const* argv, std::FILE* err) {
  std::fprintf(err, "%s as %s:", argv[0], emu::CurrentProcess()->GetUser().name.c_str());
  for (int i = 1; i < argc; ++i) std::fprintf(err, " %s", argv[i]);
  return 0;
}

class AuthorizationTest : public ::testing::Test {
 protected:
  AuthorizationTest() {
    // Both steps are needed: the file's first line leads to the name "Tool", and the machine must
    // have a module installed under it.
    mac_.Machine().InstallModule(emu::ModuleImage{"Tool", {{"main", emu::AsProc(&ToolMain)}}, {}});
    mac_.WriteFile("/Applications/A.app/Contents/Resources/Tool", "#!zelv-module Tool\n");
  }
  // Sets both flags, as without the extend bit Copy would deny a missing right before any answer
  // is used.
  OSStatus AskAdmin(AuthorizationRef ref) {
    AuthorizationItem item{kAuthorizationRightExecute, 0, nullptr, 0};
    AuthorizationRights rights{1, &item};
    return AuthorizationCopyRights(ref, &rights, nullptr,
                                   kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights, nullptr);
  }
  cftest::MacTestMachine mac_;
};

TEST_F(AuthorizationTest, TheScriptedUserGrantsDeniesOrCancels) {
  AuthorizationRef ref = nullptr;
  ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &ref), errAuthorizationSuccess);
  // Nothing is queued and there is no standing answer, so the request is cancelled and logged as
  // unexpected.
  EXPECT_EQ(AskAdmin(ref), errAuthorizationCanceled);  // nobody answers
  macsys::ExpectAuthorization(AuthorizationAnswer::kGrant, "bert", false);
  EXPECT_EQ(AskAdmin(ref), errAuthorizationDenied);  // not an administrator
  macsys::ExpectAuthorization(AuthorizationAnswer::kDeny);
  EXPECT_EQ(AskAdmin(ref), errAuthorizationDenied);
  macsys::ExpectAuthorization(AuthorizationAnswer::kGrant);
  EXPECT_EQ(AskAdmin(ref), errAuthorizationSuccess);
  EXPECT_EQ(AskAdmin(ref), errAuthorizationSuccess);  // held: no second question
  auto requests = macsys::AuthorizationRequests(mac_.Machine());
  // Five calls make four requests, since the last one finds the right already held. Entry 0 is the
  // unanswered one and entry 3 the grant.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_FALSE(requests[0].expected);
  EXPECT_TRUE(requests[3].expected);
  EXPECT_EQ(macsys::LiveAuthorizations(mac_.Machine()), 1);
  AuthorizationFree(ref, kAuthorizationFlagDestroyRights);
  EXPECT_EQ(macsys::LiveAuthorizations(mac_.Machine()), 0);
}

TEST_F(AuthorizationTest, ToolsRunAsRootWithTheArgumentVector) {
  AuthorizationRef ref = nullptr;
  ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &ref), errAuthorizationSuccess);
  macsys::ExpectAuthorization(AuthorizationAnswer::kGrant);
  // The arguments are writable arrays because the parameter takes char* and not const char*; the
  // closing null ends the list.
  char a1[] = "-db", a2[] = "2";
  char* args[] = {a1, a2, nullptr};
  ASSERT_EQ(AuthorizationExecuteWithPrivileges(ref, "/Applications/A.app/Contents/Resources/Tool", 0, args, nullptr),
            errAuthorizationSuccess);
  // The right is already held here, so this fails on the missing file alone and adds neither a
  // request nor a run.
  EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/Applications/A.app/Contents/Resources/None", 0, args, nullptr),
            errAuthorizationToolExecuteFailure);

  // The script has no module marker, so it runs as a child process and needs the execute bit set
  // below. Its exit code of 3 shows up in the run log, while the call itself reports success.
  mac_.WriteFile("/tmp/tool.sh", "#!/bin/sh\necho \"$ZELV_MAC_USER $*\" >&2\nexit 3\n");
  ::chmod(mac_.Host("/tmp/tool.sh").c_str(), 0755);
  ASSERT_EQ(AuthorizationExecuteWithPrivileges(ref, "/tmp/tool.sh", 0, args, nullptr), errAuthorizationSuccess);
  auto runs = macsys::PrivilegedToolRuns(mac_.Machine());
  // Three calls were made, but the one for the missing tool is not logged.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].errorOutput, "/Applications/A.app/Contents/Resources/Tool as root: -db 2");
  EXPECT_EQ(runs[1].errorOutput, "root -db 2\n");
  EXPECT_EQ(runs[1].exitStatus, 3);
  // One queued grant covers all three calls, because the reference keeps the right.
  EXPECT_EQ(macsys::AuthorizationRequests(mac_.Machine()).size(), 1u);
  AuthorizationFree(ref, 0);
}

TEST_F(AuthorizationTest, ExecutingWithoutTheRightAsksFirst) {
  AuthorizationRef ref = nullptr;
  ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &ref), errAuthorizationSuccess);
  // The tool exists and could run, so the empty run log below shows that the denial alone stopped
  // it.
  macsys::ExpectAuthorization(AuthorizationAnswer::kDeny);
  char* args[] = {nullptr};
  EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/Applications/A.app/Contents/Resources/Tool", 0, args, nullptr),
            errAuthorizationDenied);
  EXPECT_TRUE(macsys::PrivilegedToolRuns(mac_.Machine()).empty());
  AuthorizationFree(ref, 0);
}

}  // namespace
