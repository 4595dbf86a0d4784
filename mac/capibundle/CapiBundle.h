#pragma once
// The binding to the maker's driver bundles: loads a bundle from the local
// Application Support folder, binds its entry points by name and offers the
// CAPI 2.0 functions, the profile, the manufacturer requests and the DSL
// calls on top of them. Results are Mac OS result codes (0 success); every
// non-zero result of a bundle is passed on unchanged and leaves the outputs
// untouched.
//
// The binding state is one set per process. It holds no lock: calls from
// several threads reach the bundles as they are. Unloading only marks the
// code unloaded and clears the entry points; the tasks that call a bundle
// must be stopped by their owner before it unloads the bundle.
#include <string>
#include <vector>

#include "mac/capibundle/CapiRecords.h"
#include "mac/capibundle/DeviceSetup.h"
#include "platform/cf/CFBase.h"

namespace capibundle {

enum EBundleType : SInt32 { kISDNBundle = 0, kRouterBundle = 1, kDSLBundle = 2 };
enum EDeviceType : SInt32 { kPCIDevice = 0, kUSBDevice = 1, kPrimaryRateDevice = 2 };

enum : OSStatus {
  kErrEntryPointMissing = -2802,  // bad bundle type, or a required entry point missing
  kErrBundleNotLoaded = -2807,
  kErrCoreFoundation = -4960,
};

// Ports probed per controller at most (a bundle that answers every port
// number would otherwise keep the caller busy for good).
constexpr UInt16 kMaxPortsPerController = 64;

// ---- loading ------------------------------------------------------------------

OSStatus LoadFrameworkBundle(CFStringRef bundleName, CFBundleRef* bundle);
OSStatus LoadUserLib(EBundleType type);
OSStatus UnloadUserLib(EBundleType type);
OSStatus LoadAdapter(EBundleType type);
bool IsBound(EBundleType type);

// ---- calls ----------------------------------------------------------------------

OSStatus Call_CAPI_Entry(EBundleType type, UInt32 functionCode, void* block);
SInt32 CAPI_Installed(EBundleType type);  // 1 when not bound
SInt32 DSL_Installed();                   // 1 when not bound
OSStatus DSL_GetStatus(UInt32 kind, _CPL_STRUCT* status);
OSStatus DSL_SetConfig(const tCardConfigRec* config, tErrorReturn* error);

OSStatus CAPI_Register(EBundleType type, UInt32 messageBufferSize, UInt32 maxLogicalConnections, UInt32 maxBDataBlocks,
                       UInt32 maxBDataLen, UInt16* applicationID);
OSStatus CAPI_Release(EBundleType type, UInt16 applicationID);
// message: a CAPI 2.0 message, its total length in its first two bytes.
OSStatus CAPI_PutMessage(EBundleType type, UInt16 applicationID, const UInt8* message);
// The bundle's message, valid until the next call; its length is checked
// against the block the bundle named.
OSStatus CAPI_GetMessage(EBundleType type, UInt16 applicationID, const UInt8** message);
OSStatus CAPI_WaitForSignal(EBundleType type, UInt16 applicationID);
OSStatus CAPI_GetManufacturer(EBundleType type, StringPtr manufacturer /* 64 bytes */);
OSStatus CAPI_GetVersion(EBundleType type, UInt32* capiMajor, UInt32* capiMinor, UInt32* manufacturerMajor,
                         UInt32* manufacturerMinor);
OSStatus CAPI_GetSerialNumber(EBundleType type, StringPtr serial /* 32 bytes */);
OSStatus CAPI_GetProfile(EBundleType type, CAPIPROFILE* profile, UInt32 controller);
OSStatus CAPI_Manufacturer(EBundleType type, CAPI_ZelvManufacturerParam* param);

// ---- queries ----------------------------------------------------------------------
// Texts are length-prefixed: names and versions in 64 bytes (63 characters),
// port names, suffixes and sharing addresses in 32 bytes (31 characters).

OSStatus GetNumberOfControllers(EBundleType type, UInt16* count);
OSStatus GetNumberOfPorts(EBundleType type, UInt16* count, UInt16 controller);
OSStatus GetControllerName(EBundleType type, UInt16 controller, StringPtr name);
OSStatus GetSystemName(EBundleType type, UInt16 controller, StringPtr name);
OSStatus GetCardName(EBundleType type, UInt16 controller, StringPtr name);
OSStatus GetSerialNumber(EBundleType type, UInt16 controller, StringPtr serial);
OSStatus GetDriverVersion(EBundleType type, UInt16 controller, StringPtr version);
OSStatus GetFirmwareVersion(EBundleType type, UInt16 controller, StringPtr version);
OSStatus GetPortName(EBundleType type, UInt16 controller, UInt16 port, StringPtr portName, StringPtr suffix);
// The router's generation, 1 or 2; -1 (output unchanged) when the card name
// shows neither.
OSStatus GetFennowagonVersion(SInt16* generation);
OSStatus GetSerialState(EBundleType type, UInt16 controller, UInt16 port, SerialStatus* status);
UInt16 GetSerialChannels(const SerialStatus& status);
void GetSerialThruput(const SerialStatus& status, UInt32* tx, UInt32* rx);
OSStatus GetInterfaceInfo(StringPtr bsdName /* 256 bytes */, StringPtr macText /* 256 bytes */);
Boolean PCIDeviceAvailable();
Boolean USBDeviceAvailable();
Boolean DeviceAvailable(EDeviceType kind);
Boolean VinShareAvailable();
Boolean VinShareController(UInt16 controller);
OSStatus GetVinShareAddresses(UInt16 controller, Boolean* none, Boolean* firstPresent, Boolean* secondPresent,
                              StringPtr first, StringPtr second);
Boolean ProtocollAllowed(EBundleType type, UInt16 controller, SInt16 menuItem);
OSStatus CanCallBumping(EBundleType type, UInt16 controller, Boolean* flag);
OSStatus DriverSupportsFWUpload(EBundleType type, Boolean* flag);
OSStatus WriteMSN(EBundleType type, const TDeviceSetup* setup);
OSStatus WriteSerialOptions(EBundleType type, UInt16 controller, const SerialOptions& options);
OSStatus WriteVSServerIP(const vinShareConfig* config);
OSStatus GetVinShareServerInfo(const UInt8 address[4], UInt16 port, serverInfo* info);
OSStatus GetVinShareState(EVSError* state);
OSStatus ToggleDataMessages(EBundleType type, Boolean showData);
OSStatus SwitchTraceOff(EBundleType type);
// Trace on, with the driver's pre-filter word (0 its default).
OSStatus SwitchTraceOn(EBundleType type, UInt32 preFilter = 0);
// The next trace line (selector 12); blocks until the driver has one or the
// trace is switched off.
OSStatus GetNextTraceLine(EBundleType type, UInt32 controller, TraceEntry* entry);
// Numbers are length-prefixed; paramErr, and nothing sent, when they do not
// fit into the request.
OSStatus SetBlacklistNumbers(EBundleType type, UInt16 controller, UInt16 count, const ConstStringPtr* numbers);
OSStatus GetADSLState(TADSLState* state);
OSStatus GetADSLStatistics(TADSLStatistics* statistics);
OSStatus SetADSLConfig(const tCardConfigRec* config);

// Router firmware upload through the router bundle (selectors 18 to 21).
OSStatus StartFirmwareUpload(UInt32* state);
// image 1 or 2; a null block with length 0 ends the image. At most 4,096 bytes.
OSStatus SendFirmwareBlock(int image, const UInt8* block, UInt32 length, UInt32* state);
OSStatus GetFirmwareUploadStatus(UInt32* state);

}  // namespace capibundle
