// The position sentences: GGA, GLL, GNS, RMC, VTG, ZDA, HDT and DTM (standard)
// and POS (proprietary), and the factory of the sentence objects.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "output/EpochView.h"
#include "output/ProprietarySentences.h"
#include "output/ReceiverFields.h"
#include "output/SatelliteSentences.h"
#include "output/SentenceFields.h"
#include "output/Sentences.h"

namespace {

using sentence::Differential;
using sentence::Fields;
using sentence::kDegreesPerRadian;
using sentence::kKnotsPerMps;
using sentence::Usable;
// 1 m/s is 3.6 km/h, used for VTG's K field.
constexpr double kKmhPerMps = 3.6;

// Site modes 1 and 3 give 'A', differential modes give 'D', and anything else 'N'. Shared by RMC
// and VTG.
char RmcMode(uint8_t mode) { return mode == 1 || mode == 3 ? 'A' : Differential(mode) ? 'D' : 'N'; }

// ---------------------------------------------------------------------------
// Standard sentences

class CGgaSentence : public CStandardSentence {
 public:
  // Only the name, kind and header are set here. All output comes from Build.
  CGgaSentence() : CStandardSentence(kOutGga, "GGA") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    COutputEpoch& e = context.m_epoch;
    const CGNSSSitePosition& site = e.position;
    // Before the board's first epoch the slot holds no data: empty time
    // and position, quality 0.
    CSelectedPosition p = SelectPosition(e, context.m_antenna, false);
    // The selected position counts only when the epoch slot has PVT data, so an empty slot prints
    // empty latitude and longitude.
    p.present = p.present && e.hasPvt;
    Fields f(context);
    f.EpochTime(e).LatLon(p.present, p.lat, p.lon);
    // An empty slot forces quality '0', which in turn empties HDOP and altitude below.
    const char quality = e.hasPvt ? GgaQuality(site) : '0';
    f.Comma().Char(quality);
    // The satellite count is always printed, two digits zero-padded.
    f.Field(true, e.pvt.m_satsUsed, 0, 2, true);
    const bool fix = quality != '0';
    // HDOP needs a non-zero quality and a value other than kNoDop.
    f.Field(fix && site.hdop != kNoDop, static_cast<double>(site.hdop), 1);
    f.Field(fix && p.present, p.altitude, 3).Text(",M");
    // Separation is printed whenever HasSeparation accepts it, independent of the fix.
    f.Field(HasSeparation(p.separation), p.separation, 3).Text(",M");
    // Age and station id appear only for qualities 2, 9, 4 and 5 with a known correction age. Both
    // fields share one condition, so they are empty together.
    const bool age = (quality == '2' || quality == '9' || quality == '4' || quality == '5') &&
                     site.diffAge != kNoCorrectionAge;
    f.Field(age, site.diffAge, 0).Field(age, site.stationId, 0, 4, true);
    return f.Status() != 0 ? f.Status() : EndSentence(context);
  }

  // Maps the site mode to the GGA quality digit. Modes 1 and 3 share '1', modes 4 and 5 print as
  // themselves, and unknown modes give '0'.
  static char GgaQuality(const CGNSSSitePosition& site) {
    switch (site.mode) {
      case 1:
      case 3: return '1';
      case 2:
        // Mode 2 becomes '9' only when the correction source is 3 and the receiver's sbasQuality
        // setting is 1; otherwise it is '2'.
        return site.correctionSource == 3 && OutputReceiverFields().sbasQuality.load(std::memory_order_relaxed) == 1
                   ? '9'
                   : '2';
      case 4: return '4';
      case 5: return '5';
      default: return '0';
    }
  }
};

class CGllSentence : public CStandardSentence {
 public:
  CGllSentence() : CStandardSentence(kOutGll, "GLL") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    COutputEpoch& e = context.m_epoch;
    // GLL selects the position with the third argument true, unlike GGA, GNS, RMC and POS.
    CSelectedPosition p = SelectPosition(e, context.m_antenna, true);
    p.present = p.present && e.hasPvt;
    const uint8_t mode = e.position.mode;
    // Status 'A' requires PVT data and a mode of 1, 3 or a differential one. Any other case prints
    // 'V' with mode indicator 'N'.
    const bool valid = e.hasPvt && (mode == 1 || mode == 3 || Differential(mode));
    Fields f(context);
    f.LatLon(p.present, p.lat, p.lon).EpochTime(e);
    // The mode indicator is 'D' for differential modes and 'A' for modes 1 and 3.
    f.Comma().Char(valid ? 'A' : 'V').Comma().Char(valid ? (Differential(mode) ? 'D' : 'A') : 'N');
    return f.Status() != 0 ? f.Status() : EndSentence(context);
  }
};

class CGnsSentence : public CStandardSentence {
 public:
  CGnsSentence() : CStandardSentence(kOutGns, "GNS") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    COutputEpoch& e = context.m_epoch;
    const CGNSSSitePosition& site = e.position;
    CSelectedPosition p = SelectPosition(e, context.m_antenna, false);
    p.present = p.present && e.hasPvt;
    // The talker names the constellations used, written over "GP".
    CNmeaBuffer& buffer = context.m_buffer;
    // m_checksumStart points just past '$', where the "GP" talker of the header sits. Overwriting
    // two bytes turns "$GPGNS" into "$GNGNS" or "$GLGNS" without moving the rest.
    if (site.gpsUsed == 1 && site.glonassUsed == 1) {
      std::memcpy(buffer.m_text + buffer.m_checksumStart, "GN", 2);
    } else if (site.glonassUsed == 1) {
      std::memcpy(buffer.m_text + buffer.m_checksumStart, "GL", 2);
    }
    // A slot that no epoch with a time wrote uses no constellation.
    const bool data = e.hasPvt;
    // Per-constellation counts and their differential and RTK flags drive the mode letters and the
    // split below.
    const CSatelliteSummary sats = SummariseSatellites(e);
    // Two or three mode letters. The third ('A') is added only when a third system was used, and
    // the fourth byte terminates the string for Text.
    char indicator[4] = {ModeLetter(data ? site.gpsUsed : 0, sats.gps, site.mode),
                         ModeLetter(data ? site.glonassUsed : 0, sats.glonass, site.mode),
                         data && site.thirdUsed != 0 ? 'A' : '\0', '\0'};
    // Altitude is printed only with a selected position and a mode from 1 to 5.
    const bool fix = p.present && site.mode >= 1 && site.mode <= 5;
    Fields f(context);
    f.EpochTime(e).LatLon(p.present, p.lat, p.lon).Comma().Text(indicator);
    f.Field(true, e.pvt.m_satsUsed, 0, 2, true);
    f.Field(fix && site.hdop != kNoDop, static_cast<double>(site.hdop), 1);
    f.Field(fix, p.altitude, 3);
    f.Field(HasSeparation(p.separation), p.separation, 3);
    // When both constellations are differential, the age moves out of the combined sentence into
    // one sentence per constellation.
    const bool split = data && sats.gps.differential && sats.glonass.differential;
    const bool age = data && Differential(site.mode) && site.diffAge != kNoCorrectionAge;
    if (split) {
      // Only one comma is written here, so the station id field is dropped along with the age.
      f.Comma();  // the age, empty: each constellation's sentence below carries it
    } else {
      f.Field(age, site.diffAge, 0).Field(age, site.stationId, 0, 4, true);
    }
    if (f.Status() != 0) return f.Status();
    // Any sentence ending that fails reports kNmeaBufferFull, and Emit then discards the whole
    // output.
    if (EndSentence(context) != 0) return kNmeaBufferFull;
    // Without the split, the combined sentence is the only output.
    if (!split) return 0;
    // One sentence per constellation with its own satellite count.
    const struct {
      const char* header;
      uint32_t used;
    } parts[2] = {{"$GPGNS", sats.gps.used}, {"$GLGNS", sats.glonass.used}};
    for (const auto& part : parts) {
      // BeginSentence skips the leading '$' of these headers because it writes its own.
      if (BeginSentence(context, part.header) != 0) return kNmeaBufferFull;
      Fields g(context);
      // Each constellation sentence leaves position, mode and the HDOP, altitude and separation
      // fields empty; only time, its own count and the age fields are filled.
      g.EpochTime(e).Text(",,,,,").Field(true, part.used, 0, 2, true).Text(",,,");
      g.Field(age, site.diffAge, 0).Field(age, site.stationId, 0, 4, true);
      if (g.Status() != 0) return g.Status();
      if (EndSentence(context) != 0) return kNmeaBufferFull;
    }
    return 0;
  }

 private:
  // 'N' for an unused system, 'R' or 'F' for RTK depending on whether the site mode is 4, 'D' for
  // differential, otherwise 'A'.
  static char ModeLetter(uint8_t used, const CSatelliteSummary::System& system, uint8_t mode) {
    if (used == 0) return 'N';
    if (system.rtk) return mode == 4 ? 'R' : 'F';
    if (system.differential) return 'D';
    return 'A';
  }
};

class CRmcSentence : public CStandardSentence {
 public:
  CRmcSentence() : CStandardSentence(kOutRmc, "RMC") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    COutputEpoch& e = context.m_epoch;
    CGNSSSitePosition& site = e.position;
    // Before the board's first epoch: empty time, date and position, status V.
    const bool data = e.hasPvt;
    CSelectedPosition p = SelectPosition(e, context.m_antenna, false);
    p.present = p.present && data;
    // Day, month, year and seconds of day all come from the epoch's PVT time.
    const CGNSSDateTime date = EpochCalendar(e.pvt);
    // Speed and course come from the site only with PVT data. kNoValue empties the field.
    const double speed = data ? SiteSpeed(site) : CGNSSCourseSpeed::kNoValue;
    const double course = data ? SiteCourse(site) : CGNSSCourseSpeed::kNoValue;
    const double variation = MagneticVariation(e.pvt);
    // Fourth Field argument for speed, derived from the context's decimals. 7 decimals give 3, and
    // anything below 4 gives 0.
    const uint32_t speedWidth = context.m_decimals >= 4 ? context.m_decimals - 4 : 0;
    Fields f(context);
    f.Time(date.m_secondsOfDay, data).Comma().Char(data && site.mode >= 1 && site.mode <= 5 ? 'A' : 'V');
    f.LatLon(p.present, p.lat, p.lon);
    f.Field(speed != CGNSSCourseSpeed::kNoValue, speed * kKnotsPerMps, 1, speedWidth);
    f.Field(course != CGNSSCourseSpeed::kNoValue, course * kDegreesPerRadian, 1);
    // The date is packed as a number: day 5 and month 3 give 50300, then the two-digit year is
    // added, zero-padded to six digits.
    f.Field(data, date.m_day * 10000.0 + date.m_month * 100.0 + date.m_year % 100, 0, 6, true);
    if (HasVariation(variation)) {
      // Prints the magnitude, with a positive variation as E and a negative one as W.
      f.Field(true, std::fabs(variation), 1).Text(variation > 0.0 ? ",E" : ",W");
    } else {
      f.Text(",,");
    }
    // An empty slot prints mode 'N' regardless of the stored site mode.
    f.Comma().Char(data ? RmcMode(site.mode) : 'N');
    return f.Status() != 0 ? f.Status() : EndSentence(context);
  }
};

class CVtgSentence : public CStandardSentence {
 public:
  CVtgSentence() : CStandardSentence(kOutVtg, "VTG") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    COutputEpoch& e = context.m_epoch;
    CGNSSSitePosition& site = e.position;
    // Course and speed require a valid position and a non-zero mode.
    const bool moving = site.position.Valid() && site.mode != 0;
    const double speed = moving ? SiteSpeed(site) : CGNSSCourseSpeed::kNoValue;
    const double course = moving ? SiteCourse(site) : CGNSSCourseSpeed::kNoValue;
    const bool hasCourse = course != CGNSSCourseSpeed::kNoValue;
    const bool hasSpeed = speed != CGNSSCourseSpeed::kNoValue;
    const double courseDeg = course * kDegreesPerRadian;
    double variation = MagneticVariation(e.pvt);
    // The magnetic field needs both a course and a variation, but the arithmetic below runs
    // regardless.
    const bool magnetic = hasCourse && HasVariation(variation);
    // A west variation becomes its east equivalent in 0..360, e.g. -5 becomes 355.
    if (variation < 0.0) variation += 360.0;
    // Course minus variation, wrapped into 0..360. Course 10 with variation 355 gives 360 - 355 +
    // 10 = 15; with variation 5 it gives 5.
    const double magneticCourse = courseDeg >= variation ? courseDeg - variation : 360.0 - variation + courseDeg;
    Fields f(context);
    f.Field(hasCourse, courseDeg, 2).Text(",T");
    f.Field(magnetic, magneticCourse, 2).Text(",M");
    f.Field(hasSpeed, speed * kKnotsPerMps, 2).Text(",N");
    f.Field(hasSpeed, speed * kKmhPerMps, 2).Text(",K");
    f.Comma().Char(RmcMode(site.mode));
    return f.Status() != 0 ? f.Status() : EndSentence(context);
  }
};

class CZdaSentence : public CStandardSentence {
 public:
  CZdaSentence() : CStandardSentence(kOutZda, "ZDA") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    // On demand: the receiver's clock now; scheduled: the epoch's time, none
    // for a slot that no epoch with a time wrote.
    const bool onDemand = context.m_state == kOutputOnDemand;
    // On-demand output always has a date; scheduled output needs PVT data in the slot.
    const bool dated = onDemand || context.m_epoch.hasPvt;
    // On demand reads the receiver clock now, not the epoch.
    const CGNSSDateTime date = onDemand ? CGNSSTime::Now().ToCalendar() : EpochCalendar(context.m_epoch.pvt);
    const int hours = context.m_antenna.zoneHours;
    const int minutes = context.m_antenna.zoneMinutes;
    Fields f(context);
    f.Time(date.m_secondsOfDay, dated).Field(dated, date.m_day, 0, 2, true).Field(dated, date.m_month, 0, 2, true);
    f.Field(dated, date.m_year, 0, 4, true);
    // The zone offset is always printed: sign from the hours (0 counts as '+'), then two-digit
    // absolute hours, e.g. -5 gives "-05".
    f.Comma().Char(hours < 0 ? '-' : '+').Number(std::abs(hours), 0, 2, true);
    f.Field(true, minutes, 0, 2, true);
    return f.Status() != 0 ? f.Status() : EndSentence(context);
  }
};

class CHdtSentence : public CStandardSentence {
 public:
  CHdtSentence() : CStandardSentence(kOutHdt, "HDT") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    const COutputEpoch& e = context.m_epoch;
    double heading = AttitudeHeading(e.attitude);
    // Needs attitude data, AttitudeSent, and a heading within 0..360 before the mode checks.
    bool print = e.hasAttitude && AttitudeSent(e.attitude) && heading <= 360.0 && heading >= 0.0;
    if (print) {
      const uint8_t mode = NewestSiteMode(context);
      // The newest site mode must be usable.
      print = Usable(mode);
      if (print && context.m_antenna.headingMode) {
        // In heading mode, the two attitude flags must be 1 and 0.
        print = e.attitude.m_b6Flag1 == 1 && e.attitude.m_b6Flag2 == 0;
      } else if (print) {
        // Outside heading mode, only site mode 4 prints a heading.
        print = mode == 4;
      }
    }
    if (print) AdjustAngleNear360(heading, 2);
    Fields f(context);
    f.Field(print, heading, 2).Text(",T");
    return f.Status() != 0 ? f.Status() : EndSentence(context);
  }
};

class CDtmSentence : public CStandardSentence {
 public:
  CDtmSentence() : CStandardSentence(kOutDtm, "DTM") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    const COutputEpoch& e = context.m_epoch;
    const CGNSSSitePosition& site = e.position;
    double lat = 0, lon = 0, h = 0;
    // The position is taken at the phase centre and only when the slot has PVT data, a usable mode
    // and a valid position.
    const bool present = e.hasPvt && Usable(site.mode) && site.position.Valid() &&
                         site.GetGeodetic(kReductionPhaseCentre, lat, lon, h);
    // With the local system on and a valid local position, the datum is "999" and the offsets are
    // local minus WGS84. Otherwise the datum is "W84" with zero offsets.
    const bool local = present && context.m_antenna.localSystem && site.localValid != 0;
    const double dLat = local ? site.localLat - lat : 0.0;
    const double dLon = local ? site.localLon - lon : 0.0;
    const double dH = local ? site.localHeight - h : 0.0;
    CNmeaBuffer& buffer = context.m_buffer;
    Fields f(context);
    f.Comma().Text(local ? "999" : "W84").Comma().Comma();
    if (present) {
      // Offsets are appended to the buffer directly, bypassing Fields. Checking f.Status() first
      // keeps a failed earlier field from being followed by text.
      if (f.Status() == 0 && NmeaBufferAppendLatLonRad(buffer, kNmeaLatitude, dLat, context.m_decimals) != 0) {
        return kNmeaBufferFull;
      }
      f.Comma();
      if (f.Status() == 0 && NmeaBufferAppendLatLonRad(buffer, kNmeaLongitude, dLon, context.m_decimals) != 0) {
        return kNmeaBufferFull;
      }
    } else {
      // One comma is already missing here; the height Field below supplies the separator for the
      // fourth empty field.
      f.Text(",,,");  // latitude offset, its letter, longitude offset, its letter
    }
    // The reference datum is always W84.
    f.Field(present, dH, 3).Text(",W84");
    return f.Status() != 0 ? f.Status() : EndSentence(context);
  }
};

// ---------------------------------------------------------------------------
// POS

class CPosSentence : public CProprietarySentence {
 public:
  CPosSentence() : CProprietarySentence(kOutPos, "POS") {}
  uint32_t Build(CNmeaOutputContext& context) override {
    COutputEpoch& e = context.m_epoch;
    CGNSSSitePosition& site = e.position;
    // Modes 1 to 5 print the position, any other none; a slot that no epoch
    // wrote yet holds no time either.
    CSelectedPosition p = SelectPosition(e, context.m_antenna, false);
    // Position fields require a selected position, PVT data and a mode from 1 to 5.
    p.present = p.present && e.hasPvt && site.mode >= 1 && site.mode <= 5;
    Fields f(context);
    // The mode digit comes from ProprietaryModeDigit only with PVT data; an empty slot prints '0'.
    f.Comma().Char(e.hasPvt ? sentence::ProprietaryModeDigit(site) : '0');
    f.Field(true, e.pvt.m_satsUsed, 0, 2, true);
    f.EpochTime(e);
    f.LatLon(p.present, p.lat, p.lon);
    f.Field(p.present, p.h, 3);
    f.Field(e.hasPvt && Differential(site.mode) && site.diffAge != kNoCorrectionAge, site.diffAge, 0);
    // Motion and DOP fields follow the same presence as the position.
    f.Motion(site, p.present).Dops(site, e.pvt.m_b4Value3, p.present);
    f.BoardIdentification();
    return f.Status() != 0 ? f.Status() : EndSentence(context);
  }

};

template <class T>
std::unique_ptr<COutputMessage> Make() {
  // Nothrow allocation: failure yields a null pointer, which reaches the list as a null entry.
  return std::unique_ptr<COutputMessage>(new (std::nothrow) T());
}

}  // namespace

// Builds the concrete object for a kind. Kinds not handled here try the satellite factory, then
// the proprietary factory.
std::unique_ptr<COutputMessage> CreateSentence(uint32_t kind) {
  switch (kind) {
    case kOutDtm: return Make<CDtmSentence>();
    case kOutGga: return Make<CGgaSentence>();
    case kOutGll: return Make<CGllSentence>();
    case kOutGns: return Make<CGnsSentence>();
    case kOutHdt: return Make<CHdtSentence>();
    case kOutRmc: return Make<CRmcSentence>();
    case kOutVtg: return Make<CVtgSentence>();
    case kOutZda: return Make<CZdaSentence>();
    case kOutPos: return Make<CPosSentence>();
    default: {
      std::unique_ptr<COutputMessage> satellite = CreateSatelliteSentence(kind);
      // A null result from both factories reaches MakeSentence, which falls back to a plain framed
      // object.
      return satellite != nullptr ? std::move(satellite) : CreateProprietarySentence(kind);
    }
  }
}
