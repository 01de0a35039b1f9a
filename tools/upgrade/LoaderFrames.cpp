/*
 * Builds the board loader's record frames into caller buffers, reads the loader's "$VER" answer
 * and draws the terminal progress bar. Data and erase records both end through CloseFrame, which
 * appends two XOR check bytes over the 2-byte units that follow '[' and the length field, then
 * ']'. The version readers scan a string_view and copy nothing. ProgressBar keeps only the last
 * percentage it showed, so repeated calls give text only when that percentage grows.
 */
#include "tools/upgrade/LoaderFrames.h"

#include <algorithm>
#include <cstdio>

namespace upgrade {
namespace {

// Big-endian, high byte first: 0x0802 becomes 08 02.
void PutBig16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

// Two 16-bit halves, high half first: 0x10000000 becomes 10 00 00 00.
void PutBig32(uint8_t* p, uint32_t value) {
  PutBig16(p, value >> 16);
  PutBig16(p + 2, value);
}

// Closes a frame whose 2-byte units run from out[3] for `units` units: the
// two sum bytes (XOR of the units' first bytes, of their second bytes) and ']'.
size_t CloseFrame(uint8_t* out, size_t units) {
  // The sums start at out[3], after '[' and the length field, so they cover the address and data
  // units only.
  uint8_t sum0 = 0;
  uint8_t sum1 = 0;
  const uint8_t* unit = out + 3;
  for (size_t i = 0; i < units; ++i, unit += 2) {
    sum0 ^= unit[0];
    sum1 ^= unit[1];
  }
  uint8_t* tail = out + 3 + 2 * units;
  tail[0] = sum0;
  tail[1] = sum1;
  tail[2] = kFrameEnd;
  // '[' + 2 length bytes + the units + 2 sums + ']': four units give 3 + 8 + 3 = 14 bytes.
  return 3 + 2 * units + 3;
}

// -1 marks a non-digit, which ends ReadHexByte's loop.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal digits from `at`: the value, or nothing without a digit or past 0xFF.
std::optional<uint8_t> ReadHexByte(std::string_view text, size_t& at) {
  unsigned value = 0;
  size_t digits = 0;
  // Leading zeros are allowed ("00FF" reads as 0xFF), but "100" fails at its third digit. On
  // success `at` is left just past the last digit.
  while (at < text.size() && HexDigit(text[at]) >= 0) {
    value = value * 16 + static_cast<unsigned>(HexDigit(text[at]));
    if (value > 0xFF) return std::nullopt;
    ++at;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<uint8_t>(value);
}

}  // namespace

size_t BuildDataRecord(uint32_t address, const uint8_t* data, size_t words, std::span<uint8_t> out) {
  // The length field holds words + 2, because it also counts the address's two units. The 65533
  // cap keeps that sum within 16 bits.
  if (words > kMaxBlockWords || out.size() < RecordFrameSize(words)) return 0;
  uint8_t* p = out.data();
  p[0] = kFrameStart;
  PutBig16(p + 1, static_cast<uint32_t>(words + 2));
  PutBig32(p + 3, address);
  // The data is copied byte for byte in file order, with no swap within a word.
  for (size_t i = 0; i < 2 * words; ++i) p[7 + i] = data[i];
  // For words = 1 this covers three units and gives 3 + 6 + 3 = 12 bytes, which is
  // RecordFrameSize(1).
  return CloseFrame(p, words + 2);
}

size_t BuildEraseRecord(uint32_t start, uint32_t end, std::span<uint8_t> out) {
  if (out.size() < 14) return 0;
  uint8_t* p = out.data();
  p[0] = kFrameStart;
  // A length of 4 counts the start and end addresses as four units.
  PutBig16(p + 1, 4);
  PutBig32(p + 3, start);
  PutBig32(p + 7, end);
  return CloseFrame(p, 4);
}

std::string_view VersionAnswerLogText(std::string_view answer) {
  const size_t at = answer.find("$VER");
  // What follows "$VER" and the character after it.
  if (at == std::string_view::npos || answer.size() < 6 || at + 5 > answer.size()) return {};
  std::string_view text = answer.substr(at + 5);
  const size_t end = text.find("\r\n");
  // The CR LF is kept in the returned text.
  return end == std::string_view::npos ? text : text.substr(0, end + 2);
}

std::optional<uint16_t> parse_version_answer(std::string_view answer) {
  const size_t ver = answer.find("$VER");
  if (ver == std::string_view::npos) return std::nullopt;
  // Example: for "$VER v1.0A\r\n", major is 0x01 and minor is 0x0A (reading stops at '\r'), so the
  // result is 0x010A.
  size_t at = answer.find('v', ver + 4);
  if (at == std::string_view::npos) return std::nullopt;
  ++at;
  const std::optional<uint8_t> major = ReadHexByte(answer, at);
  // The '.' must come right after the major digits.
  if (!major || at >= answer.size() || answer[at] != '.') return std::nullopt;
  ++at;
  const std::optional<uint8_t> minor = ReadHexByte(answer, at);
  if (!minor) return std::nullopt;
  return static_cast<uint16_t>(*major << 8 | *minor);
}

std::string ProgressBar::Update(uint64_t position, uint64_t total) {
  // A position of 0 starts a new bar, so 0% prints again.
  if (position == 0) m_percent = -1;
  // A total of 0 counts as 100%. Example: 50 of 200 gives 25%, which fills 5 of the 20 cells.
  const int percent = total == 0 ? 100 : static_cast<int>(std::min<uint64_t>(position * 100 / total, 100));
  // Equal or lower percentages print nothing.
  if (percent <= m_percent) return {};
  m_percent = percent;
  char line[40];
  // The leading '\r' redraws over the same terminal line. Each cell stands for 5%.
  int n = std::snprintf(line, sizeof line, "\r%3d%% [", percent);
  for (int cell = 1; cell <= 20; ++cell) line[n++] = percent >= cell * 5 ? '#' : ' ';
  line[n++] = ']';
  return std::string(line, static_cast<size_t>(n));
}

// The full bar ends the line with CR LF.
std::string ProgressBar::Close() { return "\r100% [####################]\r\n"; }

}  // namespace upgrade
