// Semaphore 2 guards the port writes of one output epoch: the position
// outputs and the measurement epochs take it so that their writes to a port
// do not interleave. Under it a writer only queues (the streams'
// WriteOutput): it never waits on a port, so no port's backlog holds up the
// others' outputs.
#pragma once

#include "runtime/Semaphore.h"

inline constexpr uint32_t kPortOutputSemaphore = 2;

// Takes the port-output semaphore for the lifetime of the guard (nothing
// when the semaphore does not exist).
class CPortOutputLock {
 public:
  CPortOutputLock() : m_semaphore(GetSemaphore(kPortOutputSemaphore)) {
    if (m_semaphore != nullptr && m_semaphore->Wait(CGNSSWaitInfinite) != CGNSSStatusOk) m_semaphore = nullptr;
  }
  ~CPortOutputLock() {
    if (m_semaphore != nullptr) m_semaphore->Release();
  }
  CPortOutputLock(const CPortOutputLock&) = delete;
  CPortOutputLock& operator=(const CPortOutputLock&) = delete;

 private:
  cSemaphore* m_semaphore;
};
