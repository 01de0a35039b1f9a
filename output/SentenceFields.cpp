// The helpers that the sentence files share.
#include "output/SentenceFields.h"

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "output/EpochView.h"
#include "output/ReceiverFields.h"

namespace sentence {

// With no PVT record this passes 0.0 and present false, so Time writes only the comma and
// EpochCalendar is never called.
Fields& Fields::EpochTime(const COutputEpoch& epoch) {
  return Time(epoch.hasPvt ? EpochCalendar(epoch.pvt).m_secondsOfDay : 0.0, epoch.hasPvt);
}

// The leading comma is written whether or not port G has a stream or a name, so the fields after
// it keep their position.
Fields& Fields::BoardIdentification() {
  Comma();
  if (const CGNSSStream* board = GetStreamByPort('G'); board != nullptr) {
    if (const CGNSSIdentName name = board->GetIdentName(0)) Text(name.c_str());
  }
  return *this;
}

// Course is multiplied by degrees per radian and speed by knots per m/s, so a speed of 1 m/s
// prints as 1.9. The vertical field needs present, a nonzero computed flag and a velocity other
// than kNoVelocity.
Fields& Fields::Motion(CGNSSSitePosition& site, bool present) {
  const double course = present ? SiteCourse(site) : CGNSSCourseSpeed::kNoValue;
  const double speed = present ? SiteSpeed(site) : CGNSSCourseSpeed::kNoValue;
  const double up = site.courseSpeed.velocity[2];
  Field(course != CGNSSCourseSpeed::kNoValue, course * kDegreesPerRadian, 1);
  Field(speed != CGNSSCourseSpeed::kNoValue, speed * kKnotsPerMps, 1);
  return Field(present && site.courseSpeed.computed != 0 && up != CGNSSCourseSpeed::kNoVelocity, up * 10.0, 1);
}

// All four fields are always written. A missing value leaves an empty field, so the field count
// stays fixed.
Fields& Fields::Dops(const CGNSSSitePosition& site, float tdop, bool present) {
  const float vdop = SiteVdop(site);
  Field(present && site.pdop != kNoDop, static_cast<double>(site.pdop), 1);
  Field(present && site.hdop != kNoDop, static_cast<double>(site.hdop), 1);
  Field(present && vdop != kNoDop, static_cast<double>(vdop), 1);
  return Field(present && tdop != kNoDop, static_cast<double>(tdop), 1);
}

char ProprietaryModeDigit(const CGNSSSitePosition& site) {
  switch (site.mode) {
    // '9' needs all three: mode 2, correction source 3 and NMEA position type 1 in the first slot.
    // Otherwise mode 2 gives '1'.
    case 2:
      return OutputReceiverFields().nmeaPositionType[0].load(std::memory_order_relaxed) == 1 &&
                     site.correctionSource == 3
                 ? '9'
                 : '1';
    case 4: return '3';
    case 5: return '2';
    default: return '0';
  }
}

}  // namespace sentence
