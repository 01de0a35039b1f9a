#include "corrections/Rtcm3Time.h"

#include "runtime/GnssTime.h"

namespace {

// The first week of the second 1024-week cycle (1999): a time reference that
// reads an earlier week has not been anchored yet.
constexpr uint16_t kFirstAnchoredWeek = 1024;

}  // namespace

uint32_t Rtcm3CurrentGpsWeek() {
  // The time reference, anchored at start-up from the service clock and then
  // from every epoch, knows the receiver's GNSS time best.
  const CGNSSTime now = CGNSSTime::Now();
  if (now.m_week >= kFirstAnchoredWeek) {
    return now.m_week;
  }
  // Before the reference is anchored: the service clock's UTC date.
  const double leapSeconds = gl_TimeReference != nullptr ? gl_TimeReference->GetLeapSeconds() : kDefaultLeapSeconds;
  return CalendarToGNSSTime(GetSystemDateTime(), leapSeconds).m_week;
}
