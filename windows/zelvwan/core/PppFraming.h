#pragma once
// The HDLC-like framing of RFC 1662 on asynchronous links: flags, byte
// stuffing with the async control character map, and the FCS-16.
#include "platform/ndis/Ndis.h"

namespace zelvwan {

struct WanLink;

inline constexpr UCHAR kPppFlag = 0x7E;
inline constexpr UCHAR kPppEscape = 0x7D;
// The FCS-16 over a frame and its own (complemented) FCS.
inline constexpr USHORT kPppGoodFcs = 0xF0B8;
// What the receive buffer of a link holds.
inline constexpr ULONG kPppRxBufferSize = 2000;

// The framed form of a frame: flag, the frame and its FCS stuffed with the
// map (0x7E, 0x7D and the control characters whose bit is set), flag. Its
// length, or 0 when it does not fit the capacity. At most 2 * (length + 2)
// + 2 octets.
ULONG PppAsyncFrame(const UCHAR* frame, ULONG length, ULONG accm, PUCHAR out, ULONG capacity);
inline constexpr ULONG PppAsyncFramedMax(ULONG length) { return 2 * (length + 2) + 2; }

// The send map of an LCP Configure-Ack being sent (FF 03 C0 21 02 …): the
// map the peer asked for is the one to send with. FALSE when the frame is
// no Configure-Ack or carries no map option.
BOOLEAN PppSnoopAccm(const UCHAR* frame, ULONG length, ULONG* accm);

// What the de-framer found.
enum class PppRx { kFrame, kBadFcs, kTooShort, kTooLong };
using PppRxSink = VOID (*)(PVOID context, PppRx what, const UCHAR* frame, ULONG length);

// Feeds received octets through the link's receive state (buffer, length,
// flag seen, escape pending). Every frame between flags goes to the sink:
// a good one without its FCS, the others with what was received; the link
// counts the dropped ones. Blocks may end anywhere inside a frame.
VOID PppAsyncReceive(WanLink* link, const UCHAR* data, ULONG length, PppRxSink sink, PVOID context);

}  // namespace zelvwan
