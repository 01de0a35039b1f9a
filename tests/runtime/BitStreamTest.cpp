/*
 * Tests the MSB-first reader CGNSSBitStream and the writer functions that fill a CGNSSBitCursor,
 * and checks reads against the bit-by-bit ModelBits. The reader returns zeros past the buffer but
 * still advances, sets PastEnd and a ShortRead status. A width it refuses reads nothing, leaves
 * the position, sets BadWidth and an OutOfRange status. The writers return 1 when they write and 0
 * when they refuse, move only on success, clear each byte they enter and never touch a byte beyond
 * the cursor's length. The round-trip tests tie the writers and the reader together, with fixed
 * seeds so that every run is the same.
 */
#include "runtime/BitStream.h"
#include "tests/runtime/BitModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// Keeps the low 8 bits of each draw. The caller's seeded generator makes the bytes repeatable.
std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    b = static_cast<uint8_t>(rng());
  }
  return v;
}

// ---------------------------------------------------------------------------
// Reader

TEST(BitStreamReader, AgreesWithBitModelForEveryWidthAndOffsetAcrossTheEnd) {
  std::mt19937 rng(7);
  // The lengths include an empty buffer and lengths that are not multiples of four, so the ends
  // fall inside words.
  for (size_t len : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 13u, 64u}) {
    const auto buf = RandomBytes(rng, len);
    for (int trial = 0; trial < 40; ++trial) {
      CGNSSBitStream bs(buf.data(), static_cast<int32_t>(buf.size()));
      int64_t pos = 0;
      // Reading goes on 70 bits past the end, so every width is also tried wholly beyond the
      // buffer.
      while (pos < static_cast<int64_t>(len) * 8 + 70) {
        // Widths run from 0 to 32 inclusive, the full range GetBits accepts.
        const uint32_t n = rng() % 33;
        // A fill value that the read must overwrite; the output must equal the returned value.
        uint32_t out = 0xDEADBEEF;
        const uint32_t got = bs.GetBits(out, n);
        ASSERT_EQ(got, ModelBits(buf, pos, n)) << "len " << len << " pos " << pos << " n " << n;
        ASSERT_EQ(out, got);
        pos += n;
        ASSERT_EQ(bs.GetBitPosition(), pos);
        // A read that stops exactly at the last bit is not past the end; only a position beyond
        // len * 8 is.
        ASSERT_EQ(bs.PastEnd(), pos > static_cast<int64_t>(len) * 8);
      }
      // Each trial ends more than 70 bits past the end, so the status is always ShortRead.
      EXPECT_EQ(bs.Status(), CGNSSStatusShortRead);
    }
  }
}

TEST(BitStreamReader, EdgeCases) {
  const uint8_t five[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  CGNSSBitStream bs(five, 5);
  uint32_t v = 0;
  EXPECT_EQ(bs.GetBits(v, 32), 0x12345678u);  // a whole word at offset 0
  EXPECT_EQ(bs.GetBits(v, 8), 0x9Au);
  EXPECT_FALSE(bs.PastEnd());
  EXPECT_EQ(bs.Status(), CGNSSStatusOk);
  // The first two reads stop exactly at bit 40, the end. This read returns zeros but still moves
  // to bit 48.
  EXPECT_EQ(bs.GetBits(v, 8), 0u);
  EXPECT_EQ(bs.GetBitPosition(), 48);
  EXPECT_TRUE(bs.PastEnd());
  EXPECT_EQ(bs.Status(), CGNSSStatusShortRead);

  // 12 bits at offset 26: the last 6 bits of word 0 and the first 6 of word 1.
  const uint8_t two[] = {0x00, 0x00, 0x00, 0x2A, 0xFC, 0, 0, 0};
  bs.Init(two, 8);
  bs.GetBits(v, 26);
  // Bits 26 to 31 of 0x2A are 101010 and the first six bits of 0xFC are 111111, which gives 1010
  // 1011 1111, that is 0xABF.
  EXPECT_EQ(bs.GetBits(v, 12), 0xABFu);
  EXPECT_EQ(bs.GetBitPosition(), 38);

  bs.Init(five, 5);
  bs.GetBits(v, 9);
  EXPECT_EQ(bs.GetBitPosition(), 9);
  // The byte position counts a partly read byte: after 9 bits, reading has entered byte 1, so the
  // position is 2.
  EXPECT_EQ(bs.GetBytePosition(), 2);
  EXPECT_EQ(bs.GetKind(), 2);
  EXPECT_EQ(bs.GetDirection(), 2);

  // Init clears what came before, the fault flags included.
  bs.Init(five, 1);
  bs.GetBits(v, 16);
  bs.GetBits(v, 40);
  // Sixteen bits from a one-byte buffer run past the end, and a width of 40 is refused, so both
  // fault flags are set.
  EXPECT_NE(bs.Status(), CGNSSStatusOk);
  bs.Init(five, 5);
  EXPECT_EQ(bs.GetBitPosition(), 0);
  EXPECT_EQ(bs.Status(), CGNSSStatusOk);
  // The first four bits of 0x12 are 0001.
  EXPECT_EQ(bs.GetBits(v, 4), 1u);

  // A null buffer or a negative length has nothing to read.
  bs.Init(nullptr, 8);
  EXPECT_EQ(bs.GetBits(v, 32), 0u);
  EXPECT_TRUE(bs.PastEnd());
  bs.Init(five, -3);
  // A negative length is stored as 0.
  EXPECT_EQ(bs.Length(), 0);
}

// A raw field, its width, and the two's-complement value it should read as.
struct SignedCase {
  uint32_t bits;
  uint32_t n;
  int32_t expected;
};

TEST(BitStreamReader, SignExtension) {
  const SignedCase cases[] = {
      {0xFFF, 12, -1},          {0x7FF, 12, 2047}, {0x800, 12, -2048},  {1, 1, -1}, {0, 1, 0},
      {0x80000000u, 32, std::numeric_limits<int32_t>::min()}, {0x7FFFFFFFu, 32, std::numeric_limits<int32_t>::max()},
      {0xFFFFFFFFu, 32, -1},    {0x2, 2, -2},      {0x10000, 17, -65536},
  };
  for (const auto& c : cases) {
    uint8_t buf[5] = {};
    CGNSSBitCursor cur(buf, sizeof buf);
    PutBits(3, cur, 3);  // off the byte boundary
    PutBits(c.bits, cur, c.n);
    CGNSSBitStream bs(buf, sizeof buf);
    uint32_t skip = 0;
    bs.GetBits(skip, 3);
    int32_t out = 0;
    // GetSignedBits returns the raw field and stores the sign-extended value in its output.
    EXPECT_EQ(bs.GetSignedBits(out, c.n), c.bits) << c.n;
    EXPECT_EQ(out, c.expected) << "bits " << c.bits << " n " << c.n;

    CGNSSBitStream fs(buf, sizeof buf);
    fs.GetBits(skip, 3);
    float f = 0;
    // The scaled float form extends the sign the same way and then multiplies by 0.5.
    fs.GetSignedScaledFloat(f, c.n, 0.5f);
    EXPECT_FLOAT_EQ(f, static_cast<float>(c.expected) * 0.5f);
  }
}

// One field to read with one of the five scaled readers, and the value it should give.
struct ScaledCase {
  const char* what;
  std::vector<uint8_t> bytes;
  int kind;  // 0 unsigned double, 1 wide, 2 sign-magnitude double, 3 sign-magnitude float, 4 unsigned float
  uint32_t n;
  double scale;
  double expected;
};

TEST(BitStreamReader, ScaledFields) {
  // A sign-magnitude field puts its sign in the top bit. 0x83 in 8 bits is sign 1 and magnitude 3,
  // so 3 * 0.5 gives -1.5, and a 1-bit field holds only the sign. The wide reader uses two's
  // complement: 12 ones are -1, times 2.0 gives -2. Unsigned 0xFFF times 0.25 gives 1023.75.
  const ScaledCase cases[] = {
      {"sign-magnitude negative", {0x83}, 2, 8, 0.5, -1.5},
      {"sign-magnitude positive", {0x03}, 2, 8, 0.5, 1.5},
      {"sign-magnitude float", {0x83}, 3, 8, 0.5, -1.5},
      {"sign-magnitude 1 bit", {0x80}, 2, 1, 1.0, -0.0},
      {"sign-magnitude 33 bits", {0xFF, 0xFF, 0xFF, 0xFF, 0x80}, 2, 33, 1.0, -4294967295.0},
      {"wide 38 bits of -1", {0xFF, 0xFF, 0xFF, 0xFF, 0xFC}, 1, 38, 0.0001, -0.0001},
      {"wide 38 bits max", {0x7F, 0xFF, 0xFF, 0xFF, 0xFC}, 1, 38, 1.0, 137438953471.0},
      {"wide 38 bits min", {0x80, 0, 0, 0, 0}, 1, 38, 1.0, -137438953472.0},
      {"wide 64 bits of -2", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 1, 64, 1.0, -2.0},
      {"wide 12 bits", {0xFF, 0xF0}, 1, 12, 2.0, -2.0},
      {"unsigned 32 bits", {0xFF, 0xFF, 0xFF, 0xFF}, 0, 32, 0.5, 2147483647.5},
      {"unsigned float", {0xFF, 0xF0}, 4, 12, 0.25, 1023.75},
  };
  for (const auto& c : cases) {
    CGNSSBitStream bs(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    double out = 99;
    float f = 99;
    switch (c.kind) {
      case 0: bs.GetScaledDouble(out, c.n, c.scale); break;
      case 1: bs.GetScaledDoubleWide(out, c.n, c.scale); break;
      case 2: bs.GetSignMagnitudeDouble(out, c.n, c.scale); break;
      case 3: bs.GetSignMagnitudeFloat(f, c.n, static_cast<float>(c.scale)); out = static_cast<double>(f); break;
      default: bs.GetScaledFloat(f, c.n, static_cast<float>(c.scale)); out = static_cast<double>(f); break;
    }
    EXPECT_DOUBLE_EQ(out, c.expected) << c.what;
    // Every case reads exactly its width without a fault, including a 64-bit field that fills all
    // of an 8-byte buffer.
    EXPECT_EQ(bs.GetBitPosition(), c.n) << c.what;
    EXPECT_EQ(bs.Status(), CGNSSStatusOk) << c.what;
  }
}

TEST(BitStreamReader, ReversedFields) {
  const uint8_t buf[] = {0xC0};  // 110...
  CGNSSBitStream bs(buf, 1);
  uint32_t v = 0;
  // The first three bits, 110, reversed give 011, which is 3. Both the return value and the output
  // hold it.
  EXPECT_EQ(bs.GetBitsReversed(v, 3), 3u);
  EXPECT_EQ(v, 3u);

  std::mt19937 rng(3);
  for (uint32_t n = 0; n <= 32; ++n) {
    const uint32_t value = static_cast<uint32_t>(rng());
    uint32_t expected = 0;
    // The expected value is built one bit at a time: bit i of the value moves to bit n-1-i.
    for (uint32_t i = 0; i < n; ++i) {
      expected |= ((value >> i) & 1u) << (n - 1 - i);
    }
    EXPECT_EQ(ReverseBits(value, n), expected) << n;
    // The power-of-two variant is checked only for widths 1, 2, 4, 8, 16 and 32.
    if ((n & (n - 1)) == 0 && n != 0) {
      EXPECT_EQ(ReverseBitsPow2(value, n), expected) << n;
    }
  }
  // A width of 3 is refused by the power-of-two form, and a width of 33 by the general form; both
  // give 0.
  EXPECT_EQ(ReverseBitsPow2(0xFF, 3), 0u);
  EXPECT_EQ(ReverseBits(0xFF, 33), 0u);
}

TEST(BitStreamReader, BitFunctions) {
  EXPECT_EQ(TestBit(0x80000000u, 31), 1u);
  // A bit index of 32 lies outside the word and reads as 0.
  EXPECT_EQ(TestBit(0xFFFFFFFFu, 32), 0u);
  EXPECT_EQ(TestBit(0x4u, 2), 1u);
  EXPECT_EQ(TestBit(0x4u, 1), 0u);
  EXPECT_EQ(CountBits32(0), 0u);
  EXPECT_EQ(CountBits32(0xFFFFFFFFu), 32u);
  EXPECT_EQ(CountBits32(0x80000001u), 2u);
}

TEST(BitStreamReader, RefusedWidthsReadNothing) {
  const uint8_t buf[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  using Op = void (*)(CGNSSBitStream&);
  // Each refused width sets its output to 0. The limits seen here: GetBits and GetBitsReversed
  // take at most 32, GetSignedBits 1 to 32, the wide reader 1 to 64, and sign-magnitude reads need
  // at least 1 bit (33 is accepted in the scaled-field cases).
  const std::pair<const char*, Op> ops[] = {
      {"GetBits 33", [](CGNSSBitStream& s) { uint32_t v = 1; EXPECT_EQ(s.GetBits(v, 33), 0u); EXPECT_EQ(v, 0u); }},
      {"GetSignedBits 0", [](CGNSSBitStream& s) { int32_t v = 1; s.GetSignedBits(v, 0); EXPECT_EQ(v, 0); }},
      {"GetSignedBits 33", [](CGNSSBitStream& s) { int32_t v = 1; s.GetSignedBits(v, 33); EXPECT_EQ(v, 0); }},
      {"GetScaledDouble 40", [](CGNSSBitStream& s) { double v = 1; s.GetScaledDouble(v, 40, 1.0); EXPECT_EQ(v, 0.0); }},
      {"GetScaledDoubleWide 65", [](CGNSSBitStream& s) { double v = 1; s.GetScaledDoubleWide(v, 65, 1.0); EXPECT_EQ(v, 0.0); }},
      {"GetScaledDoubleWide 0", [](CGNSSBitStream& s) { double v = 1; s.GetScaledDoubleWide(v, 0, 1.0); EXPECT_EQ(v, 0.0); }},
      {"GetSignMagnitudeDouble 0", [](CGNSSBitStream& s) { double v = 1; s.GetSignMagnitudeDouble(v, 0, 1.0); EXPECT_EQ(v, 0.0); }},
      {"GetSignMagnitudeFloat 34", [](CGNSSBitStream& s) { float v = 1; s.GetSignMagnitudeFloat(v, 34, 1.0f); EXPECT_EQ(v, 0.0f); }},
      {"GetBitsReversed 33", [](CGNSSBitStream& s) { uint32_t v = 1; s.GetBitsReversed(v, 33); EXPECT_EQ(v, 0u); }},
  };
  for (const auto& [what, op] : ops) {
    CGNSSBitStream bs(buf, sizeof buf);
    uint32_t v = 0;
    // The 5-bit lead read takes the stream off a byte boundary, so any operation that moved the
    // position would show.
    bs.GetBits(v, 5);
    op(bs);
    EXPECT_EQ(bs.GetBitPosition(), 5) << what;
    EXPECT_TRUE(bs.BadWidth()) << what;
    EXPECT_EQ(bs.Status(), CGNSSStatusOutOfRange) << what;
  }
}

TEST(BitStreamReader, GetBytes) {
  std::vector<uint8_t> buf(11);
  for (size_t i = 0; i < buf.size(); ++i) {
    // The bytes are 0xA0 to 0xAA, so each one shows its own index.
    buf[i] = static_cast<uint8_t>(0xA0 + i);
  }
  uint8_t out[16];
  uint32_t v = 0;

  // Off a byte boundary or count 0: nothing copied, nothing moved.
  CGNSSBitStream bs(buf.data(), 11);
  bs.GetBits(v, 4);
  std::fill(std::begin(out), std::end(out), 0x55);
  // A copy that does not start on a byte boundary is refused and leaves the output untouched.
  EXPECT_FALSE(bs.GetBytes(out, 2));
  EXPECT_EQ(out[0], 0x55);
  EXPECT_EQ(bs.GetBitPosition(), 4);
  bs.GetBits(v, 4);
  // A count of 0 is refused even on a boundary.
  EXPECT_FALSE(bs.GetBytes(out, 0));
  EXPECT_EQ(bs.GetBitPosition(), 8);

  // Every aligned start and count inside the buffer, then the next field.
  for (int start = 0; start <= 11; ++start) {
    for (int count = 1; start + count <= 11; ++count) {
      bs.Init(buf.data(), 11);
      for (int i = 0; i < start; ++i) bs.GetBits(v, 8);
      ASSERT_TRUE(bs.GetBytes(out, count));
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(out[i], buf[start + i]) << start << "+" << count;
      }
      ASSERT_EQ(bs.GetBitPosition(), 8 * (start + count));
      ASSERT_FALSE(bs.PastEnd());
      // The 4 bits read after the copy match the model, which shows the copy left the stream on
      // the right bit.
      ASSERT_EQ(bs.GetBits(v, 4), ModelBits(buf, 8 * (start + count), 4));
    }
  }

  // Beyond the end: the buffer's bytes, then zeros; nothing read outside.
  bs.Init(buf.data(), 11);
  for (int i = 0; i < 9; ++i) bs.GetBits(v, 8);
  std::fill(std::begin(out), std::end(out), 0x55);
  // After 9 bytes, 6 are asked for: the two left in the buffer (0xA9, 0xAA), then four zeros.
  // out[6] untouched shows exactly 6 bytes are written, and the position goes on to 120 bits.
  EXPECT_TRUE(bs.GetBytes(out, 6));
  EXPECT_EQ(out[0], 0xA9);
  EXPECT_EQ(out[1], 0xAA);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(out[i], 0) << i;
  EXPECT_EQ(out[6], 0x55);
  EXPECT_EQ(bs.GetBitPosition(), 8 * 15);
  EXPECT_TRUE(bs.PastEnd());
  EXPECT_EQ(bs.Status(), CGNSSStatusShortRead);
}

// ---------------------------------------------------------------------------
// Writers

TEST(BitWriter, PutBitsClearsEnteredBytesAndRefusesWideFields) {
  uint8_t buf[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  CGNSSBitCursor cur(buf, sizeof buf);
  // 101 followed by 11111 makes 10111111, that is 0xBF, in byte 0.
  EXPECT_EQ(PutBits(0x5, cur, 3), 1);
  EXPECT_EQ(PutBits(0x1F, cur, 5), 1);  // completes byte 0, clears byte 1
  EXPECT_EQ(buf[0], 0xBF);
  EXPECT_EQ(buf[1], 0x00);
  // A width of 33 is refused without moving the cursor and without setting the overflow flag, so a
  // bad width is kept apart from a full buffer.
  EXPECT_EQ(PutBits(0xFFFFFFFFu, cur, 33), 0);
  EXPECT_EQ(cur.m_byte, buf + 1);
  EXPECT_EQ(cur.m_bit, 0u);
  EXPECT_FALSE(cur.m_overflow);
  EXPECT_EQ(PutBits(0xFFFFFFFFu, cur, 2), 1);  // only the low n bits
  // The two ones land at the top of the byte cleared earlier, which gives 0xC0. BytesUsed counts
  // that partly filled byte.
  EXPECT_EQ(buf[1], 0xC0);
  EXPECT_EQ(cur.BytesUsed(), 2u);
  EXPECT_EQ(cur.BitsUsed(), 10u);
}

TEST(BitWriter, RefusesFieldsThatDoNotFit) {
  uint8_t buf[3] = {0xEE, 0xEE, 0xEE};
  // The cursor's length is 2 while the array holds 3, so any write into buf[2] would show.
  CGNSSBitCursor cur(buf, 2);
  EXPECT_EQ(PutBits(0xABC, cur, 12), 1);
  // A field that would not fit is refused whole, with nothing partly written, and the overflow
  // flag is set.
  EXPECT_EQ(PutBits(0x1F, cur, 5), 0);  // 17 bits > 16
  EXPECT_TRUE(cur.m_overflow);
  EXPECT_EQ(cur.BitsUsed(), 12u);
  // The overflow flag does not block later fields that still fit: 0xC from the first field and 0xD
  // fill byte 1 as 0xCD.
  EXPECT_EQ(PutBits(0xD, cur, 4), 1);  // the last 4 bits still fit
  EXPECT_EQ(buf[0], 0xAB);
  EXPECT_EQ(buf[1], 0xCD);
  EXPECT_EQ(buf[2], 0xEE);  // never touched beyond the end
  // The cursor ends exactly at the limit and did not clear the byte beyond it.
  EXPECT_EQ(cur.m_byte, buf + 2);
  EXPECT_EQ(PutBits(0, cur, 1), 0);
  EXPECT_EQ(PutScaled(1.0, cur, 35, 1.0, true), 0);

  const uint8_t data[] = {1, 2, 3};
  CGNSSBitCursor bytes(buf, 2);
  // A byte copy that does not fit is refused whole and sets overflow; a copy of 2 bytes afterwards
  // still succeeds.
  EXPECT_EQ(PutBytes(data, bytes, 3), 0);
  EXPECT_TRUE(bytes.m_overflow);
  EXPECT_EQ(PutBytes(data, bytes, 2), 1);
  EXPECT_EQ(buf[2], 0xEE);

  CGNSSBitCursor none;
  // A default cursor has no buffer: any width above 0 is refused, and a width of 0 succeeds
  // without writing.
  EXPECT_EQ(PutBits(1, none, 1), 0);
  EXPECT_EQ(PutBits(1, none, 0), 1);
}

TEST(BitWriter, PutBytesAndAlign) {
  uint8_t buf[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t data[] = {0x11, 0x22};
  CGNSSBitCursor cur(buf, sizeof buf);
  PutBits(1, cur, 3);
  // A byte copy is refused while the cursor is off a byte boundary, and the cursor does not move.
  EXPECT_EQ(PutBytes(data, cur, 2), 0);
  EXPECT_EQ(cur.BitsUsed(), 3u);
  // Pads the 3 bits up to 8. The byte was cleared on entry, so it ends as 00100000, that is 0x20.
  AlignToByte(cur);
  EXPECT_EQ(cur.BitsUsed(), 8u);
  AlignToByte(cur);  // already aligned: stays
  EXPECT_EQ(cur.BitsUsed(), 8u);
  // A count of 0 returns 0 even on a boundary.
  EXPECT_EQ(PutBytes(data, cur, 0), 0);
  EXPECT_EQ(PutBytes(data, cur, 2), 1);
  EXPECT_EQ(buf[0], 0x20);
  EXPECT_EQ(buf[1], 0x11);
  EXPECT_EQ(buf[2], 0x22);
  EXPECT_EQ(buf[3], 0x00);  // the byte after the copy is cleared
  EXPECT_EQ(cur.BytesUsed(), 3u);
}

// One scaled write, the choice between PutScaledMul (multiply by the factor) and PutScaled (divide
// by the scale), and the expected result.
struct PutScaledCase {
  const char* what;
  double value;
  uint32_t n;
  double scale;
  bool isSigned;
  bool mul;
  int result;
  uint64_t bits;  // the written field when result is 1
};

TEST(BitWriter, PutScaled) {
  const uint64_t ones38 = (uint64_t{1} << 38) - 1;
  // Halves round away from zero: -2.5 becomes -3 (0xFD in 8 bits) and 2.5 becomes 3, while -2.4
  // becomes -2 (0xFE). 1.0 / 0.02 gives 50. Signed fields are accepted up to 40 bits, unsigned
  // ones only up to 32. NaN, a zero scale, infinity, and 1.2e12 in a 38-bit field are refused.
  const PutScaledCase cases[] = {
      {"signed -2.5 rounds away", -2.5, 8, 1.0, true, false, 1, 0xFD},
      {"signed 2.5 rounds away", 2.5, 8, 1.0, true, false, 1, 0x03},
      {"unsigned 2.5", 2.5, 8, 1.0, false, false, 1, 0x03},
      {"signed -2.4", -2.4, 8, 1.0, true, false, 1, 0xFE},
      {"divides by the scale", 1.0, 16, 0.02, true, false, 1, 50},
      {"multiplies by the factor", 1.0, 16, 50.0, true, true, 1, 50},
      {"signed 38 bits of -1", -1.0, 38, 1.0, true, false, 1, ones38},
      {"signed 38 bits max", 137438953471.0, 38, 1.0, true, false, 1, ones38 >> 1},
      {"signed 35 bits of -0.5 floors", -0.5, 35, 1.0, true, false, 1, (uint64_t{1} << 35) - 1},
      {"signed 40 bits min", -549755813888.0, 40, 1.0, true, false, 1, uint64_t{1} << 39},
      {"signed 33 bits", 3.0, 33, 1.0, true, false, 1, 3},
      {"unsigned above 32 bits", 3.0, 33, 1.0, false, false, 0, 0},
      {"41 bits cannot carry the sign", -1.0, 41, 1.0, true, false, 0, 0},
      {"64 bits", 1.0, 64, 1.0, true, false, 0, 0},
      {"over 64 bits", 1.0, 65, 1.0, true, false, 0, 0},
      {"zero width", 1.0, 0, 1.0, true, false, 0, 0},
      {"not a number", std::nan(""), 16, 1.0, true, false, 0, 0},
      {"zero scale", 1.0, 16, 0.0, true, false, 0, 0},
      {"infinite", std::numeric_limits<double>::infinity(), 38, 1.0, true, false, 0, 0},
      {"beyond 40 bits", 1.2e12, 38, 1.0, true, false, 0, 0},
  };
  for (const auto& c : cases) {
    uint8_t buf[10] = {};
    CGNSSBitCursor cur(buf, sizeof buf);
    // Five zero bits first, so the field starts off a byte boundary. A refused write must leave
    // the count at 5.
    PutBits(0, cur, 5);
    const int r = c.mul ? PutScaledMul(c.value, cur, c.n, c.scale, c.isSigned)
                        : PutScaled(c.value, cur, c.n, c.scale, c.isSigned);
    ASSERT_EQ(r, c.result) << c.what;
    if (r == 0) {
      EXPECT_EQ(cur.BitsUsed(), 5u) << c.what;
      continue;
    }
    EXPECT_EQ(cur.BitsUsed(), 5u + c.n) << c.what;
    const std::vector<uint8_t> v(buf, buf + sizeof buf);
    // ModelBits returns at most 32 bits, so a wider field is read as its high part and then its
    // low 32 bits, and the two are joined.
    const uint64_t got = c.n > 32 ? (uint64_t{ModelBits(v, 5, c.n - 32)} << 32) | ModelBits(v, 5 + c.n - 32, 32)
                                  : ModelBits(v, 5, c.n);
    EXPECT_EQ(got, c.bits) << c.what;
  }
}

TEST(BitWriter, RoundTripsEveryWidth) {
  std::mt19937_64 rng(11);
  for (uint32_t n = 0; n <= 32; ++n) {
    for (uint32_t lead = 0; lead < 8; ++lead) {
      // Masks the random value to n bits. Width 32 is handled on its own because shifting 1u by 32
      // is undefined.
      const uint32_t mask = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
      const auto value = static_cast<uint32_t>(rng()) & mask;
      uint8_t buf[8];
      // The buffer is filled with ones and zeros first, so the write has to clear what it enters.
      std::fill(std::begin(buf), std::end(buf), 0xA5);
      CGNSSBitCursor cur(buf, sizeof buf);
      ASSERT_EQ(PutBits(0x7F, cur, lead), 1);
      ASSERT_EQ(PutBits(value, cur, n), 1);
      // The stream's length is only the bytes the cursor used, so the read shows the writer
      // covered every bit of the field.
      CGNSSBitStream bs(buf, static_cast<int32_t>(cur.BytesUsed()));
      uint32_t out = 0;
      bs.GetBits(out, lead);
      EXPECT_EQ(bs.GetBits(out, n), value) << "n " << n << " lead " << lead;
      if (n > 0) {
        // An arithmetic shift of a random 32-bit value leaves a value that fits in n signed bits;
        // for n = 1 it is 0 or -1.
        const auto signedValue = static_cast<int32_t>(static_cast<uint32_t>(rng())) >> (32 - n);
        CGNSSBitCursor scur(buf, sizeof buf);
        PutBits(0, scur, lead);
        // Writing value * 0.25 with scale 0.25 stores the integer exactly, so the read back can be
        // compared exactly.
        ASSERT_EQ(PutScaled(signedValue * 0.25, scur, n, 0.25, true), 1);
        CGNSSBitStream ss(buf, static_cast<int32_t>(scur.BytesUsed()));
        ss.GetBits(out, lead);
        double back = 0;
        ss.GetScaledDoubleWide(back, n, 0.25);
        EXPECT_DOUBLE_EQ(back, signedValue * 0.25) << "signed n " << n;
        EXPECT_FALSE(ss.PastEnd());
      }
    }
  }
  // Widths 33 to 40 are the signed range above 32 that PutScaled accepts. The lead width follows
  // the trial number, from 0 to 7.
  for (uint32_t n = 33; n <= 40; ++n) {
    for (int trial = 0; trial < 8; ++trial) {
      const auto value = static_cast<int64_t>(rng()) >> (64 - n);
      uint8_t buf[8];
      CGNSSBitCursor cur(buf, sizeof buf);
      PutBits(1, cur, static_cast<uint32_t>(trial));
      ASSERT_EQ(PutScaled(static_cast<double>(value) * 0.5, cur, n, 0.5, true), 1);
      CGNSSBitStream bs(buf, static_cast<int32_t>(cur.BytesUsed()));
      uint32_t skip = 0;
      bs.GetBits(skip, static_cast<uint32_t>(trial));
      double back = 0;
      bs.GetScaledDoubleWide(back, n, 0.5);
      EXPECT_EQ(back, static_cast<double>(value) * 0.5) << "n " << n;
      EXPECT_FALSE(bs.PastEnd());
    }
  }
}

}  // namespace
