// The position outputs of tq5 with the board simulator's real-data scenario:
// NME switches the sentences on port A, each epoch brings them in kind order
// with correct checksums, the position lies at the recording's station, NMO
// lists the settings, ALL,OFF stops them and they survive a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

// The station of the recording (ECEF, m).
constexpr double kStation[3] = {-3869297.5138, 3436571.3345, 3717369.3757};
constexpr double kPi = 3.14159265358979323846;

// WGS 84 geodetic to ECEF, written here apart from the service's geodesy.
void ToEcef(double latDeg, double lonDeg, double h, double out[3]) {
  const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f);
  const double lat = latDeg * kPi / 180.0, lon = lonDeg * kPi / 180.0;
  const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
  out[0] = (n + h) * std::cos(lat) * std::cos(lon);
  out[1] = (n + h) * std::cos(lat) * std::sin(lon);
  out[2] = (n * (1.0 - e2) + h) * std::sin(lat);
}

// Distance (m) of the NMEA position (ddmm.mmmm, N/S, dddmm.mmmm, E/W) at the
// given field from the station, at the station's height.
double DistanceFromStation(const std::vector<std::string>& f, size_t at, double h) {
  if (f.size() < at + 4 || f[at].empty() || f[at + 2].empty()) return 1e9;  // no position
  auto degrees = [](const std::string& packed, const std::string& hemisphere) {
    const double v = std::stod(packed);
    const double d = std::floor(v / 100.0);
    const double value = d + (v - d * 100.0) / 60.0;
    return hemisphere == "S" || hemisphere == "W" ? -value : value;
  };
  double p[3];
  ToEcef(degrees(f.at(at), f.at(at + 1)), degrees(f.at(at + 2), f.at(at + 3)), h, p);
  return std::sqrt(std::pow(p[0] - kStation[0], 2) + std::pow(p[1] - kStation[1], 2) + std::pow(p[2] - kStation[2], 2));
}

std::string TodayDdMmYy() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%02d%02d%02d", utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
  return text;
}

class Tq5PositionOutputTest : public Tq5BoardFixture {
 protected:
  void TearDown() override {
    if (HasFailure()) std::cout << "---- port A lines\n" << portA_.Channel().Seen();
    Tq5BoardFixture::TearDown();
  }
  void Start() {
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    StartTq5();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVQ,RID"));
  }
  std::string Ask(const std::string& line) {
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    // The answer, passing over the position sentences still coming in.
    for (;;) {
      const auto answer = portA_.Channel().WaitLine("$PQRVR,", Match::kPrefix);
      if (!answer) return "<no answer to " + line + ">";
      if (!answer->starts_with("$PQRVR,POS,")) return *answer;
    }
  }
  // Reads port A until it has been quiet for 1.5 s: what was under way when
  // the outputs were switched off. False when lines still came 5 s on.
  bool DrainUntilQuiet() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (portA_.Channel().ReadLine(Millis{1500}).has_value()) {
      if (std::chrono::steady_clock::now() > until) return false;
    }
    return true;
  }
  // Port F asks the board the same: its answer reaches F, and port A, whose
  // one-shot relay served the first answer, gets none of it. Port F's line
  // is made before the start (OpenPortF).
  void ExpectOnlyTheNextAskerServed(const std::string& query, const std::string& prefix) {
    ASSERT_TRUE(portF_.Channel().SendLine(query));
    ASSERT_TRUE(portF_.Channel().WaitLine(prefix, Match::kPrefix, Millis{10000}).has_value())
        << "port F got no answer: " << portF_.Channel().Seen();
    EXPECT_FALSE(portA_.Channel().WaitLine(prefix, Match::kPrefix, Millis{3000}).has_value()) << "relayed again";
  }
  void OpenPortF() { ASSERT_TRUE(portF_.Create(root_ / "dev/GPS4")); }

  PseudoTerminal portF_;
};

const char* const kSentences[] = {"DTM", "GGA", "GLL", "GNS", "HDT", "RMC", "VTG", "ZDA", "POS"};

TEST_F(Tq5PositionOutputTest, SentencesOnPortAEveryEpoch) {
  Start();
  if (HasFatalFailure()) return;
  for (const char* name : kSentences) {
    ASSERT_EQ(Ask(std::string("$PQRVS,NME,") + name + ",A,ON,1"), "$PQRVR,ACK*32") << name;
  }
  // Ten epochs: every line checked, the sentences of an epoch in kind order.
  // The board's first epochs, before it has sent its time with the hour,
  // carry no time and no position by design: the checks start with the
  // first epoch whose GGA has a time, and hold for every epoch after it.
  const std::vector<std::string> order = {"$GPDTM", "$GPGGA", "$GPGLL", "$GPGNS", "$GPRMC", "$GPVTG", "$GPZDA",
                                          "$PQRVR,POS"};
  std::map<std::string, int> counts;
  std::vector<std::string> epoch;
  int epochs = 0;
  bool timed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (epochs < 11 && std::chrono::steady_clock::now() < deadline) {
    const auto line = portA_.Channel().ReadLine(Millis{5000});
    ASSERT_TRUE(line.has_value()) << "no output\n" << portA_.Channel().Seen();
    ASSERT_TRUE(ChecksumOk(*line)) << *line;
    const std::vector<std::string> f = SentenceFields(*line);
    std::string head = f[0] == "$PQRVR" ? "$PQRVR," + f.at(1) : f[0];
    if (head == "$GNGNS" || head == "$GLGNS") head = "$GPGNS";
    if (head == "$GPDTM") {
      if (!epoch.empty() && epochs > 0) {
        EXPECT_EQ(epoch, order);
      }
      if (!epoch.empty() && timed) ++epochs;
      epoch.clear();
    }
    if (epoch.empty() || epoch.back() != head) epoch.push_back(head);
    if (!timed && (head != "$GPGGA" || f.size() < 2 || f[1].empty())) continue;
    timed = true;
    ++counts[head];
    if (head == "$GPGGA") {
      ASSERT_GE(f.size(), 15u) << *line;
      EXPECT_EQ(f[6], "1") << *line;
      EXPECT_LT(DistanceFromStation(f, 2, 1003.86), 5.0) << *line;
    } else if (head == "$GPGLL") {
      EXPECT_LT(DistanceFromStation(f, 1, 1003.86), 5.0) << *line;
    } else if (head == "$GPRMC") {
      EXPECT_LT(DistanceFromStation(f, 3, 1003.86), 5.0) << *line;
      EXPECT_EQ(f.at(9), TodayDdMmYy()) << *line;
    } else if (head == "$PQRVR,POS") {
      EXPECT_LT(DistanceFromStation(f, 5, 1003.86), 5.0) << *line;
    } else if (head == "$GPZDA") {
      EXPECT_EQ(f.at(2) + f.at(3) + f.at(4).substr(2), TodayDdMmYy()) << *line;
    } else if (head == "$GPHDT") {
      ADD_FAILURE() << "HDT without attitude epochs: " << *line;
    }
  }
  EXPECT_GE(epochs, 10);
  EXPECT_GE(counts["$GPGGA"], 10);

  const std::string nmo = Ask("$PQRVQ,NMO,A");
  EXPECT_NE(nmo.find(",GGA,1.00,"), std::string::npos) << nmo;
  EXPECT_NE(nmo.find(",ZDA,1.00,"), std::string::npos) << nmo;
  EXPECT_EQ(Ask("$PQRVQ,GGA,A"), "$PQRVR,NAK*3F");
  EXPECT_EQ(Ask("$PQRVS,NME,GGA,A,ON,0.15"), "$PQRVR,NAK*3F");
  EXPECT_EQ(Ask("$PQRVQ,NPT"), "$PQRVR,NPT,1,0*30");

  // All off: nothing more than what was under way.
  ASSERT_EQ(Ask("$PQRVS,NME,ALL,A,OFF"), "$PQRVR,ACK*32");
  ASSERT_TRUE(DrainUntilQuiet()) << "the outputs went on";
  EXPECT_FALSE(portA_.Channel().ReadLine(Millis{3000}).has_value());
}

// Model 1: the time tag query goes to the board, whose one answer comes back
// to the port that asked, once: the answer to a later asker is not its.
TEST_F(Tq5PositionOutputTest, TimeTagQueryOnModel1ReachesTheAskingPortOnce) {
  SetModel(1);
  OpenPortF();
  Start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,PTT"));
  const auto tag = portA_.Channel().WaitLine("$PQRVR,PTT,", Match::kPrefix, Millis{10000});
  ASSERT_TRUE(tag.has_value()) << portA_.Channel().Seen();
  EXPECT_TRUE(ChecksumOk(*tag)) << *tag;
  EXPECT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVQ,PTT"));
  // Nothing armed for port A any more: no second tag.
  ExpectOnlyTheNextAskerServed("$PQRVQ,PTT", "$PQRVR,PTT,");
}

// The almanac query: the board is asked, and its one "$GPALM" series, 1 to n
// of n with valid checksums, reaches the asking port once: the series of a
// later asker is not its.
TEST_F(Tq5PositionOutputTest, AlmanacQueryRelaysOneSeriesToTheAskingPort) {
  OpenPortF();
  Start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,ALM"));
  EXPECT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVQ,ALM"));
  auto line = portA_.Channel().WaitLine("$GPALM,", Match::kPrefix, Millis{10000});
  ASSERT_TRUE(line.has_value()) << portA_.Channel().Seen();
  const size_t total = std::stoul(SentenceFields(*line).at(1));
  ASSERT_GT(total, 3u) << *line;
  for (size_t number = 1; number <= total; ++number) {
    ASSERT_TRUE(line.has_value()) << "sentence " << number << " of " << total;
    EXPECT_TRUE(ChecksumOk(*line)) << *line;
    const std::vector<std::string> f = SentenceFields(*line);
    ASSERT_EQ(f.size(), 16u) << *line;
    EXPECT_EQ(std::stoul(f[1]), total) << *line;
    EXPECT_EQ(std::stoul(f[2]), number) << *line;
    if (number < total) line = portA_.Channel().WaitLine("$GPALM,", Match::kPrefix, Millis{5000});
  }
  // The relay was one-shot: no second series.
  ExpectOnlyTheNextAskerServed("$PQRVQ,ALM", "$GPALM,");
}

// A silent board sends no epoch: every sentence built from the position
// slot, asked for on demand, carries no time and no position (a zero GNSS
// time would read 23:59:45).
TEST_F(Tq5PositionOutputTest, SilentBoardGivesNoSentenceWithATime) {
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), {"--silent"})) << sim_.Output();
  StartTq5();
  if (HasFatalFailure()) return;
  WaitUntilPortAAnswers();
  if (HasFatalFailure()) return;
  const struct {
    const char* name;
    const char* header;
    size_t time;      // the time field
    size_t position;  // the first latitude or X field
  } cases[] = {
      {"GGA", "$GPGGA,", 1, 2},      {"GLL", "$GPGLL,", 5, 1},      {"GNS", "$GPGNS,", 1, 2},
      {"RMC", "$GPRMC,", 1, 3},      {"POS", "$PQRVR,POS,", 4, 5},  {"CRT", "$PQRVR,CRT,", 4, 5},
      {"DCR", "$PQRVR,DCR,", 4, 5},  {"VEC", "$PQRVR,VEC,", 4, 5},  {"DPO", "$PQRVR,DPO,", 4, 5},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(portA_.Channel().SendLine(std::string("$PQRVQ,") + c.name));
    const auto line = portA_.Channel().WaitLine(c.header, Match::kPrefix);
    ASSERT_TRUE(line.has_value()) << c.name << "\n" << portA_.Channel().Seen();
    EXPECT_TRUE(ChecksumOk(*line)) << *line;
    const std::vector<std::string> f = SentenceFields(*line);
    ASSERT_GT(f.size(), c.position) << *line;
    EXPECT_EQ(f[c.time], "") << *line;
    EXPECT_EQ(f[c.position], "") << *line;
    EXPECT_EQ(line->find("2359"), std::string::npos) << *line;
  }
}

TEST_F(Tq5PositionOutputTest, OnDemandZdaAndSettingsKeptOverARestart) {
  Start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,ZDA"));
  const auto zda = portA_.Channel().WaitLine("$GPZDA,", Match::kPrefix);
  ASSERT_TRUE(zda.has_value()) << portA_.Channel().Seen();
  EXPECT_TRUE(ChecksumOk(*zda)) << *zda;
  const std::vector<std::string> f = SentenceFields(*zda);
  EXPECT_EQ(f.at(2) + f.at(3) + f.at(4).substr(2), TodayDdMmYy()) << *zda;

  ASSERT_EQ(Ask("$PQRVS,NME,GGA,A,ON,2"), "$PQRVR,ACK*32");
  ASSERT_TRUE(portA_.Channel().WaitLine("$GPGGA,", Match::kPrefix, Millis{10000}).has_value());
  // The ordered shutdown writes the pending configuration save.
  ASSERT_EQ(tq5_.Stop(), 0);
  ASSERT_TRUE(harness::StartReceiver(tq5_, OSTREL_TQ5, {"--root", root_.Path().string(), "--clock-speed", std::to_string(kClockSpeed)},
                         root_ / "run/tq5.2.out"));
  std::optional<std::string> nmo;
  for (int attempt = 0; attempt < 30 && !nmo; ++attempt) {
    ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,NMO,A"));
    nmo = portA_.Channel().WaitLine("$PQRVR,NMO,", Match::kPrefix, Millis{1000});
  }
  ASSERT_TRUE(nmo.has_value()) << portA_.Channel().Seen();
  EXPECT_NE(nmo->find(",GGA,2.00,"), std::string::npos) << *nmo;
}

// GSA, GSV, GST and GRS at 1 s: GSV numbered k of m per constellation with
// every satellite it counts, GSA with the used ones among them and the DOPs,
// and an on-demand GSA.
TEST_F(Tq5PositionOutputTest, SatelliteSentencesOnPortA) {
  Start();
  if (HasFatalFailure()) return;
  for (const char* name : {"GSA", "GSV", "GST", "GRS"}) {
    ASSERT_EQ(Ask(std::string("$PQRVS,NME,") + name + ",A,ON,1"), "$PQRVR,ACK*32") << name;
  }
  std::map<std::string, int> counts;
  std::map<std::string, std::vector<std::string>> view;  // talker -> satellites of the series
  std::map<std::string, std::string> shown;              // satellite -> elevation,azimuth
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (counts["$GPGST"] + counts["$GNGST"] < 6 && std::chrono::steady_clock::now() < deadline) {
    const auto line = portA_.Channel().ReadLine(Millis{5000});
    ASSERT_TRUE(line.has_value()) << "no output\n" << portA_.Channel().Seen();
    ASSERT_TRUE(ChecksumOk(*line)) << *line;
    const std::vector<std::string> f = SentenceFields(*line);
    ++counts[f[0]];
    if (f[0].ends_with("GSV")) {
      ASSERT_GE(f.size(), 4u) << *line;
      const int m = std::stoi(f[1]), k = std::stoi(f[2]), n = std::stoi(f[3]);
      ASSERT_TRUE(k >= 1 && k <= m && n <= 16 && m == (n + 3) / 4) << *line;
      std::vector<std::string>& sats = view[f[0]];
      if (k == 1) sats.clear();
      ASSERT_EQ(f.size(), 4u + 4u * static_cast<size_t>(std::min(4, n - 4 * (k - 1)))) << *line;
      for (size_t i = 4; i + 3 < f.size(); i += 4) {
        sats.push_back(f[i]);
        shown[f[i]] = f[i + 1] + "," + f[i + 2];
        if (!f[i + 1].empty()) {
          EXPECT_LE(std::stoi(f[i + 1]), 90) << *line;
        }
        if (!f[i + 2].empty()) {
          EXPECT_LT(std::stoi(f[i + 2]), 360) << *line;
        }
        if (f[0] == "$GLGSV") {
          EXPECT_TRUE(std::stoi(f[i]) >= 65 && std::stoi(f[i]) <= 96) << *line;
        }
      }
      if (k == m) {
        EXPECT_EQ(sats.size(), static_cast<size_t>(n)) << *line;
      }
    } else if (f[0].ends_with("GSA")) {
      ASSERT_EQ(f.size(), 18u) << *line;
      EXPECT_TRUE(f[2] == "3" || f[2] == "2") << *line;
      // GSA comes before GSV in an epoch: from the second epoch on.
      for (size_t i = 3; i < 15 && !shown.empty(); ++i) {
        if (!f[i].empty()) {
          EXPECT_TRUE(shown.count(f[i]) == 1) << f[i] << " used but never in GSV: " << *line;
        }
      }
      EXPECT_FALSE(f[15].empty() || f[16].empty() || f[17].empty()) << *line;
    } else if (f[0].ends_with("GST")) {
      // The board sends its accuracy words: an RMS, an ellipse and three deviations.
      ASSERT_EQ(f.size(), 9u) << *line;
      for (size_t i = 2; i < 9; ++i) {
        ASSERT_FALSE(f[i].empty()) << *line;
        if (i != 5) {
          EXPECT_GT(std::stod(f[i]), 0.0) << *line;
        }
      }
    } else if (f[0].ends_with("GRS")) {
      ASSERT_EQ(f.size(), 15u) << *line;
      EXPECT_EQ(f[2], "1") << *line;
    }
  }
  EXPECT_GE(counts["$GPGSV"], 5);
  EXPECT_GE(counts["$GLGSV"], 5);
  EXPECT_GE(counts["$GNGSA"] + counts["$GPGSA"], 5);
  EXPECT_GE(counts["$GNGRS"] + counts["$GPGRS"], 5);
  ASSERT_EQ(Ask("$PQRVS,NME,ALL,A,OFF"), "$PQRVR,ACK*32");
  ASSERT_TRUE(DrainUntilQuiet()) << "the outputs went on";
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,GSA"));
  const auto gsa = portA_.Channel().WaitLine("$G", Match::kPrefix, Millis{5000});
  ASSERT_TRUE(gsa.has_value()) << portA_.Channel().Seen();
  EXPECT_EQ(gsa->substr(3, 4), "GSA,") << *gsa;
  EXPECT_TRUE(ChecksumOk(*gsa)) << *gsa;
  EXPECT_EQ(Ask("$PQRVQ,GSV,A"), "$PQRVR,NAK*3F");
}

// Model 3: a scheduled DDS at 1 s carries the simulator's stream (RTCM 3,
// messages 1004, 1006 and 1033 with their intervals and ages); a first WTI
// query starts the WTI request, so that the configuration run asks the board
// for its baseline status, and once the simulator's record {14, 3} is in, a
// second query within the request's 9 s answers "$PQRVR,WTI,180,1".
TEST_F(Tq5PositionOutputTest, ScheduledDdsAndWtiOnModel3) {
  Start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(Ask("$PQRVS,NME,DDS,A,ON,1"), "$PQRVR,ACK*32");
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVS,KLP,STA,A,ON,1,&DDS", Match::kPrefix));
  auto dds = portA_.Channel().WaitLine("$PQRVR,DDS,", Match::kPrefix, Millis{10000});
  ASSERT_TRUE(dds.has_value()) << portA_.Channel().Seen();
  EXPECT_TRUE(ChecksumOk(*dds)) << *dds;
  const std::vector<std::string> f = SentenceFields(*dds);
  ASSERT_GE(f.size(), 16u) << *dds;
  EXPECT_EQ(f[2], "1") << *dds;  // stream 0
  EXPECT_EQ(f[6], "RT3") << *dds;
  const std::string items(dds->substr(0, dds->find('*')));
  EXPECT_TRUE(items.ends_with(",3,1004,1.000,0.250,1006,10.000,4.000,1033,30.000,12.000")) << *dds;

  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,WTI"));
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVS,KLP,STA,A,ON,1,&BLA", Match::kPrefix));
  std::optional<std::string> answer;
  for (int attempt = 0; attempt < 6; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,WTI"));
    answer = portA_.Channel().WaitLine("$PQRVR,WTI,180,1*", Match::kPrefix, Millis{1500});
    if (answer) break;
  }
  ASSERT_TRUE(answer.has_value()) << portA_.Channel().Seen();
  EXPECT_TRUE(ChecksumOk(*answer)) << *answer;
}

}  // namespace
