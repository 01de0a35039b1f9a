/*
 * Converts one satellite's measurement record to and from the board's MPC message and decodes the
 * compact binary measurement form. The MPC body holds a time tag, satellite byte, elevation,
 * azimuth, channel and three 29-byte signal blocks (C/A, L1P, L2P), followed by an XOR byte and CR
 * LF. Each decoder first clears the record, then sets a bit in m_flags for every part it reads.
 * The Is*Complete tests and CanEncodeMPC judge the record only by those bits.
 * CGNSSMeasurementEpoch gathers measurements up to kCapacity and takes its time from the first one
 * added.
 */
#include "gnss/Measurement.h"

#include <cmath>
#include <cstring>

#include "gnss/BigEndian.h"

namespace {

// When the text starts with '$' it must match these 11 characters; otherwise the text is taken as
// the body alone.
constexpr char kMpcHeader[] = "$PQRVR,MPC,";
constexpr size_t kHeaderLength = 11;
// Warning, goodness, polarity, SNR and status5 take 5 bytes, phase and range 8 each, Doppler and
// smoothing 4 each: 5 + 16 + 8 = 29.
constexpr size_t kBlockLength = 29;
// Seven fixed bytes (2-byte tag, tag byte, satellite, elevation, azimuth, channel) come before the
// blocks, which follow 29 bytes apart: 7, 7 + 29 = 36, 36 + 29 = 65.
constexpr size_t kBlockOffset[CGNSSSignalCount] = {7, 36, 65};
constexpr size_t kXorOffset = CGNSSMeasurement::kMpcBodyLength;  // XOR of the body after it
constexpr double kTimeTagUnit = 50 * 0.001;                      // s
constexpr double kTimeTagUnitsPerSecond = 20.0;
constexpr double kMpcPeriod = 1800.0;                            // s, period of the time tag
// 1800 s at 20 units per second gives 36000 units, the modulus of the tag.
constexpr int64_t kMpcPeriodUnits = 36000;                       // 1800 s in units of 50 ms
constexpr double kDopplerUnit = 0.0001;                          // Hz
constexpr double kDopplerUnitsPerHz = 10000.0;
constexpr double kSmoothingUnit = 0.01;                          // m
constexpr double kCentimetresPerMetre = 100.0;
constexpr uint32_t kSmoothingMagnitude = 0x7FFFFF;               // bits 0-22, cm
constexpr uint32_t kSmoothingSign = 0x800000;                    // bit 23
constexpr uint8_t kLockPresent = 0x60;
constexpr uint8_t kQualityPresent = 127;
constexpr uint8_t kNoPolarity = 5;
constexpr uint8_t kNoSlipCount = 255;
// SBAS 120 travels as 120 - 87 = 33, and 151 as 64.
constexpr int kSbasWireOffset = 87;  // SBAS 120-151 travel as 33-64

// Flags that each decoding step sets (names of the flag bits in the header).
constexpr uint32_t kElevationFlags = CGNSSMeasValid | CGNSSMeasElevation;
constexpr uint32_t kAzimuthFlags = kElevationFlags | CGNSSMeasAzimuth;
constexpr uint32_t kCaHeaderFlags = kAzimuthFlags | CGNSSMeasCaHeader;
constexpr uint32_t kCaBlockFlags = CGNSSMeasValid | CGNSSMeasCaRange | CGNSSMeasCaPhase | CGNSSMeasCaDoppler |
                                   CGNSSMeasCaSnr | CGNSSMeasL1Lock | CGNSSMeasCaQuality | CGNSSMeasElevation |
                                   CGNSSMeasAzimuth | CGNSSMeasCaHeader | CGNSSMeasCaBlock;
constexpr uint32_t kL1pHeaderFlags = CGNSSMeasValid | CGNSSMeasL1pHeader;
constexpr uint32_t kL1pBlockFlags = CGNSSMeasValid | CGNSSMeasL1pRange | CGNSSMeasL1Lock | CGNSSMeasL1pQuality |
                                    CGNSSMeasL1pHeader | CGNSSMeasL1pBlock;
constexpr uint32_t kL2pHeaderFlags = CGNSSMeasValid | CGNSSMeasL2pHeader;
constexpr uint32_t kL2pBlockFlags = CGNSSMeasValid | CGNSSMeasL2Announced | CGNSSMeasL2pDoppler |
                                    CGNSSMeasL2pRange | CGNSSMeasL2Lock | CGNSSMeasL2pQuality |
                                    CGNSSMeasL2pHeader | CGNSSMeasL2pBlock;
// These tie the composed flag sets to fixed values, so any change to the flag bits breaks the
// build.
static_assert(kAzimuthFlags == 0x300001u && kCaHeaderFlags == 0x700001u);
static_assert(kCaBlockFlags == 0xF0290Fu && kL1pBlockFlags == 0x3004811u && kL2pBlockFlags == 0xC0090E1u);
static_assert(kL1pHeaderFlags == 0x1000001u && kL2pHeaderFlags == 0x4000001u);

// DecodeMPC sets all of these through the header flags of the three blocks, so any record it
// decoded can be encoded again.
constexpr uint32_t kEncodeRequired =
    CGNSSMeasValid | CGNSSMeasElevation | CGNSSMeasAzimuth | CGNSSMeasCaHeader | CGNSSMeasL1pHeader | CGNSSMeasL2pHeader;

// The header flags are set for every block read; the block flags only for a block whose goodness
// byte is nonzero.
constexpr uint32_t kHeaderFlags[CGNSSSignalCount] = {kCaHeaderFlags, kL1pHeaderFlags, kL2pHeaderFlags};
constexpr uint32_t kBlockFlags[CGNSSSignalCount] = {kCaBlockFlags, kL1pBlockFlags, kL2pBlockFlags};

bool HasAll(uint32_t flags, uint32_t bits) { return (flags & bits) == bits; }

// The satellite byte of the MPC message: GPS 1-32, SBAS as number - 87, GLONASS 65-96.
uint32_t SatelliteFromWire(uint8_t byte) {
  // Byte 40 gives 127; bytes 1-32 and 65-96 are kept as they are.
  return (byte >= 33 && byte <= 64) ? uint32_t{byte} + kSbasWireOffset : byte;
}

// Reads bytes 2-28; the caller has already taken the warning and goodness bytes. Smoothing word
// 0x01800064 gives magnitude 100 cm with the sign bit set, so -1.00 m with count 1.
void DecodeBlock(const uint8_t* p, CGNSSSignalData& s) {
  s.polarity = p[2];
  s.snr = p[3];
  s.status5 = p[4];
  s.phase = ReadBigEndianDouble(p + 5);
  s.range = ReadBigEndianDouble(p + 13);
  s.doppler = static_cast<int32_t>(ReadBigEndian32(p + 21, 4)) * kDopplerUnit;
  const uint32_t smoothing = ReadBigEndian32(p + 25, 4);
  const int32_t magnitude = static_cast<int32_t>(smoothing & kSmoothingMagnitude);
  s.smoothing = static_cast<float>(((smoothing & kSmoothingSign) ? -magnitude : magnitude) * kSmoothingUnit);
  s.smoothingCount = static_cast<uint8_t>(smoothing >> 24);
}

// Doppler in units of 0.0001 Hz, truncated; values beyond 32 bits are held at the limits.
uint32_t EncodeDoppler(double hz) {
  // Truncates toward zero: 1.23456 Hz becomes 12345 units. NaN gives 0.
  const double units = std::trunc(hz * kDopplerUnitsPerHz);
  if (std::isnan(units)) return 0;
  if (units >= 2147483647.0) return 0x7FFFFFFFu;
  if (units <= -2147483648.0) return 0x80000000u;
  return static_cast<uint32_t>(static_cast<int32_t>(units));
}

// Smoothing in whole centimetres (sign bit 23, magnitude held at 23 bits) and the count in bits 24-31.
uint32_t EncodeSmoothing(float metres, uint8_t count) {
  // Rounds to the nearest centimetre: -1.004 m becomes -100, word 0x800064. A value rounding to 0
  // gets no sign bit, so negative zero is never written.
  const double cm = std::round(static_cast<double>(metres) * kCentimetresPerMetre);
  uint32_t word = 0;
  if (!std::isnan(cm)) {
    const double magnitude = std::fmin(std::fabs(cm), static_cast<double>(kSmoothingMagnitude));
    word = static_cast<uint32_t>(magnitude);
    if (cm < 0 && word != 0) word |= kSmoothingSign;
  }
  return word | (uint32_t{count} << 24);
}

void EncodeBlock(uint8_t* p, const CGNSSSignalData& s) {
  p[0] = s.warning;
  p[1] = s.goodness;
  // Goodness 0 marks an absent block: its remaining 27 bytes are zeroed, and DecodeMPC then reads
  // only the first two.
  if (s.goodness == 0) {
    std::memset(p + 2, 0, kBlockLength - 2);
    return;
  }
  p[2] = s.polarity;
  p[3] = s.snr;
  p[4] = s.status5;
  WriteBigEndianDouble(p + 5, s.phase);
  WriteBigEndianDouble(p + 13, s.range);
  WriteBigEndian32(p + 21, EncodeDoppler(s.doppler), 4);
  WriteBigEndian32(p + 25, EncodeSmoothing(s.smoothing, s.smoothingCount), 4);
}

// The time tag: seconds of week modulo 1800 s as the nearest 50 ms unit, in
// 0..35999. A 20 Hz epoch at x.05 s keeps its own tag (on the 0.1 s grid it
// would take x.10 s, the next epoch's); epochs on tenths get the same tag as
// on that grid.
uint32_t TimeTagUnits(double seconds) {
  // Non-finite seconds give tag 0. For example, 3599.99 s leaves 1799.99; 1799.99 × 20 + 0.5 =
  // 36000.3, which truncates to 36000 and wraps to 0.
  if (!std::isfinite(seconds)) return 0;
  double within = std::fmod(seconds, kMpcPeriod);  // a GLONASS time in the first leap seconds of a week is negative
  if (within < 0) within += kMpcPeriod;
  return static_cast<uint32_t>(static_cast<int64_t>(within * kTimeTagUnitsPerSecond + 0.5) % kMpcPeriodUnits);
}

}  // namespace

void CGNSSMeasurement::Clear() {
  // Only the bits in kClearKeptFlags survive; the decoders then zero m_flags entirely.
  m_flags &= kClearKeptFlags;
  m_channel = 0;
  m_elevation = 0;
  m_azimuth = 0;
  for (CGNSSSignalData& s : m_signal) {
    s = CGNSSSignalData{};
    // Polarity and slip count take their no-value markers rather than zero.
    s.polarity = kNoPolarity;
    s.slips = kNoSlipCount;
  }
  m_l1pRangeDiff = 0;
  m_l1Fine = 0;
  m_l2pRangeDiff = 0;
  m_compactStatus = 0;
  m_l1Lock = 0;
  m_l2Lock = 0;
  m_l1Continuity = CGNSSContinuityNoSignal;
  m_l2Continuity = CGNSSContinuityNoSignal;
  m_l1LockTime = 0;
  m_l2LockTime = 0;
}

bool CGNSSMeasurement::IsCaComplete() const {
  return HasAll(m_flags, CGNSSMeasValid | CGNSSMeasCaRange | CGNSSMeasCaPhase | CGNSSMeasCaDoppler);
}

bool CGNSSMeasurement::IsL1pComplete() const {
  // An MPC record needs its own L1P range and block flags. Other record types need the C/A phase
  // and Doppler bits together with the L1P range bit.
  if (m_recordType == CGNSSRecordTypeMPC) return HasAll(m_flags, CGNSSMeasValid | CGNSSMeasL1pRange | CGNSSMeasL1pBlock);
  return HasAll(m_flags, CGNSSMeasValid | CGNSSMeasCaPhase | CGNSSMeasCaDoppler | CGNSSMeasL1pRange);
}

bool CGNSSMeasurement::IsL2Complete() const {
  return HasAll(m_flags, CGNSSMeasValid | CGNSSMeasL2Announced | CGNSSMeasL2pDoppler | CGNSSMeasL2pRange);
}

CGNSSStatus CGNSSMeasurement::DecodeMPC(const uint8_t* text, size_t length, uint8_t& tag) {
  // Decoding starts from a cleared record, so that absent blocks never carry
  // the values of an earlier message.
  Clear();
  // Clear keeps some bits, so the decoder zeroes m_flags to start from none.
  m_flags = 0;
  const uint8_t* body = text;
  if (length > 0 && text[0] == '$') {
    if (length < kHeaderLength || std::memcmp(text, kMpcHeader, kHeaderLength) != 0) return CGNSSStatusBadHeader;
    body += kHeaderLength;
    length -= kHeaderLength;
  }
  // The body plus its XOR byte must be present; the trailing CR LF is not checked.
  if (length < kMpcBodyLength + 1) return CGNSSStatusRefused;
  if (XorBytes(body, kMpcBodyLength) != body[kXorOffset]) return CGNSSStatusBadChecksum;

  // The tag is a 16-bit count of 50 ms steps, resolved against the 1800 s period.
  const double tagSeconds = ReadBigEndian32(body, 2) * kTimeTagUnit;
  m_time = CGNSSTime::ResolveModulo(tagSeconds, kMpcPeriod);
  tag = body[2];
  const uint8_t satByte = body[3];
  SetSatellite(SatelliteFromWire(satByte));
  // For satellite byte 0 or GLONASS, the tag is resolved again with the current leap seconds
  // added. EncodeMPC subtracts the same amount, so a record survives a round trip.
  if (satByte == 0 || SvIsGlonassNumber(satByte)) {
    m_time = CGNSSTime::ResolveModulo(tagSeconds + CurrentLeapSeconds(), kMpcPeriod);
  }
  m_elevation = body[4];
  // The wire carries the azimuth halved: byte 90 becomes 180. Encoding halves it again, so odd
  // values lose 1.
  m_azimuth = static_cast<uint16_t>(body[5] * 2);
  m_channel = body[6];

  for (int i = 0; i < CGNSSSignalCount; ++i) {
    const uint8_t* block = body + kBlockOffset[i];
    CGNSSSignalData& s = m_signal[i];
    s.warning = block[0];
    s.goodness = block[1];
    m_flags |= kHeaderFlags[i];
    // For an absent block, lock and quality stay as Clear left them and only the header flags are
    // set.
    if (s.goodness == 0) continue;
    // An L2P block sets the L2 lock marker; a C/A or L1P block sets the L1 marker.
    if (i == CGNSSSignalL2P) {
      m_l2Lock = kLockPresent;
    } else {
      m_l1Lock = kLockPresent;
    }
    s.quality = kQualityPresent;
    m_flags |= kBlockFlags[i];
    DecodeBlock(block, s);
  }
  m_recordType = CGNSSRecordTypeMPC;
  m_flags |= CGNSSMeasValid;
  return CGNSSStatusOk;
}

bool CGNSSMeasurement::CanEncodeMPC() const { return HasAll(m_flags, kEncodeRequired); }

CGNSSStatus CGNSSMeasurement::EncodeMPC(uint8_t* buffer, size_t capacity, uint8_t tag) const {
  // An incomplete record is refused before the capacity is checked.
  if (!CanEncodeMPC()) return CGNSSStatusBadRecord;
  if (capacity < kMpcLength) return CGNSSStatusFull;

  uint8_t number = 0;
  // When no PRN is available, satellite byte 0 is written. The decoder then also applies the
  // leap-second shift to that message.
  if (GetPrn(number) != CGNSSStatusOk) number = 0;
  const uint8_t satByte = SvIsSbasNumber(number) ? static_cast<uint8_t>(number - kSbasWireOffset) : number;
  double seconds = m_time.m_seconds;
  if (satByte == 0 || SvIsGlonass(m_satIndex)) seconds -= CurrentLeapSeconds();

  std::memcpy(buffer, kMpcHeader, kHeaderLength);
  uint8_t* body = buffer + kHeaderLength;
  WriteBigEndian32(body, TimeTagUnits(seconds), 2);
  body[2] = tag;
  body[3] = satByte;
  body[4] = m_elevation;
  body[5] = static_cast<uint8_t>(m_azimuth / 2);
  body[6] = static_cast<uint8_t>(m_channel);
  for (int i = 0; i < CGNSSSignalCount; ++i) EncodeBlock(body + kBlockOffset[i], m_signal[i]);
  // The XOR covers the body only, matching the check in DecodeMPC; CR LF follows it.
  body[kXorOffset] = XorBytes(body, kMpcBodyLength);
  body[kXorOffset + 1] = '\r';
  body[kXorOffset + 2] = '\n';
  return CGNSSStatusOk;
}

namespace {

// Signed 24-bit big-endian field.
int32_t ReadSigned24(const uint8_t* p) {
  const uint32_t raw = ReadBigEndian32(p, 3);
  // Shifting left 8 then arithmetic right 8 sign-extends: 0xFFFFFF gives -1, and 0x800000 gives
  // kNoValue24.
  return static_cast<int32_t>(raw << 8) >> 8;
}

// The most negative value of each width marks a missing field.
constexpr int32_t kNoValue24 = -0x800000;
constexpr int32_t kNoValue16 = -0x8000;
constexpr int32_t kNoValue8 = -0x80;
// Satellite 1 + range 4 + status 1 + phase and Doppler 6 + lock 1 + quality 1 = 14 bytes. The L2
// part is fine 1 + two range differences 4 + phase and Doppler 6 + lock 1 + quality 1 = 13.
constexpr size_t kCompactL1Length = 14;  // satellite, range, status, phase, Doppler, lock, quality
constexpr size_t kCompactL2Length = 13;
constexpr double kCompactRangeUnit = 1e-10;   // s
constexpr double kCompactPhaseUnit = 0.001;   // cycles
constexpr double kCompactFineUnit = 1.0 / 256;

// A signal's phase (u24 x 0.001 cycles) and Doppler (s24, 0x800000 = no value).
const uint8_t* ReadPhaseDoppler(const uint8_t* p, CGNSSSignalData& s, double dopplerUnit, uint32_t dopplerFlag,
                                uint32_t& flags) {
  s.phase = ReadBigEndian32(p, 3) * kCompactPhaseUnit;
  const int32_t doppler = ReadSigned24(p + 3);
  if (doppler != kNoValue24) {
    s.doppler = doppler * dopplerUnit;
    flags |= dopplerFlag;
  }
  return p + 6;
}

// A P-code range from its difference to the C/A range (s16 x 1e-10 s,
// 0x8000 = no value: the range is the C/A range).
const uint8_t* ReadRangeDifference(const uint8_t* p, double caRange, double& difference, double& range,
                                   uint32_t rangeFlag, uint32_t& flags) {
  // Raw 0x0064 adds 100 × 1e-10 s to the C/A range. With no value, the range equals the C/A range,
  // the flag stays clear and the difference keeps the value Clear gave it.
  const int32_t units = static_cast<int16_t>(ReadBigEndian32(p, 2));
  range = caRange;
  if (units != kNoValue16) {
    difference = units * kCompactRangeUnit;
    range = caRange + difference;
    flags |= rangeFlag;
  }
  return p + 2;
}

}  // namespace

CGNSSStatus CGNSSMeasurement::DecodeCompact(const uint8_t*& cursor, const uint8_t* end, char variant,
                                            bool leadingChannel, bool secondFrequency, bool scale, size_t& length) {
  Clear();
  m_flags = 0;
  // All needed bytes are checked before any read, so a refusal leaves the cursor untouched. With a
  // leading channel, the second frequency and a variant other than 'r', need is 1 + 14 + 13 = 28.
  const size_t need = (leadingChannel ? 1 : 0) + (variant == 'r' ? 1 : 0) + kCompactL1Length +
                      (secondFrequency ? kCompactL2Length : 0);
  if (cursor > end || static_cast<size_t>(end - cursor) < need) return CGNSSStatusRefused;
  const uint8_t* p = cursor;

  if (leadingChannel) m_channel = *p++;
  // An unknown satellite also returns before the cursor moves.
  if (SetSatellite(*p++) != CGNSSStatusOk) return CGNSSStatusUnknownSatellite;
  if (variant == 'r') m_channel = *p++;

  CGNSSSignalData& ca = m_signal[CGNSSSignalCA];
  ca.range = ReadBigEndian32(p, 4) * kCompactRangeUnit;
  p += 4;
  m_flags |= CGNSSMeasValid | CGNSSMeasCaRange;

  const uint8_t status = *p++;
  m_compactStatus = status;
  // The SNR is the low 5 bits plus 26 when scaled, else plus 23: status 0x05 scaled gives 31.
  ca.snr = static_cast<uint8_t>((status & 31) + (scale ? 26 : 23));
  m_flags |= CGNSSMeasValid | CGNSSMeasCaRange | CGNSSMeasCaSnr;
  if (status < 128) m_flags |= CGNSSMeasCaPhase;
  // L2 data follows only when bit 6 is clear; bit 5 then sets the extra L2 flag.
  const bool l2Present = secondFrequency && (status & 0x40) == 0;
  if (l2Present) {
    m_flags |= CGNSSMeasL2Announced;
    if (status & 0x20) m_flags |= CGNSSMeasL2Flag;
  }
  const double dopplerUnit = scale ? 0.004 : 0.002;

  p = ReadPhaseDoppler(p, ca, dopplerUnit, CGNSSMeasCaDoppler, m_flags);
  m_l1Lock = *p++;
  ca.quality = *p++;
  m_flags |= CGNSSMeasL1Lock | CGNSSMeasCaQuality;

  if (l2Present) {
    // A signed fine value in 1/256 units, where -128 marks no value.
    const int32_t fine = static_cast<int8_t>(*p++);
    if (fine != kNoValue8) {
      m_l1Fine = fine * kCompactFineUnit;
      m_flags |= CGNSSMeasL1Fine;
    }
    CGNSSSignalData& l1p = m_signal[CGNSSSignalL1P];
    CGNSSSignalData& l2p = m_signal[CGNSSSignalL2P];
    p = ReadRangeDifference(p, ca.range, m_l1pRangeDiff, l1p.range, CGNSSMeasL1pRange, m_flags);
    p = ReadRangeDifference(p, ca.range, m_l2pRangeDiff, l2p.range, CGNSSMeasL2pRange, m_flags);
    p = ReadPhaseDoppler(p, l2p, dopplerUnit, CGNSSMeasL2pDoppler, m_flags);
    m_l2Lock = *p++;
    // One quality byte serves both L1P and L2P.
    l1p.quality = *p;
    l2p.quality = *p++;
    m_flags |= CGNSSMeasL2Lock | CGNSSMeasL1pQuality | CGNSSMeasL2pQuality;
  } else if (secondFrequency) {
    // When L2 is announced but absent, its 13 bytes are skipped so the cursor stays on the next
    // record.
    p += kCompactL2Length;  // announced but absent
  }
  m_recordType = CGNSSRecordTypeCompact;
  m_flags |= CGNSSMeasValid;
  length = static_cast<size_t>(p - cursor);
  cursor = p;
  return CGNSSStatusOk;
}

void CGNSSMeasurementEpoch::Init(uint8_t system) {
  m_recordType = CGNSSRecordTypeEpoch;
  m_time = CGNSSTime{};
  m_system = system;
  m_count = 0;
  for (CGNSSMeasurement& m : m_meas) m.Clear();
}

CGNSSStatus CGNSSMeasurementEpoch::Add(const CGNSSMeasurement& measurement) {
  // A full epoch is reported before an invalid measurement.
  if (m_count >= kCapacity) return CGNSSStatusIgnored;
  if (!measurement.IsValid()) return CGNSSStatusBadRecord;
  m_meas[m_count++] = measurement;
  // The epoch takes the first added time that differs from the default CGNSSTime.
  if (CGNSSTime::Equals(m_time, CGNSSTime{})) m_time = measurement.m_time;
  return CGNSSStatusOk;
}

void CGNSSMeasurementEpoch::Append(const CGNSSMeasurementEpoch& other) {
  // Entries beyond kCapacity are dropped silently.
  for (uint8_t i = 0; i < other.m_count && i < kCapacity && m_count < kCapacity; ++i) {
    m_meas[m_count++] = other.m_meas[i];
  }
}

const CGNSSMeasurement* CGNSSMeasurementEpoch::Find(uint8_t satIndex) const {
  for (uint8_t i = 0; i < m_count && i < kCapacity; ++i) {
    if (m_meas[i].m_satIndex == satIndex) return &m_meas[i];
  }
  return nullptr;
}

CGNSSMeasurement* CGNSSMeasurementEpoch::Find(uint8_t satIndex) {
  return const_cast<CGNSSMeasurement*>(static_cast<const CGNSSMeasurementEpoch*>(this)->Find(satIndex));
}
