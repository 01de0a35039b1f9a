// tq5 stopped with SIGTERM and started again with -f while the board
// simulator keeps running, twice: each time the board is powered on and
// configured again and positions come back; no GGA carries a time off the
// board's (an epoch whose hour is not known yet has none), and the first raw
// file after a restart runs to its DRD boundary instead of being split by
// such an epoch. The board replays the real-data recording at 10 Hz, its
// clock 50 s before a whole five minutes (23:10:00).
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;
using Clock = std::chrono::steady_clock;

constexpr auto kPositionsBack = std::chrono::seconds(15);
// The GGA time's rounding (hundredths) and the board's epoch start (2 ms
// after the second's tenth): room when the GGA is set against the host's
// clock at the moments that bound it.
constexpr double kTimeSlack = 0.1;
// A GGA read with less than this behind it on port A (about one more GGA) was
// written just now.
constexpr std::size_t kFreshBacklog = 100;
// The DRD boundary that the first file after the first restart runs to:
// 23:10:00 GPS time, which GGA gives in UTC, the recording's leap seconds
// (15 to 18) earlier.
constexpr double kBoundaryGps = 23 * 3600 + 10 * 60;
constexpr double kMaxLeap = 18.0;
constexpr double kDay = 86400.0;

// The GGA's time of day in seconds, none when its time field is empty.
std::optional<double> GgaSeconds(const std::string& line) {
  const size_t comma = line.find(',');
  if (comma == std::string::npos || line.size() < comma + 10 || line[comma + 1] == ',' || line[comma + 7] != '.') {
    return std::nullopt;
  }
  const std::string t = line.substr(comma + 1, 9);
  return std::stoi(t.substr(0, 2)) * 3600.0 + std::stoi(t.substr(2, 2)) * 60.0 + std::stod(t.substr(4));
}

// Whether the GGA carries a position (its latitude field is not empty).
bool HasPosition(const std::string& line) {
  const size_t time = line.find(',');
  const size_t latitude = time == std::string::npos ? std::string::npos : line.find(',', time + 1);
  return latitude != std::string::npos && latitude + 1 < line.size() && line[latitude + 1] != ',';
}

// a - b on the clock face of a day, in -43200..43200.
double DayDiff(double a, double b) {
  double d = std::fmod(a - b, kDay);
  if (d > kDay / 2) d -= kDay;
  if (d < -kDay / 2) d += kDay;
  return d;
}

class Tq5RestartTest : public Tq5BoardFixture {
 protected:
  // Reads port A's next line. The GGA times follow one another (never one
  // earlier than the last), and every GGA is held against the board's clock,
  // which runs with the host's at a fixed offset: its epoch came after tq5's
  // first start and before this test read it, so the offset is at least
  // (GGA time - host time when read) and at most (GGA time - host time at
  // the first start). One offset must fit every GGA: a time off the board's
  // (a wrong hour, a time of tq5's own) leaves none. How late a loaded
  // machine lets the GGA be read only widens what fits.
  std::optional<std::string> NextLine(Millis timeout) {
    std::optional<std::string> line = portA_.Channel().ReadLine(timeout);
    if (!line || !line->starts_with("$GPGGA,")) return line;
    const std::optional<double> t = GgaSeconds(*line);
    if (!t) return line;
    if (lastGga_ >= 0.0) {
      EXPECT_GE(DayDiff(*t, lastGga_), 0.0) << *line << " after " << lastGga_;
    }
    lastGga_ = *t;
    const double readAt = HostSeconds();
    // Offsets are kept relative to the first GGA's, so that they stay far
    // from the wrap of the day.
    if (!offsetBase_) offsetBase_ = DayDiff(*t, readAt);
    const double atLeast = DayDiff(*t, readAt + *offsetBase_);
    const double atMost = DayDiff(*t, firstStart_ + *offsetBase_);
    offsetAtLeast_ = std::max(offsetAtLeast_, atLeast);
    offsetAtMost_ = std::min(offsetAtMost_, atMost);
    ++ggasHeld_;
    EXPECT_LE(offsetAtLeast_, offsetAtMost_ + kTimeSlack)
        << *line << ": no offset of the board's clock fits every GGA (at least " << offsetAtLeast_ << " s, at most "
        << offsetAtMost_ << " s from the first GGA's)";
    return line;
  }

  // The host's time of day, in seconds.
  static double HostSeconds() { return std::fmod(static_cast<double>(UtcNowMsHost()) / 1000.0, kDay); }

  // Reads what port A holds until a GGA comes with nothing much behind it:
  // lastGga_ is then the board's time of now.
  void CatchUp() {
    for (const auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
      const std::optional<std::string> line = NextLine(Millis{500});
      if (line && line->starts_with("$GPGGA,") && portA_.Channel().Held() < kFreshBacklog) return;
    }
  }

  static int64_t UtcNowMsHost() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // Waits up to `bound` for a GGA with a position on port A.
  bool WaitForPosition(std::chrono::seconds bound) {
    for (const auto until = Clock::now() + bound; Clock::now() < until;) {
      const std::optional<std::string> line = NextLine(Millis{500});
      if (line && line->starts_with("$GPGGA,") && HasPosition(*line)) return true;
    }
    return false;
  }

  // SIGTERM: tq5 runs its power-off sequence, which switches the board off;
  // then tq5 -f again.
  void Restart() {
    ASSERT_TRUE(tq5_.Signal(SIGTERM));
    ASSERT_TRUE(tq5_.WaitExit(kPowerOffWait).has_value()) << "tq5 did not end after SIGTERM";
    // What the stopped tq5 left on port A is read (and its times checked)
    // before the new one's positions are waited for.
    while (NextLine(Millis{300})) {
    }
    ASSERT_TRUE(WaitForFile(BoardPowerPath(root_.Path()), [](const std::string& t) { return t.starts_with("0"); }));
    const size_t onsBefore = CountPower(ReadFileText(TranscriptPath()), "on");
    StartTq5({"-f"});
    if (HasFatalFailure()) return;
    EXPECT_TRUE(WaitForPosition(kPositionsBack)) << "no position within 15 s of the restart";
    EXPECT_EQ(CountPower(ReadFileText(TranscriptPath()), "on"), onsBefore + 1) << "the board was not powered on";
  }

  double firstStart_ = 0.0;  // host time of day just before tq5's first start
  std::optional<double> offsetBase_;
  double offsetAtLeast_ = -kDay;
  double offsetAtMost_ = kDay;
  int ggasHeld_ = 0;
  double lastGga_ = -1.0;
};

TEST_F(Tq5RestartTest, TwoRestartsBringTheBoardTheTimesAndTheFirstFileBack) {
  SetModel(3);
  // The board's clock starts at 23:09:10.
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), {"--recording-time", "--clock-ahead", "130"})) << sim_.Output();
  firstStart_ = HostSeconds();
  StartTq5();
  if (HasFatalFailure()) return;
  WaitUntilPortAAnswers();
  if (HasFatalFailure()) return;
  ASSERT_EQ(AskFor("$PQRVS,NME,GGA,A,ON,0.1", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(AskFor("$PQRVS,DRD,5", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck));
  // The board's positions at 10 Hz, and a raw file.
  ASSERT_TRUE(WaitForFile(TranscriptPath(), [](const std::string& t) {
    return t.find("$PQRVS,KLP,PVT,A,ON,0.1") != std::string::npos;
  })) << "the board never got the 10 Hz positions";
  ASSERT_TRUE(WaitForPosition(kPositionsBack)) << "no position";
  for (const auto until = Clock::now() + std::chrono::seconds(15); RawFiles().empty();) {
    ASSERT_LT(Clock::now(), until) << "no raw file";
    NextLine(Millis{200});
  }

  // The first restart; its first raw file runs to 23:10:00, and the next
  // file follows it there.
  const std::vector<fs::path> before = RawFiles();
  Restart();
  if (HasFatalFailure()) return;
  const auto newFiles = [&] {
    std::vector<fs::path> files;
    for (const fs::path& f : RawFiles()) {
      if (std::find(before.begin(), before.end(), f) == before.end()) files.push_back(f);
    }
    return files;
  };
  for (const auto until = Clock::now() + std::chrono::seconds(60); newFiles().size() < 2;) {
    ASSERT_LT(Clock::now(), until) << "the first file after the restart was never split";
    ASSERT_LT(DayDiff(lastGga_, kBoundaryGps), 2.0) << "no split at 23:10:00 GPS time";
    NextLine(Millis{100});
  }
  // Split when the board's time reached the boundary, not before.
  CatchUp();
  EXPECT_GE(DayDiff(lastGga_, kBoundaryGps - kMaxLeap), -2.0) << "the first file after the restart was split early";

  Restart();
  // A few more GGA after the second restart, each with the board's time.
  const int heldBefore = ggasHeld_;
  for (int i = 0; i < 3; ++i) NextLine(Millis{1500});
  EXPECT_GT(ggasHeld_, heldBefore) << "no timed GGA after the second restart";
}

}  // namespace
