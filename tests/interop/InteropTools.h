// Small helpers of the interoperability tests: whether a Debian tool is
// installed, the lines of a file a tool wrote, and the station the captures
// and scenarios were recorded at.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace interop {

// ECEF position of the recording station, metres.
inline constexpr double kStation[3] = {-3869297.5138, 3436571.3345, 3717369.3757};

inline bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace interop
