// The field writer of the position sentences and the helpers that several
// sentence files share (mode tests, the board's identification field).
#pragma once

#include <cstdint>

#include "output/OutputContext.h"

namespace sentence {

inline constexpr double kDegreesPerRadian = 57.2957795130823;
inline constexpr double kKnotsPerMps = 1.943844492;

// Appends fields one after another; the first failure sticks and the rest
// are skipped, so that Build answers it once.
class Fields {
 public:
  explicit Fields(CNmeaOutputContext& context) : m_context(context), m_buffer(context.m_buffer) {}

  Fields& Comma() { return Char(','); }
  Fields& Char(char c) {
    if (m_status == 0) m_status = NmeaBufferAppendChar(m_buffer, c);
    return *this;
  }
  Fields& Text(const char* text) {
    if (m_status == 0) m_status = NmeaBufferAppendString(m_buffer, text);
    return *this;
  }
  Fields& Bytes(const void* bytes, uint32_t count) {
    if (m_status == 0) m_status = NmeaBufferAppendBytes(m_buffer, bytes, count);
    return *this;
  }
  Fields& Number(double value, uint32_t decimals, uint32_t width = 0, bool zeroPad = false) {
    if (m_status == 0) m_status = NmeaBufferAppendNumber(m_buffer, value, decimals, width, zeroPad);
    return *this;
  }
  // ",value" or "," when absent.
  Fields& Field(bool present, double value, uint32_t decimals, uint32_t width = 0, bool zeroPad = false) {
    Comma();
    return present ? Number(value, decimals, width, zeroPad) : *this;
  }
  // ",hhmmss.ss", or "," when absent.
  Fields& Time(double secondsOfDay, bool present = true) {
    Comma();
    if (present && m_status == 0) m_status = NmeaBufferAppendTime(m_buffer, secondsOfDay, 1, 2, 9, true);
    return *this;
  }
  // ",hhmmss.ss" of the epoch's PVT record, or "," for a slot that no epoch
  // with a time has written yet (before the board's first epoch).
  Fields& EpochTime(const COutputEpoch& epoch);
  // ",ddmm.mmmmmm,N,dddmm.mmmmmm,E", or ",,,," without a position.
  Fields& LatLon(bool present, double lat, double lon) {
    Comma();
    if (!present) return Text(",,,");
    if (m_status == 0) m_status = NmeaBufferAppendLatLon(m_buffer, kNmeaLatitude, lat, m_context.m_decimals);
    Comma();
    if (m_status == 0) m_status = NmeaBufferAppendLatLon(m_buffer, kNmeaLongitude, lon, m_context.m_decimals);
    return *this;
  }
  // ",", then the GNSS board's firmware identification when port G has one.
  Fields& BoardIdentification();
  // ",course,speed,vertical velocity" (degrees, knots, x 10) of the site's
  // course-and-speed record, each empty without a value or when not `present`.
  Fields& Motion(CGNSSSitePosition& site, bool present);
  // ",PDOP,HDOP,VDOP,TDOP", each empty at 102.3 or when not `present`.
  Fields& Dops(const CGNSSSitePosition& site, float tdop, bool present);
  uint32_t Status() const { return m_status; }

 private:
  CNmeaOutputContext& m_context;
  CNmeaBuffer& m_buffer;
  uint32_t m_status = 0;
};

// A mode with a usable position (1 to 5).
inline bool Usable(uint8_t mode) { return mode != 0 && (mode < 6 || mode > 8); }
// Differential, RTK fixed or RTK float.
inline bool Differential(uint8_t mode) { return mode == 2 || mode == 4 || mode == 5; }

// The mode digit of the proprietary position sentences: "1" differential
// ("9" for SBAS corrections under NMEA position type 1), "3" RTK fixed, "2"
// RTK float, "0" otherwise.
char ProprietaryModeDigit(const CGNSSSitePosition& site);

}  // namespace sentence
