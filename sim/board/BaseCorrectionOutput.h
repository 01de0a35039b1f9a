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
// GLONASS (1071 to 1075, 1081 to 1085); 1019 and 1020 (BaseEphemeris.h), one
// block per satellite of the epoch that the recording's navigation data
// covers. Any other number (1013, 1014 to 1018, 1021 to 1028, 1030 to 1032,
// 1034 to 1070, 1076 to 1080, 1086 to 1230) is acknowledged and kept, and
// nothing is sent for it.
// RTCM 2 (sim/board/BaseRtcm2.h): types 3, 16, 18, 19, 22, 23 and 24
// ("$PQRVR,RT2," blocks, 18 and 19 with their L1 and L2 messages in one
// block); any other type is acknowledged and sends nothing.
//   $PQRVS,CMR,<t>,A,ON,<period s>   CMR message type t (0..3) in "$PQRVR,CMR,"
//   $PQRVS,CMR,<t>,A,OFF, $PQRVS,CMR,ALL,A,OFF   blocks (sim/board/BaseCmr.h)
//   $PQRVS,CMP,<t>,A,ON,<period s>   CMR+ in "$PQRVR,CMP," blocks: t = 0 the
//   $PQRVS,CMP,<t>,A,OFF, $PQRVS,CMP,ALL,A,OFF   GPS observations (0x93 type
//                             0) and the next 0x94 page of the description;
//                             t = 3 the GLONASS observations (type 3); 1 and
//                             2 are taken and send nothing
//   $PQRVS,RAW,RPC,A,ON,<period s>, $PQRVS,RAW,RPC,A,OFF   "$PQRVR,RPC,"
//                             blocks of the epoch's measurements (BaseDbn.h)
//   $PQRVS,NME,BPS,A,ON,<period s>, $PQRVS,NME,BPS,A,OFF   "$PQRVR,BPS,"
//                             sentences of the base position (BaseDbn.h)
//   $PQRVS,KLP,RNX,Z,ON,<period s>[,...] with $PQRVS,VIP,Z,A (in either
//                             order): "$PQRVR,QBN," blocks of the observation
//                             epochs (BaseQbn.h); "KLP,RNX,Z,OFF" or
//                             "VIP,Z,OFF" stop them. These two are only looked
//                             at, as the station sentences below.
// One message per block; in an epoch: RTCM 3, RTCM 2, CMR, CMR+, QBN, RPC,
// BPS.
//
// What the base messages carry, from the last of these sentences taken:
//   $PQRVS,SIT,<nnnn>         the station ID (0 when SIT names a site); the
//                             field itself is CMR's short station name
//   $PQRVS,POS,<lat>,<N|S>,<lon>,<E|W>,<h>  the base position (the antenna
//                             reference point), packed degrees and minutes
//                             with or without leading zeros, the height
//                             within 100 km; before any, the recording's
//                             station
//   $PQRVS,ANH,<h>            the antenna height of 1006 (0 to 100 m)
//   $PQRVS,ANP,OWN,<name>     the antenna of 1007, 1008 and 1033
//   $PQRVS,MSG,,<text>        the text of 1029, RTCM 2 type 16 and CMR's
//                             description
// These sentences are only looked at: the board's settings keep them. A
// position, antenna height or QBN period out of range is refused (NAK), as
// is a period of any output below 0.05 s or above a day.
//
// Block: "$PQRVR,<code>,", the message's length N (u16, big-endian), the N
// bytes of one message (an RTCM 3 frame, RTCM 2 words, a CMR packet, ...),
// the 16-bit sum of its big-endian words (u16; an odd last byte is a high
// byte), CR LF; BPS is a sentence of its own. Blocks follow the epoch's other
// outputs, in message number order; each message keeps its own period. The
// observation messages of one epoch carry the synchronous flag but the last.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/BaseCmr.h"
#include "sim/board/BaseQbn.h"
#include "sim/board/BaseRtcm2.h"
#include "sim/board/BaseRtcm3.h"
#include "sim/board/BoardResponder.h"
#include "sim/scenario/Scenario.h"

namespace sim {

class BaseCorrectionOutput {
 public:
  // RT3 sentences: taken (kApplied) or malformed (kRefused); the station
  // sentences are looked at and answered kNotOutput, as every other one,
  // or kRefused with a value out of range.
  OutputCommand Command(std::string_view sentence);
  bool AnyOn() const;
  // Appends the blocks due at the epoch.
  void Produce(const EpochRecord& epoch, std::string& out);
  // Every message off; the station back to the recording's.
  void Reset();
  // The navigation data of 1019 and 1020 (the scenario's; it must outlive
  // the output). Without it they send nothing.
  void SetEphemerides(const EphemerisSet* ephemerides) { ephemerides_ = ephemerides; }

  const BaseStationInfo& Station() const { return station_; }

 private:
  struct Rate {
    bool on = false;
    double period = 0.0;
    int64_t lastSlot = INT64_MIN;
  };
  static constexpr uint16_t kFirst = 1001;
  static constexpr uint16_t kLast = 1230;

  // A station sentence: kNotOutput, or kRefused for a value beyond what the
  // board takes (nothing changes then).
  OutputCommand Observe(std::string_view sentence);

  static constexpr uint16_t kRtcm2Types = 64;
  static constexpr uint8_t kCmrTypes = 4;
  OutputCommand Switch(const std::vector<std::string_view>& fields, std::size_t at, Rate& rate);
  // The rate of an RTCM 3 number or an RTCM 2 type; null when out of range.
  Rate* RateOf(bool rtcm2, double number);
  bool DueRate(Rate& rate, double epochSeconds);
  // The 1019 or 1020 blocks of the epoch's satellites.
  void ProduceEphemerides(uint16_t number, const EpochRecord& epoch, std::string& out);

  std::array<Rate, kLast - kFirst + 1> rates_{};
  std::array<Rate, kRtcm2Types> rtcm2_{};
  std::array<Rate, kCmrTypes> cmr_{};
  std::array<Rate, kCmrTypes> cmp_{};
  Rate rpc_;
  Rate bps_;
  Rate rnx_;          // "KLP,RNX,Z": the period of the QBN epochs
  bool vip_ = false;  // "VIP,Z,A"
  BaseRtcm2Encoder rtcm2Encoder_;
  BaseCmrEncoder cmrEncoder_;
  BaseQbnEncoder qbnEncoder_;
  BaseStationInfo station_;
  std::string text_;
  BaseRtcm3Encoder encoder_;
  const EphemerisSet* ephemerides_ = nullptr;
};

// "$PQRVR,<code>," + the big-endian length + data + the data's word sum + CR LF.
std::string CorrectionBlock(std::string_view code, std::string_view data);

}  // namespace sim
