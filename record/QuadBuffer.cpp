/*
 * Keeps a ring of four blocks. Put fills the block at m_current; when that block is full,
 * PostFullLocked mails its index and moves on. A posted block turns back into a free one through
 * MarkFree, while TakeCurrent and PostCurrent hand over a partly filled block. m_taken[k] true
 * means block k may be claimed by Put; it turns false when the block is posted, and true again on
 * MarkFree or at once if the mail fails. The flush timer is started by the first Put after a reset
 * and is restarted whenever the writer reads a block.
 */
#include "record/QuadBuffer.h"

#include <algorithm>
#include <cstring>

#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"

namespace {

std::atomic<uint32_t> g_instances{0};

}  // namespace

// The shared counter numbers each instance; the number tags its traces and is the alarm's
// parameter.
CGNSSQuadBuffer::CGNSSQuadBuffer() : m_instance(g_instances.fetch_add(1, std::memory_order_relaxed)) {
  for (auto& buffer : m_buffers) buffer = std::make_unique<uint8_t[]>(kBufferSize);
}

CGNSSQuadBuffer::~CGNSSQuadBuffer() {
  m_timer.Stop();
  g_instances.fetch_sub(1, std::memory_order_relaxed);
}

CGNSSStatus CGNSSQuadBuffer::Bind(cMailBox* mailbox, uint32_t codeIndex, uint32_t timerCode) {
  // Checked before anything is stored, since kFullCodes has one entry per code index.
  if (codeIndex >= kBuffers) return CGNSSStatusRefused;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_mailbox = mailbox;
    m_codeIndex = codeIndex;
  }
  return m_timer.BindMailBoxObject(mailbox, timerCode);
}

void CGNSSQuadBuffer::RestartTimer() {
  if (m_timer.Start(kFlushMs, 0) == 0) TracePrintf("USB_%u flush timer refused\r\n", m_instance);
}

// Runs with m_lock held. The block leaves the ring and m_current moves on even when the mail
// fails; for example, posting block 3 makes block 0 current.
void CGNSSQuadBuffer::PostFullLocked(uint32_t index) {
  m_taken[index] = false;
  m_filling = false;
  m_current = (index + 1) % kBuffers;
  // Without a bound mailbox a posted block never comes back, so after four full blocks Put finds
  // none free and drops.
  if (m_mailbox == nullptr) return;
  if (SendMail(m_mailbox, kFullCodes[m_codeIndex], index, 0, nullptr) != CGNSSStatusOk) {
    // The writer never hears of this block: give it up rather than block the ring.
    TracePrintf("USB_%u full buffer %u not posted\r\n", m_instance, index);
    runtime::RaiseAlarm(CGNSSAlarmStorageOverflow, m_instance);
    m_taken[index] = true;
  }
}

void CGNSSQuadBuffer::Put(const void* data, uint32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::lock_guard<std::mutex> guard(m_lock);
  // Only the first Put after a reset checks m_closed. Once started, bytes keep arriving until the
  // next Reset, whatever SetClosed says.
  if (!m_started) {
    if (m_closed) return;
    RestartTimer();
    m_started = true;
  }
  while (length > 0) {
    const uint32_t k = m_current;
    if (!m_filling) {
      // The next block is free only once the writer has written it out.
      if (m_busy[k] || !m_taken[k]) {
        TracePrintf("USB_%u xxxx0xxxx %u remaining %u\r\n", m_instance, k, length);
        runtime::RaiseAlarm(CGNSSAlarmStorageOverflow, m_instance);
        return;
      }
      m_fill[k] = 0;
      m_spaceLeft = kBufferSize;
      m_filling = true;
    }
    // For example, 70000 bytes into an empty block: 65536 fill it and it is posted, then the loop
    // claims the next block for the remaining 4464.
    const uint32_t n = std::min(length, m_spaceLeft);
    std::memcpy(m_buffers[k].get() + m_fill[k], bytes, n);
    m_fill[k] += n;
    m_spaceLeft -= n;
    bytes += n;
    length -= n;
    if (m_spaceLeft == 0) PostFullLocked(k);
  }
}

void CGNSSQuadBuffer::MarkBusy(uint32_t index) {
  if (index >= kBuffers) return;
  std::lock_guard<std::mutex> guard(m_lock);
  m_busy[index] = true;
}

void CGNSSQuadBuffer::MarkFree(uint32_t index) {
  if (index >= kBuffers) return;
  std::lock_guard<std::mutex> guard(m_lock);
  m_taken[index] = true;
  m_busy[index] = false;
}

const uint8_t* CGNSSQuadBuffer::GetData(uint32_t index, uint32_t* size) {
  *size = 0;
  if (index >= kBuffers) return nullptr;
  RestartTimer();
  std::lock_guard<std::mutex> guard(m_lock);
  // A block that is not posted reports size 0 and only leaves a trace.
  if (m_taken[index]) {
    TracePrintf("USB_%u GetData when %u, current %u\r\n", m_instance, index, m_current);
    return m_buffers[index].get();
  }
  *size = m_fill[index];
  return m_buffers[index].get();
}

const uint8_t* CGNSSQuadBuffer::TakeCurrent(uint32_t* size, uint32_t* index) {
  *size = 0;
  *index = kNone;
  RestartTimer();
  std::lock_guard<std::mutex> guard(m_lock);
  const uint32_t k = m_current;
  if (!m_filling || m_fill[k] == 0) return nullptr;
  for (uint32_t i = 0; i < kBuffers; ++i) {
    // Full blocks first: their mails are ahead of the timer's in the queue.
    if (!m_taken[i]) return nullptr;
  }
  // m_taken stays true for this block; m_busy alone keeps Put out of it until MarkFree.
  m_busy[k] = true;
  m_filling = false;
  m_current = (k + 1) % kBuffers;
  *size = m_fill[k];
  *index = k;
  return m_buffers[k].get();
}

void CGNSSQuadBuffer::PostCurrent() {
  std::lock_guard<std::mutex> guard(m_lock);
  // An empty current block is not posted and stays current.
  if (m_filling && m_fill[m_current] != 0) PostFullLocked(m_current);
}

void CGNSSQuadBuffer::Reset(bool keep) {
  m_timer.Stop();
  std::lock_guard<std::mutex> guard(m_lock);
  m_started = false;
  // keep = true leaves a partial block's bytes for a later take or post. keep = false discards
  // them but keeps the block claimed, so the next Put refills it from its start.
  if (!keep && m_filling) {
    m_fill[m_current] = 0;
    m_spaceLeft = kBufferSize;
  }
}

void CGNSSQuadBuffer::SetClosed(bool closed) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_closed = closed;
}

bool CGNSSQuadBuffer::IsClosed() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_closed;
}

bool CGNSSQuadBuffer::IsStarted() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_started;
}

uint32_t CGNSSQuadBuffer::CodeIndex() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_codeIndex;
}
