// Feeds arbitrary bytes to the board simulator's line handling and checks that
// the board only ever says what a board says, whatever it is sent.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "sim/board/BoardLists.h"
#include "sim/board/BoardResponder.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The next line of `answers` (with its CR LF), taken off the front; the
// answers always end with CR LF.
std::string_view TakeLine(std::string_view& answers) {
  const std::size_t end = answers.find("\r\n");
  Check(end != std::string_view::npos);
  const std::string_view line = answers.substr(0, end + 2);
  answers.remove_prefix(end + 2);
  return line;
}

// A number: an optional minus, digits and a point.
std::size_t NumberLength(std::string_view text) {
  std::size_t n = 0;
  if (n < text.size() && text[n] == '-') ++n;
  const std::size_t digits = n;
  while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
  Check(n > digits);
  return n;
}

// `count` numbers, each after one or more blanks, then CR LF.
void CheckNumbers(std::string_view text, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    Check(!text.empty() && text.front() == ' ');
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    text.remove_prefix(NumberLength(text));
  }
  Check(text == "\r\n");
}

// "<band> N:<mm> E:<mm> U:<mm>" CR LF.
void CheckOffsets(std::string_view line, std::string_view band) {
  Check(line.starts_with(band));
  line.remove_prefix(band.size());
  for (const std::string_view axis : {" N:", " E:", " U:"}) {
    Check(line.starts_with(axis));
    line.remove_prefix(axis.size());
    line.remove_prefix(NumberLength(line));
  }
  Check(line == "\r\n");
}

bool Header(std::string_view line, std::string_view list, std::size_t& count) {
  if (!line.starts_with(list) || !line.substr(list.size()).starts_with(" (")) return false;
  std::string_view digits = line.substr(list.size() + 2);
  Check(digits.ends_with(")\r\n"));
  digits.remove_suffix(3);
  Check(!digits.empty() && digits.size() < 4 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }));
  count = std::stoul(std::string(digits));
  return true;
}

// The name line of an entry: 1 to 31 characters.
void CheckName(std::string_view line, std::string_view end) {
  Check(line.ends_with(end));
  line.remove_suffix(end.size());
  Check(!line.empty() && line.size() <= 31);
}

// One list as the board sends it after "$PQRVQ,ANP" / "$PQRVQ,RCP": the
// predefined entries exactly as the board left the factory, then the user
// entries, each a block of the form the receiver reads, below 450 bytes (the
// longest block a receiver's port waits for).
void CheckList(std::string_view& answers, std::string_view kind, bool user, std::size_t count) {
  const std::string begin = "BEGIN " + std::string(kind) + "\r\n";
  const std::string end = "END " + std::string(kind) + "\r\n";
  static const std::string factory = sim::AntennaListText() + sim::ReceiverListText();
  for (std::size_t i = 0; i < count; ++i) {
    const char* const from = answers.data();
    Check(TakeLine(answers) == begin);
    if (kind == "ANTENNA") {
      CheckName(TakeLine(answers), "\r\n");
      CheckOffsets(TakeLine(answers), "L1");
      std::string_view line = TakeLine(answers);
      Check(line.starts_with("L1 PAE:"));
      CheckNumbers(line.substr(7), 19);
      CheckOffsets(TakeLine(answers), "L2");
      line = TakeLine(answers);
      Check(line.starts_with("L2 PAE:"));
      CheckNumbers(line.substr(7), 19);
    } else {
      CheckName(TakeLine(answers), ":\r\n");
      if (user) {
        for (const std::string_view label : {"L1 BIAS:", "L2 BIAS:"}) {
          const std::string_view line = TakeLine(answers);
          Check(line.starts_with(label));
          CheckNumbers(line.substr(label.size()), 15);
        }
      }
    }
    Check(TakeLine(answers) == end);
    const std::string_view block(from, static_cast<std::size_t>(answers.data() - from));
    Check(block.size() < 450);
    Check(user || factory.find(block) != std::string::npos);
  }
}

// Every answer line is an ACK, a NAK, the start sentence, a RID reply or a
// model list: the predefined one, then the user one.
void CheckAnswers(std::string_view answers) {
  Check(answers.empty() || answers.ends_with("\r\n"));
  while (!answers.empty()) {
    const std::string_view line = TakeLine(answers);
    if (line == sim::kBoardAck || line == sim::kBoardNak || line == sim::kBoardStartSentence ||
        line.starts_with("$PQRVR,RID,")) {
      continue;
    }
    std::size_t count = 0;
    bool found = false;
    for (const std::string_view kind : {"ANTENNA", "RECEIVER"}) {
      if (!Header(line, "PREDEFINED " + std::string(kind) + " LIST", count)) continue;
      CheckList(answers, kind, false, count);
      Check(Header(TakeLine(answers), "USER " + std::string(kind) + " LIST", count));
      CheckList(answers, kind, true, count);
      found = true;
    }
    Check(found);
  }
}

}  // namespace

// First byte: answer mode and feed chunk size; the rest is the line's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto mode = static_cast<sim::BoardAnswerMode>(data[0] % 3);
  const std::size_t chunk = 1 + (data[0] >> 2);
  sim::BoardResponder board(mode);
  sim::LineAssembler lines;
  std::string answers;
  board.PowerOn(answers);
  const auto* bytes = reinterpret_cast<const char*>(data + 1);
  for (std::size_t at = 0; at < size - 1; at += chunk) {
    const std::size_t n = std::min(chunk, size - 1 - at);
    lines.Feed(std::span<const char>(bytes + at, n));
    while (auto line = lines.Next()) {
      Check(line->text.size() <= sim::LineAssembler::kMaxLine);
      board.OnLine(line->text, answers);
    }
  }
  CheckAnswers(answers);
  return 0;
}
