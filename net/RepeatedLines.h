// The day's log lines of the network links, held back so that a link that
// stays down cannot fill the log, while the log still reads in order.
//
// Lines are kept per link (the port letter) in episodes. A link's episode
// begins with its first line after a state change and holds the texts seen
// since; within it:
//  - a failure that repeats is counted, and the counts go out as one
//    summary a period (a minute) after the link's last summary: the first
//    failure of the episode "(repeated N more times)", plus any other
//    failure whose count differs from that one (a failure that comes with
//    the first one every time is part of the same cycle);
//  - a step that repeats (a request, an attempt, a redial programmed, the
//    close that follows a failure) is held without a count of its own: the
//    failure's count says how often the cycle ran;
//  - a text not seen in the episode is written, after the link's pending
//    summary;
//  - a state change (connected, disconnected on request, a table received)
//    is always written, after the link's pending summary, and ends the
//    episode.
// Repeats of one link never hold back another link's lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/LineLimit.h"

class CRepeatedLines {
 public:
  static constexpr int64_t kPeriodMs = CLineLimit::kMinuteMs;
  static constexpr size_t kTextsPerLink = 16;  // distinct texts an episode remembers

  enum class Kind : uint8_t { kStep, kFailure, kState };

  using Writer = std::function<void(const std::string&)>;

  // Writes or holds `text` of `link` at `nowMs` (a millisecond clock);
  // true when the text itself went out now.
  bool Write(uint8_t link, Kind kind, const std::string& text, int64_t nowMs, const Writer& write);
  // Writes the summaries that are due (a period after each link's last).
  void Flush(int64_t nowMs, const Writer& write);
  // When the next summary is due (-1: none held).
  int64_t NextDueMs() const;
  // An alarm of `link` may be raised: the first of its episode, or a period
  // after it was last raised (true records the raise).
  bool AlarmDue(uint8_t link, uint32_t code, int64_t nowMs);
  // Forgets every link's episode and its counts (a fresh start).
  void Clear();

 private:
  struct Text {
    std::string text;
    Kind kind = Kind::kStep;
    uint32_t held = 0;
  };
  struct Episode {
    uint8_t link = 0;
    CLineLimit summary{kPeriodMs};  // its period starts when the episode began or its last summary went out
    std::vector<Text> texts;
    std::vector<std::pair<uint32_t, int64_t>> alarms;  // code, when raised
  };
  Episode& EpisodeOf(uint8_t link);
  static std::string WithCount(const std::string& text, uint32_t held);
  // The link's held counts, written now.
  static void Summarise(Episode& episode, int64_t nowMs, const Writer& write);
  static bool Holds(const Episode& episode);

  mutable std::mutex m_lock;
  std::vector<Episode> m_episodes;
};

// The limiter that the network links and the Gsm task share, so that a
// link's lines from its socket and from the task form one episode; written
// through the day's log.
CRepeatedLines& LinkLines();
// A line of `link` through LinkLines() to the day's log, now.
bool WriteLinkLine(uint8_t link, CRepeatedLines::Kind kind, const std::string& text);
