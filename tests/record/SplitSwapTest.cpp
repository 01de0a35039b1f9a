// A split whose handshake runs out: the write thread goes on from the split
// point before the file thread has swapped the files, and writes on while it
// closes the old file and opens the next. Every write taken is then in one of
// the two files, in order: none falls between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "tests/record/MassStorageIOFixture.h"
#include "tests/support/WaitUntil.h"

namespace {

using recordtest::OpenRequest;

class SplitSwapTest : public recordtest::MassStorageIOTest {};

TEST_F(SplitSwapTest, AWriteThreadThatGoesOnDuringTheSwapLosesNoWrite) {
  Install();
  Open();
  // Each side of the handshake waits 30 s of service time for the other:
  // a microsecond or so now, so the write thread goes on from its point at
  // once and writes all through the swap.
  platform::ClockSetSpeed(1.0e6);
  std::atomic<bool> writing{true};
  std::string taken;  // the writes taken, in order (the writer's own)
  std::thread writer([&] {
    for (int n = 0; writing.load(); ++n) {
      const std::string record = "<" + std::to_string(n) + ">";
      if (io_.Write(record.data(), static_cast<uint32_t>(record.size()), 0, 0) ==
          static_cast<int32_t>(record.size())) {
        taken += record;
      }
    }
  });
  constexpr int kSplits = 8;
  for (int split = 0; split < kSplits; ++split) {
    SCOPED_TRACE(split);
    CGNSSStorageOpenRequest request = OpenRequest();
    ASSERT_EQ(io_.PostControl(kStorageRequestSplit, &request), -1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return io_.SplitState() == kSplitStateOpened; },
                                       std::chrono::seconds(10), std::chrono::milliseconds(1)))
        << "the split's next file never opened";
    (void)io_.TakeSplitState();
  }
  writing = false;
  writer.join();
  // The close at a pace that lets its flush wait for the queued writes.
  platform::ClockSetSpeed(10.0);
  CloseFile();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
    names.push_back(entry.path().filename().string());
  }
  // The order of their opening: the clock ran through days meanwhile, and
  // each day's names begin again at A ("G____A24.123": site, letter, year,
  // day of year).
  const auto opened = [](const std::string& name) { return name.substr(6, 2) + name.substr(9) + name.substr(5, 1); };
  std::sort(names.begin(), names.end(),
            [&](const std::string& a, const std::string& b) { return opened(a) < opened(b); });
  ASSERT_EQ(names.size(), size_t{kSplits + 1});
  std::string recorded;
  for (const std::string& name : names) recorded += Content(name);
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(recorded.size(), taken.size()) << "bytes taken and not in either file";
  EXPECT_TRUE(recorded == taken) << "the files do not hold the writes taken, in order";
}

}  // namespace
