/*
 * Encodes the board's binary sentences into buffers the caller supplies. Each one is an 11-byte
 * "$PQRVR,XXX," header, a big-endian body written through BodyWriter, and a tail. Navigation
 * sentences use NavFrame: construct it, write the whole body through Body(), then call Close(),
 * which sums the finished body. The output is therefore 15 bytes longer than the body. EncodeMpc
 * frames itself instead, ending with a one-byte XOR over its 94-byte body and then CR LF, 108
 * bytes in all.
 */
#include "sim/replay/BoardFormat.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

// The 11 bytes are 7 for "$PQRVR,", 3 for the name and 1 for the comma.
constexpr std::size_t kHeaderLength = 11;  // "$PQRVR,XXX,"

// Writes big-endian fields one after the other into a body of known length;
// a field that would pass the end is not written (the encoders' field lists
// fill their bodies exactly, which the tests check byte for byte).
class BodyWriter {
 public:
  // The writer does not own the body; it only moves a cursor through it from offset 0.
  BodyWriter(uint8_t* body, std::size_t length) : body_(body), length_(length) {}

  void U8(uint32_t v) { Put(v, 1); }
  void U16(uint32_t v) { Put(v, 2); }
  // Only the low two bytes are kept, so -2 is written as FF FE.
  void I16(int32_t v) { Put(static_cast<uint32_t>(v), 2); }
  void U32(uint32_t v) { Put(v, 4); }
  void I32(int32_t v) { Put(static_cast<uint32_t>(v), 4); }
  // The IEEE bits of the float are written most significant byte first.
  void F32(float v) { Put(std::bit_cast<uint32_t>(v), 4); }
  void F64(double v) { Put(std::bit_cast<uint64_t>(v), 8); }
  void Zeros(std::size_t n) {
    if (at_ + n > length_) return;
    std::memset(body_ + at_, 0, n);
    at_ += n;
  }

 private:
  void Put(uint64_t v, std::size_t n) {
    if (at_ + n > length_) return;
    // Big-endian order: Put(0x1234, 2) writes 0x12 then 0x34.
    for (std::size_t i = 0; i < n; ++i) body_[at_ + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    at_ += n;
  }

  uint8_t* body_;
  std::size_t length_;
  std::size_t at_ = 0;
};

// The navigation sentences' frame around a body of `bodyLength` bytes at
// out + 11: header, the 16-bit sum of the body's big-endian words, CR LF.
class NavFrame {
 public:
  // Only the first three characters of name are copied into the header.
  NavFrame(const char* name, uint8_t* out, std::size_t bodyLength) : out_(out), bodyLength_(bodyLength) {
    std::memcpy(out, "$PQRVR,", 7);
    std::memcpy(out + 7, name, 3);
    out[10] = ',';
  }
  // Each call returns a new writer that starts at body offset 0, so calling it twice would
  // overwrite from the start.
  BodyWriter Body() const { return BodyWriter(out_ + kHeaderLength, bodyLength_); }
  void Close() const {
    const uint8_t* body = out_ + kHeaderLength;
    uint32_t sum = 0;
    // This adds the body as 16-bit big-endian words; an odd final byte would be left out. Only the
    // low 16 bits are kept. For example, bytes 01 02 03 04 sum to 0x0406.
    for (std::size_t i = 0; i + 1 < bodyLength_; i += 2) sum += (uint32_t{body[i]} << 8) | body[i + 1];
    uint8_t* tail = out_ + kHeaderLength + bodyLength_;
    tail[0] = static_cast<uint8_t>(sum >> 8);
    tail[1] = static_cast<uint8_t>(sum);
    tail[2] = '\r';
    tail[3] = '\n';
  }

 private:
  uint8_t* out_;
  std::size_t bodyLength_;
};

// ---- MPC ---------------------------------------------------------------------
constexpr std::size_t kMpcBodyLength = 94;
// The tag counts 50 ms units, 20 to the second, and wraps every 36000 units.
constexpr double kMpcTagUnitsPerSecond = 20.0;  // 50 ms units
constexpr double kMpcTagPeriodUnits = 36000.0;  // 1800 s
constexpr double kDopplerUnit = 1e-4;             // Hz
constexpr double kSmoothingUnit = 0.01;           // m
// Smoothing is a 24-bit sign-magnitude value: bit 23 is the sign, the 23 bits below it are
// centimetres, and the top byte holds the count.
constexpr uint32_t kSmoothingSign = 1u << 23;
constexpr uint32_t kSmoothingMagnitude = kSmoothingSign - 1;

// The 16-bit time tag: seconds of week modulo 1800 s in units of 50 ms,
// the unit nearest the time (a 20 Hz epoch at x.95 s is x.95 s).
uint32_t MpcTimeTag(double seconds) {
  // The time is rounded before the modulo, so 1799.97 s gives 35999 and 1800.0 s wraps to 0. A
  // negative time is brought back into 0..35999 on the next line.
  double units = std::fmod(std::round(seconds * kMpcTagUnitsPerSecond), kMpcTagPeriodUnits);
  if (units < 0) units += kMpcTagPeriodUnits;
  return static_cast<uint32_t>(units);
}

// The value is rounded first and then clamped, so 90.6 gives 90 and -0.4 gives 0.
uint8_t WholeDegree(double degrees, double lo, double hi) {
  const double d = std::round(degrees);
  return static_cast<uint8_t>(d < lo ? lo : (d > hi ? hi : d));
}

void PutSignal(BodyWriter& w, const MpcSignal& s) {
  w.U8(s.warning);
  w.U8(s.goodness);
  // With goodness 0, the 27 bytes from polarity through smoothing are zeroed. Either way a signal
  // takes 29 bytes, so three signals after the 7 leading bytes fill the 94-byte body.
  if (s.goodness == 0) {
    w.Zeros(27);
    return;
  }
  w.U8(s.polarity);
  w.U8(s.snr);
  w.U8(s.status);
  w.F64(s.phase);
  w.F64(s.range);
  // Doppler is in units of 1e-4 Hz, so -1234.5678 Hz is written as -12345678.
  w.I32(static_cast<int32_t>(std::lround(s.doppler / kDopplerUnit)));
  const long centimetres = std::lround(s.smoothing / kSmoothingUnit);
  // For example, -0.25 m becomes -25 cm, giving a magnitude of 25 with bit 23 set. Magnitudes
  // above 23 bits lose their high bits.
  uint32_t smoothing = static_cast<uint32_t>(std::labs(centimetres)) & kSmoothingMagnitude;
  if (centimetres < 0) smoothing |= kSmoothingSign;
  w.U32(smoothing | (uint32_t{s.smoothingCount} << 24));
}

}  // namespace

void EncodeMpc(const MpcMeasurement& m, uint8_t* out) {
  // EncodeMpc writes its own header rather than using NavFrame, because its tail is a single XOR
  // byte rather than a 16-bit sum.
  std::memcpy(out, "$PQRVR,MPC,", kHeaderLength);
  uint8_t* body = out + kHeaderLength;
  BodyWriter w(body, kMpcBodyLength);
  w.U16(MpcTimeTag(m.tagSeconds));
  w.U8(m.remaining);
  // SBAS numbers 120-151 travel as 33-64.
  w.U8(m.satellite >= 120 && m.satellite <= 151 ? m.satellite - 87u : m.satellite);
  w.U8(WholeDegree(m.elevation, 0, 90));
  // Azimuth halved: 0..179 for 0..358 degrees (359.x rounds to 0).
  w.U8(static_cast<uint32_t>(std::lround(m.azimuth / 2.0)) % 180);
  w.U8(m.channel);
  for (const MpcSignal& s : m.block) PutSignal(w, s);
  uint8_t x = 0;
  // Only the body is XORed, not the header. The result sits at body offset 94, followed by CR LF.
  for (std::size_t i = 0; i < kMpcBodyLength; ++i) x = static_cast<uint8_t>(x ^ body[i]);
  body[kMpcBodyLength] = x;
  body[kMpcBodyLength + 1] = '\r';
  body[kMpcBodyLength + 2] = '\n';
}

// ---- navigation sentences -------------------------------------------------------

void EncodeSnv(const SnvSentence& s, uint8_t* out) {
  // The 130-byte body needs a 145-byte buffer; the field list below fills offsets 0 to 129
  // exactly.
  const NavFrame frame("SNV", out, 130);
  BodyWriter w = frame.Body();
  w.U16(s.week);       // 0
  w.U32(s.seconds);    // 2
  w.F32(s.tgd);        // 6
  w.U32(s.iodc);       // 10
  w.U32(s.toc);        // 14
  w.F32(s.af2);        // 18
  w.F32(s.af1);        // 22
  w.F32(s.af0);        // 26
  w.U32(s.iode);       // 30 issue word
  w.F32(s.deltaN);     // 34
  w.F64(s.m0);         // 38
  w.F64(s.e);          // 46
  w.F64(s.sqrtA);      // 54
  w.U32(s.toe);        // 62 reference time
  w.F32(s.cic);        // 66
  w.F32(s.crc);        // 70
  w.F32(s.cis);        // 74
  w.F32(s.crs);        // 78
  w.F32(s.cuc);        // 82
  w.F32(s.cus);        // 86
  w.F64(s.omega0);     // 90
  w.F64(s.omega);      // 98
  w.F64(s.i0);         // 106
  w.F32(s.omegaDot);   // 114
  w.F32(s.idot);       // 118
  w.U16(s.uraIndex);   // 122
  w.U16(s.health);     // 124
  w.U16(s.fitFlag);    // 126
  // PRN 1 is written as index 0. PRN 0 would wrap to 0xFF once the value is cut to one byte.
  w.U8(s.prn - 1u);    // 128 satellite index
  w.U8(0);             // 129 spare
  frame.Close();
}

void EncodeSal(const SalSentence& s, uint8_t* out) {
  // The 68-byte body needs an 83-byte buffer.
  const NavFrame frame("SAL", out, 68);
  BodyWriter w = frame.Body();
  // The satellite index takes a 16-bit word here, unlike the single byte used in SNV.
  w.U16(s.prn - 1u);      // 0 satellite index
  w.U16(s.health);        // 2
  w.F32(s.e);             // 4
  w.U32(s.toa);           // 8
  w.F32(s.i0);            // 12
  w.F32(s.omegaDot);      // 16
  w.F64(s.sqrtA);         // 20
  w.F64(s.omega0);        // 28
  w.F64(s.omega);         // 36
  w.F64(s.m0);            // 44
  w.F32(s.af0);           // 52
  w.F32(s.af1);           // 56
  w.U16(s.almanacWeek);   // 60
  w.U16(s.week);          // 62
  w.U32(s.seconds);       // 64
  frame.Close();
}

void EncodeSng(const SngSentence& s, uint8_t* out) {
  // The 80-byte body needs a 95-byte buffer.
  const NavFrame frame("SNG", out, 80);
  BodyWriter w = frame.Body();
  w.U32(s.tb);                  // 0
  w.U16(s.dayNumber);           // 4
  w.U32(s.tk);                  // 6
  w.F32(s.minusTauN);           // 10
  w.F32(s.gammaN);              // 14
  w.F64(s.x);                   // 18
  w.F64(s.y);                   // 26
  w.F64(s.z);                   // 34
  w.F32(s.vx);                  // 42
  w.F32(s.vy);                  // 46
  w.F32(s.vz);                  // 50
  w.F32(s.ax);                  // 54
  w.F32(s.ay);                  // 58
  w.F32(s.az);                  // 62
  w.F64(s.tauGps);              // 66
  w.U8(s.ageDays);              // 74
  w.U8(s.health);               // 75
  w.U8(s.valid);                // 76
  // A negative frequency number is written as its two's complement byte, so -7 becomes 0xF9.
  w.U8(static_cast<uint8_t>(s.frequencyNumber));  // 77
  w.U16(s.slot);                // 78 (satellite number - 64)
  frame.Close();
}

void EncodeSag(const SagSentence& s, uint8_t* out) {
  // The 42-byte body needs a 57-byte buffer.
  const NavFrame frame("SAG", out, 42);
  BodyWriter w = frame.Body();
  w.U16(s.slot);             // 0 (satellite number - 64)
  w.I16(s.frequencyNumber);  // 2
  // The boolean is widened to a 16-bit word holding 0 or 1.
  w.U16(s.healthy ? 1 : 0);  // 4
  w.F32(s.eccentricity);     // 6
  w.F32(s.deltaI);           // 10
  w.F32(s.omega);            // 14
  w.F32(s.tauN);             // 18
  w.F32(s.lambda);           // 22
  w.F32(s.tLambda);          // 26
  w.F32(s.deltaT);           // 30
  w.F32(s.deltaTDot);        // 34
  w.U32(s.dayNumber);        // 38
  frame.Close();
}

void EncodeSnw(const SnwSentence& s, uint8_t* out) {
  // The 68-byte body needs an 83-byte buffer.
  const NavFrame frame("SNW", out, 68);
  BodyWriter w = frame.Body();
  w.U8(s.iodn);          // 0
  w.U8(s.uraIndex);      // 1
  w.U32(s.t0);           // 2
  w.F64(s.x);            // 6
  w.F64(s.y);            // 14
  w.F64(s.z);            // 22
  w.F32(s.vx);           // 30
  w.F32(s.vy);           // 34
  w.F32(s.vz);           // 38
  w.F32(s.ax);           // 42
  w.F32(s.ay);           // 46
  w.F32(s.az);           // 50
  w.F32(s.af0);          // 54
  w.F32(s.af1);          // 58
  w.U32(s.seconds);      // 62
  // Only the low byte of the week is kept.
  w.U8(s.week & 0xFFu);  // 66
  // This is the same shift as MPC's SBAS numbering: PRN 120 is written as 33.
  w.U8(s.prn - 87u);     // 67
  frame.Close();
}

void EncodeSaw(const SawSentence& s, uint8_t* out) {
  // The 36-byte body needs a 51-byte buffer.
  const NavFrame frame("SAW", out, 36);
  BodyWriter w = frame.Body();
  w.U8(s.dataId);        // 0
  w.U8(s.health);        // 1
  w.F32(s.x);            // 2
  w.F32(s.y);            // 6
  w.F32(s.z);            // 10
  w.F32(s.vx);           // 14
  w.F32(s.vy);           // 18
  w.F32(s.vz);           // 22
  w.U32(s.t0);           // 26
  w.U32(s.seconds);      // 30
  w.U8(s.week & 0xFFu);  // 34
  w.U8(s.prn - 87u);     // 35
  frame.Close();
}

void EncodeIon(const IonSentence& s, uint8_t* out) {
  // The offsets assume four alpha and four beta values of 4 bytes each. The 74-byte body needs an
  // 89-byte buffer.
  const NavFrame frame("ION", out, 74);
  BodyWriter w = frame.Body();
  for (float a : s.alpha) w.F32(a);  // 0
  for (float b : s.beta) w.F32(b);   // 16
  w.F64(s.a1);                       // 32
  w.F64(s.a0);                       // 40
  w.U32(s.tot);                      // 48
  w.U16(s.wnt);                      // 52
  w.I16(s.leapSeconds);              // 54
  w.U16(s.wnlsf);                    // 56
  w.U16(s.dn);                       // 58
  w.I16(s.leapSecondsFuture);        // 60
  w.U16(s.week);                     // 62
  w.U32(s.seconds);                  // 64
  w.U16(0);                          // 68 spare
  w.U32(0);                          // 70 spare
  frame.Close();
}

}  // namespace sim
