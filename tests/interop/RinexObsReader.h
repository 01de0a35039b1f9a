// What the interop tests read back from RINEX 3 files that RTKLIB writes:
// the observations by epoch, satellite and type, and the header lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/interop/InteropTools.h"

namespace interop {

// The observations of a RINEX 3 file: by epoch text with its fraction
// ("2009 11 27 23 07  0.0000000"),
// satellite ("G05") and observation type ("C1C"), with the types of each system.
struct RinexObs {
  std::map<char, std::vector<std::string>> types;
  std::map<std::string, std::map<std::string, std::map<std::string, double>>> values;
  std::string header;
};

inline RinexObs ReadRinexObs(const std::string& path) {
  RinexObs obs;
  bool inHeader = true;
  std::string epoch;
  char lastSystem = 0;
  for (const std::string& line : ReadLines(path)) {
    if (inHeader) {
      obs.header += line + "\n";
      if (line.find("SYS / # / OBS TYPES") != std::string::npos) {
        if (line[0] != ' ') lastSystem = line[0];
        std::istringstream words(line.substr(6, 54));
        for (std::string w; words >> w;) obs.types[lastSystem].push_back(w);
      }
      if (line.find("END OF HEADER") != std::string::npos) inHeader = false;
      continue;
    }
    if (line.starts_with(">")) {
      epoch = line.substr(2, 27);
      continue;
    }
    if (line.size() < 3) continue;
    const std::string sat = line.substr(0, 3);
    const auto& types = obs.types[sat[0]];
    for (std::size_t t = 0; t < types.size(); ++t) {
      const std::size_t at = 3 + 16 * t;
      if (at + 14 > line.size()) break;
      const std::string field = line.substr(at, 14);
      if (field.find_first_not_of(' ') == std::string::npos) continue;
      obs.values[epoch][sat][types[t]] = std::atof(field.c_str());
    }
  }
  return obs;
}

// The header line that holds `label`, or "".
inline std::string HeaderLine(const std::string& path, const std::string& label) {
  for (const std::string& line : ReadLines(path)) {
    if (line.find(label) != std::string::npos) return line;
    if (line.find("END OF HEADER") != std::string::npos) break;
  }
  return {};
}

// Compares the GPS (C1C L1C C2W L2W) and GLONASS (C1C L1C C2C L2C)
// observations of `decoded` with the recording's at the epochs both hold, to
// RTCM 3's resolution: code to 0.02 m, phase to 0.0005 m (MSM: 2^-29 ms,
// 0.00056 m) in cycles of at most 0.25 m. Returns the epochs and the values
// compared.
struct ObsComparison {
  std::size_t epochs = 0;
  std::size_t compared = 0;
};

inline ObsComparison CompareWithRecording(const RinexObs& decoded, const RinexObs& recording) {
  ObsComparison out;
  for (const auto& [epoch, sats] : decoded.values) {
    const auto found = recording.values.find(epoch);
    if (found == recording.values.end()) continue;
    ++out.epochs;
    for (const auto& [sat, values] : sats) {
      const auto recorded = found->second.find(sat);
      EXPECT_NE(recorded, found->second.end()) << epoch << " " << sat;
      if (recorded == found->second.end()) continue;
      const bool gps = sat[0] == 'G';
      for (const char* type : {"C1C", "L1C", gps ? "C2W" : "C2C", gps ? "L2W" : "L2C"}) {
        const auto got = values.find(type);
        const auto want = recorded->second.find(type);
        if (want == recorded->second.end()) continue;
        EXPECT_NE(got, values.end()) << epoch << " " << sat << " " << type;
        if (got == values.end()) continue;
        const double tolerance = type[0] == 'C' ? 0.0101 : 0.0029;
        EXPECT_NEAR(got->second, want->second, tolerance) << epoch << " " << sat << " " << type;
        ++out.compared;
      }
    }
  }
  return out;
}

// Compares the pseudoranges that RTCM 2 carries (C1C, and L2 as C2P for GPS
// against the recording's C2W, C2C for GLONASS) at the epochs both hold, to
// RTCM 2's 0.02 m. Returns the values compared.
inline std::size_t CompareRtcm2Codes(const RinexObs& decoded, const RinexObs& recording) {
  std::size_t compared = 0;
  for (const auto& [epoch, sats] : decoded.values) {
    const auto found = recording.values.find(epoch);
    if (found == recording.values.end()) continue;
    for (const auto& [sat, values] : sats) {
      const auto recorded = found->second.find(sat);
      if (recorded == found->second.end()) continue;
      const bool gps = sat[0] == 'G';
      const std::pair<const char*, const char*> pairs[] = {{"C1C", "C1C"}, {gps ? "C2P" : "C2C", gps ? "C2W" : "C2C"}};
      for (const auto& [got, want] : pairs) {
        const auto g = values.find(got);
        const auto w = recorded->second.find(want);
        if (g == values.end() || w == recorded->second.end()) continue;
        EXPECT_NEAR(g->second, w->second, 0.0101) << epoch << " " << sat << " " << got;
        ++compared;
      }
    }
  }
  return compared;
}

}  // namespace interop
