#include "corrections/BitSet.h"

#include <algorithm>

void BitSet::Clear() { std::fill_n(m_words.get(), m_wordCount, 0u); }

BitSet& BitSet::operator=(const BitSet& other) {
  if (this != &other) {
    const uint32_t common = std::min(m_wordCount, other.m_wordCount);
    std::copy_n(other.m_words.get(), common, m_words.get());
    std::fill(m_words.get() + common, m_words.get() + m_wordCount, 0u);
    // Bits of the last word beyond this set's size stay clear.
    if (m_size % 32 != 0 && m_wordCount > 0) m_words[m_wordCount - 1] &= (1u << (m_size % 32)) - 1u;
  }
  return *this;
}
