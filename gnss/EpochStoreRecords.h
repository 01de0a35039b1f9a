// The records of the epoch store: one epoch of the board's position solution
// (`CGNSSPvtEpoch`), the site position of that epoch (`CGNSSSiteRecord`),
// the epoch's time and status summary (`CGNSSEpochSummary`), the board's
// differential status (`CGNSSDiffStatusRecord`) and the two-word pair
// records. Plain data: the store copies them whole to its readers.
//
// The fields are named after the parts of the board's PVT message that fill
// them (m_b4Value1: block 4, value1); their meaning for the position outputs
// is given beside each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/GnssTime.h"

// ---------------------------------------------------------------------------
// PVT epoch

// The signal codes that a satellite entry keeps a pair of bytes for, in the
// order of its two arrays.
inline constexpr uint8_t kPvtSignalCodes[15] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 15, 16, 17, 22, 23, 24};
inline constexpr size_t kPvtSignalSlots = 15;

// Index of a signal code in kPvtSignalCodes, -1 when none.
int PvtSignalSlot(uint32_t signalCode);

struct CGNSSPvtSatellite {
  uint32_t m_number = 0;    // GPS 1-32, SBAS 33-64, GLONASS 65-96, fourth system 97 and above
  uint32_t m_useState = 0;  // 2 used (status 1-3), 1 tracked (16-31), 3 (status 0), else 0
  uint8_t m_signalA[kPvtSignalSlots] = {};  // per signal code: the cell's value6 (signal strength)
  uint8_t m_signalB[kPvtSignalSlots] = {};  // per signal code: the cell's value8
  uint8_t m_status = 0;     // the board's status of the satellite (block 14 code5)
  uint8_t m_further = 0;    // block 14 code4
  double m_spare = 0.0;
  double m_elevation = 0.0;  // degrees (127: unknown)
  double m_azimuth = 0.0;    // degrees (510: unknown)
  uint32_t m_system = 0;     // 1 GPS, 2 GLONASS, 3 SBAS, 8 fourth system

  // Zeroes everything but the satellite number.
  void Clear() {
    const uint32_t number = m_number;
    *this = CGNSSPvtSatellite{};
    m_number = number;
  }
};

struct CGNSSPvtListEntry {
  uint8_t m_number = 0;   // satellite number
  uint32_t m_flag = 0;    // the block's flag
  float m_value1 = 0.0f;  // the entry's value1 (residual, m)
  float m_value2 = 0.0f;  // the entry's value2
  uint8_t m_system = 0;   // 1 GPS, 2 GLONASS, 0 other

  void Clear() {
    const uint8_t number = m_number;
    *this = CGNSSPvtListEntry{};
    m_number = number;
  }
};

inline constexpr size_t kPvtMaxSatellites = 32;
inline constexpr size_t kPvtMaxListEntries = 32;

struct CGNSSPvtEpoch {
  uint16_t m_first = 0;
  uint16_t m_code6b = 0;
  uint16_t m_listCount = 0;  // entries of m_b13List
  uint16_t m_satsUsed = 0;   // satellites used in the solution
  CGNSSTime m_time;          // the epoch's GNSS time
  CGNSSTime m_time2;
  uint32_t m_timeSystem = 0;  // 0 GPS, 1 GLONASS, 2
  uint8_t m_code6a = 7;
  uint8_t m_b4Flag1 = 0, m_b4Flag2 = 0;
  double m_b4Value1 = -536870.911;  // clock offset (m); this value: none
  double m_b4Value2 = -2097.151;    // clock drift (m/s); this value: none
  float m_b4Value3 = 102.3f;        // TDOP; 102.3: none
  uint16_t m_b5Value12 = 0;
  char m_b8Code[4] = {};
  uint8_t m_b8Code3 = 7;
  uint8_t m_boardStatus = 3;
  double m_b8Value1 = 0.0;
  uint8_t m_b8Flag = 0;
  uint8_t m_b8Code6a = 0;
  double m_b8Value2 = 0.0;
  uint16_t m_weekOrDay = 0;   // GPS week, or the GLONASS day number
  uint8_t m_leapSeconds = 63;  // GPS - UTC; 63 ('?'): unknown
  double m_b8Value3 = -327.68;
  uint16_t m_b8Value11 = 0;
  uint8_t m_b8Code3b = 7;
  CGNSSPvtSatellite m_sats[kPvtMaxSatellites];
  CGNSSPvtListEntry m_b13List[kPvtMaxListEntries];
  CGNSSPvtListEntry m_list2[kPvtMaxListEntries];
  uint32_t m_satCount = 0;  // entries of m_sats

  void Clear();
};

// ---------------------------------------------------------------------------
// Site position

// The site position of an epoch as the board reported it, with the ECEF point
// and a local-system position. The position outputs copy it into their own
// site position (CGNSSSitePosition, output/SitePosition.h), which maps these
// fields onto their meanings: m_b1Code4 the position mode (0 none, 1
// stand-alone, 2 differential, 4 RTK fixed, 5 RTK float, 6-8 unusable),
// m_b1Code4b the correction source, m_b1Flags[0], [1] and [3] GPS, GLONASS and
// third-system used, m_b1Code3a the fix dimension (0 3-D), m_b1Value1/2 PDOP
// and HDOP (102.3 none), m_b1Value3 the correction age (1023 none),
// m_stationNumber the reference station, m_b3Delta the ECEF velocity (m/s),
// m_b2Values the accuracy words (scale 1048.575 none, north, east and up
// factors, ...).
struct CGNSSSiteRecord {
  // ECEF point (m) and its flags.
  double m_x = 0.0, m_y = 0.0, m_z = 0.0;
  uint8_t m_valid = 0;
  uint8_t m_ecefGiven = 0;

  uint8_t m_b1Code4 = 0;
  uint8_t m_b1Code4b = 0;
  uint8_t m_b1Flags[6] = {};
  uint8_t m_b1Code3a = 7;
  uint8_t m_b1Code3b = 7;
  uint8_t m_b1Byte = 0;
  float m_b1Value1 = 102.3f;
  float m_b1Value2 = 102.3f;
  uint16_t m_b1Value3 = 1023;
  uint16_t m_stationNumber = 0;
  double m_b3Delta[3] = {-1677.7216, -1677.7216, -1677.7216};
  uint8_t m_b3Flag = 0;
  double m_b3Accuracy = 0.0;
  uint8_t m_b3Byte = 0;
  double m_b3DeltaCopy[3] = {-1677.7216, -1677.7216, -1677.7216};
  float m_b2Values[7] = {1048.575f, 0, 0, 0, 0, 0, 0};
  uint8_t m_siteSet = 0;
  uint8_t m_b15Code8 = 0;
  char m_siteName[256] = {};

  // Local-system position.
  uint8_t m_localValid = 0;
  double m_localLat = 0.0;     // rad
  double m_localLon = 0.0;     // rad
  double m_localHeight = 0.0;  // m

  // No-value markers and defaults; the point is cleared.
  void Reset() { *this = CGNSSSiteRecord{}; }
  // Stores the ECEF point; all three exactly 0 clear it instead.
  void SetEcef(double x, double y, double z);
  // Stores the local position from degrees (radians kept) and a height.
  void SetAnglesDeg(double latitudeDeg, double longitudeDeg, double height);
};

// ---------------------------------------------------------------------------
// Summary and pair

struct CGNSSEpochSummary {
  CGNSSTime m_time;
  CGNSSTime m_time2;
  uint32_t m_timeSystem = 0;
  uint16_t m_code6b = 0, m_listCount = 0, m_satsUsed = 0;
  uint8_t m_code6a = 0;
  float m_b6Value1 = 0, m_b6Value2 = 0, m_b6Value3 = 0;
  uint8_t m_b6Flag1 = 0, m_b6Flag2 = 0, m_b6Code2 = 0;
  float m_b6Value4 = 0, m_b6Value5 = 0;
  uint8_t m_b7Code3 = 0;
  uint8_t m_b7Code2a = 3, m_b7Code2b = 3;
  uint8_t m_b7Code2c = 0;
  uint8_t m_b7Byte = 0;
  double m_b7Delta[3] = {};  // m
  // 1 when the message that wrote the record carried an attitude (block 6):
  // a slot keeps what it held, so without it the block 6 fields are an
  // older message's, or the reset values.
  uint8_t m_b6Sent = 0;

  // Everything but m_code6a to its default.
  void Clear() {
    const uint8_t code6a = m_code6a;
    *this = CGNSSEpochSummary{};
    m_code6a = code6a;
  }
};

struct CGNSSEpochPair {
  uint32_t m_first = 1;
  uint32_t m_second = 9999;
};

// ---------------------------------------------------------------------------
// Differential status

inline constexpr size_t kDiffStatusEntries = 64;
inline constexpr size_t kDiffStatusStreams = 3;

struct CGNSSDiffStatusEntry {
  uint16_t m_entryId = 0;   // message identifier
  uint32_t m_interval = 0;  // ms
  uint32_t m_age = 0;       // ms
};

struct CGNSSDiffStream {
  uint32_t m_streamNumber = 0;
  uint32_t m_sequence = 0xFFFFFFFFu;
  uint32_t m_wrapCount = 0;
  char m_inputPort = ' ';
  char m_formatName[4] = {};  // "RT2", "RT3", "CMR", "DBN", "TPZ", "KLP" or empty
  uint32_t m_value1 = 0;
  uint32_t m_value2 = 0, m_value3 = 0, m_value4 = 0;
  uint32_t m_value5 = 0, m_value6 = 0;
  uint32_t m_value8 = 0;
  uint32_t m_value7 = 0;
  uint32_t m_entryCount = 0;
  CGNSSDiffStatusEntry m_entries[kDiffStatusEntries];
};

struct CGNSSDiffStatusRecord {
  uint32_t m_flags = 0;  // 1, 2, 4: streams 0, 1, 2 reported
  uint32_t m_key = 0;    // the status message's time of week, ms
  uint8_t m_statusByte = 0;
  CGNSSTime m_time;
  uint32_t m_timeSystem = 0;
  CGNSSDiffStream m_streams[kDiffStatusStreams];

  void Clear() { *this = CGNSSDiffStatusRecord{}; }
};
