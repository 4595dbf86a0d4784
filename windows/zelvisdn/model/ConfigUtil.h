#pragma once
// The base of the configuration model, also used by the pages as their
// link to it: the applet's version, the operating-system texts, the
// settings printout, the COM-port operations on zelvcom's registry tree and
// the configuration requests to the drivers.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/Win32Types.h"
#include "windows/zelvisdn/model/ConfigRequests.h"
#include "windows/zelvisdn/model/ModelRecords.h"

class CComboBox;
class CConfigApp;
class DataBrowser;
struct ControllerSettings;

// The MSN lists of a controller, and the driver bits of the MSN bookkeeping.
constexpr int kMsnListAll = 255;  // the SPID/MSN pairs of the line
constexpr int kMsnListCapi = 1;
constexpr int kMsnListNdis = 2;
constexpr int kMsnListCom = 4;
constexpr int kMsnListTapi = 8;
constexpr int kMsnListPots = 16;
constexpr DWORD kDriverCapi = 1;
constexpr DWORD kDriverNdis = 2;
constexpr DWORD kDriverCom = 4;

// An MSN as a list shows it has its first "|" as "-"; StoredMsnForm turns
// the first "-" back into "|".
std::string DisplayMsnForm(std::string msn);
std::string StoredMsnForm(std::string msn);

// The boot-ROM image checks: the USB image's version (three characters
// joined by dots) and the router image's checksum.
bool CheckUsbBootRomImage(const std::uint8_t* image, std::size_t size, std::string& version);
bool CheckRouterBootRomImage(const std::uint8_t* image, std::size_t size);

class CConfigUtil {
 public:
  CConfigUtil() = default;
  virtual ~CConfigUtil() = default;

  // Remembers the model and the application, then reads the applet's version.
  void InitConfigUtil(DataBrowser* model);
  DataBrowser* Model() const { return model_; }
  CConfigApp* App() const { return app_; }
  const std::string& CplVersion() const { return cplVersion_; }

  // ---- configuration requests ----
  // One block to the ZelvCAPI device; returns when the drivers have
  // completed it. error: 0, or the Win32 error (0 as well without a handle).
  bool SendIOCTLFunction(const CConfigRequest& block, DWORD& error);
  bool SendConfigStart(WORD controller, DWORD& error);
  bool SendConfigStop(WORD controller, DWORD& error);
  // A request whose block comes back with the driver's answer in it.
  bool SendAndReadBack(CConfigRequest& block, DWORD& error);
  // Deletes a route in the router of the controller at index (0-based);
  // true only when the request went through and the result word is 0.
  bool RoutingDelete(int index, WORD routeNumber, WORD& result);

  // ---- device operations (controller numbers from 1) ----
  // How long a request may stay with the driver: then it is cancelled.
  static constexpr DWORD kDeviceAnswerTimeoutMs = 120000;
  // Returns when the driver has completed the reset, or after the time-out.
  void ResetController(int controller);
  // Checks the boot ROM and writes the image into it when it may and must;
  // every outcome is reported to the user here.
  void UpdateBootRom(int controller);
  // The image file for the adapter id on this system; true when it opens.
  bool GetBootRomImagePath(DWORD adapterId, std::string& path) const;
  // Connects (or drops) a router line; info is the driver's CAPI info word.
  bool RoutingDial(int controller, WORD lineId, WORD& info, bool connect);
  bool GetRoutingState(int controller, WORD lineId, bool& connected);
  // True when the counters are valid (result word 0); copied in any case.
  bool GetAccountState(int controller, WORD lineId, DWORD counters[4]);
  bool AccountReset(int controller, WORD lineId, WORD& result);

  // ---- texts and the printout ----
  void GetOSNameText(std::string& text) const;
  void GetOSVersionText(std::string& text) const;
  // Asks for a file name and writes the printout there.
  void PrintSettings();
  // Without a file (INVALID_HANDLE_VALUE) the lines go to the activity log.
  void PrintGeneralSettings(HANDLE file);
  void PrintControllerSettings(int index, HANDLE file);
  void PrintAccessControl(int index, HANDLE file);

  // ---- COM ports ----
  void GetNextPhysicalCOMPort(std::string& name);
  void GetNextFreeCOMPort(std::string& name);
  // Adds the key Adapter<controller>\Port<n> below P with the port's values.
  bool AddCOMPort(DWORD controller, const ComPortEntry& port, const std::string& parametersKey, DWORD& portNumber);
  bool DeleteCOMPort(DWORD controller, const std::string& portName, const std::string& parametersKey);

  // ---- selection lists (controller indexes from 0) ----
  int FillControllerCombo(CComboBox& combo);
  // With dash, "------" first; then the list's MSNs as shown to the user.
  int FillMsnCombo(CComboBox& combo, int index, int kind, bool withDash);
  void FillBChannelProtocolCombo(int index, CComboBox& combo);
  // 2000/XP: the protocols the adapter's "IsdnSwitchTypes" offers; other
  // systems: by the adapter, each entry with its protocol index as item data.
  int FillDChannelProtocolArray(int index, CComboBox& combo);
  int GetDChannelProtocolIndex(int index, DWORD value, CComboBox& combo);
  DWORD GetDChannelProtocolFromIndex(int listIndex, CComboBox& combo);

  // ---- MSN bookkeeping ----
  void UpdateComMsnList(int index);
  void UpdateNdisMsnList(int index);
  // The POTS list becomes the single PotsMsn (also when it is empty).
  void UpdatePotsMsnList(int index);
  void UpdateMsnLists(int index);
  // The drivers (kDriver... bits) other than the list kind being edited
  // that take calls on the MSN.
  DWORD GetIncomingConfigForMsn(int index, int kind, const std::string& msn);
  // Asks whether an MSN in use elsewhere is to be removed there.
  void CheckMsnInUse(int index, int kind, const std::string& msn);
  void RemoveMsnFromDrivers(int index, DWORD bits, const std::string& msn);
  // Changes an MSN (stored form) everywhere; an empty new one deletes it.
  void ReplaceMsn(int index, const std::string& oldMsn, const std::string& newMsn);

  // An activity-log line of level 1 through the application (with Trace on).
  void Log(const char* category, const char* format, ...) const __attribute__((format(printf, 3, 4)));

 protected:
  DataBrowser* model_ = nullptr;
  CConfigApp* app_ = nullptr;
  std::string cplVersion_;

 private:
  bool Request(CConfigRequest& block, bool readBack, DWORD& error);
  // Waits in 250 ms steps (repainting the windows when asked) for an
  // overlapped request; after the time-out it cancels the request, waits for
  // the driver to let go of it, and fails with ERROR_TIMEOUT.
  bool WaitForRequest(HANDLE device, OVERLAPPED& ov, DWORD& bytes, bool repaint, DWORD& error);
  // Reset and boot-ROM update: the request stays pending until the card is ready.
  bool SendLongRunning(HANDLE device, std::uint8_t* block, DWORD length, DWORD& error);
  HANDLE Device() const;
  bool HaveDevice(WORD fctn) const;  // logs the missing handle
  const ControllerEntry* EntryOf(int controller) const;
  bool TwoThousandOrXP() const;
  std::string DChannelProtocolName(DWORD index) const;
  static std::vector<std::string>* MsnList(ControllerSettings& s, int kind);
  std::vector<std::string> PhysicalComPorts(const char* logPrefix);
  bool ModelUsesComPort(const std::string& name) const;
};
