// The proprietary status, attitude, binary position, satellite, vector and
// differential sentences: A2D, WTI, OBI, ATT, PBN, SAT, SGP, SGL, SGA, VEC,
// DPO, CRT, DCR, RRE and DDS. The record fields they read are mapped in
// output/EpochView.h.
//
// DDS reads one differential-status record (gnss/EpochStoreRecords.h) per
// stream entry:
//   stream number   m_streamNumber (printed + 1)
//   value A         m_value1
//   character       m_inputPort (space: none)
//   text            m_formatName
//   values B to F   m_value2 .. m_value6 (C and D: 127 none)
//   values G, H     m_value7, m_value8 (thousandths)
//   items           m_entries[m_entryCount]: {m_entryId, m_interval ms,
//                   m_age ms}, the two times printed x 0.001 as seconds.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "config/ConfigKeys.h"
#include "gnss/MotionEstimator.h"
#include "gnss/RecordTimer.h"
#include "output/EpochView.h"
#include "output/ProprietarySentences.h"
#include "output/ReceiverFields.h"
#include "output/SentenceFields.h"

namespace {

using sentence::Differential;
using sentence::Fields;
using sentence::Usable;

// Sentinel compared exactly with the clock offset (m_b4Value1). That field stays empty when they
// match.
constexpr double kNoClockOffset = -536870.911;
// Sentinel for the clock drift (m_b4Value2), compared exactly.
constexpr double kNoClockDrift = -2097.151;
// Sentinel for the accuracy scale in accuracy[0]. When it matches, VEC and RRE print no sigma
// fields.
constexpr float kNoAccuracyScale = 1048.575f;
// Sentinel for an RRE residual, compared exactly.
constexpr float kNoResidual = -655.34f;
// DDS values C and D equal to 127 print as empty fields.
constexpr uint32_t kStaNoValue = 127;
// Non-zero Build status for RRE, which makes Emit discard the sentence.
constexpr uint32_t kRreDropped = 9;

// Widens a float field to double for Field and arithmetic.
constexpr double D(float value) { return static_cast<double>(value); }

// A satellite is listed unless its use state is 0 or 3. SAT and the signal-group sentences count
// and print only these.
bool Listed(const CGNSSPvtSatellite& sat) { return sat.m_useState != 0 && sat.m_useState != 3; }

// The newest PVT epoch's time and A2D status, read in place.
struct CNewestPvt {
  CGNSSTime time;
  // The default of 3 stands when there is no store, so A2D then prints "3,1".
  uint8_t a2d = 3;
  bool written = false;
};
CNewestPvt NewestPvt(const CNmeaOutputContext& context) {
  CNewestPvt out;
  if (const CGNSSEpochStore* store = context.Store()) {
    // Reads PVT slot 0 in place through the callback instead of copying the record.
    store->m_pvt.Inspect(0, [&out](const CGNSSPvtEpoch& pvt) {
      out.time = pvt.m_time;
      out.a2d = pvt.m_boardStatus;
      // A slot with week 0 and seconds 0 counts as never written, and OBI then leaves its time
      // empty.
      out.written = pvt.m_time.m_week != 0 || pvt.m_time.m_seconds != 0.0;
    });
  }
  return out;
}

double TimeOfDay(const CGNSSTime& time) {
  // Non-finite or huge seconds (NaN fails the comparison) give 0 instead of being converted to a
  // calendar time.
  if (!(std::fabs(time.m_seconds) < 1e9)) return 0.0;
  return time.ToCalendar().m_secondsOfDay;
}

// The common start of the position sentences: ",mode,sats,hhmmss.ss"; a
// slot that no epoch with a time wrote gives mode 0 and no time.
Fields& CommonStart(Fields& f, const COutputEpoch& e) {
  f.Comma().Char(e.hasPvt ? sentence::ProprietaryModeDigit(e.position) : '0');
  f.Field(true, e.pvt.m_satsUsed, 0, 2, true);
  return f.EpochTime(e);
}

// The site's ECEF point for the configured reduction, when its position is
// valid and its mode prints a position.
bool SiteEcef(const COutputEpoch& e, uint32_t reduction, double xyz[3]) {
  const CGNSSSitePosition& site = e.position;
  // Any invalid position yields no point. The mode is not checked here; callers test it.
  if (!site.position.Valid()) return false;
  return site.GetEcef(reduction, xyz[0], xyz[1], xyz[2]);
}

// ---------------------------------------------------------------------------
// A2D, WTI, OBI

class CA2dSentence : public CProprietarySentence {
 public:
  CA2dSentence() : CProprietarySentence(kOutA2d, "A2D") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    const char* text = nullptr;
    // Board status 0 prints "1,0", 1 prints "0,0" and 3 prints "3,1". Other values leave only the
    // comma.
    switch (NewestPvt(context).a2d) {
      case 0: text = "1,0"; break;
      case 1: text = "0,0"; break;
      case 3: text = "3,1"; break;
      default: break;
    }
    Fields f(context);
    f.Comma();
    if (text != nullptr) f.Text(text);
    return f.Status() != 0 ? f.Status() : EndSentence(context);
  }
};

class CWtiSentence : public CProprietarySentence {
 public:
  CWtiSentence() : CProprietarySentence(kOutWti, "WTI") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    CGNSSEpochPair pair;
    // Without a store, the default-constructed pair is printed.
    if (const CGNSSEpochStore* store = context.Store()) store->m_pairs.Read(0, pair);
    Fields f(context);
    f.Comma();
    // Cases by the first value: 0 gives "0,0", 1 to 13 give "9999,0", 14 prints the second value
    // times 60 with ",1" (2.5 gives "150,1"), 15 prints it unscaled with ",2", and anything higher
    // prints only the comma.
    if (pair.m_first == 0) {
      f.Text("0,0");
    } else if (pair.m_first <= 13) {
      f.Text("9999,0");
    } else if (pair.m_first == 14) {
      f.Number(pair.m_second * 60.0, 0).Text(",1");
    } else if (pair.m_first == 15) {
      f.Number(pair.m_second, 0).Text(",2");
    }
    return f.Status() != 0 ? f.Status() : EndSentence(context);
  }
};

class CObiSentence : public CProprietarySentence {
 public:
  CObiSentence() : CProprietarySentence(kOutObi, "OBI") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    const COutputReceiverFields& fields = OutputReceiverFields();
    // Both pointers are loaded with acquire ordering. A missing timer gives motion 0 and count 0.
    const CGNSSRecordTimer* timer = fields.recordTimer.load(std::memory_order_acquire);
    const CGNSSMotionEstimatorHolder* estimator = fields.motionEstimator.load(std::memory_order_acquire);
    const double motion = timer != nullptr ? timer->GetMotionValue(estimator) : 0.0;
    const uint32_t count = timer != nullptr ? timer->Get() : 0;
    Fields f(context);
    const CNewestPvt newest = NewestPvt(context);
    // The time comes from the newest PVT epoch, not from the context's epoch.
    f.Time(TimeOfDay(newest.time), newest.written).Field(true, motion, 2).Field(true, count, 0);
    return f.Status() != 0 ? f.Status() : EndSentence(context);
  }
};

// ---------------------------------------------------------------------------
// ATT

class CAttSentence : public CProprietarySentence {
 public:
  CAttSentence() : CProprietarySentence(kOutAtt, "ATT") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    const COutputEpoch& e = context.m_epoch;
    const CGNSSEpochSummary& a = e.attitude;
    // Pitch, roll, RMS values and the code all depend on attitude data, AttitudeSent and a usable
    // newest site mode.
    const bool valid = e.hasAttitude && AttitudeSent(a) && Usable(NewestSiteMode(context));
    double heading = AttitudeHeading(a);
    // Only the upper bound is checked here, unlike HDT, which also requires at least 0.
    const bool hasHeading = valid && heading <= 360.0;
    if (hasHeading) AdjustAngleNear360(heading, 2);
    const double pitch = D(a.m_b6Value2), roll = D(a.m_b6Value3);
    Fields f(context);
    // The attitude time prints whenever attitude data exists, even when the rest is invalid.
    f.Field(e.hasAttitude, a.m_time.m_seconds, 2);
    f.Field(hasHeading, heading, 2);
    // Pitch and roll outside ±90 degrees print empty.
    f.Field(valid && std::fabs(pitch) <= 90.0, pitch, 2).Field(valid && std::fabs(roll) <= 90.0, roll, 2);
    f.Field(valid && HasRms(a.m_b6Value4), D(a.m_b6Value4), 3).Field(valid && HasRms(a.m_b6Value5), D(a.m_b6Value5), 3);
    f.Field(valid, a.m_b6Code2, 0);
    return f.Status() != 0 ? f.Status() : EndSentence(context);
  }

 private:
  // 1.023 is no value: the integer part of value x 1000 is 1023.
  static bool HasRms(float value) {
    // Only values whose thousandths fall in [1023, 1024) count as missing: 1.0235 is missing,
    // 1.022 is printed.
    const double thousandths = static_cast<double>(value) * 1000.0;
    return !(thousandths >= 1023.0 && thousandths < 1024.0);
  }
};

// ---------------------------------------------------------------------------
// PBN

void PutBig(uint8_t* out, uint64_t value, int bytes) {
  // Big-endian: the most significant byte goes first. 0x0102 in two bytes gives 01 02.
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;
  }
}
void PutDouble(uint8_t* out, double value) {
  uint64_t bits = 0;
  // memcpy takes the IEEE bit pattern without aliasing the double.
  std::memcpy(&bits, &value, sizeof bits);
  PutBig(out, bits, 8);
}
void PutFloat(uint8_t* out, double value) {
  // Narrowed to single precision before its four bytes are written.
  const auto f = static_cast<float>(value);
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  PutBig(out, bits, 4);
}

class CPbnSentence : public CProprietarySentence {
 public:
  CPbnSentence() : CProprietarySentence(kOutPbn, "PBN") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    const COutputEpoch& e = context.m_epoch;
    const CGNSSSitePosition& site = e.position;
    // Without a position the block is left out, and the bare header is not sent.
    if (!e.hasPvt || site.mode == 0) return 0;
    uint8_t block[kPbnBlockBytes] = {};
    // PbnBlock ends the block with its own checksum and CR LF.
    PbnBlock(e, context.m_antenna.reduction, block);
    Fields f(context);
    f.Comma().Bytes(block, sizeof block);
    // EndSentence is skipped: the block already ends in CR LF and carries no "*hh" checksum.
    return f.Status();
  }
};

// ---------------------------------------------------------------------------
// SAT, SGP, SGL, SGA

class CSatSentence : public CProprietarySentence {
 public:
  CSatSentence() : CProprietarySentence(kOutSat, "SAT") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    const CGNSSPvtEpoch& pvt = context.m_epoch.pvt;
    const uint32_t n = SatelliteCount(pvt);
    uint32_t listed = 0;
    // The count is made in a first pass because it precedes the entries.
    for (uint32_t i = 0; i < n; ++i) listed += Listed(pvt.m_sats[i]) ? 1 : 0;
    Fields f(context);
    f.Field(true, listed, 0, 2, true);
    for (uint32_t i = 0; i < n; ++i) {
      const CGNSSPvtSatellite& sat = pvt.m_sats[i];
      if (!Listed(sat)) continue;
      double el = sat.m_elevation;
      // Elevations from 91 to 126 are mapped to 90 minus the value, e.g. 100 becomes -10.
      if (el >= 91.0 && el < 127.0) el = 90.0 - el;
      f.Field(true, sat.m_number, 0, 2, true);
      f.Field(sat.m_azimuth < 360.0, sat.m_azimuth, 0, 3, true);
      // The elevation prints only in (-37, 90]; otherwise the field is empty.
      f.Field(el > -37.0 && el <= 90.0, el, 0, 2, true);
      f.Field(true, SatelliteSnr(sat), 1);
      // 'U' only for use state 2; other listed satellites print '-'.
      f.Comma().Char(sat.m_useState == 2 ? 'U' : '-');
    }
    return f.Status() != 0 ? f.Status() : EndSentence(context);
  }
};

// SGP, SGL and SGA: the satellites of signal groups, fields 5 and 6 by group.
class CSignalGroupSentence : public CProprietarySentence {
 public:
  using CProprietarySentence::CProprietarySentence;
  uint32_t Build(CNmeaOutputContext& context) override {
    const CGNSSPvtEpoch& pvt = context.m_epoch.pvt;
    const uint32_t n = SatelliteCount(pvt);
    uint32_t listed = 0;
    // Counts only listed satellites of this sentence's group, matching the entries printed below.
    for (uint32_t i = 0; i < n; ++i) listed += Listed(pvt.m_sats[i]) && InGroup(pvt.m_sats[i].m_system) ? 1 : 0;
    Fields f(context);
    f.Field(true, listed, 0, 2, true);
    for (uint32_t i = 0; i < n; ++i) {
      const CGNSSPvtSatellite& sat = pvt.m_sats[i];
      if (!Listed(sat) || !InGroup(sat.m_system)) continue;
      const CSatelliteSignals s = SatelliteSignals(sat);
      uint8_t five = 0, six = 0;
      const bool present = FiveAndSix(s, five, six);
      f.Field(true, sat.m_number, 0, 2, true);
      f.Field(sat.m_azimuth < 360.0, sat.m_azimuth, 0, 3, true);
      // Unlike SAT, there is no elevation remapping, only an upper limit of 90.
      f.Field(sat.m_elevation <= 90.0, sat.m_elevation, 0, 2, true);
      f.Field(true, s.strength1, 1);
      // SGA always leaves field 5 empty, and SGL always leaves field 6 empty.
      f.Field(present && Kind() != kOutSga, five, 1).Field(present && Kind() != kOutSgl, six, 1);
      f.Field(true, s.qualityA, 0, 2, true).Field(true, s.qualityB, 0, 2, true);
    }
    return f.Status() != 0 ? f.Status() : EndSentence(context);
  }

 private:
  // Group numbers by kind: SGP takes 1 and 3, SGL takes 2, SGA (the default) takes 8.
  bool InGroup(uint32_t group) const {
    switch (Kind()) {
      case kOutSgp: return group == 1 || group == 3;
      case kOutSgl: return group == 2;
      default: return group == 8;
    }
  }
  // Fields 5 and 6 of the entry; false when both stay empty (SGP group 3).
  bool FiveAndSix(const CSatelliteSignals& s, uint8_t& five, uint8_t& six) const {
    // SGP group 3 leaves both fields empty.
    switch (Kind()) {
      case kOutSgp:
        if (s.group == 3) return false;
        // SGP field 5 is the larger of s15 and s18 (40 and 42 give 42); field 6 is s21.
        five = s.s15 > s.s18 ? s.s15 : s.s18;
        six = s.s21;
        return true;
      // SGL uses s13 for field 5.
      case kOutSgl: five = s.s13; return true;
      // SGA uses s21 for field 6.
      default: six = s.s21; return true;
    }
  }
};

// ---------------------------------------------------------------------------
// VEC, DPO, CRT, DCR

// The vector of the epoch when it is available: the position mode prints a
// position, the vector outputs are not suppressed, the attitude record of
// the same age carries a valid vector.
struct CVector {
  bool available = false;
  uint8_t status = 0;
  double d[3] = {};
};
CVector EpochVector(CNmeaOutputContext& context) {
  CVector out;
  const COutputEpoch& e = context.m_epoch;
  // No vector without PVT data, a usable mode, or outside heading mode.
  if (!e.hasPvt || !Usable(e.position.mode) || context.m_antenna.headingMode) return out;
  const uint32_t pvtAge = GetPvtEpochAge(context);
  const uint32_t attitudeAge = GetAttitudeEpochAge(context);
  const CGNSSEpochSummary& a = context.m_epoch.attitude;
  // The PVT and attitude epochs must be the same age, and not 3, so the vector belongs to the
  // printed epoch.
  if (pvtAge == 3 || pvtAge != attitudeAge || !context.m_epoch.hasAttitude || !AttitudeVectorValid(a)) return out;
  out.available = true;
  out.status = a.m_b7Code3;
  for (int i = 0; i < 3; ++i) out.d[i] = a.m_b7Delta[i];
  return out;
}

Fields& VectorFields(Fields& f, const CVector& v) {
  // A non-zero vector status prints three empty fields, as does no vector at all.
  if (!v.available || v.status != 0) return f.Text(",,,");
  return f.Field(true, v.d[0], 3).Field(true, v.d[1], 3).Field(true, v.d[2], 3);
}

class CVecSentence : public CProprietarySentence {
 public:
  CVecSentence() : CProprietarySentence(kOutVec, "VEC") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    const CVector v = EpochVector(context);
    const COutputEpoch& e = context.m_epoch;
    const CGNSSSitePosition& site = e.position;
    Fields f(context);
    CommonStart(f, e);
    VectorFields(f, v);
    // Sigma fields need PVT data and an accuracy scale other than its sentinel.
    const bool scaled = e.hasPvt && site.accuracy[0] != kNoAccuracyScale;
    for (int i = 1; i <= 3; ++i) {
      // Each sigma is the stored factor times the scale in accuracy[0]. Scale 2 with factor 0.5
      // gives 1.000; a factor of 0 prints empty.
      const double sigma = static_cast<double>(site.accuracy[i]) * static_cast<double>(site.accuracy[0]);
      f.Field(scaled && site.accuracy[i] != 0.0f, sigma, 3);
    }
    // accuracy[4] to accuracy[6] print unscaled with six decimals.
    for (int i = 4; i <= 6; ++i) f.Field(scaled, D(site.accuracy[i]), 6);
    // The station id prints only for differential modes.
    f.Field(e.hasPvt && Differential(site.mode), site.stationId, 0, 4, true);
    return f.Status() != 0 ? f.Status() : EndSentence(context);
  }
};

class CDpoSentence : public CProprietarySentence {
 public:
  CDpoSentence() : CProprietarySentence(kOutDpo, "DPO") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    const CVector v = EpochVector(context);
    COutputEpoch& e = context.m_epoch;
    CGNSSSitePosition& site = e.position;
    double neu[3] = {};
    bool rotated = false;
    if (v.available && site.position.Valid()) {
      CGNSSPosition reference;
      // The reference point is the site position minus the vector.
      reference.SetECEF(site.position.X() - v.d[0], site.position.Y() - v.d[1], site.position.Z() - v.d[2]);
      double lat = 0, lon = 0, h = 0;
      if (reference.ToGeodetic(lat, lon, h)) {
        // The vector is rotated into north, east and up at the reference point, not at the site.
        LocalVector(lat, lon, v.d, neu);
        rotated = true;
      }
    }
    Fields f(context);
    CommonStart(f, e);
    f.Field(rotated, neu[0], 3).Text(",N").Field(rotated, neu[1], 3).Text(",E").Field(rotated, neu[2], 3);
    // Motion and DOP fields depend on the vector, not on the position.
    f.Motion(site, v.available).Dops(site, e.pvt.m_b4Value3, v.available);
    f.BoardIdentification();
    return f.Status() != 0 ? f.Status() : EndSentence(context);
  }
};

// CRT and DCR: the position (CRT) or the vector (DCR), then clock and velocity.
class CCartesianSentence : public CProprietarySentence {
 public:
  using CProprietarySentence::CProprietarySentence;
  uint32_t Build(CNmeaOutputContext& context) override {
    const bool vector = Kind() == kOutDcr;
    // CRT never needs the vector, so it skips EpochVector.
    const CVector v = vector ? EpochVector(context) : CVector{};
    COutputEpoch& e = context.m_epoch;
    CGNSSSitePosition& site = e.position;
    double xyz[3] = {};
    // Both kinds need PVT data, a usable mode and an ECEF point for the configured reduction.
    const bool present = e.hasPvt && Usable(site.mode) && SiteEcef(e, context.m_antenna.reduction, xyz);
    Fields f(context);
    CommonStart(f, e);
    if (vector) {
      // Without a position, DCR prints the vector fields empty even when the vector exists.
      VectorFields(f, present ? v : CVector{});
    } else {
      f.Field(present, xyz[0], 3).Field(present, xyz[1], 3).Field(present, xyz[2], 3);
    }
    f.Field(present && e.pvt.m_b4Value1 != kNoClockOffset, e.pvt.m_b4Value1, 3);
    // Velocity components come from the course-speed checks, each emptied at kNoVelocity.
    const double velocity[3] = {site.courseSpeed.checkA, site.courseSpeed.checkB, site.courseSpeed.checkC};
    for (double value : velocity) f.Field(present && value != CGNSSCourseSpeed::kNoVelocity, value, 3);
    f.Field(present && e.pvt.m_b4Value2 != kNoClockDrift, e.pvt.m_b4Value2, 3);
    f.Dops(site, e.pvt.m_b4Value3, present).BoardIdentification();
    return f.Status() != 0 ? f.Status() : EndSentence(context);
  }
};

// ---------------------------------------------------------------------------
// RRE

class CRreSentence : public CProprietarySentence {
 public:
  CRreSentence() : CProprietarySentence(kOutRre, "RRE") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    const COutputEpoch& e = context.m_epoch;
    const CGNSSSitePosition& site = e.position;
    // An epoch without a position returns a non-zero status, and Emit discards the sentence.
    if (!e.hasPvt || !site.position.Valid() || site.mode == 0) return kRreDropped;
    // The count is capped at kPvtMaxListEntries so the loop stays inside m_b13List.
    const uint32_t count = e.pvt.m_listCount < kPvtMaxListEntries ? e.pvt.m_listCount : kPvtMaxListEntries;
    Fields f(context);
    f.Field(true, count, 0, 2, true);
    for (uint32_t i = 0; i < count; ++i) {
      const CGNSSPvtListEntry& entry = e.pvt.m_b13List[i];
      f.Field(true, entry.m_number, 0, 2, true).Field(entry.m_value1 != kNoResidual, D(entry.m_value1), 2);
    }
    if (site.accuracy[0] != kNoAccuracyScale) {
      const double scale = D(site.accuracy[0]);
      const bool has1 = site.accuracy[1] != 0.0f, has2 = site.accuracy[2] != 0.0f, has3 = site.accuracy[3] != 0.0f;
      const double s1 = D(site.accuracy[1]) * scale, s2 = D(site.accuracy[2]) * scale, s3 = D(site.accuracy[3]) * scale;
      // The horizontal value is the root of the two scaled squares (3 and 4 give 5.00) and needs
      // both factors; the vertical value needs only the third.
      f.Field(has1 && has2, std::sqrt(s2 * s2 + s1 * s1), 2).Field(has3, s3, 2);
    } else {
      f.Text(",,");
    }
    return f.Status() != 0 ? f.Status() : EndSentence(context);
  }
};

// ---------------------------------------------------------------------------
// DDS

// Writes the decimal digits of v at `at`; the end.
char* PutUnsigned(char* at, uint32_t v) {
  // Ten digits hold any uint32_t. The loop runs at least once, so 0 prints "0".
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *at++ = digits[--n];
  // No terminator is written; the returned end lets the caller continue.
  return at;
}

// Writes thousandths as seconds with three decimals ("1.500").
char* PutThousandths(char* at, uint32_t thousandths) {
  // Whole seconds, then exactly three decimals: 1500 gives "1.500", 5 gives "0.005".
  at = PutUnsigned(at, thousandths / 1000);
  const uint32_t rest = thousandths % 1000;
  *at++ = '.';
  *at++ = static_cast<char>('0' + rest / 100);
  *at++ = static_cast<char>('0' + rest / 10 % 10);
  *at++ = static_cast<char>('0' + rest % 10);
  return at;
}

class CDdsSentence : public CProprietarySentence {
 public:
  CDdsSentence() : CProprietarySentence(kOutDds, "DDS") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    // With no record, an age of 3, or none of the three stream bits set, a fixed placeholder body
    // is sent instead.
    if (GetStaEpochAge(context) == 3 || !context.m_epoch.hasSta || (context.m_epoch.sta.m_flags & 7u) == 0) {
      Fields f(context);
      f.Text(",1,,0,,,0,,,,,,,,0");
      return f.Status() != 0 ? f.Status() : EndSentence(context);
    }
    const CGNSSDiffStatusRecord& sta = context.m_epoch.sta;
    // The on-demand marker (-1) is 255 or more as an unsigned word.
    const auto flags = static_cast<uint32_t>(context.m_diffFlags);
    uint32_t first = 0, last = 0;
    // The on-demand marker selects streams 0 to 2.
    if (flags >= 255) {
      last = 2;
    } else if ((flags & 4u) != 0) {
      // Flag bit 4 selects stream 2 alone; otherwise bit 2 selects stream 1, and neither selects
      // stream 0.
      first = last = 2;
    } else {
      first = last = (flags & 2u) != 0 ? 1 : 0;
    }
    const double time = TimeOfDay(sta.m_time);
    bool written = false;
    for (uint32_t i = first; i <= last; ++i) {
      // Streams whose bit is clear in the record are skipped.
      if ((sta.m_flags & (1u << i)) == 0) continue;
      // The first stream uses the header Emit already wrote; each later one starts a new sentence.
      if (written && BeginSentence(context, "PQRVR,DDS") != 0) return kNmeaBufferFull;
      written = true;
      const CGNSSDiffStream& s = sta.m_streams[i];
      Fields f(context);
      // Stream numbers print one-based.
      f.Field(true, s.m_streamNumber + 1.0, 0).Time(time).Field(true, s.m_value1, 0);
      f.Comma();
      // A space or NUL input port leaves the field empty.
      if (s.m_inputPort != ' ' && s.m_inputPort != '\0') f.Char(s.m_inputPort);
      // The name field may fill its whole array, so it is copied into a zero-filled buffer one
      // byte longer to guarantee a terminator.
      char format[sizeof s.m_formatName + 1] = {};
      std::memcpy(format, s.m_formatName, sizeof s.m_formatName);
      f.Comma().Text(format);
      // Value B is capped at 255.
      f.Field(true, s.m_value2 < 255 ? s.m_value2 : 255, 0);
      f.Field(s.m_value3 != kStaNoValue, s.m_value3, 0).Field(s.m_value4 != kStaNoValue, s.m_value4, 0);
      f.Comma().Field(true, s.m_value5, 0).Field(true, s.m_value6, 0);
      // H is printed before G, both converted from thousandths to units.
      f.Field(true, s.m_value8 * 0.001, 2).Field(true, s.m_value7 * 0.001, 2);
      // Capped at kDiffStatusEntries so the item loop stays inside m_entries.
      const uint32_t items = s.m_entryCount < kDiffStatusEntries ? s.m_entryCount : kDiffStatusEntries;
      f.Field(true, items, 0);
      for (uint32_t k = 0; k < items; ++k) {
        // ",id,s.mmm,s.mmm": whole milliseconds print exactly, so the item is
        // written from the integers (the bulk of a long DDS).
        const CGNSSDiffStatusEntry& item = s.m_entries[k];
        // The longest item, ",4294967295,4294967.295,4294967.295" plus a terminator, needs 36
        // bytes.
        char text[48];
        char* at = text;
        *at++ = ',';
        at = PutUnsigned(at, item.m_entryId);
        *at++ = ',';
        at = PutThousandths(at, item.m_interval);
        *at++ = ',';
        at = PutThousandths(at, item.m_age);
        *at = '\0';
        f.Text(text);
      }
      if (f.Status() != 0) return f.Status();
      if (EndSentence(context) != 0) return kNmeaBufferFull;
    }
    // No chosen entry: the bare header is not sent.
    return 0;
  }
};

template <class T, class... Args>
std::unique_ptr<COutputMessage> MakeProprietary(Args... args) {
  // Arguments are taken by value and forwarded to the constructor. Allocation failure yields null.
  return std::unique_ptr<COutputMessage>(new (std::nothrow) T(args...));
}

}  // namespace

// Rotates an ECEF difference into north, east and up at a latitude and longitude given in radians.
void LocalVector(double lat, double lon, const double d[3], double neu[3]) {
  const double sinPhi = std::sin(lat), cosPhi = std::cos(lat);
  const double sinLambda = std::sin(lon), cosLambda = std::cos(lon);
  // The difference's component along the local meridian plane, used by both north and up.
  const double horizontal = cosLambda * d[0] + sinLambda * d[1];
  neu[0] = cosPhi * d[2] - horizontal * sinPhi;
  neu[1] = cosLambda * d[1] - sinLambda * d[0];
  neu[2] = horizontal * cosPhi + sinPhi * d[2];
}

void PbnBlock(const COutputEpoch& e, uint32_t reduction, uint8_t block[kPbnBlockBytes]) {
  const CGNSSSitePosition& site = e.position;
  // Zeroing first pads a short site name and leaves the coordinates at 0 when there is no point.
  std::memset(block, 0, kPbnBlockBytes);
  double xyz[3] = {};
  // Zeroes the coordinates again when no ECEF point is available.
  if (!SiteEcef(e, reduction, xyz)) xyz[0] = xyz[1] = xyz[2] = 0.0;
  // Milliseconds of week and pdop x 100 are unsigned integers: truncated.
  const double ms = std::trunc(e.pvt.m_time.m_seconds * 1000.0);
  // Bytes 0..3 hold milliseconds of week, truncated: 12.3456 s gives 12345. Values outside the
  // 32-bit range become 0.
  PutBig(block, ms >= 0.0 && ms < 4294967296.0 ? static_cast<uint32_t>(ms) : 0u, 4);
  const std::string name = cfg::Get(cfg::siteName::site);
  // Bytes 4..7 hold the first up to four bytes of the site name, without a terminator.
  std::memcpy(block + 4, name.c_str(), name.size() < 4 ? name.size() : 4);
  // Bytes 8..31 hold X, Y and Z as big-endian doubles.
  PutDouble(block + 8, xyz[0]);
  PutDouble(block + 16, xyz[1]);
  PutDouble(block + 24, xyz[2]);
  // Bytes 32..51 hold clock offset, three velocity checks and clock drift as big-endian floats.
  PutFloat(block + 32, e.pvt.m_b4Value1);
  PutFloat(block + 36, site.courseSpeed.checkA);
  PutFloat(block + 40, site.courseSpeed.checkB);
  PutFloat(block + 44, site.courseSpeed.checkC);
  PutFloat(block + 48, e.pvt.m_b4Value2);
  const double pdop = std::trunc(static_cast<double>(site.pdop * 100.0f));
  // Bytes 52..53 hold PDOP times 100, truncated and kept to 16 bits: 2.5 gives 250.
  PutBig(block + 52, pdop >= 0.0 && pdop < 4294967296.0 ? static_cast<uint32_t>(pdop) & 0xFFFFu : 0u, 2);
  uint32_t sum = 0;
  // The checksum sums the 27 big-endian 16-bit words of bytes 0..53.
  for (uint32_t i = 0; i < 54; i += 2) sum += (static_cast<uint32_t>(block[i]) << 8) | block[i + 1];
  // Only the low 16 bits of the sum are stored, at bytes 54..55.
  PutBig(block + 54, sum & 0xFFFFu, 2);
  // Bytes 56..57 end the block with CR LF.
  block[56] = '\r';
  block[57] = '\n';
}

std::unique_ptr<COutputMessage> CreateProprietarySentence(uint32_t kind) {
  switch (kind) {
    case kOutA2d: return MakeProprietary<CA2dSentence>();
    case kOutWti: return MakeProprietary<CWtiSentence>();
    case kOutObi: return MakeProprietary<CObiSentence>();
    case kOutAtt: return MakeProprietary<CAttSentence>();
    case kOutPbn: return MakeProprietary<CPbnSentence>();
    case kOutSat: return MakeProprietary<CSatSentence>();
    case kOutSgp: return MakeProprietary<CSignalGroupSentence>(kOutSgp, "SGP");
    case kOutSgl: return MakeProprietary<CSignalGroupSentence>(kOutSgl, "SGL");
    case kOutSga: return MakeProprietary<CSignalGroupSentence>(kOutSga, "SGA");
    case kOutVec: return MakeProprietary<CVecSentence>();
    case kOutDpo: return MakeProprietary<CDpoSentence>();
    case kOutCrt: return MakeProprietary<CCartesianSentence>(kOutCrt, "CRT");
    case kOutDcr: return MakeProprietary<CCartesianSentence>(kOutDcr, "DCR");
    case kOutRre: return MakeProprietary<CRreSentence>();
    case kOutDds: return MakeProprietary<CDdsSentence>();
    // Kinds not handled here return null; MakeSentence then builds a plain framed object.
    default: return nullptr;
  }
}
