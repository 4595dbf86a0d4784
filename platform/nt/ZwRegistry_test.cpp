/*
 * Checks that registry keys open by object name and that values come back as partial-information
 * records with the right octets, sizes and status codes. The fixture gives an emulated Windows
 * 2000 machine one key with two values, and its helpers wrap plain strings in the structures the
 * Zw calls take. Each test opens keys, queries into buffers of chosen sizes and closes the handles
 * again.
 */
#include "platform/nt/ZwRegistry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/world/World.h"

namespace {

class ZwRegistryTest : public ::testing::Test {
 protected:
  ZwRegistryTest()
      : machine_(world_.AddMachine({"pc", emu::OsKind::kWin2000,
                                    std::filesystem::temp_directory_path() /
                                        ("zelv_zw_test_" + std::to_string(::getpid()))})),
        scope_(&machine_) {
    auto key = machine_.Registry().Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\CAPI20\\1");
    key->SetString("Manufacturer", "Zelvanour AG");
    key->SetDword("Count", 0x01020304);
  }

  // The UNICODE_STRING borrows the characters of name and the attributes point to it, so both must
  // last through the ZwOpenKey call. With a null root, name has to be a full object name.
  NTSTATUS Open(const std::u16string& name, HANDLE* key, HANDLE root = nullptr) {
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, name.c_str());
    OBJECT_ATTRIBUTES a;
    InitializeObjectAttributes(&a, &u, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
    return ZwOpenKey(key, KEY_READ, &a);
  }
  NTSTATUS Query(HANDLE key, const std::u16string& name, std::vector<UCHAR>& out, ULONG room, ULONG* needed) {
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, name.c_str());
    // The 0xEE fill lets a test tell the octets the call wrote from those it left alone.
    out.assign(room, 0xEE);
    return ZwQueryValueKey(key, &u, KeyValuePartialInformation, out.data(), room, needed);
  }

  // Built in this order and destroyed in reverse: the machine comes from the world, and the scope
  // refers to the machine.
  emu::World world_;
  emu::Machine& machine_;
  emu::ContextScope scope_;
};

TEST_F(ZwRegistryTest, ReadsStringsAsUtf16AndDwordsAsOctets) {
  HANDLE key = nullptr;
  ASSERT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE\\CAPI20\\1", &key), STATUS_SUCCESS);
  std::vector<UCHAR> buffer;
  ULONG needed = 0;
  // The value was stored as "Manufacturer", so this also shows that value names match without
  // regard to case.
  ASSERT_EQ(Query(key, u"manufacturer", buffer, 64, &needed), STATUS_SUCCESS);
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
  EXPECT_EQ(info->Type, REG_SZ);
  EXPECT_EQ(info->DataLength, 26u);  // 12 characters and the terminator
  EXPECT_EQ(needed, kKeyValuePartialHeader + 26);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info->Data)), u"Zelvanour AG");

  ASSERT_EQ(Query(key, u"Count", buffer, 16, &needed), STATUS_SUCCESS);
  EXPECT_EQ(info->Type, REG_DWORD);
  EXPECT_EQ(info->DataLength, 4u);
  // 0x01020304 lies in the buffer as 04 03 02 01, lowest octet first.
  EXPECT_EQ(info->Data[0], 0x04);
  EXPECT_EQ(info->Data[3], 0x01);
  EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
  EXPECT_EQ(emu::nt::OpenRegistryKeys(machine_), 0u);
}

TEST_F(ZwRegistryTest, ShortBuffersMissingNamesAndStaleHandlesAreRefused) {
  HANDLE key = nullptr;
  EXPECT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE\\CAPI20\\2", &key), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(Open(u"\\Device\\Nothing", &key), STATUS_OBJECT_NAME_INVALID);
  HANDLE root = nullptr;
  ASSERT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE", &root), STATUS_SUCCESS);
  ASSERT_EQ(Open(u"CAPI20\\1", &key, root), STATUS_SUCCESS);  // relative to an open key
  std::vector<UCHAR> buffer;
  ULONG needed = 0;
  // 8 octets cannot hold the 12-octet header; 20 hold it and 8 of the 26 data octets.
  EXPECT_EQ(Query(key, u"Manufacturer", buffer, 8, &needed), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Query(key, u"Manufacturer", buffer, 20, &needed), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data())->DataLength, 26u);
  EXPECT_EQ(buffer[19], 0xEE);  // nothing written past the room given
  EXPECT_EQ(Query(key, u"Missing", buffer, 64, &needed), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(key), STATUS_INVALID_HANDLE);
  EXPECT_EQ(Query(key, u"Manufacturer", buffer, 64, &needed), STATUS_INVALID_HANDLE);
  EXPECT_EQ(ZwClose(root), STATUS_SUCCESS);
}

}  // namespace
