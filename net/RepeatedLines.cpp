/*
 * Holds back repeated log lines per link. Write finds or creates the link's episode under one
 * mutex. It writes new texts and state lines through the caller's Writer, counts repeats of texts
 * it already knows, and calls Summarise to emit the held failure counts. Flush and NextDueMs let a
 * timer emit summaries whose period has passed. AlarmDue rate-limits alarm codes per episode.
 * WriteLinkLine binds the shared instance to the monotonic clock and the runtime log.
 */
#include "net/RepeatedLines.h"

#include <algorithm>
#include <string_view>

#include "platform/Clock.h"
#include "runtime/Hooks.h"

// A count of 0 returns the text unchanged; ("x", 3) gives "x (repeated 3 more times)".
std::string CRepeatedLines::WithCount(const std::string& text, uint32_t held) {
  if (held == 0) return text;
  return text + " (repeated " + std::to_string(held) + " more times)";
}

// Linear search; an episode is created on first use and removed only by Clear. The returned
// reference lasts only until the next emplace_back, because the vector may reallocate.
CRepeatedLines::Episode& CRepeatedLines::EpisodeOf(uint8_t link) {
  for (Episode& e : m_episodes) {
    if (e.link == link) return e;
  }
  m_episodes.emplace_back();
  m_episodes.back().link = link;
  return m_episodes.back();
}

// Only uncounted failure repeats make a summary due; repeats of steps alone never do.
bool CRepeatedLines::Holds(const Episode& episode) {
  return std::any_of(episode.texts.begin(), episode.texts.end(),
                     [](const Text& t) { return t.kind == Kind::kFailure && t.held > 0; });
}

void CRepeatedLines::Summarise(Episode& episode, int64_t nowMs, const Writer& write) {
  const Text* first = nullptr;
  for (const Text& t : episode.texts) {
    if (t.kind == Kind::kFailure) {
      first = &t;
      break;
    }
  }
  if (first != nullptr) {
    // The first failure's count stands for the cycle. With first=5 and another=5, one line goes
    // out; with another=3, both go out.
    const uint32_t cycles = first->held;
    if (cycles > 0) write(WithCount(first->text, cycles));
    for (const Text& t : episode.texts) {
      if (&t != first && t.kind == Kind::kFailure && t.held > 0 && t.held != cycles) write(WithCount(t.text, t.held));
    }
  }
  // Step counts are reset too, so the next period starts from zero for every text.
  for (Text& t : episode.texts) t.held = 0;
  episode.summary.Written(nowMs);
}

bool CRepeatedLines::Write(uint8_t link, Kind kind, const std::string& text, int64_t nowMs, const Writer& write) {
  std::lock_guard<std::mutex> guard(m_lock);
  Episode& e = EpisodeOf(link);
  // The summary goes out before the state line, so counts precede it; alarms are forgotten with
  // the episode.
  if (kind == Kind::kState) {
    Summarise(e, nowMs, write);
    e.texts.clear();
    e.alarms.clear();
    write(text);
    return true;
  }
  // The episode's first text starts its summary period.
  if (e.texts.empty()) e.summary.Written(nowMs);
  for (Text& t : e.texts) {
    if (t.text != text) continue;
    ++t.held;
    if (e.summary.PeriodOver(nowMs)) Summarise(e, nowMs, write);
    return false;
  }
  // A text new to the episode: the counts so far go out before it.
  if (Holds(e)) Summarise(e, nowMs, write);
  if (e.texts.size() >= kTextsPerLink) e.texts.erase(e.texts.begin() + 1);  // keeps the first failure's place
  e.texts.push_back(Text{text, kind, 0});
  write(text);
  return true;
}

void CRepeatedLines::Flush(int64_t nowMs, const Writer& write) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (Episode& e : m_episodes) {
    if (Holds(e) && e.summary.PeriodOver(nowMs)) Summarise(e, nowMs, write);
  }
}

int64_t CRepeatedLines::NextDueMs() const {
  std::lock_guard<std::mutex> guard(m_lock);
  int64_t due = -1;
  for (const Episode& e : m_episodes) {
    if (!Holds(e)) continue;
    const int64_t at = e.summary.PeriodEndMs();
    if (due < 0 || at < due) due = at;
  }
  return due;
}

// The first raise of a code in an episode is due. Later raises are due only kPeriodMs after the
// last recorded one. A state line clears the record.
bool CRepeatedLines::AlarmDue(uint8_t link, uint32_t code, int64_t nowMs) {
  std::lock_guard<std::mutex> guard(m_lock);
  Episode& e = EpisodeOf(link);
  for (auto& [raised, atMs] : e.alarms) {
    if (raised != code) continue;
    if (nowMs - atMs < kPeriodMs) return false;
    atMs = nowMs;
    return true;
  }
  e.alarms.emplace_back(code, nowMs);
  return true;
}

void CRepeatedLines::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_episodes.clear();
}

CRepeatedLines& LinkLines() {
  static CRepeatedLines lines;
  return lines;
}

bool WriteLinkLine(uint8_t link, CRepeatedLines::Kind kind, const std::string& text) {
  return LinkLines().Write(link, kind, text, platform::MonotonicMs(),
                           [](const std::string& line) { runtime::LogLine(line); });
}
