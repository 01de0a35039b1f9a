#include "net/LinkConnector.h"

#include <string>

#include "net/ClientLink.h"
#include "platform/Thread.h"
#include "runtime/Kernel.h"

namespace {

// As urgent as the Gsm task whose step it runs.
constexpr int kConnectorPriority = 220;

}  // namespace

cLinkConnector::cLinkConnector(uint8_t letter) : m_letter(letter) {}

cLinkConnector::~cLinkConnector() { (void)Finish(); }

bool cLinkConnector::Start(std::function<CGNSSStatus()> step, std::function<void()> ended) {
  if (m_thread != nullptr) return false;
  m_returned.store(false, std::memory_order_relaxed);
  const std::string name = std::string("Connect ") + static_cast<char>(m_letter);
  m_thread = platform::Thread::CreateSuspended(
      [this, step = std::move(step), ended = std::move(ended)]() -> uint32_t {
        m_status = step();
        m_returned.store(true, std::memory_order_release);
        // Nothing of the connector is touched after this: the task may
        // take the outcome, and end the connector, as soon as it is kept.
        if (ended) ended();
        return 0;
      },
      0, name);
  if (m_thread == nullptr) return false;
  m_thread->SetPriority(kConnectorPriority);
  m_thread->Resume();
  return true;
}

bool cLinkConnector::Take(CGNSSStatus* status) {
  if (m_thread == nullptr || !m_returned.load(std::memory_order_acquire)) return false;
  // The step has returned: what is left of its thread is the wake it sends.
  *status = Reap();
  return true;
}

CGNSSStatus cLinkConnector::Finish() { return m_thread == nullptr ? CGNSSLinkEnded : Reap(); }

CGNSSStatus cLinkConnector::Reap() {
  m_thread->Join(CGNSSWaitInfinite);
  m_thread.reset();
  return m_status;
}
