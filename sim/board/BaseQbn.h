// The simulated base's KELP differential data: "$PQRVR,QBN," blocks (the
// block envelope of BaseCorrectionOutput.h) whose body is a message 4095
// frame of sub-type 6 kind 11 (a data block: version 1, data type 25,
// sequence 0, transform 2), whose data are the bytes of one observation
// epoch frame, each plus 2 (modulo 256). The receiver takes the 2 off again
// and passes the bare epoch frames on.
//
// The epoch frame: message 4095 sub-type 7 version 2 (an RTCM 3 frame), the
// station ID modulo 4096, station block level 2, systems GPS (index 0) and
// GLONASS (index 2) when they have a satellite with an L1 range, code 0
// fields, the epoch's GPS time of week. Each system: issue 0, masks present,
// rough ranges present, satellite detail 1 (C/N0 only), range mode 2, phase
// mode 2, high resolution; signals 2 (L1) and 9 (GPS L2) or 8 (GLONASS L2);
// a cell per signal with a range. Meaning of the fields:
//   rough range: the smaller range of the satellite in 1/1024 ms of light
//     (292.76 m), rounded down: the 8-bit whole ms, then the 10-bit fraction;
//   fine range: the cell's range minus the rough range, in m (u20 x 0.001);
//   lock: seconds since the signal was first seen without a loss of lock
//     (u10, at most 1023);
//   phase: the cell's phase minus the rough range in cycles of its carrier,
//     folded by whole 4096 cycles into 0 .. 4096: the whole cycles (u12) and
//     the fraction (u10 x 2^-10); 0 without a phase;
//   C/N0: u10 x 0.0625 dB-Hz, 0 without one.
// The station block: flag and codes 0, the ARP in ECEF (s38 x 0.0001 m),
// height kind 0, code 0 and the antenna height (u16 x 0.0001 m).
#pragma once

#include <array>
#include <string>

#include "sim/board/BaseRtcm3.h"

namespace sim {

class BaseQbnEncoder {
 public:
  // Appends the epoch's sub-type 7 frame; false (nothing appended) without a
  // satellite to send or when the frame would not fit.
  bool EncodeEpoch(const EpochRecord& epoch, const BaseStationInfo& station, std::string& out);
  // Appends the whole "$PQRVR,QBN," block of the epoch.
  bool EncodeBlock(const EpochRecord& epoch, const BaseStationInfo& station, std::string& out);

 private:
  uint32_t LockSeconds(const EpochSatellite& sat, int band, double now);

  std::array<std::array<double, 2>, 2 * (kMaxSatNumber + 1)> since_{};
};

}  // namespace sim
