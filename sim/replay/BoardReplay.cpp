/*
 * Plays a recorded scenario as the board's raw output stream. Command turns $PQRVS sentences into
 * per-message Output state: whether it is on, its period, the last period slot seen and the last
 * key sent per record. Produce loads the scenario epoch for the present time into record_ and
 * moves it to a sub-epoch when a step is set. Only for an epoch not played before does it append
 * the due MPC messages and then the due navigation sentences, all read from record_. Periodic
 * outputs are gated by Due on a millisecond grid; on-change ones by Send comparing per-record
 * keys.
 */
#include "sim/replay/BoardReplay.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <cmath>
#include <memory>

namespace sim {

namespace {

// In the order of BoardReplay::Message.
constexpr std::string_view kMessageNames[] = {"MPC", "SNV", "SNG", "SNW", "SAL", "SAG", "SAW", "ION"};

constexpr std::string_view kSetHeader = "$PQRVS";
constexpr std::string_view kBoardPort = "A";
// Room for the six fields of the longest command plus one, so a sentence with extra fields is
// still counted and refused.
constexpr std::size_t kMaxFields = 7;
constexpr double kMaxPeriod = 999.0;           // s
constexpr double kOnChangeLimit = 0.0005;      // a period up to this means on change
constexpr double kDefaultMpcPeriod = 1.0;      // s
// Absorbs floating-point error when a time is divided by the step, so 1 s / 0.25 s counts as 4
// steps, not 5, and 0.75 s lands on step 3, not 2.
constexpr double kSlotTolerance = 1e-6;        // of a period: epoch times on its grid

// Splits a sentence at its commas, up to `max` fields; false when there are more.
bool SplitFields(std::string_view s, std::array<std::string_view, kMaxFields>& fields, std::size_t& count) {
  count = 0;
  for (;;) {
    const std::size_t comma = s.find(',');
    // Checked before storing: a full array with text left over returns false with count at the
    // array size. An empty sentence yields one empty field.
    if (count == fields.size()) return false;
    fields[count++] = s.substr(0, comma);
    if (comma == std::string_view::npos) return true;
    s.remove_prefix(comma + 1);
  }
}

bool ParsePeriod(std::string_view text, double& period) {
  const char* end = text.data() + text.size();
  // The whole text must be a number: "1s", an empty field, a negative value or one above 999 fail.
  const auto [at, ec] = std::from_chars(text.data(), end, period);
  return ec == std::errc() && at == end && period >= 0.0 && period <= kMaxPeriod;
}

double FullSeconds(const GpsTime& t) { return t.week * kSecondsPerWeek + t.seconds; }

// On a whole-millisecond grid, so that sub-second epoch times of a large
// week count fall in their period's slot.
int64_t Slot(double seconds, double period) {
  // Floor division on milliseconds, so negative times fall in the slot below: 2.5 s at period 1 s
  // is slot 2, and -0.5 s is slot -1. A period that rounds to 0 ms counts as 1 ms.
  const int64_t periodMs = std::max<int64_t>(1, std::llround(period * 1000.0));
  const int64_t ms = std::llround(seconds * 1000.0);
  return ms >= 0 ? ms / periodMs : -((-ms + periodMs - 1) / periodMs);
}

// Appends n bytes to out and returns where they go.
uint8_t* Grow(std::string& out, std::size_t n) {
  const std::size_t at = out.size();
  // The new bytes are zeros; the returned pointer is only good until out is resized again.
  out.resize(at + n);
  return reinterpret_cast<uint8_t*>(out.data() + at);
}

// The ephemeris of a satellite nearest in time, whatever its age and health:
// the almanac lists every satellite.
const GpsEphemeris* NearestGps(const EphemerisSet& set, uint8_t prn, const GpsTime& t) {
  const GpsEphemeris* best = nullptr;
  double bestAge = 0.0;
  for (const GpsEphemeris& eph : set.Gps()) {
    // Only seconds of week are compared, wrapped across the week boundary. The first of equally
    // near records wins, and null means no record for the prn.
    const double age = std::fabs(WrapWeekDifference(t.seconds, eph.toe));
    if (eph.prn == prn && (best == nullptr || age < bestAge)) {
      best = &eph;
      bestAge = age;
    }
  }
  return best;
}

const GlonassEphemeris* NearestGlonass(const EphemerisSet& set, uint8_t slot, const GpsTime& t) {
  const GlonassEphemeris* best = nullptr;
  double bestAge = 0.0;
  for (const GlonassEphemeris& eph : set.Glonass()) {
    // Unlike the GPS search, this compares the full time difference.
    const double age = std::fabs(t.Minus(eph.toe));
    if (eph.slot == slot && (best == nullptr || age < bestAge)) {
      best = &eph;
      bestAge = age;
    }
  }
  return best;
}

}  // namespace

BoardReplay::BoardReplay(const Scenario& scenario, BoardReplayOptions options)
    : scenario_(scenario), options_(std::move(options)) {}

void BoardReplay::Reset() {
  // Clears periods, slots and sent keys, so a later ON resends every record. The played-epoch
  // memory stays, so the current epoch does not play again.
  outputs_.fill(Output{});
}

bool BoardReplay::AnyOutputOn() const {
  for (const Output& o : outputs_) {
    if (o.on) return true;
  }
  return false;
}

ReplayCommandResult BoardReplay::Command(std::string_view sentence) {
  // Drops the checksum and everything after it.
  sentence = sentence.substr(0, sentence.find('*'));
  std::array<std::string_view, kMaxFields> f{};
  std::size_t n = 0;
  const bool fits = SplitFields(sentence, f, n);
  if (n < 2 || f[0] != kSetHeader) return ReplayCommandResult::kNotReplay;

  if (f[1] == "OUT") {
    if (n < 3 || f[2] != "ALL") return ReplayCommandResult::kNotReplay;
    // OUT with anything but ALL belongs to other outputs; a malformed OUT,ALL is ours but refused.
    if (!fits || n != 5 || f[3] != kBoardPort || f[4] != "OFF") return ReplayCommandResult::kRefused;
    Reset();
    return ReplayCommandResult::kApplied;
  }
  if (f[1] != "RAW" || n < 3) return ReplayCommandResult::kNotReplay;
  std::size_t m = 0;
  while (m < kMessageCount && kMessageNames[m] != f[2]) ++m;
  if (m == kMessageCount) return ReplayCommandResult::kNotReplay;

  if (!fits || n < 5 || n > 6 || f[3] != kBoardPort) return ReplayCommandResult::kRefused;
  // MPC defaults to 1 s and navigation sentences to on change. The period is parsed for OFF too,
  // so OFF with a bad period is refused.
  double period = m == kMpc ? kDefaultMpcPeriod : 0.0;
  if (n == 6 && !ParsePeriod(f[5], period)) return ReplayCommandResult::kRefused;
  Output& o = outputs_[m];
  if (f[4] == "OFF") {
    o = Output{};
    return ReplayCommandResult::kApplied;
  }
  if (f[4] != "ON") return ReplayCommandResult::kRefused;
  // Example: MPC,A,ON,0 is refused because measurements need a period, while SNV,A,ON,0.0005
  // becomes on change.
  if (period <= kOnChangeLimit) {
    if (m == kMpc) return ReplayCommandResult::kRefused;
    period = 0.0;
  }
  // Either way the output starts over: a periodic one sends at the next
  // epoch on a multiple of its period, an on-change one sends every current
  // record at the next epoch.
  o = Output{};
  o.on = true;
  o.period = period;
  return ReplayCommandResult::kApplied;
}

// Stores the slot it saw in o even when it returns false, although the method is const.
bool BoardReplay::Due(Output& o, double epochSeconds) const {
  if (o.period <= 0.0) return true;
  const int64_t slot = Slot(epochSeconds, o.period);
  if (slot == o.lastSlot) return false;
  const bool first = o.lastSlot == kNever;
  o.lastSlot = slot;
  // On the multiples of the period: an output switched on in the middle of a
  // period begins with the next one.
  const int64_t periodMs = std::max<int64_t>(1, std::llround(o.period * 1000.0));
  // Example at period 1 s: after switch-on, an epoch at 10.5 s only records slot 10 and sends
  // nothing. The epoch at 11.0 s opens slot 11 and sends, as does each later new slot.
  return !first || std::llround(epochSeconds * 1000.0) % periodMs == 0;
}

// Loads record_ for now, so it changes the replay's state. When now falls outside the scenario, it
// answers one interval.
double BoardReplay::SecondsToNextEpoch(const CGNSSTime& now) {
  const double interval = scenario_.Interval();
  if (!scenario_.EpochAt(now, record_)) return interval;
  const double recorded = FullSeconds(FromServiceTime(record_.time));
  double next = recorded + interval;
  if (step_ > 0.0 && step_ < interval) {
    // Example: with interval 1 s and step 0.2 s, now 0.5 s after the record gives k 2, so the next
    // sub-epoch is at 0.6 s and the wait is 0.1 s. The call also moves record_, which happens
    // after recorded was read.
    const int64_t k = MoveToSubEpoch(scenario_, record_, now, step_);
    next = std::min(next, recorded + static_cast<double>(k + 1) * step_);
  }
  const double wait = next - FullSeconds(FromServiceTime(now));
  // A start already passed gives a wait of 0.
  return wait > 0.0 ? wait : 0.0;
}

double BoardReplay::SmallestPeriod() const {
  const Output& mpc = outputs_[kMpc];
  // MPC is only ever on with a positive period, so its period counts as is. On-change navigation
  // outputs, with period 0, are skipped.
  double smallest = mpc.on ? mpc.period : 0.0;
  for (uint8_t m = kSnv; m < kMessageCount; ++m) {
    const Output& o = outputs_[m];
    if (o.on && o.period > 0.0 && (smallest == 0.0 || o.period < smallest)) smallest = o.period;
  }
  return smallest;
}

void MoveEpochRecord(EpochRecord& record, double dt, const EpochRecord* next) {
  // The time between the two records. Without a later record, or with a non-positive span, signals
  // without a Doppler are held.
  const double span = next != nullptr ? FullSeconds(FromServiceTime(next->time)) - FullSeconds(FromServiceTime(record.time))
                                      : 0.0;
  auto following = [&](const EpochSatellite& sat, std::size_t band) -> const SignalObservation* {
    if (next == nullptr || !(span > 0.0)) return nullptr;
    for (int i = 0; i < next->satelliteCount; ++i) {
      const EpochSatellite& n = next->satellites[static_cast<std::size_t>(i)];
      if (n.sat.system == sat.sat.system && n.sat.number == sat.sat.number) {
        const SignalObservation& o = n.band[band];
        // A loss of lock in the next record breaks the link, so the signal is held.
        return o.Has(SignalObservation::kLossOfLock) ? nullptr : &o;
      }
    }
    return nullptr;
  };
  auto move = [dt](CGNSSTime& t) {
    t.m_seconds += dt;
    // Handles one week rollover, which is enough for dt below the interval.
    if (t.m_seconds >= kSecondsPerWeek) {
      t.m_seconds -= kSecondsPerWeek;
      ++t.m_week;
    }
  };
  move(record.time);
  move(record.fileTime);
  for (int i = 0; i < record.satelliteCount; ++i) {
    EpochSatellite& sat = record.satellites[static_cast<std::size_t>(i)];
    for (std::size_t b = 0; b < sat.band.size(); ++b) {
      SignalObservation& o = sat.band[b];
      if (!o.Has(SignalObservation::kHasDoppler)) {
        const SignalObservation* n = following(sat, b);
        if (n == nullptr) continue;
        if (o.Has(SignalObservation::kHasCode) && n->Has(SignalObservation::kHasCode)) {
          // Linear interpolation: a range of 20000000 m heading to 20000300 m over a 1 s span
          // gains 60 m at dt 0.2 s.
          o.pseudorange += (n->pseudorange - o.pseudorange) * dt / span;
        }
        if (o.Has(SignalObservation::kHasPhase) && n->Has(SignalObservation::kHasPhase)) {
          o.phase += (n->phase - o.phase) * dt / span;
        }
        continue;
      }
      // An unknown carrier (frequency 0) leaves the range unchanged, while the phase, in cycles,
      // still moves by the Doppler.
      const double frequency = CarrierFrequency(sat.sat.system, static_cast<Band>(b), sat.glonassChannel);
      if (frequency > 0.0 && o.Has(SignalObservation::kHasCode)) {
        o.pseudorange -= o.doppler * dt * SPEED_OF_LIGHT / frequency;
      }
      if (o.Has(SignalObservation::kHasPhase)) o.phase -= o.doppler * dt;
    }
  }
}

int64_t MoveToSubEpoch(const Scenario& scenario, EpochRecord& record, const CGNSSTime& now, double step) {
  const double interval = scenario.Interval();
  if (!(step > 0.0 && step < interval)) return 0;
  const double since = FullSeconds(FromServiceTime(now)) - FullSeconds(FromServiceTime(record.time));
  // The last sub-epoch that starts before the next record: interval 1 s with step 0.3 s gives 3
  // (0, 0.3, 0.6, 0.9 s), and step 0.25 s also gives 3, not 4.
  const auto last = static_cast<int64_t>(std::ceil(interval / step - kSlotTolerance)) - 1;
  const int64_t k = std::clamp(static_cast<int64_t>(std::floor(since / step + kSlotTolerance)), int64_t{0}, last);
  // Sub-epoch 0 is the record itself and stays unmoved.
  if (k == 0) return 0;
  CGNSSTime later = record.time;
  later.m_seconds += interval;
  if (later.m_seconds >= kSecondsPerWeek) {
    later.m_seconds -= kSecondsPerWeek;
    ++later.m_week;
  }
  auto next = std::make_unique<EpochRecord>();
  // The same epochIndex at the later time means there is no following record, so signals without a
  // Doppler are held rather than interpolated against themselves.
  const bool haveNext = scenario.EpochAt(later, *next) && next->epochIndex != record.epochIndex;
  MoveEpochRecord(record, static_cast<double>(k) * step, haveNext ? next.get() : nullptr);
  return k;
}

bool BoardReplay::Produce(const CGNSSTime& now, std::string& out) {
  if (!AnyOutputOn() || !scenario_.EpochAt(now, record_)) return false;
  const int64_t sub = MoveToSubEpoch(scenario_, record_, now, step_);
  // An epoch is identified by loop, index and sub-epoch, so repeat calls within it append nothing
  // and return false. These values are stored even when no output turns out due.
  if (played_ && record_.loop == playedLoop_ && record_.epochIndex == playedIndex_ && sub == playedSub_) return false;
  played_ = true;
  playedLoop_ = record_.loop;
  playedIndex_ = record_.epochIndex;
  playedSub_ = sub;

  const double epochSeconds = FullSeconds(FromServiceTime(record_.time));
  // MPC goes first, then the sentences in enum order. Periodic outputs are forced to resend every
  // record.
  if (outputs_[kMpc].on && Due(outputs_[kMpc], epochSeconds)) SendMeasurements(out);
  for (uint8_t m = kSnv; m < kMessageCount; ++m) {
    Output& o = outputs_[m];
    if (o.on && Due(o, epochSeconds)) SendNavigation(static_cast<Message>(m), o.period > 0.0, out);
  }
  return true;
}

std::vector<SalSentence> BoardReplay::Almanac(const CGNSSTime& now) const {
  std::vector<SalSentence> out;
  auto rec = std::make_unique<EpochRecord>();
  // Uses its own record, so record_ and the played epoch are untouched.
  if (!scenario_.EpochAt(now, *rec)) return out;
  const GpsTime sent = FromServiceTime(rec->time);
  const GpsTime fileTime = FromServiceTime(rec->fileTime);
  for (uint8_t prn = 1; prn <= kMaxSatNumber; ++prn) {
    // Chosen by the recording's time, shifted to the played time and stamped with the send time.
    const GpsEphemeris* eph = NearestGps(scenario_.Ephemerides(), prn, fileTime);
    if (eph == nullptr) continue;
    out.push_back(SalFromEphemeris(ShiftGpsEphemeris(*eph, fileTime, rec->shift), sent));
  }
  return out;
}

void BoardReplay::SendMeasurements(std::string& out) {
  // BuildMpcEpoch fills measurements_ and gives the count; all messages go into one growth of out.
  const std::size_t n = BuildMpcEpoch(scenario_, record_, measurements_);
  uint8_t* at = Grow(out, n * kMpcMessageLength);
  for (std::size_t i = 0; i < n; ++i, at += kMpcMessageLength) EncodeMpc(measurements_[i], at);
}

template <class Sentence>
void BoardReplay::Send(Output& o, std::size_t slot, const SentKey& key, bool force, const Sentence& s,
                       void (*encode)(const Sentence&, uint8_t*), std::size_t length, std::string& out) {
  // Forced sends skip the comparison, but the key is stored either way.
  if (!force && o.sent[slot] == key) return;
  o.sent[slot] = key;
  encode(s, Grow(out, length));
}

void BoardReplay::SendNavigation(Message m, bool force, std::string& out) {
  Output& o = outputs_[m];
  const EpochRecord& rec = record_;
  const GpsTime sent = FromServiceTime(rec.time);
  const GpsTime fileTime = FromServiceTime(rec.fileTime);
  const EphemerisSet& set = scenario_.Ephemerides();
  const int leap = rec.leapSeconds;

  switch (m) {
    case kSnv:
      for (uint8_t prn = 1; prn <= kMaxSatNumber; ++prn) {
        const GpsEphemeris* eph = set.SelectGps(prn, fileTime);
        if (eph == nullptr) continue;
        const GpsEphemeris moved = ShiftGpsEphemeris(*eph, fileTime, rec.shift);
        // SNV resends when the toe in full seconds or the issue number changes; SAL below keys on
        // toe only.
        const SentKey key{static_cast<int64_t>(FullSeconds({moved.week, moved.toe})),
                          static_cast<int64_t>(moved.iode), true};
        Send(o, prn, key, force, SnvFromEphemeris(moved, sent), &EncodeSnv, kSnvLength, out);
      }
      break;
    case kSal:
      for (uint8_t prn = 1; prn <= kMaxSatNumber; ++prn) {
        const GpsEphemeris* eph = NearestGps(set, prn, fileTime);
        if (eph == nullptr) continue;
        const GpsEphemeris moved = ShiftGpsEphemeris(*eph, fileTime, rec.shift);
        const SentKey key{static_cast<int64_t>(FullSeconds({moved.week, moved.toe})), 0, true};
        Send(o, prn, key, force, SalFromEphemeris(moved, sent), &EncodeSal, kSalLength, out);
      }
      break;
    case kSng:
    case kSag:
      for (uint8_t slot = 1; slot <= kMaxSatNumber; ++slot) {
        const GlonassEphemeris* eph =
            m == kSng ? set.SelectGlonass(slot, fileTime) : NearestGlonass(set, slot, fileTime);
        if (eph == nullptr) continue;
        const GlonassEphemeris moved = ShiftGlonassEphemeris(*eph, rec.shift);
        // The leap seconds are part of the key because the sentences are built with them.
        const SentKey key{std::llround(FullSeconds(moved.toe)), leap, true};
        if (m == kSng) {
          Send(o, slot, key, force, SngFromEphemeris(moved, leap), &EncodeSng, kSngLength, out);
        } else {
          Send(o, slot, key, force, SagFromEphemeris(moved, leap), &EncodeSag, kSagLength, out);
        }
      }
      break;
    case kSnw:
    case kSaw:
      for (const SbasSatellite& sbas : options_.sbas) {
        if (sbas.prn < 120 || sbas.prn > 151) continue;
        // PRN 120-151 maps to key slots 1-32.
        const std::size_t slot = sbas.prn - 119u;
        if (m == kSnw) {
          // The key is the send time's slot on the SBAS grid, so an on-change output resends
          // whenever a new grid slot begins.
          const SentKey key{Slot(FullSeconds(sent), kSbasEphemerisGrid), 0, true};
          Send(o, slot, key, force, SnwForGeostationary(sbas, sent), &EncodeSnw, kSnwLength, out);
        } else {
          const SentKey key{Slot(FullSeconds(sent), kSbasAlmanacGrid), 0, true};
          Send(o, slot, key, force, SawForGeostationary(sbas, sent), &EncodeSaw, kSawLength, out);
        }
      }
      break;
    case kIon: {
      // The reference time tot is on a grid within the week.
      const SentKey key{sent.week * 256 + Slot(sent.seconds, kUtcReferenceGrid), leap, true};
      // A single record in slot 0, resent when the week, the reference-grid slot or the leap
      // seconds change.
      Send(o, 0, key, force, IonAt(sent, leap, options_.iono), &EncodeIon, kIonLength, out);
      break;
    }
    case kMpc:
    // MPC goes out through SendMeasurements; these cases do nothing.
    case kMessageCount:
      break;
  }
}

}  // namespace sim
