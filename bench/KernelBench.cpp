// Task kernel speed: mailbox post-to-receive latency and throughput between
// two threads, and event signal-to-wake latency. Latencies are reported as
// the median and 99th percentile of the single hand-overs (us); a bare
// condition-variable hand-off gives the host's own wake-up cost beside them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Sync.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"

namespace kernel_bench {
namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds on the steady clock; the timing thread and the task both stamp with it, so a
// difference is one hand-over's latency.
int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// A kernel task whose body is the given function; the task ends when that function returns, which
// is what WaitForEnd waits for.
class BodyTask : public cTask {
 public:
  BodyTask(uint32_t id, std::function<void(BodyTask&)> body)
      : cTask(id, "bench", 180.0, 0, 60000), m_body(std::move(body)) {}
  uint32_t Run() override {
    m_body(*this);
    return 0;
  }

 private:
  std::function<void(BodyTask&)> m_body;
};

// Sorts the samples in place and reads ranks directly: with 1,000 samples the median is index 500
// and the 99th percentile index 990; nanoseconds become microseconds. With no samples it sets no
// counters.
void ReportLatency(benchmark::State& state, std::vector<int64_t>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = static_cast<double>(samples[samples.size() / 2]) / 1000.0;
  state.counters["p99_us"] = static_cast<double>(samples[samples.size() * 99 / 100]) / 1000.0;
}

// One mail at a time: the receiver is asleep in Receive when each mail comes.
void BM_MailboxPostToReceiveLatency(benchmark::State& state) {
  InitKernel(nullptr);
  // `to` carries each send stamp, and `back` carries an empty reply. Waiting for that reply keeps
  // one mail in flight, so the receiver is asleep when the next one comes.
  cMailBox to(20, 64, 30, "", 1);
  cMailBox back(21, 0, 30, "", 1);
  std::vector<int64_t> samples;
  // Samples are kept only below this capacity (1,048,576), so the vector never reallocates while
  // the other side is timing.
  samples.reserve(1 << 20);
  BodyTask receiver(20, [&](BodyTask&) {
    CGNSSMail mail;
    while (to.Receive(mail, CGNSSWaitInfinite) == CGNSSStatusOk && mail.code != CGNSSMailStop) {
      int64_t sent = 0;
      // The stamp is copied out of the mail's bytes rather than read in place.
      std::memcpy(&sent, mail.data, sizeof sent);
      if (samples.size() < samples.capacity()) samples.push_back(NowNs() - sent);
      SendMail(&back, 1, 0, 0, nullptr);
    }
  });
  receiver.Start();
  CGNSSMail reply;
  for (auto _ : state) {
    const int64_t sent = NowNs();
    SendMail(&to, 1, 0, sizeof sent, &sent);
    back.Receive(reply, CGNSSWaitInfinite);
  }
  // The stop mail ends the receiver's loop; joining it before reporting means the samples are no
  // longer being written.
  SendMailUrgent(&to, CGNSSMailStop, 0, 0, nullptr);
  receiver.WaitForEnd(CGNSSWaitInfinite);
  ReportLatency(state, samples);
  ExitKernel();
}
BENCHMARK(BM_MailboxPostToReceiveLatency)->UseRealTime();

// A sender posting batches into a 1024-slot mailbox while the receiver drains it.
void BM_MailboxThroughput(benchmark::State& state) {
  // The sender waits on `drained` after each batch of 512, so batches never overlap in the
  // mailbox.
  constexpr uint32_t kBatch = 512;
  InitKernel(nullptr);
  cMailBox box(20, 64, 1024, "", 1);
  platform::Semaphore drained(0, 1);
  std::atomic<uint32_t> received{0};
  BodyTask receiver(20, [&](BodyTask&) {
    CGNSSMail mail;
    uint32_t count = 0;
    while (box.Receive(mail, CGNSSWaitInfinite) == CGNSSStatusOk && mail.code != CGNSSMailStop) {
      // The shared count and the semaphore move only once per full batch, keeping the receiver's
      // per-mail work small.
      if (++count == kBatch) {
        count = 0;
        received.fetch_add(kBatch, std::memory_order_relaxed);
        drained.Release();
      }
    }
  });
  receiver.Start();
  const uint64_t payload = 0x0123456789ABCDEF;
  int64_t refused = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kBatch; ++i) {
      // Mails that are not accepted are counted and reported as `refused` instead of ending the
      // run.
      if (SendMail(&box, 1, i, sizeof payload, &payload) != CGNSSStatusOk) ++refused;
    }
    drained.Wait(platform::kWaitForever);
  }
  SendMailUrgent(&box, CGNSSMailStop, 0, 0, nullptr);
  receiver.WaitForEnd(CGNSSWaitInfinite);
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["refused"] = static_cast<double>(refused);
  ExitKernel();
}
BENCHMARK(BM_MailboxThroughput)->UseRealTime();

// One signal at a time to a task asleep in WaitEvents.
void BM_EventSignalToWakeLatency(benchmark::State& state) {
  InitKernel(nullptr);
  std::atomic<int64_t> signalled{0};
  platform::Semaphore woke(0, 1);
  std::vector<int64_t> samples;
  samples.reserve(1 << 20);
  BodyTask waiter(21, [&](BodyTask& self) {
    CGNSSEventMask mask;
    // The mask holds both the stop event and event 1, so one wait serves for both the measurement
    // and the shutdown.
    mask.Set(CGNSSEventStop).Set(1);
    for (;;) {
      CGNSSEventMask result;
      // Any status other than success just waits again.
      if (self.WaitEvents(mask, CGNSSWaitInfinite, result) != CGNSSStatusOk) continue;
      if (result.Has(CGNSSEventStop)) return;
      // The stamp is stored before Signal, and the next store waits on `woke`, so this load always
      // sees this round's stamp.
      if (samples.size() < samples.capacity()) samples.push_back(NowNs() - signalled.load());
      woke.Release();
    }
  });
  waiter.Start();
  for (auto _ : state) {
    signalled.store(NowNs());
    waiter.Signal(1);
    woke.Wait(platform::kWaitForever);
  }
  waiter.Signal(CGNSSEventStop);
  waiter.WaitForEnd(CGNSSWaitInfinite);
  ReportLatency(state, samples);
  ExitKernel();
}
BENCHMARK(BM_EventSignalToWakeLatency)->UseRealTime();

// The baseline: one thread waking another through a condition variable.
void BM_ConditionVariableHandOffLatency(benchmark::State& state) {
  // A counting gate: the count keeps an Open that comes before its Pass from being lost. Notifying
  // after unlocking spares the woken thread a wait on the mutex.
  struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    int count = 0;
    void Open() {
      {
        std::lock_guard<std::mutex> guard(lock);
        ++count;
      }
      cv.notify_one();
    }
    void Pass() {
      std::unique_lock<std::mutex> guard(lock);
      cv.wait(guard, [&] { return count > 0; });
      --count;
    }
  };
  Gate to;
  Gate back;
  std::atomic<int64_t> opened{0};
  std::atomic<bool> stop{false};
  std::vector<int64_t> samples;
  samples.reserve(1 << 20);
  std::thread other([&] {
    for (;;) {
      to.Pass();
      // `stop` is checked only after a pass, so shutdown sets it first and then opens the gate
      // once more to wake the thread.
      if (stop) return;
      if (samples.size() < samples.capacity()) samples.push_back(NowNs() - opened.load());
      back.Open();
    }
  });
  for (auto _ : state) {
    opened.store(NowNs());
    to.Open();
    back.Pass();
  }
  stop = true;
  to.Open();
  other.join();
  ReportLatency(state, samples);
}
BENCHMARK(BM_ConditionVariableHandOffLatency)->UseRealTime();

}  // namespace
}  // namespace kernel_bench
