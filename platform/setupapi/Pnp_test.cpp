/*
 * Runs whole device installations on an emulated Windows 2000 machine, with a fake network
 * miniport and a fake co-installer written as plain functions in this file. The fixture registers
 * both as modules and puts an INF with its source files into C:\Setup. The miniport counts its
 * starts and halts and the co-installer logs its calls, both in state kept per machine. The tests
 * install the device first, then compare those records, the registry and the copied files with
 * what the INF asks for.
 */
#include "platform/setupapi/Pnp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ndis/Ndis.h"
#include "platform/ndis/NdisLoader.h"
#include "platform/nt/ServiceLoader.h"
#include "platform/win32/Error.h"
#include "platform/win32/File.h"
#include "platform/win32/Loader.h"
#include "platform/win32/Win32Testing.h"

namespace {

// ---- a network card's miniport and its co-installer ----

struct Nic {
  int inits = 0;
  int halts = 0;
};
// The state hangs on the current machine, and each test has a machine of its own, so the counts
// start at zero without a reset.
Nic& NicOf() { return emu::ThisMachine().Local<Nic>(); }

// Picks the first medium offered and counts the start; enabling a disabled device comes through
// here again.
NDIS_STATUS NicInitialize(PNDIS_STATUS, PUINT selected, PNDIS_MEDIUM, UINT, NDIS_HANDLE handle, NDIS_HANDLE) {
  *selected = 0;
  ++NicOf().inits;
  NdisMSetAttributesEx(handle, &NicOf(), 0, 0, NdisInterfaceInternal);
  return NDIS_STATUS_SUCCESS;
}
VOID NicHalt(NDIS_HANDLE) { ++NicOf().halts; }
// Serves as both the query and the set handler, which share a signature. Refusing every OID does
// not keep the card from being initialized.
NDIS_STATUS NicQuery(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG, PULONG) { return NDIS_STATUS_INVALID_OID; }
NDIS_STATUS NicReset(PBOOLEAN, NDIS_HANDLE) { return NDIS_STATUS_SUCCESS; }
NDIS_STATUS NicSend(NDIS_HANDLE, PNDIS_PACKET, UINT) { return NDIS_STATUS_SUCCESS; }
NDIS_STATUS NicEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
  NDIS_HANDLE wrapper = nullptr;
  NdisInitializeWrapper(&wrapper, driver, path, nullptr);
  // Zeroed first, so that the handlers not assigned below are null.
  NDIS40_MINIPORT_CHARACTERISTICS c{};
  c.MajorNdisVersion = 4;
  c.InitializeHandler = NicInitialize;
  c.HaltHandler = NicHalt;
  c.QueryInformationHandler = NicQuery;
  c.SetInformationHandler = NicQuery;
  c.ResetHandler = NicReset;
  c.SendHandler = NicSend;
  return NdisMRegisterMiniport(wrapper, &c, sizeof c);
}

// One call as the co-installer saw it on entry; result is the InstallResult handed in, not the
// value it returned.
struct CoCall {
  DI_FUNCTION function;
  BOOL post;
  DWORD result;
};
struct CoInstallerLog {
  std::vector<CoCall> calls;
  // Zero matches none of the DIF codes, so by default no call fails.
  DI_FUNCTION failPre = 0;  // this function's pre-processing call fails
};
CoInstallerLog& Co() { return emu::ThisMachine().Local<CoInstallerLog>(); }

// Logs the call before deciding anything, so a call that is made to fail is recorded too. Only
// DIF_INSTALLDEVICE and DIF_REMOVE ask for post-processing; the other functions therefore appear
// once in the log.
DWORD TestCoInstall(DI_FUNCTION f, HDEVINFO, PSP_DEVINFO_DATA, PCOINSTALLER_CONTEXT_DATA context) {
  Co().calls.push_back({f, context->PostProcessing, context->InstallResult});
  // Handing the result back unchanged keeps the class installer's outcome, good or bad.
  if (context->PostProcessing) return context->InstallResult;
  if (f == Co().failPre) return ERROR_ACCESS_DENIED;
  return f == DIF_INSTALLDEVICE || f == DIF_REMOVE ? ERROR_DI_POSTPROCESSING_REQUIRED : 0;
}

// The install section exists only as Nic.ndi.NT although the model line says Nic.ndi, so an
// install works only if the name is decorated. Nic.Files goes to the drivers folder by default and
// Co.Files to System32. No install section refers to Gone.Files; it names the installed
// testcoins.dll again for the delete queue test.
constexpr const char* kInf =
    "[Version]\r\n"
    "Signature=\"$Windows NT$\"\r\n"
    "Class=Net\r\n"
    "ClassGUID={4D36E972-E325-11CE-BFC1-08002BE10318}\r\n"
    "Provider=%Maker%\r\n"
    "[Manufacturer]\r\n"
    "%Maker%=Models\r\n"
    "[Models]\r\n"
    "%Nic%=Nic.ndi, USB\\VID_1234&PID_0001\r\n"
    "[Nic.ndi.NT]\r\n"
    "AddReg=Nic.Reg\r\n"
    "CopyFiles=Nic.Files\r\n"
    "[Nic.ndi.NT.Services]\r\n"
    "AddService=FakeNic, 2, Nic.Service\r\n"
    "[Nic.ndi.NT.CoInstallers]\r\n"
    "AddReg=Nic.CoReg\r\n"
    "CopyFiles=Co.Files\r\n"
    "[Nic.CoReg]\r\n"
    "HKR,,CoInstallers32,0x00010000,\"testcoins.dll,CoDeviceInstall\"\r\n"
    "[Nic.Reg]\r\n"
    "HKR,Ndi,Service,0,\"FakeNic\"\r\n"
    "HKR,VendorSpecific,CardType,0x00010001,0x14\r\n"
    "HKR,VendorSpecific,Name,,\"%Nic%\"\r\n"
    "[Nic.Service]\r\n"
    "ServiceType=1\r\n"
    "StartType=3\r\n"
    "ErrorControl=1\r\n"
    "ServiceBinary=%12%\\fakenic.sys\r\n"
    "[DestinationDirs]\r\n"
    "DefaultDestDir=12\r\n"
    "Co.Files=11\r\n"
    "Gone.Files=11\r\n"
    "[Nic.Files]\r\n"
    "fakenic.sys\r\n"
    "[Co.Files]\r\n"
    "testcoins.dll\r\n"
    "[Gone.Files]\r\n"
    "testcoins.dll\r\n"
    "[Strings]\r\n"
    "Maker=\"Maker\"\r\n"
    "Nic=\"Test NIC\"\r\n";

constexpr const char* kInstance = "USB\\VID_1234&PID_0001\\7&1&1";

class PnpTest : public ::testing::Test {
 protected:
  PnpTest() : t_(emu::OsKind::kWin2000) {
    // The code that runs comes from these registrations, found by module and export name. The
    // files written below hold only a few bytes of text and are there to be copied.
    t_.machine.InstallModule({"fakenic.sys", {{"DriverEntry", emu::AsProc(NicEntry)}}, {}});
    t_.machine.InstallModule({"testcoins.dll", {{"CoDeviceInstall", emu::AsProc(TestCoInstall)}}, {}});
    std::filesystem::create_directories(t_.machine.HostPath("C:\\Setup"));
    std::ofstream(t_.machine.HostPath("C:\\Setup\\nic.inf"), std::ios::binary) << kInf;
    std::ofstream(t_.machine.HostPath("C:\\Setup\\fakenic.sys"), std::ios::binary) << "sys";
    std::ofstream(t_.machine.HostPath("C:\\Setup\\testcoins.dll"), std::ios::binary) << "dll";
  }
  // The first id, with its revision, is not in the INF, so the match has to fall through to the
  // second. No bus device object is given, which leaves it null.
  DWORD Install() {
    return emu::setupapi::InstallFoundDevice({kInstance, {"USB\\VID_1234&PID_0001&REV_0100", "USB\\VID_1234&PID_0001"}},
                                             "C:\\Setup\\nic.inf");
  }
  emu::registry::KeyPtr Key(const std::string& path) { return t_.machine.Registry().Open(path); }
  // Post-processing calls are marked with 0x100, which lies above the DIF codes (the highest is
  // 0x22). DIF_INSTALLDEVICE thus shows as 0x02 before the class installer and as 0x102 after it.
  std::vector<DI_FUNCTION> Functions() {
    std::vector<DI_FUNCTION> f;
    for (const auto& c : Co().calls) f.push_back(c.function | (c.post ? 0x100 : 0));
    return f;
  }
  emu::win32::testing::TestMachine t_;
};

// 0000 is the number of the first driver key below the network class, which holds here because
// each test installs a single card on a new machine.
constexpr const char* kDriverKey =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000";

TEST_F(PnpTest, AnInstallRunsTheInstallFunctionsWithTheCoInstallerAndStartsTheCard) {
  ASSERT_EQ(Install(), 0u);
  // The co-installer takes part from its registration on, post-processing included.
  EXPECT_EQ(Functions(), (std::vector<DI_FUNCTION>{DIF_INSTALLINTERFACES, DIF_INSTALLDEVICE, DIF_INSTALLDEVICE | 0x100,
                                                    DIF_NEWDEVICEWIZARD_FINISHINSTALL, DIF_DESTROYPRIVATEDATA}));
  auto driver = Key(kDriverKey);
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->FindSubkey("VendorSpecific")->FindValue("CardType")->AsDword(), 0x14u);
  EXPECT_EQ(driver->FindSubkey("VendorSpecific")->FindValue("Name")->AsString(), "Test NIC");
  // Setup stores the INF under a name of its own in the inf folder, so nic.inf is not what the
  // driver key records.
  EXPECT_EQ(driver->FindValue("InfPath")->AsString(), "oem0.inf");
  EXPECT_EQ(driver->FindValue("InfSection")->AsString(), "Nic.ndi.NT");
  EXPECT_EQ(driver->FindValue("MatchingDeviceId")->AsString(), "USB\\VID_1234&PID_0001");
  auto node = Key(std::string("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\") + kInstance);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->FindValue("Service")->AsString(), "FakeNic");
  // The value is relative to the Class key; it is the tail of kDriverKey.
  EXPECT_EQ(node->FindValue("Driver")->AsString(), "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000");
  auto service = Key(std::string(emu::nt::kServicesKeyPath) + "\\FakeNic");
  ASSERT_TRUE(service);
  // The INF gives %12%\fakenic.sys; the service stores the path relative to the Windows folder.
  EXPECT_EQ(service->FindValue("ImagePath")->AsString(), "System32\\drivers\\fakenic.sys");
  EXPECT_NE(GetFileAttributesA("C:\\WINNT\\System32\\drivers\\fakenic.sys"), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesA("C:\\WINNT\\System32\\testcoins.dll"), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesA("C:\\WINNT\\inf\\oem0.inf"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(NicOf().inits, 1);
  auto* miniports = emu::ndis::FindMiniportDriver(t_.machine, "FakeNic");
  ASSERT_NE(miniports, nullptr);
  ASSERT_EQ(miniports->miniports.size(), 1u);
  EXPECT_TRUE(miniports->miniports[0]->initialized);
  EXPECT_FALSE(emu::win32::IsModuleLoaded("testcoins.dll"));  // freed with the set
}

TEST_F(PnpTest, ACoInstallerThatFailsStopsTheFunctionAndItsPostProcessingSeesNothingHappen) {
  Co().failPre = DIF_INSTALLDEVICE;
  EXPECT_EQ(Install(), DWORD{ERROR_ACCESS_DENIED});
  EXPECT_EQ(NicOf().inits, 0);
  // rfind with position 0 tests for a prefix. Actions from the earlier steps, such as "files", may
  // be in the list, but none may begin with "install".
  for (const auto& a : emu::setupapi::DeviceActions(t_.machine)) EXPECT_NE(a.rfind("install", 0), 0u) << a;
}

TEST_F(PnpTest, RemovalStopsTheCardAndDeletesItsKeysWithTheCoInstallerAroundIt) {
  ASSERT_EQ(Install(), 0u);
  Co().calls.clear();
  ASSERT_EQ(emu::setupapi::ChangeDeviceState(kInstance, DICS_DISABLE), 0u);
  EXPECT_EQ(NicOf().halts, 1);
  ASSERT_EQ(emu::setupapi::ChangeDeviceState(kInstance, DICS_ENABLE), 0u);
  EXPECT_EQ(NicOf().inits, 2);
  // Forgets the calls of the disable and enable, so that the list below holds the removal alone.
  Co().calls.clear();
  ASSERT_EQ(emu::setupapi::UninstallDevice(kInstance), 0u);
  EXPECT_EQ(Functions(), (std::vector<DI_FUNCTION>{DIF_REMOVE, DIF_REMOVE | 0x100, DIF_DESTROYPRIVATEDATA}));
  // Call 1 is the post-processing of DIF_REMOVE; 0 means the class installer had already removed
  // the device successfully.
  EXPECT_EQ(Co().calls[1].result, 0u);
  EXPECT_FALSE(Key(kDriverKey));
  EXPECT_FALSE(Key(std::string("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\") + kInstance));
  // One halt from the disable and one from the removal, since the enable in between started the
  // card again.
  EXPECT_EQ(NicOf().halts, 2);
  EXPECT_EQ(emu::ndis::FindMiniportDriver(t_.machine, "FakeNic"), nullptr);  // gone with its last card
  EXPECT_EQ(emu::setupapi::UninstallDevice(kInstance), ERROR_NO_SUCH_DEVINST);
}

// Gives the answer that context points to, whatever the notification. FILEOP_RETRY has the same
// value as FILEOP_DOIT, so it also agrees to the start of an operation.
UINT AnswerAlways(PVOID context, UINT, UINT_PTR, UINT_PTR) { return *static_cast<UINT*>(context); }

TEST_F(PnpTest, AQueueRetriesADeleteAsLongAsTheCallbackSaysSoAndSkipsWhenTold) {
  ASSERT_EQ(Install(), 0u);
  HMODULE dll = LoadLibraryA("testcoins.dll");  // in use: cannot be deleted
  HINF inf = SetupOpenInfFileA("C:\\Setup\\nic.inf", nullptr, INF_STYLE_WIN4, nullptr);
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  // The callback reads answer through its address, so the variable has to outlive the commit. Each
  // answer gets a new queue.
  for (UINT answer : {FILEOP_RETRY, FILEOP_SKIP}) {
    HSPFILEQ q = SetupOpenFileQueue();
    ASSERT_TRUE(SetupQueueDeleteSectionA(q, inf, nullptr, "Gone.Files"));
    BOOL ok = SetupCommitFileQueueA(nullptr, q, AnswerAlways, &answer);
    // The loaded DLL makes every attempt fail, so endless retrying runs into the limit of 1,000
    // and the commit is aborted, while skipping counts as success.
    if (answer == FILEOP_RETRY) {
      EXPECT_FALSE(ok);  // the real system would hang here
      EXPECT_EQ(GetLastError(), DWORD{ERROR_OPERATION_ABORTED});
    } else {
      EXPECT_TRUE(ok);
    }
    SetupCloseFileQueue(q);
  }
  EXPECT_NE(GetFileAttributesA("C:\\WINNT\\System32\\testcoins.dll"), INVALID_FILE_ATTRIBUTES);
  // Released only after the checks, because the loaded DLL is what keeps the file from being
  // deleted.
  FreeLibrary(dll);
  SetupCloseInfFile(inf);
}

}  // namespace
