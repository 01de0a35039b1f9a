// The reference-station decoders: 'T' packets written byte by byte here, RTCM
// 2 messages as framed word records, and the station messages of a real
// RTCM 2 capture.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "corrections/RtcmMessageIndex.h"
#include "corrections/dgps/RefStationMessages.h"
#include "tests/IO/FramerTestUtil.h"

namespace {

// ---------------------------------------------------------------------------
// 'T' packets

// A five-byte packed-decimal coordinate of centimetres, sign in bit 7.
void PutBcd(std::vector<uint8_t>& out, double metres) {
  // The count is taken from the absolute value, so the sign is handled only by bit 7 below;
  // -3869297.51 m becomes 386929751 cm.
  long long cm = std::llround(std::fabs(metres) * 100.0);
  uint8_t digits[10];
  // Fills the ten digits from the least significant end, so digits[0] is the highest; a count of
  // more than ten digits keeps only its low ten.
  for (int i = 9; i >= 0; --i, cm /= 10) digits[i] = static_cast<uint8_t>(cm % 10);
  for (int i = 0; i < 5; ++i) {
    // Two decimal digits per byte, the higher one in the upper nibble: 386929751 gives the digits
    // 0386929751 and the bytes 03 86 92 97 51.
    uint8_t byte = static_cast<uint8_t>(digits[2 * i] << 4 | digits[2 * i + 1]);
    // The leading digit is 0 for every coordinate written here, so bit 7 of the first byte is free
    // to carry the sign.
    if (i == 0 && metres < 0) byte |= 0x80;
    out.push_back(byte);
  }
}

// One compact block: satellite, C/A range, status, phase, Doppler, lock,
// quality, then the 13-byte L2 part of a long block.
void PutBlock(std::vector<uint8_t>& out, uint8_t satellite, bool longBlock) {
  // The satellite number leads the block, and the other 13 bytes are the same in every block; the
  // tests only count blocks and read back the first PRN.
  const uint8_t block[14] = {satellite, 0x0B, 0xEB, 0xC2, 0x00, 0x15, 0x01, 0x02, 0x03, 0x00, 0x10, 0x00, 0x40, 0x50};
  out.insert(out.end(), block, block + 14);
  // A long block adds 13 zero bytes, making 27 bytes; FieldsAndPosition relies on this for its
  // size of 30 + 27.
  if (longBlock) out.insert(out.end(), 13, 0x00);
}

// Builds a packet that decodes cleanly from its defaults, so each test case changes one field to
// reach one status.
struct TPacket {
  uint16_t lengthField = 0;  // 0: the packet's own length
  uint8_t value2 = 0x42;
  uint8_t station = 0x17;
  uint8_t flags = 0x01;
  uint32_t blocks = 0;
  uint8_t firstSatellite = 5;
  bool badChecksum = false;
  uint8_t etx = 0x03;
  uint8_t firstByte = 0x02;
  uint8_t secondByte = 'T';
  // With 0x0A the negative X's first byte 0x83 becomes 0x8B, whose low nibble is above 9.
  uint8_t xHigh = 0;  // or-ed into the first X byte (a nibble above 9)

  std::vector<uint8_t> Bytes() const {
    // A ten-byte header: bytes 3 and 4 hold the length, which is filled in once the size is known;
    // bytes 6 to 8 hold the time that FieldsAndPosition reads as 1234.5 s.
    std::vector<uint8_t> p = {firstByte, secondByte, value2, 0, 0, station, 0x00, 0x30, 0x39, flags};
    for (uint32_t i = 0; i < blocks; ++i) PutBlock(p, static_cast<uint8_t>(firstSatellite + i), (flags & 0x80) != 0);
    // The offset of X is kept so that xHigh can be applied after PutBcd has written the digits.
    const size_t xAt = p.size();
    PutBcd(p, -3869297.51);
    PutBcd(p, 3436571.33);
    PutBcd(p, 3717369.38);
    p[xAt] |= xHigh;
    // FieldsAndPosition reads these two bytes back as number4 = 1234.
    p.push_back(0x12);
    p.push_back(0x34);
    // The length counts the three trailer bytes still to come: with no blocks, 10 + 15 + 2 + 3 =
    // 30.
    const size_t length = p.size() + 3;
    // The big-endian length is written before the sum is taken, so the checksum covers it.
    const uint16_t field = lengthField != 0 ? lengthField : static_cast<uint16_t>(length);
    p[3] = static_cast<uint8_t>(field >> 8);
    p[4] = static_cast<uint8_t>(field);
    uint16_t sum = 0;
    // A 16-bit sum of every byte up to this point; it wraps on overflow.
    for (uint8_t b : p) sum = static_cast<uint16_t>(sum + b);
    if (badChecksum) ++sum;
    p.push_back(static_cast<uint8_t>(sum >> 8));
    p.push_back(static_cast<uint8_t>(sum));
    p.push_back(etx);
    return p;
  }
};

TEST(TPacket, StatusesAndBlockCounts) {
  struct Case {
    const char* legend;
    TPacket packet;
    uint32_t status;
    uint8_t count;
  };
  auto with = [](auto change) {
    TPacket p;
    change(p);
    return p;
  };
  // Sizes behind the cases: 12 short blocks make 30 + 12 × 14 = 198 bytes, and 13 make 212; 12
  // long blocks make 30 + 12 × 27 = 354. Two short blocks make 58 bytes, which matches the length
  // field, yet they are refused under the long flag. With satellites 0, 1 and 2, the count of 2
  // shows that satellite 0 is not counted.
  const Case cases[] = {
      {"30 bytes: no block, a position", TPacket{}, 0, 0},
      {"12 short blocks", with([](TPacket& p) { p.blocks = 12; }), 0, 12},
      {"13 short blocks", with([](TPacket& p) { p.blocks = 13; }), kTPacketBadLength, 0},
      {"2 long blocks", with([](TPacket& p) { p.flags = 0x80; p.blocks = 2; }), 0, 2},
      {"12 long blocks, 354 bytes", with([](TPacket& p) { p.flags = 0x80; p.blocks = 12; }), kTPacketTooLong, 0},
      {"length field 354", with([](TPacket& p) { p.lengthField = 354; }), kTPacketTooLong, 0},
      {"length field 29", with([](TPacket& p) { p.lengthField = 29; }), kTPacketBadLength, 0},
      {"length field one more than the frame", with([](TPacket& p) { p.lengthField = 31; }), kTPacketBadLength, 0},
      {"short blocks under the long flag", with([](TPacket& p) { p.blocks = 2; p.flags = 0x80; p.lengthField = 58; }),
       kTPacketBadLength, 0},
      {"no STX", with([](TPacket& p) { p.firstByte = 0x03; }), kTPacketNoStx, 0},
      {"not 'T'", with([](TPacket& p) { p.secondByte = 'X'; }), kTPacketNotT, 0},
      {"byte 2 above 99", with([](TPacket& p) { p.value2 = 0xA0; }), kTPacketBadValue, 0},
      {"station above 99", with([](TPacket& p) { p.station = 0x9A; }), kTPacketBadStation, 0},
      {"no ETX", with([](TPacket& p) { p.etx = 0x04; }), kTPacketBadEtx, 0},
      {"checksum", with([](TPacket& p) { p.badChecksum = true; }), kTPacketBadChecksum, 0},
      {"a position digit above 9", with([](TPacket& p) { p.xHigh = 0x0A; }), CRefPosition::kBadBcd, 0},
      {"an unknown satellite is stepped over", with([](TPacket& p) { p.blocks = 3; p.firstSatellite = 0; }), 0, 2},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = c.packet.Bytes();
    auto record = std::make_unique<CRefDataPacket>();
    EXPECT_EQ(DecodeTPacket(*record, bytes.data(), bytes.size()), c.status) << c.legend;
    // The block count is compared only for packets that decode, since a refused packet leaves
    // count unchecked.
    if (c.status == 0) {
      EXPECT_EQ(record->count, c.count) << c.legend;
    }
  }
}

TEST(TPacket, FieldsAndPosition) {
  TPacket p;
  p.blocks = 1;
  // Bit 7 selects long blocks, and the low bits, 3, are read back as field2.
  p.flags = 0x83;
  const std::vector<uint8_t> bytes = p.Bytes();
  ASSERT_EQ(bytes.size(), 30u + 27u);
  auto r = std::make_unique<CRefDataPacket>();
  ASSERT_EQ(DecodeTPacket(*r, bytes.data(), bytes.size()), 0u);
  EXPECT_EQ(r->value2, 42);
  EXPECT_EQ(r->stationNumber, 17);
  EXPECT_NEAR(r->time.SecondsModulo(kSecondsPerWeek), 1234.5, 1e-6);  // 12345 tenths
  EXPECT_EQ(r->field2, 3);
  EXPECT_TRUE(r->longBlocks);
  ASSERT_EQ(r->count, 1);
  uint8_t prn = 0;
  ASSERT_EQ(r->measurements[0].GetPrn(prn), 0u);
  EXPECT_EQ(prn, 5);
  EXPECT_EQ(r->number4, 1234);
  const CGNSSPosition& pos = r->position.Wgs84().position;
  EXPECT_NEAR(pos.X(), -3869297.51, 1e-6);
  EXPECT_NEAR(pos.Y(), 3436571.33, 1e-6);
  EXPECT_NEAR(pos.Z(), 3717369.38, 1e-6);

  // Fewer bytes than the header reads are refused without a read beyond them.
  for (size_t n = 0; n < 5; ++n) {
    // Prefixes of 0 to 4 bytes, each shorter than the header.
    const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + static_cast<long>(n));
    EXPECT_NE(DecodeTPacket(*r, head.data(), head.size()), 0u) << n;
  }
}

// ---------------------------------------------------------------------------
// RTCM 2

CGNSSRtcm2Framer Rtcm2Frame(uint8_t index, std::vector<uint32_t> data) {
  // The header fields are fixed for every frame. Data goes into words[2] onward, after the two
  // header words, and each word is masked to 24 bits; wordCount counts data words only, and
  // copying stops at kMaxWords.
  CGNSSRtcm2Framer m;
  m.messageIndex = index;
  m.stationId = 321;
  m.sequence = 5;
  m.health = 2;
  m.wordCount = static_cast<uint8_t>(data.size());
  for (size_t i = 0; i < data.size() && i + 2 < CGNSSRtcm2Framer::kMaxWords; ++i) m.words[i + 2] = data[i] & 0xFFFFFFu;
  return m;
}

// Types 3 and 32: three 32-bit counts of 0.01 m across four words.
std::vector<uint32_t> Type3Words(int32_t x, int32_t y, int32_t z) {
  // Splits 96 bits across four 24-bit words, big-endian: word 0 holds the top 24 bits of X, word 1
  // the low 8 bits of X and the top 16 bits of Y, word 2 the low 16 bits of Y and the top 8 bits
  // of Z, and word 3 the low 24 bits of Z.
  const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y), uz = static_cast<uint32_t>(z);
  return {ux >> 8, (ux & 0xFF) << 16 | uy >> 16, (uy & 0xFFFF) << 8 | uz >> 24, uz & 0xFFFFFF};
}

TEST(Rtcm2Station, Types3And32) {
  // These are counts of centimetres: -386929751 is -3869297.51 m.
  const std::vector<uint32_t> words = Type3Words(-386929751, 343657133, 371736938);
  CRtcm2Msg3 wgs;
  ASSERT_EQ(wgs.Decode(Rtcm2Frame(kRtcm2IndexType3, words)), 0u);
  EXPECT_EQ(wgs.m_stationId, 321);
  EXPECT_EQ(wgs.m_sequence, 5);
  EXPECT_EQ(wgs.m_health, 2);
  const CGNSSPosition& w = wgs.m_position.Wgs84().position;
  EXPECT_NEAR(w.X(), -3869297.51, 1e-6);
  EXPECT_NEAR(w.Y(), 3436571.33, 1e-6);
  EXPECT_NEAR(w.Z(), 3717369.38, 1e-6);

  // The constructor argument makes the decoder read the words as PZ-90; Wgs84() then gives the
  // transformed point.
  CRtcm2Msg3 pz(kRtcm2IndexType32);
  ASSERT_EQ(pz.Decode(Rtcm2Frame(kRtcm2IndexType32, words)), 0u);
  const CGNSSPosition& p = pz.m_position.Pz90().position;
  EXPECT_NEAR(p.X(), -3869297.51, 1e-6);
  const CGNSSPosition& pw = pz.m_position.Wgs84().position;
  const double moved = std::hypot(pw.X() - w.X(), pw.Y() - w.Y(), pw.Z() - w.Z());
  EXPECT_GT(moved, 0.01);  // PZ-90 and WGS 84 differ by decimetres to metres
  EXPECT_LT(moved, 10.0);

  // Type 3 needs exactly four data words, so both five and three words are refused.
  std::vector<uint32_t> five = words;
  five.push_back(0);
  EXPECT_EQ(wgs.Decode(Rtcm2Frame(kRtcm2IndexType3, five)), kRtcm2BadLength);
  EXPECT_EQ(wgs.Decode(Rtcm2Frame(kRtcm2IndexType3, {1, 2, 3})), kRtcm2BadLength);
}

TEST(Rtcm2Station, TextTypes16And36) {
  // Thirty words of three characters each give the 90-character text expected below.
  std::vector<uint32_t> words(30, ('a' << 16) | ('b' << 8) | 'c');
  CRtcm2Message text;
  ASSERT_EQ(text.Decode(Rtcm2Frame(kRtcm2IndexType16, words)), 0u);
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += "abc";
  EXPECT_EQ(std::string(text.m_text), expected);
  CRtcm2Message t36(kRtcm2IndexType36);
  ASSERT_EQ(t36.Decode(Rtcm2Frame(kRtcm2IndexType36, {('H' << 16) | ('I' << 8) | '!'})), 0u);
  EXPECT_STREQ(t36.m_text, "HI!");
  // A 31st data word is refused for type 16.
  words.push_back(0);
  EXPECT_EQ(text.Decode(Rtcm2Frame(kRtcm2IndexType16, words)), kRtcm2BadLength);
}

TEST(Rtcm2Station, Type22WordByWord) {
  // Three signed bytes in one word: 0xFF, 0x80 and 0x7F read as -1, -128 and +127.
  const uint32_t l1 = (0xFFu << 16) | (0x80u << 8) | 0x7Fu;  // -1, -128, +127 in 1/256 cm
  // Bits 21 and 19 are set, and the height is 25600 counts of 1/256 cm, that is 100 cm = 1 m; the
  // results read flag21 = 1, flag19 = 1 and flags 0xB.
  const uint32_t heightWord = (1u << 21) | (1u << 19) | 25600u;  // 1 m, no-height bit clear
  // Bit 20 is set here; with this word the height stays 0, flag20 reads 1, and flags read 0x7.
  const uint32_t noHeight = (1u << 20) | (1u << 18) | 25600u;
  // The bytes 0x01, 0xFF and 0x10 read as 1, -1 and 16 counts of 0.000625.
  const uint32_t l2 = (0x01u << 16) | (0xFFu << 8) | 0x10u;
  CRtcm2Msg22 m;
  // Type 22 accepts one to three words, so both zero and four words are refused.
  EXPECT_EQ(m.Decode(Rtcm2Frame(kRtcm2IndexType22, {})), kRtcm2BadLength);
  EXPECT_EQ(m.Decode(Rtcm2Frame(kRtcm2IndexType22, {l1, heightWord, l2, 0})), kRtcm2BadLength);

  ASSERT_EQ(m.Decode(Rtcm2Frame(kRtcm2IndexType22, {l1})), 0u);
  EXPECT_DOUBLE_EQ(m.m_l1[0], -0.01 / 256);
  EXPECT_DOUBLE_EQ(m.m_l1[1], -128 * 0.01 / 256);
  EXPECT_DOUBLE_EQ(m.m_l1[2], 127 * 0.01 / 256);
  // With a single word, flags read 0x3 and noHeight reads 1.
  EXPECT_EQ(m.m_flags & 0xFu, 0x3u);
  EXPECT_EQ(m.m_noHeight, 1);

  CRtcm2Msg22 two;
  ASSERT_EQ(two.Decode(Rtcm2Frame(kRtcm2IndexType22, {l1, heightWord})), 0u);
  EXPECT_EQ(two.m_flags & 0xFu, 0xBu);
  EXPECT_DOUBLE_EQ(two.m_height, 1.0);
  EXPECT_EQ(two.m_flag21, 1);
  EXPECT_EQ(two.m_flag20, 0);
  EXPECT_EQ(two.m_flag19, 1);

  CRtcm2Msg22 three;
  ASSERT_EQ(three.Decode(Rtcm2Frame(kRtcm2IndexType22, {l1, noHeight, l2})), 0u);
  EXPECT_EQ(three.m_flags & 0xFu, 0x7u);
  EXPECT_EQ(three.m_height, 0.0);
  EXPECT_EQ(three.m_flag20, 1);
  EXPECT_DOUBLE_EQ(three.m_l2[0], 0.000625);
  EXPECT_DOUBLE_EQ(three.m_l2[1], -0.000625);
  EXPECT_DOUBLE_EQ(three.m_l2[2], 16 * 0.000625);
}

// Type 23's slots: descriptor (N), setup ID, serial length, serial.
std::vector<uint32_t> Type23Words(bool flag22, const std::string& descriptor, uint8_t setup, const std::string& serial) {
  // The slots are the descriptor characters, the setup ID, the serial length and the serial
  // characters. Word 0 holds bit 22, the descriptor length from bit 16, and the first two slots;
  // each further word takes three slots, padded with zeros. For a 31-character name and "SN12345",
  // the 40 slots need word 0 plus 13 words.
  std::vector<uint8_t> slots(descriptor.begin(), descriptor.end());
  slots.push_back(setup);
  slots.push_back(static_cast<uint8_t>(serial.size()));
  slots.insert(slots.end(), serial.begin(), serial.end());
  std::vector<uint32_t> words = {(flag22 ? 1u << 22 : 0u) | static_cast<uint32_t>(descriptor.size()) << 16};
  size_t i = 0;
  words[0] |= (i < slots.size() ? slots[i++] : 0u) << 8;
  words[0] |= i < slots.size() ? slots[i++] : 0u;
  while (i < slots.size()) {
    uint32_t w = 0;
    for (int k = 0; k < 3; ++k) w = w << 8 | (i < slots.size() ? slots[i++] : 0u);
    words.push_back(w);
  }
  return words;
}

TEST(Rtcm2Station, Type23SlotsByTheirLengths) {
  const std::string name(31, 'N');
  const std::vector<uint32_t> words = Type23Words(true, name, 7, "SN12345");
  ASSERT_LE(words.size(), 21u);
  CRtcm2Msg23 m;
  ASSERT_EQ(m.Decode(Rtcm2Frame(kRtcm2IndexType23, words)), 0u);
  EXPECT_EQ(m.m_flag22, 1);
  EXPECT_EQ(m.m_flag21, 0);
  EXPECT_EQ(m.m_descriptorLength, 31);
  EXPECT_EQ(std::string(m.m_descriptor), name);
  EXPECT_EQ(m.m_setupId, 7);
  EXPECT_EQ(m.m_serialLength, 7);
  EXPECT_STREQ(m.m_serial, "SN12345");

  // A word short of the serial's slots, and of the setup ID's.
  std::vector<uint32_t> shortSerial = words;
  // Dropping the last word loses the serial's final slots, so the lengths announce more than is
  // sent.
  shortSerial.pop_back();
  EXPECT_EQ(m.Decode(Rtcm2Frame(kRtcm2IndexType23, shortSerial)), kRtcm2BadLength);
  // A descriptor length of 31 with no slots sent at all.
  EXPECT_EQ(m.Decode(Rtcm2Frame(kRtcm2IndexType23, {31u << 16})), kRtcm2BadLength);
  EXPECT_EQ(m.Decode(Rtcm2Frame(kRtcm2IndexType23, {})), kRtcm2BadLength);
  // All lengths are zero, so one word carries the descriptor length, setup 0 and serial length 0.
  const std::vector<uint32_t> empty = Type23Words(false, "", 0, "");
  ASSERT_EQ(m.Decode(Rtcm2Frame(kRtcm2IndexType23, empty)), 0u);
  EXPECT_EQ(m.m_descriptor[0], '\0');
}

// Type 24: three 38-bit counts of 0.0001 m split over five words, then the
// height in word 6 when bit 0 of word 5 is set.
std::vector<uint32_t> Type24Words(int64_t x, int64_t y, int64_t z, bool system, bool height, uint32_t heightCount) {
  // Masking to 38 bits keeps the two's complement of negative counts, which the decoder must
  // sign-extend back.
  const uint64_t m38 = (uint64_t{1} << 38) - 1;
  const uint64_t ux = static_cast<uint64_t>(x) & m38, uy = static_cast<uint64_t>(y) & m38, uz = static_cast<uint64_t>(z) & m38;
  std::vector<uint32_t> w(5);
  w[0] = static_cast<uint32_t>(ux >> 14);
  // Word 1 holds the low 14 bits of X in bits 10 to 23 and the top 8 bits of Y in bits 0 to 7,
  // leaving bits 8 and 9 zero; word 3 likewise leaves bits 16 and 17 zero between Y and Z.
  w[1] = static_cast<uint32_t>((ux & 0x3FFF) << 10 | (uy >> 30));
  w[2] = static_cast<uint32_t>((uy >> 6) & 0xFFFFFF);
  w[3] = static_cast<uint32_t>((uy & 0x3F) << 18 | (uz >> 22));
  // The low 22 bits of Z fill bits 2 to 23; bit 1 is the system bit and bit 0 announces the height
  // word.
  w[4] = static_cast<uint32_t>((uz & 0x3FFFFF) << 2 | (system ? 2u : 0u) | (height ? 1u : 0u));
  // The height count starts at bit 6; 15000 reads back as 1.5 m.
  if (height) w.push_back(heightCount << 6);
  return w;
}

TEST(Rtcm2Station, Type24ReferencePointAndHeight) {
  CRtcm2Msg24 m;
  // The counts are in units of 0.0001 m: -38692975138 becomes -3869297.5138 m.
  ASSERT_EQ(m.Decode(Rtcm2Frame(kRtcm2IndexType24, Type24Words(-38692975138, 34365713345, 37173693757, true, true, 15000))), 0u);
  const CGNSSPosition& p = m.m_position.Wgs84().position;
  EXPECT_NEAR(p.X(), -3869297.5138, 1e-6);
  EXPECT_NEAR(p.Y(), 3436571.3345, 1e-6);
  EXPECT_NEAR(p.Z(), 3717369.3757, 1e-6);
  EXPECT_TRUE(p.Valid());
  EXPECT_EQ(m.m_systemBit, 1);
  EXPECT_EQ(m.m_heightPresent, 1);
  EXPECT_DOUBLE_EQ(m.m_height, 1.5);
  EXPECT_EQ(m.m_flags & 0x3u, 0x3u);

  // A Y of -1 must read back as -0.0001 m, which checks the sign extension of the 38-bit count;
  // without the height word the height is 0 and flag bit 1 is clear.
  ASSERT_EQ(m.Decode(Rtcm2Frame(kRtcm2IndexType24, Type24Words(1, -1, -37173693757, false, false, 0))), 0u);
  EXPECT_NEAR(m.m_position.Wgs84().position.Y(), -0.0001, 1e-9);
  EXPECT_NEAR(m.m_position.Wgs84().position.Z(), -3717369.3757, 1e-6);
  EXPECT_EQ(m.m_height, 0.0);
  EXPECT_EQ(m.m_heightPresent, 0);
  EXPECT_EQ(m.m_flags & 0x2u, 0u);

  // The height bit is set but the height word is removed, so the words fall short of what bit 0
  // announces.
  std::vector<uint32_t> noHeightWord = Type24Words(1, 1, 1, false, true, 1);
  noHeightWord.pop_back();
  EXPECT_EQ(m.Decode(Rtcm2Frame(kRtcm2IndexType24, noHeightWord)), kRtcm2BadLength);
  EXPECT_EQ(m.Decode(Rtcm2Frame(kRtcm2IndexType24, {1, 2, 3, 4})), kRtcm2BadLength);
  EXPECT_EQ(m.Decode(Rtcm2Frame(kRtcm2IndexType24, {1, 2, 3, 4, 5, 6, 7})), kRtcm2BadLength);
}

// ---------------------------------------------------------------------------
// The station messages of a real capture, each message's bytes framed by a
// fresh framer (the payloads start at their message's first bit).

TEST(Rtcm2Station, RealCaptureStationMessages) {
  const std::string data = iotest::ReadFile(OSTREL_TESTDATA "/rtcm2/legacy-gps-glo.rtcm2");
  ASSERT_FALSE(data.empty()) << "missing test data";
  int type3 = 0, type22 = 0;
  for (const std::string& line : iotest::Rtcm2MessageLines(data)) {
    CGNSSRtcm2Framer f;
    f.PushBitsNoParity(0, 2);  // as after a complete word
    int result = -1;
    // Each capture character carries six bits in its low bits; a result of 1 after the last
    // character is taken as a complete message, and any other line is skipped.
    for (unsigned char c : line) result = f.PushBitsNoParity(c & 0x3Fu, 6);
    if (result != 1) continue;
    if (f.messageIndex == kRtcm2IndexType3) {
      CRtcm2Msg3 m;
      ASSERT_EQ(m.Decode(f), 0u);
      const CGNSSPosition& p = m.m_position.Wgs84().position;
      EXPECT_NEAR(p.X(), -3869297.51, 0.005);
      EXPECT_NEAR(p.Y(), 3436571.33, 0.005);
      EXPECT_NEAR(p.Z(), 3717369.38, 0.005);
      ++type3;
    } else if (f.messageIndex == kRtcm2IndexType22) {
      CRtcm2Msg22 m;
      ASSERT_EQ(m.Decode(f), 0u);
      EXPECT_EQ(m.m_flags & 0x3u, 0x3u);
      // The capture's first type 22, read by hand from its words (A07491
      // 06AAAA 000000): L1 offsets -96, 116, -111 x 1/256 cm, no height, L2
      // offsets 0.
      if (type22 == 0) {
        EXPECT_EQ(f.wordCount, 3);
        EXPECT_DOUBLE_EQ(m.m_l1[0], -96 * 0.01 / 256);
        EXPECT_DOUBLE_EQ(m.m_l1[1], 116 * 0.01 / 256);
        EXPECT_DOUBLE_EQ(m.m_l1[2], -111 * 0.01 / 256);
        EXPECT_EQ(m.m_noHeight, 1);
        EXPECT_EQ(m.m_flags & 0xFu, 0x7u);
        EXPECT_EQ(m.m_l2[0], 0.0);
      }
      ++type22;
    }
  }
  // These counts fix what this capture holds: 18 messages of type 3 and 36 of type 22.
  EXPECT_EQ(type3, 18);
  EXPECT_EQ(type22, 36);
}

}  // namespace

namespace {

// The port framer's RTCM 2 index and the differential message index are one
// numbering.
TEST(Rtcm2Station, FramerIndexIsTheDifferentialIndex) {
  // Both index functions must agree for every 6-bit type number, 0 to 63.
  for (uint32_t type = 0; type < 64; ++type) EXPECT_EQ(Rtcm2MessageIndex(type), RtcmTypeToIndex(type)) << type;
}

}  // namespace
