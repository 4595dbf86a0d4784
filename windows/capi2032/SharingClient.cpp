// The sharing client's place among the back ends. Until it is built, a
// process without a local controller finds the library not installed: the
// client never becomes initialised and every call answers 0x1009.
#include "windows/capi2032/CapiDll.h"
#include "windows/capitrace/Capi.h"

namespace capi2032 {

namespace {

void Attach() {}
void Detach() {}
void Thread(bool) {}
DWORD Register(DWORD, DWORD, DWORD, DWORD, DWORD*) { return kNotInstalled; }
DWORD Release(DWORD) { return kNotInstalled; }
DWORD Put(DWORD, const std::uint8_t*) { return kNotInstalled; }
DWORD Get(DWORD, void**) { return kNotInstalled; }
DWORD Wait(DWORD) { return kNotInstalled; }
DWORD Manufacturer(char*) { return kNotInstalled; }
DWORD Version(DWORD*, DWORD*, DWORD*, DWORD*) { return kNotInstalled; }
DWORD Serial(char*) { return kNotInstalled; }
DWORD Profile(void*, DWORD) { return kNotInstalled; }
DWORD Installed() { return kNotInstalled; }

}  // namespace

const CapiBackEnd kSharingClient = {Attach, Detach,  Thread, Register, Release, Put,      Get,
                                    Wait,   Manufacturer, Version, Serial, Profile, Installed};

}  // namespace capi2032
