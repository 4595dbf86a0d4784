// T.30 page data: the application's SFF turned into the modem's T.4 page
// stream, the modem's T.4 stream decoded, checked line by line and written
// as SFF for the application, and the TCF check.
#include <cstring>

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvwan/core/CapiBuilder.h"
#include "windows/zelvwan/core/T30Fax.h"

namespace zelvwan {

using capi::GetU16;
using capi::GetU32;
using capi::PutU16;
using capi::PutU32;

inline constexpr ULONG kT30PoolTag = PoolTag("T30 ");

// ---- modified Huffman code tables ----
const T4Code kT4White[91] = {
    {0, 8, 0b00110101},   {1, 6, 0b000111},     {2, 4, 0b0111},       {3, 4, 0b1000},       {4, 4, 0b1011},
    {5, 4, 0b1100},       {6, 4, 0b1110},       {7, 4, 0b1111},       {8, 5, 0b10011},      {9, 5, 0b10100},
    {10, 5, 0b00111},     {11, 5, 0b01000},     {12, 6, 0b001000},    {13, 6, 0b000011},    {14, 6, 0b110100},
    {15, 6, 0b110101},    {16, 6, 0b101010},    {17, 6, 0b101011},    {18, 7, 0b0100111},   {19, 7, 0b0001100},
    {20, 7, 0b0001000},   {21, 7, 0b0010111},   {22, 7, 0b0000011},   {23, 7, 0b0000100},   {24, 7, 0b0101000},
    {25, 7, 0b0101011},   {26, 7, 0b0010011},   {27, 7, 0b0100100},   {28, 7, 0b0011000},   {29, 8, 0b00000010},
    {30, 8, 0b00000011},  {31, 8, 0b00011010},  {32, 8, 0b00011011},  {33, 8, 0b00010010},  {34, 8, 0b00010011},
    {35, 8, 0b00010100},  {36, 8, 0b00010101},  {37, 8, 0b00010110},  {38, 8, 0b00010111},  {39, 8, 0b00101000},
    {40, 8, 0b00101001},  {41, 8, 0b00101010},  {42, 8, 0b00101011},  {43, 8, 0b00101100},  {44, 8, 0b00101101},
    {45, 8, 0b00000100},  {46, 8, 0b00000101},  {47, 8, 0b00001010},  {48, 8, 0b00001011},  {49, 8, 0b01010010},
    {50, 8, 0b01010011},  {51, 8, 0b01010100},  {52, 8, 0b01010101},  {53, 8, 0b00100100},  {54, 8, 0b00100101},
    {55, 8, 0b01011000},  {56, 8, 0b01011001},  {57, 8, 0b01011010},  {58, 8, 0b01011011},  {59, 8, 0b01001010},
    {60, 8, 0b01001011},  {61, 8, 0b00110010},  {62, 8, 0b00110011},  {63, 8, 0b00110100},  {64, 5, 0b11011},
    {128, 5, 0b10010},    {192, 6, 0b010111},   {256, 7, 0b0110111},  {320, 8, 0b00110110}, {384, 8, 0b00110111},
    {448, 8, 0b01100100}, {512, 8, 0b01100101}, {576, 8, 0b01101000}, {640, 8, 0b01100111}, {704, 9, 0b011001100},
    {768, 9, 0b011001101},  {832, 9, 0b011010010},  {896, 9, 0b011010011},  {960, 9, 0b011010100},
    {1024, 9, 0b011010101}, {1088, 9, 0b011010110}, {1152, 9, 0b011010111}, {1216, 9, 0b011011000},
    {1280, 9, 0b011011001}, {1344, 9, 0b011011010}, {1408, 9, 0b011011011}, {1472, 9, 0b010011000},
    {1536, 9, 0b010011001}, {1600, 9, 0b010011010}, {1664, 6, 0b011000},    {1728, 9, 0b010011011},
};

// Like the white table, rows 0 to 63 hold the codes for runs of 0 to 63 pels and rows 64 to 90 the
// make-up codes for 64 to 1728 in steps of 64. T4PutRun indexes by position and never looks at Run
// to find a row, so the order must stay: a run of 1728 is row 63 + 27 = 90.
const T4Code kT4Black[91] = {
    {0, 10, 0b0000110111},     {1, 3, 0b010},             {2, 2, 0b11},              {3, 2, 0b10},
    {4, 3, 0b011},             {5, 4, 0b0011},            {6, 4, 0b0010},            {7, 5, 0b00011},
    {8, 6, 0b000101},          {9, 6, 0b000100},          {10, 7, 0b0000100},        {11, 7, 0b0000101},
    {12, 7, 0b0000111},        {13, 8, 0b00000100},       {14, 8, 0b00000111},       {15, 9, 0b000011000},
    {16, 10, 0b0000010111},    {17, 10, 0b0000011000},    {18, 10, 0b0000001000},    {19, 11, 0b00001100111},
    {20, 11, 0b00001101000},   {21, 11, 0b00001101100},   {22, 11, 0b00000110111},   {23, 11, 0b00000101000},
    {24, 11, 0b00000010111},   {25, 11, 0b00000011000},   {26, 12, 0b000011001010},  {27, 12, 0b000011001011},
    {28, 12, 0b000011001100},  {29, 12, 0b000011001101},  {30, 12, 0b000001101000},  {31, 12, 0b000001101001},
    {32, 12, 0b000001101010},  {33, 12, 0b000001101011},  {34, 12, 0b000011010010},  {35, 12, 0b000011010011},
    {36, 12, 0b000011010100},  {37, 12, 0b000011010101},  {38, 12, 0b000011010110},  {39, 12, 0b000011010111},
    {40, 12, 0b000001101100},  {41, 12, 0b000001101101},  {42, 12, 0b000011011010},  {43, 12, 0b000011011011},
    {44, 12, 0b000001010100},  {45, 12, 0b000001010101},  {46, 12, 0b000001010110},  {47, 12, 0b000001010111},
    {48, 12, 0b000001100100},  {49, 12, 0b000001100101},  {50, 12, 0b000001010010},  {51, 12, 0b000001010011},
    {52, 12, 0b000000100100},  {53, 12, 0b000000110111},  {54, 12, 0b000000111000},  {55, 12, 0b000000100111},
    {56, 12, 0b000000101000},  {57, 12, 0b000001011000},  {58, 12, 0b000001011001},  {59, 12, 0b000000101011},
    {60, 12, 0b000000101100},  {61, 12, 0b000001011010},  {62, 12, 0b000001100110},  {63, 12, 0b000001100111},
    {64, 10, 0b0000001111},    {128, 12, 0b000011001000}, {192, 12, 0b000011001001}, {256, 12, 0b000001011011},
    {320, 12, 0b000000110011}, {384, 12, 0b000000110100}, {448, 12, 0b000000110101}, {512, 13, 0b0000001101100},
    {576, 13, 0b0000001101101},  {640, 13, 0b0000001001010},  {704, 13, 0b0000001001011},
    {768, 13, 0b0000001001100},  {832, 13, 0b0000001001101},  {896, 13, 0b0000001110010},
    {960, 13, 0b0000001110011},  {1024, 13, 0b0000001110100}, {1088, 13, 0b0000001110101},
    {1152, 13, 0b0000001110110}, {1216, 13, 0b0000001110111}, {1280, 13, 0b0000001010010},
    {1344, 13, 0b0000001010011}, {1408, 13, 0b0000001010100}, {1472, 13, 0b0000001010101},
    {1536, 13, 0b0000001011010}, {1600, 13, 0b0000001011011}, {1664, 13, 0b0000001100100},
    {1728, 13, 0b0000001100101},
};

// Make-up codes shared by both colours. T4PutRun finds the row as (run - 1792) / 64, and BuildTree
// puts all 13 into the white tree and the black tree alike.
const T4Code kT4Extended[13] = {
    {1792, 11, 0b00000001000},  {1856, 11, 0b00000001100},  {1920, 11, 0b00000001101},  {1984, 12, 0b000000010010},
    {2048, 12, 0b000000010011}, {2112, 12, 0b000000010100}, {2176, 12, 0b000000010101}, {2240, 12, 0b000000010110},
    {2304, 12, 0b000000010111}, {2368, 12, 0b000000011100}, {2432, 12, 0b000000011101}, {2496, 12, 0b000000011110},
    {2560, 12, 0b000000011111},
};

// ---- coder ----
VOID T4PutBits(T4BitWriter* w, USHORT code, UCHAR bits) {
  // The code goes out highest bit first but fills each output byte from bit 0 up, the order in
  // which DecodeByte takes bits. The nine bits 010011011 (white 1728) give 0xB2 and leave a single
  // 1 in Acc.
  for (int i = bits - 1; i >= 0; --i) {
    if ((code >> i) & 1) w->Acc = static_cast<UCHAR>(w->Acc | (1u << w->Used));
    if (++w->Used == 8) {
      // A full buffer only sets Overflow. Acc and Used go on as usual, so the caller can finish
      // the line and look at the flag once at the end.
      if (w->Bytes < w->Capacity) w->Out[w->Bytes++] = w->Acc;
      else w->Overflow = TRUE;
      w->Acc = 0;
      w->Used = 0;
    }
  }
}

// Splits a run into make-up codes followed by exactly one code below 64. That last code is written
// even for a remainder of 0, because it is what tells the decoder to change colour. A run of 2561
// becomes 2560 and then 1.
VOID T4PutRun(T4BitWriter* w, ULONG run, UCHAR colour) {
  const T4Code* table = colour ? kT4Black : kT4White;
  while (run > 2560) {
    T4PutBits(w, kT4Extended[12].Code, kT4Extended[12].Bits);
    run -= 2560;
  }
  if (run > 1728) {
    // For runs of 1729 to 1791 the unsigned subtraction wraps and the index is held at 12. The
    // reference is then not used: such a run falls through to the ordinary make-up code, so 1791
    // becomes 1728 + 63.
    const T4Code& c = kT4Extended[(run - 1792) / 64 < 13 ? (run - 1792) / 64 : 12];
    if (run >= 1792) {
      T4PutBits(w, c.Code, c.Bits);
      run -= c.Run;
    }
  }
  if (run >= 64) {
    // At most one make-up code is needed here, since the steps above leave no more than 1791, and
    // row 90 covers 1728 to 1791.
    const T4Code& c = table[63 + run / 64];
    T4PutBits(w, c.Code, c.Bits);
    run -= c.Run;
  }
  T4PutBits(w, table[run].Code, table[run].Bits);
}

// Pads the last byte with zero bits. Without this the bits still in Acc would never reach Out; on
// a byte boundary it writes nothing.
VOID T4Flush(T4BitWriter* w) {
  if (w->Used) T4PutBits(w, 0, static_cast<UCHAR>(8 - w->Used));
}

// Encodes one line of packed pels, leftmost pel in the top bit and 1 for black, without EOL.
// Returns the byte count, or 0 if the output did not fit.
ULONG T4EncodeLine(const UCHAR* pels, ULONG width, PUCHAR out, ULONG capacity) {
  T4BitWriter w{out, capacity, 0, 0, 0, FALSE};
  UCHAR colour = 0;
  ULONG x = 0;
  // A line starts with a white run, so one whose first pel is black gets a white run of 0 first.
  // The second half of the condition lets a width of 0 through once, giving a single empty white
  // run.
  while (x < width || (x == 0 && width == 0)) {
    ULONG start = x;
    while (x < width && ((pels[x >> 3] >> (7 - (x & 7))) & 1) == colour) ++x;
    T4PutRun(&w, x - start, colour);
    colour ^= 1;
    if (width == 0) break;
  }
  T4Flush(&w);
  return w.Overflow ? 0 : w.Bytes;
}

// ---- decoding trees ----
namespace {

// Adds one code to a binary tree, one node per bit from the highest down. A child index of 0 means
// no child, which works because node 0 is the root and never anyone's child. FALSE means the node
// array is full or a code is the beginning of another, which would make decoding ambiguous.
BOOLEAN Insert(T4Node* nodes, USHORT* count, const T4Code& c) {
  SHORT at = 0;
  for (int i = c.Bits - 1; i >= 0; --i) {
    int bit = (c.Code >> i) & 1;
    if (nodes[at].Leaf) return FALSE;
    if (!nodes[at].Child[bit]) {
      if (*count >= kT30TreeNodes) return FALSE;
      nodes[*count] = {};
      nodes[at].Child[bit] = static_cast<SHORT>((*count)++);
    }
    at = nodes[at].Child[bit];
  }
  if (nodes[at].Child[0] || nodes[at].Child[1]) return FALSE;
  nodes[at].Leaf = 1;
  nodes[at].Run = c.Run;
  return TRUE;
}

// The caller's count ends up as the number of nodes used, root included.
BOOLEAN BuildTree(T4Node* nodes, USHORT* count, const T4Code* table) {
  *count = 1;
  nodes[0] = {};
  BOOLEAN ok = TRUE;
  // Insert stands before ok so that it still runs after a failure and the rest of the codes get
  // into the tree.
  for (int i = 0; i < 91; ++i) ok = Insert(nodes, count, table[i]) && ok;
  for (int i = 0; i < 13; ++i) ok = Insert(nodes, count, kT4Extended[i]) && ok;
  return ok;
}

}  // namespace

// Must have run before TreeStep decodes page data, as that walks these two trees. A failure is
// only logged.
VOID T4BuildTrees(T30Fax* fax) {
  BOOLEAN ok = BuildTree(fax->White, &fax->WhiteNodes, kT4White);
  ok = BuildTree(fax->Black, &fax->BlackNodes, kT4Black) && ok;
  if (!ok) T30Log(fax, kT30LogError, "T30: T4 binary tree broken!?");
}

// ---- transmit: application blocks ----
namespace {

// Tells the application that its block is done and frees it. The block must already be out of the
// queue and out of Current. The size given to NdisFreeMemory has to match the one
// T30QueueDataB3Req allocated, including the extra byte.
VOID ConfirmBlock(T30Fax* fax, T30Block* b) {
  UCHAR p[8];
  PutU32(p, b->Ncci);
  PutU16(p + 4, b->Handle);
  PutU16(p + 6, 0);
  T30AppMessage(fax, capi::kDataB3, capi::kConf, b->MessageNumber, p, 8);
  NdisFreeMemory(b, static_cast<UINT>(offsetof(T30Block, Data) + b->Length + 1), 0);
}

// Takes the oldest block off the queue, or returns null. The lock covers just the list, so from
// here on the block belongs to the caller, who must pass it to ConfirmBlock.
T30Block* NextBlock(T30Fax* fax) {
  T30Block* b = nullptr;
  NdisAcquireSpinLock(&fax->QueueLock);
  if (!IsListEmpty(&fax->Queue)) b = CONTAINING_RECORD(RemoveHeadList(&fax->Queue), T30Block, Link);
  NdisReleaseSpinLock(&fax->QueueLock);
  return b;
}

// The next byte of the application's document; FALSE when none is queued.
BOOLEAN NextByte(T30Fax* fax, UCHAR* out) {
  for (;;) {
    // Current is the block being read and is no longer in the queue; T30ConfirmQueued therefore
    // has to deal with it separately.
    if (!fax->Current) {
      fax->Current = NextBlock(fax);
      if (!fax->Current) return FALSE;
    }
    T30Block* b = fax->Current;
    if (b->Position < b->Length) {
      *out = b->Data[b->Position++];
      if (b->Position == b->Length) {
        // used up: confirmed now, so the application may send the next one
        fax->Current = nullptr;
        ConfirmBlock(fax, b);
      }
      return TRUE;
    }
    // Reached by a block without data, such as one whose lengths were rejected: it is confirmed
    // and the loop goes on to the next block.
    fax->Current = nullptr;
    ConfirmBlock(fax, b);
  }
}

// The states in which T30PumpPage may read on while no page data is being sent. kSffRecord is left
// out, so a page's header is read ahead but its lines wait until DataPhase is set.
BOOLEAN HeaderState(UCHAR s) {
  return s == kSffDocHeader || s == kSffSkipToPage || s == kSffPageMark || s == kSffPageLength ||
         s == kSffPageBody || s == kSffEnded || s == kSffBad;
}

// Puts the parser into a state it does not leave by itself. An earlier Reason is kept, so the
// first cause is the one reported.
VOID SffFailed(T30Fax* fax, const char* what) {
  T30Log(fax, kT30LogError, "T30: invalid SFF document (%s)", what);
  fax->SffState = kSffBad;
  if (!fax->Reason) fax->Reason = kT30ReasonSffCoding;
}

// ---- transmit: the page buffer ----
USHORT Room(const T30Fax* fax) { return static_cast<USHORT>(kT30PageBufferSize - fax->PagePosition); }

// Writes behind the 22 bytes reserved for the message header and does not check the space; callers
// look at Room first.
VOID Put(T30Fax* fax, UCHAR b) { fax->PageMessage[22 + fax->PagePosition++] = b; }

// The buffer to the card; FALSE when the card's window is full.
BOOLEAN Flush(T30Fax* fax) {
  if (fax->PagePosition == 0) return TRUE;
  // Up to three blocks may be outstanding at the card. When refused, the buffer stays as it is and
  // a later call can send it.
  if (fax->CardOutstanding > 2) return FALSE;
  PUCHAR m = fax->PageMessage;
  USHORT length = fax->PagePosition;
  T30DataB3Header(fax, m, capi::kReq, length, fax->CardHandle++);
  NdisInterlockedIncrement(&fax->CardOutstanding);
  fax->PagePosition = 0;
  fax->Env->ToCard(fax->Env, fax, m, 22u + length);
  return TRUE;
}


}  // namespace

// Copies the application's block into the queue and starts the pump. The fixed header fields are
// read whatever length says, so m must have 22 readable bytes.
VOID T30QueueDataB3Req(T30Fax* fax, const UCHAR* m, ULONG length) {
  USHORT headerLength = GetU16(m);
  USHORT dataLength = GetU16(m + capi::kOffsetDataLength);
  const UCHAR* data = m + (headerLength < 22 ? 22 : headerLength);
  // The test headerLength > length comes before the subtraction, which would otherwise wrap. A
  // request with bad lengths is still queued, with no data, so that it gets its confirmation in
  // turn.
  if (headerLength < 22 || headerLength > length || dataLength > length - headerLength) dataLength = 0;
  PVOID memory = nullptr;
  UINT size = static_cast<UINT>(offsetof(T30Block, Data) + dataLength + 1);
  // Without memory the request is answered at once with a non-zero info value and never enters the
  // queue.
  if (NdisAllocateMemoryWithTag(&memory, size, kT30PoolTag) != NDIS_STATUS_SUCCESS) {
    UCHAR p[8];
    PutU32(p, GetU32(m + capi::kOffsetAddress));
    PutU16(p + 4, GetU16(m + capi::kOffsetDataHandle));
    PutU16(p + 6, 0x1008);
    T30AppMessage(fax, capi::kDataB3, capi::kConf, GetU16(m + capi::kOffsetMessageNumber), p, 8);
    return;
  }
  auto* b = static_cast<T30Block*>(memory);
  std::memset(b, 0, offsetof(T30Block, Data));
  b->MessageNumber = GetU16(m + capi::kOffsetMessageNumber);
  b->Ncci = GetU32(m + capi::kOffsetAddress);
  b->Length = dataLength;
  b->Handle = GetU16(m + capi::kOffsetDataHandle);
  b->Flags = GetU16(m + capi::kOffsetFlags);
  if (dataLength) std::memcpy(b->Data, data, dataLength);
  NdisAcquireSpinLock(&fax->QueueLock);
  InsertTailList(&fax->Queue, &b->Link);
  NdisReleaseSpinLock(&fax->QueueLock);
  T30PumpPage(fax);
}

// Gives up everything not yet sent: the block being read first, then the queue in order. Each gets
// the same confirmation as a block that was used up, and its unread bytes are dropped.
VOID T30ConfirmQueued(T30Fax* fax) {
  if (fax->Current) {
    T30Block* b = fax->Current;
    fax->Current = nullptr;
    ConfirmBlock(fax, b);
  }
  while (T30Block* b = NextBlock(fax)) ConfirmBlock(fax, b);
}

namespace {

// The blank line of the page's width, without EOL.
ULONG BlankLine(const T30Fax* fax, UCHAR out[8]) {
  // Eight bytes are ample: a white 1728 takes 9 + 8 bits, so 3 bytes, and 2048 or 2432 takes 12 +
  // 8 bits, also 3.
  T4BitWriter w{out, 8, 0, 0, 0, FALSE};
  T4PutRun(&w, fax->LineLength ? fax->LineLength : 1728, 0);
  T4Flush(&w);
  return w.Bytes;
}

// Writes what is pending as room allows; FALSE when the buffer is full.
BOOLEAN WritePending(T30Fax* fax) {
  for (;;) {
    // The order of the branches is the order on the line: fill zeros, the EOL that closes the
    // line, then blank lines, and RTC after all of them. Zeros may be split between blocks; the
    // other items wait until they fit whole.
    if (fax->PendZeros) {
      if (Room(fax) < 1) return FALSE;
      Put(fax, 0);
      --fax->PendZeros;
    } else if (fax->PendEol) {
      // Sent lowest bit first, 0x00 0x80 is fifteen zeros and a one: an EOL with fill that ends on
      // a byte boundary, so the next line starts with a fresh byte.
      if (Room(fax) < 2) return FALSE;
      Put(fax, 0x00);
      Put(fax, 0x80);
      fax->PendEol = FALSE;
    } else if (fax->PendBlanks) {
      UCHAR code[8];
      ULONG n = BlankLine(fax, code);
      if (Room(fax) < n) return FALSE;
      for (ULONG i = 0; i < n; ++i) Put(fax, code[i]);
      --fax->PendBlanks;
      // A blank line becomes a line like the others, with its fill and EOL written by the next
      // turns of the loop. With 3 bytes of code and a minimum of 10, 7 zeros follow.
      fax->PendZeros = fax->MinBytesPerLine > n ? fax->MinBytesPerLine - n : 0;
      fax->PendEol = TRUE;
    } else if (fax->PendRtc) {
      if (Room(fax) < 8) return FALSE;
      // Lowest bit first, the first six bytes are four EOLs back to back, each eleven zeros and a
      // one. The last two are DLE ETX, which end the modem's data and so must not have their DLE
      // doubled.
      static const UCHAR kRtc[8] = {0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x10, 0x03};
      for (UCHAR b : kRtc) Put(fax, b);
      fax->PendRtc = FALSE;
      fax->DataPhase = FALSE;
      return TRUE;
    } else {
      return TRUE;
    }
  }
}

VOID PageHeaderRead(T30Fax* fax) {
  const UCHAR* h = fax->PageHeader;
  USHORT width = GetU16(h + 6);
  T30Log(fax, kT30LogMask, "T30: PageHeader: ResVert: %d  LineLen=%d", h[2], width);
  // Only coding 0 is accepted, since the lines are passed to the modem as they are and not
  // converted.
  if (h[4] != 0) {
    SffFailed(fax, "coding");
    return;
  }
  // Other widths, including 0 from a header too short to hold one, are sent as 1728.
  fax->LineLength = (width == 2048 || width == 2432) ? width : 1728;
  fax->SffState = kSffRecord;
}

// One byte of the document; sets what it writes into p.
VOID SffByte(T30Fax* fax, UCHAR b) {
  switch (fax->SffState) {
    case kSffDocHeader: {
      fax->DocHeader[fax->SffHeaderFill++] = b;
      if (fax->SffHeaderFill < 20) return;
      const UCHAR* h = fax->DocHeader;
      if (std::memcmp(h, "Sfff", 4) != 0 || h[4] != 1) {
        SffFailed(fax, "document header");
        return;
      }
      // The offset counts from the start of the document, of which 20 bytes are already read. An
      // offset of 37 leaves 17 bytes to skip; 20 goes straight to the page mark.
      USHORT first = GetU16(h + 10);
      if (first < 20) {
        SffFailed(fax, "first page offset");
        return;
      }
      fax->HeaderSeen = TRUE;
      fax->PageCount = 0;
      fax->DocumentEnded = FALSE;
      fax->SffSkip = first - 20u;
      fax->SffState = fax->SffSkip ? kSffSkipToPage : kSffPageMark;
      return;
    }
    case kSffSkipToPage:
      // This state is entered only with SffSkip above 0, so the count cannot wrap.
      if (--fax->SffSkip == 0) fax->SffState = kSffPageMark;
      return;
    case kSffPageMark:
      if (b != 254) {
        SffFailed(fax, "page header");
        return;
      }
      fax->SffState = kSffPageLength;
      return;
    case kSffPageLength:
      // The byte after a 254 mark is read here for the first page and for later ones. PageOpen
      // tells whether lines came before it, in which case that page is closed with RTC first,
      // whether another page or the end follows.
      if (fax->PageOpen) {
        // the end of the page being sent
        fax->PageOpen = FALSE;
        ++fax->PageCount;
        fax->PendRtc = TRUE;
        if (b == 0) T30Log(fax, kT30LogMask, "T30: Document end reached");
        else T30Log(fax, kT30LogMask, "T30: Page end reached");
      }
      if (b == 0) {
        if (fax->PageCount == 0) {
          SffFailed(fax, "no page");
          return;
        }
        fax->DocumentEnded = TRUE;
        fax->SffState = kSffEnded;
        return;
      }
      std::memset(fax->PageHeader, 0, sizeof(fax->PageHeader));
      fax->PageHeader[0] = 254;
      fax->PageHeader[1] = b;
      fax->SffHeaderLength = b;
      fax->SffHeaderFill = 0;
      fax->SffState = kSffPageBody;
      return;
    case kSffPageBody:
      // the header's own bytes, however many its length byte says; those
      // beyond the 16 known are skipped, missing ones read as zero
      if (fax->SffHeaderFill < 16) fax->PageHeader[2 + fax->SffHeaderFill] = b;
      // The length is at least 1, as 0 means the end of the document, so the count is sure to meet
      // it.
      if (++fax->SffHeaderFill == fax->SffHeaderLength) PageHeaderRead(fax);
      return;
    case kSffRecord:
      if (!fax->PageOpen) {
        fax->PageOpen = TRUE;
        fax->PendEol = TRUE;  // every page starts with one EOL
      }
      // The first byte of a record selects its kind: 1 to 216 is the length of a line, 0 announces
      // a two-byte length, and 217 to 253 stand for 1 to 37 blank lines.
      if (b >= 1 && b <= 216) {
        fax->SffLineLeft = b;
        fax->LineBytesSent = 0;
        fax->SffState = kSffLine;
      } else if (b == 0) {
        fax->SffState = kSffLongLow;
      } else if (b <= 253) {
        fax->PendBlanks += b - 216u;
      } else if (b == 254) {
        fax->SffState = kSffPageLength;
      } else {
        T30Log(fax, kT30LogMask, "T30: char <255> found");
        fax->SffState = kSffIllegal;
      }
      return;
    case kSffLongLow:
      fax->SffLongLow = b;
      fax->SffState = kSffLongHigh;
      return;
    case kSffLongHigh:
      // Low byte first: 0x2C then 0x01 is a line of 300 bytes.
      fax->SffLineLeft = fax->SffLongLow | (static_cast<ULONG>(b) << 8);
      fax->LineBytesSent = 0;
      if (fax->SffLineLeft) {
        fax->SffState = kSffLine;
      } else {
        // A long record of length 0 has no bytes to pass on, so the line is made of fill and EOL
        // alone.
        fax->PendZeros = fax->MinBytesPerLine;
        fax->PendEol = TRUE;
        fax->SffState = kSffRecord;
      }
      return;
    case kSffIllegal:
      fax->SffState = kSffRecord;
      return;
    default:
      return;
  }
}

}  // namespace

// Moves the document from the queue to the card. Each turn first sends or writes what is owed,
// then reads a single byte. It returns when the card's window is full, the input runs dry, or the
// next step needs a data phase that is not on. Its progress is all kept in fax, so a later call
// resumes at the same byte.
VOID T30PumpPage(T30Fax* fax) {
  static_assert(sizeof(T30Fax::PageMessage) == 22 + kT30PageBufferSize);
  for (;;) {
    if (fax->Terminated) return;
    // The tail of a finished page has to leave the buffer before anything else is read.
    if (!fax->DataPhase && fax->PagePosition && !Flush(fax)) return;  // the end of the last page
    if (fax->DataPhase) {
      if (fax->SffState == kSffBad && !fax->PendRtc) {
        // nothing more of this document can be sent: the page ends here
        fax->PendZeros = 0;
        fax->PendEol = FALSE;
        fax->PendBlanks = 0;
        fax->PendRtc = TRUE;
        fax->DocumentEnded = TRUE;
      }
      // Everything pending is written before another byte is read. Reading on could bring a new
      // page header and change LineLength, which blank lines still owed depend on.
      if (!WritePending(fax)) {
        if (!Flush(fax)) return;
        continue;
      }
      if (!fax->DataPhase) continue;  // RTC written: the page goes at once
      if (fax->PagePosition >= fax->BytesPerBlock && !Flush(fax)) return;
    }
    if (!fax->DataPhase && !HeaderState(fax->SffState)) return;
    if (fax->SffState == kSffEnded || fax->SffState == kSffBad) {
      if (fax->DataPhase) continue;
      return;
    }
    UCHAR b;
    if (fax->SffState == kSffLine) {
      // a line's bytes straight into the buffer, every DLE doubled; a line
      // longer than the buffer streams on in the next block
      if (Room(fax) < 2) {
        if (!Flush(fax)) return;
        continue;
      }
      if (!NextByte(fax, &b)) break;
      Put(fax, b);
      if (b == 0x10) Put(fax, b);
      ++fax->LineBytesSent;  // as the remote receives it, DLE once
      if (--fax->SffLineLeft == 0) {
        // Fill is reckoned on undoubled bytes: with a minimum of 10, a line of 7 gets 3 zeros even
        // if one of the 7 was a DLE that took two places.
        fax->PendZeros = fax->LineBytesSent < fax->MinBytesPerLine ? fax->MinBytesPerLine - fax->LineBytesSent : 0;
        fax->PendEol = TRUE;
        fax->SffState = kSffRecord;
      }
      continue;
    }
    if (!NextByte(fax, &b)) break;
    SffByte(fax, b);
  }
  // Nothing more queued: what is buffered goes now, so that the modem's data
  // keeps flowing; what is pending waits for the next call.
  if (fax->DataPhase) Flush(fax);
}

// ---- TCF ----
VOID T30TcfWindow(USHORT bitRate, ULONG* low, ULONG* high) {
  // The number of bits in 1.5 seconds, the length of a TCF; the window is that many bytes give or
  // take a tenth. At 9600 bit/s it is 14400 bits, 1800 bytes, and so 1620 to 1980.
  ULONG t = bitRate + bitRate / 2u;
  *low = t / 8 - t / 80;
  *high = t / 8 + t / 80;
}

// Counts the zero bytes of the training check over as many calls as it takes, with TcfTotal and
// RxDle carrying over. Returns the number of bytes after DLE ETX. A 0 can also mean that the end
// has not come yet; DataHandler tells the two apart.
ULONG CheckTCF(T30Fax* fax, const UCHAR* data, ULONG length) {
  ULONG run = 0;
  ULONG left = 0;
  BOOLEAN found = FALSE;
  for (ULONG i = 0; i < length; ++i) {
    UCHAR b = data[i];
    if (fax->RxDle) {
      fax->RxDle = FALSE;
      if (b == 0x03) {
        found = TRUE;
        left = length - i - 1;
        break;
      }
      if (b == 0x10) run = 0;  // a data byte 0x10
      continue;
    }
    if (b == 0x10) {
      fax->RxDle = TRUE;
      continue;
    }
    if (b == 0) ++run;
    else run = 0;
  }
  if (run > 0) {
    fax->TcfTotal += run;
    fax->TcfGood = TRUE;
  }
  T30Log(fax, kT30LogMask, "T30: < TCF length=%d total=%d", run, fax->TcfTotal);
  if (!found) return 0;
  T30StopTimer(fax, kT4);
  ULONG low, high;
  T30TcfWindow(fax->BitRate, &low, &high);
  T30Log(fax, kT30LogMask, "T30: CheckTCF [%d..%d..%d]", low, fax->TcfTotal, high);
  // Only a total inside the window keeps the TcfGood set above.
  if (fax->TcfTotal < low || fax->TcfTotal > high) {
    T30Log(fax, kT30LogMask, "T30: Invalid TCF length");
    fax->TcfGood = FALSE;
    fax->Reason = kT30ReasonTraining;
  } else {
    fax->Reason = 0;
  }
  // Cleared for the next training check, which would otherwise start from this total. With
  // DataHandler back at none, the bytes that remain are no longer taken as TCF.
  fax->TcfTotal = 0;
  fax->LastFcfReceived = kFcfNone;
  fax->DataHandler = kHandlerNone;
  return left;
}

// ---- receive ----
namespace {

// Passes the collected SFF to the application and empties the buffer; nothing is sent when it is
// empty.
VOID SendSff(T30Fax* fax) {
  if (fax->PagePosition == 0) return;
  PUCHAR m = fax->PageMessage;
  USHORT length = fax->PagePosition;
  T30DataB3Header(fax, m, capi::kInd, length, fax->AppHandle++);
  fax->PagePosition = 0;
  fax->Env->ToApp(fax->Env, fax, m, 22u + length);
}

VOID SffOut(T30Fax* fax, UCHAR b) {
  // After SendSff the buffer is empty, so the Put that follows has room. This also splits a record
  // longer than the whole buffer.
  if (Room(fax) == 0) SendSff(fax);
  Put(fax, b);
}

VOID SffOutRecord(T30Fax* fax, const UCHAR* head, ULONG headLength, const UCHAR* data, ULONG length) {
  // A record that does not fit goes into the next block whole where it can.
  if (headLength + length > Room(fax)) SendSff(fax);
  for (ULONG i = 0; i < headLength; ++i) SffOut(fax, head[i]);
  for (ULONG i = 0; i < length; ++i) SffOut(fax, data[i]);
}

VOID ResetLine(T30Fax* fax) {
  fax->Pels = 0;
  fax->Node = 0;
  fax->Colour = 0;
  fax->LineBufferBytes = 0;
  fax->BitAccumulator = 0;
  // BitCount is the number of bits still free in BitAccumulator, so it starts at 8.
  fax->BitCount = 8;
  fax->Zeros = 0;
}

VOID EndOfLine(T30Fax* fax) {
  // A line of one byte or none is not judged. An EOL directly after another stores just one byte,
  // the first 8 of its 11 zeros, so the EOLs that end a page count neither as correct nor as
  // illegal lines.
  if (fax->LineBufferBytes > 1) {
    // The runs must add up to exactly the page's width, and the line must have fitted in the
    // buffer. LineBufferBytes goes on counting past the end, so without the second test the copy
    // below would read beyond LineBuffer.
    if (fax->Pels == fax->LineLength && fax->LineBufferBytes <= kT30LineBufferSize) {
      ++fax->CorrectLines;
    } else {
      T30Log(fax, kT30LogMask, "T30: invalid run-length %d (SSL=%d)", fax->Pels, fax->LineLength);
      fax->LineBufferBytes = 0;
      ++fax->IllegalLines;
    }
  }
  ULONG n = fax->LineBufferBytes;
  if (n == 0) {
    // Stands in for the line that was dropped or empty, so the application still gets one record
    // per line.
    const UCHAR rec[2] = {255, 0};
    SffOutRecord(fax, rec, 2, nullptr, 0);
  } else if (n <= 216) {
    const UCHAR rec[1] = {static_cast<UCHAR>(n)};
    SffOutRecord(fax, rec, 1, fax->LineBuffer, n);
  } else {
    const UCHAR rec[3] = {0, static_cast<UCHAR>(n & 0xFF), static_cast<UCHAR>(n >> 8)};
    SffOutRecord(fax, rec, 3, fax->LineBuffer, n);
  }
  ResetLine(fax);
}

// Follows one bit down the tree of the current colour. A bit with no branch sets Node to -1, and
// the rest of the line adds no more pels until ResetLine; the line then usually fails the width
// test.
VOID TreeStep(T30Fax* fax, int bit) {
  if (fax->Node < 0) return;
  const T4Node* tree = fax->Colour ? fax->Black : fax->White;
  SHORT next = tree[fax->Node].Child[bit];
  if (!next) {
    fax->Node = -1;
    return;
  }
  const T4Node& n = tree[next];
  if (!n.Leaf) {
    fax->Node = next;
    return;
  }
  fax->Pels += n.Run;
  fax->Node = 0;
  // Codes of 64 and up are make-up codes and are followed by more of the same colour. Only a code
  // below 64 ends the run, even if it is 0.
  if (n.Run < 64) fax->Colour ^= 1;
}

VOID DecodeBit(T30Fax* fax, int bit) {
  if (fax->EolSearch) {
    // Everything before the first EOL is thrown away. At least eleven zeros must come right before
    // the one; a one after fewer starts the count again.
    if (bit == 0) {
      if (fax->Zeros < 32) ++fax->Zeros;
    } else if (fax->Zeros >= 11) {
      T30Log(fax, kT30LogMask, "T30: InitialEOL found");
      fax->EolSearch = FALSE;
      fax->CorrectLines = 0;
      fax->IllegalLines = 0;
      ResetLine(fax);
    } else {
      fax->Zeros = 0;
    }
    return;
  }
  // The first eleven zeros of an EOL are stored with the line, since they cannot be told from its
  // data until they are complete. Further zeros are fill and are left out; the next one ends the
  // line.
  if (fax->Zeros < 11) {
    // stored in the line buffer, first bit lowest
    if (bit) fax->BitAccumulator = static_cast<UCHAR>(fax->BitAccumulator | (1u << (8 - fax->BitCount)));
    if (--fax->BitCount == 0) {
      if (fax->LineBufferBytes < kT30LineBufferSize) fax->LineBuffer[fax->LineBufferBytes] = fax->BitAccumulator;
      ++fax->LineBufferBytes;  // counted on: an over-long line is judged illegal
      fax->BitAccumulator = 0;
      fax->BitCount = 8;
    }
    if (bit) fax->Zeros = 0;
    else ++fax->Zeros;
    TreeStep(fax, bit);
    return;
  }
  if (bit) {
    EndOfLine(fax);
    return;
  }
  if (fax->Zeros < 0xFFFF) ++fax->Zeros;
  TreeStep(fax, bit);
}

VOID DecodeByte(T30Fax* fax, UCHAR b) {
  for (int i = 0; i < 8; ++i) DecodeBit(fax, (b >> i) & 1);
}

}  // namespace

// Starts a received page: any SFF left in the buffer is dropped, the headers are put in front, and
// the decoder is set to look for the first EOL. T30ReceivePage decodes nothing until this has set
// DataPhase.
VOID T30BeginReceivePage(T30Fax* fax) {
  fax->PagePosition = 0;
  if (fax->DocHeaderPending) {
    T30Log(fax, kT30LogMask, "T30: Add SFF Doc Header");
    UCHAR h[20 + 17] = {'S', 'f', 'f', 'f', 1, 0};
    // The first page header follows the 20 fixed bytes and 17 bytes of text, the text's closing
    // zero included.
    PutU16(h + 10, 37);
    std::memcpy(h + 20, "Zelvanour T.30  ", 17);
    for (UCHAR b : h) SffOut(fax, b);
    fax->DocHeaderPending = FALSE;
  }
  T30Log(fax, kT30LogMask, "T30: Add SFF Page Header: Resolution=%d,LineLength=%d", fax->Resolution,
         fax->LineLength);
  UCHAR ph[18] = {254, 16, fax->Resolution, 0, 0, 0};
  PutU16(ph + 6, fax->LineLength);
  // PageCount still holds the number of earlier pages here, so it is raised only after the header
  // is written.
  PutU32(ph + 10, fax->PageCount == 0 ? 1 : 0);
  for (UCHAR b : ph) SffOut(fax, b);
  ++fax->PageCount;
  fax->EolSearch = TRUE;
  fax->Zeros = 0;
  fax->RxDle = FALSE;
  fax->CorrectLines = 0;
  fax->IllegalLines = 0;
  ResetLine(fax);
  fax->DataPhase = TRUE;
  fax->PageStart = FALSE;
}

// Undoes the DLE coding and feeds the decoder. RxDle lives in fax, so a DLE at the end of one
// chunk and its partner at the start of the next still match. Returns how many bytes follow DLE
// ETX, or 0 when all were taken.
ULONG T30ReceivePage(T30Fax* fax, const UCHAR* data, ULONG length) {
  for (ULONG i = 0; i < length; ++i) {
    UCHAR b = data[i];
    if (fax->RxDle) {
      fax->RxDle = FALSE;
      if (b == 0x03) {
        T30Log(fax, kT30LogMask, "T30: <DLE><ETX> found  DataLen=%d", length - i - 1);
        fax->DataPhase = FALSE;
        fax->DataHandler = kHandlerNone;
        // Sends what is still buffered. A line that no EOL had closed is not written.
        SendSff(fax);
        return length - i - 1;
      }
      if (b == 0x10 && fax->DataPhase) DecodeByte(fax, b);
      continue;
    }
    if (b == 0x10) {
      fax->RxDle = TRUE;
      continue;
    }
    // With DataPhase off the bytes are dropped, but DLE ETX is still watched for.
    if (fax->DataPhase) DecodeByte(fax, b);
  }
  return 0;
}

BOOLEAN T30PageQuality(T30Fax* fax) {
  // More than ten correct lines are needed for each illegal one: with 1 illegal, 11 pass and 10 do
  // not. A page without counted lines fails, as 0 is not above 0.
  BOOLEAN good = fax->CorrectLines > 10 * fax->IllegalLines;
  T30Log(fax, kT30LogMask, "T30: correct lines: %d, illegal lines:%d -> %s", fax->CorrectLines, fax->IllegalLines,
         good ? "OK" : "NG");
  return good;
}

// A page mark with length 0, which the transmit parser too takes as the end of a document. Unsent
// bytes in the buffer are dropped, so the last page must have gone out first, as T30ReceivePage
// does at DLE ETX.
VOID T30SendDocumentEnd(T30Fax* fax) {
  fax->PagePosition = 0;
  SffOut(fax, 254);
  SffOut(fax, 0);
  SendSff(fax);
}

}  // namespace zelvwan
