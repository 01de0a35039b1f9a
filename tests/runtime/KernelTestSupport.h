// Helpers shared by the kernel tests: a task whose body is a function, a
// fixture that resets the kernel and records the alarm and log hooks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/Sync.h"
#include "runtime/Hooks.h"
#include "runtime/Kernel.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"

namespace kerneltest {

// A bound on waits that should end at once: 20 s of real time, whatever the
// speed of the service clock (a test on a fast clock would otherwise give a
// loaded machine a few milliseconds).
inline uint32_t LongWaitMs() {
  const double ms = 20000.0 * std::max(1.0, platform::ClockSpeed());
  return ms >= 4.0e9 ? 0xFFFFFFFEu : static_cast<uint32_t>(ms);
}

// A task that runs `body` on its own thread.
class FnTask : public cTask {
 public:
  FnTask(uint32_t id, std::function<void(FnTask&)> body, double priority = 180.0, const char* name = "test")
      : cTask(id, name, priority, 0, 30000), m_body(std::move(body)) {}
  // A task whose thread has not ended by now would run on a freed object.
  ~FnTask() override {
    if (WaitForEnd(LongWaitMs()) == 0) std::abort();
  }
  uint32_t Run() override {
    Init();
    m_body(*this);
    return 0;
  }

 private:
  std::function<void(FnTask&)> m_body;
};

// A running task that only waits to be let go; the test thread signals it
// and waits on its events in its stead.
class ParkedTask : public FnTask {
 public:
  explicit ParkedTask(uint32_t id, double priority = 180.0)
      : FnTask(id, [this](FnTask&) { m_release.Wait(platform::kWaitForever); }, priority) {}
  ~ParkedTask() override {
    m_release.Release();
    if (WaitForEnd(LongWaitMs()) == 0) std::abort();
  }

 private:
  platform::Semaphore m_release{0, 1};
};

// The gate of a GatedMailBox; it outlives the box.
struct MailGate {
  platform::Semaphore arrived{0, 1};  // a post has come
  platform::Semaphore go{0, 1};       // and may go on
};

// A mailbox whose every post first stops at a gate: it tells `arrived`, then
// waits for `go`. Its owner can so delete it while a post is under way. It
// has no room: every post is refused with its alarm (24 for an id that
// raises it), which reads the box again after its lock.
class GatedMailBox : public cMailBox {
 public:
  GatedMailBox(uint32_t id, MailGate& gate) : cMailBox(id, 16, 0, "", 0), m_gate(gate) {}
  CGNSSStatus Post(const CGNSSMail& mail) override {
    MailGate& gate = m_gate;  // read before the owner may start the delete
    gate.arrived.Release();
    gate.go.Wait(platform::kWaitForever);
    return cMailBox::Post(mail);
  }

 private:
  MailGate& m_gate;
};

// The gate of a DeleteRaceMailBox; it outlives the box.
struct DeleteGate {
  platform::Semaphore arrived{0, 1};  // a post has come
  platform::Semaphore deleted{0, 1};  // the owner's delete has returned
};

// A mailbox without room whose every post first tells `arrived`, then waits
// a moment for its owner's delete to return (`deleted`, released by the test
// after the delete) before it goes on. A post that holds the mailbox's table
// slot keeps the delete waiting: the moment passes and the post ends, whole,
// on a live mailbox (refused, with its alarm where the id raises one). A post
// through a pointer found earlier goes on once the mailbox is freed, which
// the sanitizers report.
class DeleteRaceMailBox : public cMailBox {
 public:
  static constexpr uint32_t kMomentMs = 200;
  DeleteRaceMailBox(uint32_t id, DeleteGate& gate) : cMailBox(id, 16, 0, "", 0), m_gate(gate) {}
  CGNSSStatus Post(const CGNSSMail& mail) override {
    DeleteGate& gate = m_gate;  // read before the owner may start the delete
    gate.arrived.Release();
    (void)gate.deleted.Wait(kMomentMs);
    return cMailBox::Post(mail);
  }

 private:
  DeleteGate& m_gate;
};

struct Recorded {
  std::mutex lock;
  std::condition_variable changed;  // a line was written
  std::vector<std::pair<uint32_t, uint32_t>> alarms;
  std::vector<std::string> lines;
};

inline Recorded& Hooked() {
  static Recorded recorded;
  return recorded;
}

class KernelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearRecorded();
    runtime::Hooks hooks;
    hooks.raiseAlarm = [](uint32_t code, uint32_t sub) {
      std::lock_guard<std::mutex> guard(Hooked().lock);
      Hooked().alarms.emplace_back(code, sub);
    };
    hooks.logLine = [](std::string_view text) {
      std::lock_guard<std::mutex> guard(Hooked().lock);
      Hooked().lines.emplace_back(text);
      Hooked().changed.notify_all();
    };
    runtime::SetHooks(hooks);
    InitKernel(nullptr);
  }
  void TearDown() override {
    ExitKernel();
    runtime::SetHooks(runtime::Hooks{});
    platform::ClockReset();
  }

  static void ClearRecorded() {
    std::lock_guard<std::mutex> guard(Hooked().lock);
    Hooked().alarms.clear();
    Hooked().lines.clear();
  }
  static std::vector<std::pair<uint32_t, uint32_t>> Alarms() {
    std::lock_guard<std::mutex> guard(Hooked().lock);
    return Hooked().alarms;
  }
  static std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(Hooked().lock);
    return Hooked().lines;
  }
  // Waits up to `timeout` for a written line that starts with `prefix`; the
  // first such line, or "" on a time-out.
  static std::string WaitForLine(const std::string& prefix, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(Hooked().lock);
    std::string found;
    Hooked().changed.wait_for(guard, timeout, [&] {
      for (const std::string& line : Hooked().lines) {
        if (line.starts_with(prefix)) {
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }
};

}  // namespace kerneltest
