// Feeds arbitrary bytes to the board simulator's line handling and checks that
// the board only ever says what a board says, whatever it is sent.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "sim/board/BoardLists.h"
#include "sim/board/BoardResponder.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Every answer line is an ACK, a NAK, the start sentence, a RID reply or a
// line of the model lists.
void CheckAnswers(std::string_view answers) {
  static const std::string lists = sim::AntennaListText() + sim::ReceiverListText();
  Check(answers.empty() || answers.ends_with("\r\n"));
  while (!answers.empty()) {
    const std::size_t end = answers.find("\r\n");
    Check(end != std::string_view::npos);
    const std::string_view line = answers.substr(0, end + 2);
    Check(line == sim::kBoardAck || line == sim::kBoardNak || line == sim::kBoardStartSentence ||
          line.starts_with("$PQRVR,RID,") || (!line.starts_with('$') && lists.find(line) != std::string::npos));
    answers.remove_prefix(end + 2);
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
