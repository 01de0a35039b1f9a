// Repeated identical log lines, held back so that one misbehaving peer
// cannot fill the day's log: a line is written the first time, and the same
// text again only once its period (a minute) has passed since it was last
// written, then with the count of the times it was held back. Lines held
// back for a whole period are counted out by `Flush`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class CRepeatedLines {
 public:
  static constexpr int64_t kPeriodMs = 60000;
  static constexpr size_t kSlots = 32;  // distinct texts remembered

  using Writer = std::function<void(const std::string&)>;

  // Writes `text` at `nowMs` (a millisecond clock) through `write`, with
  // " (repeated N more times)" when N were held back since it was last
  // written, or holds it back.
  void Write(const char* text, int64_t nowMs, const Writer& write);
  // Writes, through `write`, the count of every text held back since it was
  // last written a whole period ago.
  void Flush(int64_t nowMs, const Writer& write);

 private:
  struct Slot {
    std::string text;
    int64_t writtenMs = 0;
    int64_t seenMs = 0;
    uint32_t held = 0;
    bool used = false;
  };
  static std::string WithCount(const std::string& text, uint32_t held);
  std::array<Slot, kSlots> m_slots;
};
