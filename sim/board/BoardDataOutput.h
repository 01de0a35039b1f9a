// The simulated board's data outputs over the real-data scenario: the raw
// outputs of BoardReplay (MPC, navigation sentences) and the KELP frames, as
// the board's commands switch them.
//
// KELP commands ("A" is the board's port to the controller, the only one the
// simulator has; the "&..." field lists are accepted as they come):
//   $PQRVS,KLP,PVT,A,ON,<period s>[,&...]   a PVT frame every period
//   $PQRVS,KLP,STA,A,ON,<period s>,&DDS     the differential status every period:
//                                           one RTCM 3 stream and its messages
//   $PQRVS,KLP,STA,A,ON,<period s>,&BLA     the baseline status every period
//                                           (sub-type 13 kind 1, status 14,
//                                           value 3)
//   $PQRVS,KLP,DAT,A,ON,<period s>[,&...]   an SBAS page every period: a type
//                                           63 null message of PRN 129 (the
//                                           recording holds no SBAS message)
//   $PQRVS,KLP,MES,A,ON,<period s>          a MES frame every period
//   $PQRVS,KLP,RNX,A,ON,<period s>[,&...]   an RNX frame every period
//   $PQRVS,KLP,NAV,A,ON[,<period s>][,&...]  each GPS ephemeris in use once (a
//                                           new one when it changes), as
//                                           sub-type 5 kind 1
//   $PQRVS,KLP,EVT,A,ON[,&...]              one event frame a second; with
//                                           "&PTT" in the list, each with a
//                                           time tag sentence
//   $PQRVS,KLP,<PVT|STA|DAT|MES|RNX|NAV|EVT>,A,OFF[,&...]
//   $PQRVS,KLP,<RNX|ATR>,Z,...              taken and kept; the simulator has
//                                           no port Z, nothing is sent
// Other KLP sub-keywords (VER, ATR on A) are not outputs of the
// simulator and are left to the board's settings. MES and RNX carry their
// header and the epoch time only, no observation block.
//
// Raw messages besides those of BoardReplay:
//   $PQRVS,RAW,DPC,A,ON[,<period s>]   "$PQRVR,DPC," every period (1 s when
//                                      none is given)
//   $PQRVS,RAW,PBN,A,ON[,<period s>]   "$PQRVR,PBN," every period
//   $PQRVS,RAW,<DPC|PBN>,A,OFF
// DPC: "$PQRVR,DPC,", the body length L (u16), the body, the 16-bit sum of
// the body's big-endian words (u16), CR LF. The body is the simulator's own:
// the time of week in ms (u32), the satellite count (u8), then per satellite
// its number (u8; GLONASS slots as 65-96) and its first band's pseudorange
// in mm modulo 2^32 (u32).
// PBN: "$PQRVR,PBN,", a 56-byte block, CR LF. The block: the time of week in
// ms (u32), the site name "SIMB", the solution's ECEF X, Y, Z (f64, m), the
// clock offset (f32, s), 18 zero bytes, then the 16-bit sum of the big-endian
// words of bytes 0 to 53. Every multi-byte field is big-endian. The scenario has one
// epoch per interval: a period shorter than the interval sends every epoch.
//
// Time tag (PTT):
//   $PQRVQ,PTT                one "$PQRVR,PTT,..." sentence now (Answer)
//   $PQRVS,NME,PTT,A,ON       one "$PQRVR,PTT,..." sentence every second
//   $PQRVS,NME,PTT,A,OFF
// The sentence's fields are the simulator's own choice, the GPS week and the
// time of week (s, 6 decimals) of the tag: "$PQRVR,PTT,2400,304496.000000*hh"
// with CR LF. The periodic tag is sent at each scenario epoch (one a second)
// with the epoch's time; the answer to the query carries the time of now.
// TTT and NME commands for other ports are left to the board's settings.
//
// A periodic output sends at the epochs on the multiples of its period (one
// switched on in the middle of a period begins with the next), and no epoch
// is skipped: the simulator plays the epochs it missed while it was held up,
// late and in order.
//
// A period below the scenario's interval (1 s) plays sub-epochs: the last
// recorded epoch moved to the new time (BoardReplay), every output taking its
// own period on that finer grid.
//
// Almanac (sim/replay/AlmanacNmea.h), the GPS satellites of the SAL records
// at the time asked:
//   $PQRVQ,ALM                one "$GPALM" series now (Answer)
//   $PQRVS,NME,ALM,A,ON       one series with the next epoch
//   $PQRVS,NME,ALM,A,OFF      taken
//
// The solution in the PVT (sim/kelp/KelpEncoder.h, BoardSolution): a rover
// ("$PQRVS,POS,MOV", the factory state) that receives corrections reports a
// differential fix, then RTK float, then RTK fixed, with the station and age
// of its last correction; once the corrections are older than the age limit
// (BoardCorrections.h) a stand-alone fix again. A base (a reference position
// "$PQRVS,POS,...") reports stand-alone fixes. With "$PQRVS,CP2,MOD,HED" the
// PVT carries the attitude of the scenario's antenna baseline; without it a
// corrected epoch carries the vector from the station's position, as its
// RTCM 3 station message gave it, to the rover's.
//
// Order within an epoch: the raw outputs, then PVT, STA, MES, RNX, DAT, NAV, EVT
// (with its tag), then PTT, then the almanac series, then the correction
// blocks of a base (sim/board/BaseCorrectionOutput.h), then the internal
// logging block (ATL, sim/board/BoardAtl.h).
//
// The board's factory outputs (Defaults: in force when the board is new and
// after RST/INI until commands change them; after a power cycle the kept
// settings apply on top): a KELP PVT frame on port A every 1 s, the epochs
// the receiver's supervision watches; every other output off.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/GnssTime.h"
#include "sim/board/BaseCorrectionOutput.h"
#include "sim/board/BoardAtl.h"
#include "sim/board/BoardResponder.h"
#include "sim/board/BoardScript.h"
#include "sim/kelp/KelpEncoder.h"
#include "sim/replay/BoardReplay.h"
#include "sim/scenario/Scenario.h"

namespace sim {

// The present GPS time for a UTC time in ms since 1970 (leap seconds from the
// scenario's table).
CGNSSTime GpsTimeFromUtcMs(int64_t utcMs);

// The board's time tag sentence for a GPS time, with checksum and CR LF.
std::string TimeTagSentence(const CGNSSTime& time);

class BoardDataOutput final : public BoardOutputs {
 public:
  // The scenario must outlive the output.
  explicit BoardDataOutput(const Scenario& scenario);
  ~BoardDataOutput() override;

  // The fault switches of the KELP outputs (the board script's "output"
  // lines).
  void SetFaults(std::vector<OutputFault> faults) { faults_ = std::move(faults); }

  OutputCommand Command(std::string_view sentence) override;
  bool Answer(std::string_view query, std::string& out) override;
  void Reset() override;
  void Defaults() override;
  bool AnyOutputOn() const;

  // Appends what the board sends at `now`: the outputs due at a new epoch of
  // the scenario, once per epoch; nothing otherwise. True when a new epoch of
  // the raw outputs (BoardReplay) played: RawEpochTime is its time.
  bool Produce(const CGNSSTime& now, std::string& out);
  const CGNSSTime& RawEpochTime() const { return replay_.PlayedTime(); }
  // Seconds from `now` to the next epoch (or sub-epoch) of the scenario.
  double SecondsToNextEpoch(const CGNSSTime& now) {
    UpdateStep();
    return replay_.SecondsToNextEpoch(now);
  }

 private:
  struct Periodic {
    bool on = false;
    double period = 0.0;
    int64_t lastSlot = INT64_MIN;
  };
  enum Kelp : uint8_t { kPvt, kSta, kMes, kRnx, kDat, kNav, kEvt, kKelpCount };
  enum Raw : uint8_t { kDpc, kPbn, kRawCount };

  OutputCommand KelpCommand(std::string_view sentence);
  OutputCommand TimeTagCommand(std::string_view sentence);
  OutputCommand AlmanacCommand(std::string_view sentence);
  OutputCommand RawCommand(std::string_view sentence);
  static bool Due(Periodic& output, double epochSeconds);
  void ObserveSolution(std::string_view sentence);
  // The solution of the PVT of the epoch at `epochSeconds`: a rover that
  // receives corrections moves on from differential to RTK float and fixed.
  kelp::BoardSolution Solution(double epochSeconds);
  // Appends a KELP frame of n bytes, with the fault its output is switched to.
  void AppendKelp(const uint8_t* frame, std::size_t n, std::string& out) const;
  // The sub-epoch step: the smallest period asked below the scenario's
  // interval, or 0.
  double UpdateStep();

  const Scenario& scenario_;
  BoardReplay replay_;
  Periodic kelp_[kKelpCount];
  Periodic baseline_;  // STA &BLA
  Periodic timeTag_;  // PTT, every second while on
  bool eventTags_ = false;  // EVT asked with "&PTT"
  uint16_t events_ = 0;     // events sent
  std::array<int64_t, 33> navSent_{};  // by PRN: the full toe of the ephemeris sent, or 0
  bool almanacDue_ = false;  // one almanac series with the next epoch
  Periodic raw_[kRawCount];
  bool played_ = false;
  int64_t playedLoop_ = 0;
  uint32_t playedIndex_ = 0;
  int64_t playedSub_ = 0;
  std::vector<OutputFault> faults_;
  std::unique_ptr<EpochRecord> record_;  // the epoch being produced (8 KB)
  BaseCorrectionOutput base_;  // the correction blocks of a base (BaseCorrectionOutput.h)
  BoardAtl atl_;               // internal logging blocks (BoardAtl.h)
  bool rover_ = true;          // "$PQRVS,POS,MOV" (a reference position: a base)
  bool heading_ = false;       // "$PQRVS,CP2,MOD,HED"
  double correctedSince_ = -1.0;  // epoch (s) since corrections flow, -1 none
};

}  // namespace sim
