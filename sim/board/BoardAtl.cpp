/*
 * Turns "$PQRVS,ATL,..." sentences into an AtlCommand and emits "$ATL," blocks on a
 * whole-millisecond period grid. BoardAtl::Command applies a parsed command: OFF clears state
 * through Reset, and any start sets period and scenario and zeroes the counter and last slot.
 * Produce then appends at most one block per slot through AppendAtlBlock, which wraps the body
 * with its length and 16-bit sum.
 */
#include "sim/board/BoardAtl.h"
#include "sim/board/BoardBytes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace sim {
namespace {

constexpr std::string_view kAtlCommand = "$PQRVS,ATL,";
constexpr double kAtlMaxPeriod = 3600.0;

// A number written as digits with at most one point.
bool ParseAtlNumber(std::string_view text, double& value) {
  // Only digits and points pass, so a signed field is no number; from_chars must consume all of
  // it, so "1.2.3" fails at its second point.
  if (text.empty() || text.size() > 16) return false;
  for (char c : text) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

OutputCommand ParseAtlCommand(std::string_view sentence, AtlCommand& command) {
  sentence = sentence.substr(0, sentence.find_first_of("*\r\n"));
  if (!sentence.starts_with(kAtlCommand)) return OutputCommand::kNotOutput;
  std::string_view rest = sentence.substr(kAtlCommand.size());
  AtlCommand parsed;
  parsed.on = true;
  bool periodSeen = false;
  bool scenarioNext = false;
  // Runs at least once, so "$PQRVS,ATL," alone gives one empty field and is refused; a trailing
  // comma just ends the loop. The first field is never the period, and unknown fields are skipped.
  for (bool first = true; !rest.empty() || first; first = false) {
    const std::size_t comma = rest.find(',');
    const std::string_view field = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (field.empty()) return OutputCommand::kRefused;
    if (field == "OFF") {
      command = AtlCommand{};
      return OutputCommand::kApplied;
    }
    double number = 0.0;
    if (scenarioNext) {
      // SCN,3 gives scenario 3; 2.5 or 256 are refused.
      if (!ParseAtlNumber(field, number) || number != std::floor(number) || number > 255.0) {
        return OutputCommand::kRefused;
      }
      parsed.scenario = static_cast<uint32_t>(number);
      scenarioNext = false;
    } else if (field == "SCN") {
      scenarioNext = true;
    } else if (!first && !periodSeen && ParseAtlNumber(field, number)) {
      if (!(number > 0.0) || number > kAtlMaxPeriod) return OutputCommand::kRefused;
      parsed.period = number;
      periodSeen = true;
    }
  }
  if (scenarioNext) return OutputCommand::kRefused;
  command = parsed;
  return OutputCommand::kApplied;
}

void AppendAtlBlock(uint32_t counter, uint32_t towMs, uint8_t scenario, std::string& out) {
  std::string body;
  body.reserve(kAtlBodySize);
  PutU32(body, counter);
  PutU32(body, towMs);
  body.push_back(static_cast<char>(scenario));
  // Filler 0x00, 0x01, ... fills body bytes 9 to 47; the block is 59 bytes.
  for (uint8_t filler = 0; body.size() < kAtlBodySize; ++filler) body.push_back(static_cast<char>(filler));
  uint32_t sum = 0;
  for (char c : body) sum += static_cast<uint8_t>(c);
  out += "$ATL,";
  PutU16(out, static_cast<uint32_t>(body.size()));
  out += body;
  PutU16(out, sum & 0xFFFF);
  out += "\r\n";
}

OutputCommand BoardAtl::Command(std::string_view sentence) {
  AtlCommand command;
  const OutputCommand result = ParseAtlCommand(sentence, command);
  if (result != OutputCommand::kApplied) return result;
  if (!command.on) {
    Reset();
    return result;
  }
  // Every start counts from 0 again.
  on_ = true;
  period_ = command.period;
  scenario_ = static_cast<uint8_t>(command.scenario);
  counter_ = 0;
  // INT64_MIN matches no slot, so the first Produce after a start emits.
  lastSlot_ = INT64_MIN;
  return result;
}

void BoardAtl::Reset() {
  on_ = false;
  counter_ = 0;
  lastSlot_ = INT64_MIN;
}

void BoardAtl::Produce(double epochSeconds, std::string& out) {
  if (!on_) return;
  // On a whole-millisecond grid, as the other periodic outputs.
  const int64_t periodMs = std::max<int64_t>(1, std::llround(period_ * 1000.0));
  const int64_t nowMs = std::llround(epochSeconds * 1000.0);
  const int64_t slot = nowMs / periodMs;
  // Only the last slot is kept: skipped slots give one block, and any other slot, earlier ones
  // included, gives one.
  if (slot == lastSlot_) return;
  lastSlot_ = slot;
  const auto towMs = static_cast<uint32_t>(nowMs % 604800000);
  AppendAtlBlock(counter_++, towMs, scenario_, out);
}

}  // namespace sim
