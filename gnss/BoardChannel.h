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

// The pause after a sentence, which ends at once when the service stops
// (runtime::PauseUnlessStopping), unless a test installs its
// own (null restores the clock's). Not thread-safe: install before use.
using BoardPacer = void (*)(uint32_t ms);
void SetBoardPacer(BoardPacer pacer);
void BoardPause(uint32_t ms);

// Writes `sentence` (already closed by CR LF) to port 'G' and pauses
// pauseMs. False when port 'G' has no stream, or when the service's stop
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
