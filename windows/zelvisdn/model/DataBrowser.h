#pragma once
// The configuration model: every setting of every controller, the system
// facts, the sharing settings and the SMS centres, with the load and save
// sequences. The three variants keep the registry layouts of Windows NT 4,
// 2000/XP and 95/98.
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/Registry.h"
#include "windows/zelvisdn/model/CapiLib.h"
#include "windows/zelvisdn/model/ConfigUtil.h"
#include "windows/zelvisdn/model/Exceptions.h"
#include "windows/zelvisdn/model/ModelRecords.h"
#include "windows/zelvisdn/pages/DeviceOperations.h"

class CConfigApp;
class CRegStore;

// Registry keys of every variant (below HKEY_LOCAL_MACHINE).
namespace regpath {
inline constexpr const char* kServices = "System\\CurrentControlSet\\Services";
inline constexpr const char* kNetClass = "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
inline constexpr const char* kNet9x = "System\\CurrentControlSet\\Services\\Class\\Net";
inline constexpr const char* kMsnTree = "SOFTWARE\\Zelvanour\\MSN";
inline constexpr const char* kVinShareClient = "SOFTWARE\\Zelvanour\\VinShare Client";
inline constexpr const char* kVinShareService = "System\\CurrentControlSet\\Services\\VinShare\\Parameters";
inline constexpr const char* kComDriverNT = "System\\CurrentControlSet\\Services\\ZelvanourCOM\\Parameters";
inline constexpr const char* kComDriverW2K = "System\\CurrentControlSet\\Services\\ZelvCOM\\Parameters";
inline constexpr const char* kComNameArbiter = "System\\CurrentControlSet\\Control\\COM Name Arbiter";
inline constexpr const char* kSms = "SOFTWARE\\Zelvanour\\SMS";
}  // namespace regpath

class DataBrowser : public CConfigUtil, public IDeviceOperations {
 public:
  explicit DataBrowser(CConfigApp* app);
  ~DataBrowser() override;

  // ---- what the wait and progress dialogs run ----
  void UpdateBootRom(int controller) override { CConfigUtil::UpdateBootRom(controller); }
  void ResetController(int controller) override { CConfigUtil::ResetController(controller); }
  BOOL RoutingDial(int controller, WORD lineId, WORD* info, BOOL connect) override;
  using CConfigUtil::RoutingDial;

  // ---- members ----
  CControllerUtil& ControllerUtil() { return capi_; }
  const CControllerUtil& ControllerUtil() const { return capi_; }
  CConfigApp* Application() const { return application_; }
  BYTE ConfigPossible = 1;
  DWORD IsdnSwitchTypes = 0;
  HANDLE DeviceHandle() const { return device_; }
  std::string DriverVersion;
  std::string DriverDate;
  DWORD InstalledProducts = 0;  // kProductSharingServer, kProductSharingClient
  std::vector<NetcardKeyEntry> NetcardKeys;
  SystemInfo System;
  VinShareSettings VinShare;
  std::vector<ControllerSettings> Controllers;  // entry n-1 is the n-th listed controller
  DWORD ChargeUnitPrice = 0;
  std::vector<SmsCentreEntry> SmsCentres;
  BYTE SmsLoaded = 0;
  BYTE RestartRequired = 0;  // a page changed what takes effect only after a restart
  // Versions of the drivers and the firmware, as the information pages show them.
  WORD WanDriverVersion[4] = {};
  WORD CapiDriverVersion[4] = {};
  WORD ComDriverVersion[4] = {};
  std::string FirmwareVersion;

  // ---- operations ----
  void FillSystemInfo();
  DWORD GetOSType() const { return System.OSType; }
  // Whether the controller's lines need SPIDs (the United States protocols).
  bool UsesSpid(int index) const;
  bool IsProductInstalled(DWORD mask) const { return (InstalledProducts & mask) != 0; }
  // Settings of the controller at index (0-based), null when there is none.
  ControllerSettings* ControllerAt(int index);

  // ---- the per-variant operations ----
  virtual bool SaveRoutingData(int index, const std::string& keyName, const RoutingEntry& route, bool isNew);
  virtual bool DeleteRoutingData(int index, const std::string& keyName, int routeId, WORD& result);
  virtual void GetNetcardKeys() {}
  virtual void LoadParams();
  virtual void LoadControllerDataFromRegistry() {}
  virtual void DriverInfoFromRegistry() {}
  virtual void LoadComData(ControllerSettings&) {}
  virtual void LoadNdisData(ControllerSettings&) {}
  virtual void LoadControllerExtras(ControllerSettings&) {}
  // Writes everything and pushes it to the drivers; a CDataException is
  // shown here and gives false (nothing is written when the rights are missing).
  virtual bool SaveParams();
  virtual void SaveRegistryData(ControllerSettings&) {}
  // Writes ZelvAccess.ctl and pushes each controller's rules; an entry the
  // driver cannot read keeps the old file (a message says which).
  virtual void SaveAccData();
  virtual void SaveVSServerData();
  virtual void SaveVSClientData();
  virtual void SaveNdisData(ControllerSettings&) {}
  virtual void SaveComData(ControllerSettings& c, const std::string& parametersKey);
  virtual void SaveControllerComData(ControllerSettings&) {}
  // Only once the centres were loaded or imported: the registry, then CFG_FCTN_SMS.
  virtual void SaveSmsData();
  // The COM-port page's add and remove of one port in zelvcom's tree and
  // in the system's records of taken COM names. The port to delete leaves
  // the controller's ComPorts here as well.
  virtual bool DeleteCOMPort(DWORD, const std::string&) { return false; }
  virtual bool AddCOMPort(DWORD, const ComPortEntry&, DWORD&) { return false; }
  using CConfigUtil::AddCOMPort;
  using CConfigUtil::DeleteCOMPort;
  virtual bool IsZelvNetInstalled() { return false; }
  virtual void FillControllerInfoFromRegistry(ControllerSettings&) {}
  virtual void GetIOCTLHandle() {}
  virtual void SaveCapiMsnForDrv(ControllerSettings&) {}

  // ---- the load sequence's parts ----
  void GetCapiData();
  // refused: set when the driver would not tell this user (no administrator).
  bool CheckControllerLock(bool* refused = nullptr);
  void LoadAccData();
  // The centres of the registry; without the SMS key (and when allowed)
  // the import of ZelvSMSC.ctl. Returns the number of centres.
  int LoadSmsData(bool importAllowed);
  void ImportSmsCentres();
  bool WriteSmsCentreKey(const std::string& smsKey, DWORD n, const std::string& prefix, const std::string& smsc,
                         DWORD protocol, const std::string& comment);
  // CFG_FCTN_SMS from the model's list (its first 39 centres).
  void PushSmsData();
  std::string AccessFilePath() const;  // ZelvAccess.ctl in the drivers folder

  // ---- MSN tree, COM-port tree, sharing settings ----
  void LoadMsnData(ControllerSettings& c);
  void CreateMsnKeyTree(DWORD controller);
  void SaveMsnTree(ControllerSettings& c);
  void SaveAllMsnData(ControllerSettings& c);
  void SaveMsnData(DWORD controller, const std::string& subkey, const std::vector<std::string>& list);
  void LoadRegCOM(ControllerSettings& c, const std::string& parametersKey);
  void LoadVSClientData();
  void LoadVSServerData();

 protected:
  // The index of a record of the controller list.
  int IndexOf(const ControllerSettings& c) const { return static_cast<int>(&c - Controllers.data()); }
  bool NativeCapi() const;
  // A controller whose adapter key is unknown is neither read nor written.
  bool HasAdapterKey(const ControllerSettings& c, const char* who) const;
  // The caller number a controller's outgoing lines and ports present.
  static const std::string& EffectiveCallerId(const ControllerSettings& c, const std::string& own);
  void ReadRoutes(CRegStore& key, const std::string& routeValue, const std::string& commentValue, bool backslashForm,
                  ControllerSettings& c);
  // Rebuilds Route and Comment of the key from the controller's routes.
  void WriteRoutes(CRegStore& key, const std::string& routeValue, const std::string& commentValue, bool backslashForm,
                   const ControllerSettings& c);
  // The common part of route changes: request to the router, then the key.
  bool ChangeRoute(int index, CRegStore& key, const std::string& routeValue, const std::string& commentValue,
                   bool backslashForm, const RoutingEntry& route, bool isNew);
  bool RemoveRoute(int index, CRegStore& key, const std::string& routeValue, const std::string& commentValue,
                   bool backslashForm, int routeId, WORD& result);
  bool Send(const CConfigRequest& request, DWORD* error = nullptr);
  // Removes the port of that name from the controller's ComPorts.
  void ForgetComPort(DWORD controller, const std::string& portName);
  // The values every variant keeps per controller port: B-channel
  // protocol, PTP, single caller number, access control and call bumping;
  // the 95/98 form as decimal texts with a prefix. Writing sends
  // CFG_FCTN_BPROT and CFG_FCTN_DROP_CW with them.
  void ReadPortValues(CRegStore& key, ControllerSettings& c, const std::string& prefix = {}, bool asText = false);
  void WritePortValues(CRegStore& key, ControllerSettings& c, const std::string& prefix = {}, bool asText = false);
  // "MSN%d"/"SPID%d" of the MSN list into a key whose old values go first.
  void WriteSpidPairs(CRegStore& key, const ControllerSettings& c);
  // Deletes every value named prefix and a number, for each prefix.
  void DeleteNumberedValues(CRegStore& key, std::initializer_list<std::string> prefixes);
  // The texts that fit a multi-string of the drivers' buffer of `bytes`.
  std::vector<std::string> FitMultiString(const std::vector<std::string>& list, const char* what) const;
  // Opens the configuration device at path (once; the handle is kept).
  void OpenConfigDevice(const std::string& path, DWORD access, const char* logFormat);
  HANDLE device_ = INVALID_HANDLE_VALUE;

 private:
  void SaveController(ControllerSettings& c);
  void CheckSaveRights();
  CRegStore& OpenMsnKeyForWriting(CRegStore& reg, DWORD controller, const char* subkey);
  void ShowDataException(const CDataException& e);

  CControllerUtil capi_;
  CConfigApp* application_;
};

class DataBrowserNT4 : public DataBrowser {
 public:
  using DataBrowser::DataBrowser;
  bool DeleteCOMPort(DWORD controller, const std::string& portName) override;
  bool AddCOMPort(DWORD controller, const ComPortEntry& port, DWORD& portNumber) override;
  using DataBrowser::AddCOMPort;
  using DataBrowser::DeleteCOMPort;
  bool SaveRoutingData(int index, const std::string& keyName, const RoutingEntry& route, bool isNew) override;
  bool DeleteRoutingData(int index, const std::string& keyName, int routeId, WORD& result) override;
  void GetNetcardKeys() override;
  void LoadParams() override;
  void LoadControllerDataFromRegistry() override;
  void DriverInfoFromRegistry() override;
  void LoadComData(ControllerSettings& c) override;
  void LoadNdisData(ControllerSettings& c) override;
  void SaveRegistryData(ControllerSettings& c) override;
  void SaveNdisData(ControllerSettings& c) override;
  void SaveControllerComData(ControllerSettings& c) override;
  bool IsZelvNetInstalled() override;
  void FillControllerInfoFromRegistry(ControllerSettings& c) override;
  void GetIOCTLHandle() override;
  void BrowseRASLines(ControllerSettings& c);

 private:
  std::string PortKey(const ControllerSettings& c, const std::string& keyName) const;
};

class DataBrowserW2K : public DataBrowser {
 public:
  using DataBrowser::DataBrowser;
  bool DeleteCOMPort(DWORD controller, const std::string& portName) override;
  bool AddCOMPort(DWORD controller, const ComPortEntry& port, DWORD& portNumber) override;
  using DataBrowser::AddCOMPort;
  using DataBrowser::DeleteCOMPort;
  bool SaveRoutingData(int index, const std::string& keyName, const RoutingEntry& route, bool isNew) override;
  bool DeleteRoutingData(int index, const std::string& keyName, int routeId, WORD& result) override;
  void GetNetcardKeys() override;
  void LoadParams() override;
  void DriverInfoFromRegistry() override;
  void LoadComData(ControllerSettings& c) override;
  void LoadNdisData(ControllerSettings& c) override;
  void SaveRegistryData(ControllerSettings& c) override;
  void SaveNdisData(ControllerSettings& c) override;
  void SaveControllerComData(ControllerSettings& c) override;
  bool IsZelvNetInstalled() override;
  void FillControllerInfoFromRegistry(ControllerSettings& c) override;
  void GetIOCTLHandle() override;
  void SaveCapiMsnForDrv(ControllerSettings& c) override;

 private:
  // C\R\<0 or 1>: the controller's key of its adapter instance.
  std::string ControllerKey(const ControllerSettings& c) const;
};

class DataBrowserW9x : public DataBrowser {
 public:
  using DataBrowser::DataBrowser;
  bool DeleteCOMPort(DWORD controller, const std::string& portName) override;
  bool AddCOMPort(DWORD controller, const ComPortEntry& port, DWORD& portNumber) override;
  using DataBrowser::AddCOMPort;
  using DataBrowser::DeleteCOMPort;
  // The serial device map's value and a root-enumerated "ports" instance for the port.
  void CreateW9xComRegValue(const std::string& portName);
  bool SaveRoutingData(int index, const std::string& keyName, const RoutingEntry& route, bool isNew) override;
  bool DeleteRoutingData(int index, const std::string& keyName, int routeId, WORD& result) override;
  void GetNetcardKeys() override;
  void LoadParams() override;
  void DriverInfoFromRegistry() override;
  void LoadComData(ControllerSettings& c) override;
  void LoadNdisData(ControllerSettings& c) override;
  void SaveRegistryData(ControllerSettings& c) override;
  void SaveNdisData(ControllerSettings& c) override;
  void SaveControllerComData(ControllerSettings& c) override;
  bool IsZelvNetInstalled() override;
  void FillControllerInfoFromRegistry(ControllerSettings& c) override;
  void GetIOCTLHandle() override;

 private:
  std::string AdapterKey() const;  // N\R of the first adapter key
  const char* Prefix(const ControllerSettings& c) const;  // "PortB." on the second port, else "PortA."
};

// An access-control entry that zelvwan reads as written: a number of at
// most 21 digits or "?" (or "<>", a caller without number), a subaddress
// of at most 21 of them.
bool IsStorableAclEntry(const AclEntry& e);
// A line of the control files without its leading blanks, its comment
// (from "#") and its trailing blanks.
std::string CleanTextLine(std::string line);
// The lines of a text file (CR LF or LF); false when it cannot be opened.
bool ReadTextFileLines(const std::string& path, std::vector<std::string>& lines);

// The model for the operating-system type (1 to 5); none for any other.
std::unique_ptr<DataBrowser> CreateDataBrowser(int osType, CConfigApp* app);

// Sends the user-defined control code 129 to the sharing service "VinShare";
// reports nothing.
void NotifyVinShareServer(void* unused);

// The first line of a controller: 2 on the second port of a two-port
// adapter, 0 otherwise.
DWORD FirstLineOf(const ControllerSettings& c);
bool IsSecondPort(const ControllerSettings& c);
// A name and a decimal number: "MSN3", "COM12", "Port1".
std::string Numbered(const char* name, unsigned long long number);
// The four-digit name of a network class instance ("0003").
std::string InstanceName(int number);
