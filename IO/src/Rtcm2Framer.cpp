/*
 * Turns a stream of RTCM 2 bits into messages. PushBits and PushBitsNoParity send each bit through
 * Push to PushBit, which fills a 32-bit shift register and passes the 24 data bits of each
 * finished word to TakeWord. TakeWord finds the preamble, decodes the two header words into the
 * public fields and stores words until the message is complete. The register, bitCount, wordIndex,
 * locked and confirmed carry over from one call to the next, and Reset clears them all.
 */
#include "IO/src/Rtcm2Framer.h"

#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>

namespace {

// Register layout while a word is checked: bit 31 D29* and bit 30 D30* of the
// previous word, bits 29..6 the data bits d1..d24, bits 5..0 the parity bits
// D25..D30.
constexpr uint32_t kDataMask = 0xFFFFFFu;
// The Z-count of most message types wraps every hour.
constexpr uint32_t kZCountPeriod = 3600;        // seconds
constexpr double kZCountPeriodType59 = 4915.2;  // 8192 x 0.6 s
constexpr uint8_t kIndexType59 = 25;

// Mask over the data bits d1..d24 (d1 is bit 23) of one parity equation.
constexpr uint32_t DataMask(std::initializer_list<int> bits) {
  uint32_t mask = 0;
  // d1 maps to bit 23 and d24 to bit 0, so DataMask({1, 24}) gives 0x800001.
  for (int d : bits) mask |= 1u << (24 - d);
  return mask;
}

struct ParityEquation {
  uint32_t dataMask;
  bool usesD30;  // else D29*
};

// The six parity equations D25..D30.
constexpr std::array<ParityEquation, 6> kParity = {{
    {DataMask({1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}), false},
    {DataMask({2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}), true},
    {DataMask({1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}), false},
    {DataMask({2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}), true},
    {DataMask({1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}), true},
    {DataMask({3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}), false},
}};

// Gives 1 when an odd number of bits is set, which is the XOR of all the bits.
uint32_t Parity(uint32_t word) { return static_cast<uint32_t>(std::popcount(word)) & 1u; }

// Checks the 30 bits of `reg` with the given D29*, D30*; on success gives the
// source data bits (inversion undone).
bool CheckParity(uint32_t reg, uint32_t d29, uint32_t d30, uint32_t& data) {
  data = (reg >> 6) & kDataMask;
  // A set D30* means the data bits were sent inverted, so XOR with the mask restores them before
  // the parity sums.
  if (d30) data ^= kDataMask;
  uint32_t parity = 0;
  for (const ParityEquation& eq : kParity) {
    // D25 is shifted in first and ends at bit 5, matching the parity bits in reg bits 5..0.
    parity = (parity << 1) | (Parity(data & eq.dataMask) ^ (eq.usesD30 ? d30 : d29));
  }
  return parity == (reg & 0x3Fu);
}

}  // namespace

uint8_t Rtcm2MessageIndex(uint32_t messageType) {
  switch (messageType) {
    case 1: return 5;
    case 2: return 6;
    case 3: return 7;
    case 5: return 8;
    case 6: return 9;
    case 7: return 10;
    case 9: return 11;
    case 15: return 12;
    case 16: return 13;
    case 18: return 14;
    case 19: return 15;
    case 20: return 16;
    case 21: return 17;
    case 22: return 18;
    case 23: return 19;
    case 24: return 20;
    case 31: return 21;
    case 32: return 22;
    case 34: return 23;
    case 36: return 24;
    case 59: return 25;
    default: return 0;
  }
}

void CGNSSRtcm2Framer::Reset() {
  messageIndex = 0;
  stationId = -1;
  messageTime = CGNSSTime{};
  sequence = 0;
  wordCount = 0;
  health = 0;
  std::memset(words, 0, sizeof words);
  shift = 0;
  bitCount = 0;
  wordIndex = 0;
  parityFailures = 0;
  locked = 0;
  confirmed = 0;
}

int CGNSSRtcm2Framer::PushBits(uint32_t bits, uint32_t count) { return Push(bits, count, true); }

int CGNSSRtcm2Framer::PushBitsNoParity(uint32_t bits, uint32_t count) { return Push(bits, count, false); }

int CGNSSRtcm2Framer::Push(uint32_t bits, uint32_t count, bool checkParity) {
  int result = -1;
  // Bits beyond 32 are ignored. A later 0 replaces an earlier 1 from the same call.
  for (uint32_t i = 0; i < count && i < 32; ++i) {
    const int r = PushBit((bits >> i) & 1u, checkParity);
    if (r >= 0) result = r;
  }
  return result;
}

int CGNSSRtcm2Framer::PushBit(uint32_t bit, bool checkParity) {
  shift = (shift << 1) | bit;
  // Only the first word needs 32 bits in. After each word bitCount is 2, so the next 30 bits
  // finish the next word.
  if (bitCount < 31) {
    ++bitCount;
    return -1;
  }
  const uint32_t d29 = shift >> 31;
  const uint32_t d30 = (shift >> 30) & 1u;
  uint32_t data = 0;
  if (!checkParity) {
    data = (shift >> 6) & kDataMask;
    if (d30) data ^= kDataMask;
    // This turns an inverted preamble (0x99) back into 0x66 for TakeWord.
    if (wordIndex == 0 && (data >> 16) == static_cast<uint8_t>(~kPreamble)) data ^= kDataMask;
  } else if (!CheckParity(shift, d29, d30, data) &&
             !(locked && wordIndex == 0 && CheckParity(shift, 0, 0, data))) {
    if (locked) {
      locked = 0;
      confirmed = 0;
      ++parityFailures;
    }
    // A word that fails parity drops the framer back to searching for the preamble.
    wordIndex = 0;
    return 0;  // the bit count stays: the search slides on by one bit
  }
  // The last two parity bits stay in bits 31 and 30 as the next word's D29* and D30*.
  bitCount = 2;
  return TakeWord(data, !checkParity);
}

int CGNSSRtcm2Framer::TakeWord(uint32_t data, bool reportEvery) {
  if (wordIndex == 0) {
    if ((data >> 16) != kPreamble) {
      locked = 0;
      confirmed = 0;
      return 0;
    }
    // A preamble that follows a complete locked message confirms this message.
    if (locked) confirmed = 1;
    messageIndex = Rtcm2MessageIndex((data >> 10) & 0x3Fu);
    stationId = static_cast<int32_t>(data & 0x3FFu);
    words[0] = data;
    locked = 1;
    wordIndex = 1;
    return -1;
  }
  if (wordIndex == 1) {
    const uint32_t zCount = data >> 11;
    const double period = messageIndex == kIndexType59 ? kZCountPeriodType59 : kZCountPeriod;
    // The Z-count is in 0.6 s steps: 1000 gives 600 s, resolved modulo 3600 s, or 4915.2 s for
    // type 59.
    messageTime = CGNSSTime::ResolveModulo(zCount * 0.6, period);
    sequence = static_cast<uint8_t>((data >> 8) & 7u);
    wordCount = static_cast<uint8_t>((data >> 3) & 0x1Fu);
    health = static_cast<uint8_t>(data & 7u);
  }
  words[wordIndex] = data;
  // With wordCount 3, the words fill words[0..4] and the message completes when wordIndex reaches
  // 4.
  if (wordIndex == wordCount + 1) {
    wordIndex = 0;
    return confirmed || reportEvery ? 1 : 0;
  }
  ++wordIndex;
  return -1;
}
