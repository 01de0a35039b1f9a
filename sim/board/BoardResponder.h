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
// restarts at once, announcing "$PWTLGO" as at power-on (a board that takes
// time to restart is scripted "late"). No description of
// the board gives INI's fields a meaning, so the simulator reads only the
// last one: 0 keeps the board's settings and outputs across the restart (the
// receiver sends "$PQRVS,INI,...,9,0" when it changes no configuration), any
// other value restores the defaults as "$PQRVS,RST" does.
//
// Settings. Every other "$PQRVS" sentence the board takes is kept, the last
// one per key, in the board's non-volatile memory: a power cycle (power
// removed and applied, or "$PQRVS,PWR,OFF" and power applied) keeps them and
// the board starts with them in force; a reset (RST, INI) forgets them all
// and restores the factory state. The key is the keyword, followed by ","
// and the second field when that is a sub-keyword: three characters, an
// upper-case letter then upper-case letters or digits, other than "OFF"
// ("$PQRVS,RAW,MPC,A,ON" is kept as "RAW,MPC", "$PQRVS,ELM,10" as "ELM").
//
// Replies beyond ACK and NAK: "$PQRVQ,RID" the identification; "$PQRVQ,ANP"
// and "$PQRVQ,RCP" the antenna and receiver lists (sim/board/BoardLists.h);
// "$PQRVS,ANP,PCO|ED1|ED2|DEL,..." and "$PQRVS,RCP,GB1|GB2|DEL,..." change
// the user lists, which a reset or power cycle keeps (NAK when refused);
// "$PQRVQ,RIO" nothing at all; "$PQRVQ,PTT" the data outputs' time tag
// (BoardOutputs::Answer; NAK without data outputs); "$PQRVQ,ALM" the almanac
// series, likewise. "$PQRVS,SPD,<port>,<code>" (code 0..15) is
// acknowledged at the old speed; port A's new speed is then left for the
// caller to apply (TakeLineSpeed).
//
// Data outputs. A BoardOutputs attached to the board sees every "$PQRVS"
// sentence first; the ones it refuses are answered NAK and not kept. It is
// reset (every output off) whenever the board starts, sleeps or loses power.
// At every start it then takes the board's factory outputs
// (BoardOutputs::Defaults) and, after a power-on, the kept settings again in
// the order they were last changed, so that a power cycle restores the
// outputs the receiver had switched and a reset the factory ones.
//
// Scripted answers (sim/board/BoardScript.h) stand before all of this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/BoardLists.h"
#include "sim/board/BoardScript.h"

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
// The start sentence garbled on the line: its checksum ("*17" is right) is wrong.
inline constexpr std::string_view kBoardBadStartSentence = "$PWTLGO*1F\r\n";
inline constexpr std::string_view kBoardAck = "$PQRVR,ACK*32\r\n";
inline constexpr std::string_view kBoardNak = "$PQRVR,NAK*3F\r\n";

// The exclusive OR of every character of a sentence body (without "$" and "*").
uint8_t SentenceChecksum(std::string_view body);

// "$" + body + "*HH\r\n".
std::string FramedSentence(std::string_view body);

// What a data output source makes of a "$PQRVS" sentence.
enum class OutputCommand : uint8_t {
  kApplied,    // one of its commands, taken
  kRefused,    // one of its commands, malformed: the board answers NAK
  kNotOutput,  // not one of its commands
};

class BoardOutputs {
 public:
  virtual ~BoardOutputs() = default;
  virtual OutputCommand Command(std::string_view sentence) = 0;
  // Answers a "$PQRVQ" query that belongs to the outputs into `out`; false
  // when it is not one of theirs (the board then answers NAK).
  virtual bool Answer(std::string_view /*query*/, std::string& /*out*/) { return false; }
  // Every output off.
  virtual void Reset() = 0;
  // The board's default outputs, switched on after Reset at every start.
  virtual void Defaults() {}
};

// The line speed of a baud-rate code 0..15 (the receiver's table: 9 is 115200).
uint32_t BaudFromCode(uint32_t code);

class BoardResponder {
 public:
  static constexpr std::size_t kMaxSettings = 512;

  // kSilent starts the board silent (SetSilent(false) ends it).
  explicit BoardResponder(BoardAnswerMode mode = BoardAnswerMode::kNormal, BoardIdentity identity = {})
      : nak_(mode == BoardAnswerMode::kNak), silent_(mode == BoardAnswerMode::kSilent), identity_(identity) {}

  // Power applied: the board (re)starts awake with its kept settings and
  // announces itself in `out`.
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
  // if any, to `out`. The result is how long the answer is to be held back
  // (ms; 0 sends it at once). While a scripted hold runs, the answer is kept
  // instead, and the releasing sentence's answer comes behind every one kept.
  uint32_t OnLine(std::string_view line, std::string& out);
  // A scripted hold keeps the answers back.
  bool Holding() const { return holding_; }

  void SetScript(std::vector<ScriptRule> rules) { script_ = std::move(rules); }
  // The data outputs (may be null); they must outlive the board.
  void SetOutputs(BoardOutputs* outputs) { outputs_ = outputs; }

  // The settings kept since the board was last reset (or made): key ->
  // sentence as received (without its checksum).
  const std::map<std::string, std::string, std::less<>>& Settings() const { return settings_; }
  // Counts every change of the settings (a reset that clears them included).
  uint64_t SettingsVersion() const { return settingsVersion_; }

  // A speed port A is to change to (baud), once, after an accepted SPD.
  std::optional<uint32_t> TakeLineSpeed() {
    auto speed = lineSpeed_;
    lineSpeed_.reset();
    return speed;
  }

  // The settings key of a "$PQRVS" sentence (without checksum).
  static std::string SettingKey(std::string_view sentence);

 private:
  using Handler = void (BoardResponder::*)(std::string_view sentence, std::string& out);
  struct Sentence {
    std::string_view prefix;  // "$" and the leading fields
    Handler handler;
  };
  static const Sentence kSentences[];

  void AnswerSet(std::string_view sentence, std::string& out);
  void AnswerNak(std::string_view sentence, std::string& out);
  void AnswerNothing(std::string_view sentence, std::string& out);
  void AnswerRid(std::string_view sentence, std::string& out);
  void AnswerOutputQuery(std::string_view sentence, std::string& out);
  void AnswerAntennas(std::string_view sentence, std::string& out);
  void AnswerReceivers(std::string_view sentence, std::string& out);
  void AnswerAntennaEntry(std::string_view sentence, std::string& out);
  void AnswerReceiverEntry(std::string_view sentence, std::string& out);
  void AnswerSpeed(std::string_view sentence, std::string& out);
  void AnswerPowerOff(std::string_view sentence, std::string& out);
  void AnswerReset(std::string_view sentence, std::string& out);

  // The answer to one line, as OnLine gives it without a hold.
  uint32_t AnswerLine(std::string_view line, std::string& out);
  // Starts a scripted hold when `sentence` matches a hold rule; ends it when
  // it matches the running hold's release: true then.
  bool FollowHold(std::string_view sentence);
  void DropHeld();
  // Runs the table for a checked sentence.
  void Dispatch(std::string_view sentence, std::string& out);
  // Keeps a taken setting: false (nothing kept) when the table is full.
  bool Keep(std::string_view sentence);
  // Restarts the board; `factory` forgets the kept settings (a reset).
  void Start(bool factory, std::string& out);
  void ClearSettings();

  bool nak_;
  bool silent_;
  BoardIdentity identity_;
  bool powered_ = false;
  bool asleep_ = false;  // after "$PQRVS,PWR,OFF", until power is applied again
  std::vector<ScriptRule> script_;
  bool holding_ = false;     // a hold rule keeps the answers back
  std::string holdRelease_;  // the prefix that ends it
  std::string held_;         // the answers kept, in order
  BoardOutputs* outputs_ = nullptr;
  std::map<std::string, std::string, std::less<>> settings_;
  std::vector<std::string> changeOrder_;  // the keys of settings_, the last changed last
  uint64_t settingsVersion_ = 0;
  std::optional<uint32_t> lineSpeed_;
  BoardModelLists lists_;  // the user entries outlive resets and power cycles
};

// Cuts received bytes into lines at CR or LF (empty lines are skipped), and
// before every '$': the board starts a sentence at each '$', wherever it
// falls, so what came before it on its line is handed out as a cut line,
// which is no sentence (bytes before a sentence, or a sentence that a '$'
// cut short). A line longer than kMaxLine is cut to its first kMaxLine bytes
// and marked.
class LineAssembler {
 public:
  static constexpr std::size_t kMaxLine = 512;

  struct Line {
    std::string_view text;
    bool overlong = false;
    bool cut = false;  // ended by the '$' of the next line: never answered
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
