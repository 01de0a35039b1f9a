// The board simulator's KELP output: message 4095 writers in the decoder's
// layouts, the KELP frame, and the PVT and status records of a scenario epoch.
#include "sim/kelp/KelpEncoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#include "corrections/Crc24q.h"
#include "corrections/Msg4095Codec.h"
#include "corrections/Rtcm3Codec.h"
#include "runtime/BitStream.h"
#include "runtime/Constants.h"
#include "runtime/Trace.h"

namespace sim::kelp {
namespace {

constexpr uint32_t kMaxPayload = 1023;

// Field writer: values are rounded to their field and held to its range.
class Writer {
 public:
  Writer(uint8_t* buffer, size_t capacity) : m_cursor(buffer, capacity) {}

  void U(uint32_t n, uint64_t value) {
    const uint64_t max = n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    Raw(n, std::min(value, max));
  }
  void S(uint32_t n, int64_t value) {
    const int64_t max = (int64_t{1} << (n - 1)) - 1;
    Raw(n, static_cast<uint64_t>(std::clamp(value, -max - 1, max)));
  }
  void Scaled(uint32_t n, double value, double scale) {
    const double q = std::isfinite(value) ? std::round(value / scale) : 0.0;
    U(n, q <= 0.0 ? 0 : q >= 0x1p63 ? ~uint64_t{0} : static_cast<uint64_t>(q));
  }
  void Scaled(uint32_t n, float value, double scale) { Scaled(n, static_cast<double>(value), scale); }
  void SignedScaled(uint32_t n, float value, double scale) { SignedScaled(n, static_cast<double>(value), scale); }
  void SignedScaled(uint32_t n, double value, double scale) {
    const double q = std::isfinite(value) ? std::round(value / scale) : 0.0;
    S(n, q <= -0x1p62 ? INT64_MIN / 2 : q >= 0x1p62 ? INT64_MAX / 2 : static_cast<int64_t>(q));
  }
  void Reserved(uint32_t n) {
    for (; n > 32; n -= 32) U(32, 0);
    U(n, 0);
  }
  void Bytes(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) U(8, bytes != nullptr ? bytes[i] : 0);
  }
  // The 21-bit epoch time from a split time.
  void SplitTime(const CGNSSMsg4095SplitTime& t) {
    U(12, t.seconds);
    U(1, t.flag);
    if (t.flag != 0) {
      Scaled(8, t.fraction, 0.005);
    } else {
      U(5, t.hour);
      U(3, t.day);
    }
  }
  void EpochTime(uint32_t timeMs) {
    CGNSSMsg4095SplitTime split{};
    SplitTimeOfWeek(timeMs, split);
    SplitTime(split);
  }
  // 11 bits: seconds when whole and more than 1023 ms, else milliseconds.
  void Interval(uint32_t ms) {
    if (ms > 1023 || (ms % 1000 == 0 && ms != 0)) {
      U(1, 1);
      U(10, (ms + 500) / 1000);
    } else {
      U(1, 0);
      U(10, ms);
    }
  }
  // 7-bit lock-time indicator of a lock time in seconds: the smallest
  // indicator that reaches it.
  void LockTime(uint32_t seconds) {
    uint32_t indicator = 0;
    while (indicator < 127 && Rtcm3LockTimeSeconds(indicator) < seconds) ++indicator;
    U(7, indicator);
  }
  void Elevation(int8_t degrees) {
    U(7, degrees >= 0 ? static_cast<uint32_t>(degrees) : static_cast<uint32_t>(90 - degrees));
  }
  void Azimuth(uint16_t degrees) { U(8, degrees / 2u); }
  // The accuracy code whose value is nearest.
  void Accuracy(double value) {
    uint32_t best = 0;
    for (uint32_t code = 1; code < 13; ++code) {
      if (std::fabs(Msg4095AccuracyValue(code) - value) < std::fabs(Msg4095AccuracyValue(best) - value)) best = code;
    }
    U(4, best);
  }
  void Header(const CGNSSMsg4095Record& r) {
    U(12, kMsg4095MessageNumber);
    U(4, r.subType);
    U(3, r.version);
    U(12, r.stationId);
    U(9, r.kind);
  }

  size_t BitsUsed() const { return m_cursor.BitsUsed(); }
  size_t BytesUsed() const { return m_cursor.BytesUsed(); }
  uint8_t* At(size_t byte) const { return m_cursor.m_begin + byte; }
  bool Ok() const { return !m_cursor.m_overflow && m_ok; }
  void Fail() { m_ok = false; }

 private:
  void Raw(uint32_t n, uint64_t value) {
    if (n > 32) {
      PutBits(static_cast<uint32_t>(value >> 32), m_cursor, n - 32);
      PutBits(static_cast<uint32_t>(value), m_cursor, 32);
    } else {
      PutBits(static_cast<uint32_t>(value), m_cursor, n);
    }
  }

  CGNSSBitCursor m_cursor;
  bool m_ok = true;
};

// Wraps the payload that `write` produces into an RTCM 3 frame.
template <class F>
size_t Frame(uint8_t* out, size_t capacity, F&& write) {
  if (out == nullptr || capacity < 6) {
    return 0;
  }
  Writer w(out + 3, std::min<size_t>(capacity - 6, kMaxPayload));
  write(w);
  if (!w.Ok() || w.BitsUsed() % 8 != 0) {
    return 0;
  }
  const size_t length = w.BytesUsed();
  out[0] = 0xD3;
  out[1] = static_cast<uint8_t>(length >> 8);
  out[2] = static_cast<uint8_t>(length);
  const uint32_t crc = Crc24q(out, length + 3);
  out[length + 3] = static_cast<uint8_t>(crc >> 16);
  out[length + 4] = static_cast<uint8_t>(crc >> 8);
  out[length + 5] = static_cast<uint8_t>(crc);
  return length + 6;
}

// ---- sub-type 3 -----------------------------------------------------------

void WriteView(Writer& w, const CGNSSMsg4095SatelliteView& v, uint32_t version) {
  const bool reversed = version >= 1;
  const uint32_t widthB = version >= 2 ? 32 : 8;
  const uint32_t widthSignal = version >= 2 ? 32 : 24;
  auto mask = [&](uint32_t n, uint32_t value) { w.U(n, reversed ? ReverseBits(value, n) : value); };
  w.U(3, v.code3);
  mask(32, v.satMaskA);
  mask(widthB, v.satMaskB);
  mask(widthSignal, v.signalMask);
  w.U(32, ReverseBits(v.cellMaskLow, 32));
  w.U(32, ReverseBits(v.cellMaskHigh, 32));
  w.Reserved(9);
  const uint32_t sats = std::min<uint32_t>(CountBits32(v.satMaskA) + CountBits32(v.satMaskB), kMsg4095MaxViewSatellites);
  const uint32_t cells = CountBits32(v.cellMaskLow) + CountBits32(v.cellMaskHigh);
  for (uint32_t i = 0; i < sats; ++i) w.Elevation(v.satellites[i].El);
  for (uint32_t i = 0; i < sats; ++i) w.Azimuth(v.satellites[i].Az);
  for (uint32_t i = 0; i < sats; ++i) w.U(4, v.satellites[i].code4);
  for (uint32_t i = 0; i < sats; ++i) w.U(5, v.satellites[i].code5);
  for (uint32_t i = 0; i < cells; ++i) w.U(6, v.cells[i].value6);
  for (uint32_t i = 0; i < cells; ++i) w.U(8, v.cells[i].value8);
  for (uint32_t i = 0; i < cells; ++i) w.U(2, v.cells[i].code2);
}

void WriteBlockBody(Writer& w, const CGNSSMsg4095Block& block, const CGNSSMsg4095BlockList& list, uint32_t version) {
  switch (block.blockType) {
    case 1: {
      const CGNSSMsg4095Block1& b = block.b1;
      w.U(4, b.code4);
      w.U(1, b.bit1);
      w.U(1, b.bit2);
      w.Reserved(2);
      w.U(1, b.bit3);
      w.Reserved(3);
      w.U(3, b.code3a);
      w.U(3, b.code3b);
      w.Reserved(4);
      w.Scaled(10, b.value1, 0.1);
      w.Scaled(10, b.value2, 0.1);
      w.SignedScaled(38, b.x, 0.0001);
      w.SignedScaled(38, b.y, 0.0001);
      w.SignedScaled(38, b.z, 0.0001);
      w.U(10, b.value3);
      w.U(12, b.stationNumber);
      w.U(4, b.code4b);
      w.Reserved(14);
      break;
    }
    case 2: {
      const CGNSSMsg4095Block2& b = block.b2;
      w.Scaled(20, b.value1, 0.001);
      w.Scaled(7, b.scale1, 0x1p-7);
      w.Scaled(7, b.scale2, 0x1p-7);
      w.Scaled(7, b.scale3, 0x1p-7);
      w.SignedScaled(8, b.offset1, 0x1p-7);
      w.SignedScaled(8, b.offset2, 0x1p-7);
      w.SignedScaled(8, b.offset3, 0x1p-7);
      w.Reserved(3);
      break;
    }
    case 3: {
      const CGNSSMsg4095Block3& b = block.b3;
      w.SignedScaled(25, b.dx, 0.0001);
      w.SignedScaled(25, b.dy, 0.0001);
      w.SignedScaled(25, b.dz, 0.0001);
      w.U(1, b.flag);
      w.Accuracy(b.DoppSmth);
      w.Reserved(4);
      break;
    }
    case 4: {
      const CGNSSMsg4095Block4& b = block.b4;
      w.U(1, b.flag1);
      w.U(1, b.flag2);
      w.SignedScaled(30, b.value1, 0.001);
      w.SignedScaled(22, b.value2, 0.001);
      w.Scaled(10, b.value3, 0.1);
      w.Reserved(4);
      break;
    }
    case 5: w.U(12, block.b5.value12); break;
    case 6: {
      const CGNSSMsg4095Block6& b = block.b6;
      w.Scaled(16, b.value1, 0.01);
      w.SignedScaled(16, b.value2, 0.01);
      w.SignedScaled(16, b.value3, 0.01);
      w.U(1, b.flag1);
      w.U(1, b.flag2);
      w.U(2, b.code2);
      w.Scaled(10, b.value4, 0.001);
      w.Scaled(10, b.value5, 0.001);
      w.Reserved(4);
      break;
    }
    case 7: {
      const CGNSSMsg4095Block7& b = block.b7;
      w.U(3, b.code3);
      w.U(2, b.code2a);
      w.U(2, b.code2b);
      w.U(2, b.code2c);
      w.Reserved(1);
      w.SignedScaled(35, b.dx, 0.0001);
      w.SignedScaled(35, b.dy, 0.0001);
      w.SignedScaled(35, b.dz, 0.0001);
      w.Reserved(1);
      break;
    }
    case 8: {
      const CGNSSMsg4095Block8& b = block.b8;
      for (char ch : b.code) w.U(8, static_cast<uint8_t>(ch));
      w.U(3, b.code3);
      w.U(2, b.code2);
      w.Scaled(16, b.value1, 0.0001);
      w.U(1, b.flag);
      w.U(6, b.code6a);
      w.SignedScaled(16, b.value2, 0.01);
      w.U(12, b.value12);
      w.U(6, b.code6b);
      w.SignedScaled(16, b.value3, 0.01);
      w.U(11, b.value11);
      w.U(3, b.code3b);
      w.Bytes(b.tail, sizeof b.tail);
      w.Reserved(16);
      break;
    }
    case 13: {
      const CGNSSMsg4095Block13& b = block.b13;
      const uint32_t count = std::min<uint32_t>(list.entryCount13, kMsg4095MaxListEntries);
      w.U(1, b.flag);
      w.Reserved(11);
      for (uint32_t i = 0; i < count; ++i) {
        const CGNSSMsg4095ListEntry& e = b.entries[i];
        w.U(2, e.code2);
        w.U(6, e.code6);
        w.SignedScaled(16, e.value1, 0.02);
        w.Scaled(12, e.value2, 0.1);
        w.Reserved(4);
      }
      break;
    }
    case 14: WriteView(w, block.b14, version); break;
    case 15: {
      const CGNSSMsg4095Block15& b = block.b15;
      w.U(8, b.subKind);
      if (b.subKind != 1) {
        w.U(4, b.code4);
        w.Bytes(nullptr, block.blockLength >= 3 ? block.blockLength - 3u : 0u);
        break;
      }
      w.SignedScaled(38, b.x, 0.0001);
      w.SignedScaled(38, b.y, 0.0001);
      w.SignedScaled(38, b.z, 0.0001);
      w.SignedScaled(38, b.value1, 0.000000001);
      w.SignedScaled(39, b.value2, 0.000000001);
      w.SignedScaled(28, b.value3, 0.0001);
      w.U(25, b.value25);
      w.U(8, b.code8);
      const size_t length = std::min<size_t>(b.targetLength, sizeof b.Target);
      w.U(8, length);
      w.Bytes(reinterpret_cast<const uint8_t*>(b.Target), length);
      break;
    }
    default:  // 0, 9 to 12: a code and blockLength - 2 bytes
      w.U(4, block.skipped.code4);
      w.Bytes(nullptr, block.blockLength >= 2 ? block.blockLength - 2u : 0u);
      break;
  }
}

void WriteBlockList(Writer& w, const CGNSSMsg4095Record& r) {
  const CGNSSMsg4095BlockList& list = r.body.blockList;
  const uint32_t blocks = std::min<uint32_t>(list.blockCount, kMsg4095MaxBlocks);
  w.U(12, kMsg4095MessageNumber);
  w.U(4, 3);
  w.U(3, r.version);
  w.U(1, list.flag);
  w.U(4, blocks);
  w.U(6, list.code6a);
  w.U(2, list.code2a);
  w.Reserved(7);
  w.U(6, list.entryCount13);
  w.U(6, list.code6b);
  w.U(6, list.code6c);
  w.U(2, list.code2b);
  w.SplitTime(list.Time);
  for (uint32_t i = 0; i < blocks && w.Ok(); ++i) {
    const size_t start = w.BytesUsed();
    w.U(8, 0);  // the length, filled in below
    w.U(4, list.blocks[i].blockType);
    WriteBlockBody(w, list.blocks[i], list, r.version);
    const size_t length = w.BytesUsed() - start;
    if (w.BitsUsed() % 8 != 0 || length > 255 || !w.Ok()) {
      w.Fail();
      return;
    }
    *w.At(start) = static_cast<uint8_t>(length);
  }
}

// ---- sub-type 13 ----------------------------------------------------------

void WriteFixedRecord(Writer& w, const CGNSSMsg4095Record& r) {
  w.Header(r);
  if (r.kind == 1) {
    const CGNSSMsg4095Record13Kind1& k = r.body.r13k1;
    w.U(2, k.mode1);
    w.U(2, k.mode2);
    w.LockTime(k.CEC);
    w.EpochTime(k.Time);
    w.U(4, k.count1);
    w.U(7, k.count2);
    w.U(4, k.count3);
    w.U(8, k.value1);
    w.Scaled(8, k.value2, 0.1);
    w.Scaled(7, k.fraction1, 0.01);
    w.Scaled(7, k.fraction2, 0.01);
    w.Scaled(7, k.fraction3, 0.01);
    w.Scaled(5, k.value3, 10.0);
    w.U(8, k.value4);
    w.Scaled(11, k.value5, 0.1);
    w.U(8, k.value6);
    for (uint8_t nibble : {k.nibble1, k.nibble2, k.nibble3, k.nibble4, k.nibble5}) w.U(4, nibble);
    w.Reserved(20);
    w.U(16, k.value7);
    w.U(2, k.code2);
    w.U(12, k.value8);
    w.Scaled(8, k.value9, 10.0);
    w.Reserved(6);
    return;
  }
  if (r.kind != 2) {
    return;  // the header alone
  }
  const CGNSSMsg4095Record13Kind2& k = r.body.r13k2;
  if (k.entryCount > 63) {
    w.Fail();
    return;
  }
  w.U(2, k.mode1);
  w.U(2, k.mode2);
  w.LockTime(k.CMC);
  w.EpochTime(k.Time);
  w.Reserved(1);
  w.U(5, k.code5);
  w.U(4, k.code4);
  w.U(6, k.entryCount);
  for (uint32_t i = 0; i < k.entryCount; ++i) w.U(12, k.entries[i].entryId);
  for (uint32_t i = 0; i < k.entryCount; ++i) w.Interval(k.entries[i].Interval);
  for (uint32_t i = 0; i < k.entryCount; ++i) w.Interval(k.entries[i].Age);
  w.Reserved(40);
  w.U(8, k.value1);
  w.U(7, k.value2);
  w.U(7, k.value3);
  w.U(7, k.value4);
  w.U(14, k.value5);
  w.U(14, k.value6);
  w.Scaled(14, k.value7, 10.0);
  w.Reserved(15);
  w.Scaled(11, k.value8, 10.0);
  // Whole bytes: the layout ends on a byte boundary only for some counts.
  while (w.BitsUsed() % 8 != 0) w.U(1, 0);
}

// ---- sub-type 6 ------------------------------------------------------------

void WriteNavigationFrame(Writer& w, const CGNSSMsg4095Record& r) {
  w.Header(r);
  const CGNSSMsg4095NavFrame& f = r.body.navFrame;
  switch (r.kind) {
    case 1:
      w.U(6, f.satelliteId);
      w.U(3, f.frameId);
      w.U(8, f.frameCode);
      w.U(3, f.frameFlags);
      w.Reserved(4);
      w.Bytes(f.frameData, 38);
      break;
    case 2:
      w.U(5, f.slot);
      w.U(3, f.frameId);
      w.U(8, f.frameCode);
      w.U(5, static_cast<uint32_t>(f.Liter + 7));
      w.U(4, f.frameFlags);
      w.Reserved(7);
      w.Bytes(f.frameData, 13);
      break;
    case 3:
      w.U(5, f.satelliteId);
      w.U(3, f.frameId);
      w.U(8, f.frameCode);
      w.U(6, f.pageType);
      w.U(20, f.pageTime);
      w.Reserved(6);
      w.Bytes(f.frameData, 32);
      break;
    case 4:
      w.U(6, f.satelliteId);
      w.U(3, f.frameId);
      w.U(8, f.frameCode);
      w.Reserved(7);
      w.Bytes(f.frameData, 38);
      break;
    case 9: {
      const CGNSSMsg4095NavBits& n = r.body.navBits;
      w.U(3, n.system);
      w.U(6, n.satelliteId);
      w.U(5, n.signal);
      w.Reserved(22);
      w.U(12, n.bitCount);
      w.Bytes(n.bits, (std::min<uint32_t>(n.bitCount, 4095) + 7) / 8);
      break;
    }
    case 10:
    case 11: {
      const CGNSSMsg4095DataBlock& d = r.body.dataBlock;
      if (d.dataLength > kMsg4095MaxDataBytes) {
        w.Fail();
        return;
      }
      if (r.version == 0) {
        w.U(8, d.dataType);
        w.Reserved(24);
      } else {
        w.U(16, d.dataType);
        w.Reserved(16);
        w.U(8, d.sequenceNumber);
      }
      w.U(6, d.transform);
      w.U(10, d.dataLength);
      w.Bytes(d.data, d.dataLength);
      break;
    }
    default:  // the header alone
      break;
  }
}

// ---- the scenario ------------------------------------------------------------

uint32_t TimeOfWeekMs(const CGNSSTime& time) {
  const double ms = std::round(time.m_seconds * 1000.0);
  return ms <= 0.0 ? 0u : ms >= 604799999.0 ? 604799999u : static_cast<uint32_t>(ms);
}

// A dilution of precision, or the no-value 102.3.
double Dop(double value) { return value > 0.0 && value < 102.3 ? value : 102.3; }

struct ViewSystem {
  GnssSystem system;
  uint8_t code3;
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

CGNSSMsg4095Block& AddBlock(CGNSSMsg4095BlockList& list, uint8_t type) {
  CGNSSMsg4095Block& block = list.blocks[list.blockCount++];
  block.blockType = type;
  return block;
}

// Adds the satellite view of one system; nothing when it has no satellite.
void AddView(CGNSSMsg4095BlockList& list, const EpochRecord& epoch, const ViewSystem& vs) {
  const EpochSatellite* bySlot[kMaxSatNumber + 1] = {};
  for (int i = 0; i < epoch.satelliteCount; ++i) {
    const EpochSatellite& s = epoch.satellites[static_cast<size_t>(i)];
    if (s.sat.system == vs.system && s.sat.number >= 1 && s.sat.number <= kMaxSatNumber) bySlot[s.sat.number] = &s;
  }
  CGNSSMsg4095SatelliteView view{};
  view.code3 = vs.code3;
  view.signalMask = (1u << (vs.signals[0] - 1)) | (1u << (vs.signals[1] - 1));
  view.signalCount = 2;
  uint64_t cellMask = 0;
  uint32_t count = 0;
  for (uint32_t number = 1; number <= kMaxSatNumber; ++number) {
    const EpochSatellite* s = bySlot[number];
    if (s == nullptr) continue;
    view.satMaskA |= 1u << (number - 1);
    CGNSSMsg4095ViewSatellite& out = view.satellites[count];
    out.number = static_cast<uint8_t>(number);
    if (s->hasOrbit) {
      out.El = static_cast<int8_t>(std::clamp(std::lround(s->elevation), -36L, 90L));
      out.Az = static_cast<uint16_t>((2 * std::clamp(std::lround(s->azimuth / 2.0), 0L, 180L)) % 360);
    } else {
      out.El = 127;
      out.Az = 510;
    }
    out.code5 = s->used ? 1 : 16;
    for (uint32_t band = 0; band < 2; ++band) {
      const SignalObservation& o = s->band[band];
      if ((o.flags & SignalObservation::kHasCode) == 0) continue;
      const uint32_t position = count * 2 + band;
      CGNSSMsg4095ViewCell& cell = view.cells[view.cellCount++];
      cell.position = static_cast<uint8_t>(position);
      cell.value6 = static_cast<uint8_t>(std::clamp(std::lround(CarrierToNoise(*s, o, band)), 0L, 63L));
      cellMask |= uint64_t{1} << position;
    }
    ++count;
  }
  if (count == 0) return;
  view.satCount = static_cast<uint8_t>(count);
  view.cellMaskLow = static_cast<uint32_t>(cellMask);
  view.cellMaskHigh = static_cast<uint32_t>(cellMask >> 32);
  AddBlock(list, 14).b14 = view;
}

}  // namespace

size_t EncodeBlockList(const CGNSSMsg4095Record& record, uint8_t* out, size_t capacity) {
  return Frame(out, capacity, [&](Writer& w) { WriteBlockList(w, record); });
}

size_t EncodeFixedRecord(const CGNSSMsg4095Record& record, uint8_t* out, size_t capacity) {
  return Frame(out, capacity, [&](Writer& w) { WriteFixedRecord(w, record); });
}

size_t EncodeNavigationFrame(const CGNSSMsg4095Record& record, uint8_t* out, size_t capacity) {
  return Frame(out, capacity, [&](Writer& w) { WriteNavigationFrame(w, record); });
}

size_t WrapKelp(const char* name, const uint8_t* body, size_t length, uint8_t* out, size_t capacity) {
  constexpr size_t kHead = 13;
  if (name == nullptr || std::strlen(name) != 3 || length > 0xFFFF || out == nullptr || capacity < length + 17) {
    return 0;
  }
  std::memcpy(out, "$PQRVR,", 7);
  std::memcpy(out + 7, name, 3);
  out[10] = ',';
  out[11] = static_cast<uint8_t>(length >> 8);
  out[12] = static_cast<uint8_t>(length);
  if (length != 0) std::memmove(out + kHead, body, length);
  const uint16_t sum = Checksum16BigEndian(out + kHead, length);
  out[kHead + length] = static_cast<uint8_t>(sum >> 8);
  out[kHead + length + 1] = static_cast<uint8_t>(sum);
  out[kHead + length + 2] = '\r';
  out[kHead + length + 3] = '\n';
  return length + 17;
}

void BuildPvt(const EpochRecord& epoch, CGNSSMsg4095Record& out) {
  std::memset(static_cast<void*>(&out), 0, sizeof out);
  out.subType = 3;
  out.version = 2;
  CGNSSMsg4095BlockList& list = out.body.blockList;
  const PointSolution& pvt = epoch.pvt;
  list.code6c = static_cast<uint8_t>(std::clamp(pvt.satellitesUsed, 0, 63));
  list.code2b = 0;  // GPS time
  list.code6a = 1;  // reduction type: the solution is the antenna phase centre
  SplitTimeOfWeek(TimeOfWeekMs(epoch.time), list.Time);

  bool gpsUsed = false;
  bool glonassUsed = false;
  for (int i = 0; i < epoch.satelliteCount; ++i) {
    const EpochSatellite& s = epoch.satellites[static_cast<size_t>(i)];
    gpsUsed = gpsUsed || (s.used && s.sat.system == GnssSystem::Gps);
    glonassUsed = glonassUsed || (s.used && s.sat.system == GnssSystem::Glonass);
  }
  const bool hasPosition = pvt.source != PointSolution::Source::None;

  CGNSSMsg4095Block1& b1 = AddBlock(list, 1).b1;
  b1.code4 = hasPosition ? 1 : 0;  // stand-alone
  b1.bit1 = gpsUsed ? 1 : 0;
  b1.bit2 = glonassUsed ? 1 : 0;
  b1.code3a = hasPosition ? 0 : 7;  // 3-D fix
  b1.value1 = Dop(pvt.pdop);
  b1.value2 = Dop(pvt.hdop);
  b1.x = pvt.position[0];
  b1.y = pvt.position[1];
  b1.z = pvt.position[2];
  b1.value3 = 1023;  // no correction age

  CGNSSMsg4095Block3& b3 = AddBlock(list, 3).b3;
  b3.dx = pvt.velocity[0];
  b3.dy = pvt.velocity[1];
  b3.dz = pvt.velocity[2];

  CGNSSMsg4095Block4& b4 = AddBlock(list, 4).b4;
  b4.flag1 = hasPosition ? 1 : 0;
  b4.value1 = pvt.clockBias * SPEED_OF_LIGHT;   // m
  b4.value2 = pvt.clockDrift * SPEED_OF_LIGHT;  // m/s
  b4.value3 = Dop(pvt.tdop);

  AddBlock(list, 5).b5.value12 = kPvtLatencyMs;  // the board's latency

  CGNSSMsg4095Block8& b8 = AddBlock(list, 8).b8;
  std::memcpy(b8.code, "GNSS", 4);
  b8.code2 = 0;  // board status: running
  b8.value2 = -327.67;  // no geoid separation
  b8.value12 = static_cast<uint16_t>(epoch.time.m_week % 4096);
  b8.code6b = static_cast<uint8_t>(std::clamp(epoch.leapSeconds, 0, 62));
  b8.value3 = -327.68;  // no magnetic variation

  for (const ViewSystem& vs : kViewSystems) AddView(list, epoch, vs);
}

void BuildDiffStatus(const EpochRecord& epoch, const DiffStatus& status, CGNSSMsg4095Record& out) {
  std::memset(static_cast<void*>(&out), 0, sizeof out);
  out.subType = 13;
  out.version = 1;
  out.kind = 2;
  CGNSSMsg4095Record13Kind2& k = out.body.r13k2;
  k.mode1 = static_cast<uint8_t>(std::min<uint32_t>(status.stream, 2));
  k.mode2 = 0;  // GPS time
  k.CMC = static_cast<uint16_t>(Rtcm3LockTimeSeconds(std::min<uint32_t>(status.sequence, 127)));
  k.Time = TimeOfWeekMs(epoch.time);
  k.code4 = status.format;
  k.entryCount = static_cast<uint8_t>(std::min<size_t>(status.entries.size(), 63));
  for (uint32_t i = 0; i < k.entryCount; ++i) {
    k.entries[i].entryId = status.entries[i].messageId;
    k.entries[i].Interval = status.entries[i].intervalMs;
    k.entries[i].Age = status.entries[i].ageMs;
  }
}

namespace {

// Encodes the message into the body place of a KELP frame and wraps it.
template <class F>
size_t Kelp(const char* name, uint8_t* out, size_t capacity, F&& encode) {
  if (out == nullptr || capacity < 17) return 0;
  const size_t body = encode(out + 13, capacity - 17);
  return body == 0 ? 0 : WrapKelp(name, out + 13, body, out, capacity);
}

}  // namespace

size_t EncodeKelpPvt(const EpochRecord& epoch, uint8_t* out, size_t capacity) {
  auto record = std::make_unique<CGNSSMsg4095Record>();
  BuildPvt(epoch, *record);
  return Kelp("PVT", out, capacity, [&](uint8_t* body, size_t room) { return EncodeBlockList(*record, body, room); });
}

size_t EncodeKelpSta(const EpochRecord& epoch, const DiffStatus& status, uint8_t* out, size_t capacity) {
  auto record = std::make_unique<CGNSSMsg4095Record>();
  BuildDiffStatus(epoch, status, *record);
  return Kelp("STA", out, capacity, [&](uint8_t* body, size_t room) { return EncodeFixedRecord(*record, body, room); });
}

size_t EncodeKelpDat(const CGNSSMsg4095Record& record, uint8_t* out, size_t capacity) {
  return Kelp("DAT", out, capacity,
              [&](uint8_t* body, size_t room) { return EncodeNavigationFrame(record, body, room); });
}

}  // namespace sim::kelp
