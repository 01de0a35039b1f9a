#include "platform/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/ChildProcess.h"
#include "platform/Files.h"
#include "tests/support/TempDeviceRoot.h"
#include "tests/support/WaitUntil.h"

namespace {

// While it lives, this process's standard input is a pseudo-terminal nobody
// types into, as when the service is started from a terminal: a child that
// read it would wait for good. The test's own input comes back at the end,
// and the terminal's close ends whatever still reads it.
class TerminalAsInput {
 public:
  TerminalAsInput() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    const int slave = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) return;
    saved_ = ::dup(STDIN_FILENO);
    installed_ = saved_ >= 0 && ::dup2(slave, STDIN_FILENO) == STDIN_FILENO && ::isatty(STDIN_FILENO) == 1;
    ::close(slave);
  }
  ~TerminalAsInput() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDIN_FILENO);
      ::close(saved_);
    }
    if (master_ >= 0) ::close(master_);
  }
  TerminalAsInput(const TerminalAsInput&) = delete;
  TerminalAsInput& operator=(const TerminalAsInput&) = delete;
  bool Installed() const { return installed_; }

 private:
  int master_ = -1;
  int saved_ = -1;
  bool installed_ = false;
};

// A program that reads its whole input, then says so.
constexpr const char* kReader = "#!/bin/sh\ncat > /dev/null\necho read > \"$(dirname \"$0\")/read\"\n";
constexpr auto kBound = std::chrono::seconds(20);

TEST(ProcessTest, RunsAProgramBelowTheRootAndWaitsForIt) {
  TempDeviceRoot root;
  const platform::ProcessOutcome missing = platform::RunProgram("/Program Files/GNSS Ostrel/Kavlo.exe", "", true);
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, platform::kErrorFileNotFound);
  EXPECT_FALSE(platform::RunProgram("/../bin/true", "", true).started);  // never outside the root

  // The arguments arrive split at spaces, without a shell in between.
  root.Put("/Windows/tool", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/args\"\nexit 3\n");
  ASSERT_EQ(::chmod(root.Host("/Windows/tool").c_str(), 0755), 0);
  const platform::ProcessOutcome ran = platform::RunProgram("/Windows/tool", "/safe  $HOME;x", true);
  ASSERT_TRUE(ran.started);
  EXPECT_TRUE(ran.exited);
  EXPECT_EQ(ran.exitCode, 3u);
  EXPECT_EQ(root.Get("/Windows/args"), "/safe|$HOME;x|");
}

// A program started without input reads an empty one, not the service's
// standard input, even when that is a terminal: it sees the end at once.
TEST(ProcessTest, AProgramGivenNoInputReadsAnEmptyOneNotTheTerminal) {
  TempDeviceRoot root;
  root.Put("/Windows/reader", kReader);
  ASSERT_EQ(::chmod(root.Host("/Windows/reader").c_str(), 0755), 0);
  TerminalAsInput terminal;
  ASSERT_TRUE(terminal.Installed());

  {  // started in the background
    SCOPED_TRACE("RunProgram in the background");
    const platform::ProcessOutcome ran = platform::RunProgram("/Windows/reader", "", false);
    ASSERT_TRUE(ran.started);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return root.Get("/Windows/read") == "read\n"; }, kBound));
  }
  std::error_code ec;
  std::filesystem::remove(root.Host("/Windows/read"), ec);

  {  // as the mail agent and Kavlo are started: with and without input
    SCOPED_TRACE("ChildProcess without input");
    uint32_t error = 1;
    std::unique_ptr<platform::ChildProcess> child = platform::ChildProcess::Start("/Windows/reader", {}, &error);
    ASSERT_NE(child, nullptr);
    // Its end descriptor tells of its end; Ended then reaps it at once.
    ASSERT_GE(child->EndFd(), 0);
    pollfd end{child->EndFd(), POLLIN, 0};
    ASSERT_EQ(::poll(&end, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())), 1);
    uint32_t code = 1;
    EXPECT_TRUE(child->Ended(&code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(root.Get("/Windows/read"), "read\n");
  }
  {
    SCOPED_TRACE("ChildProcess with input");
    root.Put("/Windows/echo", "#!/bin/sh\ncat > \"$(dirname \"$0\")/input\"\n");
    ASSERT_EQ(::chmod(root.Host("/Windows/echo").c_str(), 0755), 0);
    uint32_t error = 1;
    std::unique_ptr<platform::ChildProcess> child =
        platform::ChildProcess::Start("/Windows/echo", {}, &error, "user\npassword\n");
    ASSERT_NE(child, nullptr);
    uint32_t code = 1;
    EXPECT_TRUE(testsupport::WaitUntil([&] { return child->Ended(&code); }, kBound));
    EXPECT_EQ(root.Get("/Windows/input"), "user\npassword\n");
  }
}

}  // namespace
