#pragma once
// What the parts of capi2032 share: the data section of all processes, the
// per-process data, the back-end table and the library trace.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win32/Sync.h"
#include "platform/win32/Win32Types.h"
#include "windows/capitrace/Capi.h"
#include "windows/include/ZelvCapiIoctl.h"

namespace capi2032 {

inline constexpr const char* kSharedSectionName = "ZelvanourCAPI2032dllSharedData";
inline constexpr const char* kTraceMutexName = "ZelvanourCAPI2032dllTraceFileMutex";
inline constexpr const char* kTraceKey = "SOFTWARE\\Zelvanour\\Trace\\CapiDLL";
inline constexpr const char* kTraceFile = "C:\\ZelvCAPIdll.Log";
inline constexpr const char* kWin9xDevice = "\\\\.\\ZelvCAPI.vxd";
inline constexpr const char* kBuildVersion = "2.0.1.367";
inline constexpr const char* kFixedManufacturer = "ZELVANOUR AG";
inline constexpr DWORD kManufacturerMajor = 1;
inline constexpr DWORD kManufacturerMinor = 367;
inline constexpr std::size_t kSessions = 128;
// What every export answers while no back end is usable, and what the local
// back end answers for a device error.
inline constexpr DWORD kNotInstalled = capi::kInfoRegisterNotInstalled;  // 0x1009
inline constexpr DWORD kOsResource = capi::kInfoRegisterOsResource;       // 0x1008

// Trace value bits.
inline constexpr DWORD kTraceError = 0x1;
inline constexpr DWORD kTraceInfo = 0x8;
inline constexpr DWORD kTraceData = 0x10;
inline constexpr DWORD kTraceMessages = 0x8000;
inline constexpr DWORD kTraceToFile = 0x80000000;

// The data section shared by every process that has the library loaded.
struct SharedSection {
  std::uint8_t attached;      // the back end is chosen
  std::uint8_t initialised;   // the chosen back end is usable
  std::uint8_t localBackEnd;  // 1 local device, 0 sharing client
  std::uint8_t reserved3;
  LONG attachCount;
  DWORD platformId;
  DWORD traceValue;
  char devicePath[80];  // "\\.\" + DeviceName
  DWORD registerState;  // 18, 19 once the sharing client registered
  DWORD serialNumber;   // 0 = none
  DWORD reserved;
};
static_assert(sizeof(SharedSection) == 108);
static_assert(offsetof(SharedSection, attachCount) == 4);
static_assert(offsetof(SharedSection, traceValue) == 12);
static_assert(offsetof(SharedSection, devicePath) == 16);
static_assert(offsetof(SharedSection, registerState) == 96);
static_assert(offsetof(SharedSection, reserved) == 104);

// One receive buffer: the device message is read to bytes + 8, so that a
// DATA_B3_IND can be given out in the 64-bit form (its 22 octets moved to
// the start, the data pointer behind them, the data where it arrived).
struct RxBuffer {
  enum class Use { kFree, kReading, kHandedOut, kHeld };
  Use use = Use::kFree;
  std::uint32_t ncci = 0;  // a held DATA_B3_IND: until DATA_B3_RESP with NCCI and handle
  std::uint16_t handle = 0;
  std::uint64_t heldSince = 0;
  alignas(8) std::uint8_t bytes[8 + zelv::kReadBufferSize];
};

// The I/O of one application: its OVERLAPPED records and buffers stay
// together, so that a read a driver never ends keeps its memory.
struct SessionIo {
  OVERLAPPED readOv{};
  OVERLAPPED writeOv{};
  std::vector<std::unique_ptr<RxBuffer>> buffers;
  RxBuffer* reading = nullptr;    // the buffer the posted read fills
  RxBuffer* handedOut = nullptr;  // the message of the last GET (valid until the next)
  std::size_t heldLimit = 0;      // DATA_B3_IND data blocks kept until DATA_B3_RESP
  std::uint64_t heldCount = 0;
  std::uint8_t writeBuffer[zelv::kReadBufferSize];
};

// One application of this process on the local device.
struct CapiSession {
  HANDLE device = INVALID_HANDLE_VALUE;
  DWORD inUse = 0;
  HANDLE releaseEvent = nullptr;
  DWORD byteCount = 0;
  WORD applId = 0;
  std::unique_ptr<SessionIo> io;
  CRITICAL_SECTION lock{};  // PUT, GET and RELEASE of the application, one at a time
};

// The library's data in one process.
struct CapiDll {
  HANDLE section = nullptr;
  SharedSection* shared = nullptr;
  HANDLE traceMutex = nullptr;
  std::array<CapiSession, kSessions> sessions;
  DWORD applIdCounter = 0;
};
inline constexpr std::size_t kDumpTextSize = 8192;
CapiDll& Dll();
SharedSection* Shared();  // null before the section is mapped

// ---- back ends ----
struct CapiBackEnd {
  void (*processAttach)();
  void (*processDetach)();
  void (*threadAttach)(bool attach);  // DLL_THREAD_ATTACH (true) and DLL_THREAD_DETACH
  DWORD (*registerApplication)(DWORD messageBufferSize, DWORD maxLogicalConnection, DWORD maxBDataBlocks,
                               DWORD maxBDataLen, DWORD* applId);
  DWORD (*release)(DWORD applId);
  DWORD (*putMessage)(DWORD applId, const std::uint8_t* message);
  DWORD (*getMessage)(DWORD applId, void** message);
  DWORD (*waitForSignal)(DWORD applId);
  DWORD (*getManufacturer)(char* text);
  DWORD (*getVersion)(DWORD* capiMajor, DWORD* capiMinor, DWORD* manufacturerMajor, DWORD* manufacturerMinor);
  DWORD (*getSerialNumber)(char* text);
  DWORD (*getProfile)(void* profile, DWORD controller);
  DWORD (*installed)();
};
extern const CapiBackEnd kLocalBackEnd;
extern const CapiBackEnd kSharingClient;

// ---- library trace ----
void DBGPrint(DWORD level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// One line per 16 data octets.
void HexLines(DWORD level, const std::uint8_t* data, std::size_t length);
// direction 1 = PUT, otherwise GET; available bounds the message.
void DumpCapi_Uli(DWORD level, int direction, const std::uint8_t* message, std::size_t available, char* text,
                  std::size_t textSize);
void DbgWriteToTraceFile(const char* text);
// The data of a DATA_B3 message at the application interface (64-bit form),
// or an empty span when the message does not carry a usable pointer.
struct DataRef {
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
};
DataRef ApplicationData(const std::uint8_t* message);

}  // namespace capi2032
