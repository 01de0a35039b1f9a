// 'T' packets and the RTCM 2 station messages.
#include "corrections/dgps/RefStationMessages.h"

#include <cstring>

#include "runtime/Trace.h"

namespace {

constexpr uint8_t kRefStx = 0x02;
constexpr uint8_t kEtx = 0x03;

// Reads a packed-decimal byte without checking its digits. 0x42 gives 42, but 0x9A gives 9*10+10 =
// 100, which the callers' "above 99" tests then refuse.
uint32_t Bcd(uint8_t byte) { return (byte >> 4) * 10u + (byte & 0x0Fu); }

// Widens a two's-complement field of `bits` bits (1..32). For 8 bits, 0x80 gives 0x00 - 0x80 =
// -128, and 0x7F gives 0xFF - 0x80 = 127.
int32_t SignExtend(uint32_t value, uint32_t bits) {
  const uint32_t sign = 1u << (bits - 1);
  return static_cast<int32_t>((value ^ sign) - sign);
}

}  // namespace

// ---------------------------------------------------------------------------
// 'T' packet

uint32_t DecodeTPacket(CRefDataPacket& record, const uint8_t* packet, size_t length) {
  // Each test reads only bytes already known to be present, so a short buffer returns before any
  // read past its end.
  if (length < 1 || packet[0] != kRefStx) return kTPacketNoStx;
  if (length < 2 || packet[1] != 'T') return kTPacketNotT;
  if (length < 3) return kTPacketBadLength;
  const uint32_t value2 = Bcd(packet[2]);
  if (value2 > 99) return kTPacketBadValue;
  record.value2 = static_cast<uint8_t>(value2);
  if (length < 5) return kTPacketBadLength;
  // A big-endian length in bytes 3-4 that counts the whole framed packet, from the STX to the ETX.
  const size_t declared = (size_t{packet[3]} << 8) | packet[4];
  if (declared < kTPacketMinLength) return kTPacketBadLength;
  if (declared > kTPacketMaxLength) return kTPacketTooLong;
  // The framer found the end by the ETX; the length field must say the same.
  if (declared != length) return kTPacketBadLength;

  // Once the length field equals `length` and lies in 30..353, the fixed header bytes 5..9 and the
  // trailer read from the end are all inside the buffer.
  const uint32_t station = Bcd(packet[5]);
  if (station > 99) return kTPacketBadStation;
  record.stationNumber = static_cast<uint8_t>(station);
  // A 24-bit count of tenths of a second, resolved as a time of week. For example, 0x000064 is 100
  // tenths, or 10.0 s.
  const uint32_t tenths = (uint32_t{packet[6]} << 16) | (uint32_t{packet[7]} << 8) | packet[8];
  record.time = CGNSSTime::ResolveModulo(tenths * 0.1, kSecondsPerWeek);
  record.field2 = packet[9] & 3u;
  record.longBlocks = (packet[9] & 0x80u) != 0;

  if (packet[length - 1] != kEtx) return kTPacketBadEtx;
  // The trailer ends with a big-endian sum in the two bytes before the ETX, taken over every byte
  // before that sum.
  const uint16_t sum = static_cast<uint16_t>((packet[length - 3] << 8) | packet[length - 2]);
  if (Checksum16(packet, length - 3) != sum) return kTPacketBadChecksum;

  const size_t blockSize = record.longBlocks ? kTPacketLongBlock : kTPacketShortBlock;
  // The 30 fixed bytes are 10 of header and 20 of trailer, and the blocks fill the rest. For
  // example, length 84 with long blocks leaves 54 bytes, or 2 blocks, while 83 fails the modulo
  // test. A length of at most 353 admits at most 11 long blocks; short blocks are capped at 12,
  // which is 168 bytes.
  const size_t blockBytes = length - kTPacketMinLength;
  if (blockBytes % blockSize != 0 || blockBytes / blockSize > kTPacketMaxBlocks) return kTPacketBadLength;

  // A block whose satellite belongs to no system is stepped over: every block
  // has its fixed size, so the next one starts where it always would.
  const uint8_t* blocks = packet + 10;
  record.count = 0;
  // Only decoded records advance count, so they stay packed at the front and a failed block's
  // record is overwritten by the next one. The count never exceeds the block count, which is at
  // most 12, the array's size.
  for (size_t i = 0; i < blockBytes / blockSize; ++i) {
    const uint8_t* cursor = blocks + i * blockSize;
    size_t used = 0;
    CGNSSMeasurement& m = record.measurements[record.count];
    if (m.DecodeCompact(cursor, blocks + (i + 1) * blockSize, 'T', false, record.longBlocks, false, used) == 0) {
      ++record.count;
    }
  }

  // The setter's status becomes the result, so a packet that passed every earlier test can still
  // return its 6.
  const uint32_t status = record.position.SetEcefFromBcd(packet + length - 20);
  // Two packed-decimal bytes give four digits: 0x12, 0x34 give 1234.
  record.number4 = static_cast<uint16_t>(Bcd(packet[length - 5]) * 100u + Bcd(packet[length - 4]));
  return status;
}

// ---------------------------------------------------------------------------
// RTCM 2

void CRtcm2MessageBase::SetHeader(const CGNSSRtcm2Framer& message) {
  m_kind = message.messageIndex;
  m_stationId = message.stationId;
  m_sequence = message.sequence;
  m_wordCount = message.wordCount;
  m_health = message.health;
  message.GetTime(m_time);
}

uint32_t CRtcm2Msg3::Decode(const CGNSSRtcm2Framer& message) {
  // Four words hold three signed 32-bit coordinates in centimetres. X is word 1 plus the top byte
  // of word 2; Y is the low 16 bits of word 2 plus the top 16 bits of word 3; Z is the low byte of
  // word 3 plus word 4.
  if (message.wordCount != 4) return kRtcm2BadLength;
  SetHeader(message);
  const uint32_t w1 = DataWord(message, 1), w2 = DataWord(message, 2);
  const uint32_t w3 = DataWord(message, 3), w4 = DataWord(message, 4);
  // For example, words 0xFFFFFF and 0x9C.... give 0xFFFFFF9C = -100, which is -1.00 m.
  const double x = static_cast<int32_t>((w1 << 8) | (w2 >> 16)) * 0.01;
  const double y = static_cast<int32_t>(((w2 & 0xFFFFu) << 16) | (w3 >> 8)) * 0.01;
  const double z = static_cast<int32_t>(((w3 & 0xFFu) << 24) | w4) * 0.01;
  // Type 32 is stored through the transformed-frame setter; type 3 is stored as plain ECEF.
  if (m_kind == kRtcm2IndexType32) {
    m_position.SetTransformedEcef(x, y, z);
  } else {
    m_position.SetEcef(x, y, z);
  }
  return 0;
}

void CRtcm2Message::Reset() { std::memset(m_text, 0, sizeof m_text); }

uint32_t CRtcm2Message::Decode(const CGNSSRtcm2Framer& message) {
  // At most 30 words of three characters each: the 90 characters and the NUL fill m_text exactly.
  // Zero words leave an empty text.
  if (message.wordCount > kMaxWords) return kRtcm2BadLength;
  SetHeader(message);
  char* out = m_text;
  for (uint32_t i = 1; i <= message.wordCount; ++i) {
    const uint32_t w = DataWord(message, i);
    *out++ = static_cast<char>(w >> 16);
    *out++ = static_cast<char>(w >> 8);
    *out++ = static_cast<char>(w);
  }
  *out = '\0';
  return 0;
}

void CRtcm2Msg22::Reset() {
  // Clears validity bits 1-3 but keeps bit 0. Decode never clears bit 2, so an object decoded
  // again keeps its L2 bit until Reset.
  m_flags &= ~0xEu;
  for (int i = 0; i < 3; ++i) m_l1[i] = m_l2[i] = 0.0;
  m_height = 0.0;
  m_flag21 = m_flag20 = m_flag19 = 0;
  m_noHeight = 1;
}

uint32_t CRtcm2Msg22::Decode(const CGNSSRtcm2Framer& message) {
  if (message.wordCount == 0 || message.wordCount > 3) return kRtcm2BadLength;
  SetHeader(message);
  // 0.01/256 m is 1/256 cm, so a byte of -1 gives -0.0000390625 m.
  constexpr double kL1Scale = 0.01 / 256.0;  // 1/256 cm
  constexpr double kL2Scale = 0.000625;      // m
  const uint32_t w1 = DataWord(message, 1);
  // Word 1 holds three signed bytes, dX, dY and dZ, from the high byte down.
  m_l1[0] = SignExtend(w1 >> 16 & 0xFFu, 8) * kL1Scale;
  m_l1[1] = SignExtend(w1 >> 8 & 0xFFu, 8) * kL1Scale;
  m_l1[2] = SignExtend(w1 & 0xFFu, 8) * kL1Scale;
  // Word 1 alone validates bits 0 and 1.
  m_flags |= 0x3u;
  if (message.wordCount >= 2) {
    const uint32_t w2 = DataWord(message, 2);
    m_flag21 = static_cast<uint8_t>(w2 >> 21 & 1u);
    m_flag20 = static_cast<uint8_t>(w2 >> 20 & 1u);
    m_flag19 = static_cast<uint8_t>(w2 >> 19 & 1u);
    // Bit 18 set means no height. Otherwise the low 18 bits are a height in 1/256 cm: 25600 gives
    // 1.0 m.
    m_noHeight = static_cast<uint8_t>(w2 >> 18 & 1u);
    if (m_noHeight == 0) {
      m_height = (w2 & 0x3FFFFu) * kL1Scale;
      m_flags |= 0x8u;
    } else {
      m_flags &= ~0x8u;
    }
  }
  if (message.wordCount >= 3) {
    const uint32_t w3 = DataWord(message, 3);
    m_l2[0] = SignExtend(w3 >> 16 & 0xFFu, 8) * kL2Scale;
    m_l2[1] = SignExtend(w3 >> 8 & 0xFFu, 8) * kL2Scale;
    m_l2[2] = SignExtend(w3 & 0xFFu, 8) * kL2Scale;
    // 0x5 sets bit 0 and the L2 bit 2.
    m_flags |= 0x5u;
  }
  return 0;
}

void CRtcm2Msg23::Reset() {
  std::memset(m_descriptor, 0, sizeof m_descriptor);
  std::memset(m_serial, 0, sizeof m_serial);
  m_setupId = 0;
  m_serialLength = 0;
}

uint32_t CRtcm2Msg23::Decode(const CGNSSRtcm2Framer& message) {
  const uint32_t words = message.wordCount;
  if (words == 0 || words > kMaxWords) return kRtcm2BadLength;
  // The 8-bit slots after the first byte of word 1: two in word 1, three in
  // each later word.
  const uint32_t slots = 2 + 3 * (words - 1);
  // Maps slot i to its word and shift. Slot 0 is word 1 at shift 8, slot 1 is word 1 at shift 0,
  // slot 2 is word 2 at shift 16, and slot 5 is word 3 at shift 16.
  auto slot = [&message](uint32_t i) -> uint8_t {
    const uint32_t word = i < 2 ? 1 : 2 + (i - 2) / 3;
    const uint32_t shift = i < 2 ? 8 - 8 * i : 16 - 8 * ((i - 2) % 3);
    return static_cast<uint8_t>(DataWord(message, word) >> shift);
  };
  const uint32_t w1 = DataWord(message, 1);
  // A 5-bit descriptor length, so n is at most 31 and the descriptor fits its 32 bytes with a NUL
  // left over from Reset.
  const uint32_t n = w1 >> 16 & 0x1Fu;
  // Both bounds are tested before SetHeader and Reset, so a refused message leaves the earlier
  // content untouched. For example, with 3 words there are 8 slots: n = 4 uses slots 0..5, which
  // leaves room for a serial of at most 2.
  if (n + 2 > slots) return kRtcm2BadLength;  // descriptor, setup ID, serial length
  const uint32_t serialLength = slot(n + 1) & 0x1Fu;
  if (n + 2 + serialLength > slots) return kRtcm2BadLength;

  SetHeader(message);
  Reset();
  m_flag22 = static_cast<uint8_t>(w1 >> 22 & 1u);
  m_flag21 = static_cast<uint8_t>(w1 >> 21 & 1u);
  m_descriptorLength = static_cast<uint8_t>(n);
  for (uint32_t i = 0; i < n; ++i) m_descriptor[i] = static_cast<char>(slot(i));
  m_setupId = slot(n);
  m_serialLength = static_cast<uint8_t>(serialLength);
  for (uint32_t i = 0; i < serialLength; ++i) m_serial[i] = static_cast<char>(slot(n + 2 + i));
  return 0;
}

void CRtcm2Msg24::Reset() {
  m_flags &= ~0x2u;
  m_height = 0.0;
  m_systemBit = 0;
  m_heightPresent = 1;
}

uint32_t CRtcm2Msg24::Decode(const CGNSSRtcm2Framer& message) {
  const uint32_t words = message.wordCount;
  // The five words hold three 38-bit coordinates, then bit 1 (system) and bit 0 (height follows)
  // of word 5.
  if (words < 5 || words > kMaxWords) return kRtcm2BadLength;
  const uint32_t w5 = DataWord(message, 5);
  const bool heightFollows = (w5 & 1u) != 0;
  if (heightFollows && words < 6) return kRtcm2BadLength;  // the height's word is missing
  SetHeader(message);
  const uint32_t w1 = DataWord(message, 1), w2 = DataWord(message, 2);
  const uint32_t w3 = DataWord(message, 3), w4 = DataWord(message, 4);
  // Each coordinate is a 38-bit two's-complement count of 0.0001 m.
  const int64_t x = int64_t{SignExtend(w1, 24)} * (int64_t{1} << 14) + (w2 >> 10);
  const int64_t y = int64_t{static_cast<int32_t>(((w2 & 0xFFu) << 24) | w3)} * (int64_t{1} << 6) + (w4 >> 18);
  const int64_t z = int64_t{SignExtend(w4 & 0xFFFFu, 16)} * (int64_t{1} << 22) + (w5 >> 2);
  m_position.SetEcef(static_cast<double>(x) * 0.0001, static_cast<double>(y) * 0.0001, static_cast<double>(z) * 0.0001);
  // Marked valid whatever the coordinates are; plausibility is left to the caller.
  m_position.Wgs84().position.SetValid(true);
  m_systemBit = static_cast<uint8_t>(w5 >> 1 & 1u);
  m_heightPresent = heightFollows ? 1 : 0;
  if (heightFollows) {
    // An 18-bit height in 0.0001 m: 10000 gives 1.0 m.
    m_height = (DataWord(message, 6) >> 6) * 0.0001;
    m_flags |= 0x3u;
  } else {
    m_height = 0.0;
    // Keeps bit 0 and clears only the height bit.
    m_flags &= ~0x2u;
  }
  return 0;
}
