// Small helpers of the interoperability tests: whether a Debian tool is
// installed, and the lines of a file a tool wrote.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace interop {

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
