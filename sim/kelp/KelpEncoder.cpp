// The board simulator's KELP output: its own bit writer and CRC-24Q, the
// message 4095 layouts of the PVT, status and data-block messages, the KELP
// frame, and the PVT message of a scenario epoch.
#include "sim/kelp/KelpEncoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "runtime/Constants.h"

namespace sim::kelp {
namespace {

constexpr uint32_t kMessageNumber = 4095;
constexpr size_t kMaxPayload = 1023;
constexpr size_t kMaxStatusEntries = 63;

// Sub-types and kinds written here.
constexpr uint32_t kSubTypeBlockList = 3;
constexpr uint32_t kSubTypeNavigation = 6;
constexpr uint32_t kSubTypeFixedRecord = 13;
constexpr uint32_t kKindBaseline = 1;
constexpr uint32_t kKindStatus = 2;

// Scale factors of the fields (value = field x scale).
constexpr double kDopScale = 0.1;
constexpr double kPositionScale = 0.0001;     // m
constexpr double kVelocityScale = 0.0001;     // m/s
constexpr double kClockScale = 0.001;         // m, m/s
constexpr double kBoardValueScale = 0.0001;
constexpr double kGeoidScale = 0.01;          // m
constexpr double kVariationScale = 0.01;      // degrees
constexpr double kFractionScale = 0.005;      // s
constexpr double kResidualScale = 0.02;       // m
constexpr double kAccuracyScale = 0.001;      // m
constexpr double kFactorScale = 1.0 / 128.0;
constexpr double kAngleScale = 0.01;          // degrees
constexpr double kRmsScale = 0.001;           // m
constexpr double kVectorScale = 0.0001;       // m

// Compact observations (sub-type 2): a range travels as its value modulo
// 1024 x 327.68 m, split into a rough part (u10 x 327.68 m) and a fine part
// (s15 x 0.02 m, within +-163.84 m of the rough part for L1); the L2 range
// as its own fine part against L1's rough part (+-327.66 m). A phase travels
// as phase x wavelength - range of its signal, in metres, folded into
// +-2048 m (s19 x 2^-7).
constexpr size_t kMesBlockSatellites = 16;
constexpr double kMesRoughScale = 327.68;  // m
constexpr double kMesRangeModulus = 1024 * kMesRoughScale;
constexpr double kMesFineRangeScale = 0.02;  // m
constexpr double kMesFineRangeLimit = 327.66;  // m
constexpr double kMesPhaseScale = 1.0 / 128.0;  // m
constexpr double kMesPhaseWrap = 4096.0;       // m
constexpr uint32_t kMesLockIndicator = 100;

// Observation epochs (sub-type 7): a satellite's rough range in units of
// 1/1024 ms of light travel (u8 integer ms, u10 fraction), each signal's fine
// range above it (u15 x 0.02 m), its phase as cycles above the rough range
// folded into 0..4096 cycles (u12 integer, u8 x 2^-8 fraction), its lock
// (u4: 15 locked, 0 lost or no phase) and its C/N0 (u6, dB-Hz).
constexpr double kRnxRoughUnit = 299792458.0 * 1e-3 / 1024.0;  // m
constexpr double kRnxRoughMargin = 100.0;                      // m
constexpr double kRnxFineRangeScale = 0.02;                    // m
constexpr double kRnxPhaseWrap = 4096.0;                       // cycles
constexpr double kRnxPhaseScale = 1.0 / 256.0;                 // cycles
constexpr uint32_t kRnxLockIndicator = 15;

struct MesRange {
  uint32_t rough = 0;
  double fine = 0.0;  // m
};

MesRange SplitMesRange(double range) {
  double wrapped = std::fmod(range, kMesRangeModulus);
  if (wrapped < 0.0) wrapped += kMesRangeModulus;
  const auto rough = static_cast<uint32_t>(std::lround(wrapped / kMesRoughScale));
  return {rough % 1024, wrapped - rough * kMesRoughScale};
}

// Most significant bit first, no alignment. Values are rounded to their field
// and held to its range; a write past the buffer marks the writer failed.
class BitWriter {
 public:
  BitWriter(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  void U(uint32_t width, uint64_t value) {
    const uint64_t max = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
    Put(width, std::min(value, max));
  }
  void S(uint32_t width, int64_t value) {
    const int64_t max = (int64_t{1} << (width - 1)) - 1;
    Put(width, static_cast<uint64_t>(std::clamp(value, -max - 1, max)));
  }
  // Unsigned field of value / scale.
  void Scaled(uint32_t width, double value, double scale) {
    const double q = std::isfinite(value) ? std::round(value / scale) : 0.0;
    U(width, q <= 0.0 ? 0 : q >= 0x1p63 ? ~uint64_t{0} : static_cast<uint64_t>(q));
  }
  // Two's-complement field of value / scale.
  void SignedScaled(uint32_t width, double value, double scale) {
    const double q = std::isfinite(value) ? std::round(value / scale) : 0.0;
    S(width, q <= -0x1p62 ? INT64_MIN / 2 : q >= 0x1p62 ? INT64_MAX / 2 : static_cast<int64_t>(q));
  }
  void Reserved(uint32_t width) {
    for (; width > 32; width -= 32) U(32, 0);
    U(width, 0);
  }
  void Bytes(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) U(8, bytes[i]);
  }
  void PadToByte() {
    while (bits_ % 8 != 0) U(1, 0);
  }

  size_t Bits() const { return bits_; }
  size_t BytesUsed() const { return (bits_ + 7) / 8; }
  uint8_t* At(size_t byte) const { return buffer_ + byte; }
  bool Ok() const { return ok_; }
  void Fail() { ok_ = false; }

 private:
  void Put(uint32_t width, uint64_t value) {
    if (bits_ + width > capacity_ * 8) {
      ok_ = false;
      return;
    }
    for (uint32_t i = width; i-- > 0; ++bits_) {
      uint8_t& byte = buffer_[bits_ / 8];
      const auto mask = static_cast<uint8_t>(0x80u >> (bits_ % 8));
      byte = static_cast<uint8_t>(((value >> i) & 1u) != 0 ? byte | mask : byte & ~mask);
    }
  }

  uint8_t* buffer_;
  size_t capacity_;
  size_t bits_ = 0;
  bool ok_ = true;
};

// CRC-24Q (polynomial 0x1864CFB, initial value 0) over the bytes.
uint32_t Crc24(const uint8_t* bytes, size_t count) {
  uint32_t crc = 0;
  for (size_t i = 0; i < count; ++i) {
    crc ^= static_cast<uint32_t>(bytes[i]) << 16;
    for (int bit = 0; bit < 8; ++bit) {
      crc <<= 1;
      if ((crc & 0x1000000u) != 0) crc ^= 0x1864CFBu;
    }
  }
  return crc & 0xFFFFFFu;
}

// ---- shared field encodings ------------------------------------------------------

// Epoch time, 21 bits: seconds within the hour (12); a fraction flag (1);
// then the fraction in 5 ms units (8), or the hour of day (5) and the day of
// the week (3) for a whole second.
void EpochTime(BitWriter& w, uint32_t timeOfWeekMs) {
  constexpr uint32_t kHourMs = 3600000;
  constexpr uint32_t kDayMs = 86400000;
  timeOfWeekMs %= 7 * kDayMs;
  w.U(12, (timeOfWeekMs % kHourMs) / 1000);
  if (timeOfWeekMs % 1000 != 0) {
    w.U(1, 1);
    w.Scaled(8, (timeOfWeekMs % 1000) / 1000.0, kFractionScale);
  } else {
    w.U(1, 0);
    w.U(5, (timeOfWeekMs % kDayMs) / kHourMs);
    w.U(3, timeOfWeekMs / kDayMs);
  }
}

// Interval, 11 bits: a unit flag (1: seconds, 0: milliseconds) and a count (10).
void Interval(BitWriter& w, uint32_t ms) {
  const bool seconds = ms > 1023 || (ms % 1000 == 0 && ms != 0);
  w.U(1, seconds ? 1 : 0);
  w.U(10, seconds ? (ms + 500) / 1000 : ms);
}

// Satellite elevation, 7 bits: 0..90 degrees, 91..126 for -1..-36, 127 unknown.
void Elevation(BitWriter& w, int8_t degrees) {
  w.U(7, degrees >= 0 ? static_cast<uint32_t>(degrees) : static_cast<uint32_t>(90 - degrees));
}

// Message header of the sub-types with a station and a kind.
void Header(BitWriter& w, uint32_t subType, uint32_t version, uint32_t kind) {
  w.U(12, kMessageNumber);
  w.U(4, subType);
  w.U(3, version);
  w.U(12, 0);  // station
  w.U(9, kind);
}

// Wraps the payload that `write` produces into an RTCM 3 frame.
template <class F>
size_t Frame(uint8_t* out, size_t capacity, F&& write) {
  if (out == nullptr || capacity < 6) return 0;
  std::memset(out, 0, capacity);
  BitWriter w(out + 3, std::min(capacity - 6, kMaxPayload));
  write(w);
  if (!w.Ok() || w.Bits() % 8 != 0) return 0;
  const size_t length = w.BytesUsed();
  out[0] = 0xD3;
  out[1] = static_cast<uint8_t>(length >> 8);  // 6 reserved bits, then the length
  out[2] = static_cast<uint8_t>(length);
  const uint32_t crc = Crc24(out, length + 3);
  out[length + 3] = static_cast<uint8_t>(crc >> 16);
  out[length + 4] = static_cast<uint8_t>(crc >> 8);
  out[length + 5] = static_cast<uint8_t>(crc);
  return length + 6;
}

// ---- sub-type 3: the block list ----------------------------------------------------

void PositionBlock(BitWriter& w, const PvtMessage& p) {
  w.U(4, p.solution);
  w.U(1, p.gpsUsed ? 1 : 0);
  w.U(1, p.glonassUsed ? 1 : 0);
  w.Reserved(2);
  w.U(1, 0);
  w.Reserved(3);
  w.U(3, p.fix);
  w.U(3, 0);
  w.Reserved(4);
  w.Scaled(10, p.pdop, kDopScale);
  w.Scaled(10, p.hdop, kDopScale);
  w.SignedScaled(38, p.position[0], kPositionScale);  // X
  w.SignedScaled(38, p.position[1], kPositionScale);  // Y
  w.SignedScaled(38, p.position[2], kPositionScale);  // Z
  w.U(10, p.correctionAge);
  w.U(12, p.referenceStation);
  w.U(4, 0);
  w.Reserved(14);
}

void VelocityBlock(BitWriter& w, const PvtMessage& p) {
  w.SignedScaled(25, p.velocity[0], kVelocityScale);
  w.SignedScaled(25, p.velocity[1], kVelocityScale);
  w.SignedScaled(25, p.velocity[2], kVelocityScale);
  w.U(1, 0);
  w.U(4, 0);  // accuracy code: none
  w.Reserved(4);
}

void ClockBlock(BitWriter& w, const PvtMessage& p) {
  w.U(1, p.clockValid ? 1 : 0);
  w.U(1, 0);
  w.SignedScaled(30, p.clockBias, kClockScale);
  w.SignedScaled(22, p.clockDrift, kClockScale);
  w.Scaled(10, p.tdop, kDopScale);
  w.Reserved(4);
}

void TimeBlock(BitWriter& w, const PvtMessage& p) {
  for (char c : p.boardCode) w.U(8, static_cast<uint8_t>(c));
  w.U(3, 0);
  w.U(2, p.boardStatus);
  w.Scaled(16, 0.0, kBoardValueScale);
  w.U(1, 0);
  w.U(6, 0);
  w.SignedScaled(16, p.geoidSeparation, kGeoidScale);
  w.U(12, p.week % 4096u);
  w.U(6, p.leapSeconds);
  w.SignedScaled(16, p.magneticVariation, kVariationScale);
  w.U(11, 0);
  w.U(3, 0);
  w.Reserved(32);  // 4 bytes
  w.Reserved(16);
}

void AccuracyBlock(BitWriter& w, const PositionAccuracy& a) {
  w.Scaled(20, a.scale, kAccuracyScale);
  for (double f : a.factors) w.Scaled(7, f, kFactorScale);
  for (double c : a.correlations) w.SignedScaled(8, c, kFactorScale);
  w.Reserved(3);
}

void AttitudeBlock(BitWriter& w, const AntennaAttitude& a) {
  w.Scaled(16, a.heading, kAngleScale);
  w.SignedScaled(16, a.pitch, kAngleScale);
  w.SignedScaled(16, a.roll, kAngleScale);
  w.U(1, a.status1);
  w.U(1, a.status2);
  w.U(2, 0);  // not reset
  w.Scaled(10, a.mrms, kRmsScale);
  w.Scaled(10, a.brms, kRmsScale);
  w.Reserved(4);
}

void VectorBlock(BitWriter& w, const BaselineVector& v) {
  w.U(3, v.status);
  w.U(2, 0);  // a vector (3: none)
  w.U(2, 0);
  w.U(2, 0);
  w.Reserved(1);
  for (double d : v.d) w.SignedScaled(35, d, kVectorScale);
  w.Reserved(1);
}

// Entries of 40 bits: system (2), number (6), residual (s16 x 0.02), a value
// the board leaves 0 (u12 x 0.1), 4 reserved.
void ResidualBlock(BitWriter& w, const PvtMessage& p) {
  w.U(1, 0);
  w.Reserved(11);
  for (size_t i = 0; i < std::min(p.residualCount, PvtMessage::kMaxResiduals); ++i) {
    const SatelliteResidual& r = p.residuals[i];
    w.U(2, r.system);
    w.U(6, r.number);
    w.SignedScaled(16, r.residual, kResidualScale);
    w.U(12, 0);
    w.Reserved(4);
  }
}

// Version 2: masks of 32 bits, the first bit for satellite, signal or cell 1.
void ViewBlock(BitWriter& w, const SatelliteView& v) {
  const size_t count = std::min(v.satelliteCount, SatelliteView::kMaxSatellites);
  uint32_t satellites = 0;
  for (size_t i = 0; i < count; ++i) satellites |= 1u << ((v.satellites[i].number - 1u) & 31u);
  w.U(3, v.system);
  for (uint32_t n = 0; n < 32; ++n) w.U(1, (satellites >> n) & 1u);     // satellites 1..32
  w.U(32, 0);                                                            // satellites 33..64
  for (uint32_t n = 0; n < 32; ++n) w.U(1, (v.signalMask >> n) & 1u);   // signal codes 1..32
  for (uint32_t n = 0; n < 64; ++n) w.U(1, (v.cellMask >> n) & 1u);     // cells
  w.Reserved(9);
  const auto cells = static_cast<size_t>(std::popcount(v.cellMask));
  for (size_t i = 0; i < count; ++i) Elevation(w, v.satellites[i].elevation);
  for (size_t i = 0; i < count; ++i) w.U(8, v.satellites[i].azimuth / 2u);
  for (size_t i = 0; i < count; ++i) w.U(4, 0);
  for (size_t i = 0; i < count; ++i) w.U(5, v.satellites[i].status);
  for (size_t i = 0; i < cells; ++i) w.U(6, v.cn0[i]);
  for (size_t i = 0; i < cells; ++i) w.U(8, 0);
  for (size_t i = 0; i < cells; ++i) w.U(2, 0);
}

// A block: its length in bytes (8, its own byte counted), its type (4) and body.
template <class F>
void Block(BitWriter& w, uint32_t type, F&& body) {
  if (!w.Ok()) return;
  const size_t start = w.BytesUsed();
  w.U(8, 0);  // filled in below
  w.U(4, type);
  body();
  const size_t length = w.BytesUsed() - start;
  if (w.Bits() % 8 != 0 || length > 255) {
    w.Fail();
    return;
  }
  if (w.Ok()) *w.At(start) = static_cast<uint8_t>(length);
}

void BlockList(BitWriter& w, const PvtMessage& p) {
  const size_t views = std::min(p.viewCount, PvtMessage::kMaxViews);
  const size_t residuals = std::min(p.residualCount, PvtMessage::kMaxResiduals);
  const size_t blocks = 5 + views + (p.accuracy.present ? 1 : 0) + (residuals != 0 ? 1 : 0) +
                        (p.attitude.present ? 1 : 0) + (p.vector.present ? 1 : 0);
  w.U(12, kMessageNumber);
  w.U(4, kSubTypeBlockList);
  w.U(3, 2);  // version
  w.U(1, p.multiSolution ? 1 : 0);
  w.U(4, blocks);
  w.U(6, p.reductionType);
  w.U(2, 0);
  w.Reserved(7);
  w.U(6, residuals);  // entries of block 13
  w.U(6, 0);
  w.U(6, p.satellitesUsed);
  w.U(2, p.timeSystem);
  EpochTime(w, p.timeOfWeekMs);
  Block(w, 1, [&] { PositionBlock(w, p); });
  if (p.accuracy.present) Block(w, 2, [&] { AccuracyBlock(w, p.accuracy); });
  Block(w, 3, [&] { VelocityBlock(w, p); });
  Block(w, 4, [&] { ClockBlock(w, p); });
  Block(w, 5, [&] { w.U(12, p.latencyMs); });
  Block(w, 8, [&] { TimeBlock(w, p); });
  if (residuals != 0) Block(w, 13, [&] { ResidualBlock(w, p); });
  for (size_t i = 0; i < views; ++i) Block(w, 14, [&] { ViewBlock(w, p.views[i]); });
  if (p.attitude.present) Block(w, 6, [&] { AttitudeBlock(w, p.attitude); });
  if (p.vector.present) Block(w, 7, [&] { VectorBlock(w, p.vector); });
}

// ---- sub-type 13 kind 2: the differential status ---------------------------------

void StatusRecord(BitWriter& w, uint32_t timeOfWeekMs, const DiffStatus& s) {
  if (s.entries.size() > kMaxStatusEntries) {
    w.Fail();
    return;
  }
  Header(w, kSubTypeFixedRecord, 1, kKindStatus);
  w.U(2, s.stream);
  w.U(2, 0);  // GPS time
  w.U(7, s.lockIndicator);
  EpochTime(w, timeOfWeekMs);
  w.Reserved(1);
  w.U(5, 0);
  w.U(4, s.format);
  w.U(6, s.entries.size());
  for (const DiffStatus::Entry& e : s.entries) w.U(12, e.messageId);
  for (const DiffStatus::Entry& e : s.entries) Interval(w, e.intervalMs);
  for (const DiffStatus::Entry& e : s.entries) Interval(w, e.ageMs);
  w.Reserved(40);
  w.U(8, 0);
  w.U(7, 0);
  w.U(7, 0);
  w.U(7, 0);
  w.U(14, 0);
  w.U(14, 0);
  w.U(14, 0);
  w.Reserved(15);
  w.U(11, 0);
  w.PadToByte();  // the layout ends on a byte boundary only for some counts
}

// ---- sub-type 13 kind 1: the baseline status ------------------------------------

void BaselineRecord(BitWriter& w, uint32_t timeOfWeekMs, const BaselineStatus& s) {
  if (s.status > 15) {
    w.Fail();
    return;
  }
  Header(w, kSubTypeFixedRecord, 1, kKindBaseline);
  w.U(2, 0);  // mode1
  w.U(2, 0);  // mode2
  w.U(7, 0);  // lock-time indicator
  EpochTime(w, timeOfWeekMs);
  w.U(4, 0);  // count1
  w.U(7, 0);  // count2
  w.U(4, s.status);  // count3
  w.U(8, s.value);   // value1
  w.U(8, 0);         // value2
  w.U(7, 0);         // fraction1 to fraction3
  w.U(7, 0);
  w.U(7, 0);
  w.U(5, 0);   // value3
  w.U(8, 0);   // value4
  w.U(11, 0);  // value5
  w.U(8, 0);   // value6
  for (int i = 0; i < 5; ++i) w.U(4, 0);  // nibble1 to nibble5
  w.Reserved(20);
  w.U(16, 0);  // value7
  w.U(2, 0);   // code2
  w.U(12, 0);  // value8
  w.U(8, 0);   // value9
  w.Reserved(6);
}

// ---- sub-type 6 kinds 10 and 11: a data block ------------------------------------

void DataBlockRecord(BitWriter& w, const DataBlock& d) {
  if (d.data.size() > kMaxPayload) {
    w.Fail();
    return;
  }
  Header(w, kSubTypeNavigation, d.version, d.kind);
  if (d.version == 0) {
    w.U(8, d.dataType);
    w.Reserved(24);
  } else {
    w.U(16, d.dataType);
    w.Reserved(16);
    w.U(8, d.sequence);
  }
  w.U(6, d.transform);
  w.U(10, d.data.size());
  w.Bytes(d.data.data(), d.data.size());
}

// ---- the scenario ------------------------------------------------------------

uint32_t TimeOfWeekMs(const CGNSSTime& time) {
  const double ms = std::round(time.m_seconds * 1000.0);
  return ms <= 0.0 ? 0u : ms >= 604799999.0 ? 604799999u : static_cast<uint32_t>(ms);
}

// A dilution of precision, or the no-value 102.3.
double Dop(double value) { return value > 0.0 && value < 102.3 ? value : 102.3; }

constexpr uint8_t kSecondAntennaSystem = 6;

struct ViewSystem {
  GnssSystem system;
  uint8_t code;
  uint8_t signals[2];  // signal codes of L1 and L2
};

constexpr ViewSystem kViewSystems[] = {
    {GnssSystem::Gps, 0, {2, 9}},      // L1 C/A, L2 P(Y) (Z-tracking)
    {GnssSystem::Glonass, 2, {2, 8}},  // G1 C/A, G2 C/A
};

// C/N0 in dB-Hz: the recording's own where it has one, else a usual value
// for the elevation (L2 weaker than L1).
double CarrierToNoise(const EpochSatellite& s, const SignalObservation& o, uint32_t band) {
  if ((o.flags & SignalObservation::kHasSnr) != 0) {
    return o.snr;
  }
  const double elevation = s.hasOrbit ? std::clamp(s.elevation, 0.0, 90.0) : 10.0;
  return 35.0 + 15.0 * std::sin(elevation / kDegPerRad) - (band == 0 ? 0.0 : 6.0);
}

// Adds the satellite view of one system; nothing when it has no satellite.
void AddView(PvtMessage& pvt, const EpochRecord& epoch, const ViewSystem& vs) {
  const EpochSatellite* bySlot[SatelliteView::kMaxSatellites + 1] = {};
  for (int i = 0; i < epoch.satelliteCount; ++i) {
    const EpochSatellite& s = epoch.satellites[static_cast<size_t>(i)];
    if (s.sat.system == vs.system && s.sat.number >= 1 && s.sat.number <= 32) bySlot[s.sat.number] = &s;
  }
  SatelliteView view;
  view.system = vs.code;
  view.signalMask = (1u << (vs.signals[0] - 1)) | (1u << (vs.signals[1] - 1));
  size_t cells = 0;
  for (uint32_t number = 1; number <= SatelliteView::kMaxSatellites; ++number) {
    const EpochSatellite* s = bySlot[number];
    if (s == nullptr) continue;
    ViewSatellite& out = view.satellites[view.satelliteCount];
    out.number = static_cast<uint8_t>(number);
    if (s->hasOrbit) {
      out.elevation = static_cast<int8_t>(std::clamp(std::lround(s->elevation), -36L, 90L));
      out.azimuth = static_cast<uint16_t>((2 * std::clamp(std::lround(s->azimuth / 2.0), 0L, 180L)) % 360);
    } else {
      out.elevation = 127;
      out.azimuth = 510;
    }
    out.status = s->used ? 1 : 16;
    for (uint32_t band = 0; band < 2; ++band) {
      const SignalObservation& o = s->band[band];
      if ((o.flags & SignalObservation::kHasCode) == 0) continue;
      view.cn0[cells++] = static_cast<uint8_t>(std::clamp(std::lround(CarrierToNoise(*s, o, band)), 0L, 63L));
      view.cellMask |= uint64_t{1} << (view.satelliteCount * 2 + band);
    }
    ++view.satelliteCount;
  }
  if (view.satelliteCount == 0 || pvt.viewCount >= PvtMessage::kMaxViews) return;
  pvt.views[pvt.viewCount++] = view;
}

// The heading engine's view of the second antenna (system 6, the second
// group): the GPS satellites the first antenna uses, with their elevation,
// azimuth, use and signal cells (the first antenna's signals and C/N0). A
// PVT with it announces an attitude epoch besides the position epoch.
void AddSecondAntennaView(PvtMessage& pvt) {
  if (pvt.viewCount == 0 || pvt.viewCount >= PvtMessage::kMaxViews || pvt.views[0].system != 0) return;
  const SatelliteView& first = pvt.views[0];
  SatelliteView second;
  second.system = kSecondAntennaSystem;
  second.signalMask = first.signalMask;
  size_t firstCell = 0;  // the C/N0 index of the satellite's first cell in the first view
  size_t cells = 0;
  for (size_t i = 0; i < first.satelliteCount; ++i) {
    const uint64_t satelliteCells = (first.cellMask >> (i * 2)) & 3u;
    const auto count = static_cast<size_t>(std::popcount(satelliteCells));
    if (first.satellites[i].status == 1) {
      second.cellMask |= satelliteCells << (second.satelliteCount * 2);
      for (size_t k = 0; k < count; ++k) second.cn0[cells++] = first.cn0[firstCell + k];
      second.satellites[second.satelliteCount++] = first.satellites[i];
    }
    firstCell += count;
  }
  if (second.satelliteCount != 0) pvt.views[pvt.viewCount++] = second;
}

// Encodes the message into the body place of a KELP frame and wraps it.
template <class F>
size_t Kelp(const char* name, uint8_t* out, size_t capacity, F&& encode) {
  if (out == nullptr || capacity < 17) return 0;
  const size_t body = encode(out + 13, capacity - 17);
  return body == 0 ? 0 : WrapKelp(name, out + 13, body, out, capacity);
}

// ---- sub-type 2: compact observations ---------------------------------------------

// One observation block: the header (both signals of pair A, L1 in slot 0 and
// L2 in slot 1; lock time and strength; fine range and phase), then each
// satellite and its two signals.
void MesBlock(BitWriter& w, const EpochSatellite* const* sats, size_t count) {
  w.U(5, count);
  w.U(2, 2);  // pair A: slots 0 and 1
  w.U(2, 0);  // pair B: none
  w.U(2, 0);  // code 2
  w.Reserved(8);
  w.U(2, 1);  // detail level 1: lock time and strength
  w.U(1, 1);  // fine ranges
  w.U(1, 1);  // fine phases
  w.U(1, 0);  // no extra value
  for (size_t i = 0; i < count; ++i) {
    const EpochSatellite& s = *sats[i];
    const MesRange l1 = SplitMesRange(s.band[0].pseudorange);
    w.U(6, s.sat.number);
    w.U(10, l1.rough);
    for (int band = 0; band < kBandCount; ++band) {
      const SignalObservation& o = s.band[static_cast<size_t>(band)];
      const bool code = o.Has(SignalObservation::kHasCode);
      const bool phase = o.Has(SignalObservation::kHasPhase);
      w.U(2, static_cast<uint32_t>(band));  // signal type: 0 L1, 1 L2
      // The fine range of each signal against its satellite's rough range;
      // a signal without range carries the most negative value.
      const double fine = code ? o.pseudorange - s.band[0].pseudorange + l1.fine : 0.0;
      if (code && std::fabs(fine) < kMesFineRangeLimit) {
        w.SignedScaled(15, fine, kMesFineRangeScale);
      } else {
        w.S(15, -(int64_t{1} << 14));
      }
      double phaseFine = 0.0;
      if (phase && code) {
        const double lambda =
            SPEED_OF_LIGHT / CarrierFrequency(s.sat.system, static_cast<Band>(band), s.glonassChannel);
        const double d = o.phase * lambda - o.pseudorange;
        phaseFine = d - kMesPhaseWrap * std::round(d / kMesPhaseWrap);
      }
      w.SignedScaled(19, phaseFine, kMesPhaseScale);
      w.U(3, phase && code ? 1 : 0);  // phase status: 1 valid
      w.U(1, o.Has(SignalObservation::kLossOfLock) ? 1 : 0);
      w.Reserved(1);
      w.U(7, o.Has(SignalObservation::kLossOfLock) ? 0 : kMesLockIndicator);
      w.U(5, o.Has(SignalObservation::kHasSnr) ? static_cast<uint32_t>(std::lround(std::clamp(o.snr, 0.0, 62.0) / 2.0)) : 0);
    }
  }
}

}  // namespace

size_t EncodePvt(const PvtMessage& pvt, uint8_t* out, size_t capacity) {
  return Frame(out, capacity, [&](BitWriter& w) { BlockList(w, pvt); });
}

size_t EncodeStatus(uint32_t timeOfWeekMs, const DiffStatus& status, uint8_t* out, size_t capacity) {
  return Frame(out, capacity, [&](BitWriter& w) { StatusRecord(w, timeOfWeekMs, status); });
}

size_t EncodeBaseline(uint32_t timeOfWeekMs, const BaselineStatus& status, uint8_t* out, size_t capacity) {
  return Frame(out, capacity, [&](BitWriter& w) { BaselineRecord(w, timeOfWeekMs, status); });
}

size_t EncodeDataBlock(const DataBlock& block, uint8_t* out, size_t capacity) {
  return Frame(out, capacity, [&](BitWriter& w) { DataBlockRecord(w, block); });
}

size_t WrapKelp(const char* name, const uint8_t* body, size_t length, uint8_t* out, size_t capacity) {
  constexpr size_t kHead = 13;
  if (name == nullptr || std::strlen(name) != 3 || length > 0xFFFF || out == nullptr || capacity < length + 17) {
    return 0;
  }
  if (length != 0) std::memmove(out + kHead, body, length);
  std::memcpy(out, "$PQRVR,", 7);
  std::memcpy(out + 7, name, 3);
  out[10] = ',';
  out[11] = static_cast<uint8_t>(length >> 8);
  out[12] = static_cast<uint8_t>(length);
  // The 16-bit sum of the body's big-endian words.
  uint32_t sum = 0;
  for (size_t i = 0; i < length; i += 2) {
    sum += static_cast<uint32_t>(out[kHead + i]) << 8 | (i + 1 < length ? out[kHead + i + 1] : 0u);
  }
  out[kHead + length] = static_cast<uint8_t>(sum >> 8);
  out[kHead + length + 1] = static_cast<uint8_t>(sum);
  out[kHead + length + 2] = '\r';
  out[kHead + length + 3] = '\n';
  return length + 17;
}

uint8_t RoverMode(double seconds) {
  return seconds >= kFixedAfterSeconds ? kModeFixed : seconds >= kFloatAfterSeconds ? kModeFloat : kModeDifferential;
}

FixModel ModelOf(uint8_t mode) {
  switch (mode) {
    case kModeDifferential: return {0.1, 0.25, 0.6};
    case kModeFloat: return {0.01, 0.1, 0.15};
    case kModeFixed: return {0.002, 0.05, 0.02};
    default: return {};
  }
}

AntennaAttitude AttitudeOf(const Vec3& baselineEnu) {
  const double e = baselineEnu[0], n = baselineEnu[1], u = baselineEnu[2];
  AntennaAttitude a;
  a.present = true;
  double heading = std::atan2(e, n) * kDegPerRad;
  if (heading < 0.0) heading += 360.0;
  a.heading = heading;
  a.pitch = std::atan2(u, std::hypot(e, n)) * kDegPerRad;
  a.mrms = kAttitudeMrms;
  a.brms = kAttitudeBrms;
  return a;
}

BaselineVector BaselineOf(const Vec3& baselineEnu, const Vec3& station) {
  const double e = baselineEnu[0], n = baselineEnu[1], u = baselineEnu[2];
  const Geodetic g = EcefToGeodetic(station);
  const double sinLat = std::sin(g.latitude), cosLat = std::cos(g.latitude);
  const double sinLon = std::sin(g.longitude), cosLon = std::cos(g.longitude);
  BaselineVector v;
  v.present = true;
  v.d[0] = -sinLon * e - sinLat * cosLon * n + cosLat * cosLon * u;
  v.d[1] = cosLon * e - sinLat * sinLon * n + cosLat * sinLon * u;
  v.d[2] = cosLat * n + sinLat * u;
  return v;
}

Vec3 EnuOf(const double ecef[3], const Vec3& station) {
  const Geodetic g = EcefToGeodetic(station);
  const double sinLat = std::sin(g.latitude), cosLat = std::cos(g.latitude);
  const double sinLon = std::sin(g.longitude), cosLon = std::cos(g.longitude);
  const double x = ecef[0], y = ecef[1], z = ecef[2];
  return {-sinLon * x + cosLon * y, -sinLat * cosLon * x - sinLat * sinLon * y + cosLat * z,
          cosLat * cosLon * x + cosLat * sinLon * y + sinLat * z};
}

namespace {

// Standard deviations of the mode's model as one scale and three factors;
// the largest factor is the largest the field holds (127/128).
PositionAccuracy AccuracyOf(const PointSolution& pvt, const FixModel& model) {
  PositionAccuracy a;
  if (Dop(pvt.hdop) >= 102.3 || Dop(pvt.vdop) >= 102.3) return a;
  const double sigmas[3] = {model.uere * pvt.hdop * kNorthShare, model.uere * pvt.hdop * kEastShare,
                            model.uere * pvt.vdop};
  const double largest = std::max({sigmas[0], sigmas[1], sigmas[2]});
  const double scale = std::ceil(largest * 128.0 / 127.0 / kAccuracyScale) * kAccuracyScale;
  if (scale <= 0.0 || scale >= 1048.0) return a;
  a.present = true;
  a.scale = scale;
  for (int i = 0; i < 3; ++i) a.factors[i] = std::max(kFactorScale, sigmas[i] / scale);
  a.correlations[0] = kNorthEastCorrelation;
  return a;
}

}  // namespace

void BuildPvt(const EpochRecord& epoch, PvtMessage& out) { BuildPvt(epoch, BoardSolution{}, out); }

void BuildPvt(const EpochRecord& epoch, const BoardSolution& solution, PvtMessage& out) {
  out = PvtMessage{};
  const PointSolution& pvt = epoch.pvt;
  out.timeOfWeekMs = TimeOfWeekMs(epoch.time);
  out.timeSystem = 0;  // GPS time
  out.satellitesUsed = static_cast<uint8_t>(std::clamp(pvt.satellitesUsed, 0, 63));
  for (int i = 0; i < epoch.satelliteCount; ++i) {
    const EpochSatellite& s = epoch.satellites[static_cast<size_t>(i)];
    out.gpsUsed = out.gpsUsed || (s.used && s.sat.system == GnssSystem::Gps);
    out.glonassUsed = out.glonassUsed || (s.used && s.sat.system == GnssSystem::Glonass);
  }
  const bool hasPosition = pvt.source != PointSolution::Source::None;
  out.solution = hasPosition ? 1 : 0;  // stand-alone
  out.fix = hasPosition ? 0 : 7;       // 3-D fix
  out.pdop = Dop(pvt.pdop);
  out.hdop = Dop(pvt.hdop);
  std::copy(std::begin(pvt.position), std::end(pvt.position), out.position);
  std::copy(std::begin(pvt.velocity), std::end(pvt.velocity), out.velocity);
  out.clockValid = hasPosition;
  out.clockBias = pvt.clockBias * SPEED_OF_LIGHT;    // m
  out.clockDrift = pvt.clockDrift * SPEED_OF_LIGHT;  // m/s
  out.tdop = Dop(pvt.tdop);
  out.week = static_cast<uint16_t>(epoch.time.m_week % 4096);
  out.leapSeconds = static_cast<uint8_t>(std::clamp(epoch.leapSeconds, 0, 62));
  for (const ViewSystem& vs : kViewSystems) AddView(out, epoch, vs);
  out.referenceStation = solution.station;
  out.correctionAge = solution.ageSeconds;
  if (!hasPosition) return;
  out.solution = solution.mode;
  const FixModel model = ModelOf(solution.mode);
  if (solution.mode != kModeStandAlone) {
    for (int i = 0; i < 3; ++i) {
      out.position[i] = epoch.station[i] + (pvt.position[i] - epoch.station[i]) * model.positionScale;
    }
  }
  for (int i = 0; i < epoch.satelliteCount && out.residualCount < PvtMessage::kMaxResiduals; ++i) {
    const EpochSatellite& s = epoch.satellites[static_cast<size_t>(i)];
    const bool gps = s.sat.system == GnssSystem::Gps, glonass = s.sat.system == GnssSystem::Glonass;
    if (!s.used || (!gps && !glonass) || s.sat.number < 1 || s.sat.number > 32) continue;
    out.residuals[out.residualCount++] = {static_cast<uint8_t>(gps ? 0 : 1), static_cast<uint8_t>(s.sat.number),
                                          s.residual * model.residualScale};
  }
  out.accuracy = AccuracyOf(pvt, model);
  if (solution.heading) {
    out.attitude = AttitudeOf(kScenarioAntennaBaseline);
    out.vector = BaselineOf(kScenarioAntennaBaseline, epoch.station);
    AddSecondAntennaView(out);
  } else if (solution.mode != kModeStandAlone && solution.referenceKnown) {
    // The rover's vector: from the station's position to the solution's,
    // with the attitude of that baseline (its heading and pitch seen from
    // the station), as a board reports it for a rover on a station.
    out.vector.present = true;
    for (int i = 0; i < 3; ++i) out.vector.d[i] = out.position[i] - solution.reference[static_cast<size_t>(i)];
    out.attitude = AttitudeOf(EnuOf(out.vector.d, solution.reference));
  }
  if (!solution.attitude) out.attitude = AntennaAttitude{};
}

size_t EncodeKelpPvt(const EpochRecord& epoch, uint8_t* out, size_t capacity) {
  return EncodeKelpPvt(epoch, BoardSolution{}, out, capacity);
}

size_t EncodeKelpPvt(const EpochRecord& epoch, const BoardSolution& solution, uint8_t* out, size_t capacity) {
  PvtMessage pvt;
  BuildPvt(epoch, solution, pvt);
  return Kelp("PVT", out, capacity, [&](uint8_t* body, size_t room) { return EncodePvt(pvt, body, room); });
}

size_t EncodeKelpSta(const EpochRecord& epoch, const DiffStatus& status, uint8_t* out, size_t capacity) {
  const uint32_t time = TimeOfWeekMs(epoch.time);
  return Kelp("STA", out, capacity,
              [&](uint8_t* body, size_t room) { return EncodeStatus(time, status, body, room); });
}

DiffStatus ScenarioDiffStatus() {
  DiffStatus status;
  status.stream = 0;
  status.format = 1;  // RT3
  status.lockIndicator = 100;
  status.entries = {{1004, 1000, 250}, {1006, 10000, 4000}, {1033, 30000, 12000}};
  return status;
}

size_t EncodeKelpBaseline(const EpochRecord& epoch, const BaselineStatus& status, uint8_t* out, size_t capacity) {
  const uint32_t time = TimeOfWeekMs(epoch.time);
  return Kelp("STA", out, capacity,
              [&](uint8_t* body, size_t room) { return EncodeBaseline(time, status, body, room); });
}

size_t EncodeKelpDat(const DataBlock& block, uint8_t* out, size_t capacity) {
  return Kelp("DAT", out, capacity, [&](uint8_t* body, size_t room) { return EncodeDataBlock(block, body, room); });
}

SbasPage NullSbasPage(uint8_t prn, uint32_t timeOfWeek, uint8_t preambleIndex) {
  static constexpr uint8_t kPreambles[3] = {0x53, 0x9A, 0xC6};
  SbasPage page;
  page.prn = prn;
  page.messageType = 63;
  page.timeOfWeek = timeOfWeek;
  // Preamble (8), type (6), 212 zero bits, then the parity over those 226.
  BitWriter w(page.bits.data(), page.bits.size());
  w.U(8, kPreambles[preambleIndex % 3]);
  w.U(6, page.messageType);
  uint32_t crc = 0;
  auto bit = [&crc](uint32_t b) {
    const uint32_t top = ((crc >> 23) & 1u) ^ b;
    crc = (crc << 1) & 0xFFFFFFu;
    if (top != 0) crc ^= 0x864CFBu;
  };
  for (int i = 7; i >= 0; --i) bit((kPreambles[preambleIndex % 3] >> i) & 1u);
  for (int i = 5; i >= 0; --i) bit((page.messageType >> i) & 1u);
  for (int i = 0; i < 212; ++i) {
    w.U(1, 0);
    bit(0);
  }
  w.U(24, crc);
  return page;
}

size_t EncodeKelpSbas(const SbasPage& page, uint8_t* out, size_t capacity) {
  if (page.prn < 120 || page.prn > 150) return 0;
  return Kelp("DAT", out, capacity, [&](uint8_t* body, size_t room) {
    return Frame(body, room, [&](BitWriter& w) {
      Header(w, 6, 1, 3);
      w.U(5, page.prn - 119u);
      w.U(3, page.frameId);
      w.U(8, page.frameCode);
      w.U(6, page.messageType);
      w.U(20, page.timeOfWeek);
      w.Reserved(6);
      w.Bytes(page.bits.data(), page.bits.size());
    });
  });
}

size_t EncodeKelpMes(const EpochRecord& epoch, uint8_t* out, size_t capacity) {
  const uint32_t time = TimeOfWeekMs(epoch.time);
  // The satellites of each block: GPS in block 0, GLONASS in block 1, those
  // with an L1 range, at most 16 each, in the epoch's order.
  std::array<std::array<const EpochSatellite*, kMesBlockSatellites>, 2> blocks{};
  std::array<size_t, 2> counts{};
  for (int i = 0; i < epoch.satelliteCount; ++i) {
    const EpochSatellite& s = epoch.satellites[static_cast<size_t>(i)];
    const int block = s.sat.system == GnssSystem::Gps ? 0 : s.sat.system == GnssSystem::Glonass ? 1 : -1;
    if (block < 0 || !s.band[0].Has(SignalObservation::kHasCode)) continue;
    size_t& n = counts[static_cast<size_t>(block)];
    if (n < kMesBlockSatellites) blocks[static_cast<size_t>(block)][n++] = &s;
  }
  return Kelp("MES", out, capacity, [&](uint8_t* body, size_t room) {
    return Frame(body, room, [&](BitWriter& w) {
      w.U(12, kMessageNumber);
      w.U(4, 2);   // sub-type
      w.U(3, 1);   // version
      w.U(12, 0);  // station
      w.U(1, 0);   // flag 1
      w.U(1, 0);   // flag 2
      w.U(1, 0);   // no position block
      w.Reserved(8);
      w.U(1, counts[0] != 0 ? 1 : 0);  // block 0: GPS
      w.U(1, counts[1] != 0 ? 1 : 0);  // block 1: GLONASS
      w.U(1, 0);                       // no block 2
      w.U(2, 0);   // code 2
      EpochTime(w, time);
      for (size_t b = 0; b < 2; ++b) {
        if (counts[b] != 0) MesBlock(w, blocks[b].data(), counts[b]);
      }
      w.PadToByte();
    });
  });
}

namespace {

// ---- sub-type 7: observation epoch --------------------------------------------

// One system of an observation epoch: its satellites (by ascending number)
// and which of their two signals (L1, L2) carry a range.
struct RnxSystem {
  const ViewSystem* system = nullptr;
  std::array<const EpochSatellite*, 32> satellites{};
  size_t count = 0;
  uint64_t cellMask = 0;  // bit (satellite index x 2 + band)
};

RnxSystem CollectRnxSystem(const EpochRecord& epoch, const ViewSystem& vs) {
  RnxSystem out;
  out.system = &vs;
  const EpochSatellite* bySlot[33] = {};
  for (int i = 0; i < epoch.satelliteCount; ++i) {
    const EpochSatellite& s = epoch.satellites[static_cast<size_t>(i)];
    if (s.sat.system == vs.system && s.sat.number >= 1 && s.sat.number <= 32 &&
        s.band[0].Has(SignalObservation::kHasCode)) {
      bySlot[s.sat.number] = &s;
    }
  }
  for (uint32_t number = 1; number <= 32; ++number) {
    const EpochSatellite* s = bySlot[number];
    if (s == nullptr) continue;
    for (uint32_t band = 0; band < 2; ++band) {
      if (s->band[band].Has(SignalObservation::kHasCode)) out.cellMask |= uint64_t{1} << (out.count * 2 + band);
    }
    out.satellites[out.count++] = s;
  }
  return out;
}

// The satellite's rough range in units of 1/1024 ms of light travel, taken
// below its shortest range by a margin, so that every signal's fine range
// (u15 x 0.02 m, up to 655 m) is positive.
uint32_t RnxRough(const EpochSatellite& s) {
  double shortest = s.band[0].pseudorange;
  if (s.band[1].Has(SignalObservation::kHasCode)) shortest = std::min(shortest, s.band[1].pseudorange);
  const double units = std::floor((shortest - kRnxRoughMargin) / kRnxRoughUnit);
  return units <= 0.0 ? 0u : static_cast<uint32_t>(std::min(units, 255.0 * 1024.0 + 1023.0));
}

// One system block, version 2, normal resolution, masks present, rough
// ranges (integer and fraction), fine ranges, lock and phase, C/N0 only.
void RnxSystemBlock(BitWriter& w, const RnxSystem& sys) {
  const ViewSystem& vs = *sys.system;
  w.U(5, 0);  // issue
  w.U(1, 1);  // masks present
  w.U(1, 1);  // rough ranges present
  w.U(2, 1);  // satellite detail 1: C/N0
  w.U(2, 2);  // range mode 2: rough fraction and fine range
  w.U(2, 2);  // phase mode 2: lock, integer and fraction
  w.U(1, 0);  // normal resolution
  w.Reserved(2);
  // Masks, each with its first wire bit as bit 0: satellite number - 1,
  // signal code - 1.
  uint32_t satMask = 0;
  for (size_t i = 0; i < sys.count; ++i) satMask |= 1u << (sys.satellites[i]->sat.number - 1);
  const uint32_t signalMask = (1u << (vs.signals[0] - 1)) | (1u << (vs.signals[1] - 1));
  for (uint32_t bit = 0; bit < 32; ++bit) w.U(1, (satMask >> bit) & 1u);
  w.Reserved(32);  // second satellite mask
  for (uint32_t bit = 0; bit < 32; ++bit) w.U(1, (signalMask >> bit) & 1u);
  for (size_t bit = 0; bit < sys.count * 2; ++bit) w.U(1, (sys.cellMask >> bit) & 1u);
  std::array<uint32_t, 32> rough{};
  for (size_t i = 0; i < sys.count; ++i) rough[i] = RnxRough(*sys.satellites[i]);
  for (size_t i = 0; i < sys.count; ++i) w.U(8, rough[i] >> 10);
  for (size_t i = 0; i < sys.count; ++i) w.U(10, rough[i] & 1023u);
  // The cells in mask order, one run after the other.
  const auto forCells = [&](auto&& write) {
    for (size_t i = 0; i < sys.count; ++i) {
      for (uint32_t band = 0; band < 2; ++band) {
        if (((sys.cellMask >> (i * 2 + band)) & 1u) == 0) continue;
        write(*sys.satellites[i], sys.satellites[i]->band[band], band, rough[i] * kRnxRoughUnit);
      }
    }
  };
  forCells([&](const EpochSatellite&, const SignalObservation& o, uint32_t, double roughMetres) {
    w.Scaled(15, o.pseudorange - roughMetres, kRnxFineRangeScale);
  });
  // The phase in cycles less the rough range in cycles, folded into
  // 0..4096 cycles; a signal without phase carries 0 with lock 0.
  const auto phaseCycles = [](const EpochSatellite& s, const SignalObservation& o, uint32_t band, double roughMetres) {
    if (!o.Has(SignalObservation::kHasPhase)) return 0.0;
    const double hz = CarrierFrequency(s.sat.system, static_cast<Band>(band), s.glonassChannel);
    const double cycles = o.phase - roughMetres * hz / SPEED_OF_LIGHT;
    const double folded = cycles - kRnxPhaseWrap * std::floor(cycles / kRnxPhaseWrap);
    return std::min(folded, kRnxPhaseWrap - kRnxPhaseScale);
  };
  forCells([&](const EpochSatellite& s, const SignalObservation& o, uint32_t band, double roughMetres) {
    const bool locked = o.Has(SignalObservation::kHasPhase) && !o.Has(SignalObservation::kLossOfLock);
    w.U(4, locked ? kRnxLockIndicator : 0u);
    w.U(12, static_cast<uint32_t>(std::floor(phaseCycles(s, o, band, roughMetres))));
  });
  forCells([&](const EpochSatellite& s, const SignalObservation& o, uint32_t band, double roughMetres) {
    const double cycles = phaseCycles(s, o, band, roughMetres);
    w.U(8, std::min<uint32_t>(255u, static_cast<uint32_t>(std::floor((cycles - std::floor(cycles)) / kRnxPhaseScale))));
  });
  forCells([&](const EpochSatellite& s, const SignalObservation& o, uint32_t band, double) {
    w.U(6, static_cast<uint32_t>(std::clamp(std::lround(CarrierToNoise(s, o, band)), 0L, 63L)));
  });
}

}  // namespace

size_t EncodeKelpRnx(const EpochRecord& epoch, uint8_t* out, size_t capacity) {
  const uint32_t time = TimeOfWeekMs(epoch.time);
  std::array<RnxSystem, std::size(kViewSystems)> systems{};
  uint32_t systemMask = 0;
  for (size_t i = 0; i < systems.size(); ++i) {
    systems[i] = CollectRnxSystem(epoch, kViewSystems[i]);
    if (systems[i].count != 0) systemMask |= 1u << kViewSystems[i].code;
  }
  return Kelp("RNX", out, capacity, [&](uint8_t* body, size_t room) {
    return Frame(body, room, [&](BitWriter& w) {
      w.U(12, kMessageNumber);
      w.U(4, 7);   // sub-type
      w.U(3, 2);   // version
      w.U(12, 0);  // station
      w.U(1, 0);   // epoch flag
      w.U(3, 0);   // code 3a
      w.Reserved(3);
      w.U(2, 0);   // station block level
      for (uint32_t bit = 0; bit < 8; ++bit) w.U(1, (systemMask >> bit) & 1u);  // first wire bit: system 0
      w.U(3, 0);   // code 3b
      EpochTime(w, time);
      w.Reserved(8);
      // The system blocks in ascending system order (GPS 0, GLONASS 2).
      for (const RnxSystem& sys : systems) {
        if (sys.count != 0) RnxSystemBlock(w, sys);
      }
      w.PadToByte();
    });
  });
}

// The URA index of an accuracy in metres (IS-GPS-200 table 20-I).
uint32_t UraIndex(double metres) {
  static constexpr double kUpper[] = {2.4, 3.4, 4.85, 6.85, 9.65, 13.65, 24.0, 48.0,
                                      96.0, 192.0, 384.0, 768.0, 1536.0, 3072.0, 6144.0};
  uint32_t index = 0;
  while (index < 15 && metres > kUpper[index]) ++index;
  return index;
}

size_t EncodeKelpNavGps(const GpsEphemeris& eph, uint8_t* out, size_t capacity) {
  constexpr double kSemicircle = 3.14159265358979323846;  // radians
  const auto angle = [](double radians) { return radians / kSemicircle; };
  return Kelp("NAV", out, capacity, [&](uint8_t* body, size_t room) {
    return Frame(body, room, [&](BitWriter& w) {
      Header(w, 5, 1, 1);
      // RTCM 3 message 1019.
      w.U(12, 1019);
      w.U(6, eph.prn);
      w.U(10, static_cast<uint32_t>(eph.week) % 1024u);
      w.U(4, UraIndex(eph.accuracy));
      w.U(2, static_cast<uint32_t>(eph.codesOnL2));
      w.SignedScaled(14, angle(eph.idot), 0x1p-43);
      w.U(8, static_cast<uint32_t>(eph.iode));
      w.Scaled(16, eph.toc.seconds, 16.0);
      w.SignedScaled(8, eph.af2, 0x1p-55);
      w.SignedScaled(16, eph.af1, 0x1p-43);
      w.SignedScaled(22, eph.af0, 0x1p-31);
      w.U(10, static_cast<uint32_t>(eph.iodc));
      w.SignedScaled(16, eph.crs, 0x1p-5);
      w.SignedScaled(16, angle(eph.deltaN), 0x1p-43);
      w.SignedScaled(32, angle(eph.m0), 0x1p-31);
      w.SignedScaled(16, eph.cuc, 0x1p-29);
      w.Scaled(32, eph.e, 0x1p-33);
      w.SignedScaled(16, eph.cus, 0x1p-29);
      w.Scaled(32, eph.sqrtA, 0x1p-19);
      w.Scaled(16, eph.toe, 16.0);
      w.SignedScaled(16, eph.cic, 0x1p-29);
      w.SignedScaled(32, angle(eph.omega0), 0x1p-31);
      w.SignedScaled(16, eph.cis, 0x1p-29);
      w.SignedScaled(32, angle(eph.i0), 0x1p-31);
      w.SignedScaled(16, eph.crc, 0x1p-5);
      w.SignedScaled(32, angle(eph.omega), 0x1p-31);
      w.SignedScaled(24, angle(eph.omegaDot), 0x1p-43);
      w.SignedScaled(8, eph.tgd, 0x1p-31);
      w.U(6, static_cast<uint32_t>(eph.health));
      w.U(1, eph.l2pDataFlag != 0.0 ? 1 : 0);
      w.U(1, eph.fitInterval > 4.0 ? 1 : 0);
    });
  });
}

size_t EncodeKelpEvt(uint32_t timeOfWeekMs, uint16_t count, uint8_t* out, size_t capacity) {
  return Kelp("EVT", out, capacity, [&](uint8_t* body, size_t room) {
    return Frame(body, room, [&](BitWriter& w) {
      Header(w, 6, 1, 20);
      w.U(32, timeOfWeekMs);
      w.U(16, count);
    });
  });
}

}  // namespace sim::kelp
