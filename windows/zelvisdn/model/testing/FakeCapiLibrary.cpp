/*
 * Builds a capi2032.dll from the functions below and installs it on an emulated machine.
 * InstallFakeCapiLibrary stores the options with the machine, and the exports that report data
 * look them up there at every call, so the module holds no state itself. Registration and the
 * message functions answer with fixed error codes, which limits the library to queries about the
 * installation, its maker and its controllers.
 */
#include "windows/zelvisdn/model/testing/FakeCapiLibrary.h"

#include <algorithm>
#include <cstring>

#include "platform/world/World.h"

namespace zelvisdn::testing {

namespace {

FakeCapiOptions& Options() { return emu::ThisMachine().Local<FakeCapiOptions>(); }

void Put16(std::uint8_t* p, DWORD v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, DWORD v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

DWORD GetManufacturer(char* text) {
  // strncpy fills up with zeros, so 63 bytes are written even for a short name and the caller's
  // buffer must hold them.
  std::strncpy(text, Options().manufacturer.c_str(), 63);
  return 0;
}
DWORD GetVersion(DWORD* a, DWORD* b, DWORD* c, DWORD* d) {
  const auto& v = Options().version;
  *a = v[0], *b = v[1], *c = v[2], *d = v[3];
  return 0;
}
DWORD GetSerialNumber(char* text) {
  std::strncpy(text, Options().serial.c_str(), 63);
  return 0;
}
DWORD GetProfile(void* buffer, DWORD controller) {
  const auto& o = Options();
  auto* p = static_cast<std::uint8_t*>(buffer);
  // The clearing comes before any check, so the caller must supply 64 bytes, and a failed call
  // leaves them zeroed.
  std::memset(p, 0, 64);
  if (controller == 0) {
    if (o.globalProfileFails) return 0x1108;
    Put16(p, static_cast<DWORD>(o.controllers.size()));
    Put32(p + 60, o.globalWord60);
    return 0;
  }
  // A forced error takes precedence over the range check, so it is also returned for controllers
  // that do not exist.
  if (o.profileError) return o.profileError;
  // Controllers count from 1: with two of them configured, 2 reads element 1 and 3 returns 0x2002.
  if (controller > o.controllers.size()) return 0x2002;
  const FakeController& c = o.controllers[controller - 1];
  Put16(p, static_cast<DWORD>(o.controllers.size()));
  Put16(p + 2, c.bChannels);
  Put32(p + 8, c.b1);
  Put32(p + 12, c.b2);
  Put32(p + 16, c.b3);
  Put32(p + 52, c.features);
  Put32(p + 56, c.adapterId);
  Put32(p + 60, c.netcardNumber);
  return 0;
}
DWORD Installed() { return Options().installed; }
DWORD Register(DWORD, DWORD, DWORD, DWORD, DWORD*) { return 0x1001; }
DWORD Release(DWORD) { return 0x1101; }
DWORD PutMessage(DWORD, void*) { return 0x1101; }
DWORD GetMessage(DWORD, void**) { return 0x1101; }
DWORD WaitForSignal(DWORD) { return 0x1101; }

}  // namespace

void InstallFakeCapiLibrary(emu::Machine& machine, FakeCapiOptions options) {
  emu::ModuleImage image;
  image.name = "capi2032.dll";
  const std::pair<const char*, emu::ProcAddress> exports[] = {
      {"CAPI_GET_MANUFACTURER", emu::AsProc(GetManufacturer)}, {"CAPI_GET_VERSION", emu::AsProc(GetVersion)},
      {"CAPI_GET_SERIAL_NUMBER", emu::AsProc(GetSerialNumber)}, {"CAPI_GET_PROFILE", emu::AsProc(GetProfile)},
      {"CAPI_INSTALLED", emu::AsProc(Installed)},               {"CAPI_REGISTER", emu::AsProc(Register)},
      {"CAPI_RELEASE", emu::AsProc(Release)},                   {"CAPI_PUT_MESSAGE", emu::AsProc(PutMessage)},
      {"CAPI_GET_MESSAGE", emu::AsProc(GetMessage)},            {"CAPI_WAIT_FOR_SIGNAL", emu::AsProc(WaitForSignal)}};
  for (const auto& [name, proc] : exports)
    if (std::find(options.missingExports.begin(), options.missingExports.end(), name) == options.missingExports.end())
      image.exports.emplace_back(name, proc);
  if (options.versionResource) image.version = emu::ModuleVersion{"040704b0", {{"CompanyName", "Zelvanour AG"}}};
  // The options are moved away only here, since the export list and the version resource above
  // still read them.
  machine.Local<FakeCapiOptions>() = std::move(options);
  machine.InstallModule(image);
}

}  // namespace zelvisdn::testing
