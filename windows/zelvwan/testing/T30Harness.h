#pragma once
// The T.30 fax protocol on its own, for tests, the fuzz target and the
// benchmark: one fax record whose messages to the card and to the
// application are collected, with helpers that play the card's modem
// channel and the application. Also SFF documents built from and read
// into scan lines.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "windows/zelvwan/core/T30Fax.h"

namespace zelvwan::testing {

using Bytes = std::vector<std::uint8_t>;

struct T30Options {
  UCHAR role = 0;  // 0 transmitter, 1 receiver
  USHORT b3 = 4;
  USHORT bitRate = 14400;
  UCHAR resolution = 0;
  bool polling = false;
  std::string stationId;
};

class T30Harness {
 public:
  explicit T30Harness(T30Options options = {});
  ~T30Harness();
  T30Harness(const T30Harness&) = delete;
  T30Harness& operator=(const T30Harness&) = delete;

  T30Fax* fax() { return fax_.get(); }
  static constexpr ULONG kNcci = 0x00010101;
  // CONNECT_B3_ACTIVE_IND of the card: phase B.
  void Start();
  // One DATA_B3_IND block of the modem channel.
  void Modem(const Bytes& data) { T30ModemData(fax_.get(), data.data(), static_cast<ULONG>(data.size())); }
  void Modem(const std::string& text);
  // A verbose result line ("\r\nOK\r\n") and a received frame {control, FCF, FIF...} with DLE ETX.
  void Result(const std::string& result);
  void Frame(const Bytes& frame, const std::string& result = "OK");
  // The card confirms the oldest DATA_B3_REQ.
  void CardConf();
  // The application's document in DATA_B3_REQ blocks of `chunk` bytes.
  void Send(const Bytes& document, std::size_t chunk = 2048);
  // n ticks of 50 ms.
  void Tick(int n = 1);
  // Modem data sent since the last call (all DATA_B3_REQ data joined).
  Bytes TakeModem();
  std::string TakeModemText();
  // Messages to the application with this command word.
  std::vector<Bytes> AppMessages(USHORT command) const;
  // The SFF of every DATA_B3_IND to the application, joined.
  Bytes ReceivedSff() const;
  USHORT DisconnectReason() const;  // of the last DISCONNECT_B3_IND to the application, 0xFFFF none
  bool DisconnectRequested() const;  // a DISCONNECT_B3_REQ went to the card

  T30Env env{};
  std::vector<Bytes> card;  // every message to the card
  std::vector<Bytes> app;   // every message to the application
  bool discard = false;     // count only (fuzz, benchmark)
  std::size_t cardCount = 0, appCount = 0;

 private:
  std::unique_ptr<T30Fax> fax_;
  std::size_t modemTaken_ = 0;
  USHORT appHandle_ = 1;
  USHORT appNumber_ = 100;
};

// ---- SFF documents ----
struct SffPage {
  int width = 1728;
  int resolution = 0;         // 0 standard, 1 fine
  std::vector<Bytes> lines;   // MH data of each line (no EOL); empty: one blank line
};
// A document of the pages, each line a record (1-216 bytes, long records
// beyond); a run of empty lines as one blank-line record.
Bytes BuildSff(const std::vector<SffPage>& pages);
struct SffDocument {
  bool headerOk = false;
  std::vector<SffPage> pages;
  std::vector<int> illegalLines;  // per page: 255 records
  bool ended = false;             // 254, 0 read
};
SffDocument ParseSff(const Bytes& sff);
// The MH lines of a bitmap row by row (the driver's own coder).
std::vector<Bytes> EncodeRows(const std::vector<std::vector<std::uint8_t>>& rows, int width);
// A G3 stream (EOL 0x00 0x80 before every line) of SFF lines, for libtiff.
Bytes LinesToG3(const std::vector<Bytes>& lines, int width);

}  // namespace zelvwan::testing
