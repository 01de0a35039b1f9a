// The limit of a log line that could repeat without end: the first in full,
// then at most one line a period (a minute) with the count of those held
// since. The one home of the period: port I's lines, the network links'
// repeated failures and a port's lost output all time their lines by it.
// What each counts differs, and each keeps it where it belongs:
// - port I's log: one count of the lines held, this class's Held();
// - the links' repeated lines (CRepeatedLines): a count for each distinct
//   text of an episode, summarised text by text, so only the period is
//   taken from here;
// - a port's lost output (CGNSSOutputLoss): the blocks and bytes of the
//   burst, which its line reports, so only the period is taken from here.
//
// Not locked: its owner's lock guards it. Times are on one millisecond
// clock of the owner's choice; 0 as the time of the last line means none
// was written yet.
#pragma once

#include <cstdint>

class CLineLimit {
 public:
  static constexpr int64_t kMinuteMs = 60000;

  constexpr CLineLimit() = default;
  constexpr explicit CLineLimit(int64_t periodMs) : m_periodMs(periodMs) {}

  // One more at `nowMs`: true when its line goes out in full now (the
  // first, or a period after the last line), written with the Held() count
  // before it and followed by Written(nowMs); false when it is held.
  bool Occur(int64_t nowMs) {
    if (m_lastMs != 0 && nowMs - m_lastMs < m_periodMs) {
      Hold(nowMs);
      return false;
    }
    return true;
  }
  // One more counted without a line of its own. The first held after a
  // quiet period starts the period its count waits for.
  void Hold(int64_t nowMs) {
    if (m_held == 0 && PeriodOver(nowMs)) m_lastMs = nowMs;
    ++m_held;
  }
  // A line went out at `nowMs` (with the count held, if any): the count and
  // the period start again.
  void Written(int64_t nowMs) {
    m_held = 0;
    m_lastMs = nowMs;
  }

  uint32_t Held() const { return m_held; }
  // A period or more since the last line (or the period's start).
  bool PeriodOver(int64_t nowMs) const { return nowMs - m_lastMs >= m_periodMs; }
  // A count is held and its line is due.
  bool Due(int64_t nowMs) const { return m_held > 0 && PeriodOver(nowMs); }
  // When the period ends: a held count's line is due then.
  int64_t PeriodEndMs() const { return m_lastMs + m_periodMs; }
  // When the held count is due, -1 when none is held.
  int64_t NextDueMs() const { return m_held > 0 ? PeriodEndMs() : -1; }

 private:
  int64_t m_periodMs = kMinuteMs;
  int64_t m_lastMs = 0;  // the last line's time (or the period's start)
  uint32_t m_held = 0;   // counted since
};
