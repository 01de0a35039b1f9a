#include "IO/src/OwedAnswers.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "runtime/EventMask.h"
#include "runtime/Task.h"

namespace {

constexpr std::string_view kSetHead = "$PQRVS";
constexpr std::string_view kQueryHead = "$PQRVQ";
constexpr std::string_view kReplyHead = "$PQRVR,";

// The queries whose reply is not known: the board may answer them or not.
constexpr std::string_view kQueriesMaybeAnswered[] = {"RIO"};
constexpr std::string_view kReplyWord = "$PQRVR";
// A correction block for the board, not a sentence.
constexpr std::string_view kRpcBlock = "$PQRVR,RPC,";
constexpr uint8_t kRtcm3Preamble = 0xD3;
constexpr uint8_t kStx = 0x02;

// The replies that are no "$PQRVR,<KEY>" sentence: how their line begins and
// the query they answer. The lists' first announcement answers the query;
// the user list's announcement that follows belongs to the same answer.
struct OtherReply {
  std::string_view head;
  std::string_view query;
};
constexpr OtherReply kOtherReplies[] = {
    {"PREDEFINED ANTENNA LIST", "ANP"},
    {"PREDEFINED RECEIVER LIST", "RCP"},
};
// The almanac sentences of any talker ("$GPALM", "$GLALM") answer "ALM".
constexpr std::string_view kAlmanacQuery = "ALM";

// The next owed-answer number, for every list of the process; 0 stands for
// none.
std::atomic<uint32_t> g_nextSequence{1};

// The first of `count` numbers in a row, none of them 0.
uint32_t ReserveSequences(uint32_t count) {
  for (;;) {
    const uint32_t first = g_nextSequence.fetch_add(count, std::memory_order_relaxed);
    // A block that wraps through 0 is left unused.
    if (first != 0 && first + (count - 1) >= first) return first;
  }
}

bool EndsField(char c) { return c == ',' || c == '*' || c == '\r' || c == '\n'; }

// The field that starts `text`.
std::string_view FirstField(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && !EndsField(text[end])) ++end;
  return text.substr(0, end);
}

bool MaybeAnswered(std::string_view queryKey) {
  return std::find(std::begin(kQueriesMaybeAnswered), std::end(kQueriesMaybeAnswered), queryKey) !=
         std::end(kQueriesMaybeAnswered);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// `text` is `word` alone or `word` and a comma.
bool IsWord(std::string_view text, std::string_view word) {
  return text.starts_with(word) && (text.size() == word.size() || text[word.size()] == ',');
}

bool IsKeyChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

// ---------------------------------------------------------------------------
// The board's reading of its line

void CGNSSBoardLineReader::StartSentence() {
  const CGNSSBoardLineReader fresh;
  m_length = fresh.m_length;
  m_star = fresh.m_star;
  m_sum = fresh.m_sum;
  m_given = fresh.m_given;
  m_afterStar = fresh.m_afterStar;
  m_hexGood = fresh.m_hexGood;
  m_state = State::kSentence;
  m_head[0] = '$';
  m_length = 1;
}

bool CGNSSBoardLineReader::Take(char c, Sentence& out) {
  const auto b = static_cast<uint8_t>(c);
  switch (m_state) {
    case State::kFrame:
      if (--m_skip == 0) m_state = State::kIdle;
      return false;
    case State::kFrameHead:
      TakeFrameHead(c);
      return false;
    case State::kSentence:
      if (c == '$') {
        StartSentence();  // the unfinished one is dropped
        return false;
      }
      return TakeInSentence(c, out);
    case State::kJunk:
      if (c == '$') StartSentence();
      if (c == '\r' || c == '\n') m_state = State::kIdle;
      return false;
    case State::kIdle:
      break;
  }
  if (c == '$') {
    StartSentence();
  } else if (b == kRtcm3Preamble || b == kStx) {
    m_frameHead[0] = b;
    m_frameHeld = 1;
    m_state = State::kFrameHead;
  } else if (!(b >= 64 && b <= 127) && c != '\r' && c != '\n' && c != '\0') {
    m_state = State::kJunk;
  }
  return false;
}

int32_t CGNSSBoardLineReader::FrameLength() const {
  const uint8_t* h = m_frameHead;
  const uint32_t n = m_frameHeld;
  if (h[0] == kRtcm3Preamble) {
    if (n < 3) return 0;
    if ((h[1] & 0xFCu) != 0) return -1;
    return static_cast<int32_t>((((h[1] & 3u) << 8) | h[2]) + 6);
  }
  if (h[0] == kStx) {
    if (n < 3) return 0;
    if (h[1] == 'T') {
      if (n < 5) return 0;
      const int32_t total = (h[3] << 8) | h[4];
      return total >= 6 ? total : -1;
    }
    if (h[2] != 0x93 && h[2] != 0x94 && h[2] != 0x95) return -1;
    if (n < 4) return 0;
    return h[3] + 6;
  }
  // "$PQRVR,RPC,": two length bytes follow.
  if (n < kFrameHeadSize) return 0;
  return ((h[11] << 8) | h[12]) + 17;
}

void CGNSSBoardLineReader::TakeFrameHead(char c) {
  m_frameHead[m_frameHeld++] = static_cast<uint8_t>(c);
  const int32_t total = FrameLength();
  if (total == 0) return;
  if (total > 0) {
    m_skip = static_cast<uint32_t>(total) > m_frameHeld ? static_cast<uint32_t>(total) - m_frameHeld : 0;
    m_state = m_skip != 0 ? State::kFrame : State::kIdle;
    return;
  }
  // No frame: a line of no meaning from its first byte, the bytes after it
  // read again (a '$' among them starts a sentence).
  uint8_t held[kFrameHeadSize];
  const uint32_t count = m_frameHeld;
  std::memcpy(held, m_frameHead, count);
  m_state = State::kJunk;
  Sentence ignored{};
  for (uint32_t i = 1; i < count; ++i) Take(static_cast<char>(held[i]), ignored);
}

bool CGNSSBoardLineReader::TakeInSentence(char c, Sentence& out) {
  if (c != '\r' && c != '\n') {
    if (m_length < kHead) m_head[m_length] = c;
    if (m_star == 0) {
      if (c == '*') {
        m_star = m_length;
      } else {
        m_sum = static_cast<uint8_t>(m_sum ^ static_cast<uint8_t>(c));
      }
    } else {
      const int digit = HexDigit(c);
      if (digit < 0 || m_afterStar >= 2) m_hexGood = false;
      if (digit >= 0) m_given = static_cast<uint8_t>(m_given * 16 + digit);
      ++m_afterStar;
    }
    if (m_length <= kMaxSentence) ++m_length;
    if (m_length == kRpcBlock.size() && std::string_view(m_head, kRpcBlock.size()) == kRpcBlock) {
      // A correction block: its length follows.
      std::memcpy(m_frameHead, m_head, kRpcBlock.size());
      m_frameHeld = static_cast<uint32_t>(kRpcBlock.size());
      m_state = State::kFrameHead;
    }
    return false;
  }
  // The sentence ends.
  const uint32_t length = m_length;
  const uint32_t star = m_star;
  const bool checksumGood = star == 0 || (m_hexGood && m_afterStar == 2 && m_given == m_sum);
  m_state = State::kIdle;
  out = Sentence{Owes::kNothing, {}};
  if (length > kMaxSentence) {
    out.owes = Owes::kMaybe;
    return true;
  }
  const std::string_view whole(m_head, std::min(length, kHead));
  // The head as the board dispatches it: without the checksum.
  const std::string_view head = star != 0 ? whole.substr(0, star) : whole;
  if (IsWord(whole, kReplyWord)) return true;  // its own kind of line: nothing
  if (!checksumGood) {
    out.owes = Owes::kSet;  // refused: a NAK
    return true;
  }
  if (IsWord(head, kSetHead)) {
    out.owes = Owes::kSet;
  } else if (IsWord(head, kQueryHead)) {
    const std::string_view rest = head.substr(std::min(head.size(), kQueryHead.size() + 1));
    const std::string_view key = FirstField(rest);
    const size_t n = std::min(key.size(), sizeof m_key - 1);
    std::memcpy(m_key, key.data(), n);
    m_key[n] = '\0';
    out.key = std::string_view(m_key, n);
    out.owes = MaybeAnswered(out.key) ? Owes::kMaybe : Owes::kQuery;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The waiter

CGNSSAnswerWaiter::~CGNSSAnswerWaiter() {
  if (m_list != nullptr) m_list->Leave(*this);
}

// ---------------------------------------------------------------------------
// The list

uint32_t CGNSSOwedAnswers::CountSentences(std::string_view text) {
  CGNSSBoardLineReader reader;
  CGNSSBoardLineReader::Sentence sentence{};
  uint32_t count = 0;
  for (const char c : text) {
    if (reader.Take(c, sentence) && sentence.owes != CGNSSBoardLineReader::Owes::kNothing) ++count;
  }
  return count;
}

std::string_view CGNSSOwedAnswers::QueryAnsweredBy(std::string_view line) {
  if (line.starts_with(kReplyHead)) {
    // The keyword: up to its comma, or the three letters of a binary reply.
    const std::string_view rest = line.substr(kReplyHead.size());
    size_t n = 0;
    while (n < rest.size() && n < 7 && IsKeyChar(rest[n])) ++n;
    if (n < rest.size() && !EndsField(rest[n])) n = std::min<size_t>(n, 3);
    const std::string_view key = rest.substr(0, n);
    return key == "ACK" || key == "NAK" ? std::string_view() : key;
  }
  // "$ttALM": a talker of two characters, then the formatter.
  if (line.size() > 6 && line[0] == '$' && line.substr(3, 3) == kAlmanacQuery && EndsField(line[6])) {
    return kAlmanacQuery;
  }
  for (const OtherReply& reply : kOtherReplies) {
    if (line.starts_with(reply.head)) return reply.query;
  }
  return {};
}

uint32_t CGNSSOwedAnswers::Record(std::string_view bytes, int64_t nowMs, uint32_t* first, CGNSSAnswerWaiter* waiter) {
  const std::lock_guard<std::mutex> guard(m_lock);
  Expire(nowMs);
  m_readerBefore = m_reader;
  // How many sentences these bytes end (the numbers of one write in a row),
  // and which is the last that owes.
  uint32_t owing = 0;
  {
    CGNSSBoardLineReader reader = m_reader;
    CGNSSBoardLineReader::Sentence sentence{};
    for (const char c : bytes) {
      if (reader.Take(c, sentence) && sentence.owes != CGNSSBoardLineReader::Owes::kNothing) ++owing;
    }
  }
  const uint32_t numbers = owing != 0 ? ReserveSequences(owing) : 0;
  uint32_t index = 0;
  CGNSSBoardLineReader::Sentence sentence{};
  for (const char c : bytes) {
    if (!m_reader.Take(c, sentence) || sentence.owes == CGNSSBoardLineReader::Owes::kNothing) continue;
    Kind kind = Kind::kSet;
    if (sentence.owes == CGNSSBoardLineReader::Owes::kQuery) kind = Kind::kQuery;
    if (sentence.owes == CGNSSBoardLineReader::Owes::kMaybe) kind = Kind::kMaybe;
    const bool last = index + 1 == owing;
    Push(kind, sentence.key, numbers + index, nowMs, last ? waiter : nullptr);
    ++index;
  }
  m_lastFirst = numbers;
  if (first != nullptr) *first = numbers;
  return owing != 0 ? numbers + (owing - 1) : 0;
}

void CGNSSOwedAnswers::Unsent(std::string_view bytes, size_t sent) {
  const std::lock_guard<std::mutex> guard(m_lock);
  CGNSSBoardLineReader reader = m_readerBefore;
  CGNSSBoardLineReader::Sentence sentence{};
  uint32_t whole = 0;
  for (const char c : bytes.substr(0, std::min(sent, bytes.size()))) {
    if (reader.Take(c, sentence) && sentence.owes != CGNSSBoardLineReader::Owes::kNothing) ++whole;
  }
  m_reader = reader;
  if (m_lastFirst == 0) return;
  // Takes back the entries from `from` on: only entries recorded last.
  const uint32_t from = m_lastFirst + whole;
  while (m_count != 0) {
    Entry& tail = At(m_count - 1);
    const uint32_t end = tail.sequence + tail.count;  // one past its last
    if (static_cast<int32_t>(end - from) <= 0) break;
    const int32_t keep = static_cast<int32_t>(from - tail.sequence);
    if (keep > 0) {
      m_owed -= tail.count - static_cast<uint32_t>(keep);
      tail.count = static_cast<uint32_t>(keep);
      if (tail.kind != Kind::kAny && tail.waiter != nullptr) tail.waiter = nullptr;
      break;
    }
    m_owed -= tail.count;
    tail.waiter = nullptr;
    --m_count;
  }
}

void CGNSSOwedAnswers::TakeAnswer(Answer answer, int64_t nowMs) {
  const std::lock_guard<std::mutex> guard(m_lock);
  Expire(nowMs);
  while (m_count != 0 && At(0).kind == Kind::kMaybe) {
    if (SettleMaybe(false, answer == Answer::kAck ? "ACK" : "NAK") == Settle::kTaken) return;
  }
  if (m_count == 0) return;  // nobody's
  if (answer == Answer::kAck) {
    uint32_t set = 0;
    while (set < m_count && (At(set).kind == Kind::kQuery || At(set).kind == Kind::kMaybe)) ++set;
    if (set == m_count) return;  // no set owed: nobody's
    // The queries ahead of the set lost their replies: answered in order,
    // they would have come before this ACK.
    while (set-- > 0) DropFront();
  }
  Answered(answer);
}

void CGNSSOwedAnswers::TakeReply(std::string_view key, int64_t nowMs) {
  if (key.empty()) return;
  const std::lock_guard<std::mutex> guard(m_lock);
  Expire(nowMs);
  while (m_count != 0 && At(0).kind == Kind::kMaybe) {
    if (SettleMaybe(true, key) == Settle::kTaken) return;
  }
  if (m_count == 0) return;
  const Entry& front = At(0);
  if (front.kind != Kind::kQuery || key != front.key) return;  // nobody's
  Answered(Answer::kAck);
}

void CGNSSOwedAnswers::TakeLine(std::string_view line, int64_t nowMs) {
  if (IsWord(line.substr(0, line.find_first_of("*\r\n")), "$PQRVR,ACK")) {
    TakeAnswer(Answer::kAck, nowMs);
  } else if (IsWord(line.substr(0, line.find_first_of("*\r\n")), "$PQRVR,NAK")) {
    TakeAnswer(Answer::kNak, nowMs);
  } else {
    TakeReply(QueryAnsweredBy(line), nowMs);
  }
}

void CGNSSOwedAnswers::Forget() {
  const std::lock_guard<std::mutex> guard(m_lock);
  while (m_count != 0) DropFront();
  Confirm(true);
  m_uncertainThrough = 0;
  m_reader.Reset();
  m_readerBefore.Reset();
  m_lastFirst = 0;
}

void CGNSSOwedAnswers::Leave(CGNSSAnswerWaiter& waiter) {
  const std::lock_guard<std::mutex> guard(m_lock);
  for (uint32_t i = 0; i < m_count; ++i) {
    if (At(i).waiter == &waiter) At(i).waiter = nullptr;
  }
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_pendingCount; ++i) {
    if (m_pending[i].waiter != &waiter) m_pending[kept++] = m_pending[i];
  }
  m_pendingCount = kept;
  waiter.m_list = nullptr;
}

uint32_t CGNSSOwedAnswers::OwedCount() const {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_owed;
}

bool CGNSSOwedAnswers::Uncertain() const {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_count != 0 && !Sure(At(0).sequence);
}

void CGNSSOwedAnswers::DropFront() {
  if (m_count == 0) return;
  Entry& front = At(0);
  front.waiter = nullptr;
  m_owed -= front.count;
  m_head = (m_head + 1) % kCapacity;
  --m_count;
}

void CGNSSOwedAnswers::MakeUncertain() {
  Confirm(true);
  if (m_count == 0) return;
  const Entry& tail = At(m_count - 1);
  m_uncertainThrough = tail.sequence + (tail.count - 1);
  if (m_uncertainThrough == 0) m_uncertainThrough = 1;
}

bool CGNSSOwedAnswers::Sure(uint32_t sequence) const {
  return m_uncertainThrough == 0 || static_cast<int32_t>(sequence - m_uncertainThrough) > 0;
}

void CGNSSOwedAnswers::Expire(int64_t nowMs) {
  bool overdue = false;
  while (m_count != 0 && nowMs - At(0).writtenMs > kLifetimeMs) {
    DropFront();
    overdue = true;
  }
  // A late answer would fall on the entries owed now.
  if (overdue) MakeUncertain();
}

void CGNSSOwedAnswers::Push(Kind kind, std::string_view key, uint32_t sequence, int64_t nowMs,
                            CGNSSAnswerWaiter* waiter) {
  ++m_owed;
  if (m_count != 0) {
    Entry& tail = At(m_count - 1);
    const bool sameRun = waiter == nullptr && tail.waiter == nullptr && tail.kind == kind && kind != Kind::kMaybe &&
                         key == tail.key && nowMs - tail.writtenMs <= kRunSpanMs &&
                         tail.sequence + tail.count == sequence;
    if (sameRun || m_count == kCapacity) {
      if (!sameRun) {
        // No room: the last entry takes this sentence too, as one of any kind.
        tail.kind = Kind::kAny;
        tail.key[0] = '\0';
        if (tail.waiter != nullptr) tail.waiter = nullptr;
      }
      tail.count = sequence - tail.sequence + 1;
      return;
    }
  }
  if (m_count == 0) m_uncertainThrough = 0;  // the uncertain entries are gone
  Entry& entry = At(m_count);
  entry.writtenMs = nowMs;
  entry.sequence = sequence;
  entry.count = 1;
  entry.kind = kind;
  const size_t n = std::min(key.size(), sizeof entry.key - 1);
  if (n != 0) std::memcpy(entry.key, key.data(), n);
  entry.key[n] = '\0';
  entry.waiter = waiter;
  entry.first = m_count == 0;
  if (waiter != nullptr) {
    waiter->m_list = this;
    waiter->m_sequence.store(entry.sequence, std::memory_order_release);
  }
  ++m_count;
}

CGNSSOwedAnswers::Settle CGNSSOwedAnswers::SettleMaybe(bool isReply, std::string_view key) {
  const Entry& maybe = At(0);
  // Its own reply, or an ACK or NAK while nothing else is owed: its answer.
  if (isReply ? key == maybe.key : m_count == 1) {
    Answered(isReply || key == "ACK" ? Answer::kAck : Answer::kNak);
    return Settle::kTaken;
  }
  if (isReply) {
    // The reply to the query after it: it was answered by nothing.
    if (m_count > 1 && At(1).kind == Kind::kQuery && key == At(1).key) {
      DropFront();
      return Settle::kPassed;
    }
    return Settle::kTaken;  // nobody's
  }
  if (key == "ACK" && maybe.key[0] != '\0') {
    DropFront();  // a query is never answered with an ACK
    return Settle::kPassed;
  }
  // Its own answer or the next entry's: the line cannot tell.
  DropFront();
  MakeUncertain();
  return Settle::kPassed;
}

void CGNSSOwedAnswers::Answered(Answer answer) {
  Entry& front = At(0);
  const uint32_t sequence = front.sequence;
  const bool first = front.first;
  CGNSSAnswerWaiter* const waiter = front.kind == Kind::kAny ? nullptr : front.waiter;
  if (front.count > 1) {
    // A run: its first sentence is answered.
    ++front.sequence;
    --front.count;
    --m_owed;
  } else {
    DropFront();
  }
  if (waiter != nullptr && Sure(sequence)) {
    if (answer == Answer::kNak || first || m_count == 0) {
      Tell(*waiter, answer);
    } else if (m_pendingCount < kCapacity) {
      const Entry& tail = At(m_count - 1);
      m_pending[m_pendingCount++] = Pending{waiter, tail.sequence + (tail.count - 1)};
    }
  }
  Confirm(false);
}

void CGNSSOwedAnswers::Confirm(bool lost) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_pendingCount; ++i) {
    const Pending pending = m_pending[i];
    if (lost) continue;
    if (m_count == 0 || static_cast<int32_t>(At(0).sequence - pending.through) > 0) {
      Tell(*pending.waiter, Answer::kAck);
    } else {
      m_pending[kept++] = pending;
    }
  }
  m_pendingCount = kept;
}

void CGNSSOwedAnswers::Tell(CGNSSAnswerWaiter& waiter, Answer answer) {
  const bool ack = answer == Answer::kAck;
  waiter.m_result.store(ack ? CGNSSAnswerWaiter::Result::kAck : CGNSSAnswerWaiter::Result::kNak,
                        std::memory_order_release);
  if (waiter.m_task != nullptr) waiter.m_task->Signal(ack ? CGNSSEventAck : CGNSSEventNak);
}
