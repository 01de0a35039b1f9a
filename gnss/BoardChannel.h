// Writing board sentences: everything the configuration sequence and the
// output switches send to the board goes through here, as one "$PQRVS" or
// "$PQRVQ" sentence closed by CR LF, written to port 'G' and followed by a
// pause (50 ms unless a caller names another). The pause runs on the
// service clock; tests install their own pacer to record it exactly.
//
// Texts taken from the store (site name, message, antenna and receiver names)
// are checked before they go into a sentence: a text holding a comma, a
// quote, a '*', CR or LF would add fields or sentences, so such a sentence is
// not sent and a log line says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// The usual pause after a board sentence, in milliseconds.
inline constexpr uint32_t kBoardSentencePauseMs = 50;
// The work buffer of one sentence.
inline constexpr uint32_t kBoardSentenceSize = 4096;

// ---- the order of the values on the board line ---------------------------
//
// What tq5 sends the board on its own (the configuration run, the moved
// base position of a height change, the tables) takes each value as it
// stands in the store when its sentence goes on the wire, never an older
// one than a user's setting already sent or stored:
// - Every sentence of this channel, and every acknowledged command
//   (gnss/BoardControl.h), is written in the board line's turn. A writer
//   that reads stored values into its sentences holds the turn from the
//   read to the write; a command stores its value before its sentence goes
//   out. So a value read in a turn reaches the line before any newer one.
// - The configuration run holds the turn for the whole run but for its
//   pauses (BoardPause gives the turn up while it pauses): the users'
//   sentences go between two of its sentences, and each of its values is
//   read after the pause before its sentence.
// - A setting that is stored only once the board has taken it (the base
//   position) is under way from before its sentence goes out until it is
//   stored or refused (CGNSSBoardSettingUnderWay). A writer that sends such
//   a value on its own, or moves it, first waits in its turn until none is
//   under way (WaitBoardSettingsSettled): it then reads the newest value the
//   board took, and no new one goes out before its own.
// The turn nests on one thread. Waiting for it, or for the settings, gives
// way to the service's stop, and ends after a bound (logged): a writer that
// reads stored values into its sentences then refuses or sends nothing,
// rather than send them out of order; any other goes on without the turn.

// The board line's turn for the scope (nested on one thread: free).
class CGNSSBoardTurn {
 public:
  CGNSSBoardTurn();
  ~CGNSSBoardTurn();
  CGNSSBoardTurn(const CGNSSBoardTurn&) = delete;
  CGNSSBoardTurn& operator=(const CGNSSBoardTurn&) = delete;
  // False when the wait for the turn gave way to the stop or ran out.
  bool Held() const { return m_held; }
  // Gives the turn up before the scope ends (nothing when not held).
  void Release();

 private:
  bool m_held = false;
};

// A setting stored once the board took it, under way for the scope. Made in
// the turn, before the sentence is written.
class CGNSSBoardSettingUnderWay {
 public:
  CGNSSBoardSettingUnderWay();
  ~CGNSSBoardSettingUnderWay();
  CGNSSBoardSettingUnderWay(const CGNSSBoardSettingUnderWay&) = delete;
  CGNSSBoardSettingUnderWay& operator=(const CGNSSBoardSettingUnderWay&) = delete;
};

// In the caller's turn: waits until no setting is under way. False when the
// wait gave way to the stop or ran out (logged): the caller then sends
// nothing, as what it would read may be older than what is under way.
bool WaitBoardSettingsSettled();

// The pause after a sentence, which ends at once when the service stops
// (runtime::PauseUnlessStopping), unless a test installs its
// own (null restores the clock's). Not thread-safe: install before use.
// The calling thread's turn of the board line is given up while it pauses
// and taken again after.
using BoardPacer = void (*)(uint32_t ms);
void SetBoardPacer(BoardPacer pacer);
void BoardPause(uint32_t ms);

// Writes `sentence` (already closed by CR LF) to port 'G' in the board
// line's turn and pauses pauseMs. False when port 'G' has no stream, or when the service's stop
// has begun and this task does not run it (nothing is written, no pause).
bool SendBoardSentence(const char* sentence, uint32_t pauseMs = kBoardSentencePauseMs);

// Formats a sentence (the format holds no CR LF: it is added) into a work
// buffer, sends it and pauses 50 ms. False when it does not fit or cannot be
// written.
bool SendBoardFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with its own pause after the sentence.
bool SendBoardFormatPause(uint32_t pauseMs, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats a sentence (CR LF added) into out; false when it does not fit.
bool FormatBoardSentence(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// True when the text can stand as one field of a board sentence (no comma,
// quote, '*', CR or LF). A null text counts as empty.
bool IsBoardFieldText(const char* text);

// True when every text is a valid field; otherwise writes the log line
// "Board command <keyword> not sent: <what> holds a separator" (the first
// offending text's description) and answers false.
struct BoardFieldText {
  const char* what;  // "site name", "antenna name", ...
  const char* text;
};
bool CheckBoardFields(const char* keyword, std::initializer_list<BoardFieldText> texts);
