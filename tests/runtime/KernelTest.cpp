#include "runtime/Kernel.h"

#include <gtest/gtest.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "KernelTestSupport.h"
#include "platform/Sync.h"
#include "platform/Window.h"
#include "runtime/EventMask.h"
#include "runtime/MailBox.h"
#include "runtime/Semaphore.h"
#include "runtime/TableSlot.h"
#include "runtime/Task.h"
#include "runtime/Timer.h"

namespace {

using kerneltest::FnTask;
using kerneltest::LongWaitMs;
using platform::WaitResult;

class KernelTest : public kerneltest::KernelFixture {};

TEST_F(KernelTest, InitKernelClearsTheTablesAndRestartsTheCounters) {
  cTask automatic(0, "auto", 180.0, 0, 0);
  cTask task(5, "five", 180.0, 0, 0);
  cMailBox box(7, 0, 1, "", 0);
  cSemaphore lock(3);
  EXPECT_EQ(automatic.Id(), 65U);
  InitKernel(nullptr);
  EXPECT_EQ(GetTask(5), nullptr);
  EXPECT_EQ(GetMailBox(7), nullptr);
  EXPECT_EQ(GetSemaphore(3), nullptr);
  cTask again(0, "auto", 180.0, 0, 0);
  cSemaphore semaphore(0);
  EXPECT_EQ(again.Id(), 65U);
  EXPECT_EQ(semaphore.Id(), 500U);  // the mailbox took 500 before
}

// By id, a signal or a mail reaches the task or mailbox registered under the
// id; with none there (a free slot, an id beyond the table, one deleted) it
// answers 33.
TEST_F(KernelTest, SignalsAndPostsByIdReachWhatIsRegisteredUnderTheId) {
  kerneltest::ParkedTask task(12);
  ASSERT_EQ(task.Start(), CGNSSStatusOk);
  cMailBox box(12, 0, 2, "", 1);
  EXPECT_EQ(SignalTask(12, 4), CGNSSStatusOk);
  CGNSSEventMask got;
  ASSERT_EQ(task.WaitEvents(CGNSSEventMask::FromBit(4), LongWaitMs(), got), CGNSSStatusOk);
  EXPECT_TRUE(got.Equals(CGNSSEventMask::FromBit(4)));
  EXPECT_EQ(SendMailTo(12, 5, 'A', 0, nullptr), CGNSSStatusOk);
  EXPECT_EQ(SendMailUrgentTo(12, 6, 'B', 0, nullptr), CGNSSStatusOk);
  CGNSSMail mail;
  ASSERT_EQ(box.Receive(mail, 0), CGNSSStatusOk);
  EXPECT_EQ(std::make_pair(mail.code, mail.param), std::make_pair(6u, uint32_t{'B'}));
  ASSERT_EQ(box.Receive(mail, 0), CGNSSStatusOk);
  EXPECT_EQ(std::make_pair(mail.code, mail.param), std::make_pair(5u, uint32_t{'A'}));
  // With the urgent ring full, the stop by id still goes in, after it.
  EXPECT_EQ(SendMailAuxTo(12, 7, 'C', 9, 0, nullptr), CGNSSStatusOk);
  EXPECT_EQ(SendMailUrgentTo(12, 8, 'D', 0, nullptr), CGNSSStatusOk);
  EXPECT_EQ(SendMailStopTo(12), CGNSSStatusOk);
  const std::vector<std::array<uint32_t, 3>> expected = {{8, 'D', 0}, {CGNSSMailStop, 0, 0}, {7, 'C', 9}};
  for (const auto& words : expected) {
    ASSERT_EQ(box.Receive(mail, 0), CGNSSStatusOk);
    EXPECT_EQ((std::array<uint32_t, 3>{mail.code, mail.param, mail.aux}), words);
  }
  {
    cTask gone(14, "gone", 180.0, 0, 0);
    cMailBox goneBox(14, 0, 2, "", 1);
  }
  for (const uint32_t id : {13u, 14u, 64u, 500u}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(SignalTask(id, 4), CGNSSStatusFailed);
    EXPECT_EQ(SendMailTo(id, 5, 0, 0, nullptr), CGNSSStatusFailed);
    EXPECT_EQ(SendMailUrgentTo(id, 5, 0, 0, nullptr), CGNSSStatusFailed);
    EXPECT_EQ(SendMailAuxTo(id, 5, 0, 1, 0, nullptr), CGNSSStatusFailed);
    EXPECT_EQ(SendMailStopTo(id), CGNSSStatusFailed);
  }
}

// A thread that found an object through its table slot acts on it to the
// end: taking the object out of the slot waits for that (here the act waits
// at a gate until the removal is under way), and a use after it finds none.
TEST_F(KernelTest, AnObjectLeavesItsSlotOnlyOnceTheUsesThatFoundItHaveEnded) {
  struct Object {
    int touched = 0;
  };
  cTableSlot<Object> slot;
  Object object;
  slot.Register(&object);
  platform::Semaphore arrived(0, 1);
  platform::Semaphore go(0, 1);
  std::atomic<bool> ended{false};
  std::thread user([&] {
    EXPECT_TRUE(slot.Use([&](Object& found) {
      arrived.Release();
      go.Wait(platform::kWaitForever);
      ++found.touched;
      ended.store(true);
    }));
  });
  arrived.Wait(platform::kWaitForever);
  go.Release();
  slot.Unregister(&object);
  EXPECT_TRUE(ended.load());
  user.join();
  EXPECT_EQ(object.touched, 1);
  EXPECT_EQ(slot.Peek(), nullptr);
  EXPECT_FALSE(slot.Use([](Object&) { ADD_FAILURE() << "a use after the removal found the object"; }));
}

// Eight tasks each post mails (every fourth urgent) to one mailbox and signal
// their own bit to one waiter, which acknowledges each bit before the next is
// sent: every mail and every bit must arrive, the mails of one sender in order.
TEST_F(KernelTest, EightSendersSignallingAndPostingLoseNothing) {
  constexpr uint32_t kSenders = 8;
  constexpr uint32_t kRounds = 1000;
  constexpr int16_t kSlots = 16;
  constexpr uint8_t kUrgentSlots = 2;
  constexpr uint32_t kNormalCode = 1;
  constexpr uint32_t kUrgentCode = 2;

  cMailBox box(10, sizeof(uint32_t), kSlots, "", kUrgentSlots);
  // Credits keep the senders from overfilling the rings: a full ring would
  // refuse the mail, which is the mailbox's right but not what is tested here.
  platform::Semaphore normalCredit(static_cast<uint32_t>(kSlots), static_cast<uint32_t>(kSlots));
  platform::Semaphore urgentCredit(kUrgentSlots, kUrgentSlots);
  std::vector<std::unique_ptr<platform::Semaphore>> acks;
  for (uint32_t k = 0; k < kSenders; ++k) acks.push_back(std::make_unique<platform::Semaphore>(0, 1));

  struct Counts {
    uint32_t normal = 0;
    uint32_t urgent = 0;
    bool inOrder = true;
    uint32_t signals = 0;
  };
  std::array<Counts, kSenders> counts{};
  std::atomic<uint32_t> failures{0};

  FnTask receiver(10, [&](FnTask&) {
    CGNSSMail mail;
    while (box.Receive(mail, CGNSSWaitInfinite) == CGNSSStatusOk && mail.code != CGNSSMailStop) {
      if (mail.param >= kSenders) {
        ++failures;
        continue;
      }
      uint32_t sequence = 0;
      std::memcpy(&sequence, mail.data, sizeof sequence);
      Counts& c = counts[mail.param];
      uint32_t& received = mail.code == kUrgentCode ? c.urgent : c.normal;
      if (sequence != received) c.inOrder = false;
      ++received;
      (mail.code == kUrgentCode ? urgentCredit : normalCredit).Release();
    }
  });
  FnTask waiter(11, [&](FnTask& self) {
    const CGNSSEventMask all(0xFFFFFFFF, 0xFFFFFFFF);
    for (;;) {
      CGNSSEventMask result;
      if (self.WaitEvents(all, CGNSSWaitInfinite, result) != CGNSSStatusOk) continue;
      for (uint32_t k = 0; k < kSenders; ++k) {
        if (result.Has(k + 1)) {
          ++counts[k].signals;
          acks[k]->Release();
        }
      }
      if (result.Has(CGNSSEventStop)) return;
    }
  });
  ASSERT_EQ(receiver.Start(), CGNSSStatusOk);
  ASSERT_EQ(waiter.Start(), CGNSSStatusOk);

  std::vector<std::unique_ptr<FnTask>> senders;
  for (uint32_t k = 0; k < kSenders; ++k) {
    senders.push_back(std::make_unique<FnTask>(0, [&, k](FnTask&) {
      uint32_t sequence[2] = {0, 0};
      for (uint32_t i = 0; i < kRounds; ++i) {
        const bool urgent = i % 4 == 3;
        if ((urgent ? urgentCredit : normalCredit).Wait(LongWaitMs()) != WaitResult::Signaled) {
          ++failures;
          return;
        }
        uint32_t& next = sequence[urgent ? 1 : 0];
        const CGNSSStatus posted = urgent ? SendMailUrgent(&box, kUrgentCode, k, 4, &next)
                                          : SendMail(&box, kNormalCode, k, 4, &next);
        ++next;
        if (posted != CGNSSStatusOk || waiter.Signal(k + 1) != CGNSSStatusOk ||
            acks[k]->Wait(LongWaitMs()) != WaitResult::Signaled) {
          ++failures;
          return;
        }
      }
    }));
  }
  for (auto& sender : senders) ASSERT_EQ(sender->Start(), CGNSSStatusOk);
  for (auto& sender : senders) ASSERT_EQ(sender->WaitForEnd(LongWaitMs() * 3), 1U);

  ASSERT_EQ(normalCredit.Wait(LongWaitMs()), WaitResult::Signaled);
  ASSERT_EQ(SendMail(&box, CGNSSMailStop, 0, 0, nullptr), CGNSSStatusOk);  // after every mail of the senders
  ASSERT_EQ(waiter.Signal(CGNSSEventStop), CGNSSStatusOk);
  ASSERT_EQ(receiver.WaitForEnd(LongWaitMs()), 1U);
  ASSERT_EQ(waiter.WaitForEnd(LongWaitMs()), 1U);

  EXPECT_EQ(failures, 0U);
  for (uint32_t k = 0; k < kSenders; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(counts[k].normal, kRounds * 3 / 4);
    EXPECT_EQ(counts[k].urgent, kRounds / 4);
    EXPECT_TRUE(counts[k].inOrder);
    EXPECT_EQ(counts[k].signals, kRounds);
  }
}

int64_t ProcessCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Twenty tasks waiting on mailboxes and events and a window loop with a timer
// far ahead use (next to) no processor time: nothing polls.
TEST_F(KernelTest, AnIdleKernelUsesNoProcessorTime) {
  platform::Window window("Ostrel", "Ostrel", nullptr);
  InitKernel(&window);
  std::thread loop([&] { window.Run(); });

  platform::Semaphore ready(0, 100);
  std::vector<std::unique_ptr<cMailBox>> boxes;
  std::vector<std::unique_ptr<FnTask>> tasks;
  for (uint32_t i = 0; i < 10; ++i) {
    boxes.push_back(std::make_unique<cMailBox>(20 + i, 220, 20, "", 1));
    cMailBox* box = boxes.back().get();
    tasks.push_back(std::make_unique<FnTask>(1 + i, [&ready, box](FnTask&) {
      ready.Release();
      CGNSSMail mail;
      while (box->Receive(mail, CGNSSWaitInfinite) == CGNSSStatusOk && mail.code != CGNSSMailStop) {
      }
    }));
    tasks.push_back(std::make_unique<FnTask>(11 + i, [&ready](FnTask& self) {
      ready.Release();
      CGNSSEventMask result;
      while (!(self.WaitEvents(CGNSSEventMask::FromBit(CGNSSEventStop), CGNSSWaitInfinite, result) ==
                   CGNSSStatusOk &&
               result.Has(CGNSSEventStop))) {
      }
    }));
  }
  cTimer far = cTimer::cTimerMail();
  ASSERT_EQ(far.BindMailBox(20), CGNSSStatusOk);
  ASSERT_NE(far.Start(3600000, 1), 0U);
  for (auto& task : tasks) ASSERT_EQ(task->Start(), CGNSSStatusOk);
  for (size_t i = 0; i < tasks.size(); ++i) ASSERT_EQ(ready.Wait(LongWaitMs()), WaitResult::Signaled);

  const int64_t before = ProcessCpuNs();
  platform::SleepMs(2000);
  const int64_t used = ProcessCpuNs() - before;
  RecordProperty("cpu_ns", std::to_string(used));
  EXPECT_LT(used, 20000000) << "ns of processor time in 2 s of idleness";

  for (auto& box : boxes) EXPECT_EQ(SendMailUrgent(box.get(), CGNSSMailStop, 0, 0, nullptr), CGNSSStatusOk);
  for (auto& task : tasks) task->Signal(CGNSSEventStop);
  for (auto& task : tasks) EXPECT_EQ(task->WaitForEnd(LongWaitMs()), 1U);
  far.Stop();
  window.PostQuit(0);
  loop.join();
}

}  // namespace
