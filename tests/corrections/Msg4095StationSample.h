// A station description and an occupation with every field of the station
// frames set, for the interop tests and the benchmark.
#pragma once

#include <cstdio>

#include "corrections/Msg4095StationEncoder.h"

// Fills every field the station kinds read with values inside their ranges: a 12-bit station ID,
// heights under 6.5535 m and transducer values well within +-2147.483647.
inline CGNSSStationData SampleStationData() {
  CGNSSStationData d;
  d.stationId = 2345;
  // Flag 1 makes kStationReceiverAntenna go out as kind 3.
  d.antennaNameFlag = 1;
  std::snprintf(d.antennaName, sizeof d.antennaName, "TRM55971.00     NONE");
  std::snprintf(d.receiverAntennaName, sizeof d.receiverAntennaName, "TRM57971.00     TZGD");
  std::snprintf(d.receiverAntennaSerial, sizeof d.receiverAntennaSerial, "5000112233");
  std::snprintf(d.receiverName, sizeof d.receiverName, "Vardine800");
  std::snprintf(d.firmware, sizeof d.firmware, "S143QX-4.12.7");
  std::snprintf(d.serialNumber, sizeof d.serialNumber, "020621150042");
  d.slantHeight = 1.5f;
  d.radius = 0.12f;
  d.verticalHeight = 1.45f;
  d.azimuth = 3.14f;
  d.distance = 0.2f;
  d.heightsValid = 1;
  // Slots 0, 4 and 9 leave gaps that the encoder must skip; the round trip expects them packed in
  // order.
  d.transducers[0] = {'P', 1013.25, 'B', "PRESS"};
  d.transducers[4] = {'C', -12.5, 'C', "TEMP"};
  d.transducers[9] = {'H', 55.5, 'P', "HUM"};
  d.sensors.state = 1;
  // 388861375 ms is the instant the round-trip test's clock returns, 388861.375 s.
  d.sensors.timeMs = 388861375;
  std::snprintf(d.sensors.model, sizeof d.sensors.model, "MET4A");
  std::snprintf(d.sensors.type, sizeof d.sensors.type, "PTU");
  d.sensors.entries[0] = {'P', 0.1, 4201234.5678, 178123.4567, 4779876.5432, 123.4567};
  d.sensors.entries[1] = {'C', 0.5, 4201234.5678, 178123.4567, 4779876.5432, 123.4567};
  d.sensors.entries[2] = {'H', 2.0, -4201234.5678, -178123.4567, -4779876.5432, -12.0};
  return d;
}

// Type 1 and state 0 fit their 3-bit and 1-bit fields.
inline CGNSSSiteOccupation SampleOccupation() {
  CGNSSSiteOccupation o;
  o.type = 1;
  o.state = 0;
  std::snprintf(o.siteName, sizeof o.siteName, "PILLAR-17");
  std::snprintf(o.description, sizeof o.description, "north pillar, forced centring");
  return o;
}
