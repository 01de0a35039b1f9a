#include "runtime/NoticeHold.h"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/HostScheduling.h"
#include "platform/Thread.h"
#include "runtime/Kernel.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"

namespace {

struct HeldNotice {
  bool mail = false;
  uint32_t id = 0;  // mailbox or task
  uint32_t code = 0;
  uint32_t param = 0;
};

constexpr size_t kHeldNotices = 8;

struct NoticeList {
  int depth = 0;
  int8_t realTime = -1;  // whether the thread runs in the host's real-time class; -1 not asked yet
  size_t count = 0;
  std::array<HeldNotice, kHeldNotices> notices;
};

thread_local NoticeList t_held;

// By id: the task or mailbox may be deleted meanwhile by its owner, on
// another thread, and then the notice finds none.
void Send(const HeldNotice& notice) {
  if (notice.mail) {
    SendMailTo(notice.id, notice.code, notice.param, 0, nullptr);
  } else {
    SignalTask(notice.id, notice.code);
  }
}

// On the real-time output path, a wake of a task on another processor costs
// the path's processor an inter-processor interrupt, and on a virtualised host
// now and then milliseconds. The notices of a path thread therefore go out
// from this sender, which runs in the normal class on the path's processor:
// only once no path task is ready there, after the epoch's outputs.
class cNoticeSender {
 public:
  // The one sender; the object lives as long as the process, its thread
  // from the first notice queued to Stop.
  static cNoticeSender& Instance() {
    static cNoticeSender* const sender = new cNoticeSender;
    return *sender;
  }

  // Queues all of `notices`, or none (false) when the queue lacks room: it
  // holds the notices of 64 reads, so only a path that has kept its processor
  // busy for seconds fills it, and its thread then sends them itself, ahead
  // of those still queued.
  bool Queue(const HeldNotice* notices, size_t count) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (!m_started) Start();
      if (!m_thread || m_stopping || m_count + count > m_ring.size()) return false;
      for (size_t i = 0; i < count; ++i) m_ring[(m_head + m_count++) % m_ring.size()] = notices[i];
    }
    m_queued.notify_one();
    return true;
  }

  // Sends what is queued and ends the thread; the next notice queued starts
  // a new one.
  void Stop() {
    platform::Thread* thread = nullptr;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (!m_thread || m_stopping) return;
      m_stopping = true;  // from now on the path threads send their own
      thread = m_thread.get();
    }
    m_queued.notify_one();
    thread->Join(CGNSSWaitInfinite);
    std::lock_guard<std::mutex> guard(m_lock);
    m_thread.reset();
    m_started = false;
    m_stopping = false;
  }

 private:
  cNoticeSender() = default;

  // Under m_lock. Without a thread the path threads send their own.
  void Start() {
    m_started = true;
    m_thread = platform::Thread::CreateSuspended([this] { return Run(); }, 0, "Notices");
    if (!m_thread) return;
    m_thread->SetHostPath(platform::HostPath::kBehind);
    m_thread->SetPriority(kLeastUrgent);
    m_thread->Resume();
  }

  uint32_t Run() {
    for (;;) {
      HeldNotice notice;
      {
        std::unique_lock<std::mutex> guard(m_lock);
        m_queued.wait(guard, [&] { return m_count > 0 || m_stopping; });
        if (m_count == 0) return 0;  // stopping, and all sent
        notice = m_ring[m_head];
        m_head = (m_head + 1) % m_ring.size();
        --m_count;
      }
      Send(notice);
    }
  }

  static constexpr int kLeastUrgent = 255;  // where the path has no processor of its own

  std::mutex m_lock;
  std::condition_variable m_queued;
  std::array<HeldNotice, 128> m_ring{};
  size_t m_head = 0;
  size_t m_count = 0;
  bool m_started = false;
  bool m_stopping = false;  // Stop waits for the thread to send the rest and end
  std::unique_ptr<platform::Thread> m_thread;
};

void SendHeld() {
  // Taken off the list first, so that nothing a sending does can change them.
  const std::array<HeldNotice, kHeldNotices> notices = t_held.notices;
  const size_t count = t_held.count;
  t_held.count = 0;
  if (count == 0) return;
  // A thread keeps its class: asked once.
  if (t_held.realTime < 0) t_held.realTime = platform::HostRealTimePriorityNow() > 0 ? 1 : 0;
  if (t_held.realTime > 0 && cNoticeSender::Instance().Queue(notices.data(), count)) return;
  for (size_t i = 0; i < count; ++i) Send(notices[i]);
}

bool Hold(const HeldNotice& notice) {
  if (t_held.depth == 0) return false;
  // Full: the older ones go first, so that the order stays.
  if (t_held.count == kHeldNotices) SendHeld();
  t_held.notices[t_held.count++] = notice;
  return true;
}

}  // namespace

cNoticeHold::cNoticeHold() { ++t_held.depth; }

cNoticeHold::~cNoticeHold() {
  if (--t_held.depth == 0) SendHeld();
}

bool HoldNoticeMail(uint32_t mailboxId, uint32_t code, uint32_t param) {
  return Hold({true, mailboxId, code, param});
}

bool HoldNoticeSignal(uint32_t taskId, uint32_t event) { return Hold({false, taskId, event, 0}); }

void StopNoticeSender() { cNoticeSender::Instance().Stop(); }
