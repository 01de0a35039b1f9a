/*
 * Loads a RINEX observation file and its navigation file, computes a record with a position
 * solution for every epoch, and maps a present time onto the file replayed in a loop. Load reads
 * both files and passes the text to LoadText, which parses them and calls Build. Build fixes the
 * replay interval, lays the epochs on slots_ (one entry per interval of the loop) and fills
 * records_ in file order. EpochAt only reads records_, slots_ and interval_, so it returns nothing
 * useful until a load succeeds.
 */
#include "sim/scenario/Scenario.h"

#include <cmath>

namespace sim {

namespace {

// A loop of more slots than this many times the epochs is refused: the file's
// epochs are too sparse or irregular to replay at a fixed rate.
constexpr std::size_t kMaxSlotsPerEpoch = 100;
// With a 1 s interval, an epoch up to 1 ms from a whole step is accepted and rounded onto it.
constexpr double kGridTolerance = 1e-3;  // of an interval: epochs off the grid are refused

// Keeps the reader's line and message and adds which file failed.
RinexResult Failed(const char* file, const RinexResult& r) {
  RinexResult out = r;
  out.source = file;
  return out;
}

// Rounds toward negative infinity where C++ division truncates toward zero: FloorDiv(-1, 10) gives
// q = 0 and remainder -1 with differing signs, so it returns -1.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

void Scenario::Clear() {
  ephemerides_ = EphemerisSet{};
  records_.clear();
  slots_.clear();
  interval_ = 0.0;
}

RinexResult Scenario::Load(const std::string& observationPath, const std::string& navigationPath) {
  // Clearing first leaves the scenario empty when either file cannot be read.
  Clear();
  std::string obsText;
  std::string navText;
  if (RinexResult r = LoadTextFile(observationPath, obsText); !r.ok) {
    return r;
  }
  if (RinexResult r = LoadTextFile(navigationPath, navText); !r.ok) {
    return r;
  }
  return LoadText(obsText, navText);
}

RinexResult Scenario::LoadText(std::string_view observationText, std::string_view navigationText) {
  Clear();
  RinexObservationFile obs;
  RinexNavigationFile nav;
  if (RinexResult r = ReadRinexObservations(observationText, obs); !r.ok) {
    return Failed("observations", r);
  }
  if (RinexResult r = ReadRinexNavigation(navigationText, nav); !r.ok) {
    return Failed("navigation", r);
  }
  // Build may already have added ephemerides and filled some records before refusing; clearing
  // keeps a failed load from leaving a partial scenario.
  RinexResult r = Build(obs, nav);
  if (!r.ok) {
    Clear();
  }
  return r;
}

RinexResult Scenario::Build(const RinexObservationFile& obs, const RinexNavigationFile& nav) {
  const auto refuse = [](const std::string& why) { return RinexResult{false, 0, why, "observations"}; };
  if (obs.epochs.empty()) {
    return refuse("no epochs");
  }
  if (obs.epochs.size() > kMaxScenarioEpochs) {
    return refuse(std::to_string(obs.epochs.size()) + " epochs (a scenario holds at most " +
                  std::to_string(kMaxScenarioEpochs) + ")");
  }
  for (const GpsEphemeris& eph : nav.gps) {
    ephemerides_.Add(eph);
  }
  for (const GlonassEphemeris& eph : nav.glonass) {
    ephemerides_.Add(eph);
  }

  // The replay grid: the header's interval, else the shortest step.
  interval_ = obs.interval;
  // Uses the shortest step between consecutive epochs: times 0, 1 and 3 s give steps 1 and 2, so
  // the interval is 1 s.
  if (interval_ <= 0.0) {
    for (std::size_t i = 1; i < obs.epochs.size(); ++i) {
      const double step = obs.epochs[i].time.Minus(obs.epochs[i - 1].time);
      interval_ = interval_ <= 0.0 ? step : std::min(interval_, step);
    }
  }
  if (interval_ <= 0.0) {
    interval_ = 1.0;  // a single epoch plays every second
  }
  const GpsTime first = obs.epochs.front().time;
  const double span = obs.epochs.back().time.Minus(first) / interval_;
  // For example, 10 epochs spanning 2000 s at 1 s need 2001 slots, which is more than the 1000
  // allowed, so the file is refused.
  if (span + 1.0 > static_cast<double>(kMaxSlotsPerEpoch * obs.epochs.size())) {
    return refuse("epochs too sparse to replay at a " + std::to_string(interval_) + " s interval");
  }
  // Slots that no epoch fills stay -1, and EpochAt reports them as gaps.
  slots_.assign(static_cast<std::size_t>(std::llround(span)) + 1, -1);

  PointSolverOptions solverOptions;
  solverOptions.knownPosition = options_.station;
  solverOptions.elevationMask = options_.elevationMask / kDegPerRad;
  for (uint8_t slot = 1; slot <= kMaxSatNumber; ++slot) {
    const std::optional<int> channel = ephemerides_.GlonassChannel(slot);
    // A channel from the navigation file takes precedence over one from the observation header.
    solverOptions.glonassChannel[slot] = channel ? *channel : obs.glonassChannel[slot];
  }
  const PointSolver solver(solverOptions);

  records_.resize(obs.epochs.size());
  // The solver writes one view per satellite in the epoch's order, so views[s] belongs to
  // epoch.satellites[s].
  std::array<SatelliteView, kMaxRinexEpochSatellites> views{};
  for (std::size_t i = 0; i < obs.epochs.size(); ++i) {
    const ObservationEpoch& epoch = obs.epochs[i];
    const double position = epoch.time.Minus(first) / interval_;
    const double slot = std::round(position);
    if (std::fabs(position - slot) > kGridTolerance) {
      return refuse("epoch " + std::to_string(i + 1) + " is off the " + std::to_string(interval_) + " s grid");
    }
    slots_[static_cast<std::size_t>(slot)] = static_cast<int32_t>(i);

    EpochRecord& rec = records_[i];
    rec.time = ToServiceTime(epoch.time);
    rec.fileTime = rec.time;
    rec.leapSeconds = LeapSecondsAt(epoch.time);
    rec.epochIndex = static_cast<uint32_t>(i);
    rec.station = options_.station;
    rec.pvt = solver.Solve(epoch, ephemerides_, views);
    rec.satelliteCount = static_cast<int>(epoch.satellites.size());
    for (std::size_t s = 0; s < epoch.satellites.size(); ++s) {
      EpochSatellite& sat = rec.satellites[s];
      const SatelliteView& view = views[s];
      sat.sat = epoch.satellites[s].sat;
      sat.band = epoch.satellites[s].band;
      sat.glonassChannel = view.glonassChannel;
      sat.hasOrbit = view.hasOrbit;
      sat.elevation = view.elevation * kDegPerRad;
      sat.azimuth = view.azimuth * kDegPerRad;
      sat.used = view.used;
      sat.residual = view.used ? view.residual : 0.0;
    }
  }
  return {};
}

bool Scenario::EpochAt(const CGNSSTime& presentTime, EpochRecord& out) const {
  if (records_.empty()) {
    return false;
  }
  const GpsTime present = FromServiceTime(presentTime);
  const GpsTime first = FromServiceTime(records_.front().fileTime);
  const GpsTime base{first.week + options_.anchorWeeks, first.seconds};
  // The 1e-9 term keeps a present time that lies exactly on a slot from flooring to the previous
  // slot because of rounding error.
  const auto steps = static_cast<int64_t>(std::floor(present.Minus(base) / interval_ + 1e-9));
  const auto slots = static_cast<int64_t>(slots_.size());
  // With 10 slots, steps = 23 gives loop 2 and slot 3, and steps = -1 gives loop -1 and slot 9.
  const int64_t loop = FloorDiv(steps, slots);
  const int32_t index = slots_[static_cast<std::size_t>(steps - loop * slots)];
  if (index < 0) {
    return false;
  }
  out = records_[static_cast<std::size_t>(index)];
  // Rebuilding the time from base makes the shift the anchor weeks plus whole loop lengths.
  const GpsTime time = base.Plus(static_cast<double>(steps) * interval_);
  out.time = ToServiceTime(time);
  out.shift = time.Minus(FromServiceTime(out.fileTime));
  out.loop = loop;
  out.leapSeconds = LeapSecondsAt(time);
  return true;
}

}  // namespace sim
