/*
 * Turns board command sentences into per-output Rate switches and, for each epoch, appends
 * correction blocks for the outputs whose period slot has moved on. Command splits a sentence into
 * comma fields and handles the RPC, BPS, RT3, RT2, CMR and CMP switches; any other sentence goes
 * to Observe, which updates the station, the text and the QBN switches. Produce walks the outputs
 * in a fixed order: RTCM 3 by number, then RTCM 2, CMR, CMR+, QBN, RPC and BPS. It wraps each
 * message with CorrectionBlock, using station_ and text_ as they stand at that epoch. Each
 * switch-on sets lastSlot to INT64_MIN, so DueRate fires at the first epoch after it.
 */
#include "sim/board/BaseCorrectionOutput.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "sim/board/BaseDbn.h"
#include "sim/board/BaseEphemeris.h"
#include "sim/board/BoardBytes.h"

namespace sim {
namespace {

std::vector<std::string_view> SentenceFields(std::string_view sentence) {
  // The part from '*' on and any trailing CR/LF are dropped first.
  sentence = sentence.substr(0, sentence.find('*'));
  while (!sentence.empty() && (sentence.back() == '\r' || sentence.back() == '\n')) sentence.remove_suffix(1);
  std::vector<std::string_view> fields;
  // Each comma starts a new field and empty fields are kept: "$PQRVS,MSG,,hi" gives "$PQRVS",
  // "MSG", "", "hi".
  for (std::size_t at = 0;;) {
    const std::size_t comma = sentence.find(',', at);
    fields.push_back(sentence.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) return fields;
    at = comma + 1;
  }
}

bool ToNumber(std::string_view text, double& value) {
  if (text.empty() || text.size() > 40) return false;
  const std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  // The whole text must parse and be finite, so "1.5x", "nan" and "inf" are refused.
  return end == copy.c_str() + copy.size() && std::isfinite(value);
}

// What the board takes, as a board refuses values beyond its fields (NAK):
// output periods from 20 Hz to a day, reference heights within 100 km of
// the ellipsoid, antenna heights up to 100 m.
constexpr double kMinBasePeriod = 0.05;            // s
constexpr double kMaxBasePeriod = 86400.0;         // s
constexpr double kMaxReferenceHeight = 100000.0;  // m
constexpr double kMaxAntennaHeight = 100.0;       // m

bool ToPeriod(std::string_view text, double& period) {
  return ToNumber(text, period) && period >= kMinBasePeriod && period <= kMaxBasePeriod;
}

// Packed degrees and minutes ("dddmm.mmmm", leading zeros or not) within
// `maxDegrees`, to radians with the sign of the hemisphere letter (`positive`
// or `negative`); false when refused.
bool PackedToRadians(std::string_view packedText, std::string_view letter, double maxDegrees, char positive,
                     char negative, double& radians) {
  double packed = 0.0;
  if (!ToNumber(packedText, packed) || packed < 0.0 || letter.size() != 1 ||
      (letter[0] != positive && letter[0] != negative)) {
    return false;
  }
  // "4807.038" gives 48 degrees and 7.038 minutes, which is 48.1173 degrees.
  const double degrees = std::trunc(packed / 100.0);
  const double minutes = packed - degrees * 100.0;
  const double angle = degrees + minutes / 60.0;
  // "4860" is refused because its minutes reach 60, as is any angle above the limit.
  if (minutes >= 60.0 || angle > maxDegrees) return false;
  radians = angle * kPi / 180.0 * (letter[0] == negative ? -1.0 : 1.0);
  return true;
}

}  // namespace

std::string CorrectionBlock(std::string_view code, std::string_view data) {
  std::string block = "$PQRVR,";
  block += code;
  block += ',';
  PutU16(block, static_cast<uint32_t>(data.size()));
  block += data;
  uint32_t sum = 0;
  // Bytes are summed as big-endian words: "\x01\x02\x03" gives 0x0102 + 0x0300 = 0x0402.
  for (std::size_t i = 0; i < data.size(); i += 2) {
    const auto high = static_cast<uint8_t>(data[i]);
    const auto low = i + 1 < data.size() ? static_cast<uint8_t>(data[i + 1]) : uint8_t{0};
    sum += static_cast<uint32_t>(high) << 8 | low;
  }
  PutU16(block, sum & 0xFFFF);
  block += "\r\n";
  return block;
}

// The encoders' state (slip counts, CMR page) and the ephemeris pointer are kept.
void BaseCorrectionOutput::Reset() {
  rates_ = {};
  rtcm2_ = {};
  cmr_ = {};
  cmp_ = {};
  rpc_ = {};
  bps_ = {};
  rnx_ = {};
  vip_ = false;
  station_ = BaseStationInfo{};
  text_.clear();
}

bool BaseCorrectionOutput::AnyOn() const {
  for (const Rate& r : rates_) {
    if (r.on) return true;
  }
  for (const Rate& r : rtcm2_) {
    if (r.on) return true;
  }
  for (std::size_t t = 0; t < kCmrTypes; ++t) {
    if (cmr_[t].on || cmp_[t].on) return true;
  }
  // QBN counts as on only while VIP is also enabled.
  return rpc_.on || bps_.on || (vip_ && rnx_.on);
}

OutputCommand BaseCorrectionOutput::Observe(std::string_view sentence) {
  const std::vector<std::string_view> f = SentenceFields(sentence);
  if (f.size() < 2 || f[0] != "$PQRVS") return OutputCommand::kNotOutput;
  double value = 0.0;
  if (f[1] == "SIT" && f.size() == 3) {
    // Only a number from 0 to 9999 sets the ID, with fractions truncated ("12.7" gives 12); any
    // other text gives 0. The field text is kept as the site name either way.
    station_.stationId = ToNumber(f[2], value) && value >= 0 && value <= 9999 ? static_cast<uint16_t>(value) : 0;
    station_.site = std::string(f[2]);
  } else if (f[1] == "VIP" && f.size() == 4 && f[2] == "Z") {
    // Only "A" enables it; any other value disables it.
    vip_ = f[3] == "A";
  } else if (f[1] == "KLP" && f.size() >= 5 && f[2] == "RNX" && f[3] == "Z") {
    // Any value but ON clears the QBN rate and is not refused.
    if (f[4] != "ON") {
      rnx_ = Rate{};
      return OutputCommand::kNotOutput;
    }
    double period = 0.0;
    if (f.size() < 6 || !ToPeriod(f[5], period)) return OutputCommand::kRefused;
    rnx_ = Rate{true, period, INT64_MIN};
  } else if (f[1] == "ANH" && f.size() >= 3 && ToNumber(f[2], value)) {
    if (value < 0.0 || value > kMaxAntennaHeight) return OutputCommand::kRefused;
    station_.antennaHeight = value;
  } else if (f[1] == "ANP" && f.size() >= 4 && f[2] == "OWN") {
    station_.antenna = std::string(f[3]);
  } else if (f[1] == "MSG" && f.size() >= 4 && f[2].empty()) {
    text_ = std::string(f[3]);
  } else if (f[1] == "POS" && f.size() == 7) {
    Geodetic g;
    // The position is parsed into a local first, so a refused POS leaves the old position
    // untouched.
    if (!PackedToRadians(f[2], f[3], 90.0, 'N', 'S', g.latitude) ||
        !PackedToRadians(f[4], f[5], 180.0, 'E', 'W', g.longitude) || !ToNumber(f[6], g.height) ||
        std::fabs(g.height) > kMaxReferenceHeight) {
      return OutputCommand::kRefused;
    }
    station_.arp = GeodeticToEcef(g);
  }
  return OutputCommand::kNotOutput;
}

BaseCorrectionOutput::Rate* BaseCorrectionOutput::RateOf(bool rtcm2, double number) {
  if (number != std::trunc(number)) return nullptr;
  // RTCM 2 types run from 1 to 63 and RTCM 3 numbers from 1001 to 1230; a fractional number is
  // refused.
  if (rtcm2) return number >= 1 && number < kRtcm2Types ? &rtcm2_[static_cast<std::size_t>(number)] : nullptr;
  return number >= kFirst && number <= kLast ? &rates_[static_cast<std::size_t>(number) - kFirst] : nullptr;
}

// "A,ON,<period>" or "A,OFF" from field `at` on.
OutputCommand BaseCorrectionOutput::Switch(const std::vector<std::string_view>& f, std::size_t at, Rate& rate) {
  if (f.size() < at + 2 || f[at] != "A") return OutputCommand::kRefused;
  // OFF must be the last field, and ON needs exactly one period after it.
  if (f[at + 1] == "OFF" && f.size() == at + 2) {
    rate = Rate{};
    return OutputCommand::kApplied;
  }
  double period = 0.0;
  if (f[at + 1] != "ON" || f.size() != at + 3 || !ToPeriod(f[at + 2], period)) return OutputCommand::kRefused;
  rate = Rate{true, period, INT64_MIN};
  return OutputCommand::kApplied;
}

OutputCommand BaseCorrectionOutput::Command(std::string_view sentence) {
  const std::vector<std::string_view> f = SentenceFields(sentence);
  // RPC and BPS are matched before the other forms because their third field is not a message
  // number.
  if (f.size() >= 3 && f[0] == "$PQRVS" && ((f[1] == "RAW" && f[2] == "RPC") || (f[1] == "NME" && f[2] == "BPS"))) {
    return Switch(f, 3, f[1] == "RAW" ? rpc_ : bps_);
  }
  const bool cmr = f.size() >= 2 && (f[1] == "CMR" || f[1] == "CMP");
  // Every other sentence, the station sentences included, is answered by Observe.
  if (f.size() < 2 || f[0] != "$PQRVS" || (f[1] != "RT3" && f[1] != "RT2" && !cmr)) return Observe(sentence);
  const bool rtcm2 = f[1] == "RT2";
  if (f.size() < 5 || f[3] != "A") return OutputCommand::kRefused;
  if (f[2] == "ALL") {
    // ALL is taken only with OFF.
    if (f[4] != "OFF" || f.size() != 5) return OutputCommand::kRefused;
    if (cmr) {
      (f[1] == "CMR" ? cmr_ : cmp_) = {};
    } else if (rtcm2) {
      rtcm2_ = {};
    } else {
      rates_ = {};
    }
    return OutputCommand::kApplied;
  }
  double number = 0.0;
  Rate* rate = nullptr;
  if (!ToNumber(f[2], number)) return OutputCommand::kRefused;
  if (cmr) {
    if (number == std::trunc(number) && number >= 0 && number < kCmrTypes) {
      rate = &(f[1] == "CMR" ? cmr_ : cmp_)[static_cast<std::size_t>(number)];
    }
  } else {
    rate = RateOf(rtcm2, number);
  }
  return rate == nullptr ? OutputCommand::kRefused : Switch(f, 3, *rate);
}

bool BaseCorrectionOutput::DueRate(Rate& rate, double epochSeconds) {
  if (!rate.on) return false;
  // The slot is the period count; the 1e-6 keeps 9.9999999 s at period 1 in slot 10. With period 5
  // and epochs every second, it fires at 0 s and 5 s. When epochs are skipped, it fires at the
  // first later epoch.
  const auto slot = static_cast<int64_t>(std::floor(epochSeconds / rate.period + 1e-6));
  if (slot == rate.lastSlot) return false;
  rate.lastSlot = slot;
  return true;
}

void BaseCorrectionOutput::ProduceEphemerides(uint16_t number, const EpochRecord& epoch, std::string& out) {
  if (ephemerides_ == nullptr) return;
  const GpsTime fileTime = FromServiceTime(epoch.fileTime);
  const GnssSystem system = number == 1019 ? GnssSystem::Gps : GnssSystem::Glonass;
  std::string frame;
  for (int i = 0; i < epoch.satelliteCount; ++i) {
    const SatId& sat = epoch.satellites[static_cast<std::size_t>(i)].sat;
    if (sat.system != system) continue;
    frame.clear();
    if (number == 1019) {
      const GpsEphemeris* eph = ephemerides_->SelectGps(sat.number, fileTime);
      // A satellite without a selected ephemeris, or whose encoding fails, sends nothing.
      if (eph == nullptr || !EncodeGpsEphemeris(ShiftGpsEphemeris(*eph, fileTime, epoch.shift), frame)) continue;
    } else {
      const GlonassEphemeris* eph = ephemerides_->SelectGlonass(sat.number, fileTime);
      if (eph == nullptr || !EncodeGlonassEphemeris(ShiftGlonassEphemeris(*eph, epoch.shift), frame)) continue;
    }
    out += CorrectionBlock("RT3", frame);
  }
}

void BaseCorrectionOutput::Produce(const EpochRecord& epoch, std::string& out) {
  const double seconds = epoch.time.ToSeconds();
  std::array<uint16_t, kLast - kFirst + 1> due{};
  std::size_t count = 0;
  for (uint16_t n = kFirst; n <= kLast; ++n) {
    // DueRate runs first, so a number the encoder doesn't build still uses up its slot.
    if (DueRate(rates_[n - kFirst], seconds) && (BaseRtcm3Builds(n) || n == 1019 || n == 1020)) due[count++] = n;
  }
  auto observation = [](uint16_t n) {
    return (n >= 1001 && n <= 1004) || (n >= 1009 && n <= 1012) || (n >= 1071 && n <= 1075) || (n >= 1081 && n <= 1085);
  };
  std::string frame;
  for (std::size_t i = 0; i < count; ++i) {
    const uint16_t n = due[i];
    bool more = false;
    // Only an observation message gets the flag, and only when a later due number is also one:
    // with 1004, 1005 and 1012 due, 1004 is flagged and 1012 is not.
    for (std::size_t j = i + 1; j < count && observation(n); ++j) more = more || observation(due[j]);
    if (n == 1019 || n == 1020) {
      ProduceEphemerides(n, epoch, out);
      continue;
    }
    frame.clear();
    const bool built = n == 1029 ? encoder_.EncodeText(epoch, station_, text_, frame)
                                 : encoder_.Encode(n, epoch, station_, more, frame);
    if (built) out += CorrectionBlock("RT3", frame);
  }
  std::array<uint16_t, kRtcm2Types> types{};
  std::size_t typeCount = 0;
  for (uint16_t t = 1; t < kRtcm2Types; ++t) {
    if (DueRate(rtcm2_[t], seconds) && BaseRtcm2Builds(t)) types[typeCount++] = t;
  }
  for (std::size_t i = 0; i < typeCount; ++i) {
    bool more = false;
    // An RTCM 2 message is flagged when a later due type is 18 or 19.
    for (std::size_t j = i + 1; j < typeCount; ++j) more = more || types[j] == 18 || types[j] == 19;
    frame.clear();
    if (rtcm2Encoder_.Encode(types[i], epoch, station_, text_, more, frame)) out += CorrectionBlock("RT2", frame);
  }
  // CMR: each type in its own packet; CMR+: the observations of 0 (GPS) and
  // 3 (GLONASS), with 0 the next page of the description.
  for (uint8_t t = 0; t < kCmrTypes; ++t) {
    frame.clear();
    if (DueRate(cmr_[t], seconds) && cmrEncoder_.Encode(t, epoch, station_, text_, frame)) {
      out += CorrectionBlock("CMR", frame);
    }
  }
  // CMR+ types 1 and 2 are never checked, so switching them on sends nothing.
  for (uint8_t t : {uint8_t{0}, uint8_t{3}}) {
    if (!DueRate(cmp_[t], seconds)) continue;
    frame.clear();
    if (cmrEncoder_.Encode(t, epoch, station_, text_, frame)) out += CorrectionBlock("CMP", frame);
    // The page goes out even when there is no GPS observation message.
    if (t != 0) continue;
    frame.clear();
    cmrEncoder_.EncodeNextPage(station_, text_, frame);
    out += CorrectionBlock("CMP", frame);
  }
  // QBN writes straight to out, unwrapped, and its result is ignored.
  if (vip_ && DueRate(rnx_, seconds)) (void)qbnEncoder_.EncodeBlock(epoch, station_, out);
  if (DueRate(rpc_, seconds)) {
    frame.clear();
    EncodeRpcBody(epoch, frame);
    out += CorrectionBlock("RPC", frame);
  }
  // BPS is a complete sentence of its own and is not wrapped in a block.
  if (DueRate(bps_, seconds)) out += BasePositionSentence(station_);
}

}  // namespace sim
