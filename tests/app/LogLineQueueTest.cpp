#include "app/LogLineQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The hooks are plain functions: they share this state with the test. Each
// stamp is the next number, so the lines' order must be the numbers' order.
struct Shared {
  std::mutex lock;
  uint32_t stamps = 0;  // under the queue's lock
  std::vector<std::string> written;
  std::atomic<int> writers{0};  // threads inside the write hook
  std::atomic<bool> overlapped{false};
  std::atomic<bool> handToWriter{false};  // the queued hook's answer
  uint32_t handEvery = 0;                  // or true at every so many stamps
};
Shared* g_shared = nullptr;

void StampHook(char* out, const char* text) {
  std::snprintf(out, CLogLineQueue::kTextSize, "%08u %s", ++g_shared->stamps, text);
}

bool QueuedHook(const CLogLineQueue::Line&) {
  const Shared& s = *g_shared;
  return s.handToWriter.load() || (s.handEvery != 0 && s.stamps % s.handEvery == 0);
}

void WriteHook(const CLogLineQueue::Line& line) {
  Shared& s = *g_shared;
  if (s.writers.fetch_add(1) != 0) s.overlapped = true;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.written.emplace_back(line.text);
    if (line.last) s.written.back() += " (last)";
  }
  s.writers.fetch_sub(1);
}

class LogLineQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { g_shared = &shared_; }
  void TearDown() override { g_shared = nullptr; }

  std::vector<std::string> Written() {
    std::lock_guard<std::mutex> guard(shared_.lock);
    return shared_.written;
  }
  // The texts written, the stamps left off, after checking that the stamps
  // follow one another from 1 with none missing.
  std::vector<std::string> TextsInStampOrder() {
    std::vector<std::string> texts;
    uint32_t expected = 1;
    for (const std::string& line : Written()) {
      EXPECT_EQ(line.substr(0, 8), std::to_string(100000000 + expected).substr(1)) << "in " << line;
      ++expected;
      texts.push_back(line.substr(9));
    }
    return texts;
  }

  Shared shared_;
  std::unique_ptr<CLogLineQueue> queue_ =
      std::make_unique<CLogLineQueue>(CLogLineQueue::Hooks{StampHook, QueuedHook, WriteHook});
};

// Writers on several threads, and the writing of their lines left now to the
// adding thread (every 64th line: task "back" woken by its mail), now to
// whoever finds the queue full, which fills again and again. Every line is
// written once, by one thread at a time, in the order of its stamp.
TEST_F(LogLineQueueTest, LinesFromManyThreadsAreWrittenOnceInStampOrderWhoeverWritesThem) {
  constexpr int kThreads = 4;
  constexpr int kLines = 3 * static_cast<int>(CLogLineQueue::kCapacity);
  shared_.handEvery = 64;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kLines; ++n) {
        ASSERT_TRUE(queue_->Add(("t" + std::to_string(t) + " " + std::to_string(n)).c_str(), false,
                                CLogLineQueue::Writing::kMay));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  queue_->Write(true);

  const std::vector<std::string> texts = TextsInStampOrder();
  ASSERT_EQ(texts.size(), size_t{kThreads * kLines});
  EXPECT_FALSE(shared_.overlapped) << "two threads wrote lines at once";
  // Each thread's lines in its own order too.
  std::vector<int> next(kThreads, 0);
  for (const std::string& text : texts) {
    const int t = text[1] - '0';
    ASSERT_EQ(text, "t" + std::to_string(t) + " " + std::to_string(next[t])) << "out of its thread's order";
    ++next[t];
  }
}

// A full queue whose writer is away: the next line's thread writes the queued
// lines first, then queues its own; a thread that may not write (one inside
// the log) loses its line and nothing else; a line to be written at once is
// written behind every line before it.
TEST_F(LogLineQueueTest, AFullQueueIsWrittenInOrderBeforeTheNextLine) {
  std::vector<std::string> expected;
  for (size_t n = 0; n < CLogLineQueue::kCapacity; ++n) {
    ASSERT_TRUE(queue_->Add(("queued " + std::to_string(n)).c_str(), false, CLogLineQueue::Writing::kMay));
    expected.push_back("queued " + std::to_string(n));
  }
  EXPECT_TRUE(Written().empty());
  EXPECT_FALSE(queue_->Add("from inside the log", false, CLogLineQueue::Writing::kNever));
  EXPECT_TRUE(Written().empty());

  ASSERT_TRUE(queue_->Add("the next line", false, CLogLineQueue::Writing::kMay));
  EXPECT_EQ(Written().size(), CLogLineQueue::kCapacity);
  EXPECT_EQ(queue_->Queued(), 1u);
  ASSERT_TRUE(queue_->Add("at once", true, CLogLineQueue::Writing::kAtOnce));
  expected.push_back("the next line");
  expected.push_back("at once (last)");
  EXPECT_EQ(queue_->Queued(), 0u);

  // The lost line took no stamp: the stamps follow one another.
  EXPECT_EQ(TextsInStampOrder(), expected);
}

// A line added by another thread just as the writer lets go (it found the
// queue empty) is left to that writer, which looks again once it let go:
// the adding thread never waits for it, and the line is not left queued.
class AddingAsTheWriterLetsGo : public CLogLineQueue {
 public:
  using CLogLineQueue::CLogLineQueue;
  bool added = false;
  size_t writtenWhenAdded = 0;

 protected:
  void LettingGo() override {
    if (added) return;
    added = true;
    std::thread other([this] { Add("second", false, Writing::kMay); });
    other.join();
    writtenWhenAdded = g_shared->written.size();
  }
};

TEST_F(LogLineQueueTest, ALineAddedAsTheWriterLetsGoIsWrittenByIt) {
  shared_.handToWriter = true;
  AddingAsTheWriterLetsGo queue({StampHook, QueuedHook, WriteHook});
  ASSERT_TRUE(queue.Add("first", false, CLogLineQueue::Writing::kMay));
  ASSERT_TRUE(queue.added);
  EXPECT_EQ(queue.writtenWhenAdded, 1u) << "the adding thread wrote while the writer was at work";
  EXPECT_EQ(queue.Queued(), 0u) << "the second line was left in the queue";
  EXPECT_EQ(TextsInStampOrder(), (std::vector<std::string>{"first", "second"}));
}

// The one writer's own work (the copy of the early-line file) comes before
// the lines added while it runs, and those are written right after it.
TEST_F(LogLineQueueTest, LinesAddedDuringWorkDoneAloneFollowIt) {
  shared_.handToWriter = true;
  ASSERT_TRUE(queue_->Add("before", false, CLogLineQueue::Writing::kMay));
  queue_->WriteAlone([this] {
    std::thread other([this] { queue_->Add("during", false, CLogLineQueue::Writing::kMay); });
    other.join();
    EXPECT_TRUE(queue_->WritingHere());
    std::lock_guard<std::mutex> guard(shared_.lock);
    shared_.written.emplace_back("00000000 the work");
  });
  EXPECT_EQ(Written(), (std::vector<std::string>{"00000001 before", "00000000 the work", "00000002 during"}));
  EXPECT_FALSE(queue_->WritingHere());
}

}  // namespace
