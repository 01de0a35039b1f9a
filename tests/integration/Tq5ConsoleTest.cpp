// The console of the README and ./scripts/run: port A as a pseudo-terminal
// pair made by socat, tq5 on one end, and a person's line on the other,
// `socat - FILE:<root>/port-A,rawer,crlf`. What the person types goes in on
// the console's standard input (a FIFO here) and the answers come out on its
// standard output (a file here).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/support/Skip.h"

namespace {

using namespace harness;
using Clock = std::chrono::steady_clock;

class Tq5ConsoleTest : public tq5test::Tq5BoardFixture {
 protected:
  void SetUp() override {
    const auto socat = FindProgram("socat");
    if (!socat) OSTREL_SKIP_UNLESS_CI() << "socat is not installed (./scripts/deps.sh installs it)";
    socat_ = *socat;
  }

  void TearDown() override {
    if (HasFailure()) {
      std::cout << "---- console output\n" << ReadFileText(ConsoleOutput()) << "---- line output\n"
                << line_.Output();
    }
    Tq5BoardFixture::TearDown();
  }

  fs::path UserEnd() const { return root_ / "port-A"; }
  fs::path ConsoleOutput() const { return root_ / "run/console.out"; }

  // The board simulator, the pseudo-terminal pair of port A as ./scripts/run
  // makes it, tq5 on its end and the console on the other.
  void StartAll() {
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    ASSERT_TRUE(line_.Start(socat_,
                            {"pty,raw,echo=0,link=" + (root_ / "dev/GPS5").string(),
                             "pty,raw,echo=0,link=" + UserEnd().string()},
                            root_ / "run/line.out"));
    ASSERT_TRUE(WaitForPath(root_ / "dev/GPS5")) << line_.Output();
    ASSERT_TRUE(WaitForPath(UserEnd())) << line_.Output();
    ASSERT_TRUE(harness::StartReceiver(tq5_, OSTREL_TQ5,
                           {"--root", root_.Path().string(), "--clock-speed", std::to_string(tq5test::kClockSpeed)},
                           root_ / "run/tq5.out"));

    // Opened for reading and writing, the FIFO never blocks here, and the
    // console sees its end of input only when the test closes it.
    const fs::path input = root_ / "run/console.in";
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    typed_.Reset(::open(input.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(typed_.Valid());
    const std::string command = "exec '" + socat_ + "' - 'FILE:" + UserEnd().string() + ",rawer,crlf' < '" +
                                input.string() + "'";
    ASSERT_TRUE(console_.Start("/bin/sh", {"-c", command}, ConsoleOutput()));
  }

  // Types one line on the console, as a person ends it: with Enter.
  void Type(std::string_view line) {
    const std::string bytes = std::string(line) + "\n";
    ASSERT_EQ(::write(typed_.Get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::string socat_;
  Process line_;
  Process console_;
  UniqueFd typed_;
};

TEST_F(Tq5ConsoleTest, TypedCommandsAreAnsweredOnTheConsole) {
  StartAll();
  if (HasFatalFailure()) return;

  // tq5 opens port A during its start-up; a line typed before is not read.
  const auto deadline = Clock::now() + kWait;
  bool answered = false;
  while (!answered && Clock::now() < deadline) {
    Type("$PQRVQ,WARN");
    answered = WaitForFileLine(ConsoleOutput(), "$PQRVR,WARN", Match::kPrefix, Millis{500});
    ASSERT_FALSE(tq5_.Exited()) << "tq5 ended during its start-up";
  }
  ASSERT_TRUE(answered) << "tq5 never answered on the console";

  Type("$PQRVQ,RID");
  EXPECT_TRUE(WaitForFileLine(ConsoleOutput(), "$PQRVR,RID,", Match::kPrefix));
  // The answers' CR LF come out as the console's own line ends.
  EXPECT_EQ(ReadFileText(ConsoleOutput()).find('\r'), std::string::npos);

  // Ending its input ends the console and leaves tq5 serving.
  typed_.Reset();
  const auto status = console_.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(ExitCode(*status), 0);
  EXPECT_FALSE(tq5_.Exited());
}

}  // namespace
