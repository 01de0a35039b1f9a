// Named binary semaphores of the task kernel, found by id.
//
// A semaphore is named "Sem%lu" after its id, so two objects with one id share
// one semaphore. It starts free and never counts above one. Ids below 50 are
// entered in gl_SemaphoreTable; id 0 or 0xFFFFFFFF asks for an automatic id
// (500, 501, ...).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "runtime/Kernel.h"
#include "runtime/Status.h"

namespace platform {
class Semaphore;
}

class cSemaphore {
 public:
  static constexpr uint32_t kFirstAutomaticId = 500;

  // `unused` is accepted as callers pass it and not read.
  explicit cSemaphore(uint32_t id, uint32_t unused = 0);
  ~cSemaphore();
  cSemaphore(const cSemaphore&) = delete;
  cSemaphore& operator=(const cSemaphore&) = delete;

  // 0 taken, 38 time-out, 33 any other failure; CGNSSWaitInfinite waits
  // without limit and 0 does not wait.
  CGNSSStatus Wait(uint32_t timeoutMs);
  // Releases once (a free semaphore stays free); always 0.
  CGNSSStatus Release();

  uint32_t Id() const { return m_id; }
  // The platform semaphore (null when creation failed), for the one wait.
  platform::Semaphore* Handle() const { return m_handle.get(); }

 private:
  friend class cTask;
  friend class cMailBox;
  struct Private {};
  // A semaphore that only its owner reaches: it takes its id (or an automatic
  // one) for traces but is never shared by name, so the ids of owners that
  // grow over the service's life (automatic task ids, automatic semaphore ids)
  // cannot meet a semaphore that someone else created with that id.
  cSemaphore(Private, uint32_t id);

  std::unique_ptr<platform::Semaphore> m_handle;  // null when creation failed
  uint32_t m_id = 0;
};

struct cSemaphoreTable {
  static constexpr uint32_t kSize = 50;
  std::atomic<uint32_t> counter{0};  // next automatic id is 500 + counter
  std::array<std::atomic<cSemaphore*>, kSize> semaphores{};
};
extern cSemaphoreTable gl_SemaphoreTable;

// The semaphore registered under `id`, or null (id 50 and above, free slot).
cSemaphore* GetSemaphore(uint32_t id);

// Clears the table and the automatic-id counter (InitKernel calls it).
void InitSemaphoreTable();
