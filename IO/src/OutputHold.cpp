/*
 * Pause allocates the ring and starts holding; Keep then appends each write as one or more records
 * (a Record header followed by its bytes), dropping the oldest records when there is no room.
 * Resume lets TakeOldest hand records back in order. Holding ends only when TakeOldest finds the
 * ring empty while not paused, so a later Pause is needed to hold again.
 */
#include "IO/src/OutputHold.h"

#include <algorithm>
#include <cstring>

void CGNSSOutputHold::Pause() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Allocated once, the first time this port holds.
  if (!m_ring) m_ring = std::make_unique<uint8_t[]>(kCapacity);
  m_paused = true;
  m_holding.store(true, std::memory_order_release);
}

void CGNSSOutputHold::Resume() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_paused = false;
}

bool CGNSSOutputHold::Releasable() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return !m_paused && m_holding.load(std::memory_order_relaxed);
}

// A zero-length write keeps nothing but still answers true while holding.
bool CGNSSOutputHold::Keep(const void* data, uint32_t length, int32_t a, int32_t b, int64_t nowMs) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_holding.load(std::memory_order_relaxed)) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t at = 0; at < length; at += kPiece) {
    Record record;
    record.stampMs = nowMs;
    record.a = a;
    record.b = b;
    // A 5000-byte write becomes three records of 2048, 2048 and 904 bytes, each with its own
    // header carrying the same stamp and words.
    record.length = std::min(kPiece, length - at);
    // Whole records are dropped from the front until the header and piece fit, so a record is
    // never split by lack of room.
    const uint32_t need = kHeader + record.length;
    while (kCapacity - m_used < need) DropOldest();
    CopyIn(&record, kHeader);
    CopyIn(bytes + at, record.length);
  }
  return true;
}

bool CGNSSOutputHold::TakeOldest(Record& record, uint8_t* out) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_paused) return false;
  // Emptying clears the flag that writers check without the lock, so their next writes go straight
  // to the line.
  if (m_used == 0) {
    m_holding.store(false, std::memory_order_release);
    return false;
  }
  CopyOut(m_head, &record, kHeader);
  CopyOut((m_head + kHeader) % kCapacity, out, record.length);
  m_head = (m_head + kHeader + record.length) % kCapacity;
  m_used -= kHeader + record.length;
  return true;
}

uint64_t CGNSSOutputHold::TakeOverflowBytes() {
  std::lock_guard<std::mutex> guard(m_lock);
  const uint64_t bytes = m_overflowBytes;
  m_overflowBytes = 0;
  return bytes;
}

void CGNSSOutputHold::CopyIn(const void* data, uint32_t length) {
  const uint32_t tail = (m_head + m_used) % kCapacity;
  const uint32_t first = std::min(length, kCapacity - tail);
  std::memcpy(m_ring.get() + tail, data, first);
  // When the copy does not reach the ring's end, this second copy moves zero bytes.
  std::memcpy(m_ring.get(), static_cast<const uint8_t*>(data) + first, length - first);
  m_used += length;
}

void CGNSSOutputHold::CopyOut(uint32_t from, void* out, uint32_t length) const {
  const uint32_t first = std::min(length, kCapacity - from);
  std::memcpy(out, m_ring.get() + from, first);
  std::memcpy(static_cast<uint8_t*>(out) + first, m_ring.get(), length - first);
}

void CGNSSOutputHold::DropOldest() {
  Record record;
  CopyOut(m_head, &record, kHeader);
  m_head = (m_head + kHeader + record.length) % kCapacity;
  m_used -= kHeader + record.length;
  // Only the record's payload counts as overflow, not its header.
  m_overflowBytes += record.length;
}
