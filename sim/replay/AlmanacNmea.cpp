/*
 * Builds the reply to an almanac query as $GPALM text. GpsAlmanacSeries writes each SalSentence's
 * count, index, satellite, week and health in plain form, and AlmanacHex turns each scaled orbit
 * and clock value into a fixed-width hex field. Framed then wraps each body with "$", a checksum
 * and CR LF, and the framed sentences are joined in input order.
 */
#include "sim/replay/AlmanacNmea.h"

#include <cmath>
#include <cstdio>

namespace sim {

namespace {

constexpr double kInclinationReference = 0.3;  // semicircles

// The checksum XORs every body byte; the leading "$" is added afterwards, so it is not included.
// It prints as two uppercase hex digits, so a body whose bytes XOR to 10 ends in "*0A\r\n".
std::string Framed(const std::string& body) {
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

}  // namespace

std::string AlmanacHex(double value, double lsb, int digits) {
  // Rounding the magnitude makes negative values round like positive ones. For example, 2.6 lsb
  // and -2.6 lsb both give 3 units.
  const double units = std::floor(std::fabs(value) / lsb + 0.5);
  // The mask keeps the low 4*digits bits, so 4 digits gives 0xFFFF. The shift needs digits below
  // 16.
  const uint64_t mask = (uint64_t{1} << (4 * digits)) - 1;
  // A magnitude too large for 64 bits becomes the mask, which prints as all F digits.
  uint64_t word = units < 18446744073709551615.0 ? static_cast<uint64_t>(units) : mask;
  // This negates in two's complement: -1 lsb with 4 digits becomes FFFF after masking.
  if (value < 0.0) word = ~word + 1;
  char text[20];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(word & mask));
  return text;
}

std::string GpsAlmanacSeries(std::span<const SalSentence> almanac) {
  std::string out;
  const std::size_t total = almanac.size();
  for (std::size_t i = 0; i < total; ++i) {
    const SalSentence& s = almanac[i];
    char head[96];
    std::snprintf(head, sizeof head, "GPALM,%zu,%zu,%02u,%u,%02X", total, i + 1, static_cast<unsigned>(s.prn),
                  static_cast<unsigned>(s.almanacWeek), static_cast<unsigned>(s.health & 0xFF));
    std::string body = head;
    const struct {
      double value, lsb;
      int digits;
    } fields[] = {
        {static_cast<double>(s.e), std::ldexp(1.0, -21), 4},
        {static_cast<double>(s.toa), 4096.0, 2},
        {static_cast<double>(s.i0) - kInclinationReference, std::ldexp(1.0, -19), 4},
        {static_cast<double>(s.omegaDot), std::ldexp(1.0, -38), 4},
        {s.sqrtA, std::ldexp(1.0, -11), 6},
        {s.omega, std::ldexp(1.0, -23), 6},
        {s.omega0, std::ldexp(1.0, -23), 6},
        {s.m0, std::ldexp(1.0, -23), 6},
        {static_cast<double>(s.af0), std::ldexp(1.0, -20), 3},
        {static_cast<double>(s.af1), std::ldexp(1.0, -38), 3},
    };
    for (const auto& f : fields) body += "," + AlmanacHex(f.value, f.lsb, f.digits);
    out += Framed(body);
  }
  return out;
}

}  // namespace sim
