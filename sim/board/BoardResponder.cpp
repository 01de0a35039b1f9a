/*
 * Simulates the board's command side: it turns controller lines into answers, kept settings and
 * output switches. Each line is first checked for power and sleep, then passed through the
 * script's hold, NAK, silent, late and start-sentence rules. It is then dispatched to the first
 * handler in the prefix table that matches. Accepted setting sentences are kept under a key from
 * SettingKey, together with the order of their last change. Start replays them in that order after
 * resetting the outputs. LineAssembler splits the incoming byte stream into lines at CR, LF or a
 * new '$'.
 */
#include "sim/board/BoardResponder.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "sim/board/BoardLists.h"

namespace sim {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of one hexadecimal digit of either case, or -1.
int HexValue(char c) {
  // '0' to '9', then 'A' to 'F' and 'a' to 'f', mapped to 0 to 15.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// True when `sentence` begins with `prefix` followed by its end or a comma.
bool MatchesPrefix(std::string_view sentence, std::string_view prefix) {
  // "$PQRVQ,RID" matches "$PQRVQ,RID" and "$PQRVQ,RID,1" but not "$PQRVQ,RIDX".
  if (!sentence.starts_with(prefix)) return false;
  return sentence.size() == prefix.size() || sentence[prefix.size()] == ',';
}

}  // namespace

uint8_t SentenceChecksum(std::string_view body) {
  uint8_t sum = 0;
  // XOR of every byte between '$' and '*', exclusive of both.
  for (char c : body) sum = static_cast<uint8_t>(sum ^ static_cast<uint8_t>(c));
  return sum;
}

std::string FramedSentence(std::string_view body) {
  const uint8_t sum = SentenceChecksum(body);
  std::string text;
  // The six extra bytes are '$', '*', two hex digits, CR and LF.
  text.reserve(body.size() + 6);
  text += '$';
  text += body;
  text += '*';
  text += kHexDigits[sum >> 4];
  text += kHexDigits[sum & 0x0F];
  text += "\r\n";
  return text;
}

uint32_t BaudFromCode(uint32_t code) {
  static constexpr uint32_t kBauds[] = {300,    600,    1200,   2400,   4800,    9600,    19200,   38400,
                                        57600,  115200, 230400, 460800, 921600,  1428571, 2500000, 5000000};
  // Index 9 gives 115200; any code from 16 upward also gives 115200.
  return code < std::size(kBauds) ? kBauds[code] : 115200;
}

// ------------------------------------------------------------------------
// What the board answers. Adding a sentence is one row; the first match wins,
// so a specific prefix stands above the general one.
const BoardResponder::Sentence BoardResponder::kSentences[] = {
    {"$PQRVQ,RID", &BoardResponder::AnswerRid},
    {"$PQRVQ,ANP", &BoardResponder::AnswerAntennas},
    {"$PQRVQ,RCP", &BoardResponder::AnswerReceivers},
    {"$PQRVQ,RIO", &BoardResponder::AnswerNothing},  // the board's reply is not known
    {"$PQRVQ,PTT", &BoardResponder::AnswerOutputQuery},
    {"$PQRVQ,ALM", &BoardResponder::AnswerOutputQuery},
    {"$PQRVS,PWR,OFF", &BoardResponder::AnswerPowerOff},
    {"$PQRVS,RST", &BoardResponder::AnswerReset},
    {"$PQRVS,ANP", &BoardResponder::AnswerAntennaEntry},
    {"$PQRVS,RCP", &BoardResponder::AnswerReceiverEntry},
    {"$PQRVS,INI", &BoardResponder::AnswerReset},
    {"$PQRVS,SPD", &BoardResponder::AnswerSpeed},
    {"$PQRVS", &BoardResponder::AnswerSet},
    {"$PQRVQ", &BoardResponder::AnswerNak},  // a query the board does not know
};

// Examples: "$PQRVS,KLP,PVT,A,ON,1" gives "KLP,PVT" and "$PQRVS,SPD,A,9" gives "SPD". The
// one-letter port is not 3 characters long, so it is not part of the key. ON and OFF forms of the
// same output share one key, so the later sentence replaces the earlier.
std::string BoardResponder::SettingKey(std::string_view sentence) {
  std::string_view body = sentence.substr(std::min(sentence.size(), std::string_view("$PQRVS,").size()));
  const std::size_t comma = body.find(',');
  std::string key(body.substr(0, comma));
  if (comma == std::string_view::npos) return key;
  body.remove_prefix(comma + 1);
  const std::string_view sub = body.substr(0, body.find(','));
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // A second field is part of the key only when it is three characters: an upper-case letter
  // followed by letters or digits, and not OFF.
  if (sub.size() == 3 && sub != "OFF" && upper(sub[0]) && (upper(sub[1]) || digit(sub[1])) &&
      (upper(sub[2]) || digit(sub[2]))) {
    key += ',';
    key += sub;
  }
  return key;
}

void BoardResponder::Start(bool factory, std::string& out) {
  // A reset or power-on wakes a board that was put to sleep by PWR,OFF.
  asleep_ = false;
  if (factory) ClearSettings();
  // The line speed goes back to unset until a new SPD for port A arrives.
  lineSpeed_.reset();
  if (outputs_ != nullptr) {
    // Outputs are reset and given factory defaults first, so the replayed settings act on a known
    // state.
    outputs_->Reset();
    outputs_->Defaults();
    // The kept output switches in force again, in the order they came.
    for (const std::string& key : changeOrder_) outputs_->Command(settings_.find(key)->second);
  }
  // Silent() also suppresses the start sentence.
  if (!Silent()) out += kBoardStartSentence;
}

void BoardResponder::ClearSettings() {
  // The version changes only when settings were actually dropped.
  if (!settings_.empty()) ++settingsVersion_;
  settings_.clear();
  changeOrder_.clear();
}

void BoardResponder::PowerOn(std::string& out) {
  // Held answers from before the power cut are discarded rather than sent later.
  DropHeld();  // a restarted board has forgotten what it was about to say
  powered_ = true;
  Start(false, out);
}

void BoardResponder::PowerOff() {
  DropHeld();
  powered_ = false;
  asleep_ = false;
  lineSpeed_.reset();
  if (outputs_ != nullptr) outputs_->Reset();
  // Stopping every output ("$PQRVS,OUT,ALL", the receiver's power-off
  // sequence) holds until the power goes: powered on again, the board starts
  // the outputs it keeps.
  if (const auto stop = settings_.find("OUT,ALL"); stop != settings_.end()) {
    // Only the stop-all setting is forgotten; every other kept setting returns at the next
    // power-on.
    settings_.erase(stop);
    std::erase(changeOrder_, std::string("OUT,ALL"));
    ++settingsVersion_;
  }
}

uint32_t BoardResponder::OnLine(std::string_view line, std::string& out) {
  // A board that is unpowered, asleep or silent answers nothing and keeps no hold state.
  if (!powered_ || asleep_ || Silent()) return 0;
  const std::size_t dollar = line.find('$');
  if (dollar == std::string_view::npos) return 0;
  // If there is no '*', the length underflows and substr takes the rest of the line.
  const std::string_view sentence = line.substr(dollar, line.find('*', dollar) - dollar);
  // A line that starts a hold is itself held: FollowHold returns false, but holding_ is then true.
  const bool released = FollowHold(sentence);
  if (!holding_ && !released) return AnswerLine(line, out);
  // Held answers keep their order: one that was to come late comes with the
  // others.
  AnswerLine(line, held_);
  // The releasing line's own answer goes into held_ first, then everything is flushed in arrival
  // order. A late rule's delay is not applied to held lines.
  if (released) {
    out += held_;
    held_.clear();
  }
  return 0;
}

bool BoardResponder::FollowHold(std::string_view sentence) {
  if (holding_) {
    // While holding, only the release prefix ends the hold; other hold rules are not checked.
    if (!MatchesPrefix(sentence, holdRelease_)) return false;
    holding_ = false;
    return true;
  }
  for (const ScriptRule& rule : script_) {
    if (rule.action != ScriptAction::kHold || !MatchesPrefix(sentence, rule.prefix)) continue;
    holding_ = true;
    holdRelease_ = rule.release;
    break;
  }
  return false;
}

void BoardResponder::DropHeld() {
  holding_ = false;
  held_.clear();
}

uint32_t BoardResponder::AnswerLine(std::string_view line, std::string& out) {
  const std::size_t dollar = line.find('$');
  if (dollar == std::string_view::npos) return 0;
  std::string_view sentence = line.substr(dollar);
  // The board's own reply sentences coming back on the line are ignored.
  if (MatchesPrefix(sentence, "$PQRVR")) return 0;

  const std::size_t star = sentence.find('*');
  if (star != std::string_view::npos) {
    // Exactly two hex digits must follow '*', so "*4A" passes and "*4A0" is refused with a NAK.
    const bool wellFormed = star + 3 == sentence.size() && HexValue(sentence[star + 1]) >= 0 &&
                            HexValue(sentence[star + 2]) >= 0;
    if (!wellFormed ||
        SentenceChecksum(sentence.substr(1, star - 1)) !=
            HexValue(sentence[star + 1]) * 16 + HexValue(sentence[star + 2])) {
      out += kBoardNak;
      return 0;
    }
    // A sentence without '*' is accepted unchecked; the checksum is stripped before matching, so
    // handlers never see it.
    sentence = sentence.substr(0, star);
  }

  for (const ScriptRule& rule : script_) {
    // Hold rules were already handled in FollowHold; the first other rule whose prefix matches
    // decides.
    if (rule.action == ScriptAction::kHold || !MatchesPrefix(sentence, rule.prefix)) continue;
    switch (rule.action) {
      case ScriptAction::kNak:
        out += kBoardNak;
        return 0;
      case ScriptAction::kSilent: {
        std::string lost;
        // The sentence still takes effect, such as settings and outputs, but its answer is thrown
        // away.
        Dispatch(sentence, lost);
        return 0;
      }
      case ScriptAction::kLate:
        Dispatch(sentence, out);
        // The answer is appended now, and the returned delay tells the caller how long to wait
        // before sending it.
        return rule.delayMs;
      case ScriptAction::kNoStart:
      case ScriptAction::kBadStart: {
        const std::size_t from = out.size();
        Dispatch(sentence, out);
        // Only text appended by this dispatch is searched, so an earlier start sentence already in
        // `out` is untouched.
        if (const std::size_t at = out.find(kBoardStartSentence, from); at != std::string::npos) {
          out.erase(at, kBoardStartSentence.size());
          if (rule.action == ScriptAction::kBadStart) out.insert(at, kBoardBadStartSentence);
        }
        return 0;
      }
      case ScriptAction::kHold: break;
    }
  }
  Dispatch(sentence, out);
  return 0;
}

void BoardResponder::Dispatch(std::string_view sentence, std::string& out) {
  // While nak_ is set, every sentence gets a NAK and no handler runs.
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

bool BoardResponder::Keep(std::string_view sentence) {
  std::string key = SettingKey(sentence);
  const auto at = settings_.find(key);
  if (at == settings_.end()) {
    // A new key is refused once the table is full, so the sentence gets a NAK. Replacing an
    // existing key is always accepted.
    if (settings_.size() >= kMaxSettings) return false;
    changeOrder_.push_back(key);
    settings_.emplace(std::move(key), std::string(sentence));
  } else {
    // Last changed, last applied at the next start (also when unchanged: the
    // board applies what it was sent last).
    const auto old = std::find(changeOrder_.begin(), changeOrder_.end(), key);
    // Moves the key to the end so that Start applies it last.
    std::rotate(old, old + 1, changeOrder_.end());
    // Resending the same sentence reorders the key but does not bump the version.
    if (at->second == sentence) return true;
    at->second = std::string(sentence);
  }
  ++settingsVersion_;
  return true;
}

void BoardResponder::AnswerSet(std::string_view sentence, std::string& out) {
  // A refused output command is not kept. Without outputs, every set sentence counts as not being
  // an output and is only kept.
  const OutputCommand result = outputs_ != nullptr ? outputs_->Command(sentence) : OutputCommand::kNotOutput;
  out += result != OutputCommand::kRefused && Keep(sentence) ? kBoardAck : kBoardNak;
}

void BoardResponder::AnswerNak(std::string_view, std::string& out) { out += kBoardNak; }

void BoardResponder::AnswerNothing(std::string_view, std::string&) {}

void BoardResponder::AnswerRid(std::string_view, std::string& out) {
  std::string body = "PQRVR,RID,";
  body += identity_.type;
  body += ',';
  body += identity_.name;
  body += ',';
  body += identity_.version;
  out += FramedSentence(body);
}

void BoardResponder::AnswerOutputQuery(std::string_view sentence, std::string& out) {
  // A NAK is returned when no outputs are attached or they decline the query.
  if (outputs_ == nullptr || !outputs_->Answer(sentence, out)) out += kBoardNak;
}

void BoardResponder::AnswerAntennas(std::string_view, std::string& out) { out += lists_.AntennaText(); }

void BoardResponder::AnswerReceivers(std::string_view, std::string& out) { out += lists_.ReceiverText(); }

void BoardResponder::AnswerAntennaEntry(std::string_view sentence, std::string& out) {
  // The list changes before Keep, and only a taken command is kept so that it is replayed at
  // start.
  out += lists_.AntennaCommand(sentence) && Keep(sentence) ? kBoardAck : kBoardNak;
}

void BoardResponder::AnswerReceiverEntry(std::string_view sentence, std::string& out) {
  out += lists_.ReceiverCommand(sentence) && Keep(sentence) ? kBoardAck : kBoardNak;
}

// "$PQRVS,SPD,<port letter>,<code 0..15>"
void BoardResponder::AnswerSpeed(std::string_view sentence, std::string& out) {
  std::string_view fields = sentence.substr(std::string_view("$PQRVS,SPD").size());
  uint32_t code = 0;
  // The rest after "$PQRVS,SPD" must be a comma, an upper-case port letter and a comma followed by
  // digits; ",A,9" is the shortest accepted form.
  const bool portOk = fields.size() >= 4 && fields[0] == ',' && fields[1] >= 'A' && fields[1] <= 'Z' && fields[2] == ',';
  const char port = portOk ? fields[1] : '\0';
  if (portOk) fields.remove_prefix(3);
  const auto [end, ec] = std::from_chars(fields.data(), fields.data() + fields.size(), code);
  // The code must fill the rest of the sentence; "9x" or "16" is refused.
  if (!portOk || ec != std::errc() || end != fields.data() + fields.size() || code > 15 || !Keep(sentence)) {
    out += kBoardNak;
    return;
  }
  out += kBoardAck;
  // Only port A changes the simulated line speed; "$PQRVS,SPD,A,9" sets 115200, while other ports
  // are only kept.
  if (port == 'A') lineSpeed_ = BaudFromCode(code);
}

void BoardResponder::AnswerPowerOff(std::string_view, std::string& out) {
  out += kBoardAck;
  // Asleep, OnLine ignores every line until PowerOn or a later Start clears the flag.
  asleep_ = true;
  if (outputs_ != nullptr) outputs_->Reset();
}

// "$PQRVS,INI,...,0" keeps the board's settings and outputs across the
// restart; every other reset restores its defaults.
void BoardResponder::AnswerReset(std::string_view sentence, std::string& out) {
  out += kBoardAck;
  const bool ini = MatchesPrefix(sentence, "$PQRVS,INI");
  const std::size_t comma = sentence.rfind(',');
  // The keep form requires INI with a last field of "0"; RST always restores the defaults.
  const bool keep = ini && comma != std::string_view::npos && sentence.substr(comma + 1) == "0";
  Start(!keep, out);
}

// ------------------------------------------------------------------------
void LineAssembler::Feed(std::span<const char> bytes) {
  // The buffer is emptied only when fully consumed, so unread bytes are never lost.
  if (next_ == input_.size()) {
    input_.clear();
    next_ = 0;
  }
  input_.append(bytes.data(), bytes.size());
}

std::optional<LineAssembler::Line> LineAssembler::Next() {
  // The previous Line refers to line_, so it is cleared only at the next call, after the caller
  // has used it.
  if (returned_) {
    line_.clear();
    overlong_ = false;
    returned_ = false;
  }
  while (next_ < input_.size()) {
    const char c = input_[next_++];
    if (c == '$' && (!line_.empty() || overlong_)) {
      // A sentence starts at every '$': what came before it is no sentence
      // of its own (junk, or one cut short), and the '$' begins the next line.
      --next_;
      // The third field marks a line that was cut off by a new '$' rather than ended by CR or LF.
      returned_ = true;
      return Line{line_, overlong_, true};
    }
    if (c == '\r' || c == '\n') {
      // Blank lines, including the LF of a CR LF pair, are skipped.
      if (line_.empty() && !overlong_) continue;
      returned_ = true;
      return Line{line_, overlong_};
    }
    // Characters beyond kMaxLine are dropped and the line is flagged as overlong.
    if (line_.size() < kMaxLine) {
      line_ += c;
    } else {
      overlong_ = true;
    }
  }
  // A partial line stays in line_ and continues with the next Feed.
  input_.clear();
  next_ = 0;
  return std::nullopt;
}

}  // namespace sim
