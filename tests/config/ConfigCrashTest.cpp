// Durability of the configuration files: a child process saves in a loop and
// is killed at a random point, many times over; the next load must always
// find the newest configuration whose save had completed (or the one being
// saved, when the kill came after its index was written).
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "ConfigTestSupport.h"
#include "config/ConfigFiles.h"
#include "config/ParamTable.h"
#include "platform/Clock.h"

namespace {

using configtest::ConfigTest;

// channelsTD receive_frq element 0 of radio 0: a u32 the child counts up.
constexpr uint32_t kGroup = 39, kItem = 122;

uint32_t Counter() {
  CGNSSValue v;
  gl_Config->GetValue(&v, kGroup, 0, kItem, 0);
  return v.value.u;
}

[[noreturn]] void SaveForever(int reportFd, bool noYield) {
  CGNSSConfigFiles files;
  LoadConfiguration(files);
  gl_Config->SetNoYield(noYield);
  for (uint32_t value = Counter() + 1;; ++value) {
    gl_Config->SetValue(kGroup, 0, kItem, 0, CGNSSValue::UInt(value), true);
    if (SaveConfiguration(files) == CGNSSStatusOk) {
      if (write(reportFd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) _exit(2);
    }
  }
}

// Reads one report, waiting at most timeoutMs: true with the value.
bool ReadReport(int fd, int timeoutMs, uint32_t* value) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1) return false;
  return read(fd, value, sizeof *value) == static_cast<ssize_t>(sizeof *value);
}

class ConfigCrashTest : public ConfigTest {};

TEST_F(ConfigCrashTest, KilledSavesKeepTheNewestCompleteConfiguration) {
  platform::ClockReset();  // real 1 ms pauses in the slow rounds
  {
    CGNSSConfigFiles files;
    LoadConfiguration(files);  // the cold start writes the first slot
  }
  std::mt19937 random(20240611);
  uint32_t lastReported = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool noYield = round % 4 != 3;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      SaveForever(fds[1], noYield);
    }
    close(fds[1]);
    // Once the child has completed a save, kill it at a random point.
    uint32_t value = 0;
    ASSERT_TRUE(ReadReport(fds[0], 20000, &value)) << "the child reported no save";
    lastReported = value;
    platform::SleepMs(std::uniform_int_distribution<uint32_t>(0, noYield ? 12 : 300)(random));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    while (ReadReport(fds[0], 0, &value)) lastReported = value;
    close(fds[0]);

    CGNSSConfigFiles files;
    LoadConfiguration(files);
    const uint32_t loaded = Counter();
    EXPECT_TRUE(loaded == lastReported || loaded == lastReported + 1)
        << "loaded " << loaded << ", last completed save " << lastReported;
    EXPECT_EQ(files.LoadStatus() & kLoadDefaults, 0u) << "fell back to the defaults";
  }
}

}  // namespace
