// The TAPI provider's requests as NDISTAPI sends them: length and status
// rules, the structures and their sizes, dial strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/ndis/NdisOid.h"
#include "platform/ndis/NdisTapi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvwan/core/Dialup.h"
#include "windows/zelvwan/core/Link.h"
#include "windows/zelvwan/testing/Rig.h"

namespace zelvwan {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Rig;

// The structure members used as offsets, such as NDIS_TAPI_OPEN::hdLine, are byte positions within
// a record. Neither helper compares the position with the vector's size, so the caller has to
// allocate the record first.
ULONG U32(const Bytes& b, ULONG at) { return capi::GetU32(b.data() + at); }
void Put(Bytes& b, ULONG at, ULONG v) { capi::PutU32(b.data() + at, v); }

// A provider started with device IDs from 10 and line 0 opened.
class Tapi : public ::testing::Test {
 protected:
  // The base of 10 and the two line devices reported give the device IDs 10 and 11, which is why
  // the tests use 9, 12 and 40 as unknown devices. The checks are EXPECT and not ASSERT because a
  // fatal assertion returns from its function, which a constructor does not allow.
  Tapi() {
    Bytes init(16);
    Put(init, NDIS_TAPI_PROVIDER_INITIALIZE::ulDeviceIDBase, 10);
    EXPECT_EQ(rig_.Query(OID_TAPI_PROVIDER_INITIALIZE, init), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(U32(init, NDIS_TAPI_PROVIDER_INITIALIZE::ulNumLineDevs), 2u);
    // Only device 10 is opened here; device 11 stays closed, and tests that need a second device
    // can count on that.
    hdLine_ = Open(10, 0x1111);
  }
  // The request buffer also carries the reply, so the handle is read from the same record after
  // the call. It is returned whatever the status was; with a failing expected status the result
  // should not be used as a handle.
  ULONG Open(ULONG device, ULONG htLine, NDIS_STATUS expected = NDIS_STATUS_SUCCESS) {
    Bytes open(16);
    Put(open, NDIS_TAPI_OPEN::ulDeviceID, device);
    Put(open, NDIS_TAPI_OPEN::htLine, htLine);
    EXPECT_EQ(rig_.Query(OID_TAPI_OPEN, open), expected);
    return U32(open, NDIS_TAPI_OPEN::hdLine);
  }
  // A request whose record starts with the request id and a handle.
  Bytes WithHandle(ULONG size, ULONG handle) {
    Bytes b(size);
    Put(b, 4, handle);
    return b;
  }
  // A request with a device class text placed at its end.
  Bytes WithClass(ULONG size, ULONG sizeField, ULONG offsetField, const std::string& cls) {
    // The size argument is both the length of the fixed part and the offset of the text. The class
    // size counts the terminating NUL: "tapi/line" is announced as 10 octets and "ndis" as 5.
    // Everything else stays zero until the caller fills it in.
    Bytes b(size + cls.size() + 1);
    Put(b, sizeField, static_cast<ULONG>(cls.size() + 1));
    Put(b, offsetField, size);
    std::memcpy(b.data() + size, cls.c_str(), cls.size() + 1);
    return b;
  }
  Rig rig_;
  ULONG hdLine_ = 0;
};

// All cases run one after the other on the same adapter with the line of device 10 open. A new
// case must therefore leave the line open and the call idle, or the cases after it will see
// another state.
TEST_F(Tapi, RequestsAnswerWithTheirStatusAndByteCounts) {
  struct Case {
    const char* what;
    NDIS_OID oid;
    bool set;
    ULONG length;
    std::function<void(Bytes&)> fill;
    NDIS_STATUS status;
    // A record that is too short gives 0 octets done and the length wanted in needed. A request
    // that is refused for its content counts its whole length as done and needs 0. An unknown OID,
    // or a set OID sent as a query, leaves both at 0.
    ULONG done, needed;
  };
  ULONG line = hdLine_;
  // A handle far from the one that was opened, for the cases that need a line nobody has.
  const ULONG other = line + 1000;
  // Both lambdas write offset 4, behind the request id; whether that field is a handle or a device
  // ID depends on the OID, so the two names only keep the table readable.
  auto handle = [](ULONG h) { return [h](Bytes& b) { capi::PutU32(b.data() + 4, h); }; };
  auto device = [](ULONG d) { return [d](Bytes& b) { capi::PutU32(b.data() + 4, d); }; };
  auto none = [](Bytes&) {};
  // Some rows also fix the order of the checks. The last one has an unknown line and an empty dial
  // string, and must fail for the line; the same empty string on the open line gives
  // INVALCALLPARAMS.
  const Case cases[] = {
      {"initialise with the record's 4 octets", OID_TAPI_PROVIDER_INITIALIZE, false, 4, none,
       NDIS_STATUS_INVALID_LENGTH, 0, 16},
      {"short device caps", OID_TAPI_GET_DEV_CAPS, false, 247, device(10), NDIS_STATUS_INVALID_LENGTH, 0, 248},
      {"device caps of an unknown device", OID_TAPI_GET_DEV_CAPS, false, 248, device(12), NDIS_STATUS_TAPI_NODRIVER,
       248, 0},
      {"device caps of a device below the base", OID_TAPI_GET_DEV_CAPS, false, 248, device(9),
       NDIS_STATUS_TAPI_NODRIVER, 248, 0},
      {"config dialog", OID_TAPI_CONFIG_DIALOG, false, 40, none, NDIS_STATUS_INVALID_LENGTH, 0, 40},
      {"dev specific", OID_TAPI_DEV_SPECIFIC, false, 10, none, NDIS_STATUS_INVALID_LENGTH, 0, 21},
      {"dial", OID_TAPI_DIAL, true, 13, none, NDIS_STATUS_INVALID_LENGTH, 0, 13},
      {"user-user info", OID_TAPI_SEND_USER_USER_INFO, true, 13, none, NDIS_STATUS_TAPI_OPERATIONUNAVAIL, 13, 0},
      {"an OID of the TAPI range nobody answers", 0x070301FE, false, 64, none, NDIS_STATUS_INVALID_OID, 0, 0},
      {"a set OID as a query", OID_TAPI_DROP, false, 13, handle(line), NDIS_STATUS_INVALID_OID, 0, 0},
      {"open a line that is open", OID_TAPI_OPEN, false, 16, device(10), NDIS_STATUS_TAPI_ALLOCATED, 16, 0},
      {"open an unknown device", OID_TAPI_OPEN, false, 16, device(40), NDIS_STATUS_TAPI_NODRIVER, 16, 0},
      {"close an unknown line", OID_TAPI_CLOSE, true, 8, handle(other), NDIS_STATUS_TAPI_INVALLINEHANDLE, 8, 0},
      {"drop an unknown call", OID_TAPI_DROP, true, 13, handle(0), NDIS_STATUS_TAPI_INVALCALLHANDLE, 13, 0},
      {"drop an idle call", OID_TAPI_DROP, true, 13, handle(line), NDIS_STATUS_SUCCESS, 13, 0},
      {"accept a call that is not offered", OID_TAPI_ACCEPT, true, 13, handle(line),
       NDIS_STATUS_TAPI_OPERATIONUNAVAIL, 13, 0},
      {"answer a call that is not offered", OID_TAPI_ANSWER, true, 13, handle(line),
       NDIS_STATUS_TAPI_OPERATIONUNAVAIL, 13, 0},
      {"secure call", OID_TAPI_SECURE_CALL, true, 8, handle(line), NDIS_STATUS_TAPI_OPERATIONUNAVAIL, 8, 0},
      {"call params while idle", OID_TAPI_SET_CALL_PARAMS, true, 37, handle(line), NDIS_STATUS_TAPI_INVALCALLSTATE,
       37, 0},
      {"address caps of address 1", OID_TAPI_GET_ADDRESS_CAPS, false, 192,
       [](Bytes& b) {
         // Device 10 exists, so the refusal can only come from the address ID at offset 8.
         capi::PutU32(b.data() + 4, 10);
         capi::PutU32(b.data() + 8, 1);
       },
       NDIS_STATUS_TAPI_INVALADDRESSID, 192, 0},
      {"address status of address 1", OID_TAPI_GET_ADDRESS_STATUS, false, 76,
       [line](Bytes& b) {
         capi::PutU32(b.data() + 4, line);
         capi::PutU32(b.data() + 8, 1);
       },
       NDIS_STATUS_TAPI_INVALADDRESSID, 76, 0},
      {"address id in another mode", OID_TAPI_GET_ADDRESS_ID, false, 21,
       [line](Bytes& b) {
         capi::PutU32(b.data() + 4, line);
         capi::PutU32(b.data() + 12, 1);
       },
       NDIS_STATUS_FAILURE, 21, 0},
      {"address id of a long address", OID_TAPI_GET_ADDRESS_ID, false, 21,
       [line](Bytes& b) {
         // Mode 2 gets past the check that stops the case before, so that the address length of 20
         // at offset 16 decides the status.
         capi::PutU32(b.data() + 4, line);
         capi::PutU32(b.data() + 12, 2);
         capi::PutU32(b.data() + 16, 20);
       },
       NDIS_STATUS_TAPI_RESOURCEUNAVAIL, 21, 0},
      {"status messages for an unsupported line state", OID_TAPI_SET_STATUS_MESSAGES, true, 16,
       [line](Bytes& b) {
         // Line states are at offset 8 and address states at 12. This case and the next set one
         // field each and leave the other zero, so that each status can be traced to its own mask.
         capi::PutU32(b.data() + 4, line);
         capi::PutU32(b.data() + 8, 0x10);
       },
       NDIS_STATUS_TAPI_INVALLINESTATE, 16, 0},
      {"status messages for an unsupported address state", OID_TAPI_SET_STATUS_MESSAGES, true, 16,
       [line](Bytes& b) {
         capi::PutU32(b.data() + 4, line);
         capi::PutU32(b.data() + 12, 0x2);
       },
       NDIS_STATUS_TAPI_INVALADDRESSSTATE, 16, 0},
      {"negotiate 1.0 to 3.0", OID_TAPI_NEGOTIATE_EXT_VERSION, false, 20,
       [](Bytes& b) {
         // The two fields are the lowest and highest version accepted, with the major number in
         // the upper 16 bits. 1.0 to 3.0 succeeds and 3.0 to 4.0 fails, so the provider's version
         // must lie at 1.0 or above but below 3.0.
         capi::PutU32(b.data() + 8, 0x10000);
         capi::PutU32(b.data() + 12, 0x30000);
       },
       NDIS_STATUS_SUCCESS, 20, 0},
      {"negotiate from 3.0 on", OID_TAPI_NEGOTIATE_EXT_VERSION, false, 20,
       [](Bytes& b) {
         capi::PutU32(b.data() + 8, 0x30000);
         capi::PutU32(b.data() + 12, 0x40000);
       },
       NDIS_STATUS_TAPI_INCOMPATIBLEEXTVERSION, 20, 0},
      {"media mode not detected", OID_TAPI_SET_MEDIA_MODE, true, 12,
       [line](Bytes& b) {
         capi::PutU32(b.data() + 4, line);
         capi::PutU32(b.data() + 8, 0x4);
       },
       NDIS_STATUS_TAPI_INVALPARAM, 12, 0},
      {"make call with an empty dial string", OID_TAPI_MAKE_CALL, false, 137, handle(line),
       NDIS_STATUS_TAPI_INVALCALLPARAMS, 137, 0},
      {"make call with a dial string beyond the buffer", OID_TAPI_MAKE_CALL, false, 137,
       [line](Bytes& b) {
         // The offset 130 itself lies inside the 137 octets, but 10 octets from there end at 140.
         // Only a check of offset and size together finds this.
         capi::PutU32(b.data() + 4, line);
         capi::PutU32(b.data() + 16, 10);
         capi::PutU32(b.data() + 20, 130);
       },
       NDIS_STATUS_TAPI_INVALCALLPARAMS, 137, 0},
      {"make call on another line", OID_TAPI_MAKE_CALL, false, 137, handle(other), NDIS_STATUS_TAPI_INVALLINEHANDLE,
       137, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b(c.length);
    c.fill(b);
    // No case expects 99, so a count that the provider forgets to write shows up as a failure.
    ULONG done = 99, needed = 99;
    NDIS_STATUS s = c.set ? rig_.Set(c.oid, b, &done, &needed) : rig_.Query(c.oid, b, &done, &needed);
    EXPECT_EQ(s, c.status);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(needed, c.needed);
  }
  // The adapter is not reset between the cases, so this single look covers the call state after
  // the whole table.
  EXPECT_EQ(rig_.Adapter()->LinkTable[0].CallState, LINECALLSTATE_IDLE) << "a failed request changes nothing";
}

// The request holds 12 octets of its own, followed by the 236 fixed octets of LINE_DEV_CAPS and
// then the strings. ulNeededSize must name the full 236 + 18 + 19 = 273 octets whatever the room
// is, so that the caller can ask again with enough.
TEST_F(Tapi, DeviceCapsCountTheStringsTheyCannotHold) {
  // The provider text is two strings, each with its NUL: 5 + 13 = 18 octets. Appending the NUL as
  // a char keeps it in the std::string, where a literal would end at it.
  const std::string provider = std::string("isdn") + '\0' + "Vintorra USB" + '\0';
  const std::string name = "Vintorra USB-Line2";  // permanent line ID 2: the second link of the first adapter
  // The totals are 236 for no string at all, 253 for one octet less than the provider text needs,
  // and 273 for both strings.
  for (ULONG total : {236u, 236u + 17u, 236u + 18u + 19u}) {
    SCOPED_TRACE(total);
    Bytes b(12 + total);
    // Device 11 was never opened; capabilities are asked by device ID and need no open line.
    Put(b, NDIS_TAPI_GET_DEV_CAPS::ulDeviceID, 11);
    Put(b, 12 + LINE_DEV_CAPS::ulTotalSize, total);
    ASSERT_EQ(rig_.Query(OID_TAPI_GET_DEV_CAPS, b), NDIS_STATUS_SUCCESS);
    auto caps = [&](ULONG f) { return U32(b, 12 + f); };
    EXPECT_EQ(caps(LINE_DEV_CAPS::ulNeededSize), 236u + provider.size() + name.size() + 1);
    EXPECT_EQ(caps(LINE_DEV_CAPS::ulPermanentLineID), 2u);
    EXPECT_EQ(caps(LINE_DEV_CAPS::ulDevCapFlags), LINEDEVCAPFLAGS_CLOSEDROP);
    EXPECT_EQ(caps(LINE_DEV_CAPS::ulLineStates), 0x00040ECFu);
    // The provider text goes in whole or not at all: at 253 the 17 spare octets stay unused, and
    // the used size remains 236.
    if (total < 236 + provider.size()) {
      EXPECT_EQ(caps(LINE_DEV_CAPS::ulUsedSize), 236u);
      EXPECT_EQ(caps(LINE_DEV_CAPS::ulProviderInfoSize), 0u);
    } else {
      EXPECT_EQ(caps(LINE_DEV_CAPS::ulUsedSize), total);
      // String offsets count from the start of LINE_DEV_CAPS and not from the request, so 12 is
      // added to reach the text. The provider text is compared by its stated size because of the
      // NUL in its middle.
      ULONG off = caps(LINE_DEV_CAPS::ulProviderInfoOffset);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data() + 12 + off), caps(LINE_DEV_CAPS::ulProviderInfoSize)),
                provider);
      ULONG nameOff = caps(LINE_DEV_CAPS::ulLineNameOffset);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data() + 12 + nameOff)), name);
    }
  }
  // A total that claims more than the request holds is cut to the request:
  // nothing is written beyond it (the sanitizer watches the vector's end).
  Bytes lying(248 + 6);
  Put(lying, NDIS_TAPI_GET_DEV_CAPS::ulDeviceID, 10);
  // The request has 254 octets, which leaves 242 for the structure. The 6 octets behind the fixed
  // part cannot take the 18 of the provider text, so the used size must be 236 despite the claim
  // of 5000.
  Put(lying, 12 + LINE_DEV_CAPS::ulTotalSize, 5000);
  ASSERT_EQ(rig_.Query(OID_TAPI_GET_DEV_CAPS, lying), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(U32(lying, 12 + LINE_DEV_CAPS::ulUsedSize), 236u);
}

TEST_F(Tapi, DevConfigAndIdsAnswerWithTheirSizesOrTheNeededSize) {
  // The answer is a VAR_STRING at offset 16: a header of 24 octets and the configuration of 44,
  // together 68. Here the class text starts at 40, directly behind the header, so only the header
  // may be filled in.
  auto config = WithClass(40, NDIS_TAPI_GET_DEV_CONFIG::ulDeviceClassSize,
                          NDIS_TAPI_GET_DEV_CONFIG::ulDeviceClassOffset, "tapi/line");
  Put(config, 4, 10);
  // 16 + 68 = 84 octets would hold the whole answer; the assertion makes sure that this request
  // really is too short.
  ASSERT_LT(config.size(), 84u);
  ASSERT_EQ(rig_.Query(OID_TAPI_GET_DEV_CONFIG, config), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(U32(config, 16 + VAR_STRING::ulNeededSize), 68u);
  EXPECT_EQ(U32(config, 16 + VAR_STRING::ulUsedSize), 24u);
  Bytes full(84 + 5);
  Put(full, 4, 10);
  Put(full, 8, 5);
  // With the class text moved to 84, the octets 16 to 83 are free for the full answer. The
  // configuration text is then found at 16 + 24 = 40.
  Put(full, 12, 84);
  std::memcpy(full.data() + 84, "NDIS", 5);
  Put(full, 16, 68);
  ASSERT_EQ(rig_.Query(OID_TAPI_GET_DEV_CONFIG, full), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(U32(full, 16 + VAR_STRING::ulUsedSize), 68u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(full.data() + 40)), "Test DevConfig String is not corrupt");
  // A device class outside the request, and another class.
  Bytes outside(40);
  // The class claims 10 octets from offset 36 and would end at 46 in a request of 40. The device
  // ID is still 0, which is no device here, so the class must be refused before the device is
  // looked up.
  Put(outside, 8, 10);
  Put(outside, 12, 36);
  EXPECT_EQ(rig_.Query(OID_TAPI_GET_DEV_CONFIG, outside), NDIS_STATUS_TAPI_INVALDEVICECLASS);
  auto comm = WithClass(40, 8, 12, "comm/datamodem");
  EXPECT_EQ(rig_.Query(OID_TAPI_GET_DEV_CONFIG, comm), NDIS_STATUS_TAPI_INVALDEVICECLASS);

  // The new configuration must be whole in the request.
  auto set = WithClass(64, NDIS_TAPI_SET_DEV_CONFIG::ulDeviceClassSize, NDIS_TAPI_SET_DEV_CONFIG::ulDeviceClassOffset,
                       "ndis");
  Put(set, 4, 10);
  // The configuration starts at 20 and has to be exactly the 44 octets of the stored one at least:
  // 43 is refused as a parameter, 44 is taken.
  Put(set, 16, 43);
  EXPECT_EQ(rig_.Set(OID_TAPI_SET_DEV_CONFIG, set), NDIS_STATUS_TAPI_INVALPARAM);
  Put(set, 16, 44);
  std::memcpy(set.data() + 20, "replaced", 9);
  EXPECT_EQ(rig_.Set(OID_TAPI_SET_DEV_CONFIG, set), NDIS_STATUS_SUCCESS);
  EXPECT_STREQ(rig_.Adapter()->LinkTable[0].DEV_CONFIG.String, "replaced");
  // The fields up to offset 19 fit into 21 octets, and the resize to 30 keeps them while making
  // room for the class at 24. A configuration of 44 octets from offset 20 would end at 64, which
  // is the needed length expected below; the class text is not counted.
  Bytes shortSet(21);
  Put(shortSet, 4, 10);
  Put(shortSet, 16, 44);
  shortSet.resize(30);
  Put(shortSet, 8, 5);
  Put(shortSet, 12, 24);
  std::memcpy(shortSet.data() + 24, "ndis", 5);
  ULONG needed = 0;
  EXPECT_EQ(rig_.Set(OID_TAPI_SET_DEV_CONFIG, shortSet, nullptr, &needed), NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(needed, 64u);

  // The line's TAPI device ID, first without room for it.
  for (ULONG total : {24u, 28u}) {
    auto id = WithClass(28 + total, NDIS_TAPI_GET_ID::ulDeviceClassSize, NDIS_TAPI_GET_ID::ulDeviceClassOffset,
                        "tapi/line");
    Put(id, NDIS_TAPI_GET_ID::hdLine, hdLine_);
    Put(id, NDIS_TAPI_GET_ID::ulSelect, LINECALLSELECT_LINE);
    Put(id, 28 + VAR_STRING::ulTotalSize, total);
    ASSERT_EQ(rig_.Query(OID_TAPI_GET_ID, id), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(U32(id, 28 + VAR_STRING::ulNeededSize), 28u);
    EXPECT_EQ(U32(id, 28 + VAR_STRING::ulUsedSize), total);
    if (total == 28) {
      EXPECT_EQ(U32(id, 28 + 24), 10u);
    }
  }
  auto bad = WithClass(52, 20, 24, "tapi/line");
  // The line handle is valid in both attempts. A selector of 3 fails by itself, while
  // LINECALLSELECT_CALL makes hdCall the handle that counts.
  Put(bad, NDIS_TAPI_GET_ID::ulSelect, 3);
  Put(bad, NDIS_TAPI_GET_ID::hdLine, hdLine_);
  EXPECT_EQ(rig_.Query(OID_TAPI_GET_ID, bad), NDIS_STATUS_FAILURE);
  Put(bad, NDIS_TAPI_GET_ID::ulSelect, LINECALLSELECT_CALL);
  Put(bad, NDIS_TAPI_GET_ID::hdCall, hdLine_ + 7);
  EXPECT_EQ(rig_.Query(OID_TAPI_GET_ID, bad), NDIS_STATUS_TAPI_INVALCALLHANDLE);
}

// The refusals differ by request: the line status answers a closed line with INVALCALLHANDLE,
// while making a call and closing again answer INVALLINEHANDLE. Code that tests for a closed line
// has to know both.
TEST_F(Tapi, AClosedLineTakesNoMoreRequests) {
  Bytes close = WithHandle(8, hdLine_);
  ASSERT_EQ(rig_.Set(OID_TAPI_CLOSE, close), NDIS_STATUS_SUCCESS);
  Bytes status = WithHandle(84, hdLine_);
  EXPECT_EQ(rig_.Query(OID_TAPI_GET_LINE_DEV_STATUS, status), NDIS_STATUS_TAPI_INVALCALLHANDLE);
  Bytes call = WithHandle(137, hdLine_);
  EXPECT_EQ(rig_.Query(OID_TAPI_MAKE_CALL, call), NDIS_STATUS_TAPI_INVALLINEHANDLE);
  EXPECT_EQ(rig_.Set(OID_TAPI_CLOSE, close), NDIS_STATUS_TAPI_INVALLINEHANDLE);
  // The line opens again, and a line of one adapter is no line of another.
  EXPECT_EQ(Open(10, 0x2222), hdLine_);
}

// A suffix letter ends the number and overrides the setting: "123J" with setting 1 gives set 0. M
// selects set 2 with the count behind it, and X selects set 1. Without a suffix the settings 1 and
// 4 carry over, but setting 2 gives 0.
TEST(DialString, SuffixesChooseTheProtocolAndTheNumber) {
  struct Case {
    const char* text;
    USHORT setting;
    const char* number;
    USHORT set, channels;
    int bChannelInfo;  // -1 none
  } cases[] = {
      {"123M2", 0, "123", 2, 2, -1},
      {"123m", 0, "123", 2, 2, -1},      // the adapter's lines per controller
      {"123M0", 0, "123", 2, 2, -1},
      {"M123", 0, "M123", 0, 2, -1},     // the first character is never a suffix
      {"12M345", 0, "12", 2, 345, -1},
      {"123X", 0, "123", 1, 2, -1},
      {"123x", 0, "123", 1, 2, -1},
      {"123i", 0, "123", 0, 2, 0x0100},
      {"123J", 1, "123", 0, 2, 0x0101},
      {"123K", 0, "123", 0, 2, 0x0102},
      {"123|99", 0, "123|99", 0, 2, -1},
      {"1 2-3p", 0, "1 2-3p", 0, 2, -1},  // cleaned when it becomes a party number
      {"4711", 2, "4711", 0, 2, -1},      // bundling only by the suffix
      {"4711", 1, "4711", 1, 2, -1},
      {"4711", 4, "4711", 4, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DialString d;
    // The 2 is the number of lines, which "123M" and "123M0" take as their channel count. A count
    // that is given is not limited by it: "12M345" keeps 345.
    ASSERT_TRUE(ParseDialString(c.text, static_cast<ULONG>(std::strlen(c.text)), c.setting, 2, &d));
    EXPECT_STREQ(d.Number, c.number);
    EXPECT_EQ(d.ProtocolSet, c.set);
    // The channel count is compared for set 2 only; in the other rows that column has no effect.
    if (c.set == 2) {
      EXPECT_EQ(d.Channels, c.channels);
    }
    EXPECT_EQ(d.HasBChannelInfo, c.bChannelInfo >= 0);
    if (c.bChannelInfo >= 0) {
      EXPECT_EQ(d.BChannelInfo, c.bChannelInfo);
    }
  }
  DialString d;
  // 51 characters are the limit, and a longer text is refused as a whole instead of being cut,
  // which would dial another number.
  std::string longest(51, '5'), tooLong(52, '5');
  EXPECT_TRUE(ParseDialString(longest.c_str(), 51, 0, 2, &d));
  EXPECT_FALSE(ParseDialString(tooLong.c_str(), 52, 0, 2, &d));
  EXPECT_FALSE(ParseDialString("", 0, 0, 2, &d));
  EXPECT_FALSE(ParseDialString("I", 1, 0, 2, &d)) << "nothing left to dial";
}

}  // namespace
}  // namespace zelvwan
