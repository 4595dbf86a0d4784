#pragma once
// A small CAPI application for tests and the lab scenarios: it loads
// "capi2032.dll" by name, binds the standard exports with GetProcAddress and
// uses nothing else of the library. Run it in a process's context (a thread
// of that process): its waits are CAPI_WAIT_FOR_SIGNAL.
//
// One call: the active side dials, the passive side answers; after the B3
// connection both send the same number of data blocks (a pattern of the
// sender's seed), check every block received byte for byte and answer it;
// the active side then clears the B3 connection and the call.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/Win32Types.h"

namespace capi2032::testing {

class CapiTestApp {
 public:
  struct Options {
    DWORD messageBufferSize = 3072;
    DWORD maxLogicalConnection = 2;
    DWORD maxBDataBlocks = 7;
    DWORD maxBDataLen = 2048;
    DWORD controller = 1;
    DWORD cipMask = 0x00000005;  // any and unrestricted digital information
    std::uint16_t cip = 2;       // of the calls it makes
    std::size_t blockSize = 2048;
    std::uint8_t seed = 0;      // of the data it sends
    std::uint8_t peerSeed = 1;  // of the data it expects
    // The B protocol of its calls (the structure's contents; empty: the
    // controller's default) and the NCPI of its CONNECT_B3_REQ.
    std::vector<std::uint8_t> bProtocol;
    std::vector<std::uint8_t> b3Ncpi;
    // Resets the B3 connection (RESET_B3_REQ, and its confirmation) once
    // every block has gone both ways, before it clears.
    bool resetBeforeClear = false;
  };

  struct Result {
    bool connected = false;
    bool b3Connected = false;
    std::size_t sent = 0, confirmed = 0, received = 0, corrupt = 0;
    std::uint16_t disconnectReason = 0;
    std::uint16_t disconnectB3Reason = 0;
    std::size_t resetsConfirmed = 0, resetIndications = 0;
    std::string error;  // empty when the call went as planned
    bool Ok(std::size_t blocks) const {
      return error.empty() && connected && b3Connected && sent == blocks && confirmed == blocks &&
             received == blocks && corrupt == 0;
    }
  };

  explicit CapiTestApp(Options options);
  CapiTestApp() : CapiTestApp(Options{}) {}
  ~CapiTestApp();  // unloads, in the process that loaded it (Unload there first otherwise)
  CapiTestApp(const CapiTestApp&) = delete;
  CapiTestApp& operator=(const CapiTestApp&) = delete;

  // Loads the library and binds the exports; false (with Error()) when one
  // is missing.
  bool Load();
  void Unload();
  DWORD Installed();
  DWORD Register();
  DWORD Release();
  // LISTEN_REQ with the CIP mask, and its LISTEN_CONF: the CAPI info.
  DWORD Listen();

  Result Call(const std::string& number, std::size_t blocks);
  // Waits for a call and accepts it (or rejects it as busy).
  Result Answer(std::size_t blocks, bool accept = true);

  DWORD ApplId() const { return applId_; }
  const std::string& Error() const { return error_; }
  // The one-line summary of every message put ("A-->C: ") and got ("C-->A: ").
  const std::vector<std::string>& Trace() const { return trace_; }

 private:
  struct Exports;
  void Run(bool active, std::size_t blocks, bool accept, const std::string& number, Result& result);
  void Handle(const std::uint8_t* message, bool active, std::size_t blocks, bool accept, Result& result, bool& done);
  DWORD Put(const std::uint8_t* message);
  void SendData(std::size_t blocks, Result& result);
  void Note(const char* prefix, const std::uint8_t* message);

  Options options_;
  Exports* exports_;
  HMODULE module_ = nullptr;
  DWORD applId_ = 0;
  std::uint16_t number_ = 0;
  std::uint32_t plci_ = 0, ncci_ = 0;
  std::size_t outstanding_ = 0;
  bool clearing_ = false;
  bool reset_ = false;
  std::vector<std::vector<std::uint8_t>> sendBuffers_;
  std::vector<std::string> trace_;
  std::string error_;
};

// Byte `index` of data block `block` of a sender with the seed.
std::uint8_t PatternByte(std::uint8_t seed, std::size_t block, std::size_t index);

}  // namespace capi2032::testing
