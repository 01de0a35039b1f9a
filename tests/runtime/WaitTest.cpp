// The one wait: each form ends for its event, its time-out, a supersede or
// cancel of its work and the service's stop, and says which; the stop's own
// thread keeps its waits; a wait begun after its work ended ends at once; a
// work's asker gets exactly one answer.
#include "runtime/Wait.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KernelTestSupport.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "platform/Sync.h"
#include "runtime/Semaphore.h"
#include "runtime/ServiceStop.h"
#include "runtime/Task.h"

// The tests name a wait's end in their failures.
namespace runtime {
static void PrintTo(cWaitEnd end, std::ostream* out) { *out << WaitEndName(end); }
}  // namespace runtime

namespace {

using kerneltest::LongWaitMs;
using runtime::cOwner;
using runtime::cWaitEnd;
using runtime::cWork;

constexpr uint32_t kShortMs = 40;

// The time-out of a wait that a wake is to end (its event, a supersede, a
// cancel, the stop): long beside the moment a wake takes to reach a waiter
// on a loaded machine, so that the wait ends by the wake; a wake that never
// comes shows as a wait ended by its time-out, within seconds. A case
// stops at its first wrong end, so that a broken wake costs one of these.
uint32_t WakeWithinMs() { return static_cast<uint32_t>(5000.0 * std::max(1.0, platform::ClockSpeed())); }

// Waits until `count` waits are registered (the waiter is in its wait).
void WaitForWaits(uint32_t count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LongWaitMs());
  while (runtime::WaitsRegistered() < count) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the wait never began";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A peer whose accept queue is full: a connect to it never completes. The
// listener (backlog 0) holds one connection queued and never accepts.
struct SilentPeer {
  SilentPeer() {
    int error = 0;
    listener = platform::ListenTcp(platform::kLoopbackAddress, 0, 0, &error);
    port = platform::LocalPort(listener);
    // Fill the queue: connects that complete (the queue takes them) until one
    // does not within a moment.
    for (int i = 0; i < 8; ++i) {
      bool inProgress = false;
      platform::Socket s = platform::StartConnect("127.0.0.1", port, false, 1000, &inProgress, &error);
      if (!s.Valid()) break;
      const bool full =
          inProgress && runtime::WaitDescriptor(runtime::StopOnlyWork(), s.Fd(), false, true, 200) ==
                            cWaitEnd::kTimeout;
      fillers.push_back(std::move(s));
      if (full) break;
    }
  }
  platform::Socket listener;
  uint16_t port = 0;
  std::vector<platform::Socket> fillers;
};

// One form of the wait, as a case: `arm` prepares it for the test (before
// the waiter runs), `wait` waits on the waiter's thread (a task), `fire`
// makes its event come (null: the form has none).
struct Form {
  const char* name;
  std::function<cWaitEnd(const cWork& work, cTask& self, uint32_t timeoutMs)> wait;
  std::function<void()> fire;
};

struct Shared {
  std::atomic<cTask*> waiter{nullptr};
  cSemaphore semaphore{0};
  platform::Semaphore plain{0, 1};
  std::mutex lock;
  std::condition_variable changed;
  bool ready = false;
  int pipeFds[2] = {-1, -1};
  std::unique_ptr<SilentPeer> silent;
};

std::vector<Form> Forms(Shared& s) {
  return {
      {"pause", [](const cWork& w, cTask&, uint32_t ms) { return runtime::Pause(w, ms); }, nullptr},
      {"task events",
       [](const cWork& w, cTask& self, uint32_t ms) {
         CGNSSEventMask result;
         return runtime::WaitEvents(w, self, CGNSSEventMask::FromBit(5), ms, result);
       },
       [&s] { s.waiter.load()->Signal(5); }},
      {"kernel semaphore",
       [&s](const cWork& w, cTask&, uint32_t ms) { return runtime::WaitSemaphore(w, s.semaphore, ms); },
       [&s] { s.semaphore.Release(); }},
      {"platform semaphore",
       [&s](const cWork& w, cTask&, uint32_t ms) { return runtime::WaitSemaphore(w, s.plain, ms); },
       [&s] { s.plain.Release(); }},
      {"condition",
       [&s](const cWork& w, cTask&, uint32_t ms) {
         const cWaitEnd end = runtime::WaitCondition(w, s.lock, s.changed, ms, [&s] { return s.ready; });
         const std::lock_guard<std::mutex> guard(s.lock);
         s.ready = false;  // taken
         return end;
       },
       [&s] {
         const std::lock_guard<std::mutex> guard(s.lock);
         s.ready = true;
         s.changed.notify_all();
       }},
      {"descriptor",
       [&s](const cWork& w, cTask&, uint32_t ms) {
         const cWaitEnd end = runtime::WaitDescriptor(w, s.pipeFds[0], true, false, ms);
         char byte = 0;
         if (end == cWaitEnd::kEvent) {
           EXPECT_EQ(::recv(s.pipeFds[0], &byte, 1, 0), 1);  // taken
         }
         return end;
       },
       [&s] { EXPECT_EQ(::send(s.pipeFds[1], "x", 1, MSG_NOSIGNAL), 1); }},
      {"connect",
       [&s](const cWork& w, cTask&, uint32_t ms) {
         int error = 0;
         cWaitEnd end = cWaitEnd::kEvent;
         platform::Socket socket = runtime::Connect(w, "127.0.0.1", s.silent->port, false, ms, &error, &end);
         EXPECT_FALSE(socket.Valid());
         if (end == cWaitEnd::kTimeout) {
           EXPECT_EQ(error, ETIMEDOUT);
         }
         return end;
       },
       nullptr},
  };
}

class WaitTest : public kerneltest::KernelFixture {
 protected:
  void SetUp() override {
    KernelFixture::SetUp();
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_shared.pipeFds), 0);
    m_shared.silent = std::make_unique<SilentPeer>();
    ASSERT_NE(m_shared.silent->port, 0);
    ASSERT_EQ(m_shared.semaphore.Wait(0), CGNSSStatusOk);  // a kernel semaphore starts free
    m_baseline = runtime::WaitsRegistered();
  }
  void TearDown() override {
    for (int fd : m_shared.pipeFds) ::close(fd);
    KernelFixture::TearDown();
  }

  // Runs form `f`'s wait of `work` on a task for `timeoutMs`; `during` runs
  // on the test's thread once the wait is registered. The wait's end.
  cWaitEnd Run(const Form& f, const cWork& work, uint32_t timeoutMs, const std::function<void()>& during) {
    std::atomic<int> end{-1};
    kerneltest::FnTask task(40, [&](kerneltest::FnTask& self) {
      m_shared.waiter = &self;
      end = static_cast<int>(f.wait(work, self, timeoutMs));
    });
    EXPECT_EQ(task.Start(), CGNSSStatusOk);
    if (during) {
      WaitForWaits(m_baseline + 1);
      during();
    }
    EXPECT_EQ(task.WaitForEnd(LongWaitMs()), 1U) << f.name << ": the wait did not end";
    return static_cast<cWaitEnd>(end.load());
  }

  Shared m_shared;
  uint32_t m_baseline = 0;
};

// Each form: its event, its time-out, a supersede of its owner, a cancel of
// its work, and the stop, each while it waits.
TEST_F(WaitTest, EachFormEndsForEachReasonAndSaysWhich) {
  for (const Form& f : Forms(m_shared)) {
    SCOPED_TRACE(f.name);
    if (f.fire) {
      const cWork work;
      ASSERT_EQ(Run(f, work, WakeWithinMs(), f.fire), cWaitEnd::kEvent) << "its event did not end the wait";
    }
    {
      const cWork work;
      ASSERT_EQ(Run(f, work, kShortMs, nullptr), cWaitEnd::kTimeout);
    }
    {
      const cWork work(cOwner::Link('P'), 0);
      ASSERT_EQ(Run(f, work, WakeWithinMs(), [] { runtime::Supersede(cOwner::Link('P')); }), cWaitEnd::kSuperseded)
          << "a supersede of its owner did not end the wait";
    }
    {
      cWork work(cOwner::Modem(), 0);
      ASSERT_EQ(Run(f, work, WakeWithinMs(), [&work] { work.Cancel(); }), cWaitEnd::kSuperseded)
          << "a cancel of its work did not end the wait";
    }
    {
      const cWork work;
      ASSERT_EQ(Run(f, work, WakeWithinMs(), [] { runtime::BeginServiceStop(); }), cWaitEnd::kStopped)
          << "the stop did not end the wait begun before it";
      // A wait begun after the stop ends at once.
      ASSERT_EQ(Run(f, work, WakeWithinMs(), nullptr), cWaitEnd::kStopped) << "a wait begun after the stop went on";
      InitKernel(nullptr);
    }
  }
}

// Work superseded before its wait begins (the command came first), or taken
// under a generation its owner has moved past, ends its waits at once.
TEST_F(WaitTest, AWaitBegunAfterItsWorkEndedEndsAtOnce) {
  for (const Form& f : Forms(m_shared)) {
    SCOPED_TRACE(f.name);
    const runtime::cGeneration old = runtime::CurrentGeneration(cOwner::Radio('B'));
    runtime::Supersede(cOwner::Radio('B'));
    const cWork late(cOwner::Radio('B'), old);
    ASSERT_TRUE(late.Ended());
    ASSERT_EQ(Run(f, late, WakeWithinMs(), nullptr), cWaitEnd::kSuperseded) << "a superseded work's wait went on";
    cWork cancelled;
    cancelled.Cancel();
    ASSERT_EQ(Run(f, cancelled, WakeWithinMs(), nullptr), cWaitEnd::kSuperseded) << "a cancelled work's wait went on";
  }
}

// The thread that runs the stop keeps its waits: they end by their event or
// time, while another thread's wait of the same work gives way.
TEST_F(WaitTest, TheStopsOwnThreadKeepsItsWaits) {
  for (const Form& f : Forms(m_shared)) {
    SCOPED_TRACE(f.name);
    const cWork work;
    std::atomic<int> other{-1};
    kerneltest::FnTask waiting(41, [&](kerneltest::FnTask& self) { other = static_cast<int>(f.wait(work, self, WakeWithinMs())); });
    ASSERT_EQ(waiting.Start(), CGNSSStatusOk);
    WaitForWaits(m_baseline + 1);
    std::atomic<int> own{-1};
    kerneltest::FnTask stopping(42, [&](kerneltest::FnTask& self) {
      runtime::BeginServiceStop();
      own = static_cast<int>(f.wait(work, self, kShortMs));
    });
    ASSERT_EQ(stopping.Start(), CGNSSStatusOk);
    ASSERT_EQ(stopping.WaitForEnd(LongWaitMs()), 1U);
    ASSERT_EQ(waiting.WaitForEnd(LongWaitMs()), 1U);
    ASSERT_EQ(static_cast<cWaitEnd>(own.load()), cWaitEnd::kTimeout) << "the stop's own thread lost its wait";
    ASSERT_EQ(static_cast<cWaitEnd>(other.load()), cWaitEnd::kStopped) << "the stop did not end another thread's wait";
    InitKernel(nullptr);
  }
}

// A supersede ends the work of its owner alone, and only what began before
// it: another link, the modem, and the newer command's own work go on.
TEST_F(WaitTest, ASupersedeEndsItsOwnersEarlierWorkOnly) {
  const cWork p(cOwner::Link('P'), 0);
  const cWork q(cOwner::Link('Q'), 0);
  const cWork modem(cOwner::Modem(), 0);
  const cWork radioP(cOwner::Radio('P'), 0);
  const cWork stopOnly;
  const runtime::cGeneration newer = runtime::Supersede(cOwner::Link('P'));
  const cWork own(cOwner::Link('P'), newer);
  EXPECT_EQ(p.End(), cWaitEnd::kSuperseded);
  for (const cWork* going : {&q, &modem, &radioP, &stopOnly, &own}) EXPECT_EQ(going->End(), cWaitEnd::kEvent);
  EXPECT_EQ(runtime::CurrentGeneration(cOwner::Link('P')), newer);
  const cWork begun = cWork::Begin(cOwner::Link('P'));
  EXPECT_EQ(own.End(), cWaitEnd::kSuperseded);
  EXPECT_EQ(begun.End(), cWaitEnd::kEvent);
  EXPECT_GT(begun.Generation(), newer);
}

// A port's own work looks at its port's input before each slice of its
// pause: the newer command the look finds there supersedes that port (the
// pause ends, and the port's other work with it); another port's work and
// other owners' pauses go on, and the latter never look.
std::atomic<uint32_t> g_portLooks{0};
std::atomic<uint8_t> g_portLookedAt{0};

TEST_F(WaitTest, APortsPauseEndsAtTheNewerCommandItsLookFinds) {
  runtime::SetPortInputLook([](uint8_t letter) {
    g_portLookedAt.store(letter);
    // The newer command has come by the third look.
    return g_portLooks.fetch_add(1) + 1 >= 3;
  });
  EXPECT_EQ(runtime::Pause(cWork(cOwner::Link('A'), 0), kShortMs), cWaitEnd::kTimeout);
  EXPECT_EQ(g_portLooks.load(), 0u) << "a link's pause looked at a port";
  const cWork pause(cOwner::Port('A'), 0);
  const cWork listing(cOwner::Port('A'), 0);
  const cWork portB(cOwner::Port('B'), 0);
  EXPECT_EQ(runtime::Pause(pause, LongWaitMs()), cWaitEnd::kSuperseded);
  runtime::SetPortInputLook(nullptr);
  EXPECT_EQ(g_portLooks.load(), 3u) << "the pause ran whole or ended before the newer command";
  EXPECT_EQ(g_portLookedAt.load(), 'A');
  EXPECT_EQ(listing.End(), cWaitEnd::kSuperseded);
  EXPECT_EQ(portB.End(), cWaitEnd::kEvent);
  // Without a look, a port's pause runs whole.
  EXPECT_EQ(runtime::Pause(cWork(cOwner::Port('A'), 0), kShortMs), cWaitEnd::kTimeout);
}

// Exactly one answer: the work's own, or its cancel answer when it is ended
// first (on the thread that ends it), whatever comes after; a work born
// ended answers when its asker is set; the stop answers every asker.
TEST_F(WaitTest, AnAskerGetsExactlyOneAnswer) {
  struct Row {
    const char* legend;
    std::function<void(cWork&)> before;  // after SetAsker
    std::vector<std::string> answers;
  };
  std::vector<std::string> got;
  const auto asker = [&got](const char* text) { got.emplace_back(text); };
  const std::vector<Row> rows = {
      {"own answer, then a cancel", [](cWork& w) {
         EXPECT_TRUE(w.Answer("ACK"));
         w.Cancel();
         EXPECT_FALSE(w.Answer("again"));
       }, {"ACK"}},
      {"cancel, then the work's own answer", [](cWork& w) {
         w.Cancel();
         EXPECT_FALSE(w.Answer("ACK"));
       }, {"NAK"}},
      {"superseded, then the work's own answer", [](cWork& w) {
         runtime::Supersede(cOwner::Link('Q'));
         EXPECT_FALSE(w.Answer("ACK"));
         runtime::Supersede(cOwner::Link('Q'));
       }, {"NAK"}},
      {"the stop, then the work's own answer", [](cWork& w) {
         runtime::BeginServiceStop();
         EXPECT_FALSE(w.Answer("ACK"));
       }, {"NAK"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    got.clear();
    InitKernel(nullptr);
    cWork work(cOwner::Link('Q'), 0);
    work.SetAsker(asker, "NAK");
    row.before(work);
    EXPECT_EQ(got, row.answers);
    EXPECT_TRUE(work.Answered());
  }
  InitKernel(nullptr);
  // Born ended: the cancel answer goes at SetAsker.
  got.clear();
  const runtime::cGeneration old = runtime::CurrentGeneration(cOwner::Board());
  runtime::Supersede(cOwner::Board());
  cWork late(cOwner::Board(), old);
  late.SetAsker(asker, "$PQRVR,NAK");
  EXPECT_EQ(got, std::vector<std::string>{"$PQRVR,NAK"});
  // The cancel answer goes on the thread that ends the work, at once, while
  // the work's own thread still waits.
  got.clear();
  cWork waited(cOwner::Port('A'), 0);
  std::thread::id answeredOn;
  waited.SetAsker([&](const char* text) {
    got.emplace_back(text);
    answeredOn = std::this_thread::get_id();
  }, "FAIL");
  kerneltest::FnTask task(43, [&](kerneltest::FnTask&) {
    EXPECT_EQ(runtime::Pause(waited, WakeWithinMs()), cWaitEnd::kSuperseded) << "the supersede did not end the wait";
    EXPECT_FALSE(waited.Answer("OK"));
  });
  ASSERT_EQ(task.Start(), CGNSSStatusOk);
  WaitForWaits(m_baseline + 1);
  runtime::Supersede(cOwner::Port('A'));
  EXPECT_EQ(got, std::vector<std::string>{"FAIL"});
  EXPECT_EQ(answeredOn, std::this_thread::get_id());
  ASSERT_EQ(task.WaitForEnd(LongWaitMs()), 1U);
  EXPECT_EQ(got, std::vector<std::string>{"FAIL"});
}

// A stop announced (a power-off just ACKed) ends every work and wait at
// once, on every thread; the thread that then begins it runs it and keeps
// its waits.
TEST_F(WaitTest, AnAnnouncedStopEndsEveryWaitUntilItsRunnerBeginsIt) {
  const cWork work;
  std::atomic<int> end{-1};
  kerneltest::FnTask waiting(44, [&](kerneltest::FnTask&) { end = static_cast<int>(runtime::Pause(work, WakeWithinMs())); });
  ASSERT_EQ(waiting.Start(), CGNSSStatusOk);
  WaitForWaits(m_baseline + 1);
  runtime::AnnounceServiceStop();
  ASSERT_EQ(waiting.WaitForEnd(LongWaitMs()), 1U);
  ASSERT_EQ(static_cast<cWaitEnd>(end.load()), cWaitEnd::kStopped) << "the announced stop did not end the wait";
  ASSERT_EQ(runtime::Pause(work, WakeWithinMs()), cWaitEnd::kStopped) << "this thread does not run it yet";
  runtime::BeginServiceStop();
  EXPECT_TRUE(runtime::RunsServiceStop());
  EXPECT_EQ(runtime::Pause(work, kShortMs), cWaitEnd::kTimeout);
}

// A connect that completes gives a connected socket; one refused gives its
// errno; one whose work ended before it began sends nothing: the peer never
// sees a connection.
TEST_F(WaitTest, AConnectCompletesIsRefusedOrNeverBegins) {
  int error = 0;
  platform::Socket listener = platform::ListenTcp(platform::kLoopbackAddress, 0, 4, &error);
  const uint16_t port = platform::LocalPort(listener);
  cWaitEnd end = cWaitEnd::kTimeout;
  platform::Socket socket = runtime::Connect(runtime::StopOnlyWork(), "127.0.0.1", port, false, LongWaitMs(), &error, &end);
  EXPECT_TRUE(socket.Valid());
  EXPECT_EQ(end, cWaitEnd::kEvent);
  EXPECT_EQ(runtime::WaitDescriptor(runtime::StopOnlyWork(), listener.Fd(), true, false, LongWaitMs()), cWaitEnd::kEvent);
  platform::Socket accepted = platform::Accept(listener, nullptr, nullptr, &error);
  EXPECT_TRUE(accepted.Valid());

  cWork ended;
  ended.Cancel();
  socket = runtime::Connect(ended, "127.0.0.1", port, false, LongWaitMs(), &error, &end);
  EXPECT_FALSE(socket.Valid());
  EXPECT_EQ(end, cWaitEnd::kSuperseded);
  EXPECT_EQ(runtime::WaitDescriptor(runtime::StopOnlyWork(), listener.Fd(), true, false, kShortMs), cWaitEnd::kTimeout)
      << "a connection reached the peer";

  listener.Close();
  error = 0;
  socket = runtime::Connect(runtime::StopOnlyWork(), "127.0.0.1", port, false, LongWaitMs(), &error, &end);
  EXPECT_FALSE(socket.Valid());
  EXPECT_EQ(end, cWaitEnd::kEvent);
  EXPECT_EQ(error, ECONNREFUSED);
}

}  // namespace
