// What the tests of the "Gnssout" task share: a measurement the MPC encoder
// takes, the task's sources (an observation buffer and satellite tables of
// the test's) and every raw and KELP output switched off, so that a test
// switches on only what it looks at.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "config/ConfigKeys.h"
#include "gnss/ObservationBuffer.h"
#include "gnss/SatTables.h"
#include "output/GnssOutTask.h"
#include "runtime/GnssTime.h"

namespace gnssouttest {

// A GPS or GLONASS measurement of satellite `number` at a time of week.
inline CGNSSMeasurement MpcMeasurement(uint16_t week, uint32_t number, double seconds, uint8_t elevation = 45) {
  CGNSSMeasurement m;
  m.SetSatellite(number);
  m.m_recordType = CGNSSRecordTypeMPC;
  m.m_flags = 0x0FF0F9FFu;
  m.m_time = CGNSSTime(week, seconds);
  m.m_elevation = elevation;
  m.m_azimuth = 100;
  m.m_l1Lock = 0x60;
  m.m_l2Lock = 0x60;
  for (CGNSSSignalData& s : m.m_signal) {
    s.goodness = 1;
    s.snr = 40;
    s.range = 0.07;
  }
  return m;
}

// The task reads these (nothing when null): SetSources installs them.
struct Sources {
  static inline CGNSSObservationBuffer* observations = nullptr;
  static inline const CGNSSSatTables* tables = nullptr;
  static void Set(CGNSSObservationBuffer* buffer, const CGNSSSatTables* satTables) {
    observations = buffer;
    tables = satTables;
    CGnssOutSources sources;
    sources.observations = [] { return observations; };
    sources.satTables = [] { return tables; };
    SetGnssOutSources(sources);
  }
  static void Clear() {
    SetGnssOutSources({});
    observations = nullptr;
    tables = nullptr;
  }
};

// Every KELP and raw output off, and no elevation mask.
inline void SwitchEveryOutputOff() {
  for (uint32_t instance = 0; instance < 8; ++instance) {
    for (uint32_t e = 0; e < 20; ++e) {
      ASSERT_EQ(cfg::Set(cfg::kelp_output_message::enable, "OFF", instance, e), CGNSSStatusOk);
    }
  }
  for (uint32_t instance = 0; instance < 11; ++instance) {
    for (uint32_t e = 0; e < 20; ++e) {
      ASSERT_EQ(cfg::Set(cfg::raw_output_message::enable, "OFF", instance, e), CGNSSStatusOk);
    }
  }
  ASSERT_EQ(cfg::Set(cfg::elevation_mask::elevation_value, 0), CGNSSStatusOk);
}

}  // namespace gnssouttest
