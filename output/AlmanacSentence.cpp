// The "$GPALM" series.
#include "output/AlmanacSentence.h"

#include <cmath>
#include <cstdio>

#include "output/NmeaBuffer.h"

namespace {

// A value times its scale, rounded in magnitude (|v| x scale + 0.5,
// truncated); a negative one as the two's complement cut to `digits`.
uint32_t Scaled(double value, double scale, uint32_t digits) {
  const uint32_t mask = digits >= 8 ? 0xFFFFFFFFu : (1u << (4 * digits)) - 1u;
  const double magnitude = std::fabs(value) * scale + 0.5;
  // Beyond 32 bits (a corrupt entry) the field keeps its low digits.
  const uint64_t whole = std::isfinite(magnitude) && magnitude < 1.8e19 ? static_cast<uint64_t>(magnitude) : 0;
  const auto bits = static_cast<uint32_t>(whole);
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
  for (const CGpsAlmanacEntry& e : table.entries) total += e.valid ? 1 : 0;
  if (total == 0) {
    if (NmeaBufferAppendString(buffer, ",0") != 0) return kNmeaBufferFull;
    return End(context);
  }
  uint32_t number = 0;
  for (const CGpsAlmanacEntry& e : table.entries) {
    if (!e.valid) continue;
    ++number;
    if (number > 1) {
      if (NmeaBufferAppendChar(buffer, '$') != 0) return kNmeaBufferFull;
      buffer.m_checksumStart = buffer.m_used;
      if (NmeaBufferAppendString(buffer, "GPALM") != 0) return kNmeaBufferFull;
    }
    char text[128];
    const int n = std::snprintf(
        text, sizeof text, ",%u,%u,%02u,%u,%02X,%04X,%02X,%04X,%04X,%06X,%06X,%06X,%06X,%03X,%03X", total, number,
        e.satelliteIndex + 1u, storedWeek ? e.storedWeek : e.timeWeek,
        static_cast<unsigned>(e.health), Scaled(e.eccentricity, std::ldexp(1.0, 21), 4),
        Scaled(e.toa, std::ldexp(1.0, -12), 2), Scaled(e.inclination - 0.3, std::ldexp(1.0, 19), 4),
        Scaled(e.rateOfRightAscension, std::ldexp(1.0, 38), 4), Scaled(e.sqrtA, std::ldexp(1.0, 11), 6),
        Scaled(e.argumentOfPerigee, std::ldexp(1.0, 23), 6), Scaled(e.rightAscension, std::ldexp(1.0, 23), 6),
        Scaled(e.meanAnomaly, std::ldexp(1.0, 23), 6), Scaled(e.af0, std::ldexp(1.0, 20), 3),
        Scaled(e.af1, std::ldexp(1.0, 38), 3));
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return kNmeaBufferFull;
    if (NmeaBufferAppendString(buffer, text) != 0 || End(context) != 0) return kNmeaBufferFull;
  }
  return 0;
}
