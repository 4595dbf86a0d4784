// The co-installer in Windows 2000's device installation: adapters installed
// from the INF and removed again, on machines with and without USB.
#include "windows/zelvcoins/CoInstaller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/mfc/Headless.h"
#include "platform/mfc/WinUser.h"
#include "platform/nt/ServiceLoader.h"
#include "platform/setupapi/Pnp.h"
#include "platform/win32/Debug.h"
#include "platform/win32/File.h"
#include "platform/win32/Loader.h"
#include "platform/win32/Win32Testing.h"
#include "windows/zelvcoins/Module.h"
#include "windows/zelvcoins/testing/InstallMedia.h"

namespace {

using namespace zelvcoins::testing;

// Runs the co-installer on an emulated Windows 2000 machine and checks what it leaves behind. The
// fixture builds the machine, registers the DLL and writes the install media. Each test then
// installs or removes devices through the emulated Setup API, so both calls around the class
// installer take place, and compares registry values, files, debugger text and message boxes. The
// helpers read the machine's current state, so each expectation holds for the moment at which it
// stands.
constexpr const char* kClass =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
constexpr const char* kCapi20 = "HKEY_LOCAL_MACHINE\\SOFTWARE\\CAPI20";
constexpr const char* kDrivers = "C:\\WINNT\\System32\\drivers";

// Changes the processor text and leaves the rest of the setup at its defaults.
emu::win32::WindowsSetup WithProcessor(const char* identifier) {
  emu::win32::WindowsSetup s;
  s.processor = identifier;
  return s;
}

class CoInstallerTest : public ::testing::Test {
 protected:
  explicit CoInstallerTest(emu::win32::WindowsSetup setup = {}) : t_(emu::OsKind::kWin2000, setup) {
    zelvcoins::Install(t_.machine);
    inf_ = WriteInstallMedia(t_.machine);
  }
  // Makes a device instance name: the hardware ID followed by "\4&1" for n = 1. Different n stand
  // for separate devices of the same kind.
  static std::string Id(const char* hardwareId, int n) { return std::string(hardwareId) + "\\4&" + std::to_string(n); }
  // Returns the installation's result, 0 for success. It is quiet unless a test passes false,
  // which allows the co-installer to show message boxes.
  DWORD Install(const char* hardwareId, int n, bool quiet = true) {
    return emu::setupapi::InstallFoundDevice({Id(hardwareId, n), {hardwareId}}, inf_, {quiet});
  }
  emu::registry::KeyPtr Key(const std::string& path) { return t_.machine.Registry().Open(path); }
  // Gives nullopt for a missing key as well as a missing value, so an expected 0 is not met by a
  // value that was never written.
  std::optional<std::uint32_t> Dword(const std::string& path, const char* name) {
    auto k = Key(path);
    const emu::registry::Value* v = k ? k->FindValue(name) : nullptr;
    return v ? v->AsDword() : std::nullopt;
  }
  std::optional<std::string> Text(const std::string& path, const char* name) {
    auto k = Key(path);
    const emu::registry::Value* v = k ? k->FindValue(name) : nullptr;
    return v ? v->AsString() : std::nullopt;
  }
  // The CAPI20 entry: its name, and per controller its channels.
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> Capi20() {
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> out;
    auto k = Key(kCapi20);
    if (!k) return out;
    for (const auto& e : k->Subkeys()) {
      std::vector<std::uint32_t> channels;
      // A Channels value that is no DWORD shows up as 0.
      for (const auto& c : e->Subkeys()) channels.push_back(c->FindValue("Channels")->AsDword().value_or(0));
      out.push_back({e->Name(), channels});
    }
    return out;
  }
  std::string FileText(const std::string& path) {
    std::ifstream in(t_.machine.HostPath(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return in ? s.str() : "<none>";
  }
  bool Exists(const std::string& path) { return std::filesystem::exists(t_.machine.HostPath(path)); }
  // Joins everything logged since the machine was made, so a text not found here was not logged at
  // any point in the test so far.
  std::string Log() {
    std::string text;
    for (const auto& l : emu::win32::DebuggerOutput(t_.machine)) text += l.text;
    return text;
  }
  emu::win32::testing::TestMachine t_;
  std::string inf_;
};

TEST_F(CoInstallerTest, AUsbAdapterGetsItsValuesTheUsbMiniportAndTheCapi20Entry) {
  ASSERT_EQ(Install(kVintorraUsbId, 1), 0u);
  // The first adapter on a new machine becomes class instance 0000, which is also its
  // NetCardNumber.
  std::string vs = std::string(kClass) + "\\0000\\VendorSpecific";
  EXPECT_EQ(Dword(vs, "MBDelay"), 0u);  // a processor of family 6 model 8
  EXPECT_EQ(Dword(vs, "NetCardNumber"), 0u);
  EXPECT_FALSE(Dword(vs, "ZelvanourPCIcard"));
  // With USB the installed ZelvWAN.sys stays as it is and the .s_n file is deleted.
  EXPECT_EQ(FileText(std::string(kDrivers) + "\\ZelvWAN.sys"), kUsbMiniportText);
  EXPECT_FALSE(Exists(std::string(kDrivers) + "\\ZelvWAN.s_n"));
  // One entry named 1 with a single controller of 2 channels.
  EXPECT_EQ(Capi20(), (decltype(Capi20()){{"1", {2}}}));
  std::string entry = std::string(kCapi20) + "\\1";
  EXPECT_EQ(Dword(entry, "NumberOfControllers"), 1u);
  EXPECT_EQ(Text(entry, "Manufacturer"), "Zelvanour AG");
  // "CAPI20" followed by the entry's number, here 1.
  EXPECT_EQ(Text(entry, "DeviceName"), "CAPI201");
  // Both services are started (their drivers are not on this machine).
  std::string log = Log();
  EXPECT_NE(log.find("StartService ZelvCAPI failed"), std::string::npos) << log;
  EXPECT_NE(log.find("StartService ZelvCOM failed"), std::string::npos);
  EXPECT_TRUE(mfc::MessageBoxes().empty());
}

class WithoutUsb : public CoInstallerTest {
 protected:
  // Model 1 of family 6 is the case in which MbDelay gives 5 and not 0.
  WithoutUsb() : CoInstallerTest(WithProcessor("x86 Family 6 Model 1 Stepping 9")) {}
};

TEST_F(WithoutUsb, PciAdaptersTakeThePlainMiniportAndShareOneRebuiltEntry) {
  // A marker an earlier attempt left in another instance changes nothing.
  auto stale = t_.machine.Registry().Create(std::string(kClass) + "\\0005\\VendorSpecific");
  // Instance 0005 has a marker but no DeviceName, so it does not count as an adapter.
  // NetCardNumber 0 below shows that the marker's place has no influence.
  stale->SetDword("ZelvanourPCIcard", 66);
  ASSERT_EQ(Install(kVintorraPciId, 1), 0u);
  EXPECT_EQ(Dword(std::string(kClass) + "\\0000\\VendorSpecific", "MBDelay"), 5u);  // Pentium Pro
  EXPECT_EQ(Dword(std::string(kClass) + "\\0000\\VendorSpecific", "NetCardNumber"), 0u);
  // The plain file was moved over ZelvWAN.sys, so its text is found under the .sys name.
  EXPECT_EQ(FileText(std::string(kDrivers) + "\\ZelvWAN.sys"), kPlainMiniportText);
  EXPECT_NE(Log().find("System does not support USB!"), std::string::npos);
  // This one PCI adapter counts as two controllers of 2 channels each.
  EXPECT_EQ(Capi20(), (decltype(Capi20()){{"1", {2, 2}}}));
  ASSERT_EQ(Install(kBrisottaId, 2), 0u);
  // The second adapter is instance 1 and adds one controller of 30 channels behind the first one's
  // two. The entry keeps the name 1 because the old one is deleted before the new one is written.
  EXPECT_EQ(Dword(std::string(kClass) + "\\0001\\VendorSpecific", "NetCardNumber"), 1u);
  // One entry for both, in instance order, under the first free name.
  EXPECT_EQ(Capi20(), (decltype(Capi20()){{"1", {2, 2, 30}}}));
}

TEST_F(CoInstallerTest, OtherMakersEntriesStayAndStaleOnesOfOursGoWhateverTheirNames) {
  // Has a manufacturer but no controllers, hence the empty list expected for "2" below.
  auto other = t_.machine.Registry().Create(std::string(kCapi20) + "\\2");
  other->SetString("Manufacturer", "Other Maker");
  other->SetString("DeviceName", "OTHER2");
  auto stale = t_.machine.Registry().Create(std::string(kCapi20) + "\\3");
  stale->SetString("Manufacturer", "Zelvanour AG");
  // Says 4 while only subkey 1 exists, so the deletion has to follow the subkeys that are really
  // there.
  stale->SetDword("NumberOfControllers", 4);  // more than it has
  stale->CreateSubkey("1")->SetDword("Channels", 2);
  ASSERT_EQ(Install(kVintorraUsbId, 1), 0u);
  // Entry 3 is gone and the new one takes 1, the first free name. It is listed after "2" because
  // it was created later.
  EXPECT_EQ(Capi20(), (decltype(Capi20()){{"2", {}}, {"1", {2}}}));
  EXPECT_EQ(Text(std::string(kCapi20) + "\\2", "DeviceName"), "OTHER2");
}

TEST_F(CoInstallerTest, WithNineOtherEntriesTheInstallationSaysItCannotWriteOne) {
  // Takes every name from 1 to 9, so BuildCAPIKey finds none free.
  for (int i = 1; i <= 9; ++i)
    t_.machine.Registry().Create(std::string(kCapi20) + "\\" + std::to_string(i))->SetString("Manufacturer", "Other");
  // The error from BuildCAPIKey comes through as the result of the whole installation.
  EXPECT_EQ(Install(kVintorraUsbId, 1), DWORD{ERROR_NO_MORE_ITEMS});
  EXPECT_EQ(Capi20().size(), 9u);
  EXPECT_NE(Log().find("no free CAPI20 entry from 1 to 9"), std::string::npos);
}

TEST_F(CoInstallerTest, AFailedInstallationStartsNothingAndWritesNoEntry) {
  std::string bad = ZelvWanInf();
  std::string from = "AddService = ZelvCOM, , ZelvCOM.Service";
  // Points the service at a section the INF does not have. The class installer then fails, and
  // InstallPost sees that in InstallResult.
  bad.replace(bad.find(from), from.size(), "AddService = ZelvCOM, , ZelvCOM.Missing");
  std::ofstream(t_.machine.HostPath(inf_), std::ios::binary | std::ios::trunc) << bad;
  EXPECT_NE(Install(kVintorraUsbId, 1), 0u);
  EXPECT_TRUE(Capi20().empty());
  // InstallPost returns before it opens the service manager, so no start is even tried.
  EXPECT_EQ(Log().find("StartService"), std::string::npos);
}

TEST_F(CoInstallerTest, RemovingOneOfTwoAdaptersLeavesTheOtherDescribedAndEverythingInstalled) {
  ASSERT_EQ(Install(kVintorraPciId, 1), 0u);
  ASSERT_EQ(Install(kVintorraUsbId, 2), 0u);
  // Two controllers from the PCI adapter, instance 0, and then one from the USB adapter, instance
  // 1.
  EXPECT_EQ(Capi20(), (decltype(Capi20()){{"1", {2, 2, 2}}}));
  ASSERT_EQ(emu::setupapi::UninstallDevice(Id(kVintorraPciId, 1)), 0u);
  // The entry was rebuilt from the adapter that is left: only its one controller remains, again
  // under the name 1.
  EXPECT_EQ(Capi20(), (decltype(Capi20()){{"1", {2}}}));
  EXPECT_TRUE(Key(std::string(emu::nt::kServicesKeyPath) + "\\ZelvCAPI"));
  EXPECT_TRUE(Exists("C:\\WINNT\\inf\\ZelvWAN.inf"));
  EXPECT_TRUE(Exists("C:\\WINNT\\inf\\oem0.inf"));  // one copy for both
}

TEST_F(CoInstallerTest, TheLastAdapterTakesServicesDevicesFilesAndItsInfWithIt) {
  ASSERT_EQ(Install(kVintorraUsbId, 1), 0u);
  // Made by hand, because the services do not start on this machine and so leave no legacy node to
  // remove.
  t_.machine.Registry().Create(std::string(emu::nt::kLegacyDevicesKeyPath) + "\\LEGACY_ZELVCAPI\\0000")
      ->SetString("Service", "ZelvCAPI");
  // Checked first, so that its absence after the removal proves a deletion.
  ASSERT_TRUE(Exists("C:\\WINNT\\inf\\oem0.inf"));
  ASSERT_EQ(emu::setupapi::UninstallDevice(Id(kVintorraUsbId, 1)), 0u);
  // With no other maker's entry left, the CAPI20 key itself is deleted too.
  EXPECT_FALSE(Key(kCapi20));
  for (const char* service : {"ZelvWAN", "ZelvCAPI", "ZelvCOM"})
    EXPECT_FALSE(Key(std::string(emu::nt::kServicesKeyPath) + "\\" + service)) << service;
  EXPECT_FALSE(Key(std::string(emu::nt::kLegacyDevicesKeyPath) + "\\LEGACY_ZELVCAPI\\0000"));
  for (const char* file : {"C:\\WINNT\\System32\\drivers\\ZelvWAN.sys", "C:\\WINNT\\System32\\drivers\\ZelvCAPI.sys",
                           "C:\\WINNT\\System32\\ZelvISDN.cpl", "C:\\WINNT\\System32\\capi2032.dll",
                           "C:\\WINNT\\inf\\ZelvWAN.inf", "C:\\WINNT\\inf\\oem0.inf"})
    EXPECT_FALSE(Exists(file)) << file;
  // The co-installer was loaded while it ran: it goes at the next start.
  EXPECT_TRUE(Exists("C:\\WINNT\\System32\\ZelvCoIns.dll"));
  // Plays the part of the restart, when files marked for delayed deletion go.
  emu::win32::RunPendingFileOperations(t_.machine);
  EXPECT_FALSE(Exists("C:\\WINNT\\System32\\ZelvCoIns.dll"));
  EXPECT_NE(Log().find("Last Card removed, so clean up..."), std::string::npos);
}

TEST_F(CoInstallerTest, AnInfPathThatLeadsOutOfTheInfFolderIsNotDeleted) {
  ASSERT_EQ(Install(kVintorraUsbId, 1), 0u);
  // The file has to exist, or the check after the removal would prove nothing.
  std::ofstream(t_.machine.HostPath("C:\\WINNT\\System32\\victim.txt")) << "keep";
  // Changed after the installation and before the removal, so RemovePre reads this value. Joined
  // to the Inf folder it would lead to the file made above.
  t_.machine.Registry().Open(std::string(kClass) + "\\0000")->SetString("InfPath", "..\\System32\\victim.txt");
  ASSERT_EQ(emu::setupapi::UninstallDevice(Id(kVintorraUsbId, 1)), 0u);
  EXPECT_TRUE(Exists("C:\\WINNT\\System32\\victim.txt"));
  EXPECT_NE(Log().find("is no plain file name"), std::string::npos);
}

TEST_F(CoInstallerTest, AStateChangeHappensOnceAndOtherFunctionsOnlyLog) {
  ASSERT_EQ(Install(kVintorraUsbId, 1), 0u);
  // Remembers how many actions the installation caused, so only those of the state change are
  // compared.
  std::size_t before = emu::setupapi::DeviceActions(t_.machine).size();
  ASSERT_EQ(emu::setupapi::ChangeDeviceState(Id(kVintorraUsbId, 1), DICS_PROPCHANGE), 0u);
  const auto& actions = emu::setupapi::DeviceActions(t_.machine);
  std::vector<std::string> changed(actions.begin() + static_cast<std::ptrdiff_t>(before), actions.end());
  // The card (whose miniport this machine lacks) had not started: one start, and only one.
  EXPECT_EQ(std::count(changed.begin(), changed.end(), "start " + Id(kVintorraUsbId, 1)), 1);
  // State change 3 is DICS_PROPCHANGE and scope 1 is DICS_FLAG_GLOBAL.
  EXPECT_NE(Log().find("StateChange 3 Scope 1 HwProfile 0"), std::string::npos);
  // An install function the co-installer does not know.
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  SP_DEVINFO_DATA data{sizeof data, {}, 0, 0};
  ASSERT_TRUE(SetupDiOpenDeviceInfoA(set, Id(kVintorraUsbId, 1).c_str(), nullptr, 0, &data));
  // Loads the DLL and finds the function by its export name, as Setup does, so the export is
  // tested along with the dispatch.
  HMODULE dll = LoadLibraryA(zelvcoins::kModuleName);
  auto entry = reinterpret_cast<PCOINSTALLER_PROC>(GetProcAddress(dll, zelvcoins::kExportName));
  ASSERT_NE(entry, nullptr);
  // A first call: no post-processing, no earlier result and no private data.
  COINSTALLER_CONTEXT_DATA context{FALSE, 0, nullptr};
  EXPECT_EQ(entry(0x77, set, &data, &context), 0u);
  FreeLibrary(dll);
  EXPECT_NE(Log().find("Unknown InstallFunction $00000077 !!!"), std::string::npos);
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(CoInstallerTest, RegistryErrorsAreShownOnlyWhenTheInstallationMayAskTheUser) {
  auto broken = t_.machine.Registry().Create(std::string(kClass) + "\\0007\\VendorSpecific");
  // The lower-case name still matches, because MakersAdapters compares without regard to case.
  // BuildCAPIKey then fails on the missing CardFamily.
  broken->SetString("DeviceName", "zelvanourwan");  // no CardFamily
  // Succeeds all the same: the broken instance is skipped and the new adapter gets its entry.
  ASSERT_EQ(Install(kVintorraUsbId, 1), 0u);
  EXPECT_TRUE(mfc::MessageBoxes().empty());
  EXPECT_NE(Log().find("CardFamily"), std::string::npos);
  // Error 2 is ERROR_FILE_NOT_FOUND, which the registry gives for a value that does not exist. The
  // answer is set up before the installation that opens the box.
  mfc::ExpectMessageBox(IDOK, "Error Number : 2");
  ASSERT_EQ(Install(kVintorraUsbId, 2, false), 0u);
  // Exactly one box: after CardFamily fails, CardType is not read any more.
  ASSERT_EQ(mfc::MessageBoxes().size(), 1u);
  EXPECT_EQ(mfc::MessageBoxes()[0].caption, "Vintorra Detection Error");
}

}  // namespace
