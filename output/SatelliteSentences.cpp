// The satellite and accuracy sentences GSA, GSV, GST and GRS.
//
// The satellite entry of the PVT epoch as these sentences read it
// (gnss/EpochStoreRecords.h, CGNSSPvtSatellite):
//   number       m_number: GPS 1-32, SBAS 33-64, GLONASS 65-96, the fourth
//                system (Galileo) from 97. The board numbers SBAS 120-151,
//                so GSV prints an SBAS satellite as m_number + 87 and GSA as
//                m_number (the board's number minus 87); GLONASS prints
//                unchanged; Galileo prints m_number - 96.
//   state        m_useState: 2 used in the position, 1 tracked.
//   constellation m_system: 1 GPS, 3 SBAS, 2 GLONASS, 8 Galileo.
//   snr          the strength of the first signal the satellite has, in
//                signal-code order (m_signalA, dB-Hz, 0 none).
//   elevation    m_elevation in degrees, above 90 unknown (the board's 127);
//   azimuth      m_azimuth in degrees, 360 or more unknown (the board's 510).
// The residual list (m_b13List) carries its own system byte (1 GPS, 2
// GLONASS) and numbers GPS 1-32, GLONASS 65-96 and SBAS as the board's
// number minus 7; a satellite finds its residual by system and number in
// that numbering.
// The accuracy words of the site position: accuracy[0] the scale s
// (1048.575 none), [1], [2], [3] the north, east and up factors (0 none),
// [4] the north-east correlation.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "output/AlmanacSentence.h"
#include "output/EpochView.h"
#include "output/SatelliteSentences.h"

namespace {

constexpr double kSatDegreesPerRadian = 57.29577951308232;
constexpr float kNoAccuracy = 1048.575f;
constexpr float kSatNoResidual = 655.34f;
constexpr uint32_t kGsaSlots = 12;
constexpr uint32_t kGsvMaxShown = 16;
constexpr uint32_t kGrsSlots = 12;
constexpr uint32_t kUsedShown = 12;  // satellites per sentence of GSA and GRS

enum Constellation : uint32_t { kGps = 0, kGlonass = 1, kGalileo = 2, kConstellations = 3 };
constexpr const char* kConstellationTalker[kConstellations] = {"GP", "GL", "GA"};

// The constellation list a satellite goes to, or kConstellations when it is
// not shown.
uint32_t ListOf(const CGNSSPvtSatellite& sat) {
  switch (sat.m_system) {
    case 1:
    case 3: return kGps;
    case 2: return kGlonass;
    case 8: return kGalileo;
    default: return kConstellations;
  }
}

// GSA prints SBAS in 33-64, GSV in the board's 120-151.
uint32_t GsaNumber(const CGNSSPvtSatellite& sat) { return sat.m_system == 8 ? sat.m_number - 96 : sat.m_number; }
uint32_t GsvNumber(const CGNSSPvtSatellite& sat) {
  if (sat.m_system == 3) return sat.m_number + 87;
  return GsaNumber(sat);
}

uint32_t Snr(const CGNSSPvtSatellite& sat) { return SatelliteSnr(sat); }

// The used satellites (status 2) of each constellation, the first twelve.
struct CUsedSatellites {
  const CGNSSPvtSatellite* sats[kConstellations][kUsedShown];
  uint32_t counts[kConstellations] = {};
  uint32_t nonEmpty = 0;  // constellations with a used satellite
};

CUsedSatellites CollectUsed(const CGNSSPvtEpoch& pvt) {
  CUsedSatellites out;
  const uint32_t n = SatelliteCount(pvt);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t list = ListOf(pvt.m_sats[i]);
    if (pvt.m_sats[i].m_useState != 2 || list == kConstellations || out.counts[list] >= kUsedShown) continue;
    out.nonEmpty += out.counts[list] == 0 ? 1 : 0;
    out.sats[list][out.counts[list]++] = &pvt.m_sats[i];
  }
  return out;
}

// Appends one piece after another; the first failure sticks.
class Writer {
 public:
  explicit Writer(CNmeaBuffer& buffer) : m_buffer(buffer) {}
  Writer& Text(const char* text) {
    if (m_status == 0) m_status = NmeaBufferAppendString(m_buffer, text);
    return *this;
  }
  Writer& Number(double value, uint32_t decimals, uint32_t width = 0, bool zeroPad = false) {
    if (m_status == 0) m_status = NmeaBufferAppendNumber(m_buffer, value, decimals, width, zeroPad);
    return *this;
  }
  // ",value", or "," when absent.
  Writer& Optional(bool present, double value, uint32_t decimals) {
    Text(",");
    return present ? Number(value, decimals) : *this;
  }
  Writer& Time(double secondsOfDay, bool present = true) {
    Text(",");
    if (present && m_status == 0) m_status = NmeaBufferAppendTime(m_buffer, secondsOfDay, 1, 2, 9, true);
    return *this;
  }
  uint32_t Status() const { return m_status; }

 private:
  CNmeaBuffer& m_buffer;
  uint32_t m_status = 0;
};

// Writes the talker of the sentence whose checksum starts at `start`.
void SetTalker(CNmeaBuffer& buffer, uint32_t start, const char* talker) {
  std::memcpy(buffer.m_text + start, talker, 2);
}

// A sentence that writes one sentence per constellation.
class CSplitSentence : public CStandardSentence {
 public:
  using CStandardSentence::CStandardSentence;

 protected:
  // Ends the sentence written and, for every one after the first, starts the
  // next with "$" + talker + the sentence name.
  uint32_t Next(CNmeaOutputContext& context, bool first, const char* talker) {
    if (first) return 0;
    char header[8];
    std::memcpy(header, talker, 2);
    std::memcpy(header + 2, Name(), 4);
    return BeginSentence(context, header);
  }
};

// ---------------------------------------------------------------------------
// GSA

class CGsaSentence : public CSplitSentence {
 public:
  CGsaSentence() : CSplitSentence(kOutGsa, "GSA") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    const COutputEpoch& e = context.m_epoch;
    const CGNSSSitePosition& site = e.position;
    char fix = '1';
    if (site.position.Valid() && site.fixDimension == 0) {
      fix = '3';
    } else if (site.position.Valid() && (site.fixDimension == 1 || site.fixDimension == 2)) {
      fix = '2';
    }
    const CUsedSatellites used = CollectUsed(e.pvt);
    const float vdop = SiteVdop(site);
    CNmeaBuffer& buffer = context.m_buffer;
    bool first = true;
    for (uint32_t c = 0; c < kConstellations; ++c) {
      // With no used satellite one GPGSA with empty satellite fields.
      if (used.counts[c] == 0 && (used.nonEmpty != 0 || c != kGps)) continue;
      const char* talker = used.nonEmpty > 1 ? "GN" : kConstellationTalker[c];
      if (Next(context, first, talker) != 0) return kNmeaBufferFull;
      if (first) SetTalker(buffer, buffer.m_checksumStart, talker);
      first = false;
      Writer w(buffer);
      w.Text(",A,").Text(fix == '3' ? "3" : fix == '2' ? "2" : "1");
      for (uint32_t k = 0; k < kGsaSlots; ++k) {
        w.Text(",");
        if (k < used.counts[c]) w.Number(GsaNumber(*used.sats[c][k]), 0, 2, true);
      }
      w.Optional(site.pdop != kNoDop, static_cast<double>(site.pdop), 1);
      w.Optional(site.hdop != kNoDop, static_cast<double>(site.hdop), 1);
      w.Optional(vdop != kNoDop, static_cast<double>(vdop), 1);
      if (w.Status() != 0 || EndSentence(context) != 0) return kNmeaBufferFull;
    }
    return 0;
  }
};

// ---------------------------------------------------------------------------
// GSV

class CGsvSentence : public CSplitSentence {
 public:
  CGsvSentence() : CSplitSentence(kOutGsv, "GSV") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    const CGNSSPvtEpoch& pvt = context.m_epoch.pvt;
    const CGNSSPvtSatellite* lists[kConstellations][kGsvMaxShown];
    uint32_t counts[kConstellations] = {};
    const uint32_t n = SatelliteCount(pvt);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t list = ListOf(pvt.m_sats[i]);
      if (list == kConstellations || counts[list] >= kGsvMaxShown) continue;
      lists[list][counts[list]++] = &pvt.m_sats[i];
    }
    CNmeaBuffer& buffer = context.m_buffer;
    bool first = true;
    for (uint32_t c = 0; c < kConstellations; ++c) {
      const uint32_t count = counts[c];
      if (count == 0) continue;
      const uint32_t messages = (count + 3) / 4;
      for (uint32_t k = 1; k <= messages; ++k) {
        if (Next(context, first, kConstellationTalker[c]) != 0) return kNmeaBufferFull;
        if (first) SetTalker(buffer, buffer.m_checksumStart, kConstellationTalker[c]);
        first = false;
        Writer w(buffer);
        w.Text(",").Number(messages, 0).Text(",").Number(k, 0).Text(",").Number(count, 0, 2, true);
        for (uint32_t s = (k - 1) * 4; s < count && s < k * 4; ++s) {
          const CGNSSPvtSatellite& sat = *lists[c][s];
          w.Text(",").Number(GsvNumber(sat), 0, 2, true).Text(",");
          if (sat.m_elevation <= 90.0) w.Number(sat.m_elevation, 0, 2, true);
          w.Text(",");
          if (sat.m_azimuth < 360.0) w.Number(sat.m_azimuth, 0, 3, true);
          w.Text(",");
          if (const uint32_t snr = Snr(sat); snr != 0) w.Number(snr, 0, 2, true);
        }
        if (w.Status() != 0 || EndSentence(context) != 0) return kNmeaBufferFull;
      }
    }
    // No satellite of the three constellations: nothing after the header,
    // and Emit sends nothing.
    return 0;
  }
};

// ---------------------------------------------------------------------------
// GST

const char* SiteTalker(const CGNSSSitePosition& site) {
  if (site.gpsUsed == 1 && site.glonassUsed == 1) return "GN";
  return site.glonassUsed == 1 ? "GL" : "GP";
}

class CGstSentence : public CStandardSentence {
 public:
  CGstSentence() : CStandardSentence(kOutGst, "GST") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    const COutputEpoch& e = context.m_epoch;
    const CGNSSSitePosition& site = e.position;
    CNmeaBuffer& buffer = context.m_buffer;
    SetTalker(buffer, buffer.m_checksumStart, SiteTalker(site));
    const CErrorEllipse ellipse = ComputeErrorEllipse(site.accuracy, site.pdop);
    Writer w(buffer);
    w.Time(EpochCalendar(e.pvt).m_secondsOfDay, e.hasPvt);
    w.Text(",").Number(ellipse.rms, 3).Text(",").Number(ellipse.major, 3);
    w.Text(",").Number(ellipse.minor, 3).Text(",").Number(ellipse.orientation, 3);
    for (double sigma : {ellipse.sigmaN, ellipse.sigmaE, ellipse.sigmaU}) {
      w.Optional(sigma != static_cast<double>(kNoAccuracy), sigma, 3);
    }
    return w.Status() != 0 ? w.Status() : EndSentence(context);
  }
};

// ---------------------------------------------------------------------------
// GRS

float Residual(const CGNSSPvtEpoch& pvt, const CGNSSPvtSatellite& sat) {
  uint8_t system = 0;
  uint32_t number = sat.m_number;
  if (sat.m_system == 1) {
    system = 1;
  } else if (sat.m_system == 3) {
    system = 1;
    number = sat.m_number + 87 - 7;
  } else if (sat.m_system == 2) {
    system = 2;
  }
  if (system == 0) return kSatNoResidual;
  // Entries past the epoch's count are an earlier epoch's, left in the slot.
  const uint32_t count = pvt.m_listCount < kPvtMaxListEntries ? pvt.m_listCount : kPvtMaxListEntries;
  for (uint32_t i = 0; i < count; ++i) {
    const CGNSSPvtListEntry& entry = pvt.m_b13List[i];
    if (entry.m_system == system && entry.m_number == number) return entry.m_value1;
  }
  return kSatNoResidual;
}

bool Printable(float residual) { return std::isfinite(residual) && std::fabs(residual) != kSatNoResidual; }

class CGrsSentence : public CSplitSentence {
 public:
  static constexpr uint32_t kNoPosition = 9;

  CGrsSentence() : CSplitSentence(kOutGrs, "GRS") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    const COutputEpoch& e = context.m_epoch;
    const CGNSSSitePosition& site = e.position;
    if (!e.hasPvt || !site.position.Valid() || site.mode == 0) return kNoPosition;
    const CUsedSatellites used = CollectUsed(e.pvt);
    // Every used satellite adds its residual to its constellation's list, a
    // missing one as an empty field: one sentence per non-empty list.
    const uint32_t* counts = used.counts;
    const char* talker = used.nonEmpty > 1 ? "GN" : counts[kGps] != 0 ? "GP" : counts[kGlonass] != 0 ? "GL" : "GA";
    const double time = EpochCalendar(e.pvt).m_secondsOfDay;
    CNmeaBuffer& buffer = context.m_buffer;
    SetTalker(buffer, buffer.m_checksumStart, talker);
    bool first = true;
    for (uint32_t c = 0; c < kConstellations; ++c) {
      if (counts[c] == 0) continue;
      if (Next(context, first, talker) != 0) return kNmeaBufferFull;
      first = false;
      Writer w(buffer);
      w.Time(time).Text(",1");
      for (uint32_t k = 0; k < kGrsSlots; ++k) {
        w.Text(",");
        if (k >= counts[c]) continue;
        const float r = Residual(e.pvt, *used.sats[c][k]);
        const double magnitude = std::fabs(static_cast<double>(r));
        if (!Printable(r)) continue;
        if (magnitude > 99.9) {
          w.Number(std::trunc(static_cast<double>(r)), 0);
        } else {
          w.Number(static_cast<double>(r), 2);
        }
      }
      if (w.Status() != 0 || EndSentence(context) != 0) return kNmeaBufferFull;
    }
    return 0;
  }
};

}  // namespace

CErrorEllipse ComputeErrorEllipse(const float accuracy[7], float pdop) {
  CErrorEllipse out;
  const float scale = accuracy[0];
  const double none = static_cast<double>(kNoAccuracy);
  if (scale == kNoAccuracy) return out;
  const double s = static_cast<double>(scale);
  const auto sigma = [s, none](float factor) { return factor != 0.0f ? static_cast<double>(factor) * s : none; };
  out.sigmaN = sigma(accuracy[1]);
  out.sigmaE = sigma(accuracy[2]);
  out.sigmaU = sigma(accuracy[3]);
  if (out.sigmaN == none || out.sigmaE == none) return out;
  const double rho = static_cast<double>(accuracy[4]);
  const double cov = rho * std::sqrt(out.sigmaN * out.sigmaN * out.sigmaE * out.sigmaE);
  double a2 = out.sigmaE * out.sigmaE, b2 = out.sigmaN * out.sigmaN;
  const double d = std::sqrt((a2 - b2) * (a2 - b2) + 4.0 * cov * cov);
  const double major2 = (a2 + b2 + d) / 2.0;
  out.major = std::sqrt(major2);
  out.minor = std::sqrt(std::fmax(0.0, (a2 + b2 - d) / 2.0));
  if (a2 == 0.0 || b2 == 0.0) a2 = b2 = 1e-8;
  double angle = 0.0;
  if (a2 > b2) {
    angle = std::atan2(major2 - b2, cov == 0.0 ? 1e-10 : cov);
  } else {
    const double x = major2 - a2;
    angle = std::atan2(cov, x == 0.0 ? 1e-10 : x);
  }
  angle *= kSatDegreesPerRadian;
  out.orientation = angle < 0.0 ? angle + 180.0 : angle;
  const double p = static_cast<double>(pdop);
  if (out.sigmaU != none && pdop != kNoDop && p != 0.0) {
    out.rms = std::sqrt(out.sigmaU * out.sigmaU + out.sigmaE * out.sigmaE + out.sigmaN * out.sigmaN) / p;
  }
  return out;
}

std::unique_ptr<COutputMessage> CreateSatelliteSentence(uint32_t kind) {
  switch (kind) {
    case kOutGsa: return std::unique_ptr<COutputMessage>(new (std::nothrow) CGsaSentence());
    case kOutGsv: return std::unique_ptr<COutputMessage>(new (std::nothrow) CGsvSentence());
    case kOutGst: return std::unique_ptr<COutputMessage>(new (std::nothrow) CGstSentence());
    case kOutGrs: return std::unique_ptr<COutputMessage>(new (std::nothrow) CGrsSentence());
    case kOutAlm: return CreateAlmanacSentence();
    default: return nullptr;
  }
}
