// Corrections in, end to end: a capture written into a port of a running tq5
// (at the rate of the port's configured line, as a serial line delivers it)
// reaches the board simulator byte for byte, through the Dgps in and DgpsOutGNSS tasks; RTCM 2 from
// port F comes out of RTKLIB's convbin as the capture does; a manual input
// selection keeps port F's frames from the board; the heading port's frames
// arrive wrapped and unwrap to what went in. Also the figures of the path:
// the latency of one frame a second beside the bare pseudo-terminal hop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigKeys.h"
#include "sim/board/BaseRtcm3.h"
#include "sim/board/BoardResponder.h"
#include "sim/scenario/Gnss.h"
#include "tests/integration/harness/Captures.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/WaitUntil.h"
#include "tests/integration/harness/StoredConfiguration.h"
#include "tests/support/Skip.h"

namespace {

using namespace harness;

constexpr std::string_view kNoAlarm = "$PQRVR,WARN,NONE*57";

// The position of a "$PQRVR,CPD,POS" answer (radians, metres).
sim::Geodetic CpdPosition(const std::string& answer) {
  double lat = 0.0, lon = 0.0, height = 0.0;
  char ns = 0, ew = 0;
  if (std::sscanf(answer.c_str(), "$PQRVR,CPD,POS,%lf,%c,%lf,%c,%lf*", &lat, &ns, &lon, &ew, &height) != 5) return {};
  const auto radians = [](double packed) {
    return (std::floor(packed / 100.0) + std::fmod(packed, 100.0) / 60.0) * std::numbers::pi / 180.0;
  };
  return {radians(lat) * (ns == 'S' ? -1 : 1), radians(lon) * (ew == 'W' ? -1 : 1), height};
}

// The horizontal distance of two points a few metres apart (m).
double Horizontal(const sim::Geodetic& a, const sim::Geodetic& b) {
  constexpr double kEarthRadius = 6378137.0;
  return kEarthRadius * std::hypot(a.latitude - b.latitude, (a.longitude - b.longitude) * std::cos(b.latitude));
}

class Tq5CorrectionsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::cout << "---- tq5 output\n" << tq5_.Output() << "---- port A lines\n" << portA_.Channel().Seen()
                << "---- log\n" << ReadDailyLog(root_.Path()) << "---- board-sim output\n" << sim_.Output()
                << "---- corrections log (first lines)\n"
                << ReadFileText(Run("board-sim.corrections.log")).substr(0, 2000) << "---- trace (end)\n"
                << [this] {
                     const std::string t = ReadFileText(root_ / "Temp/trace.txt");
                     return t.substr(t.size() > 6000 ? t.size() - 6000 : 0);
                   }();
    }
  }

  // Stores settings in the root's configuration before tq5 starts.
  ::testing::AssertionResult Prepare(const std::function<bool()>& set) { return StoreConfiguration(root_.Path(), set); }

  void Start() {
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
    ASSERT_TRUE(portB_.Create(root_ / "dev/COM5"));
    ASSERT_TRUE(portF_.Create(root_ / "dev/GPS4"));
    ASSERT_TRUE(harness::StartReceiver(tq5_, OSTREL_TQ5, {"--root", root_.Path().string(), "-f"}, root_ / "run/tq5.out"));
    // Port A answers before start-up has ended: corrections written now wait
    // on port G behind the configuration run's paced sentences, and are not
    // lost.
    ASSERT_EQ(AskWhenUp(portA_.Channel(), "$PQRVQ,WARN", tq5_), kNoAlarm);
  }

  fs::path Run(const char* name) const { return root_ / "run" / name; }

  // Stores the line speed code of a user port (before Start): SendOnLine
  // then feeds the port at that line's rate. A case sets the speed of every
  // port it feeds.
  ::testing::AssertionResult SetLineSpeed(char port, uint8_t code) {
    lineCodes_[static_cast<size_t>(port - 'A')] = code;
    return Prepare([port, code] {
      return cfg::Set(cfg::config_port::code_baud_rate, code, static_cast<uint32_t>(port - 'A')) == CGNSSStatusOk;
    });
  }
  // Writes the bytes into the port as its line carries them: at most its
  // rate (ten bits a byte: start, eight data bits, stop), never faster.
  bool SendOnLine(char port, std::string_view bytes) {
    PseudoTerminal& line = port == 'A' ? portA_ : port == 'B' ? portB_ : portF_;
    const uint8_t code = lineCodes_[static_cast<size_t>(port - 'A')];
    if (code == 0) {
      ADD_FAILURE() << "port " << port << " has no line speed set";
      return false;
    }
    const uint32_t bitsPerSecond = sim::BaudFromCode(code);
    return line.Channel().SendAtRate(bytes, bitsPerSecond / 10);
  }

  // The answer to a line on port A that begins with `prefix`.
  std::string AskFor(std::string_view line, std::string_view prefix) {
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    return portA_.Channel().WaitLine(prefix, Match::kPrefix).value_or("<no answer to " + std::string(line) + ">");
  }
  // The lines of a plain-text answer, up to and with the one that begins with `last`.
  std::string AskText(std::string_view line, std::string_view last) {
    std::string text;
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    while (auto got = portA_.Channel().ReadLine()) {
      text += *got + "\n";
      if (got->starts_with(last)) break;
    }
    return text;
  }

  // Turns tq5's trace on: its lines go to tq5's output (run/tq5.out).
  void TraceOn() { EXPECT_EQ(AskWhenUp(portA_.Channel(), "$ZUDO,DEBUG,TRACE,ON", tq5_), kZudoAck); }
  // The longest wait for the board to read that port G's writer traced (ms; 0: none).
  static long LongestReaderWaitMs(const std::string& out) {
    constexpr std::string_view kWaited = "Port G: a write waited ";
    long longest = 0;
    for (size_t at = out.find(kWaited); at != std::string::npos; at = out.find(kWaited, at + 1)) {
      longest = std::max(longest, std::strtol(out.c_str() + at + kWaited.size(), nullptr, 10));
    }
    return longest;
  }

  // Waits until the simulator's corrections file holds `size` bytes.
  [[nodiscard]] bool WaitForCorrections(size_t size, Millis timeout = Millis{60000}) {
    return WaitForFile(Run("board-sim.corrections"), [size](const std::string& text) { return text.size() >= size; },
                       timeout);
  }
  TempRoot root_;
  Process sim_;
  Process tq5_;
  PseudoTerminal portA_;
  PseudoTerminal portB_;
  PseudoTerminal portF_;
  // The line speed codes that the case stored for ports A to F (0: none).
  std::array<uint8_t, 6> lineCodes_{};
};

// The line speed of the ports a case feeds whole captures into: 115200 bit/s,
// as fast as the board's own line before it is switched up.
constexpr uint8_t kCaptureLineCode = 9;

TEST_F(Tq5CorrectionsTest, Rtcm3CapturesReachTheBoardWhole) {
  ASSERT_TRUE(SetLineSpeed('B', kCaptureLineCode));
  Start();
  for (const char* name : {"rtcm3/legacy-gps-glo.rtcm3", "rtcm3/msm7-mixed.rtcm3"}) {
    const std::string capture = Capture(name);
    ASSERT_FALSE(capture.empty()) << "missing test data " << name;
    const std::string before = ReadFileText(Run("board-sim.corrections"));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(SendOnLine('B', capture));
    EXPECT_TRUE(WaitForCorrections(before.size() + capture.size())) << name;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string got = ReadFileText(Run("board-sim.corrections"));
    ASSERT_EQ(got.size(), before.size() + capture.size())
        << name << " " << AskWhenUp(portA_.Channel(), "$PQRVQ,WARN", tq5_);
    EXPECT_TRUE(got.compare(before.size(), capture.size(), capture) == 0) << name << ": the bytes differ";
    std::cout << name << ": " << capture.size() << " bytes through port B in " << seconds << " s ("
              << capture.size() / seconds / 1000.0 << " kB/s)\n";
  }
  const std::string log = ReadFileText(Run("board-sim.corrections.log"));
  const size_t frames = Rtcm3Frames(Capture("rtcm3/legacy-gps-glo.rtcm3")).size() +
                        Rtcm3Frames(Capture("rtcm3/msm7-mixed.rtcm3")).size();
  EXPECT_EQ(frames, 429u + 1115u);
  EXPECT_EQ(CountLinesWith(log, " rtcm3 "), frames);
  EXPECT_EQ(CountLinesWith(log, " good"), frames);
  // No alarm 24: nothing was lost on the way.
  EXPECT_EQ(AskWhenUp(portA_.Channel(), "$PQRVQ,WARN", tq5_), kNoAlarm);
  EXPECT_EQ(ReadDailyLog(root_.Path()).find("correction lost"), std::string::npos);
}

// The board's line is inside the receiver: a board that reads nothing for
// three seconds (the simulator stopped, as a loaded host may starve it) delays
// the corrections, never loses them. Port G's writer waits for it (its trace
// shows the wait); the way to it holds them back up to the port they came in
// on, whose writer waits (as socat does in the README's example, writing the
// capture unpaced); the board then gets every byte, in order, and nothing
// more: a frame sent after the capture comes right after it.
TEST_F(Tq5CorrectionsTest, ACaptureReachesABoardThatStopsReadingForAWhileWhole) {
  Start();
  TraceOn();
  const std::string capture = Capture("rtcm3/msm7-mixed.rtcm3");
  ASSERT_FALSE(capture.empty()) << "missing test data rtcm3/msm7-mixed.rtcm3";
  const size_t before = ReadFileText(Run("board-sim.corrections")).size();
  bool fed = true;
  std::thread feeder([&] {
    // In pieces: each write may wait for the line as long as the board stops.
    constexpr size_t kPiece = 4096;
    for (size_t at = 0; at < capture.size() && fed; at += kPiece) {
      fed = portB_.Channel().Send(std::string_view(capture).substr(at, kPiece));
    }
  });
  // Stopped once a quarter of the capture has reached it, for three seconds:
  // a loaded machine may take a while to fill the board's line, and the
  // writer must still wait a second after that.
  const bool quarter = WaitForCorrections(before + capture.size() / 4);
  const bool stopped = quarter && sim_.Signal(SIGSTOP);
  if (stopped) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_TRUE(sim_.Signal(SIGCONT));
  }
  feeder.join();
  ASSERT_TRUE(quarter) << "the board got no quarter of the capture";
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(fed) << "port B took not the whole capture";
  // Port G's writer waited for the stopped board (its trace shows each wait
  // of a tenth of a second or more): it held the bytes instead of losing
  // them. How long it waited is the machine's as much as the service's.
  EXPECT_TRUE(WaitForFile(Run("tq5.out"), [](const std::string& out) { return LongestReaderWaitMs(out) > 0; }))
      << "port G's writer never waited for the stopped board";
  const std::string tail = Rtcm3Frames(capture).front();
  ASSERT_TRUE(WaitForCorrections(before + capture.size()));
  ASSERT_TRUE(portB_.Channel().Send(tail));
  ASSERT_TRUE(WaitForCorrections(before + capture.size() + tail.size()));
  const std::string got = ReadFileText(Run("board-sim.corrections"));
  ASSERT_EQ(got.size(), before + capture.size() + tail.size()) << AskWhenUp(portA_.Channel(), "$PQRVQ,WARN", tq5_);
  EXPECT_TRUE(got.compare(before, capture.size(), capture) == 0) << "the bytes differ";
  EXPECT_TRUE(got.compare(before + capture.size(), tail.size(), tail) == 0) << "the frame sent last is not last";
  const std::string log = ReadDailyLog(root_.Path());
  EXPECT_EQ(log.find("correction lost"), std::string::npos);
  EXPECT_EQ(log.find("output lost"), std::string::npos);
  EXPECT_EQ(log.find("WARN,24,"), std::string::npos);
}

// convbin reads the board's RTCM 2 as it reads the capture: the same epochs and
// station, the same observations but for the first epoch's L1 (the messages
// that the port framer does not pass).
TEST_F(Tq5CorrectionsTest, Rtcm2FromPortFAndConvbin) {
  const std::optional<std::string> convbin = FindProgram("convbin");
  ASSERT_TRUE(SetLineSpeed('F', kCaptureLineCode));
  Start();
  const std::string capture = Capture("rtcm2/legacy-gps-glo.rtcm2");
  ASSERT_FALSE(capture.empty());
  ASSERT_TRUE(SendOnLine('F', capture));
  // The first message on the board's line only sets its framer. The
  // simulator logs a message once its last byte is in its file: the file is
  // whole with the last message's line.
  ASSERT_TRUE(WaitForFile(Run("board-sim.corrections.log"),
                          [](const std::string& log) { return CountLinesWith(log, " rtcm2 ") >= 1725u; },
                          Millis{60000}));
  const std::string got = ReadFileText(Run("board-sim.corrections"));
  for (unsigned char c : got) ASSERT_TRUE(c >= 0x40 && c <= 0x7F) << "only 6-of-8 bytes reach the board";
  if (!convbin) OSTREL_SKIP_UNLESS_CI() << "convbin (Debian rtklib) not installed";

  const auto convert = [&](const fs::path& input, const char* out) {
    Process p;
    EXPECT_TRUE(p.Start(*convbin, {"-r", "rtcm2", "-tr", "2009/11/27", "23:07:00", "-o", (root_ / out).string(),
                                   input.string()},
                        root_ / (std::string(out) + ".log")));
    EXPECT_EQ(p.WaitExit(Millis{60000}).value_or(-1), 0);
    return ReadFileText(root_ / out);
  };
  const fs::path captureCopy = root_ / "capture.rtcm2";
  ASSERT_TRUE(WriteFileText(captureCopy, capture));
  const std::string board = convert(Run("board-sim.corrections"), "board.obs");
  const std::string reference = convert(captureCopy, "capture.obs");
  const auto epochs = [](const std::string& obs) {
    std::vector<std::string> out;
    const size_t body = obs.find("END OF HEADER");
    std::istringstream in(obs.substr(body == std::string::npos ? 0 : body));
    std::string line;
    std::getline(in, line);
    for (; std::getline(in, line);) {
      if (line.starts_with(">")) out.emplace_back();
      if (!out.empty()) out.back() += line + "\n";
    }
    return out;
  };
  const std::vector<std::string> a = epochs(board), b = epochs(reference);
  EXPECT_EQ(a.size(), 186u);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_TRUE(a.front().starts_with("> 2009 11 27 23 12 25")) << a.front().substr(0, 40);
  for (size_t i = 1; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << "epoch " << i;
  EXPECT_NE(board.find("-3869297.5100  3436571.3300  3717369.3800"), std::string::npos)
      << board.substr(0, std::min<size_t>(board.size(), 2000));
}

TEST_F(Tq5CorrectionsTest, ManualSelectionKeepsPortFFromTheBoard) {
  ASSERT_TRUE(Prepare([] {
    return cfg::Set(cfg::rover_mode_DGPS::dgps_rover_mode, "MAN") == CGNSSStatusOk &&
           cfg::Set(cfg::rover_mode_DGPS::dgpsin_port, 'B', 0, 0) == CGNSSStatusOk &&
           cfg::Set(cfg::rover_mode_DGPS::dgpsin_port, 'N', 0, 1) == CGNSSStatusOk;
  }));
  ASSERT_TRUE(SetLineSpeed('B', kCaptureLineCode));
  ASSERT_TRUE(SetLineSpeed('F', kCaptureLineCode));
  Start();
  ASSERT_TRUE(SendOnLine('F', Capture("rtcm2/legacy-gps-glo.rtcm2")));
  std::string frames;
  for (const std::string& f : Rtcm3Frames(Capture("rtcm3/legacy-gps-glo.rtcm3"))) {
    if (frames.size() > 3000) break;
    frames += f;
  }
  // Port F's bytes are all read before B's frames go out: B's then fill the
  // file, and a frame sent on B after them comes right after them.
  ASSERT_EQ(AskWhenUp(portA_.Channel(), "$PQRVQ,WARN", tq5_), kNoAlarm);
  ASSERT_TRUE(SendOnLine('B', frames));
  ASSERT_TRUE(WaitForCorrections(frames.size()));
  const std::string tail = Rtcm3Frames(frames).front();
  ASSERT_TRUE(SendOnLine('B', tail));
  ASSERT_TRUE(WaitForCorrections(frames.size() + tail.size()));
  EXPECT_EQ(ReadFileText(Run("board-sim.corrections")), frames + tail);
}

TEST_F(Tq5CorrectionsTest, HeadingPortAArrivesWrapped) {
  ASSERT_TRUE(Prepare([] {
    return cfg::Set(cfg::heading_mode::mode, "ON") == CGNSSStatusOk &&
           cfg::Set(cfg::heading_mode::input_port, 'A') == CGNSSStatusOk;
  }));
  ASSERT_TRUE(SetLineSpeed('A', kCaptureLineCode));
  Start();
  // The frames go in once the board's configuration run is over: the board
  // simulator, busy with the run on a loaded host, may then leave the line
  // unread longer than the pseudo-terminal holds at this rate.
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), kRunEnd, Match::kExact, Millis{90000}));
  std::string frames;
  for (const std::string& f : Rtcm3Frames(Capture("rtcm3/legacy-gps-glo.rtcm3"))) frames += f;
  ASSERT_TRUE(SendOnLine('A', frames));
  ASSERT_TRUE(WaitForFile(Run("board-sim.unwrapped"),
                          [&frames](const std::string& text) { return text.size() >= frames.size(); }, Millis{60000}));
  EXPECT_EQ(ReadFileText(Run("board-sim.unwrapped")), frames);
  const std::string log = ReadFileText(Run("board-sim.corrections.log"));
  EXPECT_EQ(CountLinesWith(log, " rtcm3 4095 "), 429u);
  EXPECT_EQ(CountLinesWith(log, " bad"), 0u);
}

// One RTCM 3 frame a second from port B's line to the simulator's file, and
// the bare hop of a pseudo-terminal measured the same way (figures only).
TEST_F(Tq5CorrectionsTest, FigureEndToEndLatency) {
  Start();
  // The figure is the steady state's: once start-up no longer paces the
  // board's sentences on port G (the configuration run has ended).
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), kRunEnd, Match::kExact, Millis{90000}))
      << "no configuration run";
  const std::vector<std::string> frames = Rtcm3Frames(Capture("rtcm3/legacy-gps-glo.rtcm3"));
  ASSERT_FALSE(frames.empty()) << "missing test data rtcm3/legacy-gps-glo.rtcm3";
  std::vector<double> through, bare;
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  size_t expected = 0;
  constexpr int kFrames = 12;
  for (int i = 0; i < kFrames; ++i) {
    const std::string& f = frames[static_cast<size_t>(i) % frames.size()];
    expected += f.size();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(portB_.Channel().Send(f));
    ASSERT_TRUE(WaitForCorrections(expected, Millis{5000}));
    through.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    const auto t1 = std::chrono::steady_clock::now();
    ASSERT_EQ(::write(master, f.data(), f.size()), static_cast<ssize_t>(f.size()));
    size_t got = 0;
    char buffer[2048];
    while (got < f.size()) {
      pollfd p{slave, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 5000), 1);
      const ssize_t n = ::read(slave, buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      got += static_cast<size_t>(n);
    }
    bare.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count());
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, std::max(0, 1000 - static_cast<int>(through.back())));  // one frame a second
  }
  ::close(master);
  ::close(slave);
  const auto figures = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const double median = v[v.size() / 2];
    const double p99 = v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.99))];
    char text[96];
    std::snprintf(text, sizeof text, "median %.3f ms, 99th percentile %.3f ms", median, p99);
    return std::string(text);
  };
  std::cout << "port B to the board's file: " << figures(through) << "\n"
            << "bare pseudo-terminal hop:   " << figures(bare) << "\n";
}

// A rover fed the capture on port B reports the station of its message 1005
// as the reference position: with the antenna mode ON its ground mark, which
// is the antenna reference point itself as the capture gives no antenna height.
TEST_F(Tq5CorrectionsTest, ARoverReportsTheStationOfTheCapture) {
  ASSERT_TRUE(SetLineSpeed('B', kCaptureLineCode));
  Start();
  const std::string none = "$PQRVR,CPD,POS,0000.000000,N,00000.000000,E,0.0000*45";
  ASSERT_EQ(AskFor("$PQRVQ,CPD,MOD", "$PQRVR,CPD,MOD"), "$PQRVR,CPD,MOD,ROV,0,0*21");
  EXPECT_EQ(AskFor("$PQRVQ,CPD,POS", "$PQRVR,CPD,POS"), none);
  const std::string capture = Capture("rtcm3/legacy-gps-glo.rtcm3");
  ASSERT_FALSE(capture.empty()) << "missing test data";
  ASSERT_TRUE(SendOnLine('B', capture));
  ASSERT_TRUE(WaitForCorrections(capture.size()));
  std::string answer = none;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        answer = AskFor("$PQRVQ,CPD,POS", "$PQRVR,CPD,POS");
        return answer != none;
      },
      std::chrono::seconds(10), Millis{0}))
      << "CPD POS never left " << none;
  const sim::Geodetic station = sim::EcefToGeodetic(sim::kScenarioStation);
  const sim::Geodetic got = CpdPosition(answer);
  EXPECT_LT(Horizontal(got, station), 1.0) << answer;
  EXPECT_NEAR(got.height, station.height, 0.01) << answer;
}

// A rover fed a base stream made by the board simulator's own encoder, whose
// 1033 names the base's antenna and receiver: ANP RCV answers the antenna
// (one of the board's table), the RCP listing and the configuration listing
// name both, and CPD POS reports the ground mark below the antenna of 1006.
TEST_F(Tq5CorrectionsTest, ARoverNamesTheBaseItReceives) {
  Start();
  sim::BaseStationInfo base;
  base.stationId = 7;
  base.antennaHeight = 1.234;
  base.antenna = "ASH701945C_M";
  sim::BaseRtcm3Encoder encoder;
  sim::EpochRecord epoch{};  // the station messages read no observation
  std::string stream;
  ASSERT_TRUE(encoder.Encode(1006, epoch, base, false, stream));
  ASSERT_TRUE(encoder.Encode(1033, epoch, base, false, stream));
  EXPECT_EQ(AskFor("$PQRVQ,ANP,RCV", "$PQRVR,ANP,RCV"), "$PQRVR,ANP,RCV,NONE,,,,,,*69");
  // The rover has the board's antenna table (a station heard before keeps
  // the name it could not find until the antenna settings change).
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return AskText("$PQRVQ,ANP", "RECEIVED ANTENNA:").find("ASH701945C_M") != std::string::npos; },
      std::chrono::seconds(60), Millis{500}))
      << "the antenna table never came";
  // Until the board's position names the station that it receives.
  std::string answer;
  bool sent = true;
  const bool named = testsupport::WaitUntil(
      [&] {
        sent = portB_.Channel().Send(stream);
        if (!sent) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        answer = AskFor("$PQRVQ,ANP,RCV", "$PQRVR,ANP,RCV");
        return answer.starts_with("$PQRVR,ANP,RCV,ASH701945C_M,");
      },
      std::chrono::seconds(30), Millis{0});
  ASSERT_TRUE(sent) << "port B took not the base's stream";
  EXPECT_TRUE(named) << "ANP RCV never named the received antenna: " << answer;
  const std::string receivers = AskText("$PQRVQ,RCP", "RECEIVED RECEIVER:");
  EXPECT_NE(receivers.find("RECEIVED RECEIVER: OSTREL BOARD SIM\n"), std::string::npos) << receivers;
  const std::string rtk = AskText("$PQRVQ,PAR,RTK", " INPUT PORT");
  EXPECT_NE(rtk.find(" REFERENCE ANTENNA NAME       | ASH701945C_M (RECEIVED)\n"
                     " REFERENCE RECEIVER NAME      | OSTREL BOARD SIM (RECEIVED)\n"),
            std::string::npos)
      << rtk;
  const sim::Geodetic station = sim::EcefToGeodetic(sim::kScenarioStation);
  const std::string position = AskFor("$PQRVQ,CPD,POS", "$PQRVR,CPD,POS");
  const sim::Geodetic got = CpdPosition(position);
  EXPECT_LT(Horizontal(got, station), 1.0) << position;
  EXPECT_NEAR(got.height, station.height - base.antennaHeight, 0.01) << position;
}

}  // namespace
