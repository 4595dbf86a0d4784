// Library entry, exports and the back-end choice.
#include <cstring>

#include "platform/nt/ServiceLoader.h"
#include "platform/win32/Error.h"
#include "platform/win32/WaitObjects.h"
#include "windows/capi2032/testing/CapiLibTesting.h"
#include "windows/capitrace/Capi.h"

namespace capi2032 {
namespace {

using testing::CapiLibTest;

// These tests load the library on an emulated machine and judge it from outside, by the values its
// exports return and by what the fake driver counted or recorded. A test installs its device, if
// it needs one, before Load, because the first process to attach picks the back end and later
// processes inherit that choice. The cases cover the export table, a machine without a matching
// controller, how long the choice lasts across processes, the serial number and the Windows 9x
// device.
TEST_F(CapiLibTest, ExportsAtTheStandardOrdinals) {
  HMODULE h = Load();
  const std::pair<WORD, const char*> ordinals[] = {
      {1, "CAPI_REGISTER"},    {2, "CAPI_RELEASE"},          {3, "CAPI_PUT_MESSAGE"},       {4, "CAPI_GET_MESSAGE"},
      {5, "CAPI_WAIT_FOR_SIGNAL"}, {6, "CAPI_GET_MANUFACTURER"}, {7, "CAPI_GET_VERSION"},   {8, "CAPI_GET_SERIAL_NUMBER"},
      {9, "CAPI_GET_PROFILE"}, {10, "CAPI_INSTALLED"},       {99, "CAPI_MANUFACTURER"}};
  for (auto [ordinal, name] : ordinals) {
    FARPROC byName = GetProcAddress(h, name);
    EXPECT_NE(byName, nullptr) << name;
    EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(ordinal)), byName) << name;
  }
  // Ordinals 11 to 98 are a gap, so the lookup just past the first run has to fail and not slide
  // on to 99.
  EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(11)), nullptr);
  FreeLibrary(h);
}

TEST_F(CapiLibTest, WithoutTheMakersControllerTheLibraryIsNotInstalled) {
  // A CAPI20 entry of another maker does not count.
  InstallDevice({.deviceName = "OtherCAPI", .manufacturer = "Other Maker GmbH"});
  HMODULE h = Load();
  DWORD applId = 0;
  EXPECT_EQ(CAPI_INSTALLED(), capi::kInfoRegisterNotInstalled);
  EXPECT_EQ(CAPI_REGISTER(1024, 1, 7, 2048, &applId), capi::kInfoRegisterNotInstalled);
  EXPECT_EQ(CAPI_RELEASE(1), capi::kInfoRegisterNotInstalled);
  void* message = nullptr;
  EXPECT_EQ(CAPI_GET_MESSAGE(1, &message), capi::kInfoRegisterNotInstalled);
  std::uint8_t profile[64];
  EXPECT_EQ(CAPI_GET_PROFILE(profile, 0), capi::kInfoRegisterNotInstalled);
  EXPECT_EQ(CAPI_MANUFACTURER(1, 2, 3, 4, 5), capi::kInfoRegisterNotInstalled);
  // The length comes first, low octet first: 26, then application 1, message number-free command
  // 0x05 and subcommand 0x80. The message is well formed, so the refusal comes from the missing
  // back end and not from its contents.
  std::uint8_t listen[26] = {26, 0, 1, 0, 0x05, 0x80};
  EXPECT_EQ(CAPI_PUT_MESSAGE(1, listen), capi::kInfoRegisterNotInstalled);
  EXPECT_EQ(CAPI_WAIT_FOR_SIGNAL(1), capi::kInfoRegisterNotInstalled);
  DWORD v[4];
  EXPECT_EQ(CAPI_GET_VERSION(&v[0], &v[1], &v[2], &v[3]), capi::kInfoRegisterNotInstalled);
  char serial[8];
  EXPECT_EQ(CAPI_GET_SERIAL_NUMBER(serial), capi::kInfoRegisterNotInstalled);
  char text[64] = "x";
  // The manufacturer text is the one answer that does not need a back end: it returns a length of
  // 12 + 1 instead of an info value.
  EXPECT_EQ(CAPI_GET_MANUFACTURER(text), 13u);  // the text and its NUL
  EXPECT_STREQ(text, "ZELVANOUR AG");
  EXPECT_EQ(fake().creates, 0);  // the other maker's device was never opened
  FreeLibrary(h);
}

TEST_F(CapiLibTest, TheFirstProcessChoosesForEveryProcess) {
  InstallDevice();
  HMODULE first = Load();
  EXPECT_EQ(CAPI_INSTALLED(), 0u);
  EXPECT_EQ(fake().creates, 1);  // the test open
  // Later processes keep the choice, even when the device has gone meanwhile.
  InProcess("second.exe", [&] {
    HMODULE h = Load();
    EXPECT_EQ(CAPI_INSTALLED(), 0u);
    FreeLibrary(h);
  });
  EXPECT_EQ(fake().creates, 1);
  // Taking the driver away separates the two answers that follow: the stored choice still reports
  // installed, while registering needs a device it can open.
  ASSERT_EQ(emu::nt::UnloadDriver(machine(), "ZelvCAPI"), STATUS_SUCCESS);
  InProcess("third.exe", [&] {
    HMODULE h = Load();
    EXPECT_EQ(CAPI_INSTALLED(), 0u);
    DWORD applId = 0;
    EXPECT_EQ(CAPI_REGISTER(1024, 1, 7, 2048, &applId), capi::kInfoRegisterNotInstalled);  // no device to open
    FreeLibrary(h);
  });
  // Once the last process has unloaded the library, the next load chooses anew.
  FreeLibrary(first);
  // The other processes freed their copies inside their own blocks, so freeing the first handle
  // was the last detach. With the driver unloaded, the new choice comes out as not installed.
  Load();
  EXPECT_EQ(CAPI_INSTALLED(), capi::kInfoRegisterNotInstalled);
}

TEST_F(CapiLibTest, ASecondProcessAttachingDuringTheChoiceWaitsForIt) {
  InstallDevice();
  // A pending open lets the second process attach while the first is still in the middle of its
  // choice.
  fake().pendCreates = true;  // the first process's test open hands over
  std::vector<DWORD> installed;
  auto load = [&](const char* name) {
    emu::Process& p = t.StartProcess(name, false);
    // The scope makes the new process current while its thread is started, so the load counts as
    // an attach of that process and not of the test's own.
    emu::ContextScope scope(&t.machine, &p);
    t.world.StartThread(name, [&] {
      HMODULE h = LoadLibraryA("capi2032.dll");
      installed.push_back(CAPI_INSTALLED());
      FreeLibrary(h);
    });
  };
  load("one.exe");
  load("two.exe");
  t.world.RunUntilIdle();
  // Had the second process gone on without waiting, its entry would be the not-installed value
  // instead of 0.
  EXPECT_EQ(installed, (std::vector<DWORD>{0, 0}));
  EXPECT_EQ(fake().creates, 1);  // one choice, one test open
}

TEST_F(CapiLibTest, SerialNumberOfThePresentUsbAdapter) {
  InstallDevice();
  {
    // The block ends before Load, so the registry lock is not held while the library starts up.
    std::lock_guard lock(machine().Registry().Mutex());
    const char* base = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_0a81&Pid_1000\\";
    // Two full-length names are present, 987654 and 120034, and the later created one is expected,
    // so creation order does not decide. The last name is present too but has 15 characters
    // instead of 16, and must not be the answer.
    for (const char* name : {"ZV01000000987654", "ZV01000000120034", "ZV01000000000815", "ZV0100000000001"}) {
      auto key = machine().Registry().Create(std::string(base) + name + "\\Control");
      if (std::strcmp(name, "ZV01000000000815") != 0) key->SetDword("DeviceReference", 1);  // 815 is absent
    }
  }
  Load();
  // Six digits and the NUL take seven of the eight characters.
  char serial[8] = "x";
  EXPECT_EQ(CAPI_GET_SERIAL_NUMBER(serial), 0u);
  EXPECT_STREQ(serial, "120034");
  DWORD v[4] = {};
  EXPECT_EQ(CAPI_GET_VERSION(&v[0], &v[1], &v[2], &v[3]), 0u);
  EXPECT_EQ(v[0], 2u);
  EXPECT_EQ(v[1], 0u);
  EXPECT_EQ(v[2], 1u);
  EXPECT_EQ(v[3], 367u);
}

class CapiLib98 : public CapiLibTest {
 protected:
  CapiLib98() : CapiLibTest(emu::OsKind::kWin98) {}
};

TEST_F(CapiLib98, Windows9xUsesTheVxdAndItsControlCodes) {
  // No CAPI20 entry is written, so registration can succeed only if the library finds the device
  // without it.
  InstallDevice({.deviceName = "ZelvCAPI.vxd", .writeCapi20Entry = false});
  Load();
  DWORD applId = 0;
  ASSERT_EQ(CAPI_REGISTER(1024, 1, 7, 2048, &applId), 0u);
  ASSERT_TRUE(testing::FakeCapiDeliver(machine(), static_cast<std::uint16_t>(applId),
                                       Message(capi::kListenConf, 5, 1, 0)));
  void* message = nullptr;
  ASSERT_EQ(CAPI_GET_MESSAGE(applId, &message), 0u);
  EXPECT_EQ(capi::GetU16(static_cast<std::uint8_t*>(message) + capi::kOffsetMessageNumber), 5);
  std::vector<std::uint8_t> req = Message(capi::kListenReq, 9, 1, 0);
  // The request must carry the id that registration returned, which is known only at run time.
  capi::PutU16(req.data() + capi::kOffsetApplId, static_cast<std::uint16_t>(applId));
  EXPECT_EQ(CAPI_PUT_MESSAGE(applId, req.data()), 0u);
  ASSERT_EQ(fake().written.size(), 1u);
  // Comparing the whole vector shows that PUT hands the message to the driver unchanged.
  EXPECT_EQ(fake().written[0], req);
}

}  // namespace
}  // namespace capi2032
