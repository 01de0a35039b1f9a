// What the position sentences read of an epoch, with the board record's
// fields given their meanings in one place (EpochView.cpp):
//   PVT epoch: GNSS time m_time; satellites used m_satsUsed; reduction type
//   m_code6a (header code6a); TDOP m_b4Value3; clock offset, drift
//   m_b4Value1, m_b4Value2; geoid separation m_b8Value2 (a slot that no
//   block 8 wrote, still at its reset values, has none); both magnetic
//   variations m_b8Value3; the latency value m_b5Value12 (block 5).
//   Satellites: a used satellite's differential status follows the site's
//   mode (2 differential, 4 and 5 RTK), as the board reports no status per
//   satellite.
//   Attitude records (the summary ring, blocks 6 and 7): heading, pitch and
//   roll m_b6Value1..3 (0.01 degree), MRMS and BRMS m_b6Value4, m_b6Value5
//   (1.023 none), the two status bytes m_b6Flag1, m_b6Flag2, the vector
//   status m_b7Code3 and the vector m_b7Delta.
//   The block 6 fields are the board's only when m_b6Sent says that the
//   record's own message carried the block.
//   The attitude record's reset flag is m_b6Code2; its vector is valid once
//   a block 7 wrote it (m_b7Code2a no longer 3), with the vector status
//   m_b7Code3 (0 good).
//   The A2D status of a PVT epoch is m_boardStatus (block 8 code2).
//   Satellite entry (SatelliteSignals below), from CGNSSPvtSatellite:
//     number       m_number (GPS 1-32, SBAS 33-64, GLONASS 65-96, the fourth
//                  system from 97);
//     state        m_useState: 2 used, 1 tracked, 0 and 3 not listed;
//     strength 1   the first non-zero m_signalA in signal-code order (the
//                  snr that GSV prints);
//     s13, s15     the strength of the second band: the first non-zero
//                  m_signalA of codes 8-11 (L2/G2 C, P, W, Y);
//     s18          the first non-zero m_signalA of codes 15-17 (L2C M, L, X);
//     s21          the first non-zero m_signalA of codes 22-24 (L5/E5a);
//     quality A, B the board's two per-satellite bytes m_further (block 14
//                  code4) and m_status (code5);
//     group        m_system: 1 GPS, 3 SBAS, 2 GLONASS, 8 Galileo.
//   Site position: output/SitePosition.cpp (CGNSSSitePosition::Load).
#pragma once

#include <cstdint>

#include "output/OutputContext.h"
#include "runtime/GnssTime.h"

inline constexpr double kNoVariation = -327.68;

// The position a sentence prints (the selection of the antenna reduction
// mode and the local coordinate system).
struct CSelectedPosition {
  bool present = false;
  bool local = false;
  double lat = 0.0, lon = 0.0, h = 0.0;
  double altitude = 0.0;                // h, or h - separation above the geoid
  double separation = kNoSeparation;    // geoid or local separation
};
// `phaseCentre`: the antenna phase centre whatever the reduction mode (GLL).
CSelectedPosition SelectPosition(const COutputEpoch& epoch, const CAntennaSetup& settings, bool phaseCentre);

CGNSSDateTime EpochCalendar(const CGNSSPvtEpoch& pvt);
double GeoidSeparation(const CGNSSPvtEpoch& pvt);
double MagneticVariation(const CGNSSPvtEpoch& pvt);
bool HasSeparation(double separation);
bool HasVariation(double variation);

// Speed (m/s) and course (rad) of a site, computed once from its velocity.
double SiteSpeed(CGNSSSitePosition& site);
double SiteCourse(CGNSSSitePosition& site);
// sqrt(pdop^2 - hdop^2), or 102.3 when either is none.
float SiteVdop(const CGNSSSitePosition& site);

struct CSatelliteSummary {
  struct System {
    uint32_t used = 0;
    bool differential = false;  // a used satellite with status 2 to 5
    bool rtk = false;           // a used satellite with status 4 or 5
  };
  System gps, glonass;
};
CSatelliteSummary SummariseSatellites(const COutputEpoch& epoch);

// The satellite entry as the proprietary satellite sentences read it
// (signal strengths in dB-Hz, 0 none).
struct CSatelliteSignals {
  uint8_t strength1 = 0;
  uint8_t s13 = 0, s15 = 0, s18 = 0, s21 = 0;
  uint8_t qualityA = 0, qualityB = 0;
  int16_t group = 0;
};
CSatelliteSignals SatelliteSignals(const CGNSSPvtSatellite& sat);
// The first non-zero signal strength of the entry, in signal-code order.
uint8_t SatelliteSnr(const CGNSSPvtSatellite& sat);
// The satellites of the epoch's table: its count, at most the table's size.
inline uint32_t SatelliteCount(const CGNSSPvtEpoch& pvt) {
  return pvt.m_satCount < kPvtMaxSatellites ? pvt.m_satCount : static_cast<uint32_t>(kPvtMaxSatellites);
}

// Heading of an attitude record in degrees.
double AttitudeHeading(const CGNSSEpochSummary& attitude);
// True when the board sent the attitude record's heading, pitch and roll
// (its message carried block 6); HDT and ATT print none otherwise.
inline bool AttitudeSent(const CGNSSEpochSummary& attitude) { return attitude.m_b6Sent != 0; }
// True when the attitude record carries a vector (a block 7 wrote it).
inline bool AttitudeVectorValid(const CGNSSEpochSummary& attitude) { return attitude.m_b7Code2a != 3; }
// The mode of the newest site position of the store.
uint8_t NewestSiteMode(const CNmeaOutputContext& context);
