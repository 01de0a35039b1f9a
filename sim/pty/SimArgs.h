// The numbers of the simulators' command lines: a value is the whole word,
// in its range, or the command line is refused (no atoi that reads "abc" as 0
// and goes on with it).
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace sim {

// A whole decimal number from `low` to `high`, the whole word.
inline bool ParseWholeArg(std::string_view text, int64_t low, int64_t high, int64_t& out) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || stop != end || value < low || value > high) return false;
  out = value;
  return true;
}

// A decimal number above `low` (not equal) and at most `high`, the whole word.
inline bool ParseRealArg(std::string_view text, double low, double high, double& out) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (text.empty() || ec != std::errc() || stop != end || !(value > low && value <= high)) return false;
  out = value;
  return true;
}

// What a refused value is told: "<option> needs <what>, not "<text>"".
inline std::string BadValue(std::string_view option, std::string_view what, std::string_view text) {
  return std::string(option) + " needs " + std::string(what) + ", not \"" + std::string(text) + "\"";
}

}  // namespace sim
