#pragma once
// capi2032.dll: the CAPI 2.0 library of Windows. Applications load it by
// name and bind its exports by name or by the standard ordinals (1 to 10
// and 99); the machine knows it through Capi2032Module().
#include "platform/win32/Win32Types.h"
#include "platform/world/Machine.h"

namespace capi2032 {

inline constexpr const char* kModuleName = "capi2032.dll";

// The module image with the exports, their ordinals and DllMain.
emu::ModuleImage Capi2032Module();

// The exports (all return CAPI 2.0 info values unless said).
DWORD CAPI_REGISTER(DWORD MessageBufferSize, DWORD maxLogicalConnection, DWORD maxBDataBlocks, DWORD maxBDataLen,
                    DWORD* pApplID);
DWORD CAPI_RELEASE(DWORD ApplID);
DWORD CAPI_PUT_MESSAGE(DWORD ApplID, void* pCAPIMessage);
DWORD CAPI_GET_MESSAGE(DWORD ApplID, void** ppCAPIMessage);
DWORD CAPI_WAIT_FOR_SIGNAL(DWORD ApplID);
DWORD CAPI_GET_MANUFACTURER(char* szBuffer);
DWORD CAPI_GET_VERSION(DWORD* pCAPIMajor, DWORD* pCAPIMinor, DWORD* pManufacturerMajor, DWORD* pManufacturerMinor);
DWORD CAPI_GET_SERIAL_NUMBER(char* szBuffer);
DWORD CAPI_GET_PROFILE(void* pBuffer, DWORD CtrlNr);
DWORD CAPI_INSTALLED(void);
DWORD CAPI_MANUFACTURER(DWORD Function, DWORD Parameter1, DWORD Parameter2, DWORD Parameter3, DWORD Parameter4);

// The entry point the loader calls.
BOOL DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

}  // namespace capi2032
