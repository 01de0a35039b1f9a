/*
 * Reads a board script one line at a time. Blank lines and lines starting '#' are skipped.
 * "output" lines add OutputFault entries, "loader" lines go to the loader's fault reader, and
 * every other line is parsed into a ScriptRule: a prefix, an action and the action's argument. The
 * first bad line ends the read, names its line number in `error` and leaves `rules` empty.
 */
#include "sim/board/BoardScript.h"

#include <algorithm>
#include <charconv>

namespace sim {

namespace {

// The next blank-separated word of `line`, removed from it.
std::string_view NextWord(std::string_view& line) {
  // If only blanks remain, the line is emptied and an empty word is returned; callers take that to
  // mean no more words.
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  // find_first_of gives npos when the word runs to the end of the line; min turns that into the
  // rest of the line.
  const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
  const std::string_view word = line.substr(0, end);
  line.remove_prefix(end);
  return word;
}

// Why `prefix` cannot stand as a sentence prefix, or nullptr.
const char* BadPrefix(std::string_view prefix) {
  if (!prefix.starts_with('$') || prefix.size() < 2) return "the prefix must be a sentence starting with '$'";
  // Refused only when the first ',' or '*' is the last character, as in "$PQRVS,".
  if (prefix.find_first_of(",*") == prefix.size() - 1) return "the prefix ends inside a field separator";
  return nullptr;
}

// Why the rule is bad, or nullptr.
const char* ParseRule(std::string_view line, ScriptRule& rule) {
  const std::string_view prefix = NextWord(line);
  const std::string_view action = NextWord(line);
  // Both words are taken before the prefix is checked, so a bad prefix is reported ahead of a bad
  // action.
  if (const char* why = BadPrefix(prefix)) return why;
  rule.prefix = std::string(prefix);
  if (action == "nak") {
    rule.action = ScriptAction::kNak;
  } else if (action == "silent") {
    rule.action = ScriptAction::kSilent;
  } else if (action == "nostart") {
    rule.action = ScriptAction::kNoStart;
  } else if (action == "badstart") {
    rule.action = ScriptAction::kBadStart;
  } else if (action == "late") {
    rule.action = ScriptAction::kLate;
    const std::string_view ms = NextWord(line);
    const auto [end, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), rule.delayMs);
    // All of the text must be digits: "late 10ms" stops at 'm' and is refused, and "late 70000"
    // parses but is above kMaxScriptDelayMs.
    if (ms.empty() || ec != std::errc() || end != ms.data() + ms.size() || rule.delayMs > kMaxScriptDelayMs) {
      return "late needs a delay of 0 to 60000 ms";
    }
  } else if (action == "hold") {
    rule.action = ScriptAction::kHold;
    const std::string_view release = NextWord(line);
    if (BadPrefix(release) != nullptr) return "hold needs the prefix of the sentence that releases the answers";
    rule.release = std::string(release);
  } else {
    return "the action must be nak, silent, nostart, badstart, late <ms> or hold <prefix>";
  }
  // A word left over, as in "$PQRVS,RST nak x", refuses the line.
  if (!NextWord(line).empty()) return "text after the rule";
  return nullptr;
}

}  // namespace

bool ParseBoardScript(std::string_view text, std::vector<ScriptRule>& rules, std::string& error,
                      loadersim::LoaderFaults* loader, std::vector<OutputFault>* outputs) {
  rules.clear();
  std::size_t number = 0;
  while (!text.empty()) {
    // The last line may lack '\n': npos is clamped to the size, and the next line then empties
    // `text`.
    const std::size_t lf = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(std::min(lf + 1, text.size()));
    // Every line is counted, blank and comment lines included, so the number in an error matches
    // the file.
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    std::string_view rest = line;
    const std::string_view keyword = NextWord(rest);
    if (keyword == "output") {
      static constexpr std::string_view kKelp[] = {"PVT", "STA", "MES", "RNX", "DAT", "NAV", "EVT"};
      const std::string_view name = NextWord(rest);
      const std::string_view fault = NextWord(rest);
      const bool known = std::find(std::begin(kKelp), std::end(kKelp), name) != std::end(kKelp);
      // noattitude is accepted for PVT only; crc and cut are accepted for every name in kKelp.
      const bool noAttitude = name == "PVT" && fault == "noattitude";
      if (outputs == nullptr || !known || (fault != "crc" && fault != "cut" && !noAttitude) ||
          !NextWord(rest).empty()) {
        error = "line " + std::to_string(number) + ": " +
                (outputs == nullptr ? std::string("no outputs here") : "bad output fault: " + std::string(line));
        rules.clear();
        if (outputs != nullptr) outputs->clear();
        return false;
      }
      outputs->push_back({std::string(name), fault == "crc", fault == "cut", noAttitude});
      continue;
    }
    if (keyword == "loader") {
      std::string loaderError;
      if (loader == nullptr || !loadersim::ReadFaultScript(std::string(rest), loader, &loaderError)) {
        error = "line " + std::to_string(number) + ": " +
                (loader == nullptr ? std::string("no loader here") : "bad loader switch:" + std::string(rest));
        rules.clear();
        return false;
      }
      continue;
    }
    ScriptRule rule;
    const char* why = ParseRule(line, rule);
    // The limit is checked after parsing, so a 257th line that is itself bad reports its own
    // fault.
    if (why == nullptr && rules.size() == kMaxScriptRules) why = "more than 256 rules";
    if (why != nullptr) {
      error = "line " + std::to_string(number) + ": " + why;
      rules.clear();
      return false;
    }
    rules.push_back(std::move(rule));
  }
  return true;
}

}  // namespace sim
