/*
 * Writes and reads the transcript's one-line entries: escaping makes a received line printable, a
 * line is built from a time, a kind tag and text, and the parser splits such a line back so that a
 * whole transcript can be reduced to its rx texts. The three tags below are the only ones written
 * or accepted.
 */
#include "sim/board/BoardTranscript.h"

#include <algorithm>
#include <charconv>

namespace sim {

namespace {

constexpr std::string_view kReceivedTag = "rx";
constexpr std::string_view kPowerTag = "power";
constexpr std::string_view kSaidTag = "said";

// Every kind other than power or said, kReceived included, maps to the rx tag.
std::string_view Tag(TranscriptKind kind) {
  switch (kind) {
    case TranscriptKind::kPower:
      return kPowerTag;
    case TranscriptKind::kSaid:
      return kSaidTag;
    case TranscriptKind::kReceived:
      break;
  }
  return kReceivedTag;
}

}  // namespace

std::string EscapeLine(std::string_view line) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(line.size());
  for (char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    // Only bytes 0x20 to 0x7E other than the backslash stay as they are; escaping the backslash
    // means each backslash in the output starts an escape. For example, CR (0x0D) becomes \x0d, in
    // lowercase hex.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += c;
    } else {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0x0F];
    }
  }
  return text;
}

std::string TranscriptLine(int64_t ms, TranscriptKind kind, std::string_view text) {
  // The text is appended unchanged; a received line must already have gone through EscapeLine.
  std::string line = std::to_string(ms);
  line += ' ';
  line += Tag(kind);
  line += ' ';
  line += text;
  line += '\n';
  return line;
}

std::optional<TranscriptEntry> ParseTranscriptLine(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  TranscriptEntry entry;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), entry.ms);
  // from_chars takes no sign or leading space, and a negative time is refused. For example, "312
  // rx $PQRVQ,RID" gives ms 312, tag rx and text "$PQRVQ,RID".
  if (ec != std::errc() || end == line.data() || entry.ms < 0) return std::nullopt;
  line.remove_prefix(static_cast<std::size_t>(end - line.data()));
  if (!line.starts_with(' ')) return std::nullopt;
  line.remove_prefix(1);
  const std::size_t space = line.find(' ');
  // A tag must be followed by a space, so "0 power" is refused while "0 power " parses with empty
  // text.
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view tag = line.substr(0, space);
  if (tag == kReceivedTag) {
    entry.kind = TranscriptKind::kReceived;
  } else if (tag == kPowerTag) {
    entry.kind = TranscriptKind::kPower;
  } else if (tag == kSaidTag) {
    entry.kind = TranscriptKind::kSaid;
  } else {
    return std::nullopt;
  }
  // The text is everything after the tag's space, spaces included.
  entry.text = std::string(line.substr(space + 1));
  return entry;
}

std::vector<std::string> ReceivedLines(std::string_view transcript) {
  std::vector<std::string> lines;
  while (!transcript.empty()) {
    // The last line may lack its LF: find gives npos and min turns it into the remaining size.
    const std::size_t lf = std::min(transcript.find('\n'), transcript.size());
    const auto entry = ParseTranscriptLine(transcript.substr(0, lf));
    // Lines that do not parse are skipped without notice.
    if (entry && entry->kind == TranscriptKind::kReceived) lines.push_back(entry->text);
    // min keeps the prefix removal in range when the final line had no LF.
    transcript.remove_prefix(std::min(lf + 1, transcript.size()));
  }
  return lines;
}

}  // namespace sim
