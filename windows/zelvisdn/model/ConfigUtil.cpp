/*
 * Does the control panel's work outside its pages: it sends configuration requests to the driver,
 * prints the settings, and finds, adds and deletes COM ports in the registry. InitConfigUtil must
 * come first, since it supplies the model that the settings are read from and the application that
 * the log goes through. Requests all pass through Request, which waits for the driver's answer.
 * The print methods share one line writer that serves a file or the activity log. The port methods
 * combine what the registry holds with the ports the model has not saved yet.
 */
#include "windows/zelvisdn/model/ConfigUtil.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/mfc/AfxDlgs.h"
#include "platform/win32/Device.h"
#include "platform/win32/Error.h"
#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Version.h"
#include "platform/win32/WaitObjects.h"
#include "windows/include/ZelvCapiIoctl.h"
#include "windows/zelvisdn/model/ActivityLog.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/RegStore.h"
#include "windows/zelvisdn/model/VinUtil.h"

namespace {

constexpr const char* kSerialMap = "Hardware\\DEVICEMAP\\SERIALCOMM";
// zelvcom's port table holds COM 0 to 63, and a port added while it runs
// gets a key number from 1 to 63.
constexpr unsigned kHighestComPort = 63;
constexpr unsigned kMaxPortKeys = 63;

// Cuts the result at kMaxActivityLogLine characters, for the printout file as well as for the log.
std::string Format(const char* format, va_list args) {
  char text[kMaxActivityLogLine + 1];
  std::vsnprintf(text, sizeof text, format, args);
  return text;
}

// The lines of one printout block: to the file (text mode, CR LF) or, with
// none, one activity-log line each.
class Printout {
 public:
  // Keeps a reference and the bare handle: the utility must outlive the printout, and the file is
  // closed by whoever opened it.
  Printout(const CConfigUtil& util, HANDLE file) : util_(util), file_(file) {}
  void operator()(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    if (file_ == INVALID_HANDLE_VALUE) {
      // Passed as an argument and not as the format, because a printed name or number may itself
      // contain a percent sign.
      util_.Log("LoadParam", "%s", text.c_str());
      return;
    }
    std::string line;
    // A line feed inside the text is converted too: "a\nb" is written as a CR LF b CR LF. That is
    // why a format ending in a line feed leaves an empty line in the file.
    for (char c : text + "\n") {
      if (c == '\n') line += '\r';
      line += c;
    }
    DWORD written = 0;
    WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }

 private:
  const CConfigUtil& util_;
  HANDLE file_;
};

const char* YesNo(bool b) { return b ? "Yes" : "No"; }

// With a key of "P", controller 2 and port "Port3" this gives P\Adapter2\Port3; without a port it
// stops at the adapter.
std::string PortKeyPath(const std::string& parametersKey, DWORD controller, const std::string& port = {}) {
  std::string path = parametersKey + "\\Adapter" + std::to_string(controller);
  if (!port.empty()) path += "\\" + port;
  return path;
}

}  // namespace

void CConfigUtil::Log(const char* category, const char* format, ...) const {
  // Tested before formatting, so that a switched-off trace costs nothing. app_ is null when
  // InitConfigUtil got no model, and logging is then silent.
  if (!app_ || !app_->Trace) return;
  va_list args;
  va_start(args, format);
  std::string text = Format(format, args);
  va_end(args);
  app_->WriteLog(text, 1, category);
}

void CConfigUtil::InitConfigUtil(DataBrowser* model) {
  // Kept as a plain pointer that later calls use, so the model must live as long as this object is
  // used.
  model_ = model;
  app_ = model ? model->Application() : nullptr;
  // Cleared first: each early return below leaves the version empty, not at the value of an
  // earlier call.
  cplVersion_.clear();
  std::string file = std::string(app_ ? app_->m_pszAppName : "ZelvISDN") + ".cpl";
  DWORD size = GetFileVersionInfoSizeA(file.c_str(), nullptr);
  if (!size) return;
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(file.c_str(), 0, size, block.data())) return;
  LPVOID value = nullptr;
  UINT length = 0;
  // The path names one language and code page. A file whose version strings stand under another
  // one leaves the version empty. The value found points into block, which must stay alive until
  // the text is copied.
  if (!VerQueryValueA(block.data(), "\\StringFileInfo\\040704b0\\FileVersion", &value, &length)) return;
  // "3, 0, 0, 67" becomes "3.0.0.67".
  std::string text;
  for (const char* p = static_cast<const char*>(value); *p; ++p) {
    bool separator = p[0] == ',' && p[1] == ' ';
    // A comma followed by a space becomes one dot, and the space is then skipped; a comma without
    // a space stays. Looking at p[1] is possible on the last character too, where it is the
    // closing NUL.
    text += separator ? '.' : *p;
    if (separator) ++p;
  }
  cplVersion_ = text;
}

// ---- configuration requests ----

bool CConfigUtil::SendIOCTLFunction(const CConfigRequest& block, DWORD& error) {
  // The request needs writable data, and the caller's block is const; the copy also keeps it
  // unchanged.
  CConfigRequest copy = block;
  return Request(copy, false, error);
}

bool CConfigUtil::SendAndReadBack(CConfigRequest& block, DWORD& error) { return Request(block, true, error); }

// The common path of both senders. False means that there was no device, that the call failed or
// that no answer came; error is 0 in the first case and tells the other two apart.
bool CConfigUtil::Request(CConfigRequest& block, bool readBack, DWORD& error) {
  error = 0;
  // Must come after error is cleared, so that a missing device is not reported with a stale code.
  if (!HaveDevice(block.Fctn())) return false;
  HANDLE device = Device();
  // The handle is opened for overlapped I/O: wait for the request's own
  // completion, so that the result (and an answer) is the driver's.
  OVERLAPPED ov{};
  // Manual reset and not signalled at first, the kind of event an overlapped request needs. The
  // event and ov belong to the request until it has ended.
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD bytes = 0;
  // With readBack the same bytes serve as input and output, so the answer overwrites the request.
  // Otherwise the driver gets no output buffer.
  BOOL ok = DeviceIoControl(device, zelv::IOCTL_PRIVATE_CONFIG, block.Data(), CConfigRequest::Size(),
                            readBack ? block.Data() : nullptr, readBack ? CConfigRequest::Size() : 0, &bytes, &ov);
  if (!ok) error = GetLastError();
  // ERROR_IO_PENDING means that the driver has accepted the request and will finish it later;
  // other errors are final and need no wait.
  if (!ok && error == ERROR_IO_PENDING) {
    // Replaces both the provisional failure and the pending code with the outcome of the request.
    ok = WaitForRequest(device, ov, bytes, false, error);
    if (error == ERROR_TIMEOUT)
      Log("Standard", "IOCTL-Function: %d got no answer within %u s: cancelled", block.Fctn(),
          kDeviceAnswerTimeoutMs / 1000);
  }
  if (ov.hEvent) CloseHandle(ov.hEvent);
  // A caller that reads the answer back logs its own line, since it knows what the answer means.
  if (!readBack) Log("Standard", "IOCTL-Function: %d returned: %d, Error: %u", block.Fctn(), ok ? 1 : 0, error);
  return ok != FALSE;
}

bool CConfigUtil::RoutingDelete(int index, WORD routeNumber, WORD& result) {
  ControllerSettings* s = model_ ? model_->ControllerAt(index) : nullptr;
  CConfigRequest block(zelv::CFG_FCTN_ROUTING_DELETE, zelv::kConfigTargetWan,
                       static_cast<WORD>(s ? s->Controller.Controller : 0));
  block.PutWord(zelv::kCfgLineId, routeNumber);
  // Asked here as well as in Request, so that without a device no wait cursor appears and no line
  // about error 0 is logged.
  if (!HaveDevice(zelv::CFG_FCTN_ROUTING_DELETE)) return false;
  CWaitCursor wait;
  DWORD error = 0;
  if (!SendAndReadBack(block, error)) {
    Log("Standard", "IOCTL - CFG_FCTN_ROUTING_DELETE returned error: %u", error);
    return false;
  }
  // Two results are kept apart: the call can succeed while the driver refuses the deletion. A
  // result of 5 makes this return false with 5 in result; when the call itself fails, result is
  // left as it was.
  result = block.Word(zelv::kCfgResult);
  Log("Standard", "IOCTL - CFG_FCTN_ROUTING_DELETE returned with 0x%X", result);
  return result == 0;
}

bool CConfigUtil::SendConfigStart(WORD controller, DWORD& error) {
  return SendIOCTLFunction(CConfigRequest(zelv::CFG_FCTN_START, zelv::kConfigTargetWan, controller), error);
}

bool CConfigUtil::SendConfigStop(WORD controller, DWORD& error) {
  return SendIOCTLFunction(CConfigRequest(zelv::CFG_FCTN_STOP, zelv::kConfigTargetWan, controller), error);
}

// ---- texts ----

void CConfigUtil::GetOSNameText(std::string& text) const {
  text.clear();
  if (!model_) return;
  const SystemInfo& s = model_->System;
  // Indexed by the product type; the empty first entry keeps type 1 at index 1.
  static const char* const kProducts[] = {"", "Workstation", "Server", "Server (PDC)", "Terminal Server",
                                          "Enterprise Server"};
  switch (s.OSType) {
    case OSTYPE_W95: text = "Windows 95"; break;
    case OSTYPE_W98: text = "Windows 98"; break;
    case OSTYPE_WXP: text = "Windows XP"; break;
    case OSTYPE_NT4:
    case OSTYPE_W2000:
      text = s.OSType == OSTYPE_NT4 ? "NT " : "W2000 ";
      // A type outside 1 to 5 leaves just the system name, and the check keeps the index inside
      // the table.
      if (s.ProductType >= 1 && s.ProductType <= 5) text += kProducts[s.ProductType];
      break;
    // An unknown system leaves the text empty, without the service pack that is added below.
    default: return;
  }
  // Type 2 on Windows 2000 with "Service Pack 4" reads "W2000 Server, Service Pack 4".
  std::string sp = s.Version.szCSDVersion;
  if (!sp.empty()) text += ", " + sp;
}

void CConfigUtil::GetOSVersionText(std::string& text) const {
  char buf[96];
  const auto& v = model_ ? model_->System.Version : OSVERSIONINFOEXA{};
  // The mask keeps the low word of the build number, because Windows 95 and 98 put the major and
  // minor version into the high word.
  std::snprintf(buf, sizeof buf, "OS-Version: %u.%u, Build: %u", v.dwMajorVersion, v.dwMinorVersion,
                v.dwBuildNumber & 0xFFFF);
  text = buf;
}

// ---- printout ----

void CConfigUtil::PrintSettings() {
  CFileDialog dialog(FALSE, "log", "Zelvanour_CPL_Settings.log", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                     "All files (*.*)|*.*||");
  if (dialog.DoModal() != IDOK) return;
  std::string path = dialog.GetPathName().GetString();
  Log("LoadParam", "Print Settings To File -> %s", path.c_str());
  // CREATE_ALWAYS empties an existing file, which the dialog has asked about; the share mode of 0
  // keeps other programs out until the handle is closed.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The return matters: the print methods take an invalid handle as the order to write to the
  // activity log instead.
  if (file == INVALID_HANDLE_VALUE) {
    Log("LoadParam", "Error opening Zelvanour_CPL_Settings.log File");
    return;
  }
  PrintGeneralSettings(file);
  int count = model_ ? static_cast<int>(model_->Controllers.size()) : 0;
  for (int i = 0; i < count; ++i) {
    PrintControllerSettings(i, file);
    // Printed for controllers of the native CAPI, and not when no CAPI is loaded.
    if (model_->ControllerUtil().IsNativeCapi() && model_->ControllerUtil().ManufacturerFlag() != CAPI_NOT_LOADED)
      PrintAccessControl(i, file);
  }
  CloseHandle(file);
}

// Takes INVALID_HANDLE_VALUE for the activity log. Without a model nothing is printed.
void CConfigUtil::PrintGeneralSettings(HANDLE file) {
  if (!model_) return;
  Printout line(*this, file);
  const CControllerUtil& capi = model_->ControllerUtil();
  std::string os, version;
  GetOSNameText(os);
  GetOSVersionText(version);
  line("Printout of Zelvanour ISDN settings !");
  line("====================================\n");
  line("Current CPL-Version:      %s", cplVersion_.c_str());
  line("CAPI-Manufacturer:        %s", capi.GetCapiManufacturer().c_str());
  line("CAPI-Version:             %s", capi.GetCapiVersionText().c_str());
  line("Number of ISDN-Adapters:  %u", capi.ControllerCount());
  line("Number of B-Channels:     %u", capi.BChannelCount());
  line("Operating system:         %s", os.c_str());
  line("Add. Info:                %s", version.c_str());
  int flag = capi.ManufacturerFlag();
  // The driver and firmware versions are printed for the two Zelvanour kinds of CAPI; with another
  // maker's CAPI the block ends after the system lines.
  if (flag == CAPI_ZELVANOUR_LOCAL || flag == CAPI_ZELVANOUR_REMOTE) {
    line("CAPI-ManuFlag:            %s",
         flag == CAPI_ZELVANOUR_LOCAL ? "Zelvanour Local CAPI" : "Zelvanour Remote CAPI");
    line("Main Version:             %s", model_->DriverVersion.c_str());
    line("Main Version date:        %s", model_->DriverDate.c_str());
    const auto& w = model_->WanDriverVersion;
    const auto& c = model_->CapiDriverVersion;
    const auto& m = model_->ComDriverVersion;
    line("WAN-Drv Version:          %d.%d.%d.%d", w[0], w[1], w[2], w[3]);
    line("CAPI-Drv Version:         %d.%d.%d.%d", c[0], c[1], c[2], c[3]);
    line("COMPort-Drv Version:      %d.%d.%d.%d", m[0], m[1], m[2], m[3]);
    line("Firmware Version:         %s\n", model_->FirmwareVersion.c_str());
  }
}

// Prints one controller by its index in the model; an index without a controller prints nothing.
// The protocols and the MSN lists appear for any CAPI, the rest for a Zelvanour one.
void CConfigUtil::PrintControllerSettings(int index, HANDLE file) {
  ControllerSettings* s = model_ ? model_->ControllerAt(index) : nullptr;
  if (!s) return;
  Printout line(*this, file);
  const CControllerUtil& capi = model_->ControllerUtil();
  const ControllerEntry& e = s->Controller;
  // The number the CAPI knows the controller by. The queries below take it, while the heading
  // shows the index counted from 1.
  DWORD n = e.Controller;
  int flag = capi.ManufacturerFlag();
  bool own = flag == CAPI_ZELVANOUR_LOCAL || flag == CAPI_ZELVANOUR_REMOTE;
  line("Values for Controller %d", index + 1);
  if (own) {
    line("========================");
    line("ph.Contr:            %u", e.AdapterIndex);
    line("Name:                %s", e.Name.c_str());
    line("ID:                  $%.8X", e.AdapterID);
    line("PortType:            $%X", e.PortKind);
    line("D-Channel protocol:  %u", s->IsdnSwitchType);
  }
  line("B-Protocols:         $%X, $%X, $%X", e.B1Protocols(), e.B2Protocols(), e.B3Protocols());
  if (own) {
    line("Supp. COM Mdm:       %s", YesNo(capi.SupportsFaxModem(n)));
    line("Supp. COM X75:       %s", YesNo(capi.SupportsX75(n)));
    line("Supp. COM X25:       %s", YesNo(capi.SupportsX25(n)));
    line("Supp. COM V110:      %s", YesNo(capi.SupportsV110(n)));
    line("Supp. COM V120:      %s", YesNo(capi.SupportsV120(n)));
    line("Supp. COM XVIN:      %s", YesNo(capi.SupportsXVin(n)));
    line("Supp. COM TOnline:   %s", YesNo(capi.SupportsTOnline(n)));
    line("Supp. Ch-Bundling:   %s", YesNo(capi.SupportsChannelBundling(n)));
    line("Supp. AutoDetection: %s", YesNo(capi.SupportsAutoDetection(n)));
    line("Supp. X75-Bundling:  %s", YesNo(capi.SupportsX75Bundling(n)));
    line("WanEndPoints:        %u", s->WanEndPoints);
    line("BusType:             %u", s->BusType);
    line("BusNumber:           %u", s->BusNumber);
    line("SlotNumber:          %u", s->SlotNumber);
    line("DeviceName:          %s", s->DeviceName.c_str());
    line("NetcardNumber:       %u", unsigned{e.NetcardNumber});
    line("RegistryKey:         %s", s->RegistryKey.c_str());
    line("MBDelay:             %u", s->MBDelay);
    line("PTPFlag:             %s", YesNo(s->PTP != 0));
    line("BChannelProtocol:    %u", s->BChannelProtocol);
    line("SingleCallerIDFlag:  %s", YesNo(s->SingleCallerIDFlag != 0));
    line("SingleCallerIDNr:    %s", s->SingleCallerIDNr.c_str());
    line("POTS_MSN:            %s", s->PotsMsn.c_str());
    line("AccessControl:       %u", s->AccessControl);
    line("AccessControlLog:    %u", s->AccessControlLog);
    line("CallBumbing:         %u", s->DropMLPonCW);
  }
  line("\nMSN-Settings");
  line("------------");
  line("Count All MSN-Numbers: %zu", s->MsnAll.size());
  for (std::size_t k = 0; k < s->MsnAll.size(); ++k)
    line("Entry%zu -> SPID: %s, MSN: %s", k + 1, s->MsnAll[k].SPID.c_str(), s->MsnAll[k].MSN.c_str());
  // Each head is used as a format and must hold exactly one %zu for the size of its list. The
  // compiler cannot check this, as its warning is switched off at the call.
  const struct {
    const char* head;
    const std::vector<std::string>* list;
  } lists[] = {{"Count CAPI-MSN-Numbers:%zu", &s->MsnCapi},
               {"Count COM-MSN-Numbers:%zu", &s->MsnCom},
               {"Count NDIS-MSN-Numbers:%zu", &s->MsnNdis},
               {"Count POTS-MSN-Numbers:%zu", &s->MsnPots},
               {"Count TAPI-MSN-Numbers:%zu", &s->MsnTapi}};
  for (const auto& l : lists) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    line(l.head, l.list->size());
#pragma GCC diagnostic pop
    // k counts from 0 and the printout from 1.
    for (std::size_t k = 0; k < l.list->size(); ++k) line("Entry%zu -> MSN: %s", k + 1, (*l.list)[k].c_str());
  }
  // The COM ports and NDIS lines that follow are left out for another maker's CAPI.
  if (!own) return;
  line("\nConfigurations");
  line("--------------");
  line("Configured COM-Ports: %zu", s->ComPorts.size());
  for (const auto& p : s->ComPorts)
    line("%s -> Protocol: %u (%s), MSN: %s, CallerID: %s, Enable: %u, Log: %u, NetcardNumber: %u", p.COMPort.c_str(),
         p.Protocol, p.ProtocolText.c_str(), p.MSN.c_str(), p.CallerID.c_str(), p.Enable, p.Log, p.NetcardNumber);
  line("NDIS_OUT Lines: %zu", s->NdisOut.size());
  for (const auto& o : s->NdisOut)
    line("Name: %s -> SPID: %s, MSN: %s, Usage: %s, Address: %s", o.Name.c_str(), o.SPID.c_str(), o.MSN.c_str(),
         o.Usage.c_str(), o.Address.c_str());
  line("Configured incoming NDIS Lines: %zu", s->NdisIn.size());
  for (std::size_t k = 0; k < s->NdisIn.size(); ++k)
    line("Value%zu -> SPID: %s, MSN: %s, LineCount: %u", k + 1, s->NdisIn[k].SPID.c_str(), s->NdisIn[k].MSN.c_str(),
         unsigned{s->NdisIn[k].LineCount});
}

void CConfigUtil::PrintAccessControl(int index, HANDLE file) {
  ControllerSettings* s = model_ ? model_->ControllerAt(index) : nullptr;
  if (!s) return;
  Printout line(*this, file);
  auto accept = [](BYTE b) { return b ? "Accept" : "Reject"; };
  line("\nAccess Control");
  line("--------------");
  line("Access Control enabled:              %s", YesNo(s->AccessControl != 0));
  // Bit 0 stands for all calls and bit 1 for the rejected ones. They are tested apart, so a value
  // of 3 prints Yes on both lines.
  line("Log all incoming calls:              %s", YesNo(s->AccessControlLog & 1));
  line("Log only rejected calls:             %s", YesNo(s->AccessControlLog & 2));
  line("Default handling for NDIS calls:     %s", accept(s->DefaultAllowNdis));
  line("Default handling for CAPI calls:     %s", accept(s->DefaultAllowCapi));
  line("Default handling for COM-Port calls: %s", accept(s->DefaultAllowCom));
  if (s->AclList.empty()) {
    line("No Access Control entries configured");
  } else {
    line("\nNumber of configured Access Control entries: %zu", s->AclList.size());
    line("Format: Allow/Deny ; Number ; Drivers");
    for (std::size_t k = 0; k < s->AclList.size(); ++k) {
      const AclEntry& a = s->AclList[k];
      // An entry that allows number 4711 with subaddress 12 for bits 1 and 4 reads "Allow ;
      // 4711-12 ; NDIS | CAPI".
      std::string text = a.Allow ? "Allow ; " : "Deny ; ";
      text += a.Number;
      if (!a.SubAddress.empty()) text += "-" + a.SubAddress;
      text += " ; ";
      std::string drivers;
      for (auto [bit, name] : {std::pair{1, "NDIS"}, std::pair{2, "COM"}, std::pair{4, "CAPI"}}) {
        // With no bit set, the part after the last semicolon stays empty.
        if (!(a.Drivers & bit)) continue;
        if (!drivers.empty()) drivers += " | ";
        drivers += name;
      }
      line("Entry %zu: %s", k + 1, (text + drivers).c_str());
    }
  }
  line("\n\n     #############################################\n\n");
}

// ---- COM ports ----

std::vector<std::string> CConfigUtil::PhysicalComPorts(const char* logPrefix) {
  // Returns the ports the system has found, in the order the registry lists them. The list is
  // empty when the key cannot be opened.
  Log("LoadParam", "%s -> Reg-Key: %s", logPrefix, kSerialMap);
  std::vector<std::string> ports;
  CRegStore reg;
  if (reg.Open(HKEY_LOCAL_MACHINE, kSerialMap, KEY_READ) != ERROR_SUCCESS) return ports;
  std::vector<std::string> names;
  reg.EnumValueNames(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string data;
    // The port name is the data of a value, while the value's own name is that of the device.
    // Entries that cannot be read or are empty are passed over, but still count in the numbers
    // logged below.
    if (reg.ReadString(names[i], data) != ERROR_SUCCESS || data.empty()) continue;
    if (data.size() > 199) data.resize(199);
    Log("LoadParam", "%s -> COM-Port %zu/%zu: %s", logPrefix, i + 1, names.size(), data.c_str());
    ports.push_back(data);
  }
  return ports;
}

// Looks through the ports of all controllers, so a name is taken no matter which one has it. The
// comparison is exact: "com3" does not match "COM3".
bool CConfigUtil::ModelUsesComPort(const std::string& name) const {
  if (!model_) return false;
  for (const auto& c : model_->Controllers)
    for (const auto& p : c.ComPorts)
      if (p.COMPort == name) return true;
  return false;
}

void CConfigUtil::GetNextPhysicalCOMPort(std::string& name) {
  std::vector<std::string> ports = PhysicalComPorts("GetNextPhysicalCOMPort");
  // Steps through the list one call at a time: with COM1 and COM3 present, an empty name becomes
  // COM1, COM1 becomes COM3, and COM3 becomes empty to mark the end. The check against the model
  // comes after the step.
  if (name.empty()) {
    name = ports.empty() ? std::string() : ports.front();
  } else {
    for (std::size_t i = 0; i < ports.size(); ++i) {
      if (ports[i] != name) continue;
      name = i + 1 < ports.size() ? ports[i + 1] : std::string();
      break;
    }
  }
  if (!name.empty() && ModelUsesComPort(name)) name.clear();
}

void CConfigUtil::GetNextFreeCOMPort(std::string& name) {
  DWORD os = model_ ? model_->GetOSType() : 0;
  // Windows 2000 and XP keep a bit map of the COM numbers in use. Other systems take the way
  // below, through the list of physical ports.
  if (os == OSTYPE_W2000 || os == OSTYPE_WXP) {
    CRegStore reg;
    if (reg.Open(HKEY_LOCAL_MACHINE, regpath::kComNameArbiter, KEY_READ) != ERROR_SUCCESS) return;
    BYTE db[32] = {};
    DWORD size = sizeof db;
    std::vector<BYTE> whole;
    if (reg.ReadRaw("ComDB", db, size) == ERROR_MORE_DATA) {
      // A longer bit map: its first 32 bytes.
      DWORD full = size;
      whole.resize(full);
      // ERROR_MORE_DATA means that the value is longer than db, so whole holds at least the 32
      // bytes copied here.
      if (reg.ReadRaw("ComDB", whole.data(), full) == ERROR_SUCCESS) std::memcpy(db, whole.data(), sizeof db);
    }
    // Cleared before the search, so that an empty name means that no number up to 63 is free.
    name.clear();
    // The map learns of ports added since the last save only with the next
    // one: those of the model are taken as well.
    for (unsigned number = 1; number <= kHighestComPort; ++number) {
      unsigned bit = number - 1;
      // Bit 0 belongs to COM1. For COM10 the bit is 9, which is mask 0x02 in byte 1; a set bit
      // means taken.
      if (db[bit / 8] & (1u << (bit % 8))) continue;
      if (ModelUsesComPort(Numbered("COM", number))) continue;
      name = Numbered("COM", number);
      return;
    }
    return;
  }
  std::vector<std::string> physical = PhysicalComPorts("GetNextFreeCOMPort");
  // Starts at 3, so COM1 and COM2 are not offered on this way, even when no port of that name is
  // found.
  for (unsigned n = 3; n <= kHighestComPort; ++n) {
    std::string candidate = Numbered("COM", n);
    Log("LoadParam", "GetNextFreeCOMPort -> Check Port: %s", candidate.c_str());
    bool taken = ModelUsesComPort(candidate);
    // A candidate must be missing from both places, since the model may hold ports that are not in
    // the registry's list yet.
    for (const auto& p : physical) taken = taken || p == candidate;
    if (!taken) {
      name = candidate;
      return;
    }
  }
  name.clear();
}

bool CConfigUtil::AddCOMPort(DWORD controller, const ComPortEntry& port, const std::string& parametersKey,
                             DWORD& portNumber) {
  CRegStore reg;
  DWORD n = 0;
  // Takes the lowest key number that does not open: with Port1, Port2 and Port4 present the new
  // one is Port3. The loop ends as soon as n is set.
  for (DWORD i = 1; i <= kMaxPortKeys && !n; ++i) {
    if (reg.Open(HKEY_LOCAL_MACHINE, PortKeyPath(parametersKey, controller, Numbered("Port", i)), KEY_READ) !=
        ERROR_SUCCESS)
      n = i;
  }
  reg.Close();
  // n is still 0 when all 63 keys exist. Nothing has been written by then.
  if (!n) return false;
  std::string adapter = PortKeyPath(parametersKey, controller);
  Log("LoadParam", "AddCOMPort -> Open path: %s", adapter.c_str());
  if (reg.Open(HKEY_LOCAL_MACHINE, adapter, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
    // Also the driver's Parameters key, on a system that has none yet.
    if (reg.CreateKey(HKEY_LOCAL_MACHINE, adapter) != ERROR_SUCCESS) return false;
    Log("LoadParam", "AddCOMPort -> New path created: %s", adapter.c_str());
  }
  std::string key = Numbered("Port", n);
  // Created below the adapter key that was opened just above, and then opened itself, so that the
  // values land in the port's key and not in the adapter's.
  if (reg.CreateSubkey(key) != ERROR_SUCCESS) return false;
  Log("LoadParam", "AddCOMPort -> New path created: %s", key.c_str());
  if (reg.Open(HKEY_LOCAL_MACHINE, PortKeyPath(parametersKey, controller, key), KEY_ALL_ACCESS) != ERROR_SUCCESS)
    return false;
  Log("LoadParam", "AddCOMPort -> Create Port%u for Adapter%u", n, controller);
  // zelvcom refuses a port whose COMPort, MSN, CallerID or Protocol is missing.
  bool required = reg.WriteString("CallerID", port.CallerID) == ERROR_SUCCESS;
  Log("LoadParam", "AddCOMPort -> RegWrite CallerID: %s", port.CallerID.c_str());
  // The write stands before && required, so that it is carried out even when an earlier one
  // failed. With the two swapped, one failure would skip the writes after it.
  required = reg.WriteString("COMPort", port.COMPort) == ERROR_SUCCESS && required;
  Log("LoadParam", "AddCOMPort -> RegWrite COMPort: %s", port.COMPort.c_str());
  required = reg.WriteString("MSN", port.MSN) == ERROR_SUCCESS && required;
  Log("LoadParam", "AddCOMPort -> RegWrite MSN: %s", port.MSN.c_str());
  required = reg.WriteDword("Protocol", port.Protocol) == ERROR_SUCCESS && required;
  Log("LoadParam", "AddCOMPort -> RegWrite Protocol: %u", port.Protocol);
  // The results of this value and the next two are not looked at; a port is reported as added
  // without them.
  reg.WriteDword("Log", port.Log);
  Log("LoadParam", "AddCOMPort -> RegWrite Log: %u", port.Log);
  reg.WriteDword("NetcardNumber", port.NetcardNumber);
  Log("LoadParam", "AddCOMPort -> RegWrite NetcardNumber: %u", port.NetcardNumber);
  reg.WriteDword("Enable", port.Enable);
  Log("LoadParam", "AddCOMPort -> RegWrite Enable: %u", port.Enable);
  // The modem texts go into a subkey of their own, which exists for this protocol alone. If it
  // cannot be created they are skipped, and the return value does not change.
  if (port.Protocol == kComProtocolAutoPort && reg.CreateSubkey("MC") == ERROR_SUCCESS) {
    Log("LoadParam", "AddCOMPort -> New path created: MC");
    const std::pair<const char*, const std::string*> texts[] = {
        {"ModemComPort", &port.ModemComPort},       {"ModemResetString", &port.ModemResetString},
        {"ModemInitString", &port.ModemInitString}, {"ModemDialPrefix", &port.ModemDialPrefix},
        {"ModemDialString", &port.ModemDialString}, {"GSMComPort", &port.GSMComPort},
        {"GSMResetString", &port.GSMResetString},   {"GSMInitString", &port.GSMInitString},
        {"GSMDialPrefix", &port.GSMDialPrefix},     {"GSMDialString", &port.GSMDialString}};
    for (const auto& [value, text] : texts) {
      reg.WriteString(value, *text);
      // Compares addresses and not texts, so another field with the same content does not take
      // this branch.
      if (text == &port.ModemComPort)
        Log("LoadParam", "SaveComData -> RegWrite : ModemComPort %s", text->c_str());
      else
        Log("LoadParam", "SaveComData -> RegWrite %s: %s", value, text->c_str());
    }
  }
  reg.Close();
  // portNumber is set on success alone; the caller's value is otherwise unchanged.
  if (!required) return false;
  portNumber = n;
  return true;
}

// Finds the port by its COMPort value, because the number of its key says nothing about its COM
// number. True means that the key itself was deleted.
bool CConfigUtil::DeleteCOMPort(DWORD controller, const std::string& portName, const std::string& parametersKey) {
  CRegStore reg;
  std::string adapter = PortKeyPath(parametersKey, controller);
  std::vector<std::string> keys;
  reg.EnumSubkeys(HKEY_LOCAL_MACHINE, adapter, keys);
  // No subkeys and no adapter key at all look the same here, and both count as failure.
  if (keys.empty()) {
    Log("LoadParam", "DeleteCOMPort -> No COM-Ports for Adapter%u found in Registry", controller);
    return false;
  }
  Log("LoadParam", "DeleteCOMPort -> Number of COM-Ports for Controller%u: %zu", controller, keys.size());
  for (const auto& k : keys) {
    std::string path = adapter + "\\" + k;
    Log("LoadParam", "DeleteCOMPort -> Open Key: %s", path.c_str());
    // A key that cannot be opened is passed over, so that it does not hide the wanted port behind
    // it.
    if (reg.Open(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS) != ERROR_SUCCESS) continue;
    std::string name;
    LONG rc = reg.ReadString("COMPort", name);
    Log("LoadParam", "DeleteCOMPort -> Read COM-Port returned: %d, Name: %s, Port to delete: %s", rc, name.c_str(),
        portName.c_str());
    if (name != portName) continue;
    CRegStore mc;
    // The subkey goes first, since Windows NT and its successors refuse to delete a key that still
    // has subkeys. A port without one goes straight on to its own values.
    if (mc.Open(HKEY_LOCAL_MACHINE, path + "\\MC", KEY_ALL_ACCESS) == ERROR_SUCCESS) {
      LONG deleted = mc.DeleteAllValues();
      Log("LoadParam", "DeleteCOMPort -> DeleteAllValues returned: %d", deleted);
      // Stopping here leaves the port's own values in place, so its name can still be found by
      // another call.
      if (deleted) return false;
      // Closed before it is deleted, because a deleted key lingers until its last handle is
      // closed.
      mc.Close();
      deleted = mc.DeleteKey(HKEY_LOCAL_MACHINE, path + "\\MC");
      Log("LoadParam", "DeleteCOMPort -> DeleteKey '%s' returned: %d", (path + "\\MC").c_str(), deleted);
      if (deleted) return false;
    }
    LONG deleted = reg.DeleteAllValues();
    Log("LoadParam", "DeleteCOMPort -> DeleteAllValues returned: %d", deleted);
    if (deleted) return false;
    reg.Close();
    deleted = reg.DeleteKey(HKEY_LOCAL_MACHINE, path);
    Log("LoadParam", "DeleteCOMPort -> DeleteKey '%s' returned: %d", path.c_str(), deleted);
    // Ends with the first key of that name; keys after it are not examined.
    return deleted == ERROR_SUCCESS;
  }
  return false;
}

void CConfigUtil::UpdatePotsMsnList(int index) {
  ControllerSettings* s = model_ ? model_->ControllerAt(index) : nullptr;
  if (!s) return;
  // Replaces the whole list with a single entry. An empty PotsMsn gives one empty string and not
  // an empty list, so the printout counts 1.
  s->MsnPots.assign(1, s->PotsMsn);
}
