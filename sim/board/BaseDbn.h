// The simulated base's DBN outputs.
//
// "$PQRVR,RPC," blocks (the block envelope of BaseCorrectionOutput.h) carry
// the simulator's own measurement body, big-endian:
//   GPS week (u16); time of week in ms (u32); satellite count n (u8); then n
//   satellites of 38 bytes: the system letter ('G' or 'R', u8), the
//   satellite number (u8), and for L1 then L2: flags (u8: bit 0 a range,
//   bit 1 a phase, bit 2 a loss of lock), C/N0 in 0.25 dB-Hz (u8, 0 none),
//   the range in m and the phase in cycles (IEEE 754 doubles, 0 when absent).
//
// "$PQRVR,BPS," is a sentence in the external position layout, carrying the
// base position (the antenna reference point):
//   $PQRVR,BPS,<lat ddmm.mmmmmm>,<N|S>,<lon dddmm.mmmmmm>,<E|W>,<height m
//   %.4f>,<slant height 0.0000>,<radius 0.0000>,<vertical offset: the antenna
//   height %.4f>,<azimuth 0.00>,<distance 0.0000>,00*<checksum>CR LF
#pragma once

#include <string>

#include "sim/board/BaseRtcm3.h"

namespace sim {

// Appends the RPC body of the epoch.
void EncodeRpcBody(const EpochRecord& epoch, std::string& out);
// The whole BPS sentence, with checksum and CR LF.
std::string BasePositionSentence(const BaseStationInfo& station);

}  // namespace sim
