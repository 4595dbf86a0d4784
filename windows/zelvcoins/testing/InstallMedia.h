#pragma once
// The installation medium of the maker's adapters for tests and the lab:
// the INF "ZelvWAN.inf" (class Net, the models of the USB and PCI adapters,
// the files, the services, ZelvCoIns registered as the device's
// co-installer, the delete sections the co-installer uses) and the files it
// names, written into a folder of a machine's disk. The files only stand for
// the deliverables (the machine runs their installed modules): each holds
// its own name, and the miniport files say which build they are; the USB
// adapter's firmware image "VinUSBFW.bin" is a stand-in too, to be replaced
// where the card is to start.
#include <string>

#include "platform/world/Machine.h"

namespace zelvcoins::testing {

inline constexpr const char* kMediaFolder = "C:\\ZelvSetup";
inline constexpr const char* kVintorraUsbId = "USB\\VID_0A81&PID_1000";
inline constexpr const char* kVintorraPciId = "PCI\\VEN_10E8&DEV_8021";   // two controllers (family 1, type 20)
inline constexpr const char* kBrisottaId = "PCI\\VEN_10E8&DEV_8030";      // primary rate (family 3)
inline constexpr const char* kUsbMiniportText = "ZelvWAN.sys: miniport with USB support";
inline constexpr const char* kPlainMiniportText = "ZelvWAN.s_n: miniport without USB support";

std::string ZelvWanInf();
// Writes the INF and its files; the INF's Windows path.
std::string WriteInstallMedia(emu::Machine& machine, const std::string& folder = kMediaFolder);

}  // namespace zelvcoins::testing
