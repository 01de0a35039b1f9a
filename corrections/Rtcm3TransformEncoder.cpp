// Encoders of the transformation messages 1021, 1022 and 1023.
#include "corrections/Rtcm3TransformEncoder.h"

#include <cmath>
#include <cstring>

#include "corrections/Crc24q.h"

namespace {

constexpr double kSecondsPerDegree = 3600.0;
constexpr double kOriginHelmert = 2.0;        // arcsec, DF152-DF155
constexpr double kMillimetre = 0.001;         // m
constexpr double kRotation = 0.00002;         // arcsec, DF159-DF161
constexpr double kScale = 0.00001;            // ppm, DF162
constexpr double kOriginGrid = 0.5;           // arcsec, DF192-DF195
constexpr double kMeanAngle = 0.001;          // arcsec, DF196 DF197
constexpr double kMeanHeight = 0.01;          // m, DF198
constexpr double kResidualAngle = 0.00003;    // arcsec, DF199 DF200
// MJD of GPS week 0, day 0; GpsModifiedJulianDay adds whole days to it.
constexpr uint32_t kMjdOfGpsEpoch = 44244;    // 1980-01-06
constexpr size_t kHeaderBytes = 3;
constexpr size_t kCrcBytes = 3;
constexpr size_t kMaxNameLength = 31;         // a 5-bit count

// MSB-first field writer over a fixed span; any field that does not fit its
// width or the span marks the whole message bad.
class FieldWriter {
 public:
  // The span is zeroed because Put only ORs in 1 bits. Zero bits and the padding after the last
  // field rely on this.
  FieldWriter(uint8_t* out, size_t bytes) : m_out(out), m_bits(bytes * 8) { std::memset(out, 0, bytes); }

  // The width < 64 guard avoids a shift by the full 64-bit width. Any value with bits above width
  // marks the message bad, and Put then writes nothing.
  void Unsigned(uint64_t value, uint32_t width) {
    if (width < 64 && (value >> width) != 0) m_bad = true;
    Put(value, width);
  }
  // Accepts the two's complement range: for width 19 that is -262144 to 262143. Casting to
  // uint64_t and writing the low width bits gives the two's complement pattern.
  void Signed(int64_t value, uint32_t width) {
    const int64_t limit = int64_t{1} << (width - 1);
    if (value < -limit || value >= limit) m_bad = true;
    Put(static_cast<uint64_t>(value), width);
  }
  // value / resolution, rounded to the nearest step.
  void SignedScaled(double value, double resolution, uint32_t width) { Signed(Round(value / resolution), width); }
  // Negative inputs mark the message bad. The 0 passed on is never written, because Put returns
  // once bad is set.
  void UnsignedScaled(double value, double resolution, uint32_t width) {
    const int64_t steps = Round(value / resolution);
    if (steps < 0) m_bad = true;
    Unsigned(static_cast<uint64_t>(steps < 0 ? 0 : steps), width);
  }
  // Writes a 5-bit length followed by one byte per character. A name over 31 characters is marked
  // bad before any byte is written, and the loop stops as soon as bad is set.
  void Text(const char* text) {
    const size_t n = std::strlen(text);
    if (n > kMaxNameLength) m_bad = true;
    Unsigned(n, 5);
    for (size_t i = 0; i < n && !m_bad; ++i) Unsigned(static_cast<uint8_t>(text[i]), 8);
  }
  bool Bad() const { return m_bad; }
  // Rounds the written bits up to whole bytes, so 100 bits give 13 bytes. The trailing pad bits
  // are zero from the constructor's memset.
  size_t Bytes() const { return (m_at + 7) / 8; }

 private:
  // Rejects NaN, infinities and magnitudes above 9e15. That bound stays below 2^53, so every
  // accepted value is an exact integer in a double and llround is defined.
  int64_t Round(double v) {
    if (!std::isfinite(v) || std::fabs(v) > 9.0e15) {
      m_bad = true;
      return 0;
    }
    return std::llround(v);
  }
  // Writes the value MSB-first at bit cursor m_at. Bit m_at lands in byte m_at / 8 under mask 0x80
  // >> (m_at % 8), so m_at = 10 sets 0x20 in byte 1. Nothing is written once bad is set or the
  // field would pass the end of the span.
  void Put(uint64_t value, uint32_t width) {
    if (m_bad) return;
    if (m_at + width > m_bits) {
      m_bad = true;
      return;
    }
    for (uint32_t i = width; i-- > 0; ++m_at) {
      if ((value >> i) & 1u) m_out[m_at / 8] |= static_cast<uint8_t>(0x80u >> (m_at % 8));
    }
  }
  uint8_t* m_out;
  size_t m_bits;
  size_t m_at = 0;
  bool m_bad = false;
};

// Closes the frame around a payload of `payload` bytes already at out + 3.
size_t Frame(uint8_t* out, size_t payload, size_t store) {
  // The frame must be strictly shorter than the store, as the header requires. Byte 1 holds the
  // top two length bits and leaves its other six bits zero.
  const size_t total = kHeaderBytes + payload + kCrcBytes;
  if (total >= store) return 0;
  out[0] = 0xD3;
  out[1] = static_cast<uint8_t>((payload >> 8) & 0x03u);
  out[2] = static_cast<uint8_t>(payload);
  // The CRC covers the three header bytes and the payload, and is appended as three bytes, most
  // significant first.
  const uint32_t crc = Crc24q(out, kHeaderBytes + payload);
  out[kHeaderBytes + payload] = static_cast<uint8_t>(crc >> 16);
  out[kHeaderBytes + payload + 1] = static_cast<uint8_t>(crc >> 8);
  out[kHeaderBytes + payload + 2] = static_cast<uint8_t>(crc);
  return total;
}

}  // namespace

size_t EncodeRtcm3Helmert(const Rtcm3HelmertParams& p, bool rotationPoint, uint8_t* out, size_t store) {
  // The store must exceed the six header and CRC bytes before the subtraction below. The writer
  // then fails on any payload that does not fit the remaining span. A payload that fills the span
  // exactly gives a total equal to store, which Frame also rejects.
  if (out == nullptr || store <= kHeaderBytes + kCrcBytes) return 0;
  FieldWriter w(out + kHeaderBytes, store - kHeaderBytes - kCrcBytes);
  // A single flag selects the message number and whether the DF163 to DF165 rotation point is
  // written.
  w.Unsigned(rotationPoint ? 1022 : 1021, 12);                                    // DF002
  w.Text(p.sourceName);                                                            // DF143, DF144
  w.Text(p.targetName);                                                            // DF145, DF146
  w.Unsigned(p.systemId, 8);                                                       // DF147
  w.Unsigned(p.transformation, 10);                                                // DF148
  w.Unsigned(p.plateNumber, 5);                                                    // DF149
  w.Unsigned(p.computation, 4);                                                    // DF150
  w.Unsigned(p.heightIndicator, 2);                                                // DF151
  // The origin is sent in 2-arcsec steps. For example, 52.5 degrees gives 189000 arcsec, or 94500
  // steps, inside the 19-bit range of ±262144.
  w.SignedScaled(p.latitudeOrigin * kSecondsPerDegree, kOriginHelmert, 19);        // DF152
  w.SignedScaled(p.longitudeOrigin * kSecondsPerDegree, kOriginHelmert, 20);       // DF153
  // Extensions are unsigned, so a negative extension marks the message bad and the encoder returns
  // 0.
  w.UnsignedScaled(p.nsExtension * kSecondsPerDegree, kOriginHelmert, 14);         // DF154
  w.UnsignedScaled(p.ewExtension * kSecondsPerDegree, kOriginHelmert, 14);         // DF155
  w.SignedScaled(p.dx, kMillimetre, 23);                                           // DF156
  w.SignedScaled(p.dy, kMillimetre, 23);                                           // DF157
  w.SignedScaled(p.dz, kMillimetre, 23);                                           // DF158
  w.SignedScaled(p.rx, kRotation, 32);                                             // DF159
  w.SignedScaled(p.ry, kRotation, 32);                                             // DF160
  w.SignedScaled(p.rz, kRotation, 32);                                             // DF161
  w.SignedScaled(p.scale, kScale, 25);                                             // DF162
  if (rotationPoint) {
    w.SignedScaled(p.xp, kMillimetre, 35);                                         // DF163
    w.SignedScaled(p.yp, kMillimetre, 35);                                         // DF164
    w.SignedScaled(p.zp, kMillimetre, 35);                                         // DF165
  }
  // The semi-axis fields are counted in 1 mm steps; negative values mark the message bad.
  w.UnsignedScaled(p.as, kMillimetre, 24);                                         // DF166
  w.UnsignedScaled(p.bs, kMillimetre, 25);                                         // DF167
  w.UnsignedScaled(p.at, kMillimetre, 24);                                         // DF168
  w.UnsignedScaled(p.bt, kMillimetre, 25);                                         // DF169
  w.Unsigned(p.horizontalQuality, 3);                                              // DF214
  w.Unsigned(p.verticalQuality, 3);                                                // DF215
  // A single bad field anywhere discards the whole message, and nothing is framed.
  if (w.Bad()) return 0;
  return Frame(out, w.Bytes(), store);
}

size_t EncodeRtcm3Grid1023(const Rtcm3GridParams& p, uint8_t* out, size_t store) {
  // The payload length is fixed at 73 bytes. Frame still needs store above 79, which
  // kRtcm1023Store (80) meets.
  if (out == nullptr || store < kHeaderBytes + kRtcm1023PayloadBytes + kCrcBytes) return 0;
  FieldWriter w(out + kHeaderBytes, kRtcm1023PayloadBytes);
  w.Unsigned(1023, 12);                                                            // DF002
  w.Unsigned(p.systemId, 8);                                                       // DF147
  w.Unsigned(p.horizontalShift, 1);                                                // DF190
  w.Unsigned(p.verticalShift, 1);                                                  // DF191
  // The grid origin uses 0.5-arcsec steps, while nsGrid and ewGrid below are already in arcsec and
  // are not multiplied.
  w.SignedScaled(p.latitudeOrigin * kSecondsPerDegree, kOriginGrid, 21);           // DF192
  w.SignedScaled(p.longitudeOrigin * kSecondsPerDegree, kOriginGrid, 22);          // DF193
  w.UnsignedScaled(p.nsGrid, kOriginGrid, 12);                                     // DF194
  w.UnsignedScaled(p.ewGrid, kOriginGrid, 12);                                     // DF195
  w.SignedScaled(p.meanLatitude, kMeanAngle, 8);                                   // DF196
  w.SignedScaled(p.meanLongitude, kMeanAngle, 8);                                  // DF197
  w.SignedScaled(p.meanHeight, kMeanHeight, 15);                                   // DF198
  // All 16 residual triples are always written at 27 bits each. This brings the payload to 578
  // bits, which fits in 73 bytes.
  for (const Rtcm3GridResidualParams& r : p.residuals) {
    w.SignedScaled(r.latitude, kResidualAngle, 9);                                 // DF199
    w.SignedScaled(r.longitude, kResidualAngle, 9);                                // DF200
    w.SignedScaled(r.height, kMillimetre, 9);                                      // DF201
  }
  w.Unsigned(p.horizontalInterpolation, 2);                                        // DF212
  w.Unsigned(p.verticalInterpolation, 2);                                          // DF213
  w.Unsigned(p.horizontalQuality, 3);                                              // DF216
  w.Unsigned(p.verticalQuality, 3);                                                // DF217
  w.Unsigned(p.modifiedJulianDay, 16);                                             // DF051
  if (w.Bad()) return 0;
  // Frames the fixed length rather than w.Bytes(); the six padding bits after DF051 are zero from
  // the writer's memset.
  return Frame(out, kRtcm1023PayloadBytes, store);
}

// Whole days of the time of week are added to seven times the week. For example, week 2000 at
// 90000 s gives 14000 + 1 + 44244 = 58245. A zero or negative time of week adds no days.
uint32_t GpsModifiedJulianDay(uint32_t week, double timeOfWeek) {
  const double days = timeOfWeek > 0.0 ? std::floor(timeOfWeek / 86400.0) : 0.0;
  return week * 7u + static_cast<uint32_t>(days) + kMjdOfGpsEpoch;
}
