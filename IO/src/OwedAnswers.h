// The answers a GNSS board owes, in the order it owes them.
//
// The board answers every "$PQRVS" set it reads with "$PQRVR,ACK" or
// "$PQRVR,NAK", and every "$PQRVQ,<KEY>" query with its own "$PQRVR,<KEY>,..."
// reply (or "$PQRVR,NAK" when it refuses it), one after the other in the
// order it read them; no answer names the sentence it answers. So a command
// that waits for its answer can only tell its own answer from one owed to an
// earlier sentence by counting: every sentence written to the board's port is
// recorded here as it goes to the line, and every answer that comes back takes
// the entry it belongs to off the front.
//
// - An ACK answers the oldest owed set; the queries ahead of it are gone (the
//   board answered them first, and their replies were lost).
// - A NAK answers the oldest owed entry of either kind.
// - A data reply "$PQRVR,<KEY>,..." answers the oldest owed query of that KEY
//   and ends the entries ahead of it.
// - An entry written more than kLifetimeMs ago is overdue: its answer was
//   lost, and it goes before any answer is matched (and before a new entry is
//   recorded, so that a board that answers nothing does not fill the list).
// - A board that restarts, or whose power or line changes, owes nothing.
//
// Fixed capacity, no allocation after construction. When the list is full
// the oldest entry goes, as if its answer were lost. Thread-safe: writers
// record, the port's read task takes answers; each call holds one short lock.
// Recording in wire order is the caller's part: the stream records and writes
// under one lock of its own.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

class CGNSSOwedAnswers {
 public:
  static constexpr uint32_t kCapacity = 128;
  // Twice the 2000 ms that every command waiting for the board's answer waits.
  static constexpr int64_t kLifetimeMs = 4000;

  // Never a sequence number: a waiter's mark until its sentence is counted.
  static constexpr uint32_t kNotCountedYet = 0xFFFFFFFF;

  enum class Answer : uint8_t { kAck, kNak };

  // What an ACK or NAK answered: the sequence number of its entry, or 0 when
  // no owed entry matched (an answer to something not counted).
  struct Match {
    uint32_t sequence = 0;
    explicit operator bool() const { return sequence != 0; }
  };

  // Records one entry per "$PQRVS" or "$PQRVQ" sentence that starts a line of
  // `text` (its start or after CR or LF), written at nowMs. Returns the
  // sequence number of the last one recorded (0 when the text holds none);
  // `first` gets the first one's.
  uint32_t Record(std::string_view text, int64_t nowMs, uint32_t* first = nullptr);
  // Takes back the entries from sequence `from` on (their bytes never reached
  // the line): only entries recorded last, still owed.
  void Withdraw(uint32_t from);
  // The board answered ACK or NAK at nowMs.
  Match TakeAnswer(Answer answer, int64_t nowMs);
  // The board sent a data reply with `key` at nowMs.
  void TakeReply(std::string_view key, int64_t nowMs);
  // Nothing is owed any more.
  void Forget();
  uint32_t OwedCount() const;

  // How many sentences of `text` Record would count.
  static uint32_t CountSentences(std::string_view text);

 private:
  enum class Kind : uint8_t { kSet, kQuery };
  struct Entry {
    int64_t writtenMs = 0;
    uint32_t sequence = 0;
    Kind kind = Kind::kSet;
    char key[8] = {};  // a query's keyword, 1 to 7 characters
  };

  // Under m_lock.
  const Entry& At(uint32_t index) const { return m_entries[(m_head + index) % kCapacity]; }
  void DropFront(uint32_t count);
  void DropOverdue(int64_t nowMs);
  void Push(Kind kind, std::string_view key, int64_t nowMs);

  mutable std::mutex m_lock;
  Entry m_entries[kCapacity];
  uint32_t m_head = 0;
  uint32_t m_count = 0;
  uint32_t m_nextSequence = 1;
};
