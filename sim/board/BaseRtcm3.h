// The simulated board as a base: its own RTCM 3 encoder (nothing of the
// receiver's codecs), writing whole frames (preamble 0xD3, 10-bit length,
// payload, CRC-24Q) from the scenario's epoch records.
//
// Messages built (RTCM 10403):
//   1001-1004  GPS L1/L2 observations from C1C, L1C, C2W, L2W; the L2 code
//              indicator is 3, which reads back as C2W;
//   1009-1012  GLONASS G1/G2 observations from C1C, L1C, C2C, L2C, with the
//              frequency channel of the navigation file;
//   1005, 1006 the base position as the antenna reference point (1006 with
//              the antenna height);
//   1007, 1008, 1033 the antenna descriptor (and serial), and the receiver;
//   1029       a text message;
//   1071-1075, 1081-1085 MSM1 to MSM5 of GPS (signals 1C, 2W) and GLONASS
//              (1C, 2C); MSM5 carries the GLONASS channel.
// Phase ranges are sent against the L1 pseudorange, folded into +-750 cycles
// of their own carrier; lock times count from the first epoch a signal was
// seen, and restart at a loss of lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/scenario/Scenario.h"

namespace sim {

class BitWriter;

// The station the base messages describe.
struct BaseStationInfo {
  uint16_t stationId = 0;
  std::string site;             // the SIT field: the number, or a site's name
  Vec3 arp = kScenarioStation;  // ECEF, m
  double antennaHeight = 0.0;   // m, 1006
  std::string antenna;          // 1007, 1008, 1033
  uint8_t setupId = 0;
  std::string antennaSerial;
  std::string receiver = "OSTREL BOARD SIM";  // 1033
  std::string firmware = "1.0";
  std::string receiverSerial = "0001";
};

// The largest RTCM 3 frame: 1023 payload bytes and 6 of framing.
inline constexpr std::size_t kRtcm3MaxFrame = 1029;

// CRC-24Q over `n` bytes.
uint32_t BaseCrc24q(const uint8_t* data, std::size_t n);

class BaseRtcm3Encoder {
 public:
  // Appends one frame of `number` for the epoch to `out`; false (nothing
  // appended) for a number the encoder does not build, or an observation
  // message without a satellite of its system. `more`: the synchronous flag
  // (another observation message of the same epoch follows).
  bool Encode(uint16_t number, const EpochRecord& epoch, const BaseStationInfo& station, bool more, std::string& out);
  // 1029 with the text, at the epoch's UTC time.
  bool EncodeText(const EpochRecord& epoch, const BaseStationInfo& station, const std::string& text, std::string& out);

 private:
  struct Lock {
    double since = -1.0;  // s, the time the signal was first seen unbroken
  };
  uint32_t LockIndicator(const EpochSatellite& sat, int band, double now);
  bool EncodeMsm(uint16_t number, const EpochRecord& epoch, bool more, BitWriter& bits, uint8_t* frame,
                 std::string& out);

  std::array<std::array<Lock, 2>, 2 * (kMaxSatNumber + 1)> locks_{};
};

// True when the encoder builds `number`.
bool BaseRtcm3Builds(uint16_t number);

}  // namespace sim
