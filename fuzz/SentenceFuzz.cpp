// Parses arbitrary lines and checks the record's invariants.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "IO/command/CommandRecord.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Accepts only statuses 0, 6, 15 and 21. On success, fields past fieldCount must be null, and a
// non-null field must point into line at a non-empty text.
void CheckRecord(const CommandRecord& r, CommandStatus status) {
  Check(status == 0 || status == 6 || status == 15 || status == 21);
  Check(r.line[sizeof r.line - 1] == '\0');
  if (status != 0) return;
  Check(r.commandClass >= 1 && r.commandClass <= 3);
  Check(r.keyword[0] != '\0' && std::strlen(r.keyword) <= 7);
  Check(r.fieldCount <= (r.commandClass == 2 && r.mode == 1 ? 49 : 48));
  for (uint32_t i = 0; i < kCommandFieldsMax; ++i) {
    const char* f = r.fields[i];
    if (i >= r.fieldCount) {
      Check(f == nullptr);
    } else if (f != nullptr) {
      Check(f >= r.line && f < r.line + sizeof r.line && *f != '\0');
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The text is capped at 1000 bytes, and an embedded NUL ends what ParseSentence sees.
  const std::string text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 1000));
  CommandRecord record;
  InitCommandRecord(record);
  CheckRecord(record, ParseSentence(record, text.c_str(), 'A'));
  const CommandRecord copy = record;
  // Parses again with 'G' into the same record, without InitCommandRecord in between.
  CheckRecord(copy, ParseSentence(record, text.c_str(), 'G'));
  return 0;
}
