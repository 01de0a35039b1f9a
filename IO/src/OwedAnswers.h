// The answers a GNSS board owes, in the order it owes them, and the commands
// that wait for one of them.
//
// The board answers every "$PQRVS" set it reads with "$PQRVR,ACK" or
// "$PQRVR,NAK", and every query with its reply or "$PQRVR,NAK", one after the
// other in the order it read them; no answer names the sentence it answers.
// So the answer to a command's sentence can only be told from the answers
// owed to other sentences by counting: every byte written to the board's
// line, whoever writes it, goes through Record as it goes to the line, which
// reads it as the board does (BoardLineReader) and keeps one entry for each
// sentence that owes an answer; every answer that comes back takes the entry
// it belongs to off the front.
//
// How the board reads its line: a sentence starts at each '$', wherever it
// falls in a write, and runs to its CR or LF across writes; a '$' before that
// end starts a new sentence and the unfinished one is dropped unanswered;
// bytes outside a sentence are no sentence. Of the sentences read:
// - "$PQRVR" ones owe nothing;
// - one whose checksum is wrong (or malformed) owes the refusal;
// - "$PQRVS" sets owe ACK or NAK; "$PQRVQ" queries owe their reply or NAK;
// - "$PQRVQ,RIO", whose reply is not known, and a sentence longer than the
//   board reads (kMaxSentence), may or may not be answered;
// - any other sentence owes nothing.
//
// What answers a query: "$PQRVR,<KEY>,..." (text, binary, or a reply the
// board port drops) for "$PQRVQ,<KEY>", but the almanac query "$PQRVQ,ALM",
// which the board answers with its "$GPALM" sentences, and the table queries
// "$PQRVQ,ANP" and "$PQRVQ,RCP", which it answers with its lists (their
// first size announcement); QueryAnsweredBy tells the reply.
//
// Matching, in the order the answers come:
// - An ACK answers the oldest owed set: a query ahead of it lost its reply
//   (the board answered it before the ACK, or never).
// - A NAK answers the oldest owed entry of either kind.
// - A reply answers the oldest owed entry when that is a query of its key;
//   any other reply is nobody's (the board's periodic time tags and almanacs
//   look the same).
// - An answer while nothing (or, for an ACK, no set) is owed is nobody's.
// - A sentence that may be answered is settled by the first answer that
//   shows whether it was: its own reply, an ACK after a query (never a
//   query's answer), a reply to the query after it, or an ACK or NAK while
//   nothing else is owed. Any other answer with other entries owed cannot
//   tell: it goes to the next entry, and the entries owed then are
//   uncertain.
// - An entry written more than kLifetimeMs ago is overdue: its answer was
//   lost or is late, and a late one would fall on the entry after it. So it
//   goes (before any answer is matched and any entry recorded), and the
//   entries owed then are uncertain.
// - A board that restarts, or whose power or line changes, owes nothing.
//
// A command that waits (CGNSSAnswerWaiter, written with its sentence, which
// then carries it) is told the answer its own entry takes: a NAK at once (a
// refusal stores nothing); an ACK at once when nothing was owed as its
// sentence was written, or else once the sentences owed when the ACK came
// are answered too, none lost. For an answer the board lost without a word
// shifts every later answer onto the entry before its own, and only shows
// as the last entry left unanswered: a refused command after a lost answer
// takes the ACK of the sentence written after it, and the sentence after
// that one then waits in vain. What is written after the ACK came never
// delays it. An uncertain entry's waiter is told nothing (its wait ends as
// one the board never answered); the entries written after those are
// counted as sure again. Sets and queries of
// one keyword written in a row without a waiter share one entry, so that a
// long paste fits; when even so more than kCapacity entries would be owed,
// the last entry takes every further sentence as an answer of any kind,
// its waiter untold (ACKs and NAKs still count one each).
//
// Fixed capacity, no allocation after construction. Thread-safe: writers
// record, the port's read task takes answers, waiters leave; each call holds
// one short lock, under which the waiters are told (and their tasks
// signalled). Recording in wire order is the caller's part: the stream
// records and writes under one lock of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

class cTask;
class CGNSSOwedAnswers;

// A command that waits for the board's answer to its own sentence. Given to
// the stream's write of the sentence (CGNSSStream::WriteAwaitedString), it
// rides on the sentence's entry; once the answer is surely the sentence's
// (CGNSSOwedAnswers), its result is set and its task, when it has one, gets
// event bit 1 (ACK) or 2 (NAK). Created and destroyed on the waiting task;
// it leaves the list when destroyed.
class CGNSSAnswerWaiter {
 public:
  enum class Result : uint8_t { kWaiting, kAck, kNak };

  explicit CGNSSAnswerWaiter(cTask* task) : m_task(task) {}
  ~CGNSSAnswerWaiter();
  CGNSSAnswerWaiter(const CGNSSAnswerWaiter&) = delete;
  CGNSSAnswerWaiter& operator=(const CGNSSAnswerWaiter&) = delete;

  cTask* Task() const { return m_task; }
  Result Answer() const { return m_result.load(std::memory_order_acquire); }
  // The owed-answer number of its sentence, 0 while it is not counted. The
  // numbers grow (wrapping) with every sentence any board port counts in
  // this process, those of one write in a row: a later sentence has the
  // larger number (a signed difference), also after a new list replaced the
  // last one.
  uint32_t Sequence() const { return m_sequence.load(std::memory_order_acquire); }

 private:
  friend class CGNSSOwedAnswers;

  cTask* const m_task;
  std::atomic<Result> m_result{Result::kWaiting};
  std::atomic<uint32_t> m_sequence{0};
  // The list it was recorded in; set on the waiting task by the write.
  CGNSSOwedAnswers* m_list = nullptr;
};

// Reads the bytes written to the board's line as the board reads them, one
// byte after the other across writes, and classifies each sentence it ends.
// Between sentences the board also reads corrections: an RTCM 3 frame
// (0xD3, its length) and a CMR or tunnel packet (STX, its length) are taken
// whole, a '$' inside them starts nothing, and so is a "$PQRVR,RPC," block;
// RTCM 2 bytes (64..127), line ends and NULs between them are nothing. Any
// other byte there begins a line of no meaning, up to its line end, in which
// only a '$' starts a sentence.
class CGNSSBoardLineReader {
 public:
  // What a sentence owes.
  enum class Owes : uint8_t { kNothing, kSet, kQuery, kMaybe };
  struct Sentence {
    Owes owes;
    std::string_view key;  // a query's keyword (valid until the next Take)
  };
  // Longest sentence the board reads (from '$', without its line end).
  static constexpr uint32_t kMaxSentence = 512;

  // Takes one byte; true when it ended a sentence, then `out` tells it.
  bool Take(char c, Sentence& out);
  void Reset() { *this = CGNSSBoardLineReader(); }

 private:
  enum class State : uint8_t { kIdle, kJunk, kSentence, kFrameHead, kFrame };
  static constexpr uint32_t kHead = 16;
  static constexpr uint32_t kFrameHeadSize = 13;

  void StartSentence();
  bool TakeInSentence(char c, Sentence& out);
  void TakeFrameHead(char c);
  // The whole length of the frame whose first bytes are held: 0 when more
  // are needed, -1 when they begin no frame.
  int32_t FrameLength() const;

  State m_state = State::kIdle;
  uint32_t m_length = 0;  // bytes since the '$'
  char m_head[kHead] = {};
  uint32_t m_star = 0;     // where the first '*' is, 0 for none
  uint8_t m_sum = 0;       // XOR of the bytes between '$' and '*'
  uint8_t m_given = 0;     // the checksum given after '*'
  uint32_t m_afterStar = 0;
  bool m_hexGood = true;   // the bytes after '*' were hex digits
  char m_key[8] = {};
  uint8_t m_frameHead[kFrameHeadSize] = {};
  uint32_t m_frameHeld = 0;
  uint32_t m_skip = 0;  // bytes of the frame still to come
};

class CGNSSOwedAnswers {
 public:
  // Entries (a run of sentences of one kind and key without a waiter shares one).
  static constexpr uint32_t kCapacity = 128;
  // Twice the 2000 ms that every command waiting for the board's answer waits.
  static constexpr int64_t kLifetimeMs = 4000;
  // Sentences written within this of a run's first join it.
  static constexpr int64_t kRunSpanMs = 100;

  enum class Answer : uint8_t { kAck, kNak };

  CGNSSOwedAnswers() = default;
  CGNSSOwedAnswers(const CGNSSOwedAnswers&) = delete;
  CGNSSOwedAnswers& operator=(const CGNSSOwedAnswers&) = delete;

  // Reads `bytes`, written to the line at nowMs, and records one entry for
  // each sentence they end that owes an answer; `waiter`, when given, waits
  // for the answer to the last of them (its Sequence is set). Returns the
  // sequence number of the last one recorded (0 when none was); `first`
  // gets the first one's.
  uint32_t Record(std::string_view bytes, int64_t nowMs, uint32_t* first = nullptr,
                  CGNSSAnswerWaiter* waiter = nullptr);
  // Only the first `sent` bytes of the last Record's `bytes` reached the
  // line: the sentences the rest ended owe nothing (their waiters stay
  // untold), and the line reads on from where those bytes ended. Called
  // right after that Record, under the same order.
  void Unsent(std::string_view bytes, size_t sent);
  // The board answered ACK or NAK at nowMs.
  void TakeAnswer(Answer answer, int64_t nowMs);
  // The board sent the reply that answers a query of `key` at nowMs
  // (QueryAnsweredBy).
  void TakeReply(std::string_view key, int64_t nowMs);
  // A line the board sent (a command line, an event, a dropped reply, a list
  // header): its ACK, NAK or reply is taken, anything else is nobody's.
  void TakeLine(std::string_view line, int64_t nowMs);
  // Nothing is owed any more, and the line reads afresh; the waiters stay
  // untold.
  void Forget();
  // The waiter is done (its destructor): it is told nothing from now on.
  void Leave(CGNSSAnswerWaiter& waiter);

  // Sentences owed.
  uint32_t OwedCount() const;
  // True while entries are owed whose answers cannot be told.
  bool Uncertain() const;

  // How many sentences of `text`, read from a fresh line, owe (or may owe)
  // an answer.
  static uint32_t CountSentences(std::string_view text);
  // The key of the query that a line the board sent answers, when it is a
  // reply: "RID" for "$PQRVR,RID,...", "ALM" for "$GPALM,...", "ANP" and "RCP"
  // for the first size announcements of its lists ("PREDEFINED ANTENNA LIST
  // (n)"); empty for anything else (an ACK or NAK among them).
  static std::string_view QueryAnsweredBy(std::string_view line);

 private:
  enum class Kind : uint8_t { kSet, kQuery, kMaybe, kAny };
  struct Entry {
    int64_t writtenMs = 0;
    uint32_t sequence = 0;  // of its first sentence
    uint32_t count = 0;     // sentences in the run
    Kind kind = Kind::kSet;
    char key[8] = {};  // a query's keyword, 1 to 7 characters
    CGNSSAnswerWaiter* waiter = nullptr;
    // Nothing was owed when it was written: its answer is the first to come.
    bool first = false;
  };
  // A waiter whose entry took an ACK while sentences written before that
  // were owed: told once they are answered, none lost.
  struct Pending {
    CGNSSAnswerWaiter* waiter;
    uint32_t through;  // the last sentence owed when the ACK came
  };

  // Under m_lock.
  Entry& At(uint32_t index) { return m_entries[(m_head + index) % kCapacity]; }
  const Entry& At(uint32_t index) const { return m_entries[(m_head + index) % kCapacity]; }
  void DropFront();
  void Expire(int64_t nowMs);
  void Push(Kind kind, std::string_view key, uint32_t sequence, int64_t nowMs, CGNSSAnswerWaiter* waiter);
  // The front sentence took `answer`.
  void Answered(Answer answer);
  // The entries owed now cannot be told.
  void MakeUncertain();
  bool Sure(uint32_t sequence) const;
  // A sentence that may be answered is at the front, and `answer` (or a
  // reply of `key`) came: whether it settles it (taken) or passes it.
  enum class Settle : uint8_t { kTaken, kPassed };
  Settle SettleMaybe(bool isReply, std::string_view key);
  static void Tell(CGNSSAnswerWaiter& waiter, Answer answer);
  // The pending waiters whose sentences are all answered are told ACK;
  // with `lost`, every pending one is told nothing.
  void Confirm(bool lost);

  mutable std::mutex m_lock;
  Entry m_entries[kCapacity];
  uint32_t m_head = 0;
  uint32_t m_count = 0;  // entries
  uint32_t m_owed = 0;   // sentences
  // The entries up to this sequence number are uncertain; 0 for none.
  uint32_t m_uncertainThrough = 0;
  Pending m_pending[kCapacity] = {};
  uint32_t m_pendingCount = 0;
  CGNSSBoardLineReader m_reader;
  CGNSSBoardLineReader m_readerBefore;  // before the last Record
  uint32_t m_lastFirst = 0;             // the last Record's first sequence
};
