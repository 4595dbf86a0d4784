#pragma once
// The base of the configuration model, also used by the pages as their
// link to it: the applet's version, the operating-system texts, the
// settings printout, the COM-port operations on zelvcom's registry tree and
// the configuration requests to the drivers.
#include <string>

#include "platform/win32/Win32Types.h"
#include "windows/zelvisdn/model/ConfigRequests.h"

class CConfigApp;
class DataBrowser;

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

  // ---- MSN lists ----
  // The POTS list becomes the single PotsMsn (also when it is empty).
  void UpdatePotsMsnList(int index);

  // An activity-log line of level 1 through the application (with Trace on).
  void Log(const char* category, const char* format, ...) const __attribute__((format(printf, 3, 4)));

 protected:
  DataBrowser* model_ = nullptr;
  CConfigApp* app_ = nullptr;
  std::string cplVersion_;

 private:
  bool Request(CConfigRequest& block, bool readBack, DWORD& error);
  std::vector<std::string> PhysicalComPorts(const char* logPrefix);
  bool ModelUsesComPort(const std::string& name) const;
};
