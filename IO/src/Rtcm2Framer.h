// Word framer of RTCM 2 input.
//
// RTCM 2 arrives as "6 of 8" bytes (values 64..127) whose six low bits carry
// the bit stream, least significant bit first. The framer shifts those bits
// through a 32-bit register, checks every 30-bit word with the GPS parity
// (the six parity equations of the navigation message, data inverted when the
// previous word's last parity bit is set), looks for the preamble 0x66 and
// collects the header and data words of one message. The first message after
// the preamble has been acquired only confirms the lock; each following
// complete message is reported.
#pragma once

#include <cstdint>

#include "runtime/GnssTime.h"

// Index of an RTCM 2 message type: 1->5, 2->6, 3->7, 5->8, 6->9, 7->10, 9->11,
// 15->12, 16->13, 18->14, 19->15, 20->16, 21->17, 22->18, 23->19, 24->20,
// 31->21, 32->22, 34->23, 36->24, 59->25; any other type gives 0.
uint8_t Rtcm2MessageIndex(uint32_t messageType);

class CGNSSRtcm2Framer {
 public:
  // Header word 1, header word 2 and up to 31 data words.
  static constexpr int kMaxWords = 33;
  static constexpr uint8_t kPreamble = 0x66;

  CGNSSRtcm2Framer() { Reset(); }

  // Pushes `count` bits (at most 32), least significant first. Returns 1 when
  // a confirmed message completed, 0 when a word ended with no message (a
  // parity failure, a missing preamble, or the message that only confirms the
  // lock), -1 when no word completed with a result.
  int PushBits(uint32_t bits, uint32_t count);

  // The same for words whose parity was checked elsewhere: every 32-bit step
  // is taken as a good word, the preamble is also accepted inverted (0x99),
  // and every completed message gives 1.
  int PushBitsNoParity(uint32_t bits, uint32_t count);

  void Reset();

  // The time of the last message, from its modified Z-count.
  void GetTime(CGNSSTime& time) const { time = messageTime; }

  uint8_t messageIndex;   // Rtcm2MessageIndex of the message type, 0 unknown
  int32_t stationId;      // 10-bit reference station id, -1 when none
  CGNSSTime messageTime;  // from the modified Z-count
  uint8_t sequence;       // 3 bits
  uint8_t wordCount;      // N, 5 bits: data words after the two header words
  uint8_t health;         // 3 bits
  uint32_t words[kMaxWords];  // 24 data bits each, parity removed, inversion undone
  uint32_t shift;         // D29*, D30* of the previous word, then the current word
  uint8_t bitCount;       // bits in the register; 2 after each complete word
  uint8_t wordIndex;      // 0 while searching the preamble, else the next word
  uint32_t parityFailures;  // parity errors while locked
  uint8_t locked;         // a preamble was found and the words since passed parity
  uint8_t confirmed;      // the current message follows a complete, locked one

 private:
  int Push(uint32_t bits, uint32_t count, bool checkParity);
  int PushBit(uint32_t bit, bool checkParity);
  // Takes one good word of 24 data bits; returns -1, 0 or 1 as PushBits
  // (1 for every completed message with reportEvery).
  int TakeWord(uint32_t data, bool reportEvery);
};
