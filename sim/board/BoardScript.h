// Scripted answers of the simulated board, for tests of how the receiver copes
// with a board that refuses, loses or delays its answers.
//
// Script text, one rule a line (blank lines and lines starting '#' skipped):
//
//   <prefix> nak            answer "$PQRVR,NAK"; the command is not applied
//   <prefix> silent         apply the command, answer nothing (a lost answer)
//   <prefix> late <ms>      apply the command, answer after <ms> (0..60000)
//   <prefix> nostart        apply the command and answer it, but a board
//                           restart it causes is never announced ("$PWTLGO")
//   <prefix> badstart       the same, but the restart is announced with a
//                           start sentence whose checksum is wrong
//   <prefix> hold <release> from a matching sentence on, every answer is
//                           held back, in order, until a sentence matching
//                           the <release> prefix arrives; then they all go,
//                           followed by that sentence's own answer (a board
//                           that answers late, in order). The sentences are
//                           answered as the other rules say; a held answer
//                           that was to come late comes with the others. A
//                           restart or a power cut forgets what is held.
//   loader <switch> [value] a fault of the firmware loaders that
//                           "$PQRVS,PFL,UPL" enters (the switches of
//                           loader/LoaderEngine.h, "loader refuse-rate")
//   output <KELP name> crc  that KELP output's message 4095 frame carries a
//                           wrong CRC-24Q (its KELP frame stays whole)
//   output <KELP name> cut  that KELP output's frame is cut 4 bytes short
//                           (the KELP length follows, the RTCM 3 length
//                           field does not)
//   output PVT noattitude   the PVT carries no attitude (block 6), its vector
//                           (block 7) still: a board without a heading engine
//
// A reset ("$PQRVS,RST", "$PQRVS,INI,...") answered late restarts the board at
// once and sends both its ACK and its start sentence after the delay: a board
// that announces itself late.
//
// <prefix> is a sentence beginning with '$' ("$PQRVS,PWR,OFF") that matches a
// received sentence up to a field boundary, as the board's own table does; the
// first rule that matches wins (a hold rule stands beside the others: it only
// holds answers back). Rules apply to every matching sentence, for the life of
// the simulator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/loader/LoaderEngine.h"

namespace sim {

enum class ScriptAction : uint8_t { kNak, kSilent, kLate, kNoStart, kBadStart, kHold };

struct ScriptRule {
  std::string prefix;
  ScriptAction action = ScriptAction::kNak;
  uint32_t delayMs = 0;  // kLate only
  std::string release;   // kHold only: the prefix that releases the held answers
};

// A fault switch of one KELP output ("PVT", "MES", ...).
struct OutputFault {
  std::string name;
  bool wrongCrc = false;
  bool cutShort = false;
  bool noAttitude = false;  // PVT only: no block 6
};

inline constexpr uint32_t kMaxScriptDelayMs = 60000;
inline constexpr std::size_t kMaxScriptRules = 256;

// Reads a script: false on the first bad line, with `error` naming its number
// and what is wrong; `rules` then holds nothing. The loader's switches go to
// `loader`; without it a loader line is refused. The output faults go to
// `outputs`; without it an output line is refused.
bool ParseBoardScript(std::string_view text, std::vector<ScriptRule>& rules, std::string& error,
                      loadersim::LoaderFaults* loader = nullptr, std::vector<OutputFault>* outputs = nullptr);

}  // namespace sim
