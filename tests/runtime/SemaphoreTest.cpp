#include "runtime/Semaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "KernelTestSupport.h"
#include "runtime/MailBox.h"

namespace {

class SemaphoreTest : public kerneltest::KernelFixture {};

TEST_F(SemaphoreTest, AutomaticIdsStartAt500AndOnlyIdsBelow50AreRegistered) {
  cSemaphore a(0);
  cSemaphore b(0xFFFFFFFF);
  EXPECT_EQ(a.Id(), 500U);
  EXPECT_EQ(b.Id(), 501U);
  {
    cSemaphore lock(1);
    cSemaphore config(800);
    EXPECT_EQ(GetSemaphore(1), &lock);
    EXPECT_EQ(GetSemaphore(50), nullptr);
  }
  EXPECT_EQ(GetSemaphore(1), nullptr);
}

TEST_F(SemaphoreTest, BinaryWaitsAndReleases) {
  cSemaphore s(2);
  EXPECT_EQ(s.Wait(0), CGNSSStatusOk);  // created free
  EXPECT_EQ(s.Wait(0), CGNSSStatusTimeout);
  EXPECT_EQ(s.Release(), CGNSSStatusOk);
  EXPECT_EQ(s.Release(), CGNSSStatusOk);  // never counts above one
  EXPECT_EQ(s.Wait(0), CGNSSStatusOk);
  EXPECT_EQ(s.Wait(0), CGNSSStatusTimeout);

  platform::ClockSetSpeed(1000.0);
  const auto realStart = std::chrono::steady_clock::now();
  const int64_t start = platform::MonotonicMs();
  EXPECT_EQ(s.Wait(60000), CGNSSStatusTimeout);
  EXPECT_GE(platform::MonotonicMs() - start, 60000);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(10));
}

TEST_F(SemaphoreTest, ObjectsOfOneIdShareOneSemaphore) {
  cSemaphore data(800);
  cSemaphore sameData(800);
  cSemaphore file(801);
  EXPECT_EQ(data.Wait(0), CGNSSStatusOk);
  EXPECT_EQ(sameData.Wait(0), CGNSSStatusTimeout);
  EXPECT_EQ(file.Wait(0), CGNSSStatusOk);
  data.Release();
  EXPECT_EQ(sameData.Wait(0), CGNSSStatusOk);
}

// The semaphores that the kernel makes for its own objects (task events,
// automatic ids) are theirs alone: a semaphore created with the same
// number does not share their count.
TEST_F(SemaphoreTest, KernelOwnedSemaphoresAreNotSharedByNumber) {
  kerneltest::ParkedTask task(5);  // its event semaphore is number 105, taken
  cSemaphore sameNumber(105);
  EXPECT_EQ(sameNumber.Wait(0), CGNSSStatusOk);

  // A mailbox takes its posted semaphore with the next automatic id and takes
  // it once at creation; the 301st gets number 800, the configuration lock's.
  cSemaphore configLock(800);
  std::vector<std::unique_ptr<cMailBox>> boxes;
  while (gl_SemaphoreTable.counter.load() <= 300) boxes.push_back(std::make_unique<cMailBox>(60, 0, 1, "", 0));
  EXPECT_EQ(configLock.Wait(0), CGNSSStatusOk);
}

}  // namespace
