// The GPS almanac as "$GPALM" sentences: one per valid entry of the almanac
// table, the NMEA 0183 ALM fields in hexadecimal with the GPS almanac scale
// factors.
#pragma once

#include <cstdint>
#include <memory>

#include "output/OutputContext.h"

class CGNSSSatTables;
class COutputMessage;

struct CGpsAlmanacEntry {
  bool valid = false;
  uint8_t satelliteIndex = 0;  // 0-31: satellite 1-32
  uint8_t health = 0;
  double eccentricity = 0.0;
  double toa = 0.0;              // s
  double inclination = 0.0;      // semicircles
  double rateOfRightAscension = 0.0;  // semicircles/s
  double sqrtA = 0.0;            // m^0.5
  double argumentOfPerigee = 0.0;  // semicircles
  double rightAscension = 0.0;     // semicircles
  double meanAnomaly = 0.0;        // semicircles
  double af0 = 0.0;                // s
  double af1 = 0.0;                // s/s
  uint32_t storedWeek = 0;         // the week the entry carries
  uint32_t timeWeek = 0;           // the week of the almanac's time
};

struct CGpsAlmanacTable {
  CGpsAlmanacEntry entries[32];
};

// Appends the fields of the series to the sentence that the context's buffer
// holds ("$GPALM" written): ",0" without a valid entry; otherwise the first
// entry's fields, then a further "$GPALM" sentence per valid entry, each
// ended with checksum and CR LF. `storedWeek` (the handheld model) prints
// the entry's stored week, else the week of the almanac's time. 0, or
// kNmeaBufferFull.
uint32_t AppendAlmanacSentences(CNmeaOutputContext& context, const CGpsAlmanacTable& table, bool storedWeek);

// Fills the table from the GPS almanac records of the satellite tables: an
// entry is valid when its satellite's newest record is.
void RefreshAlmanacTable(const CGNSSSatTables& tables, CGpsAlmanacTable& table);

// The ALM sentence (kind 0): the almanac table refreshed from the satellite
// tables of the raw data outputs, then the series above; the stored week on
// the handheld model.
std::unique_ptr<COutputMessage> CreateAlmanacSentence();
