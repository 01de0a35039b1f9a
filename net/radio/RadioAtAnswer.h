// The answer lines of the AT-command radios (KDL, LFE, LFA): "OK", "ERROR",
// a register "S<n>=<values>" with up to 16 blank-separated decimal values and
// an optional unit ("S200=434.5250 434.5500", "S230=-87dBm"), or a free text
// (the version). Parsing is allocation-free and bounded: a longer or
// malformed register line is refused, never written past the value array.
#pragma once

#include <cstdint>

namespace at {

inline constexpr uint32_t kMaxValues = 16;

enum class AnswerKind : uint8_t { kOk, kError, kRegister, kText };

struct Answer {
  AnswerKind kind = AnswerKind::kText;
  uint16_t reg = 0;       // register number of a register line
  uint8_t count = 0;      // values in `micro`
  bool dBm = false;       // the value carried the unit "dBm"
  // Each value in millionths (a frequency in MHz thus reads in Hz).
  int64_t micro[kMaxValues] = {};
};

// Parses one answer line (its CR LF, if any, ends it). False for a register
// line that is malformed: no value, a bad number, more than 16 values, a
// value beyond +-2e9 or an unknown unit.
bool ParseAnswer(const char* line, uint32_t length, Answer& out);

// A whole value of a register line (its millionths divisible by 1e6).
bool WholeValue(const Answer& answer, uint32_t index, int32_t& value);

}  // namespace at
