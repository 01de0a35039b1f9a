// The recording task's start: media, volume 1 and the log volume, the media
// events afterwards, and a stop at any point.
#include "record/RecordTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/Clock.h"
#include "record/MassStorage.h"
#include "record/StorageManager.h"
#include "tests/record/RecordTestSupport.h"

namespace {

using recordtest::MakeVolume;

std::atomic<int> g_readyCalls{0};

class RecordTaskTest : public recordtest::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    g_readyCalls = 0;
    RecordTaskHooks hooks;
    hooks.logVolumeReady = [] { g_readyCalls.fetch_add(1); };
    SetRecordTaskHooks(hooks);
  }
  void TearDown() override {
    SetRecordTaskHooks(RecordTaskHooks{});
    StorageFixture::TearDown();
  }

  // Waits up to 10 s for the condition.
  template <typename Condition>
  static bool WaitFor(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Stops the task and waits for its end up to 20 s of real time, whatever the clock's speed.
  static void Stop(cTask& task) {
    ASSERT_EQ(task.Signal(CGNSSEventStop), CGNSSStatusOk);
    ASSERT_NE(task.WaitForEnd(kerneltest::LongWaitMs()), 0u);
  }
};

TEST_F(RecordTaskTest, TheStartMakesTheLogVolumeReady) {
  auto internal = MakeVolume(kVolumeInternal);
  char path[260] = {};
  EXPECT_FALSE(LogVolumeReadyPath(path, sizeof path));
  {
    cTask_record task;
    ASSERT_EQ(task.Start(), CGNSSStatusOk);
    ASSERT_TRUE(WaitFor([] { return g_readyCalls.load() == 1; }));
    EXPECT_TRUE(Traced("Load Drive mass storage done"));
    // The log volume is a second record of the raw-data folder, which now exists.
    ASSERT_TRUE(LogVolumeReadyPath(path, sizeof path));
    EXPECT_STREQ(path, "/Storage Disk/GNSS Raw Data");
    EXPECT_FALSE(LogVolumeReadyPath(path, 10));  // does not fit
    EXPECT_TRUE(std::filesystem::is_directory(m_root.Host("/Storage Disk/GNSS Raw Data")));
    CGNSSMassStorage* log = GetMassStorage(kVolumeLog);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->GetMountRoot(), "/Storage Disk");
    EXPECT_EQ(log->GetFileSystem(), "vfat");
    EXPECT_TRUE(log->IsMounted());
    EXPECT_TRUE(internal->IsMounted());
    const double free = log->GetFree();
    EXPECT_EQ(LogVolumeReserveSpace(100), CGNSSStatusOk);
    EXPECT_EQ(log->GetFree(), free - 100.0);

    // A card inserted later is mounted by the task.
    Insert(kMountStorageCard);
    auto card = MakeVolume(kVolumeSdCard);
    EXPECT_EQ(GetSdCardManager()->OwnerTask(), kRecordTaskId);
    DispatchStorageMessage(CGNSSMsgSdCardInserted);
    EXPECT_TRUE(WaitFor([&] { return card->IsMounted(); }));
    Stop(task);
  }
  EXPECT_FALSE(LogVolumeReadyPath(path, sizeof path));
  EXPECT_EQ(LogVolumeReserveSpace(1), CGNSSStatusFailed);
  EXPECT_EQ(GetMassStorage(kVolumeLog), nullptr);
  EXPECT_EQ(g_readyCalls.load(), 1);
}

TEST_F(RecordTaskTest, AStopDuringTheSettlingWaitEndsTheTask) {
  platform::ClockSetSpeed(1.0);
  cTask_record task;
  ASSERT_EQ(task.Start(), CGNSSStatusOk);
  const auto start = std::chrono::steady_clock::now();
  Stop(task);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kRecordStartWaitMs / 2000));
  EXPECT_EQ(g_readyCalls.load(), 0);
  EXPECT_EQ(GetMassStorage(kVolumeLog), nullptr);
}

}  // namespace
