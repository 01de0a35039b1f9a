// The root of the board's data records (measurements, navigation data,
// reference-data messages): validity flags, satellite index, record type and
// GNSS time.
#pragma once

#include <cstdint>

#include "runtime/GnssTime.h"
#include "runtime/Status.h"
#include "runtime/Trace.h"

// Status codes of the data records beyond the shared ones.
inline constexpr CGNSSStatus CGNSSStatusUnknownSatellite = 4;  // satellite number outside every system
inline constexpr CGNSSStatus CGNSSStatusBadRecord = 8;         // record incomplete or of the wrong layout
inline constexpr CGNSSStatus CGNSSStatusEpochLost = 25;        // a new epoch began before the last one ended

// Record types.
inline constexpr uint8_t CGNSSRecordTypeNone = 0;
inline constexpr uint8_t CGNSSRecordTypeSAL = 27;          // GPS almanac
inline constexpr uint8_t CGNSSRecordTypeSNV = 28;          // GPS ephemeris
inline constexpr uint8_t CGNSSRecordTypeION = 29;          // ionosphere and UTC
inline constexpr uint8_t CGNSSRecordTypeSAG = 30;          // GLONASS almanac
inline constexpr uint8_t CGNSSRecordTypeSNG = 31;          // GLONASS ephemeris
inline constexpr uint8_t CGNSSRecordTypeSAW = 33;          // SBAS almanac
inline constexpr uint8_t CGNSSRecordTypeSNW = 34;          // SBAS ephemeris
inline constexpr uint8_t CGNSSRecordTypeEpoch = '$';       // measurement epoch
inline constexpr uint8_t CGNSSRecordTypeMPC = '-';         // measurement decoded from MPC
inline constexpr uint8_t CGNSSRecordTypeCompact = '#';     // measurement decoded from a compact block

// The GPS-UTC leap seconds of the time reference (15 before it exists), and
// their update (ignored before the reference exists).
double CurrentLeapSeconds();
void SetCurrentLeapSeconds(double seconds);

class CGNSSMessage : public CGNSSListener {
 public:
  CGNSSMessage() = default;
  CGNSSMessage(const CGNSSMessage&) = default;
  CGNSSMessage& operator=(const CGNSSMessage&) = default;
  ~CGNSSMessage() override = default;

  // Zeroes the flags and the record type.
  void ResetFlags() {
    m_flags = 0;
    m_recordType = CGNSSRecordTypeNone;
  }
  CGNSSTime GetTime() const { return m_time; }
  bool IsValid() const { return (m_flags & 1u) != 0; }

  // Stores the internal index of a satellite number; 4 when the number
  // belongs to no system (the invalid index 128 is stored all the same).
  CGNSSStatus SetSatellite(uint32_t number);
  // The satellite number of the stored index; 4 when there is none (255).
  CGNSSStatus GetPrn(uint8_t& number) const;

  uint32_t m_flags = 0;                        // bit 0: record valid (complete)
  uint8_t m_satIndex = kSvInvalidIndex;    // 0-31 GPS, 32-63 SBAS, 64-95 GLONASS, 96-127 fourth system
  uint8_t m_recordType = CGNSSRecordTypeNone;
  CGNSSTime m_time;
};
