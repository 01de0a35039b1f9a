#include "app/LogLineQueue.h"

bool CLogLineQueue::Add(const char* text, bool last, Writing writing) {
  const bool mayWrite = writing != Writing::kNever && !WritingHere();
  bool writeNow = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_count < kCapacity) {
        Line& line = m_lines[(m_head + m_count) % kCapacity];
        m_hooks.stamp(line.text, text != nullptr ? text : "");
        line.last = last;
        ++m_count;
        writeNow = m_hooks.queued(line);
        break;
      }
    }
    // The queue full: its writer has not taken a line for long. The lines
    // go out here, in order, before this one is stamped.
    if (!mayWrite) return false;
    Write(true);
  }
  if (!mayWrite) return true;
  if (writing == Writing::kAtOnce) {
    Write(true);
  } else if (writeNow) {
    Write(false);
  }
  return true;
}

void CLogLineQueue::Write(bool wait) {
  if (WritingHere()) return;
  for (;;) {
    {
      std::unique_lock<std::mutex> writer(m_writerLock, std::defer_lock);
      if (wait) {
        writer.lock();
      } else if (!writer.try_lock()) {
        // The writer at work takes these lines too: it looks again below
        // once it let go.
        return;
      }
      m_writer.store(std::this_thread::get_id(), std::memory_order_release);
      WriteAllLocked();
      LettingGo();
      m_writer.store(std::thread::id(), std::memory_order_release);
    }
    // A line added while this thread wrote, by a thread that found it at
    // work, is written now.
    if (Queued() == 0) return;
    wait = false;
  }
}

void CLogLineQueue::WriteAllLocked() {
  Line line;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_count == 0) return;
      line = m_lines[m_head];
      m_head = (m_head + 1) % kCapacity;
      --m_count;
    }
    m_hooks.write(line);
  }
}

size_t CLogLineQueue::Queued() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_count;
}
