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
#include <utility>
#include <vector>

#include "platform/win32/Win32Types.h"

namespace capi {
class MessageWriter;
}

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
    // Fax: B protocols T.30 (B3 4 or 5) with their configuration; the
    // calling side sends the document as DATA_B3 data, the called side
    // collects what arrives; the fax protocol ends the B3 connection.
    bool fax = false;
    std::vector<std::uint8_t> faxDocument;
    std::string stationId;
    std::uint16_t faxBitRate = 0;  // MaxBitRate of the B1 configuration, 0 = the highest
    std::uint16_t faxB3 = 4;
    // The B protocol of its calls (the structure's contents; empty: the
    // controller's default) and the NCPI of its CONNECT_B3_REQ.
    std::vector<std::uint8_t> bProtocol;
    std::vector<std::uint8_t> b3Ncpi;
    // The B protocol of its CONNECT_RESP when it accepts (contents; empty:
    // an empty structure).
    std::vector<std::uint8_t> answerBProtocol;
    // Resets the B3 connection (RESET_B3_REQ, and its confirmation) once
    // every block has gone both ways, before it clears.
    bool resetBeforeClear = false;
    // On an X.75 multilink bundle: when the maker's MANUFACTURER_IND 124
    // reports fewer channels than before, ask for the missing ones again
    // (MANUFACTURER_REQ 0x7A).
    bool restoreChannels = false;
  };

  struct Result {
    bool connected = false;
    bool b3Connected = false;
    std::size_t sent = 0, confirmed = 0, received = 0, corrupt = 0;
    std::uint16_t disconnectReason = 0;
    std::uint16_t disconnectB3Reason = 0;
    std::size_t resetsConfirmed = 0, resetIndications = 0;
    std::vector<std::uint16_t> channelReports;  // the counts of MANUFACTURER_IND 124, in order
    std::string error;  // empty when the call went as planned
    // fax
    std::vector<std::uint8_t> faxData;  // every DATA_B3_IND's data, joined
    std::vector<std::uint8_t> disconnectB3Ncpi;  // the NCPI's contents of DISCONNECT_B3_IND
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
  // LISTEN_REQ with the CIP mask, and its LISTEN_CONF: the CAPI info. On
  // the options' controller, or on the one given.
  DWORD Listen();
  DWORD Listen(DWORD controller);
  // The maker's MANUFACTURER_REQ with the bundle entries (function 5):
  // {controller, number it answers as a bundle} and the own number used on
  // them; 0 once confirmed.
  DWORD BundleEntries(const std::vector<std::pair<DWORD, std::string>>& entries, const std::string& callerId);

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
  // Gets messages until the one with the command word (a confirmation);
  // null when the wait fails.
  const std::uint8_t* WaitFor(std::uint16_t command);
  void SendData(std::size_t blocks, Result& result);
  void SendFax(Result& result);
  // One DATA_B3_REQ of the buffer (which must stay until its DATA_B3_CONF).
  bool PutData(const std::vector<std::uint8_t>& data, Result& result);
  void PutBProtocol(capi::MessageWriter& w) const;
  void Note(const char* prefix, const std::uint8_t* message);

  Options options_;
  Exports* exports_;
  HMODULE module_ = nullptr;
  DWORD applId_ = 0;
  std::uint16_t number_ = 0;
  std::uint32_t plci_ = 0, ncci_ = 0;
  std::size_t outstanding_ = 0;
  std::size_t faxSent_ = 0;  // bytes of the document given to DATA_B3_REQ
  bool clearing_ = false;
  std::uint16_t channels_ = 0;  // the most channels a bundle reported
  bool reset_ = false;
  std::vector<std::vector<std::uint8_t>> sendBuffers_;
  std::vector<std::string> trace_;
  std::string error_;
};

// Byte `index` of data block `block` of a sender with the seed.
std::uint8_t PatternByte(std::uint8_t seed, std::size_t block, std::size_t index);

}  // namespace capi2032::testing
