/*
 * Implements one window's message loop, with a single mutex guarding all of its state. Post and
 * Send append to queue_ and notify wake_. Run, through Serve, drains the queue and hands each
 * message to the handler with the lock released. A Send waits on replied_ until Serve or
 * FinishSendsLocked marks its slot done. Timers fire only when the queue is empty, the earliest
 * due first. Before Run, WaitForQueued and WaitForQueuedOrReadable let a start-up thread wait for
 * a queued message, the latter woken through an eventfd.
 */
#include "platform/Window.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/Clock.h"

namespace platform {

Window::Window(std::string className, std::string title, Handler handler)
    : className_(std::move(className)),
      title_(std::move(title)),
      handler_(std::move(handler)),
      queuedFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Window::~Window() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    closing_ = true;
    // With closing_ set under the same lock, no Send can queue after this; blocked senders wake
    // with 0.
    FinishSendsLocked();
  }
  if (queuedFd_ >= 0) ::close(queuedFd_);
}

void Window::TellFdWaiterLocked() const {
  // Written only while WaitForQueuedOrReadable polls, so the counter does not build up otherwise.
  if (!fdWaiter_) return;
  const uint64_t one = 1;
  (void)!::write(queuedFd_, &one, sizeof one);
}

bool Window::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closing_) return false;
    queue_.push_back(Message{message, wParam, lParam, nullptr});
    TellFdWaiterLocked();
  }
  wake_.notify_one();
  return true;
}

intptr_t Window::Send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Queuing here would deadlock, since the loop cannot serve while its own thread waits.
  if (IsLoopThread()) return handler_ ? handler_(message, wParam, lParam) : 0;
  SendSlot slot;
  std::unique_lock<std::mutex> guard(lock_);
  // ended_ stays set after Run returns, so a later Send answers 0 instead of waiting forever.
  if (closing_ || quit_ || ended_) return 0;
  queue_.push_back(Message{message, wParam, lParam, &slot});
  TellFdWaiterLocked();
  wake_.notify_one();
  // The slot lives on this stack; Serve or FinishSendsLocked removes its queue entry before
  // marking it done.
  replied_.wait(guard, [&] { return slot.done; });
  return slot.result;
}

uint32_t Window::SetTimer(uint32_t timerId, uint32_t periodMs, TimerCallback callback) {
  if (timerId == 0 || !callback) return 0;
  // A 3 ms period becomes 10; the first expiry is one period from now.
  periodMs = std::max(periodMs, kMinimumTimerMs);
  const int64_t due = MonotonicMs() + periodMs;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closing_) return 0;
    auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == timerId; });
    if (it == timers_.end()) {
      timers_.push_back(Timer{timerId, periodMs, due, std::move(callback)});
    } else {
      *it = Timer{timerId, periodMs, due, std::move(callback)};
    }
  }
  wake_.notify_one();  // the loop computes its next wake-up again
  return timerId;
}

bool Window::KillTimer(uint32_t timerId) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == timerId; });
  if (it == timers_.end()) return false;
  timers_.erase(it);
  return true;
}

void Window::PostQuit(int exitCode) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    quit_ = true;
    quitCode_ = exitCode;
  }
  wake_.notify_one();
}

bool Window::IsLoopThread() const {
  std::lock_guard<std::mutex> guard(lock_);
  return looping_ && loopThread_ == std::this_thread::get_id();
}

bool Window::WaitForQueued(Match match, uint32_t timeoutMs, uint32_t* found) {
  std::unique_lock<std::mutex> guard(lock_);
  // The running loop consumes the queue and waits on wake_ itself, so this wait is refused.
  if (looping_ || match == nullptr) return false;
  const auto queued = [&] { return QueuedMatchLocked(match, found); };
  // Outside the loop this is the one waiter on wake_, which Post wakes.
  return wake_.wait_until(guard, RealDeadline(timeoutMs), queued);
}

bool Window::QueuedMatchLocked(Match match, uint32_t* found) const {
  for (const Message& message : queue_) {
    if (match(message.message, message.wParam)) {
      if (found != nullptr) *found = message.message;
      return true;
    }
  }
  return false;
}

bool Window::WaitForQueuedOrReadable(Match match, int fd, uint32_t timeoutMs, uint32_t* found) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // fdWaiter_ also allows only one such waiter at a time.
    if (looping_ || match == nullptr || fdWaiter_) return false;
    // Set before the first look: a message queued after it writes the
    // eventfd, so the poll below never sleeps over it.
    fdWaiter_ = true;
  }
  if (queuedFd_ < 0) return WaitForQueuedOrReadableByLooks(match, fd, timeoutMs, found);
  const bool limited = timeoutMs != kWaitForever;
  // Without a limit the deadline goes unused: waitMs is -1 and poll sleeps until a descriptor is
  // ready.
  const auto deadline = RealDeadline(limited ? timeoutMs : 0);
  bool matched = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (QueuedMatchLocked(match, found)) {
        matched = true;
        break;
      }
    }
    const int waitMs = limited ? PollTimeoutMs(deadline) : -1;
    if (waitMs == 0) break;
    pollfd fds[2] = {{queuedFd_, POLLIN, 0}, {fd, POLLIN, 0}};
    if (::poll(fds, 2, waitMs) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event on fd, including POLLERR or POLLHUP, ends without a match; a negative fd is
    // ignored by poll.
    if (fds[1].revents != 0) break;
    uint64_t count = 0;
    (void)!::read(queuedFd_, &count, sizeof count);
  }
  std::lock_guard<std::mutex> guard(lock_);
  fdWaiter_ = false;
  return matched;
}

bool Window::WaitForQueuedOrReadableByLooks(Match match, int fd, uint32_t timeoutMs, uint32_t* found) {
  // Without the eventfd the messages wake the condition as in WaitForQueued,
  // and the descriptor is looked at between waits of at most a look's time.
  constexpr uint32_t kLookMs = 100;
  const bool limited = timeoutMs != kWaitForever;
  const auto deadline = RealDeadline(limited ? timeoutMs : 0);
  std::unique_lock<std::mutex> guard(lock_);
  bool matched = false;
  for (;;) {
    const auto queued = [&] { return QueuedMatchLocked(match, found); };
    const auto look = RealDeadline(kLookMs);
    // Each wait lasts at most kLookMs, so a 250 ms timeout is spent in several short waits with
    // looks at fd between.
    if (wake_.wait_until(guard, limited ? std::min(look, deadline) : look, queued)) {
      matched = true;
      break;
    }
    pollfd end{fd, POLLIN, 0};
    // A negative fd is skipped, leaving only messages and the timeout to end the wait.
    if (fd >= 0 && ::poll(&end, 1, 0) > 0) break;
    if (limited && PollTimeoutMs(deadline) == 0) break;
  }
  fdWaiter_ = false;
  return matched;
}

int Window::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  loopThread_ = std::this_thread::get_id();
  looping_ = true;
  ended_ = false;
  Serve(guard, nullptr);
  looping_ = false;
  ended_ = true;
  // Cleared so a later Run serves again; the code is the one PostQuit stored.
  quit_ = false;
  const int code = quitCode_;
  // Sends that arrived after the quit are answered 0 rather than left waiting.
  FinishSendsLocked();
  return code;
}

bool Window::RunUntil(const std::function<bool()>& done) {
  if (!IsLoopThread()) return false;
  std::unique_lock<std::mutex> guard(lock_);
  // Serve returns false on quit_ without clearing it, so the enclosing Run's Serve sees it too and
  // returns.
  return Serve(guard, &done);
}

bool Window::Serve(std::unique_lock<std::mutex>& guard, const std::function<bool()>* done) {
  for (;;) {
    if (done != nullptr) {
      // done runs unlocked so it may Post or set timers without deadlocking on lock_.
      guard.unlock();
      const bool finished = (*done)();
      guard.lock();
      if (finished) return true;
    }
    if (!queue_.empty()) {
      Message message = queue_.front();
      queue_.pop_front();
      // The handler runs unlocked, so it can Post, Send, SetTimer or nest RunUntil.
      guard.unlock();
      const intptr_t result = handler_ ? handler_(message.message, message.wParam, message.lParam) : 0;
      guard.lock();
      if (message.reply != nullptr) {
        message.reply->result = result;
        message.reply->done = true;
        replied_.notify_all();
      }
      continue;
    }
    // Checked only once the queue is empty, so messages queued before PostQuit are still handled.
    if (quit_ || closing_) return false;

    // Timers act only when no message waits, the earliest due first.
    const int64_t now = MonotonicMs();
    auto next = std::min_element(timers_.begin(), timers_.end(),
                                 [](const Timer& a, const Timer& b) { return a.dueMs < b.dueMs; });
    if (next == timers_.end()) {
      // No timers: sleep until Post, Send, SetTimer or PostQuit notifies.
      wake_.wait(guard);
      continue;
    }
    if (next->dueMs > now) {
      // The wait is capped at 0x7FFFFFFF ms; a new message or timer notifies and the expiry is
      // recomputed.
      wake_.wait_until(guard, RealDeadline(static_cast<uint32_t>(std::min<int64_t>(next->dueMs - now, 0x7FFFFFFF))));
      continue;
    }
    // A timer that fell behind by more than a period (the clock was moved on)
    // fires once and keeps its rhythm from now.
    next->dueMs += next->periodMs;
    // Period 100, due 1000, now 1350: due becomes 1100, still not past now, so 1450; it fires
    // once, not three times.
    if (next->dueMs <= now) next->dueMs = now + next->periodMs;
    const uint32_t id = next->id;
    // Copied because SetTimer or KillTimer may replace or erase the entry while the callback runs
    // unlocked.
    TimerCallback callback = next->callback;
    guard.unlock();
    callback(id);
    guard.lock();
  }
}

// Answers 0 to every send still queued: nobody will handle it now.
void Window::FinishSendsLocked() {
  for (auto it = queue_.begin(); it != queue_.end();) {
    // Posted messages stay queued; each send's slot is marked done with result 0, and its entry is
    // erased so Serve never touches the slot afterwards.
    if (it->reply != nullptr) {
      it->reply->done = true;
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
  replied_.notify_all();
}

}  // namespace platform

