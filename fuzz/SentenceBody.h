// The fuzz targets' sentence bodies: the input's bytes after the first (which
// picks the head) appended to a sentence head, leaving out what would end or
// restart the line and the checksum mark, so every input stays one sentence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsupport {

// Appends data[1..size) to line. With `noQuotes` a double quote is left out
// too (a quoted field may hold commas, which some targets' checks split on).
inline void AppendSentenceBody(std::string& line, const uint8_t* data, size_t size, bool noQuotes = false) {
  for (size_t i = 1; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\r' || c == '\n' || c == '\0' || c == '*' || c == '$' || (noQuotes && c == '"')) continue;
    line += c;
  }
}

}  // namespace fuzzsupport
