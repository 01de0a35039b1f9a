// The typed argument parser of the keyword handlers.
//
// A handler describes its arguments with a short format (CommandArgFormat):
// items separated by commas, optionally ended by "*".
//   - A literal item ("TRACE", "OFF") must equal the whole field in its place.
//   - A conversion item: "%", any "+"/"-", any digits and ".", an optional
//     "l" (all ignored), the type letter (u, i, f, c, s, G longitude, L
//     latitude, H height, T time of day), an optional width (08, 16, 32, 64)
//     and an optional radix letter (d, x).
//   - A final "*" repeats the last conversion over every remaining field.
// Each item converts one argument field into one CGNSSValue slot; an empty
// field leaves its slot with status 24 (not given). Items after the last
// field are not looked at, so a format also describes optional trailing
// arguments.
#pragma once

#include <cstdint>
#include <span>

#include "IO/command/CommandRecord.h"
#include "config/Value.h"

using CommandArgFormat = const char*;

// The code of one conversion: type letter in the top byte, radix letter (or 0)
// in the second byte, width in the low 16 bits ("%u16x": 'u' << 24 | 'x' << 16 | 16).
constexpr uint32_t ArgTypeCode(char letter, uint32_t width, char radix = 0) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(letter)) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(radix)) << 16) | (width & 0xFFFFu);
}

// Converts the record's argument fields from index `first` on into `values`,
// one slot per item and per repeated field. Returns 0 when the format matched;
// 1 when the format is malformed, names an unsupported conversion or needs
// more slots than `values` holds; 6 when a field does not fit (a literal
// differs or is missing, a value is out of range or not fully numeric).
// Text values point into the record.
CommandStatus ParseArgs(const CommandRecord& record, CommandArgFormat format, std::span<CGNSSValue> values,
                        uint32_t first = 0);

// Converts one field. Returns 0 (value filled, status 0), 6 (text refused;
// value status 6), 24 (null field: value status 24) or 1 (unsupported type
// code; value status 6).
CommandStatus ConvertField(uint32_t typeCode, const char* text, CGNSSValue& value);
