// A fixed-size set of bits numbered from 0, such as the message numbers a
// reference station has sent. Bit n lives in word n / 32 at bit n % 32.
#pragma once

#include <cstdint>
#include <memory>

class BitSet {
 public:
  // A set of `size` bits, all clear.
  explicit BitSet(uint32_t size)
      : m_size(size), m_wordCount((size + 31) / 32), m_words(std::make_unique<uint32_t[]>(m_wordCount)) {}

  BitSet(const BitSet& other) : BitSet(other.m_size) { *this = other; }
  // Copies the bits of a set of the same size (a copy between sizes takes
  // the bits both have and clears the rest).
  BitSet& operator=(const BitSet& other);

  void Clear();
  // Sets or clears bit n; nothing happens for n at or above the size.
  void Set(uint32_t n) {
    if (n < m_size) m_words[n / 32] |= 1u << (n % 32);
  }
  void Reset(uint32_t n) {
    if (n < m_size) m_words[n / 32] &= ~(1u << (n % 32));
  }
  // True when bit n is set; false for n at or above the size.
  bool Test(uint32_t n) const { return n < m_size && (m_words[n / 32] >> (n % 32) & 1u) != 0; }

  uint32_t Size() const { return m_size; }
  uint32_t WordCount() const { return m_wordCount; }
  uint32_t Word(uint32_t i) const { return i < m_wordCount ? m_words[i] : 0; }

 private:
  uint32_t m_size;
  uint32_t m_wordCount;
  std::unique_ptr<uint32_t[]> m_words;
};
