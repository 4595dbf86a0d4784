#pragma once
// The maker's Mac driver bundles and kernel extensions as they stand on an
// emulated Mac: "ZelvanourISDN.bundle" and "Fennowagon.bundle" (entry points
// "CAPI_Installed", "CAPI_Entry") and "FennowagonDSL.bundle"
// ("DSL_Installed", "DSL_GetStatus", "DSL_SetConfig") in
// /Library/Application Support, and the Info.plist files of
// "ZelvanourISDN.kext", "FennowagonDSL-A.kext" and "FennowagonDSL-B.kext".
//
// Parameter records are laid out big-endian, as on the PowerPC the bundles
// were built for; 32-bit address fields carry block handles
// (platform/macsys/BlockHandles.h). Each bundle's state is machine-local and
// guarded by a mutex: "CAPI_Entry" may be called from several threads, and a
// next-trace-line request (selector 12) blocks its caller until a line is
// there or the trace is switched off.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace emu {
class Machine;
namespace net {
class TcpEnd;
}
}

namespace sim::macbundles {

// Results the bundles give besides 0.
enum : std::int32_t {
  kErrNotInstalled = 1,
  kErrBadBlock = 0x1101,         // a block handle that does not resolve
  kErrIllegalController = 0x2002,
  kErrIllegalPort = 0x2003,
  kErrUnknownRequest = 0x2007,
  kErrTraceOff = 0x2008,         // next trace line while the trace is off
  kErrBadParameter = 0x2009,
};

struct ProfileSpec {
  std::uint16_t noControllers = 1;  // of a controller's own profile: present
  std::uint16_t bChannels = 2;
  std::uint32_t options = 0;
  std::uint32_t b1 = 0, b2 = 0, b3 = 0;
  std::array<std::uint32_t, 6> r{};
  std::array<std::uint32_t, 5> m{};
};

struct PortSpec {
  std::string name;    // selector 22 port name
  std::string suffix;  // selector 22 suffix; begins with the kind word ("MLPPP", "COM", "FAX", "POTS")
};

struct SerialChannel {
  std::uint8_t edss1Cause = 0, pppCause = 0, res1 = 0, state = 0;
  std::uint32_t tx = 0, rx = 0;
};

struct ControllerSpec {
  std::string controllerName, cardName, serialNumber, firmwareVersion, systemName;
  ProfileSpec profile;
  std::vector<PortSpec> ports;
  std::string sharingAddress1, sharingAddress2;  // selector 31
  std::array<SerialChannel, 8> channels{};       // selector 15, for every port
};

// A server selector 30 answers for. Without any, the bundle asks the
// server at the address on the world's LAN (sim/vinshare), when the
// machine is on it.
struct SharingServer {
  std::uint8_t address[4];
  std::uint16_t port;
  std::uint16_t kind;  // 0, 1 or 2
  std::uint32_t version1, version2;
  std::string name;
};

struct CapiBundleSpec {
  std::vector<ControllerSpec> controllers;
  std::string driverVersion = "2.0.5";  // selector 25
  std::string systemName = "Zelvanour";  // selector 24 for controller 0
  bool sharingAvailable = false;         // M5 bit 0 of the global profile
  std::uint32_t sharingState = 0;        // selector 33
  std::vector<SharingServer> servers;    // selector 30
  std::int32_t installedResult = 0;      // "CAPI_Installed"
  std::set<std::string> missingExports;  // entry points the bundle lacks
  bool answerEveryPort = false;          // selector 22 answers any port number
  bool unterminatedTexts = false;        // texts fill their whole field, without NUL
  int uploadBusyPolls = 2;               // selector 21 answers 6 this often before its final state
  bool uploadHangsAfterFirstImage = false;  // selector 21 answers 6 for ever once the first image is in
  // Selector 15 reports the bytes since its last answer (bit 0 of the
  // status's second word set) instead of the channels' rates.
  bool countsAmounts = false;
};

struct DslBundleSpec {
  std::int32_t installedResult = 0;
  std::uint8_t lineState = 2;  // byte 3 of the status block
  std::string driverVersion = "1.2.0";
  std::string firmwareVersion = "3.4.1";
  std::string bsdName = "en1";
  std::array<std::uint8_t, 6> mac{0x00, 0x30, 0x65, 0x12, 0x34, 0x56};
  std::uint16_t rate1 = 24, rate2 = 4;  // in units of 32 kbit/s
  std::uint32_t counter1 = 0, counter2 = 0;
  std::set<std::string> missingExports;
};

// What a bundle was asked and holds, for tests; lock Mutex() to read.
struct Request {
  std::uint32_t function;
  std::vector<std::uint8_t> block;  // the block as it came in
};

class CapiBundleState {
 public:
  std::mutex& Mutex() { return mutex_; }
  CapiBundleSpec& Spec() { return spec_; }
  const std::vector<Request>& Requests() const { return requests_; }
  std::size_t CountRequests(std::uint32_t selector) const;  // manufacturer requests with that selector

  // Trace lines the next selector-12 requests answer.
  void PushTraceLine(std::uint32_t flags, const std::string& text);
  void PushTraceLineLocked(std::uint32_t flags, const std::string& text);  // with Mutex() held
  bool TraceOn() const { return traceOn_; }
  std::uint32_t TracePreFilter() const { return preFilter_; }

  // The request with this selector gives this result from now on.
  void FailSelector(std::uint32_t selector, std::int32_t result);
  // The adapter's cable: unplugged, the bundle answers as without its
  // device (not installed, no controllers); plugged in again, as before.
  void Unplug();
  void PlugIn();
  bool Plugged() const { return !unplugged_; }
  void FailFunction(std::uint32_t function, std::int32_t result);
  void ClearFaults();

  struct Msn {
    std::string msn, sub, spid;
    std::uint16_t protocol, blockSize, accept;
  };
  std::optional<Msn> MsnOf(std::uint32_t controller, std::uint16_t port) const;
  const std::vector<std::string>* BlockedNumbers(std::uint32_t controller) const;
  const std::vector<std::uint8_t>& SharingConfig() const { return sharingConfig_; }  // selector 29 bytes 8..95
  // The sharing client's connection to its server after selector 29 with
  // sharing on: open while the server has the user logged on.
  bool SharingLoggedOn() const;
  const std::vector<std::uint8_t>& SerialOptions(std::uint32_t controller, std::uint16_t port) const;
  const std::vector<std::uint8_t>& UploadedImage(int image) const { return images_[image == 2 ? 1 : 0]; }

 private:
  friend struct CapiBundleAccess;
  std::mutex mutex_;
  CapiBundleSpec spec_;
  std::vector<Request> requests_;
  std::vector<std::pair<std::uint32_t, std::string>> traceLines_;
  bool traceOn_ = false;
  std::uint32_t preFilter_ = 0;
  std::map<std::uint32_t, std::int32_t> failingSelectors_, failingFunctions_;
  std::map<std::pair<std::uint32_t, std::uint16_t>, Msn> msns_;
  std::map<std::pair<std::uint32_t, std::uint16_t>, std::vector<std::uint8_t>> serialOptions_;
  std::map<std::uint32_t, std::vector<std::string>> blocked_;
  std::vector<std::uint8_t> sharingConfig_;
  std::shared_ptr<emu::net::TcpEnd> sharingLink_;
  std::array<std::vector<std::uint8_t>, 2> images_;
  int uploadPhase_ = 0;  // 0 idle, 1 first image, 2 first done, 3 second image, 4 second done
  bool unplugged_ = false;
  std::vector<ControllerSpec> pluggedControllers_;
  std::int32_t pluggedInstalledResult_ = 0;
  int busyLeft_ = 0;
};

class DslBundleState {
 public:
  std::mutex& Mutex() { return mutex_; }
  DslBundleSpec& Spec() { return spec_; }
  const std::vector<std::vector<std::uint8_t>>& Configs() const { return configs_; }  // DSL_SetConfig records
  std::int32_t& StatusResult() { return statusResult_; }
  std::int32_t& ConfigResult() { return configResult_; }

 private:
  friend struct DslBundleAccess;
  std::mutex mutex_;
  DslBundleSpec spec_;
  std::vector<std::vector<std::uint8_t>> configs_;
  std::int32_t statusResult_ = 0, configResult_ = 0;
};

// A line of the bundles' protocol trace, at most 255 characters:
// "HHH:MM:SS:mmm  CC TAGS#EE text" -- the time since the machine started,
// ':' in columns 3, 6 and 9, the controller in 15-16, the class tag in 18-21,
// '#' or a blank in 22, the error mark ("**", ".." or blanks) in 23-24.
std::string TraceLine(std::int64_t atNanoseconds, unsigned controller, std::string_view tag, std::string_view mark,
                      bool hash, std::string_view text);

// A present ISDN controller of the given card name ("card/vintorra_usb/SN#004711")
// with the usual protocols and the ports MLPPP, COM and FAX.
ControllerSpec IsdnController(const std::string& cardName, const std::string& controllerName);
CapiBundleSpec DefaultIsdnSpec();       // one USB adapter
CapiBundleSpec DefaultRouterSpec(int generation = 2);  // "card/fennowagon_II/SN#000000" or "card/fennowagon_I/..."

// Lays the bundle folder out on the machine's disk and installs its code.
void InstallIsdnBundle(emu::Machine& machine, const CapiBundleSpec& spec = DefaultIsdnSpec());
void InstallRouterBundle(emu::Machine& machine, const CapiBundleSpec& spec = DefaultRouterSpec());
void InstallDslBundle(emu::Machine& machine, const DslBundleSpec& spec = {});
CapiBundleState& IsdnBundle(emu::Machine& machine);
CapiBundleState& RouterBundle(emu::Machine& machine);
DslBundleState& DslBundle(emu::Machine& machine);

struct KextSpec {
  bool isdn = true;  // ZelvanourISDN.kext: personalities Brisotta, VintorraPCI, VintorraUSB (DChannelProto) and UserClient
  int dChannelProto = 1;
  bool dsl = true;  // FennowagonDSL-A.kext and FennowagonDSL-B.kext with the personality FennowagonDSL
};
void InstallKernelExtensions(emu::Machine& machine, const KextSpec& spec = {});

// The Fennowagon II on its USB serial line (a CDC modem): its USB device
// ("Product Name" "Fennowagon II") and serial client in the I/O registry,
// with the callout device path. Detach takes them away.
// The version a firmware image names after its first "$", up to a carriage
// return; empty when it names none. A router that took the image has that
// version from then on.
std::string FirmwareVersionIn(const std::vector<std::uint8_t>& image);

void AttachRouterSerial(emu::Machine& machine, const std::string& calloutDevice = "/dev/cu.usbmodem1a21");
void DetachRouterSerial(emu::Machine& machine);

}  // namespace sim::macbundles
