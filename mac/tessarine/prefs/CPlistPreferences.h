#pragma once
// The per-port ISDN settings in the ISDN domain (any user, current host):
// Devices, an array of {DeviceName, Ports}, each port a dictionary of the
// port's settings with its Suffix (the port kind).
#include "mac/capibundle/CapiBundle.h"
#include "mac/capibundle/DeviceSetup.h"
#include "platform/cf/CFBase.h"

namespace tessarine {

// The port kind of a port name: the first of "MLPPP", "FAX", "COM", "POTS"
// it contains, or null. Loading, saving and the settings table use this one
// rule.
const char* PortKindOf(const capibundle::TDeviceSetup& setup);

class CPlistPreferences {
 public:
  explicit CPlistPreferences(capibundle::EBundleType bundle);
  ~CPlistPreferences();
  CPlistPreferences(const CPlistPreferences&) = delete;
  CPlistPreferences& operator=(const CPlistPreferences&) = delete;

  // Fills the port's record from its entry; where there is none the record
  // gets the defaults and the device's entries are made from the port cache.
  void LoadEntriesFromPlist(capibundle::TDeviceSetup* setup);
  // Writes the record into the port's entry; false when nothing was saved
  // (no Devices, no entry for the port, or the domain could not be written).
  bool SaveEntriesToPlist(capibundle::TDeviceSetup* setup);

  void GetAllEntries(CFDictionaryRef port, capibundle::TDeviceSetup* setup);
  // resetDChannel: a save of any port but POTS sets DChannelProtocol to 0.
  void SetAllEntries(CFMutableDictionaryRef port, const capibundle::TDeviceSetup* setup, bool resetDChannel = true);

  static bool GetSInt16Value(CFDictionaryRef dict, CFStringRef key, SInt16* value);
  static void SetSInt16Value(CFMutableDictionaryRef dict, CFStringRef key, SInt16 value);
  static bool GetBoolValue(CFDictionaryRef dict, CFStringRef key, SInt16* value);
  static bool GetBoolValue(CFDictionaryRef dict, CFStringRef key, UInt8* value);
  static void SetBoolValueFromShort(CFMutableDictionaryRef dict, CFStringRef key, SInt16 value);
  static void SetBooleanValue(CFMutableDictionaryRef dict, CFStringRef key, Boolean value);
  static bool GetStringValue(CFDictionaryRef dict, CFStringRef key, StringPtr text, std::size_t room);
  static void SetStringValue(CFMutableDictionaryRef dict, CFStringRef key, ConstStringPtr text, std::size_t maxChars);

 private:
  CFArrayRef ReadDevices();  // the stored Devices, kept in mDevices
  bool StoreDevices(CFArrayRef devices);
  void CreateDeviceEntries(const capibundle::TDeviceSetup& setup);
  void CreateAllDevices();

  capibundle::EBundleType mBundle;
  CFArrayRef mDevices = nullptr;
};

}  // namespace tessarine
