// Arbitrary bytes from the modem device through the result-line reader, fed
// in two reads split at the first byte's value: every line fits the buffer,
// has no line end inside and every byte is taken.
#include <cstdint>
#include <cstdlib>

#include "platform/ModemLines.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void FeedAll(platform::ModemLineReader& reader, const char* data, size_t size) {
  size_t used = 0;
  while (used < size) {
    platform::ModemLine line;
    bool complete = false;
    const size_t took = reader.Feed(data + used, size - used, &line, &complete);
    Check(took > 0 && took <= size - used);
    used += took;
    if (!complete) continue;
    Check(line.text.size() <= platform::ModemLineReader::kMaxLine);
    for (char c : line.text) Check(c != '\r' && c != '\n');
    (void)platform::DisconnectReason(line.kind, true);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto* bytes = reinterpret_cast<const char*>(data);
  const size_t split = data[0] % size;
  platform::ModemLineReader reader;
  FeedAll(reader, bytes, split);
  FeedAll(reader, bytes + split, size - split);
  return 0;
}
