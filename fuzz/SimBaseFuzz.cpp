// Feeds arbitrary board sentences to the simulated base's outputs, then lets
// it produce a synthetic epoch: whatever it was told, every block keeps its
// envelope ("$PQRVR,", code, length, data, sum, CR LF) and a BPS sentence
// ends in CR LF.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "sim/board/BaseCorrectionOutput.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Four GPS and three GLONASS satellites with ranges, phases and strengths.
std::unique_ptr<sim::EpochRecord> Epoch() {
  auto epoch = std::make_unique<sim::EpochRecord>();
  epoch->time.m_week = 1559;
  epoch->time.m_seconds = 515220.0;
  for (int i = 0; i < 7; ++i) {
    sim::EpochSatellite& s = epoch->satellites[static_cast<std::size_t>(i)];
    s.sat.system = i < 4 ? sim::GnssSystem::Gps : sim::GnssSystem::Glonass;
    s.sat.number = static_cast<uint8_t>(3 + 5 * i % 20);
    s.glonassChannel = i < 4 ? 0 : i - 5;
    for (std::size_t b = 0; b < 2; ++b) {
      sim::SignalObservation& o = s.band[b];
      o.pseudorange = 20.0e6 + 1.0e5 * i + 3.0 * static_cast<double>(b);
      o.phase = 1.05e8 + 1.0e3 * i;
      o.snr = 42.0;
      o.flags = sim::SignalObservation::kHasCode | sim::SignalObservation::kHasPhase | sim::SignalObservation::kHasSnr;
    }
  }
  epoch->satelliteCount = 7;
  return epoch;
}

void CheckBlocks(std::string_view out) {
  while (!out.empty()) {
    Check(out.size() >= 13 && out.starts_with("$PQRVR,") && out[10] == ',');
    if (out.substr(7, 3) == "BPS") {
      const std::size_t end = out.find("\r\n");
      Check(end != std::string_view::npos);
      out.remove_prefix(end + 2);
      continue;
    }
    const std::size_t n = static_cast<std::size_t>(static_cast<uint8_t>(out[11])) << 8 | static_cast<uint8_t>(out[12]);
    Check(out.size() >= n + 17 && out.substr(n + 15, 2) == "\r\n");
    out.remove_prefix(n + 17);
  }
}

}  // namespace

// The input's lines are the sentences; the epoch is produced after them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const std::unique_ptr<sim::EpochRecord> epoch = Epoch();
  sim::BaseCorrectionOutput base;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    (void)base.Command(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  std::string out;
  base.Produce(*epoch, out);
  CheckBlocks(out);
  return 0;
}
