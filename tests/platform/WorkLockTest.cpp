// The lock of a work that outlives the program that began it: held by the
// programs started while it is held, until the last of them ends; a lock
// file that cannot be opened is told apart from a lock held.
#include "platform/HostFile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/Files.h"
#include "tests/support/Files.h"

namespace {

constexpr platform::WorkLock::Outcome kTaken = platform::WorkLock::Outcome::kTaken;
constexpr platform::WorkLock::Outcome kHeld = platform::WorkLock::Outcome::kHeld;

// A lock file is one of the device's own files: below the device root, here
// the test's folder.
std::string LockPathIn(const testsupport::TempFolder& folder) {
  EXPECT_TRUE(platform::SetDeviceRoot(folder.Path().string()));
  return platform::DeviceRoot() + "/load.lock";
}

TEST(WorkLock, LastsWhileAProgramStartedUnderItRuns) {
  testsupport::TempFolder folder("work-lock");
  const std::string path = LockPathIn(folder);
  auto first = std::make_unique<platform::WorkLock>(path);
  ASSERT_EQ(first->TryTake(), kTaken);
  platform::WorkLock second(path);
  EXPECT_EQ(second.TryTake(), kHeld);

  // A program started while the lock is held (Harlin under Kavlo).
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  first.reset();  // its starter ends
  EXPECT_EQ(second.TryTake(), kHeld);

  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(second.TryTake(), kTaken);
  // Taken again by its holder: still its own.
  EXPECT_EQ(second.TryTake(), kTaken);
  platform::WorkLock third(path);
  EXPECT_EQ(third.TryTake(), kHeld);
}

TEST(WorkLock, HeldIsSeenWithoutTakingIt) {
  testsupport::TempFolder folder("work-lock-held");
  const std::string path = LockPathIn(folder);
  EXPECT_FALSE(platform::WorkLockHeld(path)) << "never made";
  {
    platform::WorkLock lock(path);
    ASSERT_EQ(lock.TryTake(), kTaken);
    EXPECT_TRUE(platform::WorkLockHeld(path));
  }
  EXPECT_FALSE(platform::WorkLockHeld(path));
  platform::WorkLock again(path);
  EXPECT_EQ(again.TryTake(), kTaken) << "the look took nothing";
}

// Another program looks at the lock over and over (a tq5 waiting for a
// load's end) while loads start and end: no start ever finds the lock held
// by a look.
TEST(WorkLock, ALookNeverMakesAStartFindItHeld) {
  testsupport::TempFolder folder("work-lock-look");
  const std::string path = LockPathIn(folder);
  { platform::WorkLock made(path); ASSERT_EQ(made.TryTake(), kTaken); }
  const pid_t looker = ::fork();
  if (looker == 0) {
    for (;;) (void)platform::WorkLockHeld(path);
  }
  ASSERT_GT(looker, 0);
  constexpr int kStarts = 3000;
  int held = 0;
  for (int i = 0; i < kStarts; ++i) {
    platform::WorkLock load(path);
    if (load.TryTake() != kTaken) ++held;
  }
  ::kill(looker, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(looker, &status, 0), looker);
  EXPECT_EQ(held, 0) << "of " << kStarts << " starts";
}

TEST(WorkLock, ALockFileThatCannotBeOpenedIsAFailureThatSaysWhat) {
  testsupport::TempFolder folder("work-lock-failed");
  const std::string path = LockPathIn(folder);
  std::filesystem::create_directory(path);  // a folder in its place
  platform::WorkLock lock(path);
  EXPECT_EQ(lock.TryTake(), platform::WorkLock::Outcome::kFailed);
  EXPECT_NE(lock.Failure().find("cannot open the lock file " + path + ": "), std::string::npos) << lock.Failure();
  EXPECT_FALSE(lock.Take());
}

}  // namespace
