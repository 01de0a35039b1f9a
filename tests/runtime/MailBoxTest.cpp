#include "runtime/MailBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <atomic>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "KernelTestSupport.h"
#include "runtime/PostNoWait.h"
#include "runtime/ServiceStop.h"

namespace {

using kerneltest::LongWaitMs;

class MailBoxTest : public kerneltest::KernelFixture {
 protected:
  static CGNSSMail Receive(cMailBox& box) {
    CGNSSMail mail;
    EXPECT_EQ(box.Receive(mail, 0), CGNSSStatusOk);
    return mail;
  }
};

TEST_F(MailBoxTest, AFullMailboxRefusesAndRaisesAlarm24ExceptForItsQuietIds) {
  const struct {
    uint32_t id;
    bool alarm;
  } cases[] = {{16, true}, {3, true}, {50, true}, {0, false}, {1, false}, {2, false}, {19, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    cMailBox box(c.id, 220, 20, "", 1);
    for (uint32_t i = 0; i < 20; ++i) ASSERT_EQ(SendMail(&box, 100 + i, 0, 0, nullptr), CGNSSStatusOk);
    EXPECT_EQ(SendMail(&box, 999, 0, 0, nullptr), CGNSSStatusFull);
    const auto expected = c.alarm ? std::vector<std::pair<uint32_t, uint32_t>>{{24, c.id}}
                                  : std::vector<std::pair<uint32_t, uint32_t>>{};
    EXPECT_EQ(Alarms(), expected);
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(Receive(box).code, 100 + i);
    CGNSSMail mail;
    EXPECT_EQ(box.Receive(mail, 0), CGNSSStatusTimeout);  // the refused mail is gone
    ClearRecorded();
  }
}

TEST_F(MailBoxTest, UrgentMailsComeFirstThenThePostingOrder) {
  cMailBox box(16, 220, 20, "", 1);
  for (uint32_t code : {1U, 2U, 3U}) ASSERT_EQ(SendMail(&box, code, 0, 0, nullptr), CGNSSStatusOk);
  ASSERT_EQ(SendMailUrgent(&box, CGNSSMailStop, 0, 0, nullptr), CGNSSStatusOk);
  EXPECT_EQ(SendMailUrgent(&box, CGNSSMailStop, 0, 0, nullptr), CGNSSStatusFull);  // one urgent slot
  for (uint32_t code : {CGNSSMailStop, 1U, 2U, 3U}) EXPECT_EQ(Receive(box).code, code);

  cMailBox noUrgent(17, 0, 4, "", 0);
  EXPECT_EQ(SendMailUrgent(&noUrgent, CGNSSMailStop, 0, 0, nullptr), CGNSSStatusFull);
}

// A slot carries the header and the mailbox's payload size; the length word
// keeps what the sender said, and the rest of the receiver's buffer is left.
TEST_F(MailBoxTest, ASlotCarriesTheHeaderAndThePayloadSize) {
  const char text[] = "0123456789ABCDEFGHIJ";
  const struct {
    uint32_t payloadSize;
    uint32_t carried;
  } cases[] = {{0, 0}, {8, 8}, {220, 20}};  // payload bytes of the slot, of them the text's
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payloadSize);
    cMailBox box(22, c.payloadSize, 15, "", 1);
    ASSERT_EQ(SendMailAux(&box, 7, 'A', 3, 20, text), CGNSSStatusOk);
    CGNSSMail mail;
    std::memset(static_cast<void*>(&mail), 0xAA, sizeof mail);
    ASSERT_EQ(box.Receive(mail, 0), CGNSSStatusOk);
    const uint32_t header[6] = {mail.kind, mail.code, mail.param, mail.aux, mail.length, mail.extra};
    const uint32_t expected[6] = {1, 7, 'A', 3, 20, 0};
    EXPECT_EQ(std::memcmp(header, expected, sizeof header), 0);
    EXPECT_EQ(std::memcmp(mail.data, text, c.carried), 0);
    EXPECT_EQ(mail.data[c.payloadSize], 0xAA);  // past the slot: untouched
  }
}

TEST_F(MailBoxTest, PayloadsAreClampedTo4000Bytes) {
  cMailBox box(9, 5000, 2, "", 1);
  EXPECT_EQ(box.PayloadSize(), 4000U);
  std::vector<uint8_t> big(5000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(SendMail(&box, 1, 0, 5000, big.data()), CGNSSStatusOk);
  const CGNSSMail mail = Receive(box);
  EXPECT_EQ(mail.length, 4000U);
  EXPECT_EQ(std::memcmp(mail.data, big.data(), 4000), 0);

  CGNSSMail built;
  built.InitString(2, 0, std::string(5000, 'x').c_str());
  EXPECT_EQ(built.length, 4000U);
  EXPECT_EQ(built.data[3999], 0);
}

TEST_F(MailBoxTest, BuildersFillTheHeader) {
  const char payload[] = "abc";
  const struct {
    const char* name;
    std::function<void(CGNSSMail&)> build;
    uint32_t header[6];
    bool zeroed;
  } cases[] = {
      {"Init", [](CGNSSMail& m) { m.Init(5); }, {1, 5, 0, 0, 0, 0}, true},
      {"Clear", [](CGNSSMail& m) { m.Clear(6); }, {1, 6, 0, 0, 0, 0}, true},
      {"InitParam", [](CGNSSMail& m) { m.InitParam(7, 'G', 9); }, {1, 7, 'G', 0, 0, 9}, true},
      {"InitData", [&](CGNSSMail& m) { m.InitData(8, 'B', 3, payload); }, {1, 8, 'B', 0, 3, 0}, false},
      {"InitAux", [&](CGNSSMail& m) { m.InitAux(9, 'C', 4, 3, payload); }, {1, 9, 'C', 4, 3, 0}, false},
      {"InitExtra", [&](CGNSSMail& m) { m.InitExtra(10, 'D', 11, 3, payload); }, {1, 10, 'D', 0, 3, 11}, false},
      {"InitString", [&](CGNSSMail& m) { m.InitString(12, 'E', payload); }, {1, 12, 'E', 0, 4, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CGNSSMail mail;
    std::memset(static_cast<void*>(&mail), 0x55, sizeof mail);
    c.build(mail);
    const uint32_t header[6] = {mail.kind, mail.code, mail.param, mail.aux, mail.length, mail.extra};
    EXPECT_EQ(std::memcmp(header, c.header, sizeof header), 0);
    if (c.zeroed) {
      EXPECT_EQ(mail.data[0], 0);
      EXPECT_EQ(mail.data[3999], 0);
    } else {
      EXPECT_EQ(std::memcmp(mail.data, payload, 3), 0);
    }
  }
}

TEST_F(MailBoxTest, MailboxesAreFoundByIdBelow51) {
  EXPECT_EQ(GetMailBox(51), nullptr);
  EXPECT_EQ(SendMail(GetMailBox(19), 1, 0, 0, nullptr), CGNSSStatusFailed);
  {
    cMailBox receiver(19, 220, 30, "", 1);
    cMailBox high(51, 220, 30, "", 1);
    EXPECT_EQ(GetMailBox(19), &receiver);
    EXPECT_EQ(GetMailBox(51), nullptr);
  }
  EXPECT_EQ(GetMailBox(19), nullptr);
}

TEST_F(MailBoxTest, AReceiveTimesOutOnTheServiceClockAndWakesOnAPost) {
  platform::ClockSetSpeed(1000.0);
  cMailBox box(16, 220, 20, "", 1);
  CGNSSMail mail;
  const auto realStart = std::chrono::steady_clock::now();
  const int64_t start = platform::MonotonicMs();
  EXPECT_EQ(box.Receive(mail, 60000), CGNSSStatusTimeout);
  EXPECT_GE(platform::MonotonicMs() - start, 60000);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(10));

  platform::ClockReset();
  CGNSSStatus received = CGNSSStatusFailed;
  kerneltest::FnTask task(26, [&](kerneltest::FnTask&) { received = box.Receive(mail, CGNSSWaitInfinite); });
  ASSERT_EQ(task.Start(), CGNSSStatusOk);
  ASSERT_EQ(SendMail(&box, 42, 0, 0, nullptr), CGNSSStatusOk);
  ASSERT_EQ(task.WaitForEnd(LongWaitMs()), 1U);
  EXPECT_EQ(received, CGNSSStatusOk);
  EXPECT_EQ(mail.code, 42U);
}

// A writer that must not lose its mail waits for the receiver's next take
// and comes after the mails queued before it; when no take comes in time the
// mail is dropped with alarm 24, or a line in the daily log for the ids that
// raise no alarm.
TEST_F(MailBoxTest, PostWithinWaitsForATakeThenDropsWithAnAlarmOrALogLine) {
  cMailBox box(16, 220, 2, "", 1);
  for (uint32_t code : {1U, 2U}) ASSERT_EQ(SendMail(&box, code, 0, 0, nullptr), CGNSSStatusOk);
  std::atomic<CGNSSStatus> posted{CGNSSStatusFailed};
  kerneltest::FnTask poster(26, [&](kerneltest::FnTask&) {
    posted = SendMailWithin(&box, 3, 0, 0, nullptr, LongWaitMs());
  });
  ASSERT_EQ(poster.Start(), CGNSSStatusOk);
  // Time for the poster to reach its wait; the outcome is the same if not.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Receive(box).code, 1U);
  ASSERT_EQ(poster.WaitForEnd(LongWaitMs()), 1U);
  EXPECT_EQ(posted.load(), CGNSSStatusOk);
  for (uint32_t code : {2U, 3U}) EXPECT_EQ(Receive(box).code, code);
  EXPECT_TRUE(Alarms().empty());

  // Nobody takes: the wait ends on the service clock.
  platform::ClockSetSpeed(1000.0);
  const struct {
    uint32_t id;
    bool alarm;
  } cases[] = {{16, true}, {0, false}, {19, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ClearRecorded();
    cMailBox full(c.id, 0, 1, "", 1);
    ASSERT_EQ(SendMail(&full, 7, 0, 0, nullptr), CGNSSStatusOk);
    const auto realStart = std::chrono::steady_clock::now();
    EXPECT_EQ(SendMailWithin(&full, 8, 0, 0, nullptr, 60000), CGNSSStatusFull);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(10));
    const auto alarms = c.alarm ? std::vector<std::pair<uint32_t, uint32_t>>{{24, c.id}}
                                : std::vector<std::pair<uint32_t, uint32_t>>{};
    EXPECT_EQ(Alarms(), alarms);
    EXPECT_EQ(Lines().size(), c.alarm ? 0U : 1U);
    EXPECT_EQ(Receive(full).code, 7U);
  }
}

// A stop never depends on room: with the urgent ring full, or without one, it
// is held and taken right after the urgent mails posted before it, ahead of
// every normal one; no later urgent mail overtakes it, a second stop held
// behind it is dropped, and nothing raises the full-mailbox alarm.
TEST_F(MailBoxTest, AStopNeedsNoRoomAndFollowsTheUrgentMailsPostedBeforeIt) {
  const struct {
    const char* legend;
    uint8_t urgentSlots;
    std::vector<uint32_t> urgent;  // urgent mails queued before the stops
    int stops;
    std::vector<uint32_t> received;
  } cases[] = {
      {"urgent ring full", 1, {10}, 2, {10, CGNSSMailStop, 1, 2}},
      {"no urgent ring", 0, {}, 2, {CGNSSMailStop, 1, 2}},
      {"urgent ring with room", 2, {10}, 1, {10, CGNSSMailStop, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    ClearRecorded();
    cMailBox box(16, 220, 4, "", c.urgentSlots);
    for (uint32_t code : {1U, 2U}) ASSERT_EQ(SendMail(&box, code, 0, 0, nullptr), CGNSSStatusOk);
    for (uint32_t code : c.urgent) ASSERT_EQ(SendMailUrgent(&box, code, 0, 0, nullptr), CGNSSStatusOk);
    for (int i = 0; i < c.stops; ++i) EXPECT_EQ(SendMailStop(&box), CGNSSStatusOk);
    EXPECT_TRUE(Alarms().empty());
    EXPECT_EQ(SendMailUrgent(&box, 20, 0, 0, nullptr), CGNSSStatusFull);
    std::vector<uint32_t> received;
    CGNSSMail mail;
    while (box.Receive(mail, 0) == CGNSSStatusOk) {
      received.push_back(mail.code);
      if (mail.code != CGNSSMailStop) continue;
      const uint32_t header[6] = {mail.kind, mail.code, mail.param, mail.aux, mail.length, mail.extra};
      const uint32_t expected[6] = {1, CGNSSMailStop, 0, 0, 0, 0};
      EXPECT_EQ(std::memcmp(header, expected, sizeof header), 0);
      EXPECT_EQ(std::count(mail.data, mail.data + 220, 0), 220);
    }
    EXPECT_EQ(received, c.received);
  }
  EXPECT_EQ(SendMailStop(nullptr), CGNSSStatusFailed);
}

// A stop held outside the rings wakes a receiver that waits on empty rings.
TEST_F(MailBoxTest, AHeldStopWakesAWaitingReceiver) {
  cMailBox box(16, 0, 4, "", 0);
  std::atomic<uint32_t> code{0};
  kerneltest::FnTask receiver(26, [&](kerneltest::FnTask&) {
    CGNSSMail mail;
    if (box.Receive(mail, CGNSSWaitInfinite) == CGNSSStatusOk) code = mail.code;
  });
  ASSERT_EQ(receiver.Start(), CGNSSStatusOk);
  EXPECT_EQ(SendMailStop(&box), CGNSSStatusOk);
  ASSERT_EQ(receiver.WaitForEnd(LongWaitMs()), 1U);
  EXPECT_EQ(code.load(), CGNSSMailStop);
}

// Within a no-wait scope a full mailbox refuses at once, at real clock
// speed, and only on the scope's own thread and while the scope lives.
TEST_F(MailBoxTest, ANoWaitScopeMakesPostWithinRefuseAtOnce) {
  cMailBox full(16, 0, 1, "", 1);
  ASSERT_EQ(SendMail(&full, 7, 0, 0, nullptr), CGNSSStatusOk);
  {
    const cMailBoxNoWait outer;
    {
      const cMailBoxNoWait inner;
    }
    EXPECT_TRUE(cMailBoxNoWait::Active());
    const auto realStart = std::chrono::steady_clock::now();
    EXPECT_EQ(SendMailWithin(&full, 8, 0, 0, nullptr, 60000), CGNSSStatusFull);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(1));
    std::atomic<bool> otherThread{true};
    std::thread([&] { otherThread = cMailBoxNoWait::Active(); }).join();
    EXPECT_FALSE(otherThread.load());
  }
  EXPECT_FALSE(cMailBoxNoWait::Active());
  EXPECT_EQ(Receive(full).code, 7U);
}

}  // namespace

namespace {

// A receiver that ends on a mail may delete its mailbox at once: the poster
// must be done with the mailbox by the time the mail can be taken (the
// sanitizers catch a poster still touching it).
//
// Each round the receiver makes a mailbox, looks at its rings without waiting
// for a moment, to take the mail the moment it is there, then waits for it,
// and deletes the mailbox; the poster posts once the receiver is looking,
// woken by it. Neither spins on the other, and eight such pairs run side by
// side: a loaded machine that cannot run a thread costs its pair a wait,
// while the other pairs go on.
TEST_F(MailBoxTest, AMailboxCanBeDeletedAsSoonAsItsLastMailIsTaken) {
  constexpr int kPairs = 8;
  constexpr int kRounds = 250;  // a pair's, 2000 in all
  const auto pair = [] {
    std::mutex lock;
    std::condition_variable looking;
    cMailBox* box = nullptr;  // the round's mailbox, once the receiver looks at it
    int round = -1;
    std::thread receiver([&] {
      for (int r = 0; r < kRounds; ++r) {
        auto* mine = new cMailBox(40, 0, 4, "", 1);
        {
          const std::lock_guard<std::mutex> guard(lock);
          box = mine;
          round = r;
        }
        looking.notify_one();
        CGNSSMail mail;
        bool taken = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        while (!taken && std::chrono::steady_clock::now() < until) taken = mine->Receive(mail, 0) == CGNSSStatusOk;
        if (!taken) mine->Receive(mail, LongWaitMs());
        delete mine;
      }
    });
    for (int r = 0; r < kRounds; ++r) {
      cMailBox* mine = nullptr;
      {
        std::unique_lock<std::mutex> guard(lock);
        const bool ready = looking.wait_for(guard, std::chrono::milliseconds(LongWaitMs()), [&] { return round == r; });
        EXPECT_TRUE(ready) << "the receiver never looked at round " << r;
        if (!ready) break;
        mine = box;
      }
      EXPECT_EQ(SendMail(mine, 255, 0, 0, nullptr), CGNSSStatusOk);
    }
    receiver.join();
  };
  std::vector<std::thread> pairs;
  for (int i = 0; i < kPairs; ++i) pairs.emplace_back(pair);
  for (std::thread& t : pairs) t.join();
}

// Once the service's stop begins, a post that gives way to it waits for no
// room: a wait under way ends at once, and the mail is dropped quietly (21,
// no alarm). A post that keeps its wait, and every post of the thread that
// runs the stop, still wait for a take.
TEST_F(MailBoxTest, WaitsThatGiveWayEndWhenTheStopBegins) {
 {
  cMailBox box(9, 16, 1, "", 1);
  ASSERT_EQ(SendMail(&box, 1, 0, 0, nullptr), CGNSSStatusOk);
  std::atomic<CGNSSStatus> givesWay{CGNSSStatusFailed};
  std::atomic<CGNSSStatus> keeps{CGNSSStatusFailed};
  kerneltest::FnTask giving(26, [&](kerneltest::FnTask&) {
    givesWay = SendMailWithin(&box, 2, 0, 0, nullptr, CGNSSWaitInfinite, cRoomWait::kGivesWayToStop);
  });
  kerneltest::FnTask keeping(27, [&](kerneltest::FnTask&) { keeps = SendMailWithin(&box, 3, 0, 0, nullptr, LongWaitMs()); });
  ASSERT_EQ(giving.Start(), CGNSSStatusOk);
  ASSERT_EQ(keeping.Start(), CGNSSStatusOk);
  // Time for both to reach their wait; a post that comes later ends the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  runtime::BeginServiceStop();  // this thread runs the stop
  ASSERT_EQ(giving.WaitForEnd(LongWaitMs()), 1U);
  EXPECT_EQ(givesWay.load(), CGNSSStatusIgnored);
  EXPECT_EQ(keeping.WaitForEnd(0), 0U) << "a wait that keeps still waits";
  EXPECT_TRUE(Alarms().empty());

  EXPECT_EQ(Receive(box).code, 1U);  // room for the post that keeps its wait
  ASSERT_EQ(keeping.WaitForEnd(LongWaitMs()), 1U);
  EXPECT_EQ(keeps.load(), CGNSSStatusOk);
  // The stop's own post waits for the take of the one ahead.
  std::thread taker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Receive(box).code, 3U);
  });
  EXPECT_EQ(SendMailWithin(&box, 4, 0, 0, nullptr, LongWaitMs(), cRoomWait::kGivesWayToStop), CGNSSStatusOk);
  taker.join();
  EXPECT_EQ(Receive(box).code, 4U);
 }
  // A new run of the kernel starts without the stop.
  InitKernel(nullptr);
  EXPECT_FALSE(runtime::ServiceStopping());
}

}  // namespace

namespace {

// A pause that gives way to the stop: whole while the service runs, cut short
// when the stop begins during it, and none at all once the stop has begun.
TEST_F(MailBoxTest, APauseUnlessStoppingEndsWhenTheStopBegins) {
  EXPECT_TRUE(runtime::PauseUnlessStopping(20));
  std::atomic<bool> whole{true};
  std::atomic<bool> ended{false};
  std::thread pausing([&] {
    whole = runtime::PauseUnlessStopping(LongWaitMs());
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(ended.load()) << "the pause ended before the stop";
  const auto begun = std::chrono::steady_clock::now();
  runtime::BeginServiceStop();
  pausing.join();
  EXPECT_FALSE(whole.load());
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(LongWaitMs()) / 2);
  const auto again = std::chrono::steady_clock::now();
  EXPECT_FALSE(runtime::PauseUnlessStopping(LongWaitMs()));
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(LongWaitMs()) / 2);
  InitKernel(nullptr);
}

}  // namespace
