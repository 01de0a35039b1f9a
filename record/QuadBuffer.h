// CGNSSQuadBuffer: the bytes that one recording file receives, carried from
// the producing threads to the transport's writing thread in blocks of 64 KiB.
//
// Producers append with Put from any thread. A full block is posted to the
// writing thread's mailbox as its full-buffer code (101, 102, 103 or 139 by
// code index) with the block's index as param; the writer calls MarkBusy,
// GetData, writes the block, and MarkFree. A one-shot 30-s flush timer posts
// the buffer's timer code, on which the writer takes the partly filled
// current block with TakeCurrent, writes it and calls MarkFree.
//
// Every flag lives under the one lock. A block is handed over whole and in
// order: TakeCurrent takes nothing while full blocks wait for the writer, so
// a partial block never overtakes them, and Put never writes into a block
// the writer has not yet written out. When no block is free, Put drops the
// bytes that do not fit and raises alarm 72 "Storage Overflow" with the
// instance number; recording goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/Status.h"
#include "runtime/Timer.h"

class cMailBox;

inline constexpr uint32_t CGNSSAlarmStorageOverflow = 72;  // "Storage Overflow"

class CGNSSQuadBuffer {
 public:
  static constexpr uint32_t kBuffers = 4;
  static constexpr uint32_t kBufferSize = 65536;
  static constexpr uint32_t kFlushMs = 30000;
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  // Full-buffer mail codes by code index.
  static constexpr uint32_t kFullCodes[kBuffers] = {101, 102, 103, 139};

  CGNSSQuadBuffer();
  ~CGNSSQuadBuffer();
  CGNSSQuadBuffer(const CGNSSQuadBuffer&) = delete;
  CGNSSQuadBuffer& operator=(const CGNSSQuadBuffer&) = delete;

  // Binds the full-buffer mails (code index 0..3) and the flush timer's mail
  // (timerCode) to the writer's mailbox. 0, or 6 for a code index out of range.
  CGNSSStatus Bind(cMailBox* mailbox, uint32_t codeIndex, uint32_t timerCode);

  // Appends the bytes; dropped while the file is closed and nothing has
  // arrived since the last reset.
  void Put(const void* data, uint32_t length);

  // The writer's side of a posted full block.
  void MarkBusy(uint32_t index);
  void MarkFree(uint32_t index);
  // Block `index` with its fill; size 0 when it is not a full block waiting
  // for the writer. Restarts the flush timer.
  const uint8_t* GetData(uint32_t index, uint32_t* size);
  // Takes the partly filled current block and marks it busy: its bytes, with
  // *size and *index (MarkFree it after writing). Size 0 and index kNone when
  // the block is empty or full blocks are still waiting for the writer.
  // Restarts the flush timer.
  const uint8_t* TakeCurrent(uint32_t* size, uint32_t* index);
  // Posts the partly filled current block as if full, behind the full
  // blocks already posted (a cut in the bytes: a split of the file).
  void PostCurrent();
  // Stops the flush timer and waits for data again; keep = false also
  // empties the current block.
  void Reset(bool keep);

  // The owner marks the file closed (data dropped until it opens again).
  void SetClosed(bool closed);
  bool IsClosed() const;
  bool IsStarted() const;
  uint32_t Instance() const { return m_instance; }
  uint32_t CodeIndex() const;

 private:
  void PostFullLocked(uint32_t index);
  void RestartTimer();

  mutable std::mutex m_lock;
  uint32_t m_current = 0;
  bool m_filling = false;  // the current block takes data
  uint32_t m_fill[kBuffers] = {};
  bool m_taken[kBuffers] = {true, true, true, true};  // written out, or empty and free
  bool m_busy[kBuffers] = {};                         // being written
  uint32_t m_spaceLeft = kBufferSize;
  std::unique_ptr<uint8_t[]> m_buffers[kBuffers];
  cMailBox* m_mailbox = nullptr;
  uint32_t m_codeIndex = 0;
  bool m_started = false;
  bool m_closed = false;
  uint32_t m_instance;
  cTimer m_timer{cTimer::kKindMail};
};
