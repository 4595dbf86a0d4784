// The operations on the running card or router: reset, boot-ROM update,
// router lines and their charge counters. Each sends one DriverConfigBlock
// and reads the driver's answer back or waits for the card.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/mfc/AfxWin.h"
#include "platform/win32/Device.h"
#include "platform/win32/Error.h"
#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "platform/win32/WaitObjects.h"
#include "windows/include/ZelvCapiIoctl.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/ConfigUtil.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/ModelResource.h"
#include "windows/zelvisdn/model/VinUtil.h"

namespace {

// These three ids pick the image file in GetBootRomImagePath: the first two share one file, the
// third has its own. The third also takes the router check in UpdateBootRom and skips the version
// comparison.
constexpr DWORD kAdapterUsb1 = 0x00070001;
constexpr DWORD kAdapterUsb2 = 0x00070002;
constexpr DWORD kAdapterRouter2 = 0x00070003;
constexpr DWORD kPollMs = 250;
// Put into the version request before it is sent. It is nonzero, so a driver that leaves the field
// as it was counts as locked and no update follows.
constexpr DWORD kLockedMarker = 0xFFFFFFFF;
// Below every real version in a byte-wise comparison.
constexpr const char* kNoVersion = "0.0.0";
// Byte offsets within the request block. Offset 20 is used by three different functions, for the
// version text, for a zero in the update request and for the first counter, so a change for one
// must not be carried over to the others.
constexpr std::size_t kRomVersionText = 20;
constexpr std::size_t kUpdateLength = 16;
constexpr std::size_t kUpdateStart = 20;
constexpr std::size_t kUpdateImage = 24;
constexpr std::size_t kAccountCounters = 20;
constexpr const char* kRouterHeader = "Fennowagon II Firmware Version: ";

// WaitForRequest blocks the thread without handling messages, so the main window is redrawn from
// here between two polls. Nothing happens while there is no main window.
void Repaint() {
  if (CWnd* main = AfxGetMainWnd()) main->RedrawWindow();
}

// Inserts are ignored because no arguments are passed for them. An error number the system has no
// text for gives an empty string, since the buffer starts zeroed.
std::string SystemErrorText(DWORD error) {
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text,
                 nullptr);
  return text;
}

// Only the first placeholder is replaced, and 5 is its length. "already %1!s!" with "1.2.3"
// becomes "already 1.2.3"; a text without the placeholder comes back unchanged.
std::string Placed(std::string text, const std::string& value) {
  if (auto at = text.find("%1!s!"); at != std::string::npos) text.replace(at, 5, value);
  return text;
}

}  // namespace

// ---- image checks ----

bool CheckUsbBootRomImage(const std::uint8_t* image, std::size_t size, std::string& version) {
  version.clear();
  // The version mark takes the ten bytes from offset 1024, so 1034 is the smallest size at which
  // v[9] still lies within the image.
  if (size < 1034) return false;
  const std::uint8_t* v = image + 1024;
  auto doubled = [&](std::size_t at) { return v[at] == v[at + 1]; };
  auto dots = [&](std::size_t at) { return v[at] == '.' && v[at + 1] == '.'; };
  // Each character of the version stands twice in the mark: "11..22..33" is version 1.2.3.
  // Checking the pairs tells a real mark from chance bytes at this offset. The three parts are one
  // character each and are not tested for being digits.
  if (!doubled(0) || !dots(2) || !doubled(4) || !dots(6) || !doubled(8)) return false;
  version = {static_cast<char>(v[0]), '.', static_cast<char>(v[4]), '.', static_cast<char>(v[8])};
  return true;
}

bool CheckRouterBootRomImage(const std::uint8_t* image, std::size_t size) {
  std::size_t headerLength = std::strlen(kRouterHeader);
  if (size < headerLength) return false;
  // Letters are compared without regard to case, and the header's last character, the space after
  // the colon, is left out of the comparison.
  for (std::size_t i = 0; i + 1 < headerLength; ++i)
    if (std::tolower(image[i]) != std::tolower(static_cast<unsigned char>(kRouterHeader[i]))) return false;
  const std::uint8_t* end = image + size;
  // The form feed parts the text header from the data that the checksum covers. With nothing
  // behind it the sum is 0, and the header must then say "#0".
  const std::uint8_t* feed = std::find(image, end, std::uint8_t{12});
  if (feed == end) return false;
  // Bytes count as signed, so a single 0xF4 adds -12. The addition runs in unsigned arithmetic
  // because signed overflow would be undefined, whereas this wraps.
  std::int32_t sum = 0;
  for (const std::uint8_t* p = feed + 1; p < end; ++p)
    sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) +
                                    static_cast<std::uint32_t>(static_cast<std::int8_t>(*p)));
  // The checksum line must follow the image's first line feed directly. The test of lf + 1 comes
  // before lf[1] is read, as the line feed may be the last byte.
  const std::uint8_t* lf = std::find(image, end, std::uint8_t{'\n'});
  if (lf == end || lf + 1 >= end || lf[1] != '#') return false;
  // The checksum: at most eight characters after "#", up to the first that
  // is no digit (a leading minus sign included), all within the image.
  std::string digits;
  for (const std::uint8_t* p = lf + 2; p < end && digits.size() < 8; ++p) {
    bool minus = *p == '-' && digits.empty();
    if (!minus && (*p < '0' || *p > '9')) break;
    digits += static_cast<char>(*p);
  }
  // The texts are compared, not the numbers, so the header must spell the sum just as to_string
  // does: "12" matches a sum of 12, "012" does not.
  return !digits.empty() && digits == std::to_string(sum);
}

// ---- the requests ----

bool CConfigUtil::WaitForRequest(HANDLE device, OVERLAPPED& ov, DWORD& bytes, bool repaint, DWORD& error) {
  // Polls a pending request until it completes, fails or runs out of time. On false, error holds
  // the reason, with ERROR_TIMEOUT kept for the time-out alone so that callers can tell it apart;
  // on true it is 0.
  error = 0;
  for (DWORD waited = 0;; waited += kPollMs) {
    if (GetOverlappedResult(device, &ov, &bytes, FALSE)) return true;
    // ERROR_IO_INCOMPLETE only means that the request is still running. Every other error is the
    // request's own result and ends the wait.
    if (GetLastError() != ERROR_IO_INCOMPLETE) {
      error = GetLastError();
      return false;
    }
    if (waited >= kDeviceAnswerTimeoutMs) break;
    // The event ends the wait early once the driver is done, and the next pass then fetches the
    // result. A redraw follows only a full poll interval without an answer.
    if (WaitForSingleObject(ov.hEvent, kPollMs) == WAIT_TIMEOUT && repaint) Repaint();
  }
  // The block and the overlapped structure stay until the driver has let
  // go of the cancelled request.
  CancelIo(device);
  // CancelIo merely asks for the cancellation, so this call waits for the request to end. Without
  // it the caller could free a block the driver still uses.
  GetOverlappedResult(device, &ov, &bytes, TRUE);
  error = ERROR_TIMEOUT;
  return false;
}

// Sends a block whose answer is not needed and waits with redraws, for work that keeps the card
// busy. The block must live until this returns, which holds because WaitForRequest comes back only
// after the request has ended.
bool CConfigUtil::SendLongRunning(HANDLE device, std::uint8_t* block, DWORD length, DWORD& error) {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DWORD bytes = 0;
  error = 0;
  BOOL ok = DeviceIoControl(device, zelv::IOCTL_PRIVATE_CONFIG, block, length, nullptr, 0, &bytes, &ov);
  if (!ok) error = GetLastError();
  // Pending is the normal course on an overlapped handle, not a failure. WaitForRequest then
  // overwrites error, so ERROR_IO_PENDING does not reach the caller from this branch.
  if (!ok && error == ERROR_IO_PENDING) {
    ok = WaitForRequest(device, ov, bytes, true, error);
    // The time-out is logged and shown here, which is why ResetController and UpdateBootRom leave
    // it out of their own error logging.
    if (error == ERROR_TIMEOUT) {
      Log("Standard", "IOCTL - Function %u: the adapter did not answer within %u s; the request was cancelled",
          zelv::detail::Get16(block), kDeviceAnswerTimeoutMs / 1000);
      if (app_) app_->ShowMessage(app_->LoadText(IDS_DEVICE_TIMEOUT), MB_OK | MB_ICONSTOP);
    }
  }
  if (ov.hEvent) CloseHandle(ov.hEvent);
  return ok != FALSE;
}

HANDLE CConfigUtil::Device() const { return model_ ? model_->DeviceHandle() : INVALID_HANDLE_VALUE; }

// Logs the function number when there is no usable handle. Both null and INVALID_HANDLE_VALUE
// count as no device. The router operations call it before sending.
bool CConfigUtil::HaveDevice(WORD fctn) const {
  HANDLE device = Device();
  if (device != INVALID_HANDLE_VALUE && device) return true;
  Log("Standard", "IOCTL-Function: %d could not be called -> Handle invalid", fctn);
  return false;
}

// The pointer leads into the model's controller list, so it holds only until that list changes.
// Without a model or a matching number it is null.
const ControllerEntry* CConfigUtil::EntryOf(int controller) const {
  if (!model_) return nullptr;
  for (const auto& c : model_->Controllers)
    if (static_cast<int>(c.Controller.Controller) == controller) return &c.Controller;
  return nullptr;
}

void CConfigUtil::ResetController(int controller) {
  CConfigRequest block(zelv::CFG_FCTN_RESET_CARD, zelv::kConfigTargetWan, static_cast<WORD>(controller));
  Log("Standard", "Resetting Controller: %d", controller);
  CWaitCursor wait;
  DWORD error = 0;
  if (!SendLongRunning(Device(), block.Data(), CConfigRequest::Size(), error) && error != ERROR_TIMEOUT)
    Log("Standard", "IOCTL - CFG_FCTN_RESET_CARD returned error: %u", error);
}

// The result says whether the file can be opened, but path stays filled even when it cannot. It is
// empty only if adapter, system or model gives no file name, and UpdateBootRom relies on that
// difference.
bool CConfigUtil::GetBootRomImagePath(DWORD adapterId, std::string& path) const {
  path.clear();
  const char* name = adapterId == kAdapterUsb1 || adapterId == kAdapterUsb2 ? "VinUSBbr.bin"
                     : adapterId == kAdapterRouter2                         ? "FNIIbr.bin"
                                                                            : nullptr;
  if (!name || !model_) return false;
  const std::string& system = model_->System.SystemDirectory;
  // With the system directory "C:\WINNT\system32" and the router id, Windows 2000 gives
  // "C:\WINNT\system32\drivers\FNIIbr.bin". Windows 98 takes the file from the system directory
  // itself.
  switch (model_->GetOSType()) {
    case OSTYPE_W98: path = system + "\\" + name; break;
    case OSTYPE_W2000:
    case OSTYPE_WXP: path = system + "\\drivers\\" + name; break;
    default: return false;
  }
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// Runs in a fixed order: find the image name, ask the card for lock and version, load and check
// the image, compare versions, send. Each step can end the update, so nothing is written to the
// card before all of them have passed.
void CConfigUtil::UpdateBootRom(int controller) {
  std::string caption = app_ ? app_->LoadText(IDS_CAPTION) : std::string();
  auto box = [&](const std::string& text, UINT type, const std::string& title) {
    ::MessageBox(nullptr, text.c_str(), title.c_str(), type);
  };
  auto text = [&](UINT id) { return app_ ? app_->LoadText(id) : std::string(); };
  const ControllerEntry* entry = EntryOf(controller);
  DWORD adapterId = entry ? entry->AdapterID : 0;
  std::string path;
  // The result is ignored on purpose of the next test: a known name whose file is missing goes on,
  // and the failed open further down then shows the system's error text together with the path.
  GetBootRomImagePath(adapterId, path);
  if (path.empty()) {
    // No image belongs to this adapter on this system.
    Log("Standard", "UpdateBootRom: no BootROM image for adapter $%08X on this system", adapterId);
    box(text(IDS_NO_BOOTROM_IMAGE), MB_OK | MB_ICONSTOP, caption);
    return;
  }
  CConfigRequest version(zelv::CFG_FCTN_ROM_VERSION, zelv::kConfigTargetWan, static_cast<WORD>(controller));
  // Both fields are filled with cautious defaults before the driver answers: locked, and a version
  // lower than real ones.
  version.PutDword(zelv::kCfgValue, kLockedMarker);
  version.PutText(kRomVersionText, zelv::TextRoomFrom(kRomVersionText), kNoVersion);
  Log("Standard", "Updating bootrom for controller: %d", controller);
  CWaitCursor wait;
  DWORD error = 0;
  if (!SendAndReadBack(version, error)) {
    Log("Standard", "IOCTL - CFG_FCTN_ROM_VERSION returned error: %u", error);
    return;
  }
  DWORD locked = version.Dword(zelv::kCfgValue);
  char romVersion[32] = {};
  // Copies 31 bytes into a zeroed buffer of 32, so the text is terminated even if the driver
  // filled the field completely.
  std::memcpy(romVersion, version.Data() + kRomVersionText, sizeof romVersion - 1);
  Log("Standard", "IOCTL - CFG_FCTN_ROM_VERSION: Status for Controller %d: Locked=%u  ROM Version=>%s<\n", controller,
      locked, romVersion);
  // Any nonzero value refuses the update, and the user gets no message, only the log line above.
  if (locked) return;
  // Opened without sharing and held until the end, so the file cannot be opened for writing while
  // it is checked and sent.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    Log("Standard", "UpdateBootRom: unable to open file %s  Error=%u\n", path.c_str(), error);
    if (error) box(SystemErrorText(error), MB_OK | MB_ICONSTOP, path);
    return;
  }
  DWORD size = GetFileSize(file, nullptr);
  if (size == INVALID_FILE_SIZE) {
    Log("Standard", "UpdateBootRom: unable to get file length (Error=%u)", GetLastError());
    box(Placed(text(IDS_BOOTROM_NO_LENGTH), path), MB_OK | MB_ICONSTOP, caption);
    CloseHandle(file);
    return;
  }
  // One buffer holds a full-sized block plus the image. The image starts at offset 24, inside the
  // block's own range, so an image of 2048 bytes gives a request of the block size plus 2048 with
  // zeros after the image.
  std::vector<std::uint8_t> request(CConfigRequest::Size() + size, 0);
  zelv::DriverConfigHeader h;
  h.fctn = zelv::CFG_FCTN_UPDATE_ROM;
  h.applId = zelv::kConfigTargetWan;
  h.contr = static_cast<WORD>(controller);
  h.Encode(request);
  zelv::detail::Put32(request.data() + kUpdateLength, size);
  zelv::detail::Put32(request.data() + kUpdateStart, 0);
  DWORD read = 0;
  // A short read counts as no valid image, so a partly loaded file cannot pass on to the card.
  bool whole = ReadFile(file, request.data() + kUpdateImage, size, &read, nullptr) && read == size;
  const std::uint8_t* image = request.data() + kUpdateImage;
  std::string imageVersion;
  bool valid = whole && (adapterId == kAdapterRouter2 ? CheckRouterBootRomImage(image, size)
                                                      : CheckUsbBootRomImage(image, size, imageVersion));
  if (!valid) {
    Log("Standard", "UpdateBootRom: %s is no BootROM Image!\n", path.c_str());
    box(Placed(text(IDS_BOOTROM_INVALID), path), MB_OK | MB_ICONSTOP, caption);
  } else {
    Log("Standard", "UpdateBootRom: BootROM Image %s Version >%s<\n", path.c_str(), imageVersion.c_str());
    // An image version equal to or below the card's is not sent. Byte-wise comparison is enough
    // for the image's one-character parts: "1.2.3" against "1.2.2" is sent, against "1.2.4" it is
    // not. An empty version from the card skips the comparison.
    if (romVersion[0] && adapterId != kAdapterRouter2 && std::strcmp(imageVersion.c_str(), romVersion) <= 0) {
      box(Placed(text(IDS_BOOTROM_CURRENT), romVersion), MB_OK | MB_ICONINFORMATION, caption);
    } else if (!SendLongRunning(Device(), request.data(), static_cast<DWORD>(request.size()), error) &&
               error != ERROR_TIMEOUT) {
      Log("Standard", "IOCTL - CFG_FCTN_UPDATE_ROM returned error: %u", error);
    }
  }
  CloseHandle(file);
}

// True only means that the driver answered. The outcome of the dial or drop is in info, which is 0
// when the request could not be made.
bool CConfigUtil::RoutingDial(int controller, WORD lineId, WORD& info, bool connect) {
  info = 0;
  WORD fctn = connect ? zelv::CFG_FCTN_ROUTING_DIAL : zelv::CFG_FCTN_ROUTING_DROP;
  CConfigRequest block(fctn, zelv::kConfigTargetWan, static_cast<WORD>(controller));
  block.PutWord(zelv::kCfgLineId, lineId);
  Log("Standard", "Connect: Controller %d, LineID %u", controller, unsigned{lineId});
  if (!HaveDevice(fctn)) return false;
  CWaitCursor wait;
  DWORD error = 0;
  // Waits for the request's completion even when it pends: the driver
  // writes its answer into the block.
  if (!SendAndReadBack(block, error)) {
    Log("Standard", "IOCTL - CFG_FCTN_ROUTING_DIAL returned error: %u", error);
    return false;
  }
  info = block.Word(zelv::kCfgResult);
  Log("Standard", "IOCTL - CFG_FCTN_ROUTING_DIAL returned with Capi Status Code: 0x%X", unsigned{info});
  return true;
}

bool CConfigUtil::GetRoutingState(int controller, WORD lineId, bool& connected) {
  connected = false;
  CConfigRequest block(zelv::CFG_FCTN_ROUTING_STATE, zelv::kConfigTargetWan, static_cast<WORD>(controller));
  block.PutWord(zelv::kCfgLineId, lineId);
  if (!HaveDevice(zelv::CFG_FCTN_ROUTING_STATE)) return false;
  DWORD error = 0;
  if (!SendAndReadBack(block, error)) {
    Log("Standard", "IOCTL - CFG_FCTN_ROUTING_STATE returned error: %u", error);
    return false;
  }
  // Exactly 1 counts as connected; any other result word is an answered request with the line
  // down.
  connected = block.Word(zelv::kCfgResult) == 1;
  return true;
}

bool CConfigUtil::GetAccountState(int controller, WORD lineId, DWORD counters[4]) {
  CConfigRequest block(zelv::CFG_FCTN_ACCOUNT_STATE, zelv::kConfigTargetWan, static_cast<WORD>(controller));
  block.PutWord(zelv::kCfgLineId, lineId);
  if (!HaveDevice(zelv::CFG_FCTN_ACCOUNT_STATE)) return false;
  DWORD error = 0;
  if (!SendAndReadBack(block, error)) {
    Log("Standard", "IOCTL - CFG_FCTN_ACCOUNT_STATE returned error: %u", error);
    return false;
  }
  // The counters are four DWORDs at offsets 20, 24, 28 and 32. They are copied before the result
  // word is tested, so a false return with a nonzero result has already overwritten the caller's
  // array, while an earlier failure leaves it untouched.
  for (std::size_t i = 0; i < 4; ++i) counters[i] = block.Dword(kAccountCounters + 4 * i);
  return block.Word(zelv::kCfgResult) == 0;
}

// Here a true return needs the result word 0, unlike RoutingDial. The caller's result stays
// unchanged if the device is missing or the request fails, so it should be set beforehand.
bool CConfigUtil::AccountReset(int controller, WORD lineId, WORD& result) {
  Log("Standard", "AccountReset: Controller %d, LineID %u", controller, unsigned{lineId});
  CConfigRequest block(zelv::CFG_FCTN_ACCOUNT_RESET, zelv::kConfigTargetWan, static_cast<WORD>(controller));
  block.PutWord(zelv::kCfgLineId, lineId);
  if (!HaveDevice(zelv::CFG_FCTN_ACCOUNT_RESET)) return false;
  DWORD error = 0;
  if (!SendAndReadBack(block, error)) {
    Log("Standard", "IOCTL - CFG_FCTN_ACCOUNT_RESET returned error: %u", error);
    return false;
  }
  result = block.Word(zelv::kCfgResult);
  Log("Standard", "IOCTL - CFG_FCTN_ACCOUNT_RESET returned with %u", unsigned{result});
  return result == 0;
}

BOOL DataBrowser::RoutingDial(int controller, WORD lineId, WORD* info, BOOL connect) {
  WORD word = 0;
  // The qualified name is needed, since this method hides the inherited one with the reference
  // parameter. A local word takes the answer, which lets callers pass a null info.
  bool ok = CConfigUtil::RoutingDial(controller, lineId, word, connect != FALSE);
  if (info) *info = word;
  return ok ? TRUE : FALSE;
}
