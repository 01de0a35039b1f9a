// The lock of a work that outlives the program that began it: held by the
// programs started while it is held, until the last of them ends.
#include "platform/HostFile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/support/Files.h"

namespace {

TEST(WorkLock, LastsWhileAProgramStartedUnderItRuns) {
  testsupport::TempFolder folder("work-lock");
  const std::string path = (folder / "load.lock").string();
  auto first = std::make_unique<platform::WorkLock>(path);
  ASSERT_TRUE(first->TryTake());
  platform::WorkLock second(path);
  EXPECT_FALSE(second.TryTake());

  // A program started while the lock is held (Harlin under Kavlo).
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  first.reset();  // its starter ends
  EXPECT_FALSE(second.TryTake());

  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(second.TryTake());
  // Taken again by its holder: still its own.
  EXPECT_TRUE(second.TryTake());
  platform::WorkLock third(path);
  EXPECT_FALSE(third.TryTake());
}

}  // namespace
