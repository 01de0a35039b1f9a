// The hidden main window: a message loop on the thread that calls Run.
//
// Any thread posts messages (Post) or sends them and waits for the answer
// (Send). Timers follow SetTimer/KillTimer: periodic until killed, an id per
// window, setting an existing id restarts it; their callbacks run on the
// loop's thread when no message is waiting. Expiries are computed from the
// service clock (platform/Clock.h); the loop sleeps until the next expiry or
// the next message and never polls.
//
// Class name and title are kept so that a later single-instance lookup and
// messages from other programs can find the window.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Sync.h"

namespace platform {

class Window {
 public:
  using Handler = std::function<intptr_t(uint32_t message, uintptr_t wParam, intptr_t lParam)>;
  using TimerCallback = std::function<void(uint32_t timerId)>;

  // Timers shorter than this run at this period, as on the device.
  static constexpr uint32_t kMinimumTimerMs = 10;

  Window(std::string className, std::string title, Handler handler);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& ClassName() const { return className_; }
  const std::string& Title() const { return title_; }

  // Queues a message for the loop; false once the window is being destroyed.
  bool Post(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);

  // Runs the handler on the loop's thread and returns its answer; blocks until
  // then. On the loop's own thread the handler runs at once. Answers 0 when
  // the loop has quit.
  intptr_t Send(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);

  // Starts (or restarts) timer `timerId` (not 0) with the period in service
  // milliseconds; returns timerId, or 0 when refused.
  uint32_t SetTimer(uint32_t timerId, uint32_t periodMs, TimerCallback callback);
  // Stops the timer; false when no such timer runs.
  bool KillTimer(uint32_t timerId);

  // Makes Run return `exitCode` once the messages already queued are handled.
  void PostQuit(int exitCode);

  // The message loop; returns the quit code.
  int Run();

  // A loop inside the loop, as a modal dialog runs one: called from a handler
  // on the loop's thread, it serves the messages and timers as Run does and
  // calls `done` on that thread after each, until it holds (true) or the
  // window is asked to quit (false; the quit stays for Run). False at once on
  // another thread or outside Run.
  bool RunUntil(const std::function<bool()>& done);

  bool IsLoopThread() const;

  // Which messages a wait outside the loop looks for.
  using Match = bool (*)(uint32_t message, uintptr_t wParam);
  // Before the loop runs (a start-up step that waits on something else):
  // waits up to `timeoutMs` service milliseconds for a queued message that
  // `match` accepts and answers it (true, its number in `found`); it wakes
  // when the message is posted. The messages stay queued for the loop. False
  // after the time, and at once while the loop runs.
  bool WaitForQueued(Match match, uint32_t timeoutMs, uint32_t* found = nullptr);
  // The same, also ended by the descriptor `fd` becoming readable (a child's
  // pidfd, an inotify descriptor; -1 for none): true for a matching message
  // (its number in `found`), false for `fd` and after `timeoutMs` service
  // milliseconds (kWaitForever: no limit). One poll() on `fd` and on an
  // eventfd that Post and Send write while this waits: no periodic look.
  // False at once while the loop runs. Where the eventfd could not be made
  // the descriptor is looked at every 100 ms instead.
  bool WaitForQueuedOrReadable(Match match, int fd, uint32_t timeoutMs, uint32_t* found = nullptr);

 private:
  struct SendSlot {
    intptr_t result = 0;
    bool done = false;
  };
  struct Message {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    SendSlot* reply;  // set for Send
  };
  struct Timer {
    uint32_t id;
    uint32_t periodMs;
    int64_t dueMs;  // service time of the next expiry
    TimerCallback callback;
  };

  void FinishSendsLocked();
  // Wakes WaitForQueuedOrReadable, if it waits (lock_ held).
  void TellFdWaiterLocked() const;
  // WaitForQueuedOrReadable's wait when the eventfd could not be made.
  bool WaitForQueuedOrReadableByLooks(Match match, int fd, uint32_t timeoutMs, uint32_t* found);
  // Whether a queued message matches (lock_ held); its number in `found`.
  bool QueuedMatchLocked(Match match, uint32_t* found) const;
  // The loop's body, with lock_ held through `guard`: true when `done` (if
  // any) held, false when asked to quit.
  bool Serve(std::unique_lock<std::mutex>& guard, const std::function<bool()>* done);

  const std::string className_;
  const std::string title_;
  const Handler handler_;

  mutable std::mutex lock_;
  std::condition_variable wake_;     // the loop waits here
  std::condition_variable replied_;  // senders wait here
  std::deque<Message> queue_;
  std::vector<Timer> timers_;
  std::thread::id loopThread_;
  bool looping_ = false;
  bool quit_ = false;
  bool ended_ = false;  // the loop has quit and not run again
  bool closing_ = false;
  int quitCode_ = 0;
  // Written by Post and Send while WaitForQueuedOrReadable waits (-1 when
  // it could not be made).
  const int queuedFd_;
  bool fdWaiter_ = false;
};

}  // namespace platform
