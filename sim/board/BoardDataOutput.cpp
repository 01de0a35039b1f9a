/*
 * Turns the scenario's epochs into the board's data output and applies the sentences that switch
 * that output on or off. Command hands a sentence to the base, ATL, replay, time-tag, almanac, raw
 * and KELP handlers in that order, and the first that claims it decides the answer; each handler
 * sets a Periodic slot or a one-shot flag. Produce, called per tick, derives the sub-epoch step
 * from the smallest active period, lets replay write first, then loads the epoch record once per
 * sub-epoch and appends each due output in a fixed order. The PVT's station, age and reference
 * come from CurrentCorrectionStatus, and configured faults can alter KELP frames as they are
 * appended.
 */
#include "sim/board/BoardDataOutput.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/Clock.h"
#include "sim/board/BoardBytes.h"
#include "sim/board/BoardClock.h"
#include "sim/board/BoardCorrections.h"
#include "sim/kelp/KelpEncoder.h"
#include "sim/replay/AlmanacNmea.h"
#include "sim/scenario/Gnss.h"

namespace sim {

namespace {

constexpr int64_t kGpsEpochUnixSeconds = 315964800;  // 1980-01-06 00:00:00 UTC
// Commands are split into at most this many comma fields; anything past the eighth field is not
// looked at.
constexpr std::size_t kMaxKelpFields = 8;
constexpr double kDefaultPvtPeriod = 1.0;  // s
constexpr double kTimeTagPeriod = 1.0;     // s

// The whole text must be a number: "0.5" passes, "1s" fails because parsing stops before the end,
// and "0", negatives, infinities and anything above one day (86400 s) are refused.
bool ParseOutputPeriod(std::string_view text, double& period) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), period);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(period) && period > 0.0 &&
         period <= 86400.0;
}

// Writes the double's IEEE bits as two PutU32 calls, the high 32 bits first.
void PutF64(std::string& out, double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  PutU32(out, static_cast<uint32_t>(bits >> 32));
  PutU32(out, static_cast<uint32_t>(bits));
}
void PutF32(std::string& out, float v) {
  uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  PutU32(out, bits);
}

// The 16-bit sum of big-endian words; an odd last byte is a high byte.
uint32_t WordSum(std::string_view bytes) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const auto high = static_cast<uint8_t>(bytes[i]);
    const uint8_t low = i + 1 < bytes.size() ? static_cast<uint8_t>(bytes[i + 1]) : 0;
    sum += static_cast<uint32_t>(high) << 8 | low;
  }
  return sum & 0xFFFF;
}

uint32_t RecordTimeOfWeekMs(const EpochRecord& record) {
  // Rounds seconds of week to milliseconds, then wraps at one week: 604799.9996 s rounds to
  // 604800000 ms and becomes 0.
  return static_cast<uint32_t>(std::llround(record.time.m_seconds * 1000.0)) % 604800000u;
}

// Body: time of week in ms, a satellite-count byte, then per satellite a number byte and the first
// band's pseudorange in mm. It is sent as "$PQRVR,DPC,", a 16-bit body length, the body, its
// WordSum and CR LF. GLONASS numbers are offset by 64, so slot 5 is sent as 69.
void AppendDpc(const EpochRecord& record, std::string& out) {
  std::string body;
  PutU32(body, RecordTimeOfWeekMs(record));
  body += static_cast<char>(record.satelliteCount);
  for (int i = 0; i < record.satelliteCount; ++i) {
    const EpochSatellite& sat = record.satellites[static_cast<std::size_t>(i)];
    const int number = sat.sat.system == GnssSystem::Glonass ? sat.sat.number + 64 : sat.sat.number;
    body += static_cast<char>(number);
    const double range = sat.band[0].pseudorange;
    // Only the low 32 bits of the millimetre range are kept: 20000000.123 m is 20000000123 mm,
    // which wraps to 2820130939.
    PutU32(body, static_cast<uint32_t>(static_cast<int64_t>(std::llround(range * 1000.0)) & 0xFFFFFFFF));
  }
  out += "$PQRVR,DPC,";
  PutU16(out, static_cast<uint32_t>(body.size()));
  out += body;
  PutU16(out, WordSum(body));
  out += "\r\n";
}

// Block: time of week, "SIMB", the three ECEF position doubles and the clock bias as a float, 36
// bytes zero-padded to 54. A WordSum of those 54 bytes follows; unlike DPC there is no length
// field.
void AppendPbn(const EpochRecord& record, std::string& out) {
  std::string block;
  PutU32(block, RecordTimeOfWeekMs(record));
  block += "SIMB";
  PutF64(block, record.pvt.position[0]);
  PutF64(block, record.pvt.position[1]);
  PutF64(block, record.pvt.position[2]);
  PutF32(block, static_cast<float>(record.pvt.clockBias));
  block.append(54 - block.size(), '\0');
  PutU16(block, WordSum(block));
  out += "$PQRVR,PBN,";
  out += block;
  out += "\r\n";
}

}  // namespace

// Moves Unix milliseconds onto the GPS epoch, then adds the leap seconds, because GPS time runs
// ahead of UTC by that count.
CGNSSTime GpsTimeFromUtcMs(int64_t utcMs) {
  const double utcSeconds = static_cast<double>(utcMs - kGpsEpochUnixSeconds * 1000) / 1000.0;
  const GpsTime approx = GpsTime{0, 0.0}.Plus(utcSeconds).Normalised();
  // The leap seconds of the GPS time a few seconds on stay right across a step.
  const int leap = LeapSecondsAt(approx.Plus(LeapSecondsAt(approx)));
  return ToServiceTime(approx.Plus(leap).Normalised());
}

// FramedSentence receives the body without '$'; a negative snprintf result frames an empty body.
std::string TimeTagSentence(const CGNSSTime& time) {
  std::array<char, 64> body{};
  const int n = std::snprintf(body.data(), body.size(), "PQRVR,PTT,%u,%.6f", static_cast<unsigned>(time.m_week),
                              time.m_seconds);
  return FramedSentence(std::string_view(body.data(), n > 0 ? static_cast<std::size_t>(n) : 0));
}

// record_ is allocated once and refilled for every epoch; base_ keeps a pointer to the scenario's
// ephemerides, so the scenario must outlive this object.
BoardDataOutput::BoardDataOutput(const Scenario& scenario)
    : scenario_(scenario), replay_(scenario), record_(std::make_unique<EpochRecord>()) {
  base_.SetEphemerides(&scenario.Ephemerides());
}

BoardDataOutput::~BoardDataOutput() = default;

// Returns replay, base, ATL and every KELP, time-tag and raw slot to off, and sets the board to a
// rover with the heading engine stopped, as after a firmware start.
void BoardDataOutput::Reset() {
  replay_.Reset();
  base_.Reset();
  atl_.Reset();
  for (Periodic& k : kelp_) k = Periodic{};
  timeTag_ = Periodic{};
  eventTags_ = false;
  for (Periodic& r : raw_) r = Periodic{};
  almanacDue_ = false;
  rover_ = true;
  heading_ = false;
  correctedSince_ = -1.0;
}

// lastSlot INT64_MIN marks the slot as never sent, so Due applies its first-call rule to the next
// epoch.
void BoardDataOutput::Defaults() { kelp_[kPvt] = Periodic{true, kDefaultPvtPeriod, INT64_MIN}; }

bool BoardDataOutput::AnyOutputOn() const {
  bool kelp = false;
  for (const Periodic& k : kelp_) kelp = kelp || k.on;
  return replay_.AnyOutputOn() || kelp || timeTag_.on || raw_[kDpc].on || raw_[kPbn].on || almanacDue_ ||
         base_.AnyOn() || atl_.On();
}

// Everything from '*' on is cut, so a query matches with or without its checksum. Both answers use
// the board's current clock converted to GPS time; false leaves the query to other handlers.
bool BoardDataOutput::Answer(std::string_view query, std::string& out) {
  const std::string_view body = query.substr(0, query.find('*'));
  if (body == "$PQRVQ,ALM") {
    out += GpsAlmanacSeries(replay_.Almanac(GpsTimeFromUtcMs(BoardUtcNowMs())));
    return true;
  }
  if (body != "$PQRVQ,PTT") return false;
  out += TimeTagSentence(GpsTimeFromUtcMs(BoardUtcNowMs()));
  return true;
}

// "$PQRVS,NME,ALM,A,ON": one almanac series with the next epoch;
// "$PQRVS,NME,ALM,A,OFF" taken.
OutputCommand BoardDataOutput::AlmanacCommand(std::string_view sentence) {
  constexpr std::string_view kPrefix = "$PQRVS,NME,ALM,";
  sentence = sentence.substr(0, sentence.find('*'));
  if (!sentence.starts_with(kPrefix)) return OutputCommand::kNotOutput;
  const std::string_view rest = sentence.substr(kPrefix.size());
  // Only port A is handled: "B,ON" and "AB" are another port's settings (kNotOutput), while "A,X"
  // is refused.
  if (!rest.starts_with("A") || (rest.size() > 1 && rest[1] != ',')) {
    return OutputCommand::kNotOutput;  // another port: a setting only
  }
  if (rest != "A,ON" && rest != "A,OFF") return OutputCommand::kRefused;
  // One-shot: Produce sends one series at the next epoch and then clears this flag.
  almanacDue_ = rest == "A,ON";
  return OutputCommand::kApplied;
}

// "$PQRVS,NME,PTT,A,ON" / "$PQRVS,NME,PTT,A,OFF".
OutputCommand BoardDataOutput::TimeTagCommand(std::string_view sentence) {
  constexpr std::string_view kPrefix = "$PQRVS,NME,PTT,";
  sentence = sentence.substr(0, sentence.find('*'));
  if (!sentence.starts_with(kPrefix)) return OutputCommand::kNotOutput;
  const std::string_view rest = sentence.substr(kPrefix.size());
  if (rest == "A,ON") {
    // An ON while already on keeps lastSlot, so the one-second phase is not restarted.
    if (!timeTag_.on) timeTag_ = Periodic{true, kTimeTagPeriod, INT64_MIN};
    return OutputCommand::kApplied;
  }
  if (rest == "A,OFF") {
    timeTag_ = Periodic{};
    return OutputCommand::kApplied;
  }
  return OutputCommand::kRefused;
}

// "$PQRVS,POS,MOV" makes the board a rover, a reference position
// ("$PQRVS,POS,<lat>,<N|S>,<lon>,<E|W>,<height>") a base; "$PQRVS,CP2,MOD,HED"
// starts the heading engine and any other CP2 mode stops it. The sentences
// are settings besides.
void BoardDataOutput::ObserveSolution(std::string_view sentence) {
  // The checksum is cut first so the comma count and exact matches ignore it;
  // "$PQRVS,POS,lat,N,lon,E,h" has exactly six commas and makes the board a base.
  sentence = sentence.substr(0, sentence.find('*'));
  if (sentence == "$PQRVS,POS,MOV") {
    rover_ = true;
  } else if (sentence.starts_with("$PQRVS,POS,") && std::count(sentence.begin(), sentence.end(), ',') == 6) {
    rover_ = false;
  } else if (sentence.starts_with("$PQRVS,CP2,MOD,")) {
    heading_ = sentence == "$PQRVS,CP2,MOD,HED";
  }
}

OutputCommand BoardDataOutput::Command(std::string_view sentence) {
  // The base gets the first look, because the same position sentences configure both the base
  // outputs and the rover flag.
  const OutputCommand base = base_.Command(sentence);
  // A refused position changes nothing.
  if (base == OutputCommand::kRefused) return base;
  // Runs even for sentences the base applied, so an accepted reference position makes the board a
  // base and is still answered from the base's result.
  ObserveSolution(sentence);
  if (base != OutputCommand::kNotOutput) return base;
  const OutputCommand atl = atl_.Command(sentence);
  if (atl != OutputCommand::kNotOutput) return atl;
  // "OUT,ALL" of another of the board's ports leaves these outputs alone.
  constexpr std::string_view kAllOff = "$PQRVS,OUT,ALL,";
  if (sentence.starts_with(kAllOff) && !sentence.substr(kAllOff.size()).starts_with("A,")) {
    return OutputCommand::kNotOutput;
  }
  // A replay "OUT" command switches the replay streams; the block below also clears the KELP,
  // time-tag and raw slots here.
  switch (replay_.Command(sentence)) {
    case ReplayCommandResult::kApplied:
      // "OUT,ALL" switches the KELP outputs off too.
      if (sentence.starts_with("$PQRVS,OUT,")) {
        for (Periodic& k : kelp_) k = Periodic{};
        timeTag_ = Periodic{};
        for (Periodic& r : raw_) r = Periodic{};
      }
      return OutputCommand::kApplied;
    case ReplayCommandResult::kRefused: return OutputCommand::kRefused;
    case ReplayCommandResult::kNotReplay: break;
  }
  const OutputCommand timeTag = TimeTagCommand(sentence);
  if (timeTag != OutputCommand::kNotOutput) return timeTag;
  const OutputCommand almanac = AlmanacCommand(sentence);
  if (almanac != OutputCommand::kNotOutput) return almanac;
  const OutputCommand raw = RawCommand(sentence);
  return raw != OutputCommand::kNotOutput ? raw : KelpCommand(sentence);
}

OutputCommand BoardDataOutput::RawCommand(std::string_view sentence) {
  sentence = sentence.substr(0, sentence.find('*'));
  std::array<std::string_view, kMaxKelpFields> f{};
  std::size_t n = 0;
  // `at <= size` counts a trailing empty field: "$PQRVS,RAW,DPC,A,ON," has six fields, the last
  // empty, so its period fails to parse and the command is refused.
  for (std::size_t at = 0; at <= sentence.size() && n < f.size();) {
    const std::size_t comma = std::min(sentence.find(',', at), sentence.size());
    f[n++] = sentence.substr(at, comma - at);
    at = comma + 1;
  }
  if (n < 3 || f[0] != "$PQRVS" || f[1] != "RAW" || (f[2] != "DPC" && f[2] != "PBN")) return OutputCommand::kNotOutput;
  Periodic& output = raw_[f[2] == "DPC" ? kDpc : kPbn];
  if (n < 5 || f[3] != "A") return OutputCommand::kRefused;
  if (f[4] == "OFF" && n == 5) {
    output = Periodic{};
    return OutputCommand::kApplied;
  }
  double period = kDefaultPvtPeriod;
  // Without a sixth field the period stays 1 s; "$PQRVS,RAW,DPC,A,ON,0.5" sends DPC every half
  // second.
  if (f[4] != "ON" || n > 6 || (n == 6 && !ParseOutputPeriod(f[5], period))) return OutputCommand::kRefused;
  output = Periodic{true, period, INT64_MIN};
  return OutputCommand::kApplied;
}

OutputCommand BoardDataOutput::KelpCommand(std::string_view sentence) {
  sentence = sentence.substr(0, sentence.find('*'));
  std::array<std::string_view, kMaxKelpFields> f{};
  std::size_t n = 0;
  std::size_t list = sentence.size();  // where the "&" field list begins
  // Splitting stops at the first field that starts with '&', and `list` records its offset:
  // "$PQRVS,KLP,STA,A,ON,1,&DDS" gives n = 6 with the field list "&DDS".
  for (std::size_t at = 0; at <= sentence.size() && n < f.size();) {
    const std::size_t comma = std::min(sentence.find(',', at), sentence.size());
    const std::string_view field = sentence.substr(at, comma - at);
    if (field.starts_with('&')) {
      list = at;
      break;
    }
    f[n++] = field;
    at = comma + 1;
  }
  if (n < 3 || f[0] != "$PQRVS" || f[1] != "KLP") return OutputCommand::kNotOutput;
  // The base's outputs on the board's port Z: kept, never sent.
  if ((f[2] == "RNX" || f[2] == "ATR") && n >= 5 && f[3] == "Z" && (f[4] == "ON" || f[4] == "OFF")) {
    return OutputCommand::kApplied;
  }
  static constexpr struct {
    std::string_view name;
    Kelp output;
  } kOutputs[] = {{"PVT", kPvt}, {"STA", kSta}, {"MES", kMes}, {"RNX", kRnx},
                  {"DAT", kDat}, {"NAV", kNav}, {"EVT", kEvt}};
  const Kelp* which = nullptr;
  for (const auto& o : kOutputs) {
    if (f[2] == o.name) which = &o.output;
  }
  if (which == nullptr) return OutputCommand::kNotOutput;
  const bool sta = *which == kSta;
  if (n < 5 || f[3] != "A") return OutputCommand::kRefused;
  const std::string_view fieldList = sentence.substr(std::min(list, sentence.size()));
  // Which stream a STA command drives: only the differential status is sent.
  const bool statusStream = sta && fieldList.starts_with("&DDS");
  // A STA command without "&DDS" drives the separate baseline_ stream rather than kelp_[kSta].
  Periodic* output = sta && !statusStream ? &baseline_ : &kelp_[*which];
  if (f[4] == "OFF") {
    if (n != 5) return OutputCommand::kRefused;
    if (output != nullptr) *output = Periodic{};
    return OutputCommand::kApplied;
  }
  // EVT takes no period: one event a second.
  double period = 1.0;
  if (*which == kEvt) {
    if (f[4] != "ON" || n != 5) return OutputCommand::kRefused;
    // Event tags follow each event only when the field list starts with "&PTT" or names PTT after
    // a comma.
    eventTags_ = fieldList.starts_with("&PTT") || fieldList.find(",PTT") != std::string_view::npos;
  } else if (*which == kNav) {
    // Sent on change; a period is taken as given.
    if (f[4] != "ON" || n > 6 || (n == 6 && !ParseOutputPeriod(f[5], period))) return OutputCommand::kRefused;
    // Clearing the sent keys makes Produce send every current GPS ephemeris once more.
    navSent_.fill(0);
  } else if (f[4] != "ON" || n != 6 || !ParseOutputPeriod(f[5], period)) {
    return OutputCommand::kRefused;
  }
  // Checked after the period so a malformed period is refused first; a non-status STA must name
  // "&BLA".
  if (sta && !statusStream && !fieldList.starts_with("&BLA")) return OutputCommand::kRefused;
  if (output != nullptr) *output = Periodic{true, period, INT64_MIN};
  return OutputCommand::kApplied;
}

// Example: period 0.5 s gives 500 ms. The first call at 1000.25 s is slot 2000; 1000250 % 500 is
// 250, so it returns false but records the slot. The call at 1000.5 s is slot 2001 and returns
// true.
bool BoardDataOutput::Due(Periodic& output, double epochSeconds) {
  if (!output.on) return false;
  // On a whole-millisecond grid: sub-second epoch times of a large week count
  // are not exact multiples of the period in binary.
  const int64_t periodMs = std::max<int64_t>(1, std::llround(output.period * 1000.0));
  const int64_t ms = std::llround(epochSeconds * 1000.0);
  const int64_t slot = ms / periodMs;
  // Several calls within one slot send once; a later epoch in a new slot sends again.
  if (slot == output.lastSlot) return false;
  const bool first = output.lastSlot == INT64_MIN;
  output.lastSlot = slot;
  // On the multiples of the period, as the receiver's due test expects: an
  // output switched on in the middle of a period begins with the next one.
  return !first || ms % periodMs == 0;
}

// The name sits after the 7 bytes of "$PQRVR,". With a wrongCrc or cutShort fault for that name,
// the body between the 13-byte head and the last 4 bytes is copied, altered and re-wrapped through
// WrapKelp. If several faults match, the last one in faults_ is used.
void BoardDataOutput::AppendKelp(const uint8_t* frame, std::size_t n, std::string& out) const {
  constexpr std::size_t kHead = 13;  // "$PQRVR,NNN," and the body length
  const OutputFault* fault = nullptr;
  for (const OutputFault& f : faults_) {
    if ((f.wrongCrc || f.cutShort) && n > kHead + 4 &&
        std::string_view(reinterpret_cast<const char*>(frame) + 7, 3) == f.name) {
      fault = &f;
    }
  }
  if (fault == nullptr) {
    out.append(reinterpret_cast<const char*>(frame), n);
    return;
  }
  std::array<uint8_t, kelp::kMaxKelpFrame> body{};
  std::size_t length = n - 17;
  std::memcpy(body.data(), frame + kHead, length);
  // Flips bits in the last body byte; cutShort then drops the last 4 body bytes.
  if (fault->wrongCrc && length >= 1) body[length - 1] ^= 0x5A;
  if (fault->cutShort && length > 4) length -= 4;
  std::array<uint8_t, kelp::kMaxKelpFrame> wrapped{};
  const std::string name(reinterpret_cast<const char*>(frame) + 7, 3);
  const std::size_t m = kelp::WrapKelp(name.c_str(), body.data(), length, wrapped.data(), wrapped.size());
  out.append(reinterpret_cast<const char*>(wrapped.data()), m);
}

// Station, age and reference position come from the correction status. The solution counts as
// corrected only for a rover whose age is not the default 1023. correctedSince_ holds the first
// corrected epoch, so corrections from 100 s give RoverMode(30) at 130 s.
kelp::BoardSolution BoardDataOutput::Solution(double epochSeconds) {
  const CorrectionStatus corrections = CurrentCorrectionStatus();
  kelp::BoardSolution solution;
  solution.station = corrections.station;
  solution.ageSeconds = corrections.ageSeconds;
  solution.referenceKnown = corrections.positionKnown;
  solution.reference = corrections.position;
  solution.heading = heading_;
  solution.attitude = std::none_of(faults_.begin(), faults_.end(),
                                   [](const OutputFault& f) { return f.name == "PVT" && f.noAttitude; });
  const bool corrected = rover_ && corrections.ageSeconds != CorrectionStatus{}.ageSeconds;
  if (!corrected) {
    correctedSince_ = -1.0;
    return solution;
  }
  // Also restarts when time goes backwards, as when the scenario loops.
  if (correctedSince_ < 0.0 || epochSeconds < correctedSince_) correctedSince_ = epochSeconds;
  solution.mode = kelp::RoverMode(epochSeconds - correctedSince_);
  return solution;
}

// Takes the smallest period among replay and every output that is on, and uses it as the step only
// when it is shorter than the scenario interval. With a 1 s interval, PVT at 0.2 s gives 0.2; if
// every output runs at 1 s the step is 0, meaning whole epochs.
double BoardDataOutput::UpdateStep() {
  double smallest = replay_.SmallestPeriod();
  auto consider = [&smallest](const Periodic& p) {
    if (p.on && p.period > 0.0 && (smallest == 0.0 || p.period < smallest)) smallest = p.period;
  };
  for (const Periodic& k : kelp_) consider(k);
  consider(baseline_);
  for (const Periodic& r : raw_) consider(r);
  if (atl_.On()) consider(Periodic{true, atl_.Period(), INT64_MIN});
  const double step = smallest > 0.0 && smallest < scenario_.Interval() ? smallest : 0.0;
  replay_.SetStep(step);
  return step;
}

bool BoardDataOutput::Produce(const CGNSSTime& now, std::string& out) {
  const double step = UpdateStep();
  const bool rawPlayed = replay_.Produce(now, out);
  bool any = timeTag_.on || raw_[kDpc].on || raw_[kPbn].on || almanacDue_ || base_.AnyOn() || atl_.On();
  for (const Periodic& k : kelp_) any = any || k.on;
  any = any || baseline_.on;
  // Replay output is written even when no output here is on or the scenario has no epoch at `now`.
  if (!any || !scenario_.EpochAt(now, *record_)) return rawPlayed;
  const int64_t sub = MoveToSubEpoch(scenario_, *record_, now, step);
  // Repeated calls within the same loop, epoch and sub-epoch append nothing more, so a fast caller
  // never duplicates outputs.
  if (played_ && record_->loop == playedLoop_ && record_->epochIndex == playedIndex_ && sub == playedSub_) {
    return rawPlayed;
  }
  played_ = true;
  playedLoop_ = record_->loop;
  playedIndex_ = record_->epochIndex;
  playedSub_ = sub;

  // Week and seconds combined into one continuous count, so Due's slots keep counting across a
  // week rollover.
  const double epochSeconds = static_cast<double>(record_->time.m_week) * 604800.0 + record_->time.m_seconds;
  if (Due(raw_[kDpc], epochSeconds)) AppendDpc(*record_, out);
  if (Due(raw_[kPbn], epochSeconds)) AppendPbn(*record_, out);
  std::array<uint8_t, kelp::kMaxKelpFrame> frame{};
  auto append = [this, &out, &frame](std::size_t n) { AppendKelp(frame.data(), n, out); };
  if (Due(kelp_[kPvt], epochSeconds)) {
    append(kelp::EncodeKelpPvt(*record_, Solution(epochSeconds), frame.data(), frame.size()));
  }
  if (Due(kelp_[kSta], epochSeconds)) {
    append(kelp::EncodeKelpSta(*record_, kelp::ScenarioDiffStatus(), frame.data(), frame.size()));
  }
  if (Due(baseline_, epochSeconds)) {
    append(kelp::EncodeKelpBaseline(*record_, kelp::BaselineStatus{}, frame.data(), frame.size()));
  }
  if (Due(kelp_[kMes], epochSeconds)) append(kelp::EncodeKelpMes(*record_, frame.data(), frame.size()));
  if (Due(kelp_[kRnx], epochSeconds)) append(kelp::EncodeKelpRnx(*record_, frame.data(), frame.size()));
  if (Due(kelp_[kDat], epochSeconds)) {
    const auto seconds = static_cast<uint32_t>(record_->time.m_seconds);
    append(kelp::EncodeKelpSbas(kelp::NullSbasPage(129, seconds, static_cast<uint8_t>(seconds % 3)), frame.data(),
                                frame.size()));
  }
  // NAV has no period check; it sends each PRN's ephemeris when the selected ephemeris, shifted to
  // the record's time, changes.
  if (kelp_[kNav].on) {
    const GpsTime fileTime = FromServiceTime(record_->fileTime);
    for (uint8_t prn = 1; prn < navSent_.size(); ++prn) {
      const GpsEphemeris* eph = scenario_.Ephemerides().SelectGps(prn, fileTime);
      if (eph == nullptr) continue;
      const GpsEphemeris moved = ShiftGpsEphemeris(*eph, fileTime, record_->shift);
      // The +1 keeps every key from equalling the cleared value 0; week 0 with toe 0 would
      // otherwise look already sent.
      const int64_t key = static_cast<int64_t>(moved.week) * 604800 + std::llround(moved.toe) + 1;
      if (navSent_[prn] == key) continue;
      navSent_[prn] = key;
      append(kelp::EncodeKelpNavGps(moved, frame.data(), frame.size()));
    }
  }
  if (Due(kelp_[kEvt], epochSeconds)) {
    // The counter is incremented before encoding, so the first event sent is number 1.
    append(kelp::EncodeKelpEvt(RecordTimeOfWeekMs(*record_), ++events_, frame.data(), frame.size()));
    if (eventTags_) out += TimeTagSentence(record_->time);
  }
  if (Due(timeTag_, epochSeconds)) out += TimeTagSentence(record_->time);
  // The almanac uses `now`, not the record's time, and is sent once per ON command.
  if (almanacDue_) {
    out += GpsAlmanacSeries(replay_.Almanac(now));
    almanacDue_ = false;
  }
  // The base and ATL outputs decide their own timing and are offered every played sub-epoch.
  base_.Produce(*record_, out);
  atl_.Produce(epochSeconds, out);
  return rawPlayed;
}

}  // namespace sim
