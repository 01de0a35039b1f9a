/*
 * Makes the kernel's binary semaphores on a platform semaphore that starts free with a maximum of
 * one, and enters those with ids below 50 in gl_SemaphoreTable, where GetSemaphore finds them;
 * automatic ids are 500 plus a shared counter.
 */
#include "runtime/Semaphore.h"

#include <cstdio>

#include "platform/Sync.h"

cSemaphoreTable gl_SemaphoreTable;

namespace {

bool IsAutomatic(uint32_t id) { return id == 0 || id == 0xFFFFFFFF; }

uint32_t NextAutomaticId() {
  // fetch_add hands each caller its own counter value, so the first automatic id is 500 and the
  // next 501.
  return cSemaphore::kFirstAutomaticId + gl_SemaphoreTable.counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

cSemaphore::cSemaphore(uint32_t id, uint32_t /*unused*/) : m_id(IsAutomatic(id) ? NextAutomaticId() : id) {
  char name[24];
  std::snprintf(name, sizeof name, "Sem%lu", static_cast<unsigned long>(m_id));
  m_handle = std::make_unique<platform::Semaphore>(name, 1, 1);
  // A later object with the same id takes the slot over from an earlier one.
  if (m_id < cSemaphoreTable::kSize) gl_SemaphoreTable.semaphores[m_id].store(this);
}

cSemaphore::cSemaphore(Private, uint32_t id)
    : m_handle(std::make_unique<platform::Semaphore>(1, 1)), m_id(IsAutomatic(id) ? NextAutomaticId() : id) {}

cSemaphore::~cSemaphore() {
  if (m_id < cSemaphoreTable::kSize) {
    cSemaphore* self = this;
    // Clears the slot only while it still holds this object, so deleting the earlier of two
    // same-id objects leaves the later one registered.
    gl_SemaphoreTable.semaphores[m_id].compare_exchange_strong(self, nullptr);
  }
}

CGNSSStatus cSemaphore::Wait(uint32_t timeoutMs) {
  if (m_handle == nullptr) return CGNSSStatusFailed;
  switch (m_handle->Wait(timeoutMs)) {
    case platform::WaitResult::Signaled:
      return CGNSSStatusOk;
    case platform::WaitResult::Timeout:
      return CGNSSStatusTimeout;
    case platform::WaitResult::Failed:
      break;
  }
  return CGNSSStatusFailed;
}

CGNSSStatus cSemaphore::Release() {
  if (m_handle != nullptr) m_handle->Release();
  return CGNSSStatusOk;
}

cSemaphore* GetSemaphore(uint32_t id) {
  return id < cSemaphoreTable::kSize ? gl_SemaphoreTable.semaphores[id].load() : nullptr;
}

void InitSemaphoreTable() {
  gl_SemaphoreTable.counter.store(0);
  for (auto& slot : gl_SemaphoreTable.semaphores) slot.store(nullptr);
}
