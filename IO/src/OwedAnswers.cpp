#include "IO/src/OwedAnswers.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::string_view kSetHead = "$PQRVS";
constexpr std::string_view kQueryHead = "$PQRVQ";

bool EndsField(char c) { return c == ',' || c == '*' || c == '\r' || c == '\n'; }

// Calls found(isQuery, key) for each "$PQRVS"/"$PQRVQ" sentence that starts a
// line of text; a query's key is its second field.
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
      key = rest.substr(kQueryHead.size() + 1);
      size_t end = 0;
      while (end < key.size() && !EndsField(key[end])) ++end;
      key = key.substr(0, end);
    }
    found(isQuery, key);
  }
}

}  // namespace

uint32_t CGNSSOwedAnswers::CountSentences(std::string_view text) {
  uint32_t count = 0;
  ForEachBoardSentence(text, [&](bool, std::string_view) { ++count; });
  return count;
}

uint32_t CGNSSOwedAnswers::Record(std::string_view text, int64_t nowMs, uint32_t* first) {
  const std::lock_guard<std::mutex> guard(m_lock);
  DropOverdue(nowMs);
  uint32_t firstSequence = 0;
  uint32_t lastSequence = 0;
  ForEachBoardSentence(text, [&](bool isQuery, std::string_view key) {
    Push(isQuery ? Kind::kQuery : Kind::kSet, key, nowMs);
    lastSequence = At(m_count - 1).sequence;
    if (firstSequence == 0) firstSequence = lastSequence;
  });
  if (first != nullptr) *first = firstSequence;
  return lastSequence;
}

void CGNSSOwedAnswers::Withdraw(uint32_t from) {
  if (from == 0) return;
  const std::lock_guard<std::mutex> guard(m_lock);
  // Sequence numbers wrap: "at or after `from`" is a signed difference.
  while (m_count != 0 && static_cast<int32_t>(At(m_count - 1).sequence - from) >= 0) --m_count;
}

CGNSSOwedAnswers::Match CGNSSOwedAnswers::TakeAnswer(Answer answer, int64_t nowMs) {
  const std::lock_guard<std::mutex> guard(m_lock);
  DropOverdue(nowMs);
  for (uint32_t i = 0; i < m_count; ++i) {
    if (answer == Answer::kAck && At(i).kind != Kind::kSet) continue;
    const Match match{At(i).sequence};
    DropFront(i + 1);
    return match;
  }
  return {};
}

void CGNSSOwedAnswers::TakeReply(std::string_view key, int64_t nowMs) {
  const std::lock_guard<std::mutex> guard(m_lock);
  DropOverdue(nowMs);
  for (uint32_t i = 0; i < m_count; ++i) {
    const Entry& entry = At(i);
    if (entry.kind == Kind::kQuery && key == entry.key) {
      DropFront(i + 1);
      return;
    }
  }
}

void CGNSSOwedAnswers::Forget() {
  const std::lock_guard<std::mutex> guard(m_lock);
  m_count = 0;
}

uint32_t CGNSSOwedAnswers::OwedCount() const {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_count;
}

void CGNSSOwedAnswers::DropFront(uint32_t count) {
  count = std::min(count, m_count);
  m_head = (m_head + count) % kCapacity;
  m_count -= count;
}

void CGNSSOwedAnswers::DropOverdue(int64_t nowMs) {
  uint32_t overdue = 0;
  while (overdue < m_count && nowMs - At(overdue).writtenMs > kLifetimeMs) ++overdue;
  DropFront(overdue);
}

void CGNSSOwedAnswers::Push(Kind kind, std::string_view key, int64_t nowMs) {
  if (m_count == kCapacity) DropFront(1);  // its answer counts as lost
  Entry& entry = m_entries[(m_head + m_count) % kCapacity];
  entry.writtenMs = nowMs;
  entry.sequence = m_nextSequence;
  entry.kind = kind;
  const size_t n = std::min(key.size(), sizeof entry.key - 1);
  if (n != 0) std::memcpy(entry.key, key.data(), n);
  entry.key[n] = '\0';
  ++m_count;
  // 0 stands for none, kNotCountedYet for a waiter's sentence not yet
  // written.
  if (++m_nextSequence == kNotCountedYet) m_nextSequence = 1;
}
