// The "$GPALM" series.
#include "output/AlmanacSentence.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <new>

#include "config/ReceiverHooks.h"
#include "gnss/NavRecords.h"
#include "gnss/SatTables.h"
#include "output/GnssOutTask.h"
#include "output/NmeaBuffer.h"
#include "output/OutputMessage.h"

namespace {

// Compared with config::ReceiverModelCode(); on a match, the sentences print each entry's stored
// week.
constexpr uint32_t kHandheldModel = 3;

// The GPS almanac record's body, by byte offset: the f32 values travel as
// their u32 bit patterns, the f64 values as their u64 ones.
double F32At(const CGNSSRecordSAL& record, size_t offset) {
  // bit_cast reinterprets the low 32 bits as a float rather than converting the integer:
  // 0x3F800000 reads as 1.0.
  return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(record.FieldAt(offset))));
}
double F64At(const CGNSSRecordSAL& record, size_t offset) { return std::bit_cast<double>(record.FieldAt(offset)); }

class CAlmSentence : public CStandardSentence {
 public:
  CAlmSentence() : CStandardSentence(kOutAlm, "ALM") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    // Clearing the table first means that, with no satellite tables, the build prints the ",0"
    // sentence.
    m_table = CGpsAlmanacTable{};
    if (const CGNSSSatTables* tables = GnssOutSatTables()) RefreshAlmanacTable(*tables, m_table);
    return AppendAlmanacSentences(context, m_table, config::ReceiverModelCode() == kHandheldModel);
  }

 private:
  CGpsAlmanacTable m_table;  // kept with the object: no allocation per output
};

// A value times its scale, rounded in magnitude (|v| x scale + 0.5,
// truncated); a negative one as the two's complement cut to `digits`.
uint32_t Scaled(double value, double scale, uint32_t digits) {
  // The mask keeps 4 bits per hex digit: 4 digits give 0xFFFF, and 8 or more keep all 32 bits.
  const uint32_t mask = digits >= 8 ? 0xFFFFFFFFu : (1u << (4 * digits)) - 1u;
  const double magnitude = std::fabs(value) * scale + 0.5;
  // Beyond 32 bits (a corrupt entry) the field keeps its low digits.
  const uint64_t whole = std::isfinite(magnitude) && magnitude < 1.8e19 ? static_cast<uint64_t>(magnitude) : 0;
  const auto bits = static_cast<uint32_t>(whole);
  // Example: an eccentricity of 0.01 at 2^21 gives 20972.02, so 0x51EC. An af0 of -1e-5 at 2^20
  // gives 10, which is negated to 0xFFFFFFF6 and masked to 3 digits as FF6.
  return (value < 0.0 ? ~bits + 1u : bits) & mask;
}

uint32_t End(CNmeaOutputContext& context) {
  CNmeaBuffer& buffer = context.m_buffer;
  if (context.m_checksum != 0 && NmeaBufferAppendChecksum(buffer) != 0) return kNmeaBufferFull;
  return NmeaBufferAppendString(buffer, "\r\n");
}

}  // namespace

uint32_t AppendAlmanacSentences(CNmeaOutputContext& context, const CGpsAlmanacTable& table, bool storedWeek) {
  CNmeaBuffer& buffer = context.m_buffer;
  uint32_t total = 0;
  // The total is counted first because every sentence carries it.
  for (const CGpsAlmanacEntry& e : table.entries) total += e.valid ? 1 : 0;
  if (total == 0) {
    // Completes the sentence the caller began, with nothing else in it.
    if (NmeaBufferAppendString(buffer, ",0") != 0) return kNmeaBufferFull;
    return End(context);
  }
  uint32_t number = 0;
  for (const CGpsAlmanacEntry& e : table.entries) {
    if (!e.valid) continue;
    ++number;
    if (number > 1) {
      if (NmeaBufferAppendChar(buffer, '$') != 0) return kNmeaBufferFull;
      // The checksum starts after the '$', so it covers the new sentence from "GPALM" on.
      buffer.m_checksumStart = buffer.m_used;
      if (NmeaBufferAppendString(buffer, "GPALM") != 0) return kNmeaBufferFull;
    }
    char text[128];
    // Satellite index 0-31 prints as 1-32. The inclination field is the offset from 0.3
    // semicircles, and the scale 2^-12 puts toa in units of 4096 s.
    const int n = std::snprintf(
        text, sizeof text, ",%u,%u,%02u,%u,%02X,%04X,%02X,%04X,%04X,%06X,%06X,%06X,%06X,%03X,%03X", total, number,
        e.satelliteIndex + 1u, storedWeek ? e.storedWeek : e.timeWeek,
        static_cast<unsigned>(e.health), Scaled(e.eccentricity, std::ldexp(1.0, 21), 4),
        Scaled(e.toa, std::ldexp(1.0, -12), 2), Scaled(e.inclination - 0.3, std::ldexp(1.0, 19), 4),
        Scaled(e.rateOfRightAscension, std::ldexp(1.0, 38), 4), Scaled(e.sqrtA, std::ldexp(1.0, 11), 6),
        Scaled(e.argumentOfPerigee, std::ldexp(1.0, 23), 6), Scaled(e.rightAscension, std::ldexp(1.0, 23), 6),
        Scaled(e.meanAnomaly, std::ldexp(1.0, 23), 6), Scaled(e.af0, std::ldexp(1.0, 20), 3),
        Scaled(e.af1, std::ldexp(1.0, 38), 3));
    // Output too long for text is reported as a full buffer.
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return kNmeaBufferFull;
    if (NmeaBufferAppendString(buffer, text) != 0 || End(context) != 0) return kNmeaBufferFull;
  }
  // Every valid entry fitted.
  return 0;
}

void RefreshAlmanacTable(const CGNSSSatTables& tables, CGpsAlmanacTable& table) {
  for (uint8_t index = 0; index < 32; ++index) {
    CGpsAlmanacEntry& e = table.entries[index];
    // Each slot is cleared before the fetch, so a failed fetch leaves it invalid.
    e = CGpsAlmanacEntry{};
    CGNSSRecordSAL record;
    if (tables.GetGpsRecord(index, record, 0) != CGNSSStatusOk) continue;
    e.valid = true;
    e.satelliteIndex = static_cast<uint8_t>(record.FieldAt(0));
    e.health = static_cast<uint8_t>(record.FieldAt(2));
    // f32 fields take 4 bytes of the body and f64 fields take 8, hence the offsets 20 to 44 in
    // steps of 8.
    e.eccentricity = F32At(record, 4);
    e.toa = static_cast<double>(record.FieldAt(8));
    e.inclination = F32At(record, 12);
    e.rateOfRightAscension = F32At(record, 16);
    e.sqrtA = F64At(record, 20);
    e.rightAscension = F64At(record, 28);
    e.argumentOfPerigee = F64At(record, 36);
    e.meanAnomaly = F64At(record, 44);
    e.af0 = F32At(record, 52);
    e.af1 = F32At(record, 56);
    e.storedWeek = static_cast<uint32_t>(record.FieldAt(60));
    e.timeWeek = record.m_time.m_week;
  }
}

std::unique_ptr<COutputMessage> CreateAlmanacSentence() {
  // nothrow new gives null when allocation fails, and that is returned as an empty pointer.
  return std::unique_ptr<COutputMessage>(new (std::nothrow) CAlmSentence());
}
