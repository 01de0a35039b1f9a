// Ten epochs a second: the test stands for the GNSS board on tq5's board line
// (the simulator's answers, KELP PVT frames written by the test every 0.1 s
// at the present time) and asks for GGA at 0.1 s on port A. Every frame makes
// one GGA of its own time, in order; the delay from a frame written to its
// GGA read is measured (median and 99th percentile) and printed, not held.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "sim/board/BoardResponder.h"
#include "sim/kelp/KelpEncoder.h"
#include "sim/scenario/Scenario.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Captures.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/Skip.h"

namespace {

using namespace harness;
using namespace tq5test;
using Clock = std::chrono::steady_clock;

constexpr auto kFramePeriod = std::chrono::milliseconds(100);
constexpr int kLeapSeconds = 18;
constexpr int64_t kGpsEpochUnixMs = 315964800000;
constexpr size_t kEpochsMeasured = 150;  // 15 s of GGA

// Tenths of a second of the UTC day: the key of a frame and of its GGA.
int64_t TenthsOfDay(double utcSecondsOfDay) { return std::llround(utcSecondsOfDay * 10.0) % 864000; }

// The GGA's time field (hhmmss.ss) as tenths of the day; -1 when malformed.
int64_t GgaTenths(const std::string& line) {
  const size_t comma = line.find(',');
  if (comma == std::string::npos || line.size() < comma + 10) return -1;
  const std::string t = line.substr(comma + 1, 9);
  if (t[6] != '.') return -1;
  const double seconds = std::stoi(t.substr(0, 2)) * 3600.0 + std::stoi(t.substr(2, 2)) * 60.0 + std::stod(t.substr(4));
  return TenthsOfDay(seconds);
}

// The board: the simulator's answers to tq5's lines and a KELP PVT frame of
// the scenario's first epoch every 0.1 s, stamped with the present GPS time.
class TenHertzBoard {
 public:
  TenHertzBoard(PseudoTerminal& line, const sim::Scenario& scenario) : line_(line) {
    sim::kelp::BuildPvt(scenario.FileEpoch(0), pvt_);
    pvt_.leapSeconds = kLeapSeconds;
    std::string start;
    responder_.PowerOn(start);
  }
  ~TenHertzBoard() { Stop(); }

  void Start() { thread_ = std::thread([this] { Run(); }); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // When the frame of a GGA time was written, if it was.
  std::optional<Clock::time_point> SentAt(int64_t tenths) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto at = sent_.find(tenths);
    if (at == sent_.end()) return std::nullopt;
    return at->second;
  }

 private:
  void Run() {
    // Frames from tq5's first line on (before it the line is not read), the
    // first at the next whole tenth of GPS time (ms since the GPS epoch,
    // 1980-01-06 00:00 UTC).
    bool streaming = false;
    int64_t tenth = 0;
    auto due = Clock::now() + std::chrono::seconds(1);
    while (!stop_) {
      const auto wait = std::chrono::duration_cast<Millis>(due - Clock::now());
      if (const auto line = line_.Channel().ReadLine(std::max(wait, Millis{0}))) {
        std::string answer;
        responder_.OnLine(*line, answer);
        if (!answer.empty()) line_.Channel().Send(answer);
        if (!streaming) {
          streaming = true;
          const int64_t gpsMs = platform::UtcNowMs() - kGpsEpochUnixMs + kLeapSeconds * 1000;
          tenth = (gpsMs / 1000 + 1) * 10;  // a board starts its output on a whole second
          due = Clock::now() + std::chrono::milliseconds(tenth * 100 - gpsMs);
        }
        continue;
      }
      if (!streaming || Clock::now() < due) {
        if (!streaming) due = Clock::now() + std::chrono::seconds(1);
        continue;
      }
      SendFrame(tenth);
      ++tenth;
      due += kFramePeriod;
    }
  }

  void SendFrame(int64_t tenth) {
    constexpr int64_t kWeekTenths = 6048000;
    pvt_.week = static_cast<uint16_t>((tenth / kWeekTenths) % 4096);
    pvt_.timeOfWeekMs = static_cast<uint32_t>((tenth % kWeekTenths) * 100);
    std::vector<uint8_t> frame(sim::kelp::kMaxKelpFrame);
    std::vector<uint8_t> body(sim::kelp::kMaxKelpFrame);
    body.resize(sim::kelp::EncodePvt(pvt_, body.data(), body.size()));
    frame.resize(sim::kelp::WrapKelp("PVT", body.data(), body.size(), frame.data(), frame.size()));
    if (frame.empty()) return;
    // Stamped just before the write: the GGA may be read before this thread
    // runs again. The GPS epoch is a UTC midnight.
    const double utcSecondsOfDay = std::fmod(static_cast<double>(tenth) / 10.0 - kLeapSeconds, 86400.0);
    {
      std::lock_guard<std::mutex> guard(lock_);
      sent_[TenthsOfDay(utcSecondsOfDay)] = Clock::now();
    }
    line_.Channel().Send(std::string(frame.begin(), frame.end()));
  }

  PseudoTerminal& line_;
  sim::BoardResponder responder_;
  sim::kelp::PvtMessage pvt_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::map<int64_t, Clock::time_point> sent_;
};

class Tq5TenHertzTest : public Tq5BoardFixture {};

TEST_F(Tq5TenHertzTest, EveryPvtFrameBecomesOneGgaOnPortA) {
  if (!fs::exists(kScenarioObs) || !fs::exists(kScenarioNav)) OSTREL_SKIP_UNLESS_CI() << "no test data at " << kScenarioObs;
  sim::Scenario scenario;
  ASSERT_TRUE(scenario.Load(kScenarioObs, kScenarioNav).ok);
  clockSpeed_ = 1;  // tq5 on real time, as the frames' times are
  PseudoTerminal boardLine;
  ASSERT_TRUE(boardLine.Create(BoardLinePath(root_.Path())));
  TenHertzBoard board(boardLine, scenario);
  board.Start();
  StartTq5({"-f"});
  if (HasFatalFailure()) return;
  WaitUntilPortAAnswers();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,NME,GGA,A,ON,0.1"));
  ASSERT_TRUE(portA_.Channel().WaitLine(std::string(kAck), Match::kExact, Millis{5000}).has_value())
      << portA_.Channel().Seen();

  std::vector<int64_t> times;
  std::vector<Clock::time_point> readAts;
  std::vector<double> delaysMs;
  while (times.size() < kEpochsMeasured) {
    // The first GGA waits for the board's start and its configuration run.
    // Port A answers before the board starts: opening port U first asks
    // whether a USB stick is ready, up to ten times 200 ms when none is, and
    // the board is started only after the ports. Then one comes every 0.1 s;
    // the bounds are for a service that stopped making them.
    const Millis bound = times.empty() ? Millis{30000} : Millis{10000};
    const auto line = portA_.Channel().ReadLine(bound);
    const auto readAt = Clock::now();
    ASSERT_TRUE(line.has_value()) << "no GGA for " << bound.count() << " ms after " << times.size() << " of them";
    if (!line->starts_with("$GPGGA,")) continue;
    ASSERT_TRUE(ChecksumOk(*line)) << *line;
    const int64_t tenths = GgaTenths(*line);
    ASSERT_GE(tenths, 0) << *line;
    // A frame between two whole seconds carries its time within the hour
    // only: until the board's first whole second after a reset the service
    // knows no hour, so the count starts at a whole second.
    if (times.empty() && tenths % 10 != 0) continue;
    const auto sent = board.SentAt(tenths);
    ASSERT_TRUE(sent.has_value()) << "a GGA of a time no frame had: " << *line;
    times.push_back(tenths);
    readAts.push_back(readAt);
    delaysMs.push_back(std::chrono::duration<double, std::milli>(readAt - *sent).count());
  }
  board.Stop();
  ASSERT_EQ(times.size(), kEpochsMeasured);
  // One GGA per frame, in order. The service keeps the last four epochs and
  // outputs from the three newest: an epoch is passed over only by an output
  // that fell three frames behind, a stall of the machine, not of the
  // service. A GGA missing where the next came before the third frame after
  // the missing one had been sent is one the service lost.
  size_t passedOver = 0;
  for (size_t i = 1; i < times.size(); ++i) {
    const int64_t step = (times[i] - times[i - 1] + 864000) % 864000;
    ASSERT_GE(step, 1) << "after GGA " << i - 1 << ": not in order";
    if (step == 1) continue;
    const auto thirdAfter = board.SentAt((times[i - 1] + 1 + 3) % 864000);
    EXPECT_TRUE(thirdAfter.has_value() && *thirdAfter <= readAts[i])
        << "after GGA " << i - 1 << ": " << step - 1 << " epochs lost while the output was less than three frames behind";
    passedOver += static_cast<size_t>(step - 1);
  }
  std::cout << passedOver << " epochs without a GGA\n";
  std::vector<double> sorted = delaysMs;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  const double p99 = sorted[(sorted.size() * 99) / 100];
  std::cout << "PVT frame to GGA line over " << sorted.size() << " epochs: median " << median << " ms, 99th percentile "
            << p99 << " ms, worst " << sorted.back() << " ms\n";
  RecordProperty("median_ms", std::to_string(median));
  RecordProperty("p99_ms", std::to_string(p99));
  // The delays are printed, never held: they are the machine's as much as
  // the service's (a loaded machine stalls a process for 100 ms and more).
}

}  // namespace