// The GNSS captures of the shared test data, and the frames of an RTCM 3
// capture by their length fields (read here, not with the service's codec).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/harness/Harness.h"

namespace harness {

// The scenario's RINEX recording.
inline const std::string kScenarioObs = OSTREL_TESTDATA "/rinex/legacy-gps-glo.obs";
inline const std::string kScenarioNav = OSTREL_TESTDATA "/rinex/legacy-gps-glo.nav";

// The bytes of a capture under the test data folder ("rtcm3/...").
inline std::string Capture(const char* name) {
  return ReadFileText(std::filesystem::path(OSTREL_TESTDATA) / name);
}

inline std::vector<std::string> Rtcm3Frames(const std::string& data) {
  std::vector<std::string> frames;
  for (size_t at = 0; at + 6 <= data.size();) {
    const size_t length = ((static_cast<uint8_t>(data[at + 1]) & 3u) << 8 | static_cast<uint8_t>(data[at + 2])) + 6;
    frames.push_back(data.substr(at, length));
    at += length;
  }
  return frames;
}

}  // namespace harness
