#include "IO/src/GnssOutSpill.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "tests/runtime/KernelTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

using kerneltest::LongWaitMs;

constexpr uint32_t kGnssOutId = 13;
constexpr int16_t kRoom = 5;

class GnssOutSpillTest : public kerneltest::KernelFixture {
 protected:
  void SetUp() override {
    KernelFixture::SetUp();
    GnssOutSpill().Clear();
  }
  void TearDown() override {
    GnssOutSpill().Clear();
    KernelFixture::TearDown();
  }
  static CGNSSMail Mail(uint32_t code) {
    CGNSSMail mail;
    const uint32_t body = code * 7;
    return mail.InitData(code, 0, sizeof body, &body);
  }
  // Takes every mail as the Gnssout task does (the kept ones moved in after
  // each), until `count` came or none comes for a long wait.
  static std::vector<uint32_t> TakeAll(cMailBox& box, size_t count) {
    std::vector<uint32_t> codes;
    CGNSSMail mail;
    while (codes.size() < count) {
      if (box.Receive(mail, GnssOutSpill().Kept() != 0 ? 10 : LongWaitMs()) == CGNSSStatusOk) {
        uint32_t body = 0;
        std::memcpy(&body, mail.data, sizeof body);
        EXPECT_EQ(body, mail.code * 7) << "the mail's payload";
        codes.push_back(mail.code);
      } else if (GnssOutSpill().Kept() == 0) {
        break;
      }
      GnssOutSpill().Drain(box);
    }
    return codes;
  }
  static std::vector<uint32_t> Codes(uint32_t first, uint32_t last) {
    std::vector<uint32_t> codes;
    for (uint32_t c = first; c <= last; ++c) codes.push_back(c);
    return codes;
  }
};

// A burst far larger than the mailbox, posted while nobody takes a mail:
// every post returns at once (the poster goes on reading its line), and the
// receiver gets every mail, in order, once it runs.
TEST_F(GnssOutSpillTest, ABurstWhileTheReceiverIsAwayIsKeptInOrder) {
  cMailBox box(kGnssOutId, CGNSSMail::kPayloadSize, kRoom, "", 1);
  for (uint32_t code = 1; code <= 100; ++code) ASSERT_EQ(GnssOutSpill().Post(box, Mail(code)), CGNSSStatusOk) << code;
  EXPECT_EQ(GnssOutSpill().Kept(), 95u);
  EXPECT_EQ(box.RoomWaiters(), 0u);
  EXPECT_EQ(TakeAll(box, 100), Codes(1, 100));
  EXPECT_TRUE(Alarms().empty());
}

// Poster and receiver side by side, the receiver now and then away: no mail
// lost, none out of order, whichever side moves the kept ones in. The poster
// never has more mails out than the mailbox and the queue hold together, so
// that no post waits for room (a wait with its own time limit): it waits for
// the receiver to take one instead.
TEST_F(GnssOutSpillTest, PosterAndReceiverSideBySideKeepTheOrder) {
  cMailBox box(kGnssOutId, CGNSSMail::kPayloadSize, kRoom, "", 1);
  constexpr uint32_t kMails = 3000;
  constexpr uint32_t kHeld = CGNSSGnssOutSpill::kCapacity + kRoom;
  std::mutex lock;
  std::condition_variable tookOne;
  uint32_t taken = 0;
  std::thread poster([&] {
    for (uint32_t code = 1; code <= kMails; ++code) {
      {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(tookOne.wait_for(guard, std::chrono::seconds(20), [&] { return code - 1 - taken < kHeld; }))
            << "the receiver took no mail";
      }
      ASSERT_EQ(GnssOutSpill().Post(box, Mail(code)), CGNSSStatusOk) << code;
      if (code % 97 == 0) std::this_thread::yield();
    }
  });
  std::vector<uint32_t> codes;
  while (codes.size() < kMails) {
    if (codes.size() % 500 == 250) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // away a while
    const std::vector<uint32_t> some = TakeAll(box, 1);
    if (some.empty()) break;
    codes.push_back(some.front());
    std::lock_guard<std::mutex> guard(lock);
    ++taken;
    tookOne.notify_one();
  }
  poster.join();
  EXPECT_EQ(codes, Codes(1, kMails));
}

// The receiver runs while a poster that found the mailbox full has not yet
// kept its mail (the poster kept from the processor there): it takes every
// mail, finds nothing kept and waits for its next mail. The kept mail must
// be in the mailbox by then, or it waits for whatever mail comes next.
class ReceiverInTheGap : public CGNSSGnssOutSpill {
 public:
  explicit ReceiverInTheGap(cMailBox& box) : box_(box) {}
  std::vector<uint32_t> taken;
  bool sawKept = false;

 protected:
  void Keeping() override {
    CGNSSMail mail;
    while (box_.Receive(mail, 0) == CGNSSStatusOk) {
      taken.push_back(mail.code);
      sawKept = sawKept || Kept() != 0;
    }
  }

 private:
  cMailBox& box_;
};

TEST_F(GnssOutSpillTest, AMailKeptAfterTheReceiverEmptiedTheMailboxGoesIn) {
  cMailBox box(kGnssOutId, CGNSSMail::kPayloadSize, kRoom, "", 1);
  ReceiverInTheGap spill(box);
  const uint32_t room = kRoom;
  for (uint32_t code = 1; code <= room + 1; ++code) ASSERT_EQ(spill.Post(box, Mail(code)), CGNSSStatusOk) << code;
  ASSERT_EQ(spill.taken, Codes(1, room)) << "the receiver did not run before the mail was kept";
  ASSERT_FALSE(spill.sawKept);
  CGNSSMail mail;
  ASSERT_EQ(box.Receive(mail, 0), CGNSSStatusOk) << "the mail is still kept, the receiver waits for another";
  EXPECT_EQ(mail.code, room + 1);
  EXPECT_EQ(spill.Kept(), 0u);
}

// The queue full: the next post waits for the mailbox to take its oldest
// mail and is kept behind the rest; with no room in the wait it is dropped,
// with the mailbox's alarm, and nothing kept before it is lost.
TEST_F(GnssOutSpillTest, AFullQueueWaitsForRoomThenDropsOnlyTheNewMail) {
  cMailBox box(kGnssOutId, CGNSSMail::kPayloadSize, kRoom, "", 1);
  const uint32_t holds = CGNSSGnssOutSpill::kCapacity + kRoom;
  for (uint32_t code = 1; code <= holds; ++code) ASSERT_EQ(GnssOutSpill().Post(box, Mail(code)), CGNSSStatusOk);
  ASSERT_EQ(GnssOutSpill().Kept(), CGNSSGnssOutSpill::kCapacity);

  // The service's clock nearly stands still: the post's wait for room ends
  // by the mail taken, never by its time limit.
  platform::ClockSetSpeed(1e-6);
  std::atomic<CGNSSStatus> waited{CGNSSStatusFailed};
  std::atomic<bool> done{false};
  std::thread poster([&] {
    waited = GnssOutSpill().Post(box, Mail(holds + 1));
    done = true;
  });
  // The poster waits for room in the mailbox; one mail taken lets it go.
  const bool waiting = testsupport::WaitUntil([&] { return box.RoomWaiters() != 0 || done; },
                                              std::chrono::seconds(20), std::chrono::milliseconds(1));
  const uint32_t waiters = box.RoomWaiters();
  CGNSSMail mail;
  const CGNSSStatus took = box.Receive(mail, 0);
  poster.join();
  ASSERT_TRUE(waiting) << "the post neither waited nor ended";
  ASSERT_EQ(waiters, 1u) << "the post did not wait for room";
  ASSERT_EQ(took, CGNSSStatusOk);
  EXPECT_EQ(mail.code, 1u);
  EXPECT_EQ(waited.load(), CGNSSStatusOk);
  EXPECT_EQ(GnssOutSpill().Kept(), CGNSSGnssOutSpill::kCapacity);

  // Nobody takes a mail now: the next post is refused once its wait is over
  // (the clock sped up so that it is over soon).
  platform::ClockSetSpeed(1000.0);
  EXPECT_EQ(GnssOutSpill().Post(box, Mail(999)), CGNSSStatusFull);
  EXPECT_EQ(Alarms(), (std::vector<std::pair<uint32_t, uint32_t>>{{24, kGnssOutId}}));
  EXPECT_EQ(TakeAll(box, holds), Codes(2, holds + 1));
}

}  // namespace
