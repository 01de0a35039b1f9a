#include "sim/board/BoardResponder.h"

namespace sim {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of one hexadecimal digit of either case, or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// True when `sentence` begins with `prefix` followed by its end or a comma.
bool MatchesPrefix(std::string_view sentence, std::string_view prefix) {
  if (!sentence.starts_with(prefix)) return false;
  return sentence.size() == prefix.size() || sentence[prefix.size()] == ',';
}

}  // namespace

uint8_t SentenceChecksum(std::string_view body) {
  uint8_t sum = 0;
  for (char c : body) sum = static_cast<uint8_t>(sum ^ static_cast<uint8_t>(c));
  return sum;
}

std::string FramedSentence(std::string_view body) {
  const uint8_t sum = SentenceChecksum(body);
  std::string text;
  text.reserve(body.size() + 6);
  text += '$';
  text += body;
  text += '*';
  text += kHexDigits[sum >> 4];
  text += kHexDigits[sum & 0x0F];
  text += "\r\n";
  return text;
}

// ------------------------------------------------------------------------
// What the board answers. Adding a sentence is one row; the first match wins,
// so a specific prefix stands above the general one.
const BoardResponder::Sentence BoardResponder::kSentences[] = {
    {"$PQRVQ,RID", &BoardResponder::AnswerRid},
    {"$PQRVS,PWR,OFF", &BoardResponder::AnswerPowerOff},
    {"$PQRVS,RST", &BoardResponder::AnswerReset},
    {"$PQRVS,INI", &BoardResponder::AnswerReset},
    {"$PQRVS", &BoardResponder::AnswerAck},
    {"$PQRVQ", &BoardResponder::AnswerNak},  // a query the board does not know
};

void BoardResponder::PowerOn(std::string& out) {
  powered_ = true;
  asleep_ = false;
  if (!Silent()) out += kBoardStartSentence;
}

void BoardResponder::PowerOff() {
  powered_ = false;
  asleep_ = false;
}

void BoardResponder::OnLine(std::string_view line, std::string& out) {
  if (!powered_ || asleep_ || Silent()) return;
  const std::size_t dollar = line.find('$');
  if (dollar == std::string_view::npos) return;
  std::string_view sentence = line.substr(dollar);
  if (MatchesPrefix(sentence, "$PQRVR")) return;

  const std::size_t star = sentence.find('*');
  if (star != std::string_view::npos) {
    const bool wellFormed = star + 3 == sentence.size() && HexValue(sentence[star + 1]) >= 0 &&
                            HexValue(sentence[star + 2]) >= 0;
    if (!wellFormed ||
        SentenceChecksum(sentence.substr(1, star - 1)) !=
            HexValue(sentence[star + 1]) * 16 + HexValue(sentence[star + 2])) {
      out += kBoardNak;
      return;
    }
    sentence = sentence.substr(0, star);
  }

  if (nak_) {
    out += kBoardNak;
    return;
  }
  for (const Sentence& row : kSentences) {
    if (MatchesPrefix(sentence, row.prefix)) {
      (this->*row.handler)(sentence, out);
      return;
    }
  }
}

void BoardResponder::AnswerAck(std::string_view, std::string& out) { out += kBoardAck; }

void BoardResponder::AnswerNak(std::string_view, std::string& out) { out += kBoardNak; }

void BoardResponder::AnswerRid(std::string_view, std::string& out) {
  std::string body = "PQRVR,RID,";
  body += identity_.type;
  body += ',';
  body += identity_.name;
  body += ',';
  body += identity_.version;
  out += FramedSentence(body);
}

void BoardResponder::AnswerPowerOff(std::string_view, std::string& out) {
  out += kBoardAck;
  asleep_ = true;
}

void BoardResponder::AnswerReset(std::string_view, std::string& out) {
  out += kBoardAck;
  PowerOn(out);
}

// ------------------------------------------------------------------------
void LineAssembler::Feed(std::span<const char> bytes) {
  if (next_ == input_.size()) {
    input_.clear();
    next_ = 0;
  }
  input_.append(bytes.data(), bytes.size());
}

std::optional<LineAssembler::Line> LineAssembler::Next() {
  if (returned_) {
    line_.clear();
    overlong_ = false;
    returned_ = false;
  }
  while (next_ < input_.size()) {
    const char c = input_[next_++];
    if (c == '\r' || c == '\n') {
      if (line_.empty() && !overlong_) continue;
      returned_ = true;
      return Line{line_, overlong_};
    }
    if (line_.size() < kMaxLine) {
      line_ += c;
    } else {
      overlong_ = true;
    }
  }
  input_.clear();
  next_ = 0;
  return std::nullopt;
}

}  // namespace sim
