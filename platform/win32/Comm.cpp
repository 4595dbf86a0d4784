/*
 * Translates the Win32 communications calls into requests to the serial driver. Records cross as
 * byte buffers: Set encodes one and sends it, Get fetches one and decodes it, and SetU32 and
 * GetU32 do the same for single 32-bit values, all of them through Ioctl, which waits until the
 * request is finished. The driver keeps the DCB's settings in four separate records, so
 * GetCommState and SetCommState gather them in a LineState. Nothing is cached between calls.
 * WaitCommEvent bypasses Ioctl so that its wait can stay pending.
 */
#include "platform/win32/Comm.h"

#include <cstring>

#include "platform/nt/Ntddser.h"
#include "platform/win32/Device.h"
#include "platform/win32/Error.h"
#include "platform/win32/ProcessState.h"
#include "platform/win32/WinError.h"

namespace {

// One request that the function waits for, whatever the handle's mode.
BOOL Ioctl(HANDLE h, DWORD code, const void* in = nullptr, DWORD inLength = 0, void* out = nullptr,
           DWORD outLength = 0, DWORD* returned = nullptr) {
  OVERLAPPED ov{};
  DWORD bytes = 0;
  BOOL ok = DeviceIoControl(h, code, const_cast<void*>(in), inLength, out, outLength, &bytes, &ov);
  // On an overlapped handle the request may still be running here. The wait has to end before the
  // return, because ov, bytes and the callers' buffers are on the stack and may be written until
  // completion.
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &ov, &bytes, TRUE);
  if (returned) *returned = bytes;
  return ok;
}

// Leaves record untouched when the request fails. The buffer starts as zeros, so bytes that a
// short reply does not fill decode as zero.
template <class Record>
BOOL Get(HANDLE h, DWORD code, Record& record) {
  std::uint8_t buffer[Record::kSize] = {};
  DWORD bytes = 0;
  if (!Ioctl(h, code, nullptr, 0, buffer, sizeof buffer, &bytes)) return FALSE;
  record.Decode(buffer);
  return TRUE;
}

template <class Record>
BOOL Set(HANDLE h, DWORD code, const Record& record) {
  std::uint8_t buffer[Record::kSize];
  record.Encode(buffer);
  return Ioctl(h, code, buffer, sizeof buffer);
}

BOOL SetU32(HANDLE h, DWORD code, DWORD value) {
  std::uint8_t buffer[4];
  emu::nt::serial_detail::Put32(buffer, value);
  return Ioctl(h, code, buffer, sizeof buffer);
}

BOOL GetU32(HANDLE h, DWORD code, DWORD* value) {
  std::uint8_t buffer[4] = {};
  if (!Ioctl(h, code, nullptr, 0, buffer, sizeof buffer)) return FALSE;
  // A null pointer is accepted: the request has already run and its success is still reported.
  if (value) *value = emu::nt::serial_detail::Get32(buffer);
  return TRUE;
}

struct LineState {
  SERIAL_BAUD_RATE baud;
  SERIAL_LINE_CONTROL line;
  SERIAL_CHARS chars;
  SERIAL_HANDFLOW flow;
};

BOOL ReadLineState(HANDLE h, LineState& s) {
  return Get(h, IOCTL_SERIAL_GET_BAUD_RATE, s.baud) && Get(h, IOCTL_SERIAL_GET_LINE_CONTROL, s.line) &&
         Get(h, IOCTL_SERIAL_GET_CHARS, s.chars) && Get(h, IOCTL_SERIAL_GET_HANDFLOW, s.flow);
}

// Not atomic: when IOCTL_SERIAL_SET_CHARS is refused, say, the baud rate and line control have
// already been sent. SetCommState therefore keeps the old state to write back.
BOOL WriteLineState(HANDLE h, const LineState& s) {
  return Set(h, IOCTL_SERIAL_SET_BAUD_RATE, s.baud) && Set(h, IOCTL_SERIAL_SET_LINE_CONTROL, s.line) &&
         Set(h, IOCTL_SERIAL_SET_CHARS, s.chars) && Set(h, IOCTL_SERIAL_SET_HANDFLOW, s.flow);
}

}  // namespace

BOOL GetCommState(HANDLE hFile, LPDCB lpDCB) {
  if (!lpDCB) return emu::win32::Fail(ERROR_INVALID_PARAMETER, FALSE);
  LineState s;
  // Read before lpDCB is touched, so a failure leaves the caller's DCB as it was.
  if (!ReadLineState(hFile, s)) return FALSE;
  std::memset(lpDCB, 0, sizeof *lpDCB);
  DCB& d = *lpDCB;
  d.DCBlength = sizeof(DCB);
  d.BaudRate = s.baud.BaudRate;
  d.fBinary = 1;
  // Derived from the parity mode and not read from a flag: EVENPARITY (2) gives 1, NOPARITY gives
  // 0. SetCommState sends Parity and does not look at fParity.
  d.fParity = s.line.Parity != NOPARITY;
  d.ByteSize = s.line.WordLength;
  d.Parity = s.line.Parity;
  d.StopBits = s.line.StopBits;
  std::uint32_t chs = s.flow.ControlHandShake, fr = s.flow.FlowReplace;
  d.fOutxCtsFlow = (chs & SERIAL_CTS_HANDSHAKE) != 0;
  d.fOutxDsrFlow = (chs & SERIAL_DSR_HANDSHAKE) != 0;
  d.fDtrControl = (chs & SERIAL_DTR_HANDSHAKE)  ? DTR_CONTROL_HANDSHAKE
                  : (chs & SERIAL_DTR_CONTROL) ? DTR_CONTROL_ENABLE
                                               : DTR_CONTROL_DISABLE;
  d.fDsrSensitivity = (chs & SERIAL_DSR_SENSITIVITY) != 0;
  d.fAbortOnError = (chs & SERIAL_ERROR_ABORT) != 0;
  d.fTXContinueOnXoff = (fr & SERIAL_XOFF_CONTINUE) != 0;
  d.fOutX = (fr & SERIAL_AUTO_TRANSMIT) != 0;
  d.fInX = (fr & SERIAL_AUTO_RECEIVE) != 0;
  d.fErrorChar = (fr & SERIAL_ERROR_CHAR) != 0;
  d.fNull = (fr & SERIAL_NULL_STRIPPING) != 0;
  // RTS control is a two-bit field, not two flags: in ntddser.h SERIAL_TRANSMIT_TOGGLE is 0xC0,
  // the control bit 0x40 and the handshake bit 0x80 together. Testing single bits would report
  // toggle as plain enable, hence the switch on the masked value.
  switch (fr & SERIAL_RTS_MASK) {
    case SERIAL_RTS_CONTROL: d.fRtsControl = RTS_CONTROL_ENABLE; break;
    case SERIAL_RTS_HANDSHAKE: d.fRtsControl = RTS_CONTROL_HANDSHAKE; break;
    case SERIAL_TRANSMIT_TOGGLE: d.fRtsControl = RTS_CONTROL_TOGGLE; break;
    default: d.fRtsControl = RTS_CONTROL_DISABLE; break;
  }
  d.XonLim = static_cast<WORD>(s.flow.XonLimit);
  d.XoffLim = static_cast<WORD>(s.flow.XoffLimit);
  d.XonChar = static_cast<char>(s.chars.XonChar);
  d.XoffChar = static_cast<char>(s.chars.XoffChar);
  d.ErrorChar = static_cast<char>(s.chars.ErrorChar);
  d.EofChar = static_cast<char>(s.chars.EofChar);
  d.EvtChar = static_cast<char>(s.chars.EventChar);
  return TRUE;
}

BOOL SetCommState(HANDLE hFile, LPDCB lpDCB) {
  if (!lpDCB) return emu::win32::Fail(ERROR_INVALID_PARAMETER, FALSE);
  const DCB& d = *lpDCB;
  LineState old;
  if (!ReadLineState(hFile, old)) return FALSE;
  // Starting from the driver's current records keeps any field that the DCB has no counterpart
  // for; old stays unchanged for the way back.
  LineState s = old;
  s.baud.BaudRate = d.BaudRate;
  s.line.WordLength = d.ByteSize;
  s.line.Parity = d.Parity;
  s.line.StopBits = d.StopBits;
  s.chars.XonChar = static_cast<std::uint8_t>(d.XonChar);
  s.chars.XoffChar = static_cast<std::uint8_t>(d.XoffChar);
  s.chars.ErrorChar = static_cast<std::uint8_t>(d.ErrorChar);
  s.chars.EofChar = static_cast<std::uint8_t>(d.EofChar);
  s.chars.EventChar = static_cast<std::uint8_t>(d.EvtChar);
  // Unlike the other fields these two words are built from zero, so a flag that no line below sets
  // is cleared in the driver. DISABLE for DTR or RTS is the absence of its bits.
  std::uint32_t chs = 0, fr = 0;
  if (d.fOutxCtsFlow) chs |= SERIAL_CTS_HANDSHAKE;
  if (d.fOutxDsrFlow) chs |= SERIAL_DSR_HANDSHAKE;
  if (d.fDtrControl == DTR_CONTROL_ENABLE) chs |= SERIAL_DTR_CONTROL;
  if (d.fDtrControl == DTR_CONTROL_HANDSHAKE) chs |= SERIAL_DTR_HANDSHAKE;
  if (d.fDsrSensitivity) chs |= SERIAL_DSR_SENSITIVITY;
  if (d.fAbortOnError) chs |= SERIAL_ERROR_ABORT;
  if (d.fTXContinueOnXoff) fr |= SERIAL_XOFF_CONTINUE;
  if (d.fOutX) fr |= SERIAL_AUTO_TRANSMIT;
  if (d.fInX) fr |= SERIAL_AUTO_RECEIVE;
  if (d.fErrorChar) fr |= SERIAL_ERROR_CHAR;
  if (d.fNull) fr |= SERIAL_NULL_STRIPPING;
  switch (d.fRtsControl) {
    case RTS_CONTROL_ENABLE: fr |= SERIAL_RTS_CONTROL; break;
    case RTS_CONTROL_HANDSHAKE: fr |= SERIAL_RTS_HANDSHAKE; break;
    case RTS_CONTROL_TOGGLE: fr |= SERIAL_TRANSMIT_TOGGLE; break;
    default: break;
  }
  s.flow.ControlHandShake = chs;
  s.flow.FlowReplace = fr;
  s.flow.XonLimit = d.XonLim;
  s.flow.XoffLimit = d.XoffLim;
  if (!WriteLineState(hFile, s)) {
    // Saved first, since the requests that write the old state back can replace the last error;
    // the caller gets the reason for the original refusal.
    DWORD error = GetLastError();
    WriteLineState(hFile, old);  // as it was, as far as the driver takes it back
    return emu::win32::Fail(error, FALSE);
  }
  // The flow records choose who drives DTR and RTS; these requests set the level of a line under
  // manual control. Handshake and toggle leave the line to the driver, so DTR_CONTROL_ENABLE with
  // RTS_CONTROL_HANDSHAKE sends IOCTL_SERIAL_SET_DTR alone.
  if (d.fDtrControl == DTR_CONTROL_ENABLE && !Ioctl(hFile, IOCTL_SERIAL_SET_DTR)) return FALSE;
  if (d.fDtrControl == DTR_CONTROL_DISABLE && !Ioctl(hFile, IOCTL_SERIAL_CLR_DTR)) return FALSE;
  if (d.fRtsControl == RTS_CONTROL_ENABLE && !Ioctl(hFile, IOCTL_SERIAL_SET_RTS)) return FALSE;
  if (d.fRtsControl == RTS_CONTROL_DISABLE && !Ioctl(hFile, IOCTL_SERIAL_CLR_RTS)) return FALSE;
  return TRUE;
}

BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS t) {
  if (!t) return emu::win32::Fail(ERROR_INVALID_PARAMETER, FALSE);
  SERIAL_TIMEOUTS s;
  if (!Get(hFile, IOCTL_SERIAL_GET_TIMEOUTS, s)) return FALSE;
  *t = COMMTIMEOUTS{s.ReadIntervalTimeout, s.ReadTotalTimeoutMultiplier, s.ReadTotalTimeoutConstant,
                    s.WriteTotalTimeoutMultiplier, s.WriteTotalTimeoutConstant};
  return TRUE;
}

BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS t) {
  if (!t) return emu::win32::Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Filled by position, so the order here has to match the members of SERIAL_TIMEOUTS; a swap
  // would compile unnoticed, as the values are plain numbers.
  SERIAL_TIMEOUTS s{t->ReadIntervalTimeout, t->ReadTotalTimeoutMultiplier, t->ReadTotalTimeoutConstant,
                    t->WriteTotalTimeoutMultiplier, t->WriteTotalTimeoutConstant};
  return Set(hFile, IOCTL_SERIAL_SET_TIMEOUTS, s);
}

BOOL GetCommMask(HANDLE hFile, LPDWORD lpEvtMask) { return GetU32(hFile, IOCTL_SERIAL_GET_WAIT_MASK, lpEvtMask); }

BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask) { return SetU32(hFile, IOCTL_SERIAL_SET_WAIT_MASK, dwEvtMask); }

BOOL WaitCommEvent(HANDLE hFile, LPDWORD lpEvtMask, LPOVERLAPPED lpOverlapped) {
  if (!lpEvtMask) return emu::win32::Fail(ERROR_INVALID_PARAMETER, FALSE);
  DWORD bytes = 0;
  // The result lands in the caller's DWORD directly, without a decoding step. If the wait is left
  // pending, lpEvtMask and lpOverlapped must both stay valid until it completes.
  return DeviceIoControl(hFile, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, lpEvtMask, sizeof(DWORD), &bytes,
                         lpOverlapped);
}

BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc) {
  // Indexed by the function number, so the order must follow the constants SETXOFF (1) to CLRBREAK
  // (9): SETDTR is 5 and entry 5 is IOCTL_SERIAL_SET_DTR. Entry 0 is a filler; 0 and everything
  // from 10 up are refused below.
  static constexpr DWORD kCodes[] = {0,
                                     IOCTL_SERIAL_SET_XOFF,
                                     IOCTL_SERIAL_SET_XON,
                                     IOCTL_SERIAL_SET_RTS,
                                     IOCTL_SERIAL_CLR_RTS,
                                     IOCTL_SERIAL_SET_DTR,
                                     IOCTL_SERIAL_CLR_DTR,
                                     IOCTL_SERIAL_RESET_DEVICE,
                                     IOCTL_SERIAL_SET_BREAK_ON,
                                     IOCTL_SERIAL_SET_BREAK_OFF};
  if (dwFunc == 0 || dwFunc >= sizeof kCodes / sizeof kCodes[0]) return emu::win32::Fail(ERROR_INVALID_PARAMETER, FALSE);
  return Ioctl(hFile, kCodes[dwFunc]);
}

BOOL GetCommModemStatus(HANDLE hFile, LPDWORD lpModemStat) {
  return GetU32(hFile, IOCTL_SERIAL_GET_MODEMSTATUS, lpModemStat);
}

BOOL PurgeComm(HANDLE hFile, DWORD dwFlags) { return SetU32(hFile, IOCTL_SERIAL_PURGE, dwFlags); }

BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat) {
  SERIAL_STATUS s;
  // Both results are optional, but the request is sent even when both pointers are null.
  if (!Get(hFile, IOCTL_SERIAL_GET_COMMSTATUS, s)) return FALSE;
  if (lpErrors) {
    DWORD e = 0;
    // Translated bit by bit because the two sets are numbered differently: a break is 0x01 in
    // ntddser.h and 0x10 as CE_BREAK. A straight copy would report it as CE_RXOVER.
    if (s.Errors & SERIAL_ERROR_QUEUEOVERRUN) e |= CE_RXOVER;
    if (s.Errors & SERIAL_ERROR_OVERRUN) e |= CE_OVERRUN;
    if (s.Errors & SERIAL_ERROR_PARITY) e |= CE_RXPARITY;
    if (s.Errors & SERIAL_ERROR_FRAMING) e |= CE_FRAME;
    if (s.Errors & SERIAL_ERROR_BREAK) e |= CE_BREAK;
    *lpErrors = e;
  }
  if (lpStat) {
    std::memset(lpStat, 0, sizeof *lpStat);
    lpStat->fCtsHold = (s.HoldReasons & SERIAL_TX_WAITING_FOR_CTS) != 0;
    lpStat->fDsrHold = (s.HoldReasons & SERIAL_TX_WAITING_FOR_DSR) != 0;
    lpStat->fRlsdHold = (s.HoldReasons & SERIAL_TX_WAITING_FOR_DCD) != 0;
    lpStat->fXoffHold = (s.HoldReasons & SERIAL_TX_WAITING_FOR_XON) != 0;
    lpStat->fXoffSent = (s.HoldReasons & SERIAL_TX_WAITING_XOFF_SENT) != 0;
    lpStat->fEof = s.EofReceived != 0;
    lpStat->fTxim = s.WaitForImmediate != 0;
    lpStat->cbInQue = s.AmountInInQueue;
    lpStat->cbOutQue = s.AmountInOutQueue;
  }
  return TRUE;
}

BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue) {
  return Set(hFile, IOCTL_SERIAL_SET_QUEUE_SIZE, SERIAL_QUEUE_SIZE{dwInQueue, dwOutQueue});
}

BOOL GetCommProperties(HANDLE hFile, LPCOMMPROP p) {
  if (!p) return emu::win32::Fail(ERROR_INVALID_PARAMETER, FALSE);
  SERIAL_COMMPROP s;
  if (!Get(hFile, IOCTL_SERIAL_GET_PROPERTIES, s)) return FALSE;
  // Also zeroes dwReserved1 and wcProvChar, which nothing below fills.
  std::memset(p, 0, sizeof *p);
  p->wPacketLength = s.PacketLength;
  p->wPacketVersion = s.PacketVersion;
  p->dwServiceMask = s.ServiceMask;
  p->dwMaxTxQueue = s.MaxTxQueue;
  p->dwMaxRxQueue = s.MaxRxQueue;
  p->dwMaxBaud = s.MaxBaud;
  p->dwProvSubType = s.ProvSubType;
  p->dwProvCapabilities = s.ProvCapabilities;
  p->dwSettableParams = s.SettableParams;
  p->dwSettableBaud = s.SettableBaud;
  p->wSettableData = s.SettableData;
  p->wSettableStopParity = s.SettableStopParity;
  p->dwCurrentTxQueue = s.CurrentTxQueue;
  p->dwCurrentRxQueue = s.CurrentRxQueue;
  p->dwProvSpec1 = s.ProvSpec1;
  p->dwProvSpec2 = s.ProvSpec2;
  return TRUE;
}

BOOL TransmitCommChar(HANDLE hFile, char cChar) {
  std::uint8_t c = static_cast<std::uint8_t>(cChar);
  return Ioctl(hFile, IOCTL_SERIAL_IMMEDIATE_CHAR, &c, 1);
}

BOOL SetCommBreak(HANDLE hFile) { return Ioctl(hFile, IOCTL_SERIAL_SET_BREAK_ON); }
BOOL ClearCommBreak(HANDLE hFile) { return Ioctl(hFile, IOCTL_SERIAL_SET_BREAK_OFF); }
