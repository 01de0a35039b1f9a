// The sentence buffer's append operations and the angle text formatters.
#include "output/NmeaBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

namespace {

// The latitude and longitude writers take radians, so every degree value in the cases below is
// multiplied by this first. For example, 48.5 degrees becomes about 0.8465.
constexpr double kRadiansPerDegree = 1.0 / 57.2957795130823;

// Each test gets a buffer that has been through NmeaBufferReset. Reset leaves m_left at kCapacity
// and m_binary at zero, as BinaryAppendCountsBytesPastANul checks.
std::unique_ptr<CNmeaBuffer> NewBuffer() {
  auto buffer = std::make_unique<CNmeaBuffer>();
  NmeaBufferReset(*buffer);
  return buffer;
}

// Takes m_used bytes rather than stopping at the first NUL, so a binary payload that contains zero
// bytes comes back whole.
std::string Text(const CNmeaBuffer& buffer) { return std::string(buffer.m_text, buffer.m_used); }

// Leaves `left` bytes in the buffer.
void FillTo(CNmeaBuffer& buffer, uint32_t left) {
  // Writes kCapacity - left 'x' bytes. For example, left = 5 leaves m_left at 5. The ASSERT only
  // returns from this helper, so a failed fill does not end the calling test.
  const std::string filler(CNmeaBuffer::kCapacity - left, 'x');
  ASSERT_EQ(NmeaBufferAppendString(buffer, filler.c_str()), 0u);
}

// The checksum as a reader computes it: XOR of everything between "$" and "*".
std::string ReaderChecksum(const std::string& sentence) {
  uint8_t sum = 0;
  // Starts at index 1 to skip the "$" and stops at the first "*". If there is no "*", it sums to
  // the end. The sum is then printed as two uppercase hex digits.
  for (size_t i = 1; i < sentence.size() && sentence[i] != '*'; ++i) sum ^= static_cast<uint8_t>(sentence[i]);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", sum);
  return hex;
}

// An append longer than what is left is refused whole and m_left stays 5. An append that exactly
// fits drops m_left to 0, and after that even one char is refused. The NUL sits at index
// kCapacity, one past the text.
TEST(NmeaBuffer, TextAppendsFitExactlyOrLeaveTheBufferAlone) {
  auto buffer = NewBuffer();
  FillTo(*buffer, 5);
  EXPECT_EQ(NmeaBufferAppendString(*buffer, "123456"), kNmeaBufferFull);
  EXPECT_EQ(buffer->m_left, 5u);
  EXPECT_EQ(NmeaBufferAppendString(*buffer, "12345"), 0u);
  EXPECT_EQ(buffer->m_left, 0u);
  EXPECT_EQ(NmeaBufferAppendChar(*buffer, 'y'), kNmeaBufferFull);
  EXPECT_EQ(buffer->Length(), CNmeaBuffer::kCapacity);
  EXPECT_EQ(buffer->m_text[CNmeaBuffer::kCapacity], '\0');
}

TEST(NmeaBuffer, BinaryAppendCountsBytesPastANul) {
  auto buffer = NewBuffer();
  ASSERT_EQ(NmeaBufferAppendString(*buffer, "$PQRVR,PBN,"), 0u);
  const uint8_t bytes[] = {1, 0, 2};
  ASSERT_EQ(NmeaBufferAppendBytes(*buffer, bytes, 3), 0u);
  EXPECT_EQ(buffer->m_binary, 1u);
  // 11 chars of "$PQRVR,PBN," plus 3 bytes gives 14. The zero byte in the middle is counted like
  // any other byte.
  EXPECT_EQ(buffer->Length(), 14u);
  NmeaBufferReset(*buffer);
  EXPECT_EQ(buffer->m_binary, 0u);
  EXPECT_EQ(buffer->m_left, CNmeaBuffer::kCapacity);
}

TEST(NmeaBuffer, ChecksumCoversEverythingBetweenDollarAndStar) {
  // Sentences whose checksums are known from the receiver's answers.
  for (const char* body : {"PQRVR,ACK", "PQRVR,NAK", "GPHDT,,T", "PQRVR,NPT,1,0"}) {
    auto buffer = NewBuffer();
    ASSERT_EQ(NmeaBufferAppendChar(*buffer, '$'), 0u);
    // Points the checksum start just past "$". This way only the body is XORed, which matches
    // ReaderChecksum.
    buffer->m_checksumStart = buffer->m_used;
    ASSERT_EQ(NmeaBufferAppendString(*buffer, body), 0u);
    ASSERT_EQ(NmeaBufferAppendChecksum(*buffer), 0u);
    const std::string sentence = Text(*buffer);
    EXPECT_EQ(sentence.substr(sentence.size() - 2), ReaderChecksum(sentence)) << sentence;
  }
  auto buffer = NewBuffer();
  ASSERT_EQ(NmeaBufferAppendString(*buffer, "$PQRVR,ACK"), 0u);
  // "$" is at index 0, so 1 is the first byte covered.
  buffer->m_checksumStart = 1;
  ASSERT_EQ(NmeaBufferAppendChecksum(*buffer), 0u);
  EXPECT_EQ(Text(*buffer), "$PQRVR,ACK*32");
  // The assignment yields the reference FillTo takes. With 2 bytes left, the "*" and two hex
  // digits (three bytes) cannot fit.
  FillTo(*buffer = CNmeaBuffer{}, 2);
  EXPECT_EQ(NmeaBufferAppendChecksum(*buffer), kNmeaBufferFull);
}

// One NmeaBufferAppendNumber call. It gives the digits after the point, a minimum field width, and
// whether the width is padded with zeros instead of spaces.
struct NumberCase {
  double value;
  uint32_t decimals;
  uint32_t width;
  bool zeroPad;
  const char* expected;
};

TEST(NmeaBuffer, NumbersRoundHalfAwayFromZeroWithAtMost15Digits) {
  // Ties round away from zero. For example, 0.125 is exact in binary, yet it gives "0.13". -0.004
  // rounds to zero and loses its sign. 999.995 carries into a fourth integer digit. With zero
  // padding the sign comes first, so -2.5 gives "-03".
  const NumberCase cases[] = {
      {0.125, 2, 0, false, "0.13"},
      {-0.125, 2, 0, false, "-0.13"},
      {123456789012.5, 6, 0, false, "123456789012.500000"},  // 15 digits, then three zeros
      {3.14159, 3, 8, true, "0003.142"},
      {3.14159, 3, 8, false, "   3.142"},
      {-2.5, 0, 3, true, "-03"},
      {7.0, 0, 0, false, "7"},
      {-0.004, 2, 0, false, "0.00"},  // no "-0.00"
      {999.995, 2, 0, false, "1000.00"},
      {1234567890123456.0, 2, 0, false, "1234567890123456.00"},
      {0.5, 0, 2, true, "01"},
  };
  for (const NumberCase& c : cases) {
    auto buffer = NewBuffer();
    ASSERT_EQ(NmeaBufferAppendNumber(*buffer, c.value, c.decimals, c.width, c.zeroPad), 0u) << c.expected;
    EXPECT_EQ(Text(*buffer), c.expected);
  }
}

TEST(NmeaBuffer, NumberThatDoesNotFitOrIsNotFiniteWritesNothing) {
  auto buffer = NewBuffer();
  // With 3 bytes left, "1.25" and "   1" (width 4) each need 4 and write nothing. "1.5" fits
  // exactly.
  FillTo(*buffer, 3);
  EXPECT_EQ(NmeaBufferAppendNumber(*buffer, 1.25, 2, 0, false), kNmeaBufferFull);
  EXPECT_EQ(NmeaBufferAppendNumber(*buffer, 1.0, 0, 4, false), kNmeaBufferFull);
  EXPECT_EQ(buffer->m_left, 3u);
  EXPECT_EQ(NmeaBufferAppendNumber(*buffer, 1.5, 1, 0, false), 0u);
  EXPECT_EQ(buffer->m_left, 0u);
  auto other = NewBuffer();
  // NaN and infinity are refused even with the whole buffer free, and m_used stays 0.
  EXPECT_EQ(NmeaBufferAppendNumber(*other, std::numeric_limits<double>::quiet_NaN(), 2, 0, false), kNmeaBufferFull);
  EXPECT_EQ(NmeaBufferAppendNumber(*other, std::numeric_limits<double>::infinity(), 2, 0, false), kNmeaBufferFull);
  EXPECT_EQ(other->m_used, 0u);
}

TEST(NmeaBuffer, NumbersMatchPrintfOfTheRoundedValue) {
  std::mt19937_64 random(20261212);
  std::uniform_real_distribution<double> exponent(-6.0, 8.9);
  std::uniform_int_distribution<uint32_t> decimals(0, 6), width(0, 14), pad(0, 1);
  auto buffer = NewBuffer();
  for (int i = 0; i < 200000; ++i) {
    const double magnitude = std::pow(10.0, exponent(random));
    const double value = (random() & 1) != 0 ? -magnitude : magnitude;
    const uint32_t d = decimals(random), w = width(random);
    const bool zero = pad(random) != 0;
    NmeaBufferReset(*buffer);
    ASSERT_EQ(NmeaBufferAppendNumber(*buffer, value, d, w, zero), 0u);
    char expected[64];
    // printf gets the value already passed through NmeaRound. printf's own handling of ties
    // therefore never enters the comparison; only the digit writing, width and padding are
    // checked.
    std::snprintf(expected, sizeof expected, zero ? "%0*.*f" : "%*.*f", static_cast<int>(w), static_cast<int>(d),
                  NmeaRound(value, d));
    ASSERT_EQ(Text(*buffer), expected) << value << " " << d << " " << w;
  }
}

// The fixed-point writer against printf, byte for byte: random magnitudes
// from 1e-12 to 1e17, exact and near ties, integers, both zeros, every
// precision from 0 to 12, widths to 24, with and without zero padding.
TEST(NmeaBuffer, FixedFormatMatchesPrintfByteForByte) {
  std::mt19937_64 random(20261213);
  std::uniform_real_distribution<double> exponent(-12.0, 17.0);
  std::uniform_int_distribution<uint32_t> precision(0, 12), width(0, 24), shape(0, 7);
  std::uniform_int_distribution<int64_t> whole(0, 99999999);
  char ours[64];
  char theirs[64];
  // Here NmeaFormatFixed is compared with printf on the unrounded value, so its tie rounding must
  // match printf's exactly.
  for (int i = 0; i < 2000000; ++i) {
    const uint32_t p = precision(random), w = width(random);
    const bool zero = (random() & 1) != 0;
    // Dividing by 10^p puts a 5 just past the last printed digit. For example, p = 2 and whole =
    // 123 give 1.235. The scale is capped at 10^9, so above precision 9 the value is no longer a
    // tie at that precision.
    const double scale = std::pow(10.0, static_cast<double>(std::min<uint32_t>(p, 9)));
    double v = 0.0;
    switch (shape(random)) {
      case 0: v = (static_cast<double>(whole(random)) + 0.5) / scale; break;                     // a tie, often inexact
      // One step toward zero from the tie, which must round down.
      case 1: v = std::nextafter((static_cast<double>(whole(random)) + 0.5) / scale, 0.0); break;  // just below
      case 2: v = static_cast<double>(whole(random)); break;
      case 3: v = (random() & 1) != 0 ? 0.0 : -0.0; break;
      default: v = std::pow(10.0, exponent(random)); break;
    }
    if ((random() & 1) != 0) v = -v;
    const int n = NmeaFormatFixed(ours, sizeof ours, v, p, w, zero);
    const int m = std::snprintf(theirs, sizeof theirs, zero ? "%0*.*f" : "%*.*f", static_cast<int>(w),
                                static_cast<int>(p), v);
    // Both return the length the full text needs, even when it is longer than the destination.
    ASSERT_EQ(n, m) << v << " " << p << " " << w;
    // The text is compared only when it fit in 64 bytes.
    if (m < static_cast<int>(sizeof theirs)) {
      ASSERT_STREQ(ours, theirs) << v << " " << p << " " << w << " " << zero;
    }
  }
  // Too small a destination: the length, and nothing but a NUL written.
  char small[4] = "xyz";
  // "12.50" needs 5 chars but only 4 bytes are given. The call reports 5 and writes only a NUL at
  // the start. NaN gives a negative result.
  EXPECT_EQ(NmeaFormatFixed(small, sizeof small, 12.5, 2, 0, false), 5);
  EXPECT_STREQ(small, "");
  EXPECT_LT(NmeaFormatFixed(small, sizeof small, std::numeric_limits<double>::quiet_NaN(), 2, 0, false), 0);
}

// 'M' packs degrees and decimal minutes, and 'S' packs degrees, minutes and decimal seconds. The
// width includes any sign.
struct AngleCase {
  double degrees;
  uint32_t width;
  uint32_t decimals;
  char mode;
  bool zeroPad;
  const char* expected;
};

TEST(NmeaBuffer, AnglesPackDegreesMinutesAndSecondsWithoutSixty) {
  // Minutes of 59.99996 round to 60.0000 at 4 decimals, so they carry to 11 degrees 00 minutes.
  // 0.5125 degrees is 30.75 minutes, which is 30 minutes 45 seconds. "-200.000000" already fills
  // width 11, so no zero is added. 0.0001 degrees is 0.006 minutes.
  const AngleCase cases[] = {
      {48.5, 9, 4, 'M', true, "4830.0000"},
      {10.0 + 59.99996 / 60.0, 9, 4, 'M', true, "1100.0000"},  // carried into the next degree
      {10.5125, 9, 2, 'S', true, "103045.00"},                 // 10 deg 30 min 45 s
      {-2.0, 11, 6, 'M', true, "-200.000000"},
      {2.0, 12, 6, 'M', true, "00200.000000"},
      {0.0001, 6, 4, 'M', false, "0.0060"},
  };
  for (const AngleCase& c : cases) {
    auto buffer = NewBuffer();
    ASSERT_EQ(NmeaBufferAppendAngle(*buffer, c.degrees, c.width, c.decimals, c.mode, c.zeroPad), 0u);
    EXPECT_EQ(Text(*buffer), c.expected);
  }
}

TEST(NmeaBuffer, AngleThatDoesNotFitFailsInsteadOfDroppingItsDigits) {
  auto buffer = NewBuffer();
  // 8 bytes left, while "4830.0000" needs 9. Both calls are refused and nothing partial is
  // written.
  FillTo(*buffer, 8);
  EXPECT_EQ(NmeaBufferAppendAngle(*buffer, 48.5, 9, 4, 'M', true), kNmeaBufferFull);
  EXPECT_EQ(NmeaBufferAppendLatLon(*buffer, kNmeaLatitude, 48.5 * kRadiansPerDegree, 4), kNmeaBufferFull);
  EXPECT_EQ(buffer->m_left, 8u);
  EXPECT_EQ(NmeaBufferAppendAngle(*buffer, std::numeric_limits<double>::quiet_NaN(), 9, 4, 'M', true), kNmeaBufferFull);
}

struct TimeCase {
  double seconds;
  uint32_t mode;
  uint32_t decimals;
  uint32_t width;
  const char* expected;
};

TEST(NmeaBuffer, TimesOfDayPackedOrWithColons) {
  // 86399.996 at 2 decimals rounds to 86400.00, which prints as hour 24. 59.995 carries into the
  // next minute. Unlike angles, the sign is not counted in the width: "-000101" is 6 digits plus
  // the sign.
  const TimeCase cases[] = {
      {86399.996, 1, 2, 9, "240000.00"},  // the hours are not wrapped
      {45296.123, 1, 2, 9, "123456.12"},
      {3723.5, 0, 1, 8, "01:02:03.5"},  // the width does not count the colons
      {-61.0, 1, 0, 6, "-000101"},
      {59.995, 1, 2, 9, "000100.00"},
      {-61.0, 2, 2, 9, "-"},  // any other mode: only the sign
      {61.0, 2, 2, 9, ""},
  };
  for (const TimeCase& c : cases) {
    auto buffer = NewBuffer();
    ASSERT_EQ(NmeaBufferAppendTime(*buffer, c.seconds, c.mode, c.decimals, c.width, true), 0u);
    EXPECT_EQ(Text(*buffer), c.expected);
  }
  auto buffer = NewBuffer();
  // The packed time "123456.12" needs 9 bytes but only 6 remain.
  FillTo(*buffer, 6);
  EXPECT_EQ(NmeaBufferAppendTime(*buffer, 45296.123, 1, 2, 9, true), kNmeaBufferFull);
  EXPECT_EQ(buffer->m_left, 6u);
}

struct LatLonCase {
  uint32_t kind;
  double degrees;
  uint32_t decimals;
  bool full;
  const char* expected;
};

TEST(NmeaBuffer, LatitudesAndLongitudesWithHemisphere) {
  // Latitude degrees take two digits and longitude degrees take three. The sign becomes S or W.
  // -33.5 at 0 decimals gives 33 degrees 30 minutes. The non-full cases
  // (NmeaBufferAppendLatLonRad) write no padding.
  const LatLonCase cases[] = {
      {kNmeaLatitude, 48.5, 4, true, "4830.0000,N"},
      {kNmeaLongitude, -2.0, 6, true, "00200.000000,W"},
      {kNmeaLatitude, -33.5, 0, true, "3330,S"},
      {kNmeaLongitude, 138.38966547, 6, true, "13823.379928,E"},
      {kNmeaLatitude, 0.0001, 4, false, "0.0060,N"},
      {kNmeaLongitude, -0.0001, 4, false, "0.0060,W"},
  };
  for (const LatLonCase& c : cases) {
    auto buffer = NewBuffer();
    const double radians = c.degrees * kRadiansPerDegree;
    ASSERT_EQ(c.full ? NmeaBufferAppendLatLon(*buffer, c.kind, radians, c.decimals)
                     : NmeaBufferAppendLatLonRad(*buffer, c.kind, radians, c.decimals),
              0u);
    EXPECT_EQ(Text(*buffer), c.expected);
  }
}

struct FormatCase {
  bool latitude;
  const char* format;
  double degrees;
  size_t capacity;
  const char* expected;  // "" for a refusal
};

TEST(AngleText, LatitudeAndLongitudeFormats) {
  // Shapes accepted are %d %f %c (degrees, minutes), %f %c (decimal degrees) and %d %d %f or %d %d
  // %d with %c (seconds truncated: 45.9 gives 45). A refusal returns 0 and leaves the text
  // untouched. "3552.379331,N," is 14 chars, so it needs capacity 15 for the NUL.
  const FormatCase cases[] = {
      {true, "%02d%09.6f,%c,", 35.87298885, 64, "3552.379331,N,"},
      {false, ",%03d%09.6f,%c", -138.38966547, 64, ",13823.379928,W"},
      {true, "%02d%09.6f,%c", 10.9999999999, 64, "1100.000000,N"},  // minutes carried, never 60
      {true, "%.4f%c", 48.12345, 64, "48.1235N"},
      {true, "%d %d %.1f %c", 10.5125, 64, "10 30 45.0 N"},
      {true, "%d %d %d %c", 10.5125 + 0.9 / 3600.0, 64, "10 30 45 N"},  // truncated seconds
      {true, "%d%c", 48.5, 64, ""},                      // integer number of a two-conversion form
      {true, "%02d%09.6f", 48.5, 64, ""},                // no hemisphere
      {true, "%d%d%d%d%c", 48.5, 64, ""},                // five conversions
      {true, "%s%c", 48.5, 64, ""},
      {true, "%02d%09.6f,%c,", 35.87298885, 14, ""},  // one byte short
      {true, "%02d%09.6f,%c,", 35.87298885, 15, "3552.379331,N,"},
  };
  for (const FormatCase& c : cases) {
    char text[64] = "untouched";
    const double radians = c.degrees * kRadiansPerDegree;
    const size_t n = c.latitude ? FormatLatitude(text, c.capacity, c.format, radians)
                                : FormatLongitude(text, c.capacity, c.format, radians);
    if (c.expected[0] == '\0') {
      EXPECT_EQ(n, 0u) << c.format;
      EXPECT_STREQ(text, "untouched");
    } else {
      EXPECT_EQ(std::string(text, n), c.expected) << c.format;
    }
  }
  char text[32];
  EXPECT_EQ(FormatLatitude(text, sizeof text, "%02d%09.6f,%c", std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(FormatLongitude(text, sizeof text, "%03d%09.6f,%c", std::numeric_limits<double>::infinity()), 0u);
}

TEST(AngleText, UnitsMinutesAndSeconds) {
  const struct {
    const char* format;
    double seconds;
    const char* expected;
  } cases[] = {
      {"%02d%02d%02d", 45296.0, "123456"},
      {"%02d:%02d:%05.2f", 45296.125, "12:34:56.13"},
      {"%02d%02d", 45296.0, "1234"},
      {"%d", 7300.0, "2"},
      {"%f", 45296.0, ""},
      {"%02d%c", 45296.0, ""},
      {"%d%d%d%d", 45296.0, ""},
  };
  for (const auto& c : cases) {
    char text[32] = "untouched";
    const size_t n = FormatAngleText(text, sizeof text, c.format, c.seconds);
    if (c.expected[0] == '\0') {
      EXPECT_EQ(n, 0u) << c.format;
      EXPECT_STREQ(text, "untouched");
    } else {
      EXPECT_EQ(std::string(text, n), c.expected) << c.format;
    }
  }
  char small[4];
  // "123456" does not fit in 4 bytes, so the result is 0. NaN is refused the same way.
  EXPECT_EQ(FormatAngleText(small, sizeof small, "%02d%02d%02d", 45296.0), 0u);
  EXPECT_EQ(FormatAngleText(small, sizeof small, "%02d", std::numeric_limits<double>::quiet_NaN()), 0u);
}

}  // namespace
