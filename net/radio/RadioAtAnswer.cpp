/*
 * Turns one AT answer line into an at::Answer by first dropping the trailing CR and LF bytes, then
 * sorting the line into OK, ERROR, a register line or text. A register line has its values read by
 * Number as fixed-point millionths, so "434.5250" becomes 434525000. WholeValue then takes a whole
 * number back out of a parsed register answer.
 */
#include "net/radio/RadioAtAnswer.h"

namespace at {

namespace {

constexpr int64_t kMicro = 1000000;
constexpr int64_t kWholeMax = 2000000000;
constexpr uint32_t kFractionDigits = 6;
constexpr uint32_t kRegisterDigits = 3;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One decimal number at text[at..end): optional '-', digits, optional '.'
// and up to six fraction digits (further ones are dropped).
bool Number(const char* text, uint32_t end, uint32_t& at, int64_t& micro) {
  bool negative = false;
  if (at < end && text[at] == '-') {
    negative = true;
    ++at;
  }
  int64_t whole = 0;
  uint32_t digits = 0;
  while (at < end && IsDigit(text[at])) {
    whole = whole * 10 + (text[at++] - '0');
    // The limit is checked after each digit, so whole never exceeds 2e9 before the next multiply,
    // and whole * kMicro stays within int64.
    if (whole > kWholeMax) return false;
    ++digits;
  }
  int64_t fraction = 0;
  int64_t scale = kMicro;
  if (at < end && text[at] == '.') {
    ++at;
    uint32_t taken = 0;
    while (at < end && IsDigit(text[at])) {
      if (taken < kFractionDigits) {
        scale /= 10;
        // For "434.525", scale goes 100000, 10000, 1000, so fraction is 525000 and micro is
        // 434525000.
        fraction += (text[at] - '0') * scale;
        ++taken;
      }
      ++at;
      // Fraction digits count too, so ".5" is accepted with whole 0, while a lone "-" or "." fails
      // the check below.
      ++digits;
    }
  }
  if (digits == 0) return false;
  micro = whole * kMicro + fraction;
  if (negative) micro = -micro;
  return true;
}

}  // namespace

bool ParseAnswer(const char* line, uint32_t length, Answer& out) {
  out = Answer{};
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
  if (length == 0) {
    out.kind = AnswerKind::kText;
    return true;
  }
  if (line[0] == 'O' && (length == 1 || line[1] == 'K')) {
    out.kind = AnswerKind::kOk;
    return true;
  }
  if (line[0] == 'E' && (length == 1 || (length >= 5 && line[1] == 'R' && line[2] == 'R' && line[3] == 'O' && line[4] == 'R'))) {
    out.kind = AnswerKind::kError;
    return true;
  }
  // "S" + 1 to 3 digits + "=": a register; anything else is a text.
  uint32_t at = 1;
  uint32_t reg = 0;
  while (at < length && at <= kRegisterDigits && IsDigit(line[at])) reg = reg * 10 + static_cast<uint32_t>(line[at++] - '0');
  // "S=5", a line without '=', or four register digits such as "S1234=5" (the fourth digit is not
  // '=') are all text.
  if (line[0] != 'S' || at == 1 || at >= length || line[at] != '=') {
    out.kind = AnswerKind::kText;
    return true;
  }
  out.kind = AnswerKind::kRegister;
  out.reg = static_cast<uint16_t>(reg);
  ++at;
  for (;;) {
    // A seventeenth value refuses the line instead of writing past micro.
    if (out.count >= kMaxValues) return false;
    if (!Number(line, length, at, out.micro[out.count])) return false;
    ++out.count;
    if (at == length) return true;
    if (line[at] == ' ') {
      while (at < length && line[at] == ' ') ++at;
      if (at == length) return true;
      continue;
    }
    // A unit closes the line.
    if (length - at == 3 && line[at] == 'd' && line[at + 1] == 'B' && line[at + 2] == 'm') {
      // "S230=-87dBm": Number stops at 'd' with micro -87000000, and exactly "dBm" must remain.
      out.dBm = true;
      return true;
    }
    return false;
  }
}

bool WholeValue(const Answer& answer, uint32_t index, int32_t& value) {
  if (answer.kind != AnswerKind::kRegister || index >= answer.count) return false;
  const int64_t micro = answer.micro[index];
  // A fractional value such as 434.5 is refused; -87dBm gives -87. Wholes are capped at 2e9, so
  // the cast fits int32.
  if (micro % kMicro != 0) return false;
  value = static_cast<int32_t>(micro / kMicro);
  return true;
}

}  // namespace at
