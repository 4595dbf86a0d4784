/*
 * These tests drive the phone book, a dial that finds no line, and the echo library on a fresh
 * simulated Windows 2000 machine per test, with no connection ever coming up. Entry and Params
 * build the two input structures, and each test checks the returned error codes together with what
 * the calls left behind. Before dialling, an entry has to be stored with RasSetEntryPropertiesA,
 * because RasDialA looks it up by name. The world's clock advances explicitly only after a
 * hang-up, where the test expects the handle to be gone.
 */
#include "platform/win32/Ras.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/win32/Error.h"
#include "platform/win32/Win32Testing.h"
#include "platform/win32/WinError.h"

namespace {

using emu::OsKind;
using emu::win32::testing::TestMachine;

// Zero-initialised, so dwfOptions stays 0 and no option such as RASEO_RequireEncryptedPw is set.
// dwSize has to hold the structure's size or the set call answers ERROR_INVALID_SIZE. snprintf
// cuts an overlong text and still terminates it.
RASENTRYA Entry(const char* number, const char* device = "Vintorra USB-Line1") {
  RASENTRYA e{};
  e.dwSize = sizeof e;
  std::snprintf(e.szLocalPhoneNumber, sizeof e.szLocalPhoneNumber, "%s", number);
  std::snprintf(e.szDeviceType, sizeof e.szDeviceType, "isdn");
  std::snprintf(e.szDeviceName, sizeof e.szDeviceName, "%s", device);
  e.dwFramingProtocol = RASFP_Ppp;
  return e;
}

// The empty defaults serve two uses: a lookup, where the call fills in the user and password, and
// a dial that relies on the ones kept for the entry.
RASDIALPARAMSA Params(const char* entry, const char* user = "", const char* password = "") {
  RASDIALPARAMSA p{};
  p.dwSize = sizeof p;
  std::snprintf(p.szEntryName, sizeof p.szEntryName, "%s", entry);
  std::snprintf(p.szUserName, sizeof p.szUserName, "%s", user);
  std::snprintf(p.szPassword, sizeof p.szPassword, "%s", password);
  return p;
}

TEST(Ras, ThePhoneBookKeepsEntriesAndNeverThePassword) {
  TestMachine t(OsKind::kWin2000);
  RASENTRYA e = Entry("019231");
  ASSERT_EQ(RasSetEntryPropertiesA(nullptr, "Provider", &e, sizeof e, nullptr, 0), 0u);
  RASDIALPARAMSA p = Params("Provider", "anna", "kestrel-7");
  ASSERT_EQ(RasSetEntryDialParamsA(nullptr, &p, FALSE), 0u);
  // Reads the file itself rather than asking the API, since the API does hand the password back
  // and could not show where it is kept.
  std::ifstream in(t.machine.SystemDir() / "Ras" / "rasphone.pbk");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[Provider]"), std::string::npos);
  EXPECT_NE(text.str().find("PhoneNumber=019231"), std::string::npos);
  EXPECT_NE(text.str().find("User=anna"), std::string::npos);
  EXPECT_EQ(text.str().find("kestrel"), std::string::npos) << "the password stays off the disk";

  // The entry was stored as "Provider", so the lower-case name checks that lookups ignore case.
  RASDIALPARAMSA back = Params("provider");
  BOOL hasPassword = FALSE;
  ASSERT_EQ(RasGetEntryDialParamsA(nullptr, &back, &hasPassword), 0u);
  EXPECT_STREQ(back.szUserName, "anna");
  EXPECT_TRUE(hasPassword);
  EXPECT_STREQ(back.szPassword, "kestrel-7");
  // With TRUE the password in p is not stored but the kept one is removed; the next read reports
  // that through hasPassword.
  ASSERT_EQ(RasSetEntryDialParamsA(nullptr, &p, TRUE), 0u);
  ASSERT_EQ(RasGetEntryDialParamsA(nullptr, &back, &hasPassword), 0u);
  EXPECT_FALSE(hasPassword);

  RASENTRYA read{};
  read.dwSize = sizeof read;
  DWORD size = sizeof read;
  ASSERT_EQ(RasGetEntryPropertiesA(nullptr, "Provider", &read, &size, nullptr, nullptr), 0u);
  EXPECT_STREQ(read.szDeviceName, "Vintorra USB-Line1");
  EXPECT_EQ(read.dwFramingProtocol, RASFP_Ppp);
  // Four bytes cannot hold the entry, so the call fails and raises size to the full
  // sizeof(RASENTRYA), which a caller can use to allocate and retry.
  size = 4;
  EXPECT_EQ(RasGetEntryPropertiesA(nullptr, "Provider", &read, &size, nullptr, nullptr), ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(RASENTRYA));
  EXPECT_EQ(RasGetEntryPropertiesA(nullptr, "Nobody", &read, &size, nullptr, nullptr),
            ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
  EXPECT_EQ(RasDeleteEntryA(nullptr, "Provider"), 0u);
  // A second delete tells a missing entry apart from a successful removal.
  EXPECT_EQ(RasDeleteEntryA(nullptr, "Provider"), ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
}

TEST(Ras, BadEntriesAndPathsAreRefused) {
  TestMachine t(OsKind::kWin2000);
  // The phone book is line-based text, so a line break in the number would let the rest be read as
  // a section "[Other]" of its own.
  RASENTRYA e = Entry("019231\r\n[Other]");
  EXPECT_EQ(RasSetEntryPropertiesA(nullptr, "Provider", &e, sizeof e, nullptr, 0), DWORD{ERROR_INVALID_NAME});
  e = Entry("019231");
  // A closing bracket inside the name would end the section header early.
  EXPECT_EQ(RasSetEntryPropertiesA(nullptr, "Pro]vider", &e, sizeof e, nullptr, 0), DWORD{ERROR_INVALID_NAME});
  // This path climbs above the root of drive C, and is refused as a phone book that cannot be
  // opened.
  EXPECT_EQ(RasSetEntryPropertiesA("C:\\..\\..\\outside.pbk", "Provider", &e, sizeof e, nullptr, 0),
            ERROR_CANNOT_OPEN_PHONEBOOK);
  // Only the size inside the structure is wrong here; the size argument still matches.
  e.dwSize = 12;
  EXPECT_EQ(RasSetEntryPropertiesA(nullptr, "Provider", &e, sizeof e, nullptr, 0), ERROR_INVALID_SIZE);
}

TEST(Ras, ADialWithoutTheLineEndsAtOnceWithAClearError) {
  TestMachine t(OsKind::kWin2000);
  RASENTRYA e = Entry("019231");
  ASSERT_EQ(RasSetEntryPropertiesA(nullptr, "Provider", &e, sizeof e, nullptr, 0), 0u);
  RASDIALPARAMSA p = Params("Provider", "anna", "x");
  // The failed dial still hands out a connection handle, which keeps the error readable until
  // RasHangUpA.
  HRASCONN c = nullptr;
  // Synchronous: no TAPI line of that name (no NDISWAN runs).
  EXPECT_EQ(RasDialA(nullptr, nullptr, &p, 0, nullptr, &c), ERROR_PORT_NOT_AVAILABLE);
  RASCONNSTATUSA s{};
  s.dwSize = sizeof s;
  ASSERT_EQ(RasGetConnectStatusA(c, &s), 0u);
  EXPECT_EQ(s.rasconnstate, RASCS_Disconnected);
  EXPECT_EQ(s.dwError, ERROR_PORT_NOT_AVAILABLE);
  RASPPPIPA ip{};
  ip.dwSize = sizeof ip;
  DWORD size = sizeof ip;
  EXPECT_EQ(RasGetProjectionInfoA(c, RASP_PppIp, &ip, &size), ERROR_NO_CONNECTION);
  EXPECT_EQ(RasHangUpA(c), 0u);
  // Gives the world a second of its own time to finish the hang-up before the handle is expected
  // to be invalid.
  t.world.RunFor(emu::kSecond);
  EXPECT_EQ(RasGetConnectStatusA(c, &s), DWORD{ERROR_INVALID_HANDLE});
  EXPECT_EQ(RasHangUpA(c), DWORD{ERROR_INVALID_HANDLE});
  RASDIALPARAMSA missing = Params("Nobody");
  EXPECT_EQ(RasDialA(nullptr, nullptr, &missing, 0, nullptr, &c), ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
}

TEST(Ras, AnEchoWithoutAConnectionFindsNoRoute) {
  TestMachine t(OsKind::kWin2000);
  HANDLE h = IcmpCreateFile();
  std::vector<UCHAR> reply(sizeof(ICMP_ECHO_REPLY) + 64);
  UCHAR data[8] = {};
  // Network byte order on a little-endian host: 0x0164A8C0 lies in memory as C0 A8 64 01, which is
  // 192.168.100.1.
  EXPECT_EQ(IcmpSendEcho(h, 0x0164A8C0, data, sizeof data, nullptr, reply.data(), static_cast<DWORD>(reply.size()), 100),
            0u);
  // The count of replies is 0, yet the status is written into the buffer, so the reason can be
  // read there.
  EXPECT_EQ(reinterpret_cast<ICMP_ECHO_REPLY*>(reply.data())->Status, IP_DEST_HOST_UNREACHABLE);
  // Eight bytes are less than one ICMP_ECHO_REPLY, so there is no room for a status and the reason
  // comes through GetLastError.
  EXPECT_EQ(IcmpSendEcho(h, 0x0164A8C0, data, sizeof data, nullptr, reply.data(), 8, 100), 0u);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
  EXPECT_TRUE(IcmpCloseHandle(h));
  EXPECT_FALSE(IcmpCloseHandle(h));
}

}  // namespace
