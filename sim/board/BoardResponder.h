// The GNSS board's command channel as the board simulator plays it: what the
// board answers to each line it receives on its serial line, and what it
// announces when it gets power.
//
// Lines are sentences "$<body>[*HH]" without their CR LF. A checksum, when
// present, is the exclusive OR of the body's characters as two hexadecimal
// digits (either case) and must close the line; a wrong or malformed one is
// answered "$PQRVR,NAK*3F". What the board answers is one table of
// {sentence prefix, handler}, the first matching row wins, and a prefix
// matches only up to a field boundary ("$PQRVQ,RID" does not match
// "$PQRVQ,RIDX"). Lines that are not sentences, and the board's own replies
// ("$PQRVR", which an echoing line would send back), are never answered.
//
// The board answers only while it is powered and awake: "$PQRVS,PWR,OFF" is
// acknowledged and then puts it to sleep until its power is applied again. A
// reset ("$PQRVS,RST", "$PQRVS,INI,...") is acknowledged and the board
// restarts at once, announcing "$PWTLGO" as at power-on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sim {

// How the board answers, for tests: normally, never, or NAK to everything.
enum class BoardAnswerMode : uint8_t { kNormal, kSilent, kNak };

// What the board reports in its RID reply: the receiver keeps type (at most 4
// characters, beginning "GNSS" for a GNSS board), name (at most 12, its first
// letter giving the board family: 'G' the main board) and version (at most 9).
struct BoardIdentity {
  std::string_view type = "GNSS";
  std::string_view name = "G5SIM";
  std::string_view version = "1.00";
};

inline constexpr std::string_view kBoardStartSentence = "$PWTLGO\r\n";
inline constexpr std::string_view kBoardAck = "$PQRVR,ACK*32\r\n";
inline constexpr std::string_view kBoardNak = "$PQRVR,NAK*3F\r\n";

// The exclusive OR of every character of a sentence body (without "$" and "*").
uint8_t SentenceChecksum(std::string_view body);

// "$" + body + "*HH\r\n".
std::string FramedSentence(std::string_view body);

class BoardResponder {
 public:
  // kSilent starts the board silent (SetSilent(false) ends it).
  explicit BoardResponder(BoardAnswerMode mode = BoardAnswerMode::kNormal, BoardIdentity identity = {})
      : nak_(mode == BoardAnswerMode::kNak), silent_(mode == BoardAnswerMode::kSilent), identity_(identity) {}

  // Power applied: the board (re)starts awake and announces itself in `out`.
  void PowerOn(std::string& out);
  // Power removed: the board answers nothing until the next PowerOn.
  void PowerOff();

  // Silence on top of the answer mode (the test control channel): a silent
  // board neither answers nor announces.
  void SetSilent(bool silent) { silent_ = silent; }

  bool Powered() const { return powered_; }
  bool Asleep() const { return asleep_; }
  bool Silent() const { return silent_; }

  // Handles one received line (CR LF already removed) and appends the answer,
  // if any, to `out`.
  void OnLine(std::string_view line, std::string& out);

 private:
  using Handler = void (BoardResponder::*)(std::string_view sentence, std::string& out);
  struct Sentence {
    std::string_view prefix;  // "$" and the leading fields
    Handler handler;
  };
  static const Sentence kSentences[];

  void AnswerAck(std::string_view sentence, std::string& out);
  void AnswerNak(std::string_view sentence, std::string& out);
  void AnswerRid(std::string_view sentence, std::string& out);
  void AnswerPowerOff(std::string_view sentence, std::string& out);
  void AnswerReset(std::string_view sentence, std::string& out);

  bool nak_;
  bool silent_;
  BoardIdentity identity_;
  bool powered_ = false;
  bool asleep_ = false;  // after "$PQRVS,PWR,OFF", until power is applied again
};

// Cuts received bytes into lines at CR or LF (empty lines are skipped). A
// line longer than kMaxLine is cut to its first kMaxLine bytes and marked.
class LineAssembler {
 public:
  static constexpr std::size_t kMaxLine = 512;

  struct Line {
    std::string_view text;
    bool overlong = false;
  };

  // Takes bytes; then call Next until it answers nothing.
  void Feed(std::span<const char> bytes);
  // The next complete line; its text stays valid until the next call.
  std::optional<Line> Next();

 private:
  std::string input_;        // bytes fed and not yet looked at
  std::size_t next_ = 0;     // the first of them
  std::string line_;         // the line being cut (at most kMaxLine bytes)
  bool overlong_ = false;    // line_ lost bytes beyond kMaxLine
  bool returned_ = false;    // line_ was handed out and is to be cleared
};

}  // namespace sim
