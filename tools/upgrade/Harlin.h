// Harlin, the board firmware loader: command line, rates, ports, image check,
// SFL choice, one thread per board, report "Loading.txt" and exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/upgrade/HarlinLog.h"

namespace upgrade {

inline constexpr int kMaxBoards = 16;
inline constexpr uint32_t kMaxCustomSflSize = 64 * 1024;

// br_rates and their texts.
inline constexpr int kRateCount = 14;
extern const uint32_t br_rates[kRateCount];
extern const char* const kRateTexts[kRateCount];

// The rate index of a rate text: indices 1 to 13 only ("300" and unknown
// texts give nothing).
std::optional<uint8_t> RateIndexOfText(const std::string& text);

// The command line as read.
struct HarlinOptions {
  std::string fileName;
  std::vector<std::string> ports;       // as given, without ':'
  std::optional<std::string> rateText[4];  // -b1 .. -b4
  std::optional<long> blockSize;        // -n, -b<other>
  bool protectBoot = false;
  bool forceBoot = false;
};

// What reading the command line decided: go on, or end with an exit code.
struct OptionsOutcome {
  HarlinOptions options;
  std::optional<int> exitCode;
};

// Reads the options (args without the program name), writing what they log.
OptionsOutcome ReadHarlinOptions(const std::vector<std::string>& args, HarlinLog& log);

// How a command line reads before anything is done (args with the program
// name; "--root DIR" and "--clock-speed N" pass): whether it asks for the
// usage (-h in any case, --help, --usage) or the version (-v in any case,
// --version), whichever comes first, or the first word the loader does not
// take (a word that is not an option, nor the value of -f, -p, -b or -n; an
// unknown letter or "--" word). A help form gets the usage, a version form
// the version, an unknown word the usage as an error, and nothing else.
struct HarlinCommandLine {
  bool asksForUsage = false;
  bool asksForVersion = false;  // -v, --version
  std::string unknown;  // empty: none
};
HarlinCommandLine ScanHarlinCommandLine(const std::vector<std::string>& args);

// The usage text, line by line.
void WriteUsage(HarlinLog& log);
// The same text for a terminal: lines ended by LF.
std::string UsageText();
void WriteBanner(HarlinLog& log);
// The banner for a terminal: its line ended by LF.
std::string VersionText();

// The block size in words from -n: the default 2048 below 1 or above 65,533
// (logged when given).
uint32_t BlockWordsOf(const std::optional<long>& given, HarlinLog& log);

// The whole program on the current device root; args without the program
// name and without the root and clock pairs. Returns the exit code.
int RunHarlin(const std::vector<std::string>& args);

}  // namespace upgrade
