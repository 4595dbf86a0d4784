/*
 * Turns PPP frames into stuffed octet streams and back, and reads the send map out of an LCP
 * acknowledgement. The receive state lives in the link, so a frame may arrive across several
 * calls; that state is shared, and calls for one link must not overlap.
 */
#include "windows/zelvwan/core/PppFraming.h"

#include "windows/zelvwan/core/CapiBuilder.h"
#include "windows/zelvwan/core/Link.h"

namespace zelvwan {

// The receiver checks against the constant, so the array must really have that size.
static_assert(sizeof(WanLink::RxBuffer) == kPppRxBufferSize);

namespace {

bool NeedsEscape(UCHAR c, ULONG accm) {
  return c == kPppFlag || c == kPppEscape || (c < 0x20 && (accm & (1u << c)));
}

}  // namespace

ULONG PppAsyncFrame(const UCHAR* frame, ULONG length, ULONG accm, PUCHAR out, ULONG capacity) {
  USHORT fcs = static_cast<USHORT>(PppFcs16(0xFFFF, frame, length) ^ 0xFFFF);
  const UCHAR trailer[2] = {static_cast<UCHAR>(fcs), static_cast<UCHAR>(fcs >> 8)};
  ULONG n = 0;
  auto put = [&](UCHAR c) {
    // Counting goes on past the capacity without writing, so the final comparison detects the
    // overflow.
    if (n < capacity) out[n] = c;
    ++n;
  };
  put(kPppFlag);
  auto stuff = [&](UCHAR c) {
    // With a map of 0, 0x7E still becomes 0x7D 0x5E.
    if (NeedsEscape(c, accm)) {
      put(kPppEscape);
      put(static_cast<UCHAR>(c ^ 0x20));
    } else {
      put(c);
    }
  };
  for (ULONG i = 0; i < length; ++i) stuff(frame[i]);
  stuff(trailer[0]);
  stuff(trailer[1]);
  put(kPppFlag);
  return n <= capacity ? n : 0;
}

BOOLEAN PppSnoopAccm(const UCHAR* frame, ULONG length, ULONG* accm) {
  static const UCHAR kConfigureAck[] = {0xFF, 0x03, 0xC0, 0x21, 0x02};
  if (length < 8) return FALSE;
  for (ULONG i = 0; i < sizeof kConfigureAck; ++i)
    if (frame[i] != kConfigureAck[i]) return FALSE;
  ULONG lcpLength = static_cast<ULONG>(frame[6]) << 8 | frame[7];
  if (lcpLength < 4) return FALSE;
  // The options as the LCP length gives them, but never beyond the frame.
  ULONG left = lcpLength - 4;
  if (left > length - 8) left = length - 8;
  const UCHAR* option = frame + 8;
  // The map option takes 6 octets, so a shorter rest cannot contain it.
  while (left >= 6) {
    ULONG size = option[1];
    // A size of 0 would keep the loop on the same option forever.
    if (size < 2 || size > left) return FALSE;
    if (option[0] == 2 && size == 6) {
      *accm = static_cast<ULONG>(option[2]) << 24 | static_cast<ULONG>(option[3]) << 16 |
              static_cast<ULONG>(option[4]) << 8 | option[5];
      return TRUE;
    }
    option += size;
    left -= size;
  }
  return FALSE;
}

VOID PppAsyncReceive(WanLink* link, const UCHAR* data, ULONG length, PppRxSink sink, PVOID context) {
  for (ULONG i = 0; i < length; ++i) {
    UCHAR c = data[i];
    if (!link->FlagReceived) {
      if (c == kPppFlag) link->FlagReceived = TRUE;
      continue;
    }
    // Tested before the escape, so a flag ends the frame even after a pending escape. It also
    // opens the next frame; repeated flags give n = 0 and are ignored.
    if (c == kPppFlag) {
      ULONG n = link->RxBufferLen;
      link->RxBufferLen = 0;
      link->EscapePending = FALSE;
      if (n >= 4) {
        if (PppFcs16(0xFFFF, link->RxBuffer, n) == kPppGoodFcs) {
          sink(context, PppRx::kFrame, link->RxBuffer, n - 2);
        } else {
          ++link->RxBadFcs;
          sink(context, PppRx::kBadFcs, link->RxBuffer, n);
        }
      } else if (n > 0) {
        ++link->RxTooShort;
        sink(context, PppRx::kTooShort, link->RxBuffer, n);
      }
      continue;
    }
    if (c == kPppEscape) {
      link->EscapePending = TRUE;
      continue;
    }
    if (link->EscapePending) {
      c ^= 0x20;
      link->EscapePending = FALSE;
    }
    if (link->RxBufferLen >= kPppRxBufferSize) {
      // The rest up to the next flag is discarded.
      ++link->RxTooLong;
      sink(context, PppRx::kTooLong, link->RxBuffer, link->RxBufferLen);
      link->RxBufferLen = 0;
      // Octets are skipped until a flag restores synchronisation.
      link->FlagReceived = FALSE;
      link->EscapePending = FALSE;
      continue;
    }
    link->RxBuffer[link->RxBufferLen++] = c;
  }
}

}  // namespace zelvwan
