// The answers a GNSS board owes, in the order it owes them, and the commands
// that wait for one of them.
//
// The board answers every "$PQRVS" set it reads with "$PQRVR,ACK" or
// "$PQRVR,NAK", and every query with its reply or "$PQRVR,NAK", one after the
// other in the order it read them; no answer names the sentence it answers.
// So the answer to a command's sentence can only be told from the answers
// owed to other sentences by counting: every sentence written to the board's
// port is recorded here as it goes to the line (one entry each), and every
// answer that comes back takes the entry it belongs to off the front.
//
// What answers a query: "$PQRVR,<KEY>,..." for "$PQRVQ,<KEY>", but the
// almanac query "$PQRVQ,ALM", which the board answers with its "$GPALM"
// sentences, and the table queries "$PQRVQ,ANP" and "$PQRVQ,RCP", which it
// answers with its lists (their first size announcement). "$PQRVQ,RIO" is
// answered by nothing and owes nothing (QueryAnsweredBy tells the reply).
//
// - An ACK answers the oldest owed set: a query ahead of it lost its reply.
// - A NAK answers the oldest owed entry of either kind.
// - A reply answers the oldest owed entry when that is a query of its key;
//   any other reply is nobody's (the board's periodic time tags and almanacs
//   look the same).
// - An ACK or NAK while nothing (or, for an ACK, no set) is owed is nobody's.
// - An entry written more than kLifetimeMs ago is overdue: its answer was
//   lost, and it goes before any answer is matched (and before a new entry
//   is recorded).
// - A board that restarts, or whose power or line changes, owes nothing.
//
// The count only holds while no answer is lost: after a lost answer every
// later answer would be matched to the entry before its own. So a command
// that waits (CGNSSAnswerWaiter, written with its sentence, which then
// carries it) is told ACK only when the answer is surely its own: once its
// entry took an ACK and then every entry owed was answered, each by an
// answer of its kind, without an entry lost in between (an overdue entry, a
// query passed by an ACK, the list forgotten). Then the number of answers
// matches the number of sentences, and the answers fell where they belong.
// A loss before that leaves the waiter untold: its wait ends as one that the
// board never answered. A NAK that its entry took is told at once (a refusal
// never stores anything). When more than kCapacity entries would be owed the
// list has lost count: it counts nothing, and tells nobody, until
// kLifetimeMs after the last sentence written, when every answer owed has
// come or was lost.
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

class CGNSSOwedAnswers {
 public:
  static constexpr uint32_t kCapacity = 128;
  // Twice the 2000 ms that every command waiting for the board's answer waits.
  static constexpr int64_t kLifetimeMs = 4000;

  enum class Answer : uint8_t { kAck, kNak };

  CGNSSOwedAnswers() = default;
  CGNSSOwedAnswers(const CGNSSOwedAnswers&) = delete;
  CGNSSOwedAnswers& operator=(const CGNSSOwedAnswers&) = delete;

  // Records one entry per "$PQRVS" or "$PQRVQ" sentence owing an answer that
  // starts a line of `text` (its start or after CR or LF), written at nowMs;
  // `waiter`, when given, waits for the answer to the last of them (its
  // Sequence is set). Returns the sequence number of the last one recorded
  // (0 when none was: the text holds none, or the list has lost count);
  // `first` gets the first one's.
  uint32_t Record(std::string_view text, int64_t nowMs, uint32_t* first = nullptr,
                  CGNSSAnswerWaiter* waiter = nullptr);
  // Takes back the entries from sequence `from` on (their bytes never reached
  // the line): only entries recorded last, still owed. Their waiters stay
  // untold.
  void Withdraw(uint32_t from);
  // The board answered ACK or NAK at nowMs.
  void TakeAnswer(Answer answer, int64_t nowMs);
  // The board sent the reply that answers a query of `key` at nowMs
  // (QueryAnsweredBy).
  void TakeReply(std::string_view key, int64_t nowMs);
  // Nothing is owed any more; the waiters stay untold.
  void Forget();
  // The waiter is done (its destructor): it is told nothing from now on.
  void Leave(CGNSSAnswerWaiter& waiter);

  uint32_t OwedCount() const;
  // True while the list has lost count (more were owed than it holds).
  bool LostCount() const;

  // How many sentences of `text` Record would count.
  static uint32_t CountSentences(std::string_view text);
  // The key of the query that a line the board sent answers, when it is a
  // reply: "RID" for "$PQRVR,RID,...", "ALM" for "$GPALM,...", "ANP" and "RCP"
  // for the first size announcements of its lists ("PREDEFINED ANTENNA LIST
  // (n)"); empty for anything else (an ACK or NAK among them).
  static std::string_view QueryAnsweredBy(std::string_view line);

 private:
  enum class Kind : uint8_t { kSet, kQuery };
  struct Entry {
    int64_t writtenMs = 0;
    uint32_t sequence = 0;
    Kind kind = Kind::kSet;
    char key[8] = {};  // a query's keyword, 1 to 7 characters
    CGNSSAnswerWaiter* waiter = nullptr;
  };

  // Under m_lock.
  Entry& At(uint32_t index) { return m_entries[(m_head + index) % kCapacity]; }
  const Entry& At(uint32_t index) const { return m_entries[(m_head + index) % kCapacity]; }
  void DropFront(uint32_t count);
  void Expire(int64_t nowMs);
  void Push(Kind kind, std::string_view key, uint32_t sequence, int64_t nowMs, CGNSSAnswerWaiter* waiter);
  // The front entry took `answer`.
  void Answered(Answer answer);
  // An answer was lost: the waiters whose ACK waits for the list to drain
  // cannot be told it.
  void Lost() { m_drainCount = 0; }
  void LoseCount(int64_t nowMs);
  static void Tell(CGNSSAnswerWaiter& waiter, Answer answer);

  mutable std::mutex m_lock;
  Entry m_entries[kCapacity];
  uint32_t m_head = 0;
  uint32_t m_count = 0;
  // Waiters whose entry took an ACK, told once every entry owed is answered.
  CGNSSAnswerWaiter* m_drainWaiters[kCapacity] = {};
  uint32_t m_drainCount = 0;
  // While the list has lost count: until when (kLifetimeMs after the last
  // sentence written).
  bool m_lostCount = false;
  int64_t m_lostUntilMs = 0;
};
