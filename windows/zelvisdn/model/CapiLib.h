#pragma once
// The CAPI library as the control panel sees it: "capi2032.dll" of the
// system folder, loaded at run time and bound by name as any CAPI
// application does, asked for its manufacturer, version, serial number and
// the profiles; and the list of controllers built from them.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/Win32Types.h"

constexpr std::size_t kCapiProfileSize = 64;

// Manufacturer flag of the installed CAPI.
enum CapiManufacturer : int {
  CAPI_NOT_LOADED = -1,
  CAPI_ZELVANOUR_LOCAL = 0,
  CAPI_ZELVANOUR_REMOTE = 1,  // the maker's library as a sharing client
  CAPI_FOREIGN = 2,
};

// Port kinds of a controller entry.
constexpr DWORD kPortSingle = 0;
constexpr DWORD kPortFirstOfTwo = 3;
constexpr DWORD kPortSecondOfTwo = 4;
constexpr DWORD kPortPrimaryRate = 10;
constexpr DWORD kPortForeign = static_cast<DWORD>(-2);
constexpr DWORD kPortNone = static_cast<DWORD>(-1);

constexpr DWORD kAdapterRouter = 0x00050001;

// One listed controller, in controller order.
struct ControllerEntry {
  DWORD Controller = 0;    // CAPI controller number (1 ...)
  DWORD AdapterIndex = 0;  // the physical adapter, from 1; both ports of a two-port adapter share it
  std::string Name;
  DWORD PortKind = kPortNone;
  DWORD AdapterID = 0;  // family x 65536 + type (0 for another maker's CAPI)
  std::array<std::uint8_t, kCapiProfileSize> Profile{};
  WORD NetcardNumber = 0;
  DWORD Channels = 0;  // 2, or 30 on a primary-rate adapter

  DWORD B1Protocols() const;
  DWORD B2Protocols() const;
  DWORD B3Protocols() const;
  DWORD Features() const;  // manufacturer-specific word at 52
};

class CCapiLib {
 public:
  CCapiLib() = default;
  // Unloads the library; a failure is logged, never raised.
  virtual ~CCapiLib();
  CCapiLib(const CCapiLib&) = delete;
  CCapiLib& operator=(const CCapiLib&) = delete;

  // Not load: no library, counts 0, returns 0. Otherwise loads and binds
  // (CapiException 1 when the library is missing, 2 to 6 for a missing
  // entry point), returns CAPI_INSTALLED's error, or 85 when the global
  // profile cannot be read.
  DWORD LoadCapi(bool load);
  // Reads a controller's profile and adds its B channels to the total;
  // CapiException with the CAPI error when it cannot be read.
  void GetProfile(DWORD controller, std::array<std::uint8_t, kCapiProfileSize>& profile);
  // CapiException 7 when the library cannot be unloaded; nothing when none is loaded.
  void FreeCapi();

  const std::string& GetCapiManufacturer() const { return manufacturer_; }
  std::string GetCapiVersionText() const;
  const std::string& GetSerialNumber() const { return serial_; }
  bool IsForeignCapi() const { return flag_ == CAPI_FOREIGN; }
  bool IsNativeCapi() const { return !IsForeignCapi(); }
  int ManufacturerFlag() const { return flag_; }
  DWORD ControllerCount() const { return controllerCount_; }
  DWORD BChannelCount() const { return bChannels_; }
  const std::string& DevicePath() const { return devicePath_; }
  void SetDevicePath(std::string path) { devicePath_ = std::move(path); }

 protected:
  DWORD controllerCount_ = 0;
  DWORD bChannels_ = 0;
  DWORD version_[4] = {};
  std::string manufacturer_, serial_;
  std::array<std::uint8_t, kCapiProfileSize> globalProfile_{};
  std::string devicePath_;
  int flag_ = CAPI_NOT_LOADED;
  HMODULE module_ = nullptr;

  using GetManufacturerFn = DWORD (*)(char*);
  using GetVersionFn = DWORD (*)(DWORD*, DWORD*, DWORD*, DWORD*);
  using GetSerialNumberFn = DWORD (*)(char*);
  using GetProfileFn = DWORD (*)(void*, DWORD);
  using InstalledFn = DWORD (*)();
  using RegisterFn = DWORD (*)(DWORD, DWORD, DWORD, DWORD, DWORD*);
  using ReleaseFn = DWORD (*)(DWORD);
  using PutMessageFn = DWORD (*)(DWORD, void*);
  using GetMessageFn = DWORD (*)(DWORD, void**);
  using WaitForSignalFn = DWORD (*)(DWORD);
  GetManufacturerFn getManufacturer_ = nullptr;
  GetVersionFn getVersion_ = nullptr;
  GetSerialNumberFn getSerialNumber_ = nullptr;
  GetProfileFn getProfile_ = nullptr;
  InstalledFn installed_ = nullptr;
  RegisterFn register_ = nullptr;
  ReleaseFn release_ = nullptr;
  PutMessageFn putMessage_ = nullptr;
  GetMessageFn getMessage_ = nullptr;
  WaitForSignalFn waitForSignal_ = nullptr;
};

class CControllerUtil : public CCapiLib {
 public:
  // 0, the error of LoadCapi, 85 when the global profile cannot be read, or
  // 0x1000 when there is no controller; CapiException from the loader.
  DWORD InitControllerUtil(bool load);

  const std::vector<ControllerEntry>& Entries() const { return entries_; }
  std::vector<ControllerEntry>& Entries() { return entries_; }
  // The entry of CAPI controller c; none for 0 or a controller not listed.
  const ControllerEntry* GetControllerEntry(DWORD c) const;

  // Fills name, port kind, channels and adapter index of an entry of the
  // maker's CAPI from its adapter id and netcard number. The numbering runs
  // over the entries in controller order: a first port waits for its
  // second, the next entry of the same adapter (netcard number).
  struct AdapterNumbering {
    DWORD next = 1;         // the running adapter number
    int pendingRow = -1;    // the adapter-table row of a first port waiting for its second
    WORD pendingNetcard = 0;
  };
  static void CompleteEntry(ControllerEntry& entry, AdapterNumbering& numbering);
  void AppendEntry(const ControllerEntry& entry) { entries_.push_back(entry); }
  void SetControllerCount(DWORD count) { controllerCount_ = count; }

  // Per CAPI controller number c (0 or false for a controller not listed).
  DWORD GetAdapterID(DWORD c) const;
  DWORD GetAdapterIndex(DWORD c) const;
  std::string GetControllerNameByNumber(DWORD c) const;
  static std::string GetControllerName(const ControllerEntry& e) { return e.Name; }
  WORD GetNetcardNumber(DWORD c) const;
  DWORD GetB1Protocols(DWORD c) const;
  DWORD GetB2Protocols(DWORD c) const;
  DWORD GetB3Protocols(DWORD c) const;
  DWORD GetPortKind(DWORD c) const;

  bool SupportsX75(DWORD c) const;
  bool SupportsFaxModem(DWORD c) const;
  bool SupportsV110(DWORD c) const;
  bool SupportsV120(DWORD c) const;
  bool SupportsX25(DWORD c) const;
  bool SupportsTOnline(DWORD c) const;
  bool SupportsChannelBundling(DWORD c) const;
  bool SupportsXVin(DWORD c) const { return SupportsChannelBundling(c); }
  bool SupportsAutoDetection(DWORD c) const;
  bool SupportsX75Bundling(DWORD c) const;
  bool HasRouterController() const;

 private:
  bool Has(DWORD c, DWORD b1, DWORD b2, DWORD b3) const;
  std::vector<ControllerEntry> entries_;
};
