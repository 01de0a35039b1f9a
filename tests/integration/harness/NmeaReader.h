// A sentence read as a plain NMEA 0183 reader reads it: the data run from
// after the leading '$' to the first '*', two hexadecimal digits of the
// XOR of the data's bytes follow, and the sentence ends there. Written from
// NMEA 0183's framing rule, without the service's parser.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// The data of the sentence (without '$' and checksum), or nothing when such a
// reader refuses it: no '$' first, no '*', a checksum that is not two hex
// digits or does not match, or anything after it.
inline std::optional<std::string> NmeaDataAtFirstStar(std::string_view line) {
  if (line.empty() || line.front() != '$') return std::nullopt;
  const size_t star = line.find('*');
  if (star == std::string_view::npos || line.size() != star + 3) return std::nullopt;
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  const int high = hex(line[star + 1]);
  const int low = hex(line[star + 2]);
  if (high < 0 || low < 0) return std::nullopt;
  unsigned sum = 0;
  for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(line[i]);
  if (sum != static_cast<unsigned>(high * 16 + low)) return std::nullopt;
  return std::string(line.substr(1, star - 1));
}

// The comma-separated fields of a sentence's data.
inline std::vector<std::string> NmeaFields(const std::string& data) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t comma; (comma = data.find(',', start)) != std::string::npos; start = comma + 1) {
    fields.push_back(data.substr(start, comma - start));
  }
  fields.push_back(data.substr(start));
  return fields;
}

}  // namespace harness
