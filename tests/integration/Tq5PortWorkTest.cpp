// A port's own work (a paced listing, a user's pause) ends at a newer command
// on that port, through tq5 (model 2) with the board simulator: the asker of
// the ended work gets its one answer, then the newer command its own, long
// before the work would have ended by itself; a command on another port
// ends nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;

// Files in the internal disk's data folder: their listing paces 50 ms of service time a
// line, 20 s in all.
constexpr int kListedFiles = 400;
// A pause of CMD,WTI: 10 minutes of service time.
constexpr const char* kLongPause = "$PQRVS,CMD,WTI,600";
// How long a command on another port is given to end the work wrongly.
constexpr Millis kOtherPortGrace{1000};

class Tq5PortWorkTest : public Tq5BoardFixture {
 protected:
  void TearDown() override {
    if (HasFailure()) std::cout << "---- port F lines\n" << portF_.Channel().Seen();
    Tq5BoardFixture::TearDown();
  }

  // tq5 at real time (a listing and a pause that last) answering on ports
  // A and F.
  void Start() {
    clockSpeed_ = 1;
    SetModel(2);
    ASSERT_TRUE(portF_.Create(root_ / "dev/GPS4"));
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    StartTq5();
    if (HasFatalFailure()) return;
    WaitUntilPortAAnswers();
    if (HasFatalFailure()) return;
    ASSERT_EQ(WaitUntilAnswering(portF_.Channel(), tq5_), "") << "tq5 never answered on port F";
  }

  // A command on port F is answered, and port A, busy with its work, says
  // nothing meanwhile: F's command ended nothing of A's.
  void OtherPortEndsNothing() {
    EXPECT_EQ(AskOn(portF_, "$PQRVQ,REC"), "$PQRVR,REC,N");
    const std::optional<std::string> early = portA_.Channel().WaitLine("$PQRVR,", Match::kPrefix, kOtherPortGrace);
    EXPECT_FALSE(early.has_value() && !early->starts_with("$PQRVR,FIL,LST,"))
        << "port A's work ended at port F's command: " << *early;
  }

  static std::string AskOn(PseudoTerminal& port, const std::string& line) {
    EXPECT_TRUE(port.Channel().SendLine(line));
    return port.Channel().WaitLine("$PQRVR,", Match::kPrefix).value_or("<no answer>").substr(0, 12);
  }

  // Port A's lines from `from` on.
  std::vector<std::string> LinesOfA(size_t from) {
    const std::vector<std::string> seen = TextLines(portA_.Channel().Seen());
    return from < seen.size() ? std::vector<std::string>(seen.begin() + static_cast<long>(from), seen.end())
                              : std::vector<std::string>{};
  }

  PseudoTerminal portF_;
};

TEST_F(Tq5PortWorkTest, ANewerCommandOnThePortEndsItsPauseAnsweredOnce) {
  Start();
  if (HasFatalFailure()) return;
  const size_t seen = TextLines(portA_.Channel().Seen()).size();
  ASSERT_TRUE(portA_.Channel().SendLine(kLongPause));
  OtherPortEndsNothing();
  // The newer command on A: the pause's one answer, then the newer one's.
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,REC"));
  ASSERT_TRUE(portA_.Channel().WaitLine("$PQRVR,REC,", Match::kPrefix).has_value()) << "the newer command waited";
  // Nothing more comes for the pause afterwards.
  (void)portA_.Channel().ReadLine(kOtherPortGrace);
  const std::vector<std::string> lines = LinesOfA(seen);
  ASSERT_EQ(lines.size(), 2u) << Joined(lines);
  EXPECT_EQ(lines[0], kAck);
  EXPECT_EQ(lines[1].substr(0, 12), "$PQRVR,REC,N");
}

TEST_F(Tq5PortWorkTest, ANewerCommandOnThePortEndsItsListing) {
  Start();
  if (HasFatalFailure()) return;
  // The recording task has made the volumes ready once the day's log is in
  // the raw-data folder.
  ASSERT_TRUE(testsupport::WaitUntil(
      [this] {
        std::error_code ec;
        for (fs::directory_iterator it(RawFolder(), ec), end; !ec && it != end; it.increment(ec)) {
          if (it->path().extension() == ".log") return true;
        }
        return false;
      },
      std::chrono::seconds(60), Millis{100}))
      << "the recording volumes never came up";
  for (int i = 0; i < kListedFiles; ++i) {
    std::ofstream(RawFolder() / ("L" + std::to_string(1000 + i) + ".txt")) << "x";
  }
  const size_t seen = TextLines(portA_.Channel().Seen()).size();
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,FIL,LST,0"));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(portA_.Channel().WaitLine("$PQRVR,FIL,LST,", Match::kPrefix).has_value()) << "no listing";
  }
  OtherPortEndsNothing();
  // The listing goes on after port F's command: a line comes after those
  // that came already (they come 50 ms apart).
  while (portA_.Channel().ReadLine(Millis{10}).has_value()) {
  }
  ASSERT_TRUE(portA_.Channel().WaitLine("$PQRVR,FIL,LST,", Match::kPrefix, kOtherPortGrace).has_value())
      << "port A's listing ended at port F's command";
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,REC"));
  ASSERT_TRUE(portA_.Channel().WaitLine("$PQRVR,REC,", Match::kPrefix).has_value()) << "the newer command waited";
  // The listing ended there: no line of it after the newer command's answer.
  (void)portA_.Channel().ReadLine(kOtherPortGrace);
  const std::vector<std::string> lines = LinesOfA(seen);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().substr(0, 12), "$PQRVR,REC,N") << "the listing went on";
  EXPECT_LT(lines.size(), static_cast<size_t>(kListedFiles) / 2) << "the listing ran on to its end";
}

}  // namespace
