// Parses a line and converts its arguments with an arbitrary format: the
// input is the format, a line feed, then the sentence.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "IO/command/ArgParser.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), std::min<size_t>(size, 1000));
  const size_t split = input.find('\n');
  if (split == std::string::npos) return 0;
  const std::string format = input.substr(0, split);
  const std::string line = input.substr(split + 1);
  CommandRecord record;
  if (ParseSentence(record, line.c_str(), 'A') != 0) return 0;
  CGNSSValue values[kCommandFieldsMax];
  for (uint32_t first = 0; first < 2; ++first) {
    const CommandStatus status = ParseArgs(record, format.c_str(), values, first);
    Check(status == 0 || status == 1 || status == 6);
    for (const CGNSSValue& v : values) {
      if (v.status == 0 && v.Letter() == 's') {
        Check(v.value.s >= record.line && v.value.s < record.line + sizeof record.line);
      }
    }
  }
  return 0;
}
