#include "sim/replay/BoardReplay.h"

#include <charconv>
#include <cmath>
#include <memory>

namespace sim {

namespace {

// In the order of BoardReplay::Message.
constexpr std::string_view kMessageNames[] = {"MPC", "SNV", "SNG", "SNW", "SAL", "SAG", "SAW", "ION"};

constexpr std::string_view kSetHeader = "$PQRVS";
constexpr std::string_view kBoardPort = "A";
constexpr std::size_t kMaxFields = 7;
constexpr double kMaxPeriod = 999.0;           // s
constexpr double kOnChangeLimit = 0.0005;      // a period up to this means on change
constexpr double kDefaultMpcPeriod = 1.0;      // s
constexpr double kSlotTolerance = 1e-6;        // of a period: epoch times on its grid

// Splits a sentence at its commas, up to `max` fields; false when there are more.
bool SplitFields(std::string_view s, std::array<std::string_view, kMaxFields>& fields, std::size_t& count) {
  count = 0;
  for (;;) {
    const std::size_t comma = s.find(',');
    if (count == fields.size()) return false;
    fields[count++] = s.substr(0, comma);
    if (comma == std::string_view::npos) return true;
    s.remove_prefix(comma + 1);
  }
}

bool ParsePeriod(std::string_view text, double& period) {
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, period);
  return ec == std::errc() && at == end && period >= 0.0 && period <= kMaxPeriod;
}

double FullSeconds(const GpsTime& t) { return t.week * kSecondsPerWeek + t.seconds; }

int64_t Slot(double seconds, double period) {
  return static_cast<int64_t>(std::floor(seconds / period + kSlotTolerance));
}

// Appends n bytes to out and returns where they go.
uint8_t* Grow(std::string& out, std::size_t n) {
  const std::size_t at = out.size();
  out.resize(at + n);
  return reinterpret_cast<uint8_t*>(out.data() + at);
}

// The ephemeris of a satellite nearest in time, whatever its age and health:
// the almanac lists every satellite.
const GpsEphemeris* NearestGps(const EphemerisSet& set, uint8_t prn, const GpsTime& t) {
  const GpsEphemeris* best = nullptr;
  double bestAge = 0.0;
  for (const GpsEphemeris& eph : set.Gps()) {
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
  outputs_.fill(Output{});
}

bool BoardReplay::AnyOutputOn() const {
  for (const Output& o : outputs_) {
    if (o.on) return true;
  }
  return false;
}

ReplayCommandResult BoardReplay::Command(std::string_view sentence) {
  sentence = sentence.substr(0, sentence.find('*'));
  std::array<std::string_view, kMaxFields> f{};
  std::size_t n = 0;
  const bool fits = SplitFields(sentence, f, n);
  if (n < 2 || f[0] != kSetHeader) return ReplayCommandResult::kNotReplay;

  if (f[1] == "OUT") {
    if (n < 3 || f[2] != "ALL") return ReplayCommandResult::kNotReplay;
    if (!fits || n != 5 || f[3] != kBoardPort || f[4] != "OFF") return ReplayCommandResult::kRefused;
    Reset();
    return ReplayCommandResult::kApplied;
  }
  if (f[1] != "RAW" || n < 3) return ReplayCommandResult::kNotReplay;
  std::size_t m = 0;
  while (m < kMessageCount && kMessageNames[m] != f[2]) ++m;
  if (m == kMessageCount) return ReplayCommandResult::kNotReplay;

  if (!fits || n < 5 || n > 6 || f[3] != kBoardPort) return ReplayCommandResult::kRefused;
  double period = m == kMpc ? kDefaultMpcPeriod : 0.0;
  if (n == 6 && !ParsePeriod(f[5], period)) return ReplayCommandResult::kRefused;
  Output& o = outputs_[m];
  if (f[4] == "OFF") {
    o = Output{};
    return ReplayCommandResult::kApplied;
  }
  if (f[4] != "ON") return ReplayCommandResult::kRefused;
  if (period <= kOnChangeLimit) {
    if (m == kMpc) return ReplayCommandResult::kRefused;
    period = 0.0;
  }
  // Either way the output starts over: a periodic one sends at the next
  // epoch, an on-change one sends every current record there.
  o = Output{};
  o.on = true;
  o.period = period;
  return ReplayCommandResult::kApplied;
}

bool BoardReplay::Due(Output& o, double epochSeconds) const {
  if (o.period <= 0.0) return true;
  const int64_t slot = Slot(epochSeconds, o.period);
  if (slot == o.lastSlot) return false;
  o.lastSlot = slot;
  return true;
}

double BoardReplay::SecondsToNextEpoch(const CGNSSTime& now) {
  const double interval = scenario_.Interval();
  if (!scenario_.EpochAt(now, record_)) return interval;
  const double next = FullSeconds(FromServiceTime(record_.time)) + interval;
  const double wait = next - FullSeconds(FromServiceTime(now));
  return wait > 0.0 ? wait : 0.0;
}

void BoardReplay::Produce(const CGNSSTime& now, std::string& out) {
  if (!AnyOutputOn() || !scenario_.EpochAt(now, record_)) return;
  if (played_ && record_.loop == playedLoop_ && record_.epochIndex == playedIndex_) return;
  played_ = true;
  playedLoop_ = record_.loop;
  playedIndex_ = record_.epochIndex;

  const double epochSeconds = FullSeconds(FromServiceTime(record_.time));
  if (outputs_[kMpc].on && Due(outputs_[kMpc], epochSeconds)) SendMeasurements(out);
  for (uint8_t m = kSnv; m < kMessageCount; ++m) {
    Output& o = outputs_[m];
    if (o.on && Due(o, epochSeconds)) SendNavigation(static_cast<Message>(m), o.period > 0.0, out);
  }
}

std::vector<SalSentence> BoardReplay::Almanac(const CGNSSTime& now) const {
  std::vector<SalSentence> out;
  auto rec = std::make_unique<EpochRecord>();
  if (!scenario_.EpochAt(now, *rec)) return out;
  const GpsTime sent = FromServiceTime(rec->time);
  const GpsTime fileTime = FromServiceTime(rec->fileTime);
  for (uint8_t prn = 1; prn <= kMaxSatNumber; ++prn) {
    const GpsEphemeris* eph = NearestGps(scenario_.Ephemerides(), prn, fileTime);
    if (eph == nullptr) continue;
    out.push_back(SalFromEphemeris(ShiftGpsEphemeris(*eph, fileTime, rec->shift), sent));
  }
  return out;
}

void BoardReplay::SendMeasurements(std::string& out) {
  const std::size_t n = BuildMpcEpoch(scenario_, record_, measurements_);
  uint8_t* at = Grow(out, n * kMpcMessageLength);
  for (std::size_t i = 0; i < n; ++i, at += kMpcMessageLength) EncodeMpc(measurements_[i], at);
}

template <class Sentence>
void BoardReplay::Send(Output& o, std::size_t slot, const SentKey& key, bool force, const Sentence& s,
                       void (*encode)(const Sentence&, uint8_t*), std::size_t length, std::string& out) {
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
        const std::size_t slot = sbas.prn - 119u;
        if (m == kSnw) {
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
      Send(o, 0, key, force, IonAt(sent, leap, options_.iono), &EncodeIon, kIonLength, out);
      break;
    }
    case kMpc:
    case kMessageCount:
      break;
  }
}

}  // namespace sim
