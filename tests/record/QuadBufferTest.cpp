// The quad buffer: posting full blocks, the writer's hand-over, overflow, the
// 30-s flush on a driven clock, and three producers against one writer.
#include "record/QuadBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Window.h"
#include "runtime/MailBox.h"
#include "tests/runtime/KernelTestSupport.h"

namespace {

using Alarm = std::pair<uint32_t, uint32_t>;

constexpr uint32_t kMailBoxId = 60;
constexpr uint32_t kTimerCode = 104;
constexpr uint32_t kEndCode = 999;
constexpr uint32_t kBlock = CGNSSQuadBuffer::kBufferSize;

std::string Pattern(uint32_t length, char seed) {
  std::string text(length, '\0');
  for (uint32_t i = 0; i < length; ++i) text[i] = static_cast<char>(seed + static_cast<char>(i % 251));
  return text;
}

class QuadBufferTest : public kerneltest::KernelFixture {
 protected:
  // The clock runs at real speed unless a case drives it: the 30-s flush
  // timer must not post its mail among those a case expects, as it would on a
  // fast clock whenever a loaded machine holds the case up.
  void SetUp() override {
    KernelFixture::SetUp();
    InitKernel(&window_);
    mailbox_ = std::make_unique<cMailBox>(kMailBoxId, 0, 200, "quad", 1);
    loop_ = std::thread([this] { window_.Run(); });
  }
  void TearDown() override {
    window_.PostQuit(0);
    loop_.join();
    KernelFixture::TearDown();
  }

  // The next mail (code, param), or (0, 0) when none came within `ms` service
  // time: 0 for the mails a call has posted already.
  std::pair<uint32_t, uint32_t> Next(uint32_t ms) {
    CGNSSMail mail;
    if (mailbox_->Receive(mail, ms) != CGNSSStatusOk) return {0, 0};
    return {mail.code, mail.param};
  }

  // Writes out a posted block as the writer does: its bytes.
  static std::string WriteOut(CGNSSQuadBuffer& buffer, uint32_t index) {
    buffer.MarkBusy(index);
    uint32_t size = 0;
    const uint8_t* data = buffer.GetData(index, &size);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    buffer.MarkFree(index);
    return bytes;
  }

  platform::Window window_{"Ostrel", "Ostrel", nullptr};
  std::thread loop_;
  std::unique_ptr<cMailBox> mailbox_;
};

TEST_F(QuadBufferTest, AnExactFillIsPostedAtOnce) {
  for (uint32_t codeIndex : {0u, 3u}) {
    SCOPED_TRACE(codeIndex);
    CGNSSQuadBuffer buffer;
    ASSERT_EQ(buffer.Bind(mailbox_.get(), codeIndex, kTimerCode), CGNSSStatusOk);
    const std::string block = Pattern(kBlock, 'a');
    buffer.Put(block.data(), kBlock);
    EXPECT_EQ(Next(0), std::make_pair(CGNSSQuadBuffer::kFullCodes[codeIndex], 0u));
    EXPECT_EQ(WriteOut(buffer, 0), block);
    // The next bytes go into block 1, which the flush takes.
    buffer.Put("tail", 4);
    uint32_t size = 0, index = 0;
    const uint8_t* data = buffer.TakeCurrent(&size, &index);
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "tail");
    buffer.MarkFree(index);
  }
  CGNSSQuadBuffer buffer;
  EXPECT_EQ(buffer.Bind(mailbox_.get(), 4, kTimerCode), CGNSSStatusRefused);
  EXPECT_EQ(Alarms(), std::vector<Alarm>{});
}

TEST_F(QuadBufferTest, DataWhileClosedAndNotStartedIsDropped) {
  CGNSSQuadBuffer buffer;
  ASSERT_EQ(buffer.Bind(mailbox_.get(), 0, kTimerCode), CGNSSStatusOk);
  buffer.SetClosed(true);
  buffer.Put("lost", 4);
  EXPECT_FALSE(buffer.IsStarted());
  uint32_t size = 0, index = 0;
  buffer.TakeCurrent(&size, &index);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(index, CGNSSQuadBuffer::kNone);
  // Open again: kept.
  buffer.SetClosed(false);
  buffer.Put("kept", 4);
  // Data that started before the close is still collected until the reset.
  buffer.SetClosed(true);
  buffer.Put("+", 1);
  const uint8_t* data = buffer.TakeCurrent(&size, &index);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "kept+");
  buffer.MarkFree(index);
  buffer.Reset(true);
  buffer.Put("after", 5);
  buffer.TakeCurrent(&size, &index);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(Alarms(), std::vector<Alarm>{});
}

TEST_F(QuadBufferTest, OverflowDropsTheNewBytesAndKeepsTheWaitingBlocks) {
  struct Case {
    const char* legend;
    bool writerHoldsFirst;  // else nothing is written out at all
  };
  for (const Case& c : {Case{"writer busy on block 0", true}, Case{"no block taken", false}}) {
    SCOPED_TRACE(c.legend);
    ClearRecorded();
    CGNSSQuadBuffer buffer;
    ASSERT_EQ(buffer.Bind(mailbox_.get(), 0, kTimerCode), CGNSSStatusOk);
    std::vector<std::string> blocks;
    for (char seed : {'a', 'b', 'c', 'd'}) blocks.push_back(Pattern(kBlock, seed));
    buffer.Put(blocks[0].data(), kBlock);
    if (c.writerHoldsFirst) buffer.MarkBusy(0);
    for (int i = 1; i < 4; ++i) buffer.Put(blocks[static_cast<size_t>(i)].data(), kBlock);
    buffer.Put("overflow", 8);
    EXPECT_EQ(Alarms(), std::vector<Alarm>{Alarm(CGNSSAlarmStorageOverflow, buffer.Instance())});
    // Every block arrives as it was put; the overflowing bytes are gone.
    for (uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(Next(0), std::make_pair(101u, i));
      EXPECT_EQ(WriteOut(buffer, i), blocks[i]);
    }
    uint32_t size = 0, index = 0;
    buffer.TakeCurrent(&size, &index);
    EXPECT_EQ(size, 0u);
    buffer.Put("again", 5);
    buffer.TakeCurrent(&size, &index);
    EXPECT_EQ(size, 5u);
    buffer.MarkFree(index);
    while (Next(0).first != 0) {
    }
  }
}

TEST_F(QuadBufferTest, TheFlushWaitsForTheFullBlocksBeforeIt) {
  CGNSSQuadBuffer buffer;
  ASSERT_EQ(buffer.Bind(mailbox_.get(), 1, kTimerCode), CGNSSStatusOk);
  const std::string bytes = Pattern(kBlock + 5, 'x');
  buffer.Put(bytes.data(), static_cast<uint32_t>(bytes.size()));
  uint32_t size = 0, index = 0;
  buffer.TakeCurrent(&size, &index);
  EXPECT_EQ(size, 0u);  // block 0 is written first
  EXPECT_EQ(Next(0), std::make_pair(102u, 0u));
  std::string out = WriteOut(buffer, 0);
  const uint8_t* data = buffer.TakeCurrent(&size, &index);
  out.append(reinterpret_cast<const char*>(data), size);
  buffer.MarkFree(index);
  EXPECT_EQ(out, bytes);
}

TEST_F(QuadBufferTest, TheFlushTimerTakesThePartlyFilledBlockAfter30s) {
  platform::ClockSetSpeed(100.0);
  CGNSSQuadBuffer buffer;
  ASSERT_EQ(buffer.Bind(mailbox_.get(), 0, kTimerCode), CGNSSStatusOk);
  const int64_t start = platform::MonotonicMs();
  buffer.Put("partial", 7);
  // Each wait ends with the timer's mail; its bound is a long one in real time.
  EXPECT_EQ(Next(kerneltest::LongWaitMs()), std::make_pair(kTimerCode, 0u));
  EXPECT_GE(platform::MonotonicMs() - start, 30000);
  uint32_t size = 0, index = 0;
  const uint8_t* data = buffer.TakeCurrent(&size, &index);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "partial");
  buffer.MarkFree(index);
  // The take restarted the timer: 30 s later the current block is empty.
  EXPECT_EQ(Next(kerneltest::LongWaitMs()), std::make_pair(kTimerCode, 0u));
  buffer.TakeCurrent(&size, &index);
  EXPECT_EQ(size, 0u);
  buffer.Reset(false);
  EXPECT_EQ(Next(120000).first, 0u);
}

// Three producers put tagged records of varying length; the writer writes
// what the mails hand over. Each producer's records arrive whole and in order.
TEST_F(QuadBufferTest, ThreeProducersArriveWholeAndInOrder) {
  platform::ClockSetSpeed(1.0);
  CGNSSQuadBuffer buffer;
  ASSERT_EQ(buffer.Bind(mailbox_.get(), 0, kTimerCode), CGNSSStatusOk);
  constexpr int kProducers = 3;
  constexpr uint32_t kRecords = 1500;
  // Producers stay at most two blocks ahead of the writer, so that nothing
  // overflows however the threads are scheduled. Each takes its record's
  // room without a lock, and waits only when the writer is that far behind:
  // the producers meet on the buffer's own lock alone.
  std::mutex lock;
  std::condition_variable room;
  std::atomic<uint64_t> produced{0}, written{0};

  // A record's bytes after its head: (seq + i) for byte i, cut from a ramp.
  std::string ramp(4096 + 256, '\0');
  for (size_t j = 0; j < ramp.size(); ++j) ramp[j] = static_cast<char>(j);
  const auto body = [&ramp](uint32_t seq) { return ramp.data() + (seq + 7) % 256; };

  std::string out;
  out.reserve(size_t{kProducers} * kRecords * 4000);
  std::thread writer([&] {
    for (;;) {
      CGNSSMail mail;
      ASSERT_EQ(mailbox_->Receive(mail, 20000), CGNSSStatusOk);
      uint32_t size = 0;
      uint32_t index = mail.param;
      const uint8_t* data = nullptr;
      if (mail.code == 101) {
        buffer.MarkBusy(index);
        data = buffer.GetData(index, &size);
      } else {
        data = buffer.TakeCurrent(&size, &index);
      }
      out.append(reinterpret_cast<const char*>(data), size);
      buffer.MarkFree(index);
      {
        std::lock_guard<std::mutex> guard(lock);
        written += size;
      }
      room.notify_all();
      if (mail.code == kEndCode) return;
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      std::vector<char> record(4000);
      for (uint32_t seq = 0; seq < kRecords; ++seq) {
        const uint32_t length = 8 + (seq * 997 + static_cast<uint32_t>(p) * 131) % 3990;
        record[0] = static_cast<char>(p);
        std::memcpy(&record[1], &seq, 4);
        const auto len16 = static_cast<uint16_t>(length);
        std::memcpy(&record[5], &len16, 2);
        std::memcpy(&record[7], body(seq), length - 7);
        const uint64_t end = produced.fetch_add(length) + length;
        if (end > written.load() + 2 * kBlock) {
          std::unique_lock<std::mutex> guard(lock);
          if (!room.wait_for(guard, std::chrono::seconds(20), [&] { return end <= written.load() + 2 * kBlock; })) {
            return;  // the writer has stopped: the checks below fail
          }
        }
        buffer.Put(record.data(), length);
      }
    });
  }
  for (auto& producer : producers) producer.join();
  ASSERT_EQ(SendMail(mailbox_.get(), kEndCode, 0, 0, nullptr), CGNSSStatusOk);
  writer.join();

  EXPECT_EQ(Alarms(), std::vector<Alarm>{});
  ASSERT_EQ(out.size(), produced.load());
  uint32_t next[kProducers] = {};
  for (size_t at = 0; at < out.size();) {
    ASSERT_LE(at + 7, out.size());
    const int p = out[at];
    ASSERT_TRUE(p >= 0 && p < kProducers) << at;
    uint32_t seq = 0;
    uint16_t length = 0;
    std::memcpy(&seq, &out[at + 1], 4);
    std::memcpy(&length, &out[at + 5], 2);
    ASSERT_EQ(seq, next[p]) << "producer " << p;
    ASSERT_LE(at + length, out.size());
    ASSERT_EQ(std::memcmp(&out[at + 7], body(seq), length - 7), 0) << "producer " << p << ", record " << seq;
    ++next[p];
    at += length;
  }
  for (uint32_t n : next) EXPECT_EQ(n, kRecords);
}

}  // namespace
