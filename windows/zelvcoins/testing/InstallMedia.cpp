/*
 * Generates the INF text and writes it, with the files it names, into a folder of an emulated
 * machine's disk. ZelvWanInf joins a fixed head, one block per adapter model from Model and a
 * fixed tail of shared sections. The parts refer to each other only by section name, so a name
 * changed in one must be changed in the others. WriteInstallMedia translates the folder to a host
 * directory, creates it and fills it.
 */
#include "windows/zelvcoins/testing/InstallMedia.h"

#include <filesystem>
#include <fstream>

namespace zelvcoins::testing {

namespace {

// One model's install sections: the device's values on top of the common ones.
std::string Model(const std::string& name, int family, int type, int controllers) {
  // The name has to equal the one before ".ndi" in the [Zelvanour] list, because Setup follows
  // that entry to the section and adds ".Services" and ".CoInstallers" to it itself.
  std::string s;
  s += "[" + name + ".ndi]\r\n";
  s += "Characteristics = 0x84\r\n";
  // No value occurs in both lists, so their order does not decide a result.
  s += "AddReg          = " + name + ".Reg, Zelv.Reg\r\n";
  s += "CopyFiles       = ZelvWAN.CopyFiles, ZelvCPL.Copyfiles, ZelvInf.Copyfiles\r\n\r\n";
  s += "[" + name + ".ndi.Services]\r\n";
  // The flag 2 marks ZelvWAN as the service that drives the device; the other two are only
  // installed beside it.
  s += "AddService = ZelvWAN, 2, ZelvWAN.Service\r\n";
  s += "AddService = ZelvCAPI, , ZelvCAPI.Service\r\n";
  s += "AddService = ZelvCOM, , ZelvCOM.Service\r\n\r\n";
  s += "[" + name + ".ndi.CoInstallers]\r\n";
  s += "AddReg    = ZelvCoIns.Reg\r\n";
  s += "CopyFiles = ZelvCoIns.CopyFiles\r\n\r\n";
  s += "[" + name + ".Reg]\r\n";
  // 0x00010001 makes the value a REG_DWORD, so the number is written without quotes.
  s += "HKR, VendorSpecific, CardFamily, 0x00010001, " + std::to_string(family) + "\r\n";
  s += "HKR, VendorSpecific, CardType,   0x00010001, " + std::to_string(type) + "\r\n";
  s += "HKR, , IsdnNumDChannels, 0x00010001, " + std::to_string(controllers) + "\r\n";
  // Two end points for each controller: VinPCI with 2 controllers gets 4, the other models get 2.
  s += "HKR, , WanEndPoints,     0x00010001, " + std::to_string(2 * controllers) + "\r\n";
  // Each controller has its own numbered subkey counted from 0, so VinPCI gets "0\VendorSpecific"
  // and "1\VendorSpecific".
  for (int c = 0; c < controllers; ++c) {
    std::string k = std::to_string(c) + "\\VendorSpecific";
    s += "HKR, " + k + ", BChannelProtocol, 0x00010001, 1\r\n";
    s += "HKR, " + k + ", PTP,              0x00010001, 0\r\n";
    s += "HKR, " + k + ", AccessControl,    0x00010001, 0\r\n";
    s += "HKR, " + k + ", AccessControlLog, 0x00010001, 0\r\n";
    s += "HKR, " + k + ", DropMLPonCW,      0x00010001, 0\r\n";
    // The flag 0x10 creates the key alone, without a value, so an empty MSN key exists after the
    // installation.
    s += "HKR, " + k + "\\MSN, , 0x00000010\r\n";
  }
  return s + "\r\n";
}

}  // namespace

std::string ZelvWanInf() {
  // The %...% names are resolved from [Strings] at the end of the text; a new model needs its
  // description there too.
  std::string s =
      "; Zelvanour ISDN adapters for Windows 2000\r\n"
      "[Version]\r\n"
      "Signature   = \"$Windows NT$\"\r\n"
      "Class       = Net\r\n"
      "ClassGUID   = {4D36E972-E325-11CE-BFC1-08002BE10318}\r\n"
      "Provider    = %Zelvanour%\r\n"
      "DriverVer   = 02/27/2004,2.0.1.436\r\n\r\n"
      "[Manufacturer]\r\n"
      "%Zelvanour% = Zelvanour\r\n\r\n"
      "[Zelvanour]\r\n"
      "%VinUSB.Desc%   = VinUSB.ndi,   USB\\VID_0A81&PID_1000\r\n"
      "%VinPCI.Desc%   = VinPCI.ndi,   PCI\\VEN_10E8&DEV_8021\r\n"
      "%Brisotta.Desc% = Brisotta.ndi, PCI\\VEN_10E8&DEV_8030\r\n\r\n";
  // The arguments after the name are family, type and number of controllers.
  s += Model("VinUSB", 7, 1, 1);
  s += Model("VinPCI", 1, 20, 2);
  s += Model("Brisotta", 3, 1, 1);
  // Directory 12 is the drivers directory, 11 the system directory and 17 the INF directory. The
  // service binaries use %12% and must agree with [DestinationDirs]. In the event log entry the
  // doubled percent signs leave a literal %SystemRoot%, which the expandable string type
  // 0x00020000 needs.
  s +=
      "[Zelv.Reg]\r\n"
      "HKR, Ndi,            Service,     0, \"ZelvWAN\"\r\n"
      "HKR, Ndi\\Interfaces, UpperRange,  0, \"ndiswan\"\r\n"
      "HKR, Ndi\\Interfaces, LowerRange,  0, \"isdn\"\r\n"
      "HKR, , BusNumber,      0x00010001, 0\r\n"
      "HKR, , IsdnSwitchType, 0x00010001, 0x80\r\n"
      "HKR, VendorSpecific, DeviceName,    0,          \"ZelvanourWAN\"\r\n"
      "HKR, VendorSpecific, LogBufSize,    0x00010001, 65536\r\n"
      "HKR, VendorSpecific, Log,           0x00010001, 0x0000000B\r\n"
      "HKR, VendorSpecific, Codepage,      0x00010001, 0x407\r\n"
      "HKR, VendorSpecific, MediaType,     0,          \"isdn\"\r\n"
      "HKR, VendorSpecific, IntrBufferCnt, 0x00010001, 16\r\n\r\n"
      "[ZelvCoIns.Reg]\r\n"
      "HKR, , CoInstallers32, 0, \"ZelvCoIns.dll,CoDeviceInstall\"\r\n\r\n"
      "[ZelvWAN.Service]\r\n"
      "DisplayName    = %ZelvWAN.Service%\r\n"
      "ServiceType    = 1\r\n"
      "StartType      = 3\r\n"
      "ErrorControl   = 1\r\n"
      "ServiceBinary  = %12%\\ZelvWAN.sys\r\n"
      "LoadOrderGroup = NDIS\r\n\r\n"
      "[ZelvCAPI.Service]\r\n"
      "DisplayName    = %ZelvCAPI.Service%\r\n"
      "ServiceType    = 1\r\n"
      "StartType      = 2\r\n"
      "ErrorControl   = 1\r\n"
      "ServiceBinary  = %12%\\ZelvCAPI.sys\r\n"
      "AddReg         = ZelvCAPI.EventLog\r\n\r\n"
      "[ZelvCAPI.EventLog]\r\n"
      "HKLM, System\\CurrentControlSet\\Services\\EventLog\\System\\ZelvCAPI, EventMessageFile, 0x00020000, "
      "\"%%SystemRoot%%\\System32\\drivers\\ZelvCAPI.sys\"\r\n"
      "HKLM, System\\CurrentControlSet\\Services\\EventLog\\System\\ZelvCAPI, TypesSupported, 0x00010001, 7\r\n\r\n"
      "[ZelvCOM.Service]\r\n"
      "DisplayName    = %ZelvCOM.Service%\r\n"
      "ServiceType    = 1\r\n"
      "StartType      = 2\r\n"
      "ErrorControl   = 1\r\n"
      "ServiceBinary  = %12%\\zelvcom.sys\r\n\r\n"
      "[DestinationDirs]\r\n"
      "DefaultDestDir     = 12\r\n"
      "ZelvWAN.CopyFiles  = 12\r\n"
      "ZelvCPL.Copyfiles  = 11\r\n"
      "ZelvCoIns.CopyFiles = 11\r\n"
      "ZelvCoIns.DelFiles = 11\r\n"
      "ZelvInf.Copyfiles  = 17\r\n\r\n"
      "[ZelvWAN.CopyFiles]\r\n"
      "ZelvWAN.sys\r\n"
      "ZelvWAN.s_n\r\n"
      "VinUSBFW.bin\r\n"
      "ZelvCAPI.sys\r\n"
      "zelvcom.sys\r\n\r\n"
      "[ZelvCPL.Copyfiles]\r\n"
      "ZelvISDN.cpl\r\n"
      "ZTrace.exe\r\n"
      "capi2032.dll\r\n\r\n"
      "[ZelvCoIns.CopyFiles]\r\n"
      "ZelvCoIns.dll\r\n\r\n"
      "[ZelvCoIns.DelFiles]\r\n"
      "ZelvCoIns.dll\r\n\r\n"
      "[ZelvInf.Copyfiles]\r\n"
      "ZelvWAN.inf\r\n\r\n"
      "[SourceDisksNames]\r\n"
      "1 = %Disk%,,,\r\n\r\n"
      "[SourceDisksFiles]\r\n"
      "ZelvWAN.sys = 1\r\nZelvWAN.s_n = 1\r\nVinUSBFW.bin = 1\r\nZelvCAPI.sys = 1\r\nzelvcom.sys = 1\r\nZelvISDN.cpl = 1\r\n"
      "ZTrace.exe = 1\r\ncapi2032.dll = 1\r\nZelvCoIns.dll = 1\r\nZelvWAN.inf = 1\r\n\r\n"
      "[Strings]\r\n"
      "Zelvanour        = \"Zelvanour AG\"\r\n"
      "Disk             = \"Zelvanour ISDN Setup\"\r\n"
      "VinUSB.Desc      = \"Zelvanour Vintorra USB\"\r\n"
      "VinPCI.Desc      = \"Zelvanour Vintorra PCI\"\r\n"
      "Brisotta.Desc    = \"Zelvanour Brisotta PRI\"\r\n"
      "ZelvWAN.Service  = \"Zelvanour ISDN WAN Miniport\"\r\n"
      "ZelvCAPI.Service = \"Zelvanour CAPI 2.0\"\r\n"
      "ZelvCOM.Service  = \"Zelvanour virtual COM ports\"\r\n";
  return s;
}

std::string WriteInstallMedia(emu::Machine& machine, const std::string& folder) {
  std::filesystem::path dir = machine.HostPath(folder);
  std::filesystem::create_directories(dir);
  // Binary mode keeps the CRLF line ends as they are on any host, and truncation replaces a file
  // left by an earlier call. The temporary stream closes at the end of the statement, so the file
  // is complete when write returns.
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << text;
  };
  // The names written here are the ten listed in [SourceDisksFiles]; a file added there has to be
  // written here as well.
  write("ZelvWAN.inf", ZelvWanInf());
  write("ZelvWAN.sys", kUsbMiniportText);
  write("ZelvWAN.s_n", kPlainMiniportText);
  for (const char* name : {"VinUSBFW.bin", "ZelvCAPI.sys", "zelvcom.sys", "ZelvISDN.cpl", "ZTrace.exe", "capi2032.dll", "ZelvCoIns.dll"})
    write(name, name);
  // The result is the path as the machine sees it, not the host path, and the folder is expected
  // without a trailing backslash.
  return folder + "\\ZelvWAN.inf";
}

}  // namespace zelvcoins::testing
