// The board data decoders on arbitrary bytes: the first byte picks the
// decoder, the rest is the message. A decoded record must build again into
// a message that decodes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gnss/Measurement.h"
#include "gnss/NavRecords.h"

namespace {

template <class Record>
void Sentence(const uint8_t* data, size_t size) {
  Record record;
  // A parse failure is not a fault; only records that parse must survive a round trip.
  if (record.Parse(data, size) != CGNSSStatusOk) return;
  // The output buffer is sized to the record's own fixed length.
  std::vector<uint8_t> out(Record::Length());
  if (record.Build(out.data(), out.size()) != CGNSSStatusOk) __builtin_trap();
  Record again;
  // The trap fires if the record cannot build, or if the built bytes do not parse again.
  if (again.Parse(out.data(), out.size()) != CGNSSStatusOk) __builtin_trap();
}

void Mpc(const uint8_t* data, size_t size) {
  CGNSSMeasurement m;
  uint8_t tag = 0;
  // The tag that DecodeMPC reports is passed back to the encoder and to the second decode.
  if (m.DecodeMPC(data, size, tag) != CGNSSStatusOk) return;
  uint8_t out[CGNSSMeasurement::kMpcLength];
  if (m.EncodeMPC(out, sizeof out, tag) != CGNSSStatusOk) __builtin_trap();
  CGNSSMeasurement again;
  if (again.DecodeMPC(out, sizeof out, tag) != CGNSSStatusOk) __builtin_trap();
}

void Compact(uint8_t flags, const uint8_t* data, size_t size) {
  const uint8_t* cursor = data;
  const uint8_t* end = data + size;
  CGNSSMeasurement m;
  size_t length = 0;
  // Bit 3 of flags selects 'r' or 'c', and bits 0 to 2 go in as the three booleans; decoding
  // repeats until a call fails.
  while (m.DecodeCompact(cursor, end, (flags & 8) ? 'r' : 'c', flags & 1, flags & 2, flags & 4, length) ==
         CGNSSStatusOk) {
    // Each success must leave the cursor within the input and report a nonzero length, so the loop
    // cannot pass the end or spin without progress.
    if (cursor > end || length == 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  ++data;
  --size;
  // The selector both picks the decoder and supplies the compact flags; for example, 80 gives 80 %
  // 9 = 8 (compact) and flags 80 / 9 = 8, so the 'r' mode is used with the three booleans off.
  switch (selector % 9) {
    case 0: Mpc(data, size); break;
    case 1: Sentence<CGNSSRecordSNW>(data, size); break;
    case 2: Sentence<CGNSSRecordSAW>(data, size); break;
    case 3: Sentence<CGNSSRecordION>(data, size); break;
    case 4: Sentence<CGNSSRecordSNV>(data, size); break;
    case 5: Sentence<CGNSSRecordSAL>(data, size); break;
    case 6: Sentence<CGNSSRecordSNG>(data, size); break;
    case 7: Sentence<CGNSSRecordSAG>(data, size); break;
    default: Compact(static_cast<uint8_t>(selector / 9), data, size); break;
  }
  return 0;
}
