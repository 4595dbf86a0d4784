/*
 * Drives the uploader against a simulated Mac, through the driver bundle and over a USB serial
 * line. The fixture builds the machine, installs the application and enters its process; Run then
 * polls an upload while moving the simulated clock. Results are checked on both sides: the code
 * the uploader returns, and the images, versions and request counts the simulated router holds.
 * Faults are set on the bundle state or in the serial router's configuration.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lab/profiles/mac/MacProfile.h"
#include "lab/profiles/mac/TessarineInstall.h"
#include "mac/capibundle/CapiBundle.h"
#include "mac/tessarine/router/CFNUploader.h"
#include "platform/carbon/Events.h"
#include "platform/carbon/ResourceFile.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/macsys/BsdFiles.h"
#include "platform/macsys/SerialDevice.h"
#include "sim/macbundles/MacBundles.h"
#include "sim/router/Routers.h"

namespace tessarine {
namespace {

namespace sb = sim::macbundles;
namespace cb = capibundle;

class UploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lab::MacMachineOptions o;
    o.disk = dir.Path() / "disk";
    o.routerBundle = true;
    o.router.uploadBusyPolls = 3;
    machine = &lab::BuildMacMachine(world, "mac", o);
    lab::InstallTessarine(*machine);
    process = &lab::StartTessarineProcess(*machine);
    // The process context has to be in place before the bundle is loaded, since the calls under
    // test run as that process.
    scope = std::make_unique<emu::ContextScope>(machine, process);
    ASSERT_EQ(cb::LoadUserLib(cb::kRouterBundle), noErr);
  }
  sb::CapiBundleState& Router() { return sb::RouterBundle(*machine); }
  // Polls as the loader panel does, once a tick; the result that ended it.
  OSStatus Run(CFNUploader& up, emu::Ticks* took = nullptr, bool cdc = false) {
    // Zero means the upload is still running, so any other value, finished or failed, ends the
    // loop. The clock advances one tick between polls, and took is measured on that clock.
    emu::Ticks start = world.Now();
    OSStatus r;
    while ((r = up.UploadFirmware(cdc)) == noErr) world.RunFor(carbon::kTickNanoseconds);
    if (took) *took = world.Now() - start;
    return r;
  }
  // The catalog result is not looked at: for a file that does not exist the record stays zeroed,
  // and an empty name is how the refusal test recognises that case.
  FSSpec SpecOf(const std::string& macPath) {
    FSRef ref{};
    std::snprintf(ref.macPath, sizeof ref.macPath, "%s", macPath.c_str());
    FSSpec spec{};
    FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr);
    return spec;
  }

  cftest::TempDir dir;
  emu::World world;
  emu::Machine* machine = nullptr;
  emu::Process* process = nullptr;
  // Declared last and so destroyed first: the context ends before the world and the temporary
  // directory go.
  std::unique_ptr<emu::ContextScope> scope;
};

TEST_F(UploaderTest, TheBuiltInFirmwareGoesThroughTheBundleInBlocks) {
  CFNUploader up;
  // Kind 1 makes resource 130 the second image; the first image, 128, is common to both kinds.
  up.SetFW_CDC_Or_DRV(1);
  emu::Ticks took = 0;
  EXPECT_EQ(Run(up, &took), CFNUploader::kUploadFinished);
  carbon::ResourceFork fw = lab::TessarineFirmware();
  EXPECT_EQ(Router().UploadedImage(1), *fw.Find(FourCC("FLM_"), 128));
  EXPECT_EQ(Router().UploadedImage(2), *fw.Find(FourCC("FLM_"), 130));
  EXPECT_EQ(Router().CountRequests(19), 4u);  // 4,096 + 4,096 + 1,808, then the empty block
  EXPECT_EQ(Router().CountRequests(20), 3u);  // 4,096 + 1,904, then the empty block
  EXPECT_GE(took, 4 * emu::kSecond);          // the two pauses
  EXPECT_LT(took, 6 * emu::kSecond);
  // Again after the end: a new upload.
  EXPECT_EQ(Run(up), CFNUploader::kUploadFinished);
  // The counter runs on over both uploads, so 2 means one start request for each.
  EXPECT_EQ(Router().CountRequests(18), 2u);
}

// Every row makes one request fail and expects the error of the first step that uses it. Request
// 21 polls after both images, so its failure shows at the first image; request 20 is reached only
// when the first image has gone through.
TEST_F(UploaderTest, DriverRefusalsEndTheUploadWithTheirStep) {
  struct Case {
    std::uint32_t selector;
    OSStatus expected;
  } cases[] = {{18, CFNUploader::kErrDRVStart}, {19, CFNUploader::kErrDRVFirstBlock},
               {21, CFNUploader::kErrDRVFirstPoll}, {20, CFNUploader::kErrDRVSecondBlock}};
  for (const Case& c : cases) {
    Router().FailSelector(c.selector, -1);
    CFNUploader up;
    EXPECT_EQ(Run(up), c.expected) << c.selector;
    // Without this the fault would carry over into the next row and the final successful upload.
    Router().ClearFaults();
  }
  CFNUploader up;
  EXPECT_EQ(Run(up), CFNUploader::kUploadFinished);  // the next call starts afresh
}

TEST_F(UploaderTest, FirmwareFilesThatCannotServeAreRefusedBeforeAnythingIsSent) {
  carbon::ResourceFork noDRV;
  noDRV.AddStringList(128, {"4.0", "4.0"});
  noDRV.Add(FourCC("FLM_"), 128, std::vector<UInt8>(100, 1));
  // Only the second image of kind 0 is present, so an upload of kind 1 finds its first image but
  // not its second.
  noDRV.Add(FourCC("FLM_"), 129, std::vector<UInt8>(100, 2));
  ASSERT_TRUE(carbon::WriteResourceFile("/Users/anna/noDRV.fn", noDRV));
  carbon::ResourceFork noFirst;
  // The reverse case: a second image for kind 1, but no 128.
  noFirst.Add(FourCC("FLM_"), 130, std::vector<UInt8>(100, 2));
  ASSERT_TRUE(carbon::WriteResourceFile("/Users/anna/noFirst.fn", noFirst));
  // The file exists with a data fork, while its resource fork is garbage, so the failure comes
  // from opening the fork and not from a missing file.
  std::filesystem::path host = machine->Disk() / "Users/anna/short.fn";
  std::ofstream(host) << "x";
  std::ofstream(carbon::ResourceForkHostPath("/Users/anna/short.fn")) << "too short to be a resource map";

  struct Case {
    const char* file;
    SInt16 kind;
    OSStatus expected;
  } cases[] = {{"/Users/anna/noDRV.fn", 1, CFNUploader::kErrSecondImageMissing},
               {"/Users/anna/noFirst.fn", 1, CFNUploader::kErrFirstImageMissing},
               {"/Users/anna/short.fn", 0, CFNUploader::kErrChosenFileOpen},
               {"/Users/anna/missing.fn", 0, CFNUploader::kErrChosenFileOpen}};
  for (const Case& c : cases) {
    CFNUploader up;
    up.SetFWFileSelcted(true);
    FSSpec spec = SpecOf(c.file);
    if (spec.name[0] == 0) {  // a missing file: its folder and name
      spec = SpecOf("/Users/anna");
      // The name is length-prefixed: 0x0A is the 10 characters of "missing.fn", which with the
      // length byte makes the 11 bytes copied.
      std::memcpy(spec.name, "\x0Amissing.fn", 11);
    }
    up.SetChoosenFWFileFSSpec(spec);
    up.SetFW_CDC_Or_DRV(c.kind);
    // A single call is enough, as the refusal comes back from the first step and not from a later
    // poll.
    EXPECT_EQ(up.UploadFirmware(false), c.expected) << c.file;
  }
  EXPECT_EQ(Router().CountRequests(18), 0u);
  // The first character is dropped because joining an absolute path would replace the disk's root
  // instead of extending it. From here on the built-in file is gone, so tests of it cannot follow.
  std::filesystem::remove(machine->Disk() / std::string(lab::kTessarineFirmwareFile).substr(1));
  CFNUploader up;
  EXPECT_EQ(up.UploadFirmware(false), CFNUploader::kErrBuiltInFileMissing);
  Str255 version;
  EXPECT_EQ(CFNUploader::GetFirmwareFileVersion(false, FSSpec{}, 0, version), CFNUploader::kErrFileVersionBuiltIn);
  // Reading the version needs only the string list, so the file refused above for its missing
  // image still gives its text.
  EXPECT_EQ(CFNUploader::GetFirmwareFileVersion(true, SpecOf("/Users/anna/noDRV.fn"), 1, version), noErr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(version + 1), version[0]), "4.0");
}

TEST_F(UploaderTest, TheRoutersVersionThroughTheBundle) {
  Str255 text;
  ASSERT_EQ(CFNUploader::GetFNFirmwareVersionDRV(text), noErr);
  std::string v(reinterpret_cast<const char*>(text + 1), text[0]);
  // Only the suffix is checked, so the test does not depend on the version the simulated router
  // reports.
  EXPECT_NE(v.find(" (DRV) "), std::string::npos) << v;
  Router().FailSelector(8, -1);
  EXPECT_EQ(CFNUploader::GetFNFirmwareVersionDRV(text), CFNUploader::kErrVersionRequest);
}

// The router on its USB serial line.
class SerialUploaderTest : public UploaderTest {
 protected:
  std::string Text(ConstStringPtr t) { return std::string(reinterpret_cast<const char*>(t + 1), t[0]); }
  // took is filled in by Run, so the extra second afterwards does not count towards the measured
  // upload time.
  OSStatus RunCDC(CFNUploader& up, emu::Ticks* took = nullptr) {
    OSStatus r = Run(up, took, true);
    world.RunFor(emu::kSecond);  // the close task
    return r;
  }
};

TEST_F(SerialUploaderTest, BothImagesGoOverTheSerialLineAndTheRouterTakesTheNewVersion) {
  sim::router::SerialRouter router(*machine, {.version = "0301"});
  Str255 text;
  ASSERT_EQ(CFNUploader::GetFNFirmwareVersionCDC(text), noErr);
  // The text shows a number, so the leading zero of "0301" is gone.
  EXPECT_EQ(Text(text), "301 (CDC) ");
  // Gives the close task started by the version request time to end before the upload opens the
  // same device.
  world.RunFor(emu::kSecond);
  CFNUploader up;
  emu::Ticks took = 0;
  // The router's progress fills far more than one answer buffer before it
  // reports success.
  EXPECT_EQ(RunCDC(up, &took), CFNUploader::kUploadFinished);
  carbon::ResourceFork fw = lab::TessarineFirmware();
  EXPECT_EQ(router.Image(1), *fw.Find(FourCC("FLM_"), 128));
  // The kind was never set and stays 0, so the second image is 129 here, not 130 as in the bundle
  // test.
  EXPECT_EQ(router.Image(2), *fw.Find(FourCC("FLM_"), 129));
  // 4 s of pauses plus 24 times 250 ms of progress reports: at least 10 s.
  EXPECT_GE(took, 4 * emu::kSecond + 24 * 250 * emu::kMillisecond);
  // Holds when no close task is marked, or when the marked one has already ended and an immediate
  // wait clears it.
  EXPECT_FALSE(CFNUploader::CloseTaskRunning() && !CFNUploader::WaitForCloseTask(kDurationImmediate));
  ASSERT_EQ(CFNUploader::GetFNFirmwareVersionCDC(text), noErr);
  EXPECT_EQ(Text(text), "312 (CDC) ");
  EXPECT_EQ(Router().CountRequests(18), 0u);  // nothing through the bundle
}

// The time floors show that the uploader waited before giving up: 5 s for a router that never
// answers the download request, 30 s for one that stops reporting. Two ignored requests are still
// within its retries. A line taking at most 2000 bytes cuts the 10,000-byte first image short.
TEST_F(SerialUploaderTest, RoutersThatFailTheDialogueEndTheUploadWithTheirStep) {
  struct Case {
    const char* what;
    sim::router::SerialRouterConfig config;
    OSStatus expected;
    emu::Ticks atLeast;
  } cases[] = {
      {"silent", {.version = "0301", .silent = true}, CFNUploader::kErrNoDownloadInit, 5 * emu::kSecond},
      {"refuses twice", {.version = "0301", .downloadRequestsIgnored = 2}, CFNUploader::kUploadFinished, 0},
      {"stops after the first image", {.version = "0301", .stopsAfterFirstImage = true},
       CFNUploader::kErrNoSuccessReport, 30 * emu::kSecond},
      {"short write", {.version = "0301", .takesAtMost = 2000}, CFNUploader::kErrFirstImageShortWrite, 0},
  };
  for (const Case& c : cases) {
    // Exists for one turn of the loop, so no router is left when the checks after it expect the
    // missing-device error.
    sim::router::SerialRouter router(*machine, c.config);
    CFNUploader up;
    emu::Ticks took = 0;
    EXPECT_EQ(RunCDC(up, &took), c.expected) << c.what;
    EXPECT_GE(took, c.atLeast) << c.what;
    // Every failed upload must leave the router at its old version, even when the first image had
    // arrived.
    EXPECT_EQ(router.Version(), c.expected == CFNUploader::kUploadFinished ? "0312" : "0301") << c.what;
    EXPECT_EQ(router.Updated(), c.expected == CFNUploader::kUploadFinished) << c.what;
  }
  CFNUploader up;
  EXPECT_EQ(RunCDC(up), CFNUploader::kErrNoRouterDevice);
  Str255 text;
  EXPECT_EQ(CFNUploader::GetFNFirmwareVersionCDC(text), CFNUploader::kErrNoRouterDevice);
}

// Covers the parsing of version answers with a fixed peer, then a device that is slow to close. In
// "$12x4" the number ends at the first character that is no digit, giving 12; the negative results
// tell a missing "$" from a missing carriage return.
TEST_F(SerialUploaderTest, VersionAnswersAndAClosePortThatBlocks) {
  struct Case {
    const char* answer;
    OSStatus result;
    const char* text;
  } cases[] = {{"\r\n$0312\r\nOK\r\n", noErr, "312 (CDC) "},
               {"OK\r\n", -4, ""},
               {"$0312", -5, ""},
               {"$12x4\r", noErr, "12 (CDC) "}};
  // A device whose answer is fixed.
  struct Fixed : macsys::SerialPeer {
    std::shared_ptr<macsys::SerialLine> line;
    std::string answer;
    // Any bytes written bring the same answer, whatever the command, and all are reported as
    // taken.
    std::size_t Received(std::span<const std::uint8_t> b) override {
      line->Deliver(answer);
      return b.size();
    }
  } peer;
  peer.line = macsys::AttachSerialDevice(*machine, "/dev/cu.test", &peer);
  for (const Case& c : cases) {
    peer.answer = c.answer;
    struct ::termios saved;
    int fd = -1;
    ASSERT_EQ(CFNUploader::OpenSerialPort("/dev/cu.test", &saved, &fd), noErr);
    Str255 text = {0};
    EXPECT_EQ(CFNUploader::ReadFNFWVersionCDC(fd, "ATI3\r", text), c.result) << c.answer;
    // The text is compared only on success; the empty strings in the failing rows are not used.
    if (c.result == noErr) {
      EXPECT_EQ(Text(text), c.text);
    }
    bsd::close(fd);
  }
  // Null results will do here because opening fails before there is anything to store.
  EXPECT_EQ(CFNUploader::OpenSerialPort("/dev/cu.none", nullptr, nullptr), CFNUploader::kErrSerialOpen);

  sim::router::SerialRouter router(*machine, {.silent = true, .closeDelay = 5 * emu::kSecond});
  Str255 text;
  EXPECT_EQ(CFNUploader::GetFNFirmwareVersionCDC(text), noErr);  // tried 4 times, 1 s each
  // A failed dialogue still returns noErr, so the missing suffix is what tells the failure text
  // from a version.
  EXPECT_EQ(Text(text).find("(CDC)"), std::string::npos);  // item 15 of the loader's texts
  EXPECT_TRUE(CFNUploader::CloseTaskRunning());
  // Closing takes 5 s. The first wait of 3000 ms runs out and keeps the mark; the second reaches 6
  // s in total, sees the task end and clears it.
  EXPECT_FALSE(CFNUploader::WaitForCloseTask(3000));
  EXPECT_TRUE(CFNUploader::WaitForCloseTask(3000));
  EXPECT_FALSE(CFNUploader::CloseTaskRunning());
  // The peer is a local object, so the device pointing to it is detached before it goes out of
  // scope.
  macsys::DetachSerialDevice(*machine, "/dev/cu.test");
}

}  // namespace
}  // namespace tessarine
