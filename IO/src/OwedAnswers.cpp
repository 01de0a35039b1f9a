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

// The queries the board answers with nothing.
constexpr std::string_view kQueriesAnsweredByNothing[] = {"RIO"};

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

bool OwesNothing(std::string_view queryKey) {
  return std::find(std::begin(kQueriesAnsweredByNothing), std::end(kQueriesAnsweredByNothing), queryKey) !=
         std::end(kQueriesAnsweredByNothing);
}

// Calls found(isQuery, key) for each "$PQRVS"/"$PQRVQ" sentence owing an
// answer that starts a line of text; a query's key is its second field.
template <typename Found>
void ForEachBoardSentence(std::string_view text, Found&& found) {
  for (size_t at = 0; at < text.size(); ++at) {
    if (at != 0 && text[at - 1] != '\n' && text[at - 1] != '\r') continue;
    const std::string_view rest = text.substr(at);
    const bool isSet = rest.starts_with(kSetHead);
    const bool isQuery = rest.starts_with(kQueryHead);
    if (!isSet && !isQuery) continue;
    if (rest.size() > kSetHead.size() && !EndsField(rest[kSetHead.size()])) continue;
    std::string_view key;
    if (isQuery && rest.size() > kQueryHead.size() && rest[kQueryHead.size()] == ',') {
      key = FirstField(rest.substr(kQueryHead.size() + 1));
    }
    if (isQuery && OwesNothing(key)) continue;
    found(isQuery, key);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The waiter

CGNSSAnswerWaiter::~CGNSSAnswerWaiter() {
  if (m_list != nullptr) m_list->Leave(*this);
}

// ---------------------------------------------------------------------------
// The list

uint32_t CGNSSOwedAnswers::CountSentences(std::string_view text) {
  uint32_t count = 0;
  ForEachBoardSentence(text, [&](bool, std::string_view) { ++count; });
  return count;
}

std::string_view CGNSSOwedAnswers::QueryAnsweredBy(std::string_view line) {
  if (line.starts_with(kReplyHead)) {
    const std::string_view key = FirstField(line.substr(kReplyHead.size()));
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

uint32_t CGNSSOwedAnswers::Record(std::string_view text, int64_t nowMs, uint32_t* first, CGNSSAnswerWaiter* waiter) {
  const std::lock_guard<std::mutex> guard(m_lock);
  Expire(nowMs);
  uint32_t firstSequence = 0;
  uint32_t lastSequence = 0;
  uint32_t sentences = 0;
  ForEachBoardSentence(text, [&](bool, std::string_view) { ++sentences; });
  const uint32_t numbers = sentences != 0 ? ReserveSequences(sentences) : 0;
  uint32_t index = 0;
  ForEachBoardSentence(text, [&](bool isQuery, std::string_view key) {
    const bool last = index + 1 == sentences;
    Push(isQuery ? Kind::kQuery : Kind::kSet, key, numbers + index++, nowMs, last ? waiter : nullptr);
    if (m_lostCount) return;
    lastSequence = At(m_count - 1).sequence;
    if (firstSequence == 0) firstSequence = lastSequence;
  });
  if (m_lostCount) firstSequence = lastSequence = 0;
  if (first != nullptr) *first = firstSequence;
  return lastSequence;
}

void CGNSSOwedAnswers::Withdraw(uint32_t from) {
  if (from == 0) return;
  const std::lock_guard<std::mutex> guard(m_lock);
  // Sequence numbers wrap: "at or after `from`" is a signed difference.
  while (m_count != 0 && static_cast<int32_t>(At(m_count - 1).sequence - from) >= 0) {
    At(m_count - 1).waiter = nullptr;
    --m_count;
  }
}

void CGNSSOwedAnswers::TakeAnswer(Answer answer, int64_t nowMs) {
  const std::lock_guard<std::mutex> guard(m_lock);
  Expire(nowMs);
  if (m_lostCount || m_count == 0) return;  // nobody's
  if (answer == Answer::kAck) {
    uint32_t set = 0;
    while (set < m_count && At(set).kind != Kind::kSet) ++set;
    if (set == m_count) return;  // no set owed: nobody's
    if (set != 0) {
      // The queries ahead of the set lost their replies.
      DropFront(set);
      Lost();
    }
  }
  Answered(answer);
}

void CGNSSOwedAnswers::TakeReply(std::string_view key, int64_t nowMs) {
  if (key.empty()) return;
  const std::lock_guard<std::mutex> guard(m_lock);
  Expire(nowMs);
  if (m_lostCount || m_count == 0) return;
  const Entry& front = At(0);
  if (front.kind != Kind::kQuery || key != front.key) return;  // nobody's
  Answered(Answer::kAck);
}

void CGNSSOwedAnswers::Forget() {
  const std::lock_guard<std::mutex> guard(m_lock);
  DropFront(m_count);
  Lost();
  m_lostCount = false;
}

void CGNSSOwedAnswers::Leave(CGNSSAnswerWaiter& waiter) {
  const std::lock_guard<std::mutex> guard(m_lock);
  for (uint32_t i = 0; i < m_count; ++i) {
    if (At(i).waiter == &waiter) At(i).waiter = nullptr;
  }
  CGNSSAnswerWaiter** const end = m_drainWaiters + m_drainCount;
  m_drainCount = static_cast<uint32_t>(std::remove(m_drainWaiters, end, &waiter) - m_drainWaiters);
  waiter.m_list = nullptr;
}

uint32_t CGNSSOwedAnswers::OwedCount() const {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_count;
}

bool CGNSSOwedAnswers::LostCount() const {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_lostCount;
}

void CGNSSOwedAnswers::DropFront(uint32_t count) {
  count = std::min(count, m_count);
  for (uint32_t i = 0; i < count; ++i) At(i).waiter = nullptr;
  m_head = (m_head + count) % kCapacity;
  m_count -= count;
}

void CGNSSOwedAnswers::Expire(int64_t nowMs) {
  if (m_lostCount && nowMs - m_lostUntilMs > 0) m_lostCount = false;  // every answer owed has come or is lost
  uint32_t overdue = 0;
  while (overdue < m_count && nowMs - At(overdue).writtenMs > kLifetimeMs) ++overdue;
  if (overdue == 0) return;
  DropFront(overdue);
  Lost();
}

void CGNSSOwedAnswers::Push(Kind kind, std::string_view key, uint32_t sequence, int64_t nowMs,
                            CGNSSAnswerWaiter* waiter) {
  if (!m_lostCount && m_count == kCapacity) LoseCount(nowMs);
  if (m_lostCount) {
    // Counting nothing: wait until this sentence's answer has come too.
    m_lostUntilMs = nowMs + kLifetimeMs;
    return;
  }
  Entry& entry = At(m_count);
  entry.writtenMs = nowMs;
  entry.sequence = sequence;
  entry.kind = kind;
  const size_t n = std::min(key.size(), sizeof entry.key - 1);
  if (n != 0) std::memcpy(entry.key, key.data(), n);
  entry.key[n] = '\0';
  entry.waiter = waiter;
  if (waiter != nullptr) {
    waiter->m_list = this;
    waiter->m_sequence.store(entry.sequence, std::memory_order_release);
  }
  ++m_count;
}

void CGNSSOwedAnswers::Answered(Answer answer) {
  CGNSSAnswerWaiter* const waiter = At(0).waiter;
  DropFront(1);
  if (waiter != nullptr) {
    if (answer == Answer::kNak) {
      Tell(*waiter, Answer::kNak);
    } else if (m_drainCount < kCapacity) {
      m_drainWaiters[m_drainCount++] = waiter;
    }
  }
  if (m_count != 0) return;
  // Every entry owed was answered, none lost: each ACK taken is its entry's.
  for (uint32_t i = 0; i < m_drainCount; ++i) Tell(*m_drainWaiters[i], Answer::kAck);
  m_drainCount = 0;
}

void CGNSSOwedAnswers::LoseCount(int64_t nowMs) {
  DropFront(m_count);
  Lost();
  m_lostCount = true;
  m_lostUntilMs = nowMs + kLifetimeMs;
}

void CGNSSOwedAnswers::Tell(CGNSSAnswerWaiter& waiter, Answer answer) {
  const bool ack = answer == Answer::kAck;
  waiter.m_result.store(ack ? CGNSSAnswerWaiter::Result::kAck : CGNSSAnswerWaiter::Result::kNak,
                        std::memory_order_release);
  if (waiter.m_task != nullptr) waiter.m_task->Signal(ack ? CGNSSEventAck : CGNSSEventNak);
}
