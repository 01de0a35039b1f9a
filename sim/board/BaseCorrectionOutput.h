// The simulated board as a base: the correction blocks it sends on its port
// to the controller, as the board's commands switch them.
//
// Commands ("A" is the board's port to the controller):
//   $PQRVS,RT3,<n>,A,ON,<period s>   message n every period, from the next epoch
//   $PQRVS,RT3,<n>,A,OFF             stops message n
//   $PQRVS,RT3,ALL,A,OFF             stops every RTCM 3 message
//   $PQRVS,RT2,<n>,A,ON,<period s>   RTCM 2 type n (1..63), the same forms
//   $PQRVS,RT2,<n>,A,OFF, $PQRVS,RT2,ALL,A,OFF
// Messages sent (the simulator's own encoder, sim/board/BaseRtcm3.h): 1001
// to 1012 but 1013, 1005 to 1008, 1029, 1033, and MSM1 to MSM5 of GPS and
// GLONASS (1071 to 1075, 1081 to 1085). Any other number (1013, 1019, 1020,
// 1021 to 1023, ...) is acknowledged and kept, and nothing is sent for it.
// RTCM 2 (sim/board/BaseRtcm2.h): types 3, 16, 18 and 19 ("$PQRVR,RT2,"
// blocks, 18 and 19 with their L1 and L2 messages in one block); any other
// type is acknowledged and sends nothing.
//
// What the base messages carry, from the last of these sentences taken:
//   $PQRVS,SIT,<nnnn>         the station ID (0 when SIT names a site)
//   $PQRVS,POS,<lat>,<N|S>,<lon>,<E|W>,<h>  the base position (the antenna
//                             reference point), packed degrees and minutes
//                             with or without leading zeros; before any, the
//                             recording's station
//   $PQRVS,ANH,<h>            the antenna height of 1006
//   $PQRVS,ANP,OWN,<name>     the antenna of 1007, 1008 and 1033
//   $PQRVS,MSG,,<text>        the text of 1029
// These sentences are only looked at: the board's settings keep them.
//
// Block: "$PQRVR,RT3,", the message's length N (u16, big-endian), the N bytes
// of one RTCM 3 frame, the 16-bit sum of the frame's big-endian words (u16;
// an odd last byte is a high byte), CR LF. Blocks follow the epoch's other
// outputs, in message number order; each message keeps its own period. The
// observation messages of one epoch carry the synchronous flag but the last.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/board/BaseRtcm2.h"
#include "sim/board/BaseRtcm3.h"
#include "sim/board/BoardResponder.h"
#include "sim/scenario/Scenario.h"

namespace sim {

class BaseCorrectionOutput {
 public:
  // RT3 sentences: taken (kApplied) or malformed (kRefused); the station
  // sentences are looked at and answered kNotOutput, as every other one.
  OutputCommand Command(std::string_view sentence);
  bool AnyOn() const;
  // Appends the blocks due at the epoch.
  void Produce(const EpochRecord& epoch, std::string& out);
  // Every message off; the station back to the recording's.
  void Reset();

  const BaseStationInfo& Station() const { return station_; }

 private:
  struct Rate {
    bool on = false;
    double period = 0.0;
    int64_t lastSlot = INT64_MIN;
  };
  static constexpr uint16_t kFirst = 1001;
  static constexpr uint16_t kLast = 1230;

  void Observe(std::string_view sentence);

  static constexpr uint16_t kRtcm2Types = 64;
  // The rate of an RTCM 3 number or an RTCM 2 type; null when out of range.
  Rate* RateOf(bool rtcm2, double number);
  bool DueRate(Rate& rate, double epochSeconds);

  std::array<Rate, kLast - kFirst + 1> rates_{};
  std::array<Rate, kRtcm2Types> rtcm2_{};
  BaseRtcm2Encoder rtcm2Encoder_;
  BaseStationInfo station_;
  std::string text_;
  BaseRtcm3Encoder encoder_;
};

// "$PQRVR,<code>," + the big-endian length + data + the data's word sum + CR LF.
std::string CorrectionBlock(std::string_view code, std::string_view data);

}  // namespace sim
