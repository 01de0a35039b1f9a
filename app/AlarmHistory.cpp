/*
 * Keeps a mutex-guarded ring of the latest kCapacity alarm states with a 16-bit checksum over the
 * whole ring body. head names the newest slot and count the slots filled; Update moves a matching
 * code and subcode to the head, CloseCode clears active flags, and readers walk oldest to newest
 * through First and Next or a full copy. Public methods take m_lock; the Locked helpers expect it
 * held.
 */
#include "app/AlarmHistory.h"

#include <cstring>
#include <memory>

#include "app/AlarmManager.h"
#include "app/ApplicationHooks.h"
#include "runtime/Trace.h"

CGNSSAlarmHistory* gl_AlarmHistory = nullptr;

CGNSSAlarmHistory::CGNSSAlarmHistory() { Reset(); }

CGNSSAlarmHistory* CGNSSAlarmHistory::Instance() { return gl_AlarmHistory; }

void CGNSSAlarmHistory::Reset() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Zeroing the record leaves head 0 and count 0, and the sum is then recomputed over the zeroed
  // body so Sum matches after a reset.
  std::memset(static_cast<void*>(&m_record), 0, sizeof m_record);
  RefreshSum();
}

// The sum covers every slot of body, filled or not, so each write to body must be followed by this
// call.
void CGNSSAlarmHistory::RefreshSum() { m_record.sum = Checksum16(m_record.body, sizeof m_record.body); }

void CGNSSAlarmHistory::AppendLocked(const CGNSSAlarmState& entry) {
  // head moves before the write, so it always names the newest entry; once count reaches kCapacity
  // it stays there and the oldest entry is overwritten.
  m_record.head = Newer(m_record.head);
  std::memcpy(static_cast<void*>(&m_record.body[m_record.head]), &entry, sizeof entry);
  RefreshSum();
  if (m_record.count < kCapacity) ++m_record.count;
}

void CGNSSAlarmHistory::Append(const CGNSSAlarmState& entry) {
  std::lock_guard<std::mutex> guard(m_lock);
  AppendLocked(entry);
}

uint16_t CGNSSAlarmHistory::FindLocked(uint8_t code, uint16_t subCode) const {
  uint16_t index = m_record.head;
  // Searches newest to oldest, so with duplicate code and subcode the newest match wins.
  for (uint16_t n = 0; n < m_record.count; ++n, index = Older(index)) {
    const CGNSSAlarmState& e = m_record.body[index];
    if (e.m_code == code && e.m_subCode == subCode) return index;
  }
  return kNotFound;
}

uint16_t CGNSSAlarmHistory::Find(const CGNSSAlarmState& entry) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return FindLocked(entry.m_code, entry.m_subCode);
}

void CGNSSAlarmHistory::Update(const CGNSSAlarmState& entry) {
  std::lock_guard<std::mutex> guard(m_lock);
  uint16_t index = FindLocked(entry.m_code, entry.m_subCode);
  if (index == kNotFound) {
    AppendLocked(entry);
    return;
  }
  // Close the found slot: every newer entry moves one place back, which
  // frees the head slot for the rewritten entry.
  while (index != m_record.head) {
    const uint16_t newer = Newer(index);
    std::memcpy(static_cast<void*>(&m_record.body[index]), &m_record.body[newer], sizeof(CGNSSAlarmState));
    index = newer;
  }
  std::memcpy(static_cast<void*>(&m_record.body[m_record.head]), &entry, sizeof entry);
  RefreshSum();
}

void CGNSSAlarmHistory::CloseCode(uint8_t code) {
  std::lock_guard<std::mutex> guard(m_lock);
  uint16_t index = m_record.head;
  for (uint16_t n = 0; n < m_record.count; ++n, index = Older(index)) {
    CGNSSAlarmState& e = m_record.body[index];
    // Every active entry of the code is closed, whatever its subcode.
    if (e.m_code == code && e.IsActive()) {
      e.m_flags = static_cast<uint8_t>(e.m_flags & ~CGNSSAlarmState::kFlagActive);
      RefreshSum();
    }
  }
}

bool CGNSSAlarmHistory::First(CGNSSAlarmState* out, uint16_t* index) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_record.count == 0) return false;
  *index = OldestLocked();
  std::memcpy(static_cast<void*>(out), &m_record.body[*index], sizeof *out);
  return true;
}

void CGNSSAlarmHistory::Next(CGNSSAlarmState* out, uint16_t* index) const {
  std::lock_guard<std::mutex> guard(m_lock);
  *index = Newer(static_cast<uint16_t>(*index % kCapacity));
  std::memcpy(static_cast<void*>(out), &m_record.body[*index], sizeof *out);
}

uint16_t CGNSSAlarmHistory::CopyOldestFirst(CGNSSAlarmState* out) const {
  std::lock_guard<std::mutex> guard(m_lock);
  uint16_t index = OldestLocked();
  for (uint16_t n = 0; n < m_record.count; ++n, index = Newer(index)) {
    std::memcpy(static_cast<void*>(&out[n]), &m_record.body[index], sizeof(CGNSSAlarmState));
  }
  return m_record.count;
}

void CGNSSAlarmHistory::SendAll(char port) const {
  auto entries = std::make_unique<CGNSSAlarmState[]>(kCapacity);
  // Copies under the lock, then sends without it; replies go newest first because the oldest-first
  // copy is walked backwards.
  const uint16_t count = CopyOldestFirst(entries.get());
  if (count == 0) {
    SendNoAlarm(port);
    return;
  }
  for (uint16_t n = count; n > 0; --n) SendAlarmReply(entries[n - 1], port);
}

uint16_t CGNSSAlarmHistory::Head() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_record.head;
}

uint16_t CGNSSAlarmHistory::Count() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_record.count;
}

uint16_t CGNSSAlarmHistory::Sum() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_record.sum;
}

CGNSSAlarmState CGNSSAlarmHistory::At(uint16_t index) const {
  std::lock_guard<std::mutex> guard(m_lock);
  CGNSSAlarmState out;
  std::memcpy(static_cast<void*>(&out), &m_record.body[index % kCapacity], sizeof out);
  return out;
}
