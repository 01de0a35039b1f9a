/*
 * Tests the fixed-size XData block and the device queries that read the ConfigTest fixture's
 * files. Block() snapshots the whole block, so each test compares the block before and after a
 * write. Refused writes change nothing, and accepted ones touch only their own area. A write at
 * position 16 is also mirrored into the host copy when that copy exists.
 */
#include "config/XData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "platform/Devices.h"

namespace {

using configtest::ConfigTest;
using Bytes = std::vector<uint8_t>;

const std::string kCopy = configtest::ConfigPath("SavedSystemSettings");

class XDataTest : public ConfigTest {
 protected:
  Bytes Block() {
    Bytes block(kXDataSize);
    EXPECT_EQ(ReadXDataBlock(block.data()), kXDataSize);
    return block;
  }
};

TEST_F(XDataTest, TheDeviceStartsWithItsDefaults) {
  uint8_t serial[12];
  ASSERT_EQ(ReadXData(kXDataSerialPosition, serial, 12), 12u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(serial), 12), "020021150001");
  char answer[16];
  uint32_t returned = 0;
  // The returned size is the whole 16-byte buffer, not the 12 characters of the serial, and the
  // text is null-terminated.
  ASSERT_TRUE(platform::KernelIoControl(platform::kIoctlGetSerialNumber, nullptr, 0, answer, sizeof answer, &returned));
  EXPECT_EQ(returned, 16u);
  EXPECT_STREQ(answer, "020021150001");
  EXPECT_EQ(platform::DeviceModelCode(), 3u);
  // The files are the user's to edit.
  std::ofstream(m_root + "/device/serial-number") << "020621150099\n";
  std::ofstream(m_root + "/device/model") << "2\n";
  // Both queries read the edited files again on this call, and a null returned-size pointer is
  // accepted.
  ASSERT_TRUE(platform::KernelIoControl(platform::kIoctlGetSerialNumber, nullptr, 0, answer, sizeof answer, nullptr));
  EXPECT_STREQ(answer, "020621150099");
  EXPECT_EQ(platform::DeviceModelCode(), 2u);
  EXPECT_FALSE(platform::KernelIoControl(0x223D08, nullptr, 0, answer, sizeof answer, nullptr));
  EXPECT_FALSE(platform::KernelIoControl(platform::kIoctlReadFactoryBlock, nullptr, 0, answer, sizeof answer, nullptr));
}

TEST_F(XDataTest, PositionsAndLengthsStayInsideTheBlock) {
  uint8_t buffer[kXDataSize + 1];
  // A read needs position plus length within the block: 16 + 166 = 182 succeeds, while 16 + 167 =
  // 183 returns 0, and so does 0 + 183.
  EXPECT_EQ(ReadXData(642, buffer, 12), 0u);
  EXPECT_EQ(ReadXData(16, buffer, 166), 166u);
  EXPECT_EQ(ReadXData(16, buffer, 167), 0u);
  EXPECT_EQ(ReadXData(0, buffer, 182), 182u);
  EXPECT_EQ(ReadXData(0, buffer, 183), 0u);

  const Bytes before = Block();
  const Bytes data(167, 'x');
  EXPECT_EQ(WriteXData(16, data.data(), 167), 0u);
  // Even a short write inside the block at position 3 is refused, and the snapshot below shows
  // that neither refused write changed a byte.
  EXPECT_EQ(WriteXData(3, data.data(), 2), 0u);
  EXPECT_EQ(Block(), before);
}

TEST_F(XDataTest, WritesReplaceOnlyTheirArea) {
  Bytes copy(kXDataSize);
  for (size_t i = 0; i < copy.size(); ++i) copy[i] = static_cast<uint8_t>(i);
  configtest::WriteHostFile(kCopy, copy);

  const Bytes before = Block();
  const uint8_t serial[] = "020621150007";
  // The result is the end of the written area, 16 + 12 = 28, not the count of bytes; the write at
  // 0 below likewise returns 0 + 2.
  EXPECT_EQ(WriteXData(16, serial, 12), 28u);
  Bytes block = Block();
  EXPECT_EQ(std::memcmp(block.data() + 16, serial, 12), 0);
  EXPECT_TRUE(std::equal(block.begin(), block.begin() + 16, before.begin()));
  EXPECT_TRUE(std::equal(block.begin() + 28, block.end(), before.begin() + 28));
  Bytes expected = copy;
  std::memcpy(expected.data() + 16, serial, 12);
  EXPECT_EQ(configtest::ReadHostFile(kCopy), expected);

  const uint8_t area[] = {'A', 'B'};
  EXPECT_EQ(WriteXData(0, area, 2), 2u);
  block = Block();
  EXPECT_EQ(block[0], 'A');
  EXPECT_EQ(std::memcmp(block.data() + 16, serial, 12), 0);
  EXPECT_EQ(configtest::ReadHostFile(kCopy), expected);  // the first area leaves the copy alone
}

TEST_F(XDataTest, AMissingOrShortCopyFailsWhileTheBlockIsWritten) {
  const uint8_t serial[] = "020521150003";
  EXPECT_EQ(SaveXDataFile(serial, 12), CGNSSStatusFailed);
  // Saving fails while no copy exists on the host, yet the block write itself succeeds and returns
  // 28.
  EXPECT_EQ(WriteXData(16, serial, 12), 28u);
  EXPECT_EQ(std::memcmp(Block().data() + 16, serial, 12), 0);
  // A 100-byte copy is shorter than the block, so saving fails again and leaves that file
  // untouched.
  configtest::WriteHostFile(kCopy, Bytes(100, 0));
  EXPECT_EQ(SaveXDataFile(serial, 12), CGNSSStatusFailed);
  EXPECT_EQ(configtest::ReadHostFile(kCopy), Bytes(100, 0));
}

TEST(FactoryCache, AddressesAndTheirDefaults) {
  CGNSSFactoryCache cache;
  uint8_t out[4];
  EXPECT_FALSE(cache.IsDns1Cached());
  cache.SetDns1Address(nullptr);
  cache.GetDns1Address(out);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{255, 255, 255, 255}));
  EXPECT_TRUE(cache.IsDns1Cached());
  const uint8_t gateway[4] = {10, 0, 0, 1};
  cache.SetGatewayAddress(gateway);
  cache.GetGatewayAddress(out);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{10, 0, 0, 1}));
  cache.GetDns2Address(out);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 0, 0, 0}));
}

}  // namespace
