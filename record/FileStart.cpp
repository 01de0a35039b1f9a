/*
 * Tracks where each new raw file starts and holds writes in a byte buffer until that file's begin.
 * Mark gives the start its number and state. Begin records the calling thread and number, and End
 * checks both before Open lets writes pass again. Hold appends records of code, length and data,
 * which TakeHeld replays in their order.
 */
#include "record/FileStart.h"

#include <cstring>

CGNSSFileStart::CGNSSFileStart() : m_held(std::make_unique<uint8_t[]>(kHeldBytes)) {}

CGNSSFileStart::~CGNSSFileStart() = default;

uint32_t CGNSSFileStart::Mark(bool gated) {
  m_state.store(gated ? State::kWaiting : State::kOpen, std::memory_order_release);
  m_beginning = 0;
  m_beginner = std::thread::id();
  uint32_t next = m_number.load(std::memory_order_acquire) + 1;
  // The count goes from 0xFFFFFFFF to 1, because a number of 0 would read as no file.
  if (next == 0) next = 1;  // 0 stays "no file"
  m_number.store(next, std::memory_order_release);
  return next;
}

bool CGNSSFileStart::Holds() const {
  switch (m_state.load(std::memory_order_acquire)) {
    case State::kWaiting: return true;
    // During a begin, only the beginning thread's writes pass and every other thread's are still
    // held.
    case State::kBeginning: return m_beginner != std::this_thread::get_id();
    default: return false;
  }
}

bool CGNSSFileStart::Hold(uint32_t code, const void* data, uint32_t length) {
  // The first test also stops the sum from wrapping for a huge length. Each record takes 8 head
  // bytes plus its data, so 100 bytes in an empty hold use 108.
  if (length > kHeldBytes - kRecordHead || m_used + kRecordHead + length > kHeldBytes) return false;
  uint8_t* at = m_held.get() + m_used;
  std::memcpy(at, &code, sizeof code);
  std::memcpy(at + 4, &length, sizeof length);
  if (length != 0) std::memcpy(at + kRecordHead, data, length);
  m_used += kRecordHead + length;
  return true;
}

void CGNSSFileStart::ReadHead(uint32_t at, uint32_t* code, uint32_t* length) const {
  std::memcpy(code, m_held.get() + at, sizeof *code);
  std::memcpy(length, m_held.get() + at + 4, sizeof *length);
}

uint32_t CGNSSFileStart::Begin() {
  if (m_state.load(std::memory_order_acquire) != State::kWaiting) return 0;
  m_beginner = std::this_thread::get_id();
  m_beginning = m_number.load(std::memory_order_acquire);
  m_state.store(State::kBeginning, std::memory_order_release);
  return m_beginning;
}

bool CGNSSFileStart::End(uint32_t number) {
  if (number == 0 || m_state.load(std::memory_order_acquire) != State::kBeginning || m_beginning != number ||
      m_beginner != std::this_thread::get_id()) {
    return false;
  }
  Open();
  return true;
}

void CGNSSFileStart::Open() {
  m_state.store(State::kOpen, std::memory_order_release);
  m_beginning = 0;
  m_beginner = std::thread::id();
}
