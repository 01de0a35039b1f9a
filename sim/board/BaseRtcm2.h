// The simulated base's own RTCM 2 encoder (RTCM 10402.3): 30-bit words with
// the GPS parity, sent as 6-of-8 bytes (bits 7 and 6 "01", the word's six
// bits in reverse order).
//
// Types built: 3 (the base position in ECEF), 16 (a text), 18 and 19 (L1 and
// L2 carrier phase and pseudorange of GPS and GLONASS, one message per
// frequency), 22 (the antenna height, no phase-centre offsets), 23 (the
// antenna descriptor, setup ID and serial number) and 24 (the antenna
// reference point with the antenna height). The station ID is taken modulo
// 1024.
#pragma once

#include <cstdint>
#include <string>

#include "sim/board/BaseRtcm3.h"

namespace sim {

class BaseRtcm2Encoder {
 public:
  // Appends the message(s) of `type` at the epoch (18 and 19: the L1 message
  // then the L2 one); `more`: further messages of the epoch follow (the
  // multiple message flag of the last). False for a type not built.
  bool Encode(uint16_t type, const EpochRecord& epoch, const BaseStationInfo& station, const std::string& text,
              bool more, std::string& out);

 private:
  uint8_t sequence_ = 0;
  uint32_t last_ = 0;  // the previous word, for D29* and D30*
};

bool BaseRtcm2Builds(uint16_t type);

}  // namespace sim
