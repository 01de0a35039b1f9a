// The order of the day's log: every line, whoever writes it, is stamped and
// queued in one step under one lock, and leaves the queue in that order for
// wherever it goes (the early-line file or the day's file). One thread at a
// time writes the queued lines: the thread that the log chose (task "back",
// woken by its mail) or any writer that finds the queue full or is asked to
// write at once. A writer that finds another one at work leaves its line to
// it; the one at work looks again once it let go, so no line is left
// behind. Whoever writes, the lines go out in the order of their stamps.
//
// Fixed capacity, no allocation after construction.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

class CLogLineQueue {
 public:
  // A stamped line and its end; "hh:mm:ss: " and up to 209 characters.
  static constexpr size_t kTextSize = 220;
  static constexpr size_t kCapacity = 1024;

  struct Line {
    char text[kTextSize] = {};
    bool last = false;  // the run's last line
  };

  struct Hooks {
    // Writes the stamp and `text` into `out` (kTextSize bytes). Called under
    // the queue's lock, so that the stamps follow the queue's order.
    void (*stamp)(char* out, const char* text) = nullptr;
    // Called under the queue's lock with the line just queued: true when the
    // adding thread is to write the queued lines now (else a writer the hook
    // woke will). Neither this hook nor the stamp may add a line.
    bool (*queued)(const Line& line) = nullptr;
    // Writes one line where it belongs. Called by one thread at a time, in
    // the queue's order, with no lock of the queue held (it may add lines:
    // the same thread writes them next).
    void (*write)(const Line& line) = nullptr;
  };

  explicit CLogLineQueue(const Hooks& hooks) : m_hooks(hooks) {}
  virtual ~CLogLineQueue() = default;
  CLogLineQueue(const CLogLineQueue&) = delete;
  CLogLineQueue& operator=(const CLogLineQueue&) = delete;

  // How the adding thread may take part in the writing.
  enum class Writing {
    kNever,   // it holds what the writing needs (the log's own locks)
    kMay,     // as the `queued` hook says, unless another thread writes now
    kAtOnce,  // the line is written when Add returns (waits for a writer at work)
  };

  // Stamps and queues `text`. With the queue full, a thread that may write
  // writes the queued lines first; one that may not loses its line: false.
  bool Add(const char* text, bool last, Writing writing);

  // Writes every queued line, in order. Without `wait`, a thread that finds
  // another one writing leaves the lines to it. Nothing when this thread is
  // the one writing now (a line added from inside the writing).
  void Write(bool wait);

  // Runs `work` as the one writer: no queued line is written meanwhile, and
  // the lines added meanwhile are written right after it.
  template <class Work>
  void WriteAlone(Work&& work) {
    {
      std::lock_guard<std::mutex> writer(m_writerLock);
      m_writer.store(std::this_thread::get_id(), std::memory_order_release);
      work();
      m_writer.store(std::thread::id(), std::memory_order_release);
    }
    Write(false);
  }

  // True on the thread that writes the queued lines now.
  bool WritingHere() const { return m_writer.load(std::memory_order_acquire) == std::this_thread::get_id(); }

  size_t Queued() const;

 protected:
  // Called by the writer that found the queue empty, just before it lets
  // go: a line added now is left to it (tests step in here).
  virtual void LettingGo() {}

 private:
  // With m_writerLock held: writes until the queue is empty.
  void WriteAllLocked();

  const Hooks m_hooks;
  mutable std::mutex m_lock;  // the ring
  std::array<Line, kCapacity> m_lines{};
  size_t m_head = 0;
  size_t m_count = 0;
  std::mutex m_writerLock;  // held by the one writer
  std::atomic<std::thread::id> m_writer{};
};
