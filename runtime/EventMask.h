// A 64-bit set of event bits, kept as two 32-bit words: bit n lies in word
// n / 32 at position n % 32. Bits 64 and above do not exist; operations given
// one change nothing.
#pragma once

#include <cstdint>

class CGNSSEventMask {
 public:
  static constexpr uint32_t kBits = 64;

  constexpr CGNSSEventMask() = default;
  constexpr CGNSSEventMask(uint32_t low, uint32_t high) : m_low(low), m_high(high) {}

  // Only bit n (empty when n >= 64).
  static constexpr CGNSSEventMask FromBit(uint32_t n) { return CGNSSEventMask().Set(n); }

  constexpr CGNSSEventMask& Clear() { return Copy(0, 0); }
  constexpr CGNSSEventMask& Fill(uint32_t word) { return Copy(word, word); }
  constexpr CGNSSEventMask& Copy(uint32_t low, uint32_t high) {
    m_low = low;
    m_high = high;
    return *this;
  }
  constexpr CGNSSEventMask& Set(uint32_t n) {
    if (n < 32) {
      m_low |= uint32_t{1} << n;
    } else if (n < kBits) {
      m_high |= uint32_t{1} << (n - 32);
    }
    return *this;
  }
  constexpr CGNSSEventMask& OrAssign(const CGNSSEventMask& b) {
    m_low |= b.m_low;
    m_high |= b.m_high;
    return *this;
  }
  // result := this or b; returns result.
  constexpr CGNSSEventMask& Or(CGNSSEventMask& result, const CGNSSEventMask& b) const {
    return result.Copy(m_low | b.m_low, m_high | b.m_high);
  }
  // result := this and b; returns result.
  constexpr CGNSSEventMask& And(CGNSSEventMask& result, const CGNSSEventMask& b) const {
    return result.Copy(m_low & b.m_low, m_high & b.m_high);
  }
  constexpr bool Equals(const CGNSSEventMask& b) const { return m_low == b.m_low && m_high == b.m_high; }
  // True when either word differs from `word` (Differs(0): any bit set).
  constexpr bool Differs(uint32_t word) const { return m_low != word || m_high != word; }

  constexpr bool Has(uint32_t n) const {
    return n < kBits && ((n < 32 ? m_low >> n : m_high >> (n - 32)) & 1U) != 0;
  }
  constexpr uint32_t Low() const { return m_low; }
  constexpr uint32_t High() const { return m_high; }

 private:
  uint32_t m_low = 0;
  uint32_t m_high = 0;
};
