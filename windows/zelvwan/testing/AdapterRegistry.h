#pragma once
// Writes the registry of one zelvwan adapter the way installation and the
// control panel leave it, in the machine's layout (Windows 2000: the
// network class instance with "VendorSpecific" and controller keys; NT 4:
// the Parameters key of the service instance with "VendorSpec" and the
// "0" key with line keys and ports). Tests change single values afterwards
// through the keys it returns.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/Hive.h"
#include "platform/world/Machine.h"

namespace zelvwan::testing {

struct LineSettings {
  std::string phoneNumber;  // IsdnPhoneNumber (empty: not written)
  std::string subaddress;   // IsdnSubaddress, Windows 2000
  std::string spid;         // IsdnSpid, Windows 2000
};

struct ControllerSettings {
  std::vector<std::string> msns;       // IsdnMultiSubscriberNumbers (2000) or Port MSN1 … (NT 4)
  std::vector<std::uint32_t> lineCounts;  // NT 4: LineCount1 …
  std::vector<std::string> capiMsns;   // CapiMSNs (written when not empty)
  std::vector<LineSettings> lines;     // line keys 0 and 1 (2000), US switch types
  std::vector<std::pair<std::string, std::string>> msnSpids;  // the MSN subkey (US switch types)
  bool writeMsnKey = true;             // US switch types: create the MSN subkey
  std::uint32_t bChannelProtocol = 1;
  std::uint32_t ptp = 0;
  std::uint32_t accessControl = 0;
  std::uint32_t accessControlLog = 0;
  std::uint32_t dropMlpOnCw = 0;
  std::optional<std::uint32_t> singleCallerIdFlag;
  std::optional<std::string> singleCallerIdNr;
};

struct AdapterSettings {
  std::uint32_t netcardNumber = 1;
  std::uint32_t cardFamily = 7;
  std::uint32_t cardType = 1;
  std::uint32_t wanEndPoints = 2;
  std::uint32_t controllers = 1;
  std::uint32_t intrBufferCnt = 16;
  // Windows 2000: the bit mask; NT 4: the D-channel protocol number.
  std::optional<std::uint32_t> isdnSwitchType;
  std::uint32_t busNumber = 0;
  std::uint32_t slotNumber = 0;
  std::uint32_t logBufSize = 64 * 1024;
  std::uint32_t logMask = 0x0000000B;
  std::uint32_t codepage = 0x407;
  std::string mediaType = "isdn";
  std::string deviceName = "Vintorra USB";
  std::optional<std::uint32_t> checkForHangTimeout;
  std::optional<std::uint32_t> disableAutoRecovery;
  std::optional<std::uint32_t> autoRecoveryTimeOut;
  std::vector<ControllerSettings> controllerSettings;  // missing ones take the defaults
};

struct AdapterKeys {
  emu::registry::KeyPtr main;    // the adapter's configuration key
  emu::registry::KeyPtr vendor;  // VendorSpecific (2000) or VendorSpec (NT 4)
  emu::registry::KeyPtr sub0;    // "0"
  emu::registry::KeyPtr sub0Vendor;  // NT 4: "0\VendorSpec"
  std::vector<emu::registry::KeyPtr> controllerVendor;  // per controller: "c-1\VendorSpecific" (2000) or "Port<c>" (NT 4)
};

// The NT 4 adapter instances are the services "ZelvanourWAN1", "ZelvanourWAN2", ...
inline constexpr const char* kNt4InstanceName = "ZelvanourWAN";

// Instance `index` of the service "zelvwan" on the machine.
AdapterKeys WriteAdapterRegistry(emu::Machine& machine, unsigned index, const AdapterSettings& settings);

}  // namespace zelvwan::testing
