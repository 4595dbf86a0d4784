#pragma once
// The CAPI message trace formatter: a one-line summary, a full decode and
// hex dumps of CAPI 2.0 messages. It keeps no state and allocates nothing;
// every product goes into a caller's buffer or through the caller's debug
// print. Messages are read only inside their total length and the caller's
// buffer; what lies beyond is marked in the text, never read.
#include <cstddef>
#include <cstdint>

#include "windows/capitrace/Capi.h"

namespace capitrace {

// The deliverable's debug print. It gets the level and one line of plain
// text (no line end; never to be used as a format).
struct DebugSink {
  void (*print)(void* context, std::uint32_t level, const char* text) = nullptr;
  void* context = nullptr;

  void Print(std::uint32_t level, const char* text) const {
    if (print) print(context, level, text);
  }
};

// Number and subaddress texts of the decode: 21 characters and the NUL.
inline constexpr std::size_t kNumberFieldSize = 22;
// Positions of a dump line at most.
inline constexpr int kMaxDumpBytesPerLine = 16;
// Room for one dump line: "$fff: ", 16 * 3 positions, 3 blanks, 16 characters.
inline constexpr std::size_t kDumpLineSize = 6 + 16 * 3 + 3 + 16 + 1;
// Room for one summary line (the prefix is cut when it is longer).
inline constexpr std::size_t kSummaryLineSize = 256;

// Text in a caller's buffer, written line by line: every line is the
// prefix, the content and the suffix, and always NUL-terminated. A line is
// written whole or not at all; when the buffer runs full, a last line
// "!!! Decode cut: text buffer full" (with prefix and suffix) ends the text
// and later lines are dropped.
class TraceText {
 public:
  TraceText(char* buffer, std::size_t size, const char* prefix, const char* suffix);

  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const char* Text() const { return buf_ ? buf_ : ""; }
  std::size_t Length() const { return used_; }
  bool Cut() const { return cut_; }

 private:
  bool Append(const char* text, std::size_t length);
  void EndWithCutMark();

  char* buf_;
  std::size_t size_;
  const char* prefix_;
  const char* suffix_;
  std::size_t prefixLength_;
  std::size_t suffixLength_;
  std::size_t markLength_;
  std::size_t used_ = 0;
  std::size_t tentative_ = 0;  // start of a line that ate into the room for the cut mark
  bool hasTentative_ = false;
  bool cut_ = false;
};

// ---- names and texts ----
// Mode 1: command name, mode 2: subcommand name; "UNKNOWN" for the rest.
const char* CapiCmdName(int mode, std::uint32_t value);
// The text of an Info, Reason or Reason_B3 value; null when the table has no row.
const char* CapiInfoText(std::uint32_t value);
const char* CapiCipText(std::uint32_t value);     // null when no row
const char* CapiRejectText(std::uint32_t value);  // CONNECT_RESP; null when no row
// B-protocol names, "Illegal B1 Protocol" and so on for unknown values.
const char* B1ProtocolText(std::uint32_t value);
const char* B2ProtocolText(std::uint32_t value);
const char* B3ProtocolText(std::uint32_t value);  // by the low byte
// Shown where a table has no row.
inline constexpr const char* kUndefinedParameter = "Undefined Parameter !!!";

// ---- one-line summary ----
// Formats the summary into buffer (kSummaryLineSize is always enough for
// the content; a long prefix is cut). Returns the characters written.
std::size_t FormatMsgLine(char* buffer, std::size_t size, const std::uint8_t* message, std::size_t available,
                          const char* prefix);
// Writes the summary as one line through the sink at the given level.
// available is the size of the caller's buffer holding the message.
void CapiTraceMsgLine(std::uint32_t level, const DebugSink& sink, const std::uint8_t* message,
                      std::size_t available, const char* prefix);

// ---- full decode ----
// Decodes the message into buffer (size characters, NUL included), one
// line per parameter, each line prefix + text + suffix. Returns the
// characters written.
std::size_t CapiDecodeMsg(const std::uint8_t* message, std::size_t available, char* buffer, std::size_t size,
                          const char* prefix, const char* suffix);
void CapiDecodeMsg(const std::uint8_t* message, std::size_t available, TraceText& out);

// Writes text through the sink as one line per piece between separator
// characters (an empty last piece is not written). The text is cut in
// place while it is written and restored afterwards.
void WritePieces(std::uint32_t level, const DebugSink& sink, char* text, char separator);
// Decodes with the form-feed suffix into the caller's buffer and writes
// every piece through the sink: the full-decode log of a driver. The caller
// holds the buffer's lock, and decides about DATA_B3 (LogMask 0x4000).
void CapiLogDecode(std::uint32_t level, const DebugSink& sink, const std::uint8_t* message, std::size_t available,
                   const char* prefix, char* buffer, std::size_t size);

// ---- parameter decoders ----
// Each takes a structure (length octet first) with the octets available
// from it, writes its sub-lines and returns the octets it consumed: the
// structure's length octet(s) and contents, never more than available. A
// structure that runs past available is decoded as far as it is present
// and marked.
std::size_t DecodeCalledNumber(const std::uint8_t* structure, std::size_t available, TraceText& out);
std::size_t DecodeCallingNumber(const std::uint8_t* structure, std::size_t available, TraceText& out);
std::size_t DecodeSubaddress(const std::uint8_t* structure, std::size_t available, TraceText& out);
std::size_t DecodeBProtocol(const std::uint8_t* structure, std::size_t available, TraceText& out);

// ---- dumps ----
// One dump line of count (<= positions) bytes: "$" and the offset modulo
// 4096 as three hex digits, ": ", positions of "xx " (three blanks past the
// data), and with textColumn three blanks and the bytes as characters.
// Returns the characters written (at most kDumpLineSize - 1).
std::size_t FormatDumpLine(char* buffer, std::size_t size, const std::uint8_t* data, std::size_t count,
                           std::size_t offset, int positions, bool textColumn);
// Appends "\t\tValue: " dump lines (16 positions, text column) to the
// decode. Returns the characters written.
std::size_t ValueDump(const std::uint8_t* data, std::size_t length, TraceText& out);
std::size_t ValueDump(const std::uint8_t* data, std::size_t length, char* buffer, std::size_t size,
                      const char* prefix, const char* suffix);
// Writes count bytes as dump lines through the sink at the level.
// bytesPerLine is 1 to 16; above 16 only a "No HexDump" line is written.
void HexDump(std::uint32_t level, const DebugSink& sink, const std::uint8_t* data, std::size_t count,
             int bytesPerLine, bool textColumn);

}  // namespace capitrace
