// The board simulator's raw outputs over the real-data scenario: the MPC
// measurement messages and the navigation-data sentences SNV, SNG, SNW, SAL,
// SAG, SAW and ION, switched by the board's RAW commands.
//
// Commands (the form the receiver's board configuration sends; "A" is the
// board's port to the controller, the only one the simulator has):
//   $PQRVS,RAW,MPC,A,ON[,<period s>]   measurements every period (1 s when
//                                      none is given); a period below the
//                                      scenario's interval plays sub-epochs
//                                      (below)
//   $PQRVS,RAW,<nav>,A,ON              navigation sentence <nav> on change:
//                                      every current record once at the next
//                                      epoch (also when it was on already),
//                                      then each record when it changes
//   $PQRVS,RAW,<nav>,A,ON,<period s>   every current record every period
//   $PQRVS,RAW,<name>,A,OFF
//   $PQRVS,OUT,ALL,A,OFF               every output off
// where <nav> is SNV, SNG, SNW, SAL, SAG, SAW or ION. A trailing "*HH"
// checksum is ignored (the caller checks it).
//
// Produce is called with the present GNSS time, as often as the caller likes:
// it sends an epoch's output once, when a new epoch of the scenario plays. The
// output of an epoch is its MPC messages (remaining counts running down over
// GPS and GLONASS together) followed by the navigation sentences due, in the
// order above, by satellite number.
//
// Sub-epochs: while a periodic output asks for a period below the scenario's
// interval (the board's step, SetStep), the time between two recorded epochs
// is played in steps: at k steps after a recorded epoch the board sends that
// epoch moved to the new time (MoveEpochRecord: ranges and phases carried by
// their Doppler, the position held), with the sub-second time.
//
// One instance serves one board; it is not safe for use from several threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/replay/ReplayContent.h"

namespace sim {

// Moves a recorded epoch dt seconds on (0 <= dt < the interval): its times,
// and each signal's pseudorange and phase by its Doppler (a positive Doppler
// shortens the range); the position solution is held. A signal without a
// Doppler (the recording has none) moves at its rate to the same signal of
// `next`, the following recorded epoch, when that one continues it (no loss
// of lock); otherwise it is held.
void MoveEpochRecord(EpochRecord& record, double dt, const EpochRecord* next = nullptr);

// The sub-epoch of `now` after its recorded epoch at `step` seconds (0 when
// step is 0): the record is moved to it. Returns the sub-epoch number.
int64_t MoveToSubEpoch(const Scenario& scenario, EpochRecord& record, const CGNSSTime& now, double step);

enum class ReplayCommandResult : uint8_t {
  kApplied,    // a RAW or OUT,ALL command of these outputs, taken
  kRefused,    // one of them, malformed (port, switch, period, field count)
  kNotReplay,  // a sentence for other outputs (DPC, PBN, SBD, ...) or none at all
};

struct BoardReplayOptions {
  // SBAS satellites whose navigation data the board reports; by default the
  // one the recording station tracked (PRN 129, geostationary at 140 E).
  std::vector<SbasSatellite> sbas = {{129, 140.0}};
  KlobucharParameters iono;
};

class BoardReplay {
 public:
  // The scenario must outlive the replay.
  explicit BoardReplay(const Scenario& scenario, BoardReplayOptions options = {});

  ReplayCommandResult Command(std::string_view sentence);

  // The almanac records that SAL carries at the epoch of `now`, one per GPS
  // satellite with an ephemeris, by satellite number; empty outside the
  // scenario.
  std::vector<SalSentence> Almanac(const CGNSSTime& now) const;

  // Every output off (power-on, reset, OUT,ALL).
  void Reset();
  bool AnyOutputOn() const;

  // Appends to `out` what the board sends at `now`: nothing unless a new
  // epoch of the scenario plays at `now` and an output is on. True when a new
  // epoch played (PlayedTime is its time).
  bool Produce(const CGNSSTime& now, std::string& out);
  // The time of the epoch (or sub-epoch) played last.
  const CGNSSTime& PlayedTime() const { return record_.time; }

  // Seconds from `now` to the start of the next epoch of the scenario (the
  // interval when `now` falls in a gap of the file), or of the next sub-epoch.
  double SecondsToNextEpoch(const CGNSSTime& now);

  // The smallest period of the periodic outputs that are on (0: none).
  double SmallestPeriod() const;
  // The sub-epoch step (0: one epoch per recorded epoch).
  void SetStep(double step) { step_ = step; }

 private:
  enum Message : uint8_t { kMpc, kSnv, kSng, kSnw, kSal, kSag, kSaw, kIon, kMessageCount };

  // What an on-change output last sent for one record (satellite or ION).
  struct SentKey {
    int64_t a = 0;
    int64_t b = 0;
    bool valid = false;
    bool operator==(const SentKey&) const = default;
  };
  static constexpr int64_t kNever = INT64_MIN;
  static constexpr std::size_t kRecordSlots = 33;  // by satellite number 1..32; ION at 0

  struct Output {
    bool on = false;
    double period = 0.0;    // s; 0: on change (navigation sentences)
    int64_t lastSlot = kNever;
    std::array<SentKey, kRecordSlots> sent{};
  };

  // True when the output is due at the epoch (periodic: a new slot of its
  // period begins, the first one on a multiple of the period; on change:
  // always, each record decides).
  bool Due(Output& o, double epochSeconds) const;
  // Sends a record when forced or when its key differs from the one sent.
  template <class Sentence>
  void Send(Output& o, std::size_t slot, const SentKey& key, bool force, const Sentence& s,
            void (*encode)(const Sentence&, uint8_t*), std::size_t length, std::string& out);
  void SendMeasurements(std::string& out);
  void SendNavigation(Message m, bool force, std::string& out);

  const Scenario& scenario_;
  BoardReplayOptions options_;
  std::array<Output, kMessageCount> outputs_{};
  bool played_ = false;          // an epoch was produced
  int64_t playedLoop_ = 0;       // and which
  uint32_t playedIndex_ = 0;
  int64_t playedSub_ = 0;
  double step_ = 0.0;            // sub-epoch step, 0: none
  EpochRecord record_{};         // the epoch being produced
  std::array<MpcMeasurement, kMaxRinexEpochSatellites> measurements_{};
};

}  // namespace sim
