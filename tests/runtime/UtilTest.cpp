/*
 * Checks the runtime's small helpers: NMEA and byte checksums, the satellite index and number
 * tables, parameter text checks, error texts, text widening and narrowing, zeroed allocation,
 * notification stubs and the USB storage readiness poll. Most tests walk a table of cases through
 * every helper that applies. The USB tests drive a sped-up service clock and a temporary device
 * root, so the poll's retries and its volume folder are checked without real delays or hardware.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "runtime/Trace.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

TEST(ChecksumTest, NmeaChecksumIsAppended) {
  struct Case {
    const char* sentence;
    const char* added;
  };
  // Since "$" alone gives 00, the leading '$' is left out of the checksum; each call appends '*',
  // two upper-case hex digits and CR LF, five characters in all.
  const Case cases[] = {
      {"$GPGGA", "*56\r\n"},
      {"$PQRVR,ACK", "*32\r\n"},
      {"$PQRVR,NAK", "*3F\r\n"},
      {"$", "*00\r\n"},
      {"", "*00\r\n"},
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", "*47\r\n"},
  };
  for (const Case& c : cases) {
    char buffer[96];
    std::strcpy(buffer, c.sentence);
    // The buffer form and the std::string form are checked against the same expected text.
    EXPECT_EQ(AppendNmeaChecksum(buffer, sizeof buffer), 5u) << c.sentence;
    EXPECT_EQ(std::string(buffer), std::string(c.sentence) + c.added);
    std::string text = c.sentence;
    EXPECT_EQ(AppendNmeaChecksum(text), 5u);
    EXPECT_EQ(text, std::string(c.sentence) + c.added);
  }
}

TEST(ChecksumTest, NmeaChecksumNeedsRoom) {
  char buffer[12] = "$GPGGA";
  // "$GPGGA" is 6 characters; with the 5 added and the terminator it needs exactly 12 bytes.
  EXPECT_EQ(AppendNmeaChecksum(buffer, sizeof buffer), 5u);  // exactly fits
  EXPECT_STREQ(buffer, "$GPGGA*56\r\n");
  char tight[11] = "$GPGGA";
  // At 11 bytes nothing is written and the text stays as it was.
  EXPECT_EQ(AppendNmeaChecksum(tight, sizeof tight), 0u);
  EXPECT_STREQ(tight, "$GPGGA");
  char unterminated[4] = {'$', 'G', 'P', 'G'};
  // A buffer with no terminator within its size, and a null buffer, both give 0.
  EXPECT_EQ(AppendNmeaChecksum(unterminated, sizeof unterminated), 0u);
  EXPECT_EQ(AppendNmeaChecksum(nullptr, 10), 0u);
}

TEST(ChecksumTest, ByteChecksums) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint8_t xorBytes;
    uint16_t sum;
    uint16_t sumBigEndian;
  };
  // Checksum16 adds single bytes; Checksum16BigEndian adds big-endian byte pairs, an odd last byte
  // taken as the high half: 12 34 56 78 gives 0x1234 + 0x5678 = 0x68AC, and FF FF FF FF 02 gives
  // 0xFFFF + 0xFFFF + 0x0200 = 0x201FE, kept to 16 bits as 0x01FE.
  const Case cases[] = {
      {{}, 0x00, 0x0000, 0x0000},
      {{0x01, 0x02, 0x03}, 0x00, 0x0006, 0x0402},
      {{0xFF, 0x01}, 0xFE, 0x0100, 0xFF01},
      {{0x12, 0x34, 0x56, 0x78}, 0x08, 0x0114, 0x68AC},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x02}, 0x02, 0x03FE, 0x01FE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XorBytes(c.bytes.data(), c.bytes.size()), c.xorBytes);
    EXPECT_EQ(Checksum16(c.bytes.data(), c.bytes.size()), c.sum);
    EXPECT_EQ(Checksum16BigEndian(c.bytes.data(), c.bytes.size()), c.sumBigEndian);
  }
  // Bodies past 65535 bytes are summed whole.
  const std::vector<uint8_t> large(70000, 1);
  // 70000 bytes of 1 sum to 70000 cut to 16 bits; the pair sum is 35000 words of 0x0101, cut the
  // same way.
  EXPECT_EQ(Checksum16(large.data(), large.size()), static_cast<uint16_t>(70000));
  EXPECT_EQ(Checksum16BigEndian(large.data(), large.size()), static_cast<uint16_t>(35000 * 0x0101));
}

TEST(SatelliteTest, IndexAndNumberTable) {
  struct Case {
    uint32_t index;
    uint32_t system;
    uint8_t number;
  };
  // Indexes fall into four blocks of 32, each with its own system and number range; from 128
  // upward the system is 0 and the number 255.
  const Case cases[] = {
      {0, 1, 1},     {31, 1, 32},   {32, 3, 120}, {63, 3, 151},  {64, 2, 65},
      {95, 2, 96},   {96, 8, 97},   {127, 8, 128}, {128, 0, 255}, {130, 0, 255},
      {255, 0, 255}, {1000, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(SvSystem(c.index), c.system);
    EXPECT_EQ(SvIsSystem(c.index, c.system), 1);
    EXPECT_EQ(SvIsGps(c.index), c.system == 1 ? 1 : 0);
    EXPECT_EQ(SvIsSbas(c.index), c.system == 3 ? 1 : 0);
    EXPECT_EQ(SvIsGlonass(c.index), c.system == 2 ? 1 : 0);
    EXPECT_EQ(SvIndexToNumber(c.index), c.number);
    // Numbers 120 .. 128 go back to SBAS, never to the fourth system.
    if (c.system != 0 && !(c.system == 8 && SvIsSbasNumber(c.number))) {
      // Indexes of system 0 map to 255, which leads to no index, so they are left out of the round
      // trip.
      EXPECT_EQ(SvNumberToIndex(c.number), c.index);
    }
  }
  // Numbers without a system, and the overlap of SBAS with the fourth system.
  struct NumberCase {
    uint32_t number;
    uint8_t index;
    int glonass;
    int sbas;
  };
  // Numbers outside every block give index 128; 120 to 151 map to indexes 32 to 63, so 128 gives
  // 32 + (128 - 120) = 40 even though the fourth system also covers 97 to 128.
  const NumberCase numbers[] = {
      {0, 128, 0, 0},   {33, 128, 0, 0}, {64, 128, 0, 0}, {65, 64, 1, 0},  {96, 95, 1, 0},
      {119, 118, 0, 0}, {120, 32, 0, 1}, {128, 40, 0, 1}, {151, 63, 0, 1}, {152, 128, 0, 0},
      {255, 128, 0, 0},
  };
  for (const NumberCase& c : numbers) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(SvNumberToIndex(c.number), c.index);
    EXPECT_EQ(SvIsGlonassNumber(c.number), c.glonass);
    EXPECT_EQ(SvIsSbasNumber(c.number), c.sbas);
  }
}

TEST(ParamCheckTest, StringAndBlankChecks) {
  struct Case {
    const char* legend;
    std::string bytes;
    CGNSSStatus isString;
    CGNSSStatus notBlank;
  };
  // A string needs a zero within the count, and only the allowed characters before it; comma and
  // slash are refused, bytes after the zero are not looked at. A parameter is blank when every
  // byte before the first zero, or before the end, is 0xFF, which includes no bytes at all.
  const Case cases[] = {
      {"letters and a comma", std::string("ab,c\0", 5), CGNSSStatusParamNotString, CGNSSStatusOk},
      {"allowed characters", std::string("Rover_01.a-b c@x\0", 17), CGNSSStatusOk, CGNSSStatusOk},
      {"no zero within count", "abc", CGNSSStatusParamNotString, CGNSSStatusOk},
      {"anything after the zero", std::string("ab\0,/", 5), CGNSSStatusOk, CGNSSStatusOk},
      {"slash", std::string("a/b\0", 4), CGNSSStatusParamNotString, CGNSSStatusOk},
      {"empty text", std::string("\0", 1), CGNSSStatusOk, CGNSSStatusParamBlank},
      {"no bytes", "", CGNSSStatusParamNotString, CGNSSStatusParamBlank},
      {"erased then zero", std::string("\xFF\xFF\0", 3), CGNSSStatusParamNotString, CGNSSStatusParamBlank},
      {"all erased", "\xFF\xFF", CGNSSStatusParamNotString, CGNSSStatusParamBlank},
      {"erased then a letter", "\xFF" "a", CGNSSStatusParamNotString, CGNSSStatusOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    // Each failing check prints its own line on stdout and a passing one prints nothing, so both
    // calls are captured and compared.
    testing::internal::CaptureStdout();
    EXPECT_EQ(CheckParamIsString(c.bytes.data(), c.bytes.size()), c.isString);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              c.isString == CGNSSStatusOk ? "" : "Param is not a string !\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(CheckParamNotBlank(c.bytes.data(), c.bytes.size()), c.notBlank);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              c.notBlank == CGNSSStatusOk ? "" : "Param is blank !\n");
  }
}

TEST(UtilTest, ErrorTexts) {
  char text[64];
  // Every call returns 0; codes other than 0 are written in hex with at least four digits.
  EXPECT_EQ(GetErrorText(0, text, sizeof text), 0);
  EXPECT_STREQ(text, "NO ERROR");
  EXPECT_EQ(GetErrorText(0x12, text, sizeof text), 0);
  EXPECT_STREQ(text, "Not Implemented (Win32): Error Code: 0x0012");
  EXPECT_EQ(GetErrorText(0x123456, text, sizeof text), 0);
  EXPECT_STREQ(text, "Not Implemented (Win32): Error Code: 0x123456");
  char small[9];
  // Nine bytes hold eight characters and the terminator, so the text is cut to fit.
  GetErrorText(5, small, sizeof small);
  EXPECT_STREQ(small, "Not Impl");
}

TEST(UtilTest, TextWideningAndNarrowing) {
  // Bytes 0xB0 and 0xE9 widen to the code points of the same value, and narrowing gives back the
  // same bytes.
  const char ansi[] = "GNSS \xB0\xE9";
  const std::unique_ptr<wchar_t[]> wide = AnsiToWide(ansi);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::wstring(wide.get()), std::wstring(L"GNSS \u00B0\u00E9"));
  const std::unique_ptr<char[]> back = WideToAnsi(wide.get());
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back.get(), ansi);
  // A character with no narrow form becomes '?'.
  EXPECT_STREQ(WideToAnsi(L"a\u20ACb").get(), "a?b");
  EXPECT_EQ(AnsiToWide(nullptr), nullptr);
}

TEST(UtilTest, ZeroedAllocation) {
  // 16 blocks of 4 bytes make 64 bytes, all zero; the block is released with std::free.
  auto* block = static_cast<uint8_t*>(CallocZero(16, 4));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
  std::free(block);
  // SIZE_MAX / 2 times 4 overflows size_t, and the call returns null.
  EXPECT_EQ(CallocZero(SIZE_MAX / 2, 4), nullptr);
}

TEST(UtilTest, NotificationWordsAndStubs) {
  EXPECT_EQ(SetNotifyValue(0), 1);
  EXPECT_EQ(SetNotifyValue(0x1234), 0);
  uintptr_t word = 99;
  EXPECT_EQ(GetNotifyValue(&word), 0);
  EXPECT_EQ(word, 0u);
  uint32_t one = 0;
  EXPECT_EQ(StubStateOne(&one), 0);
  EXPECT_EQ(one, 1u);
  EXPECT_EQ(GetApiCount(), 8);
}

class UsbReadyTest : public ::testing::Test {
 protected:
  // At 1000 times speed the ten 200 ms tries of a failing poll pass in about 2 ms of real time;
  // the speed is global, so TearDown resets it.
  void SetUp() override { platform::ClockSetSpeed(1000.0); }
  void TearDown() override {
    SetUsbVolumePathHook(nullptr);
    platform::ClockReset();
  }
  // The hook names a device path, which the temporary device root maps to a host folder.
  static bool UsbVolume(std::string* path) {
    *path = "/USB Storage";
    return true;
  }
  static bool NoUsbVolume(std::string*) { return false; }

  TempDeviceRoot root_;
};

TEST_F(UsbReadyTest, ReadyOnlyWhenTheVolumeFolderOpens) {
  int ready = -1;
  EXPECT_EQ(IsUsbStorageReady(&ready), 0);  // no volume table yet
  EXPECT_EQ(ready, 0);

  SetUsbVolumePathHook(NoUsbVolume);
  EXPECT_EQ(IsUsbStorageReady(&ready), 0);
  EXPECT_EQ(ready, 0);

  SetUsbVolumePathHook(UsbVolume);
  const int64_t start = platform::MonotonicMs();
  // The hook now gives a path whose folder does not exist, so the poll tries ten times before
  // reporting not ready, still returning 0.
  EXPECT_EQ(IsUsbStorageReady(&ready), 0);
  EXPECT_EQ(ready, 0);
  // Ten tests 200 ms apart.
  EXPECT_GE(platform::MonotonicMs() - start, 9 * 200);

  // Ready at the first test, without a pause: on a clock a hundred times
  // slower than real time a pause would last 20 s, while the test itself
  // takes a few milliseconds of service time however late a loaded machine
  // runs it.
  std::filesystem::create_directory(root_.Host("/USB Storage"));
  platform::ClockSetSpeed(0.01);
  const int64_t again = platform::MonotonicMs();
  EXPECT_EQ(IsUsbStorageReady(&ready), 0);
  EXPECT_EQ(ready, 1);
  EXPECT_LT(platform::MonotonicMs() - again, 200);
}

}  // namespace
