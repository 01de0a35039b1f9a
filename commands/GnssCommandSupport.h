// Helpers shared by the GNSS, antenna and engine keyword handlers.
#pragma once

#include <cstdint>

#include "IO/command/CommandRecord.h"
#include "config/Value.h"

namespace gnsscmd {

// The receiver's model type (1, 2 or 3).
uint32_t Model();

// True when a text may be forwarded inside one field of a board sentence: no
// comma, double quote, '*' or byte below 0x20 (such a text would add fields or
// sentences to what the board reads).
bool IsForwardableText(const char* text);

// Formats "<sentence>\r\n", writes it to port 'G' and logs
// "Send to GNSS : <sentence>". False when there is no board stream or the
// sentence does not fit.
bool SendToBoard(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when the parser filled the value (a field was given and fits).
inline bool Given(const CGNSSValue& value) { return value.status == CGNSSStatusOk; }

// True when the record is a query with no field.
inline bool IsPlainQuery(const CommandRecord& record) {
  return record.mode == kCommandModeQuery && record.fieldCount == 0;
}

}  // namespace gnsscmd
