// Where a new raw file starts in a recording port's write queue, and the
// writes held there until the file's first bytes, its station blocks, are
// queued.
//
// A raw file begins with the station's description blocks, which one thread
// writes: the thread of the raw outputs (the Gnssout task). The place where
// the next file starts in the write queue is fixed at one of three moments:
// the open of a recording's first file, a split point queued (by that thread
// or by the file thread), a ring rotation queued (by whichever writer found
// the rotation due). From there on, while a writer of the station blocks is
// there to begin the file, every raw-file write is held here in its order,
// until that thread begins the file (Begin), queues the blocks and ends the
// begin (End): during the begin its own writes pass, anyone else's are still
// held; at the end the held writes follow the blocks into the file. A close
// of the file, a next start and a hold that outgrows its room let the held
// writes go into the queue at once: never is a write taken and then dropped.
//
// The object has no lock of its own: its owner calls it under the lock that
// orders the writes into its queue (the transport's post lock); only
// Number() and Waiting() may be read without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class CGNSSFileStart {
 public:
  // The room for held writes, with a few bytes of each write's own.
  static constexpr uint32_t kHeldBytes = 65536;

  CGNSSFileStart();
  ~CGNSSFileStart();
  CGNSSFileStart(const CGNSSFileStart&) = delete;
  CGNSSFileStart& operator=(const CGNSSFileStart&) = delete;

  // A new file starts behind what is queued now: its number, one more than
  // the start before. With `gated` its raw-file writes are held until its
  // begin; without (no writer of the station blocks), they pass. The holds
  // of an earlier start must have been let go before (TakeHeld).
  uint32_t Mark(bool gated);
  // The number of the file that the next write queued goes into (0 before
  // the first start).
  uint32_t Number() const { return m_number.load(std::memory_order_acquire); }
  // A start waits for its begin.
  bool Waiting() const { return m_state.load(std::memory_order_acquire) == State::kWaiting; }
  // Whether a raw-file write of the calling thread is held now.
  bool Holds() const;
  // Takes a write into the hold: false when it does not fit (nothing taken).
  bool Hold(uint32_t code, const void* data, uint32_t length);
  bool HasHeld() const { return m_used != 0; }
  // The calling thread begins the file that waits for its begin: the file's
  // number, 0 when none waits. Its own writes pass from here on.
  uint32_t Begin();
  // Ends the calling thread's begin of file `number`: true when it was still
  // on (the caller then lets the held writes go, TakeHeld), false when a
  // later start or a close took its place.
  bool End(uint32_t number);
  // No start waits any more (a close, or a hold out of room): the writes
  // pass; the caller lets the held ones go.
  void Open();
  // Hands the held writes to `post` (code, data, length), oldest first, and
  // empties the hold.
  template <typename Post>
  void TakeHeld(Post&& post) {
    uint32_t at = 0;
    while (at + kRecordHead <= m_used) {
      uint32_t code = 0;
      uint32_t length = 0;
      ReadHead(at, &code, &length);
      post(code, m_held.get() + at + kRecordHead, length);
      at += kRecordHead + length;
    }
    m_used = 0;
  }

 private:
  enum class State : uint8_t { kOpen, kWaiting, kBeginning };
  static constexpr uint32_t kRecordHead = 8;  // code, length
  void ReadHead(uint32_t at, uint32_t* code, uint32_t* length) const;

  std::atomic<State> m_state{State::kOpen};
  std::atomic<uint32_t> m_number{0};
  std::thread::id m_beginner;     // the thread of the begin under way
  uint32_t m_beginning = 0;       // the file number it began
  std::unique_ptr<uint8_t[]> m_held;
  uint32_t m_used = 0;
};
