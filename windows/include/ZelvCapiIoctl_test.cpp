#include "windows/include/ZelvCapiIoctl.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

TEST(ZelvCapiIoctl, RecordsHaveTheirLittleEndianLayout) {
  std::array<std::uint8_t, 8> wire{};
  auto params = zelv::CapiRegisterParams::FromApplication(132096, 30, 7, 2048);
  ASSERT_TRUE(params.Encode(wire));
  EXPECT_EQ(wire, (std::array<std::uint8_t, 8>{0xFF, 0xFF, 30, 0, 7, 0, 0x00, 0x08}));  // 132,096 sent as 65,535
  zelv::CapiRegisterParams back;
  ASSERT_TRUE(back.Decode(wire));
  EXPECT_EQ(back.maxBDataLen, 2048);
  EXPECT_FALSE(back.Decode(std::span(wire).first(7)));

  zelv::TraceCtlRecord trace{3, 1, 0x12345678};
  ASSERT_TRUE(trace.Encode(wire));
  EXPECT_EQ(wire, (std::array<std::uint8_t, 8>{3, 0, 1, 0, 0x78, 0x56, 0x34, 0x12}));
  zelv::CapiVersionRecord version{2, 0, 0, 391};
  ASSERT_TRUE(version.Encode(wire));
  EXPECT_EQ(wire[6], 0x87);
  EXPECT_EQ(wire[7], 0x01);
}

TEST(ZelvCapiIoctl, DeviceMessageSizeAcceptsOnlyWholeMessages) {
  auto message = [](std::uint16_t length, std::uint8_t command, std::uint8_t sub, std::uint16_t dataLength,
                    std::size_t size) {
    std::vector<std::uint8_t> m(size);
    if (size >= 2) m[0] = static_cast<std::uint8_t>(length), m[1] = static_cast<std::uint8_t>(length >> 8);
    if (size >= 6) m[4] = command, m[5] = sub;
    if (size >= 18) m[16] = static_cast<std::uint8_t>(dataLength), m[17] = static_cast<std::uint8_t>(dataLength >> 8);
    return m;
  };
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::size_t expected;
  };
  const Case cases[] = {
      {message(12, 0x05, 0x81, 0, 12), 12},          // a short CONF
      {message(26, 0x05, 0x80, 0, 30), 26},          // extra octets behind are not counted
      {message(26, 0x05, 0x80, 0, 25), 0},           // the length says more than there is
      {message(8, 0x05, 0x80, 0, 12), 0},            // shorter than a message can be
      {message(22, 0x86, 0x80, 100, 122), 122},      // DATA_B3_REQ with its data
      {message(22, 0x86, 0x82, 100, 121), 0},        // the data runs past the end
      {message(30, 0x86, 0x80, 0, 30), 0},           // the 64-bit form does not cross the device
      {message(22, 0x86, 0x82, 4001, 4023), 0},      // more data than one block carries
      {message(22, 0x86, 0x81, 0, 22), 22},          // DATA_B3_CONF has no data
      {message(4023, 0x80, 0x80, 0, 4023), 0},       // longer than any device message
      {message(12, 0, 0, 0, 11), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(zelv::DeviceMessageSize(c.bytes), c.expected);
}

TEST(ZelvCapiIoctl, InfoValuesTravelAsErrorStatus) {
  std::uint32_t status = zelv::CapiInfoStatus(0x2002);
  EXPECT_EQ(status >> 30, 3u);  // an error, so Win32 reports failure
  EXPECT_TRUE(zelv::IsCapiInfoStatus(status));
  EXPECT_EQ(zelv::CapiInfoOfStatus(status), 0x2002);
  EXPECT_FALSE(zelv::IsCapiInfoStatus(0xC0000120));
  EXPECT_TRUE(zelv::IsAdministratorRequest(zelv::IOCTL_PRIVATE_VENDORSPEC_OP));
  EXPECT_FALSE(zelv::IsAdministratorRequest(zelv::IOCTL_CAPI_GET_PROFILE));
}

}  // namespace
