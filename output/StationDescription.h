// The station description that the Gnssout task's message 4095 station
// frames report: station ID, antenna and receiver descriptions, the antenna
// heights, the latest transducer readings and the meteorological sensors.
// `Fill` gathers it afresh from the configuration, the receiver and the
// epoch store before every station frame, so that a change reaches the next
// frame without notice; `SetBlock` takes new transducer readings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corrections/Msg4095StationEncoder.h"

class CGNSSStationDescription : public CGNSSStationData {
 public:
  CGNSSStationDescription() = default;
  virtual ~CGNSSStationDescription() = default;
  CGNSSStationDescription(const CGNSSStationDescription&) = delete;
  CGNSSStationDescription& operator=(const CGNSSStationDescription&) = delete;

  // Identity and antenna, station ID, sensors, then the receiver texts.
  void Fill();
  // Clears the transducer entries and copies `length` bytes of readings
  // (port-layer sensor records) into them, at most the 15 entries; every
  // name ends inside its field.
  void SetBlock(const void* data, size_t length);

  void FillIdentity();
  void FillStationId();
  void FillSensors();
  void FillReceiverTexts();
};
