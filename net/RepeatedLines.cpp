#include "net/RepeatedLines.h"


std::string CRepeatedLines::WithCount(const std::string& text, uint32_t held) {
  if (held == 0) return text;
  return text + " (repeated " + std::to_string(held) + " more times)";
}

void CRepeatedLines::Write(const char* text, int64_t nowMs, const Writer& write) {
  Slot* oldest = &m_slots[0];
  for (Slot& slot : m_slots) {
    if (slot.used && slot.text == text) {
      slot.seenMs = nowMs;
      if (nowMs - slot.writtenMs < kPeriodMs) {
        ++slot.held;
        return;
      }
      write(WithCount(slot.text, slot.held));
      slot.held = 0;
      slot.writtenMs = nowMs;
      return;
    }
    if (!slot.used || (oldest->used && slot.seenMs < oldest->seenMs)) oldest = &slot;
  }
  // A new text takes a free slot or the one seen longest ago, whose count
  // is written first.
  if (oldest->used && oldest->held > 0) write(WithCount(oldest->text, oldest->held));
  oldest->text = text;
  oldest->writtenMs = nowMs;
  oldest->seenMs = nowMs;
  oldest->held = 0;
  oldest->used = true;
  write(oldest->text);
}

void CRepeatedLines::Flush(int64_t nowMs, const Writer& write) {
  for (Slot& slot : m_slots) {
    if (!slot.used || slot.held == 0 || nowMs - slot.writtenMs < kPeriodMs) continue;
    write(WithCount(slot.text, slot.held));
    slot.held = 0;
    slot.writtenMs = nowMs;
  }
}
