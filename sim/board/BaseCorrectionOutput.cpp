#include "sim/board/BaseCorrectionOutput.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace sim {
namespace {

std::vector<std::string_view> Fields(std::string_view sentence) {
  sentence = sentence.substr(0, sentence.find('*'));
  while (!sentence.empty() && (sentence.back() == '\r' || sentence.back() == '\n')) sentence.remove_suffix(1);
  std::vector<std::string_view> fields;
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
  return end == copy.c_str() + copy.size() && std::isfinite(value);
}

// Packed degrees and minutes to radians.
double PackedToRadians(double packed) {
  const double degrees = std::trunc(packed / 100.0);
  return (degrees + (packed - degrees * 100.0) / 60.0) * kPi / 180.0;
}

void PutU16(std::string& out, uint32_t value) {
  out += static_cast<char>((value >> 8) & 0xFF);
  out += static_cast<char>(value & 0xFF);
}

}  // namespace

std::string CorrectionBlock(std::string_view code, std::string_view data) {
  std::string block = "$PQRVR,";
  block += code;
  block += ',';
  PutU16(block, static_cast<uint32_t>(data.size()));
  block += data;
  uint32_t sum = 0;
  for (std::size_t i = 0; i < data.size(); i += 2) {
    const auto high = static_cast<uint8_t>(data[i]);
    const auto low = i + 1 < data.size() ? static_cast<uint8_t>(data[i + 1]) : uint8_t{0};
    sum += static_cast<uint32_t>(high) << 8 | low;
  }
  PutU16(block, sum & 0xFFFF);
  block += "\r\n";
  return block;
}

void BaseCorrectionOutput::Reset() {
  rates_ = {};
  rtcm2_ = {};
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
  return false;
}

void BaseCorrectionOutput::Observe(std::string_view sentence) {
  const std::vector<std::string_view> f = Fields(sentence);
  if (f.size() < 2 || f[0] != "$PQRVS") return;
  double value = 0.0;
  if (f[1] == "SIT" && f.size() == 3) {
    station_.stationId = ToNumber(f[2], value) && value >= 0 && value <= 9999 ? static_cast<uint16_t>(value) : 0;
  } else if (f[1] == "ANH" && f.size() >= 3 && ToNumber(f[2], value)) {
    station_.antennaHeight = value;
  } else if (f[1] == "ANP" && f.size() >= 4 && f[2] == "OWN") {
    station_.antenna = std::string(f[3]);
  } else if (f[1] == "MSG" && f.size() >= 4 && f[2].empty()) {
    text_ = std::string(f[3]);
  } else if (f[1] == "POS" && f.size() == 7) {
    double lat = 0.0, lon = 0.0, height = 0.0;
    if (!ToNumber(f[2], lat) || !ToNumber(f[4], lon) || !ToNumber(f[6], height)) return;
    Geodetic g;
    g.latitude = PackedToRadians(lat) * (f[3] == "S" ? -1.0 : 1.0);
    g.longitude = PackedToRadians(lon) * (f[5] == "W" ? -1.0 : 1.0);
    g.height = height;
    station_.arp = GeodeticToEcef(g);
  }
}

BaseCorrectionOutput::Rate* BaseCorrectionOutput::RateOf(bool rtcm2, double number) {
  if (number != std::trunc(number)) return nullptr;
  if (rtcm2) return number >= 1 && number < kRtcm2Types ? &rtcm2_[static_cast<std::size_t>(number)] : nullptr;
  return number >= kFirst && number <= kLast ? &rates_[static_cast<std::size_t>(number) - kFirst] : nullptr;
}

OutputCommand BaseCorrectionOutput::Command(std::string_view sentence) {
  const std::vector<std::string_view> f = Fields(sentence);
  if (f.size() < 2 || f[0] != "$PQRVS" || (f[1] != "RT3" && f[1] != "RT2")) {
    Observe(sentence);
    return OutputCommand::kNotOutput;
  }
  const bool rtcm2 = f[1] == "RT2";
  if (f.size() < 5 || f[3] != "A") return OutputCommand::kRefused;
  if (f[2] == "ALL") {
    if (f[4] != "OFF" || f.size() != 5) return OutputCommand::kRefused;
    if (rtcm2) {
      rtcm2_ = {};
    } else {
      rates_ = {};
    }
    return OutputCommand::kApplied;
  }
  double number = 0.0;
  Rate* rate = ToNumber(f[2], number) ? RateOf(rtcm2, number) : nullptr;
  if (rate == nullptr) return OutputCommand::kRefused;
  if (f[4] == "OFF" && f.size() == 5) {
    *rate = Rate{};
    return OutputCommand::kApplied;
  }
  double period = 0.0;
  if (f[4] != "ON" || f.size() != 6 || !ToNumber(f[5], period) || period <= 0.0) return OutputCommand::kRefused;
  *rate = Rate{true, period, INT64_MIN};
  return OutputCommand::kApplied;
}

bool BaseCorrectionOutput::DueRate(Rate& rate, double epochSeconds) {
  if (!rate.on) return false;
  const auto slot = static_cast<int64_t>(std::floor(epochSeconds / rate.period + 1e-6));
  if (slot == rate.lastSlot) return false;
  rate.lastSlot = slot;
  return true;
}

void BaseCorrectionOutput::Produce(const EpochRecord& epoch, std::string& out) {
  const double seconds = epoch.time.ToSeconds();
  std::array<uint16_t, kLast - kFirst + 1> due{};
  std::size_t count = 0;
  for (uint16_t n = kFirst; n <= kLast; ++n) {
    if (DueRate(rates_[n - kFirst], seconds) && BaseRtcm3Builds(n)) due[count++] = n;
  }
  auto observation = [](uint16_t n) {
    return (n >= 1001 && n <= 1004) || (n >= 1009 && n <= 1012) || (n >= 1071 && n <= 1075) || (n >= 1081 && n <= 1085);
  };
  std::string frame;
  for (std::size_t i = 0; i < count; ++i) {
    const uint16_t n = due[i];
    bool more = false;
    for (std::size_t j = i + 1; j < count && observation(n); ++j) more = more || observation(due[j]);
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
    for (std::size_t j = i + 1; j < typeCount; ++j) more = more || types[j] == 18 || types[j] == 19;
    frame.clear();
    if (rtcm2Encoder_.Encode(types[i], epoch, station_, text_, more, frame)) out += CorrectionBlock("RT2", frame);
  }
}

}  // namespace sim
