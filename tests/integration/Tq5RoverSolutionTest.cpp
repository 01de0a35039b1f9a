// A model 2 rover fed the RTCM 3 capture on port B, end to end: the board
// simulator's PVT turns differential, then RTK float and fixed, and tq5's
// sentences show it: GGA's quality with the age and the station of the
// capture, GRS the residuals and GST the accuracy of the simulated solution,
// SBA,DAT the SBAS page's satellite; VEC, DCR and DPO the vector from the
// capture's station to the rover, and HDT, asked in RTK fixed, that vector's
// heading; scheduled HDT and ATT come with every fixed epoch, and carry no
// heading from a board that sends its vector without an attitude; in
// heading mode HDT the heading of the
// scenario's antenna baseline, RRE, VEC and DCR their values, no vector, and
// GSV and GSA each satellite once whatever the second antenna's view holds.
// Every expected value is worked out here from the capture, the scenario's
// epoch and the simulator's model figures, not from what the service reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/board/BoardDataOutput.h"
#include "sim/kelp/KelpEncoder.h"
#include "sim/scenario/Scenario.h"
#include "tests/corrections/BitwiseCrc24q.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Captures.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

constexpr double kDegrees = 180.0 / std::numbers::pi;

// The reference station IDs of the capture's frames (DF003, the 12 bits after
// the message number).
std::set<int> CaptureStations(const std::string& capture) {
  std::set<int> stations;
  for (const std::string& f : Rtcm3Frames(capture)) {
    if (f.size() < 8) continue;
    const auto byte = [&f](size_t i) { return static_cast<int>(static_cast<uint8_t>(f[i])); };
    const int number = byte(3) << 4 | byte(4) >> 4;
    if (number >= 1001 && number <= 1012) stations.insert((byte(4) & 0x0F) << 8 | byte(5));
  }
  return stations;
}

// Writes `value` into `width` bits of a frame's payload from bit `at`, most
// significant first, and works the frame's CRC out again.
void SetPayloadBits(std::string& f, size_t at, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i) {
    const size_t bit = at + i;
    const auto mask = static_cast<uint8_t>(0x80u >> (bit % 8));
    auto& byte = reinterpret_cast<uint8_t&>(f[3 + bit / 8]);
    byte = static_cast<uint8_t>(((value >> (width - 1 - i)) & 1u) != 0 ? byte | mask : byte & ~mask);
  }
  const size_t body = f.size() - 3;
  const uint32_t crc = BitwiseCrc24q(reinterpret_cast<const uint8_t*>(f.data()), body);
  f[body] = static_cast<char>(crc >> 16);
  f[body + 1] = static_cast<char>(crc >> 8);
  f[body + 2] = static_cast<char>(crc);
}

int FrameNumber(const std::string& f) { return static_cast<uint8_t>(f[3]) << 4 | static_cast<uint8_t>(f[4]) >> 4; }

// The capture with the station ID of its observation and station messages
// (1001 to 1012) set to `station`.
std::string WithStation(const std::string& capture, int station) {
  std::string out;
  for (std::string f : Rtcm3Frames(capture)) {
    const int number = FrameNumber(f);
    if (number >= 1001 && number <= 1012 && f.size() >= 12) SetPayloadBits(f, 12, 12, static_cast<uint64_t>(station));
    out += f;
  }
  return out;
}

// The capture with the antenna reference point of its station messages
// (1005: X, Y and Z, s38 x 0.0001 m from bits 34, 74 and 114) set to `arp`.
std::string WithStationPosition(const std::string& capture, const sim::Vec3& arp) {
  std::string out;
  for (std::string f : Rtcm3Frames(capture)) {
    if (FrameNumber(f) == 1005 && f.size() == 19 + 6) {
      for (size_t i = 0; i < 3; ++i) {
        SetPayloadBits(f, 34 + 40 * i, 38, static_cast<uint64_t>(std::llround(arp[i] * 10000.0)) & ((uint64_t{1} << 38) - 1));
      }
    }
    out += f;
  }
  return out;
}

// The antenna reference points of the capture's station messages (1005).
std::set<std::array<int64_t, 3>> CaptureStationPositions(const std::string& capture) {
  std::set<std::array<int64_t, 3>> out;
  for (const std::string& f : Rtcm3Frames(capture)) {
    if (FrameNumber(f) != 1005 || f.size() != 19 + 6) continue;
    std::array<int64_t, 3> arp{};
    for (size_t i = 0; i < 3; ++i) {
      uint64_t v = 0;
      for (size_t bit = 34 + 40 * i; bit < 34 + 40 * i + 38; ++bit) {
        v = v << 1 | ((static_cast<uint8_t>(f[3 + bit / 8]) >> (7 - bit % 8)) & 1u);
      }
      arp[i] = (v >> 37) != 0 ? static_cast<int64_t>(v) - (int64_t{1} << 38) : static_cast<int64_t>(v);
    }
    out.insert(arp);
  }
  return out;
}

// The local north, east and up of an ECEF vector at a latitude and longitude (rad).
std::array<double, 3> NorthEastUp(const double d[3], double lat, double lon) {
  const double across = std::cos(lon) * d[0] + std::sin(lon) * d[1];
  return {std::cos(lat) * d[2] - across * std::sin(lat), std::cos(lon) * d[1] - std::sin(lon) * d[0],
          across * std::cos(lat) + std::sin(lat) * d[2]};
}

// The GNSS time of a sentence's UTC time of day "hhmmss.ss", on the day of
// now that lies nearest to it.
CGNSSTime TimeOfSentence(const std::string& hhmmss) {
  const double tod = std::stod(hhmmss.substr(0, 2)) * 3600 + std::stod(hhmmss.substr(2, 2)) * 60 +
                     std::stod(hhmmss.substr(4));
  const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  int64_t dayMs = nowMs - nowMs % 86400000;
  const double nowTod = static_cast<double>(nowMs % 86400000) / 1000.0;
  if (tod - nowTod > 43200) dayMs -= 86400000;
  if (nowTod - tod > 43200) dayMs += 86400000;
  return sim::GpsTimeFromUtcMs(dayMs + std::llround(tod * 1000.0));
}

// The standard deviations (north, east, up) the simulator's model gives an
// epoch's solution of a mode.
struct Sigmas {
  double n, e, u;
};
Sigmas ModelSigmas(const sim::EpochRecord& epoch, int mode) {
  const sim::kelp::FixModel m = sim::kelp::ModelOf(static_cast<uint8_t>(mode));
  return {m.uere * epoch.pvt.hdop * sim::kelp::kNorthShare, m.uere * epoch.pvt.hdop * sim::kelp::kEastShare,
          m.uere * epoch.pvt.vdop};
}
// The largest error the board's accuracy fields leave on a deviation.
double SigmaTolerance(const Sigmas& s) { return std::max({s.n, s.e, s.u}) / 200.0 + 0.0011; }

// Residuals of the used satellites of one system, ascending by number, in
// the model of a mode.
std::vector<double> ModelResiduals(const sim::EpochRecord& epoch, sim::GnssSystem system, int mode) {
  std::map<int, double> bySatellite;
  for (int i = 0; i < epoch.satelliteCount; ++i) {
    const sim::EpochSatellite& s = epoch.satellites[static_cast<size_t>(i)];
    if (s.used && s.sat.system == system) bySatellite[s.sat.number] = s.residual;
  }
  std::vector<double> out;
  const double scale = sim::kelp::ModelOf(static_cast<uint8_t>(mode)).residualScale;
  for (const auto& [number, residual] : bySatellite) out.push_back(residual * scale);
  return out;
}

class Tq5RoverSolutionTest : public Tq5BoardFixture {
 protected:
  void SetUp() override {
    clockSpeed_ = 1;  // the simulator ages the corrections in real time
    SetModel(2);
    const sim::RinexResult probe = probe_.Load(OSTREL_TESTDATA "/rinex/legacy-gps-glo.obs",
                                               OSTREL_TESTDATA "/rinex/legacy-gps-glo.nav");
    ASSERT_TRUE(probe.ok) << probe.Describe();
  }
  void TearDown() override {
    if (HasFailure()) std::cout << "---- board-sim corrections log (start)\n"
                                << ReadFileText(root_ / "run/board-sim.corrections.log").substr(0, 1000);
    Tq5BoardFixture::TearDown();
  }

  void Start(const std::vector<std::string>& simArgs = {}) {
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), simArgs)) << sim_.Output();
    ASSERT_TRUE(portB_.Create(root_ / "dev/COM5"));
    StartTq5({"-f"});
    if (HasFatalFailure()) return;
    WaitUntilPortAAnswers();
    // The scenario as the simulator plays it: moved to the present week.
    sim::ScenarioOptions options;
    options.anchorWeeks = sim::GpsTimeFromUtcMs(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count())
                              .m_week -
                          probe_.FileEpoch(0).fileTime.m_week;
    scenario_ = std::make_unique<sim::Scenario>(options);
    ASSERT_TRUE(scenario_->Load(OSTREL_TESTDATA "/rinex/legacy-gps-glo.obs",
                                OSTREL_TESTDATA "/rinex/legacy-gps-glo.nav")
                    .ok);
  }
  // Switches sentences on port A, one a second.
  void SwitchOn(std::initializer_list<const char*> commands) {
    for (const char* c : commands) {
      ASSERT_TRUE(portA_.Channel().SendLine(c));
      ASSERT_EQ(portA_.Channel().WaitLine("$PQRVR,ACK", Match::kPrefix).value_or("<no ACK>"), kAck) << c;
    }
  }
  // Feeds the whole capture into port B, its station ID set to `station`
  // and its station's position to `arp` when they are given; the station it
  // names.
  int FeedCapture(std::optional<int> station = std::nullopt, std::optional<sim::Vec3> arp = std::nullopt) {
    std::string capture = Capture("rtcm3/legacy-gps-glo.rtcm3");
    EXPECT_FALSE(capture.empty()) << "missing test data";
    if (station) capture = WithStation(capture, *station);
    if (arp) {
      capture = WithStationPosition(capture, *arp);
      const std::array<int64_t, 3> fed = {std::llround((*arp)[0] * 10000.0), std::llround((*arp)[1] * 10000.0),
                                          std::llround((*arp)[2] * 10000.0)};
      EXPECT_EQ(CaptureStationPositions(capture), (std::set<std::array<int64_t, 3>>{fed}));
    }
    const std::set<int> stations = CaptureStations(capture);
    EXPECT_EQ(stations.size(), 1u);
    EXPECT_TRUE(portB_.Channel().Send(capture));
    fed_ = std::chrono::steady_clock::now();
    return stations.empty() ? -1 : *stations.begin();
  }
  // The epoch of the scenario playing at a sentence's time.
  sim::EpochRecord EpochOf(const std::string& hhmmss) {
    sim::EpochRecord epoch{};
    EXPECT_TRUE(scenario_->EpochAt(TimeOfSentence(hhmmss), epoch)) << hhmmss;
    return epoch;
  }
  // Reads port A's lines until `done` says so or `seconds` pass; the lines by
  // their time field (the sentences that carry one), in order.
  std::map<std::string, std::vector<std::vector<std::string>>> Collect(
      int seconds, const std::function<bool(const std::vector<std::string>&)>& done) {
    std::map<std::string, std::vector<std::vector<std::string>>> byTime;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto line = portA_.Channel().ReadLine(Millis{3000});
      if (!line) continue;
      const std::vector<std::string> f = SentenceFields(*line);
      if (f.size() > 2) byTime[TimeField(f)].push_back(f);
      if (done(f)) break;
    }
    return byTime;
  }
  // The station of the capture moved some 2.6 km off the scenario's antenna
  // (as its station message carries it), so that the vector to the rover
  // has a heading that the rover's noise does not turn.
  static sim::Vec3 MovedStation() {
    sim::Geodetic moved = sim::EcefToGeodetic(sim::kScenarioStation);
    moved.latitude += 2345.6789 / 6378137.0;
    moved.longitude -= 1234.5678 / 6378137.0 / std::cos(moved.latitude);
    moved.height += 12.3456;
    sim::Vec3 station = sim::GeodeticToEcef(moved);
    for (double& c : station) c = std::round(c * 10000.0) / 10000.0;
    return station;
  }
  // Reads port A until `fixed` epochs in RTK fixed (GGA quality 4) have
  // passed, or 60 s: each fixed epoch's GGA time with the HDT and ATT lines
  // that came after its GGA and before the next, in order.
  struct FixedEpoch {
    std::string time;
    std::vector<std::vector<std::string>> hdt, att, vec;
  };
  std::vector<FixedEpoch> CollectFixedEpochs(size_t fixed) {
    std::vector<FixedEpoch> epochs;
    bool inFixed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (epochs.size() <= fixed && std::chrono::steady_clock::now() < deadline) {
      const auto line = portA_.Channel().ReadLine(Millis{3000});
      if (!line) continue;
      const std::vector<std::string> f = SentenceFields(*line);
      if (f[0] == "$GPGGA" && f.size() == 15) {
        inFixed = f[6] == "4";
        if (inFixed) epochs.push_back({f[1], {}, {}, {}});
      } else if (inFixed && f[0] == "$GPHDT") {
        epochs.back().hdt.push_back(f);
      } else if (inFixed && f[0] == "$PQRVR" && f.size() > 1 && f[1] == "ATT") {
        epochs.back().att.push_back(f);
      } else if (inFixed && f[0] == "$PQRVR" && f.size() > 1 && f[1] == "VEC") {
        epochs.back().vec.push_back(f);
      }
    }
    // The last epoch may have been cut short by the end of the reading.
    if (!epochs.empty()) epochs.pop_back();
    return epochs;
  }
  static std::string TimeField(const std::vector<std::string>& f) {
    if (f[0] == "$PQRVR") return f.size() > 4 && (f[1] == "VEC" || f[1] == "DCR" || f[1] == "DPO") ? f[4] : "";
    return f[0].ends_with("HDT") || f[0].ends_with("RRE") ? "" : f[1];
  }

  sim::Scenario probe_;
  std::unique_ptr<sim::Scenario> scenario_;
  PseudoTerminal portB_;
  std::chrono::steady_clock::time_point fed_;
};

// GGA goes from stand-alone through differential and RTK float to fixed, each
// corrected epoch with the capture's station and the age since it arrived;
// GRS and GST of the same epochs carry the model's residuals and deviations.
// SBA,DAT names the simulator's SBAS satellite, PRN 129, as 129 - 87 = 42.
TEST_F(Tq5RoverSolutionTest, CorrectionsBringDifferentialThenRtkFixes) {
  Start();
  if (HasFatalFailure()) return;
  SwitchOn({"$PQRVS,NME,GGA,A,ON,1", "$PQRVS,NME,GRS,A,ON,1", "$PQRVS,NME,GST,A,ON,1", "$PQRVS,RAW,SBD,A,ON"});
  ASSERT_TRUE(portA_.Channel().WaitLine("$GPGGA", Match::kPrefix));
  const int station = FeedCapture();
  char stationField[8];
  std::snprintf(stationField, sizeof stationField, "%04d", station);

  std::optional<std::string> sbas;
  int fixedEpochs = 0;
  const auto epochs = Collect(60, [&](const std::vector<std::string>& f) {
    if (f[0] == "$PQRVR" && f[1] == "SBA") sbas = f.size() > 3 ? f[3] : "";
    if (f[0] == "$GPGGA" && f.size() > 6 && f[6] == "4") ++fixedEpochs;
    return fixedEpochs >= 2 && sbas.has_value();
  });
  ASSERT_GE(fixedEpochs, 2) << "no RTK fixed epochs";
  ASSERT_TRUE(sbas.has_value()) << "no SBA,DAT";
  EXPECT_EQ(*sbas, "42");

  std::vector<std::string> qualities;
  int checkedGrs = 0, checkedGst = 0;
  for (const auto& [time, lines] : epochs) {
    const auto gga = std::find_if(lines.begin(), lines.end(), [](const auto& f) { return f[0] == "$GPGGA"; });
    const bool whole = std::any_of(lines.begin(), lines.end(), [](const auto& f) { return f[0].ends_with("GST"); });
    if (time.empty() || gga == lines.end() || !whole) continue;  // the last epoch may be cut short
    const std::vector<std::string>& g = *gga;
    ASSERT_EQ(g.size(), 15u);
    const std::string& quality = g[6];
    if (qualities.empty() || qualities.back() != quality) qualities.push_back(quality);
    const int mode = std::stoi(quality);
    const sim::EpochRecord epoch = EpochOf(time);
    if (mode == 2 || mode == 4 || mode == 5) {
      EXPECT_EQ(g[14], stationField) << time;
      ASSERT_FALSE(g[13].empty()) << time;
      const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - fed_).count();
      EXPECT_GE(std::stoi(g[13]), 0);
      EXPECT_LE(std::stoi(g[13]), since + 1) << time;
    } else {
      EXPECT_EQ(g[13], "");
      EXPECT_EQ(g[14], "");
    }
    if (mode == 4) {
      // Within centimetres of the station: the altitude (no geoid) to 3 decimals.
      EXPECT_NEAR(std::stod(g[9]), sim::EcefToGeodetic(epoch.station).height, 0.05) << time;
    }
    // GRS: one sentence per system, GPS first, each the residuals of its used satellites.
    std::vector<std::vector<std::string>> grs;
    for (const auto& f : lines) {
      if (f[0].ends_with("GRS")) grs.push_back(f);
    }
    const std::vector<double> expected[2] = {ModelResiduals(epoch, sim::GnssSystem::Gps, mode),
                                             ModelResiduals(epoch, sim::GnssSystem::Glonass, mode)};
    size_t next = 0;
    for (const std::vector<double>& residuals : expected) {
      if (residuals.empty()) continue;
      ASSERT_LT(next, grs.size()) << time;
      const std::vector<std::string>& r = grs[next++];
      ASSERT_EQ(r.size(), 15u);
      EXPECT_EQ(r[2], "1");
      for (size_t i = 0; i < 12; ++i) {
        if (i >= residuals.size()) {
          EXPECT_EQ(r[3 + i], "") << time;
          continue;
        }
        ASSERT_FALSE(r[3 + i].empty()) << time << " residual " << i;
        EXPECT_NEAR(std::stod(r[3 + i]), residuals[i], 0.016) << time << " residual " << i;
      }
      ++checkedGrs;
    }
    // GST: the deviations of the model and their error ellipse, worked out here.
    for (const auto& f : lines) {
      if (!f[0].ends_with("GST")) continue;
      ASSERT_EQ(f.size(), 9u);
      const Sigmas s = ModelSigmas(epoch, mode);
      const double tolerance = SigmaTolerance(s);
      EXPECT_NEAR(std::stod(f[6]), s.n, tolerance) << time;
      EXPECT_NEAR(std::stod(f[7]), s.e, tolerance) << time;
      EXPECT_NEAR(std::stod(f[8]), s.u, tolerance) << time;
      const double a2 = s.e * s.e, b2 = s.n * s.n;
      const double cov = sim::kelp::kNorthEastCorrelation * s.n * s.e;
      const double d = std::sqrt((a2 - b2) * (a2 - b2) + 4 * cov * cov);
      const double major = std::sqrt((a2 + b2 + d) / 2), minor = std::sqrt(std::max(0.0, (a2 + b2 - d) / 2));
      double orientation = (a2 > b2 ? std::atan2(major * major - b2, cov) : std::atan2(cov, major * major - a2)) *
                           kDegrees;
      if (orientation < 0) orientation += 180.0;
      const double pdop = std::round(epoch.pvt.pdop * 10.0) / 10.0;  // as the board's 0.1 field carries it
      EXPECT_NEAR(std::stod(f[2]), std::sqrt(s.n * s.n + s.e * s.e + s.u * s.u) / pdop, tolerance) << time;
      EXPECT_NEAR(std::stod(f[3]), major, tolerance) << time;
      EXPECT_NEAR(std::stod(f[4]), minor, tolerance) << time;
      EXPECT_NEAR(std::stod(f[5]), orientation, 1.5) << time;
      EXPECT_GT(std::stod(f[2]), 0.0);
      ++checkedGst;
    }
  }
  EXPECT_GT(checkedGrs, 0);
  EXPECT_GT(checkedGst, 0);
  // Differential, RTK float, RTK fixed, in that order, after any epochs
  // from before the corrections arrived.
  while (!qualities.empty() && (qualities.front() == "0" || qualities.front() == "1")) qualities.erase(qualities.begin());
  const std::vector<std::string> expected = {"2", "5", "4"};
  EXPECT_EQ(qualities, expected);
}

// Without heading, each corrected epoch's VEC and DCR print the vector from
// the capture's station (moved here far off the scenario's antenna, so that
// every component counts) to the rover, DPO the same vector in the station's
// north, east and up with the epoch's motion and dilutions; stand-alone
// epochs before the corrections print none.
TEST_F(Tq5RoverSolutionTest, CorrectedRoverPrintsTheVectorFromTheStation) {
  Start();
  if (HasFatalFailure()) return;
  SwitchOn({"$PQRVS,NME,VEC,A,ON,1", "$PQRVS,NME,DCR,A,ON,1", "$PQRVS,NME,DPO,A,ON,1"});
  // Stand-alone, before the corrections: no vector, and DPO's motion and
  // dilutions need one.
  const auto before = portA_.Channel().WaitLine("$PQRVR,DPO", Match::kPrefix);
  ASSERT_TRUE(before.has_value());
  const std::vector<std::string> first = SentenceFields(*before);
  ASSERT_EQ(first.size(), 18u) << *before;
  EXPECT_EQ(first[2], "0") << *before;
  EXPECT_EQ(first[6] + first[8], "NE") << *before;
  for (size_t i : {5, 7, 9, 10, 11, 12, 13, 14, 15, 16}) EXPECT_EQ(first[i], "") << *before << " field " << i;
  sim::Geodetic moved = sim::EcefToGeodetic(sim::kScenarioStation);
  moved.latitude += 2345.6789 / 6378137.0;  // some 2.3 km north, 1.2 km west, 12 m up
  moved.longitude -= 1234.5678 / 6378137.0 / std::cos(moved.latitude);
  moved.height += 12.3456;
  sim::Vec3 station = sim::GeodeticToEcef(moved);
  for (double& c : station) c = std::round(c * 10000.0) / 10000.0;  // as the station message carries it
  FeedCapture(std::nullopt, station);
  const sim::Geodetic reference = sim::EcefToGeodetic(station);

  int fixedEpochs = 0;
  const auto epochs = Collect(60, [&](const std::vector<std::string>& f) {
    fixedEpochs += f[0] == "$PQRVR" && f[1] == "DPO" && f.size() > 2 && f[2] == "3" ? 1 : 0;
    return fixedEpochs >= 3;
  });
  ASSERT_GE(fixedEpochs, 3) << "no RTK fixed epochs";

  // The board's mode of a proprietary mode digit.
  const std::map<std::string, int> modes = {{"1", 2}, {"2", 5}, {"3", 4}};
  std::set<std::string> checkedModes;
  std::optional<std::array<double, 3>> lastFixed;  // north, east, up of the last fixed epoch's vector
  for (const auto& epochLines : epochs) {
    const std::string& time = epochLines.first;
    const std::vector<std::vector<std::string>>& lines = epochLines.second;
    const auto line = [&lines](const char* name) {
      const auto it = std::find_if(lines.begin(), lines.end(),
                                   [name](const auto& f) { return f[0] == "$PQRVR" && f[1] == name; });
      return it != lines.end() ? *it : std::vector<std::string>{};
    };
    const std::vector<std::string> vec = line("VEC"), dcr = line("DCR"), dpo = line("DPO");
    if (time.empty() || vec.empty() || dcr.empty() || dpo.empty()) continue;  // an epoch cut short
    ASSERT_EQ(vec.size(), 15u) << time;
    ASSERT_EQ(dcr.size(), 18u) << time;
    ASSERT_EQ(dpo.size(), 18u) << time;
    EXPECT_EQ(dpo[6] + dpo[8], "NE") << time;
    if (vec[2] == "0") {
      EXPECT_EQ(vec[5] + vec[6] + vec[7] + dcr[5] + dcr[6] + dcr[7] + dpo[5] + dpo[7] + dpo[9], "") << time;
      continue;
    }
    ASSERT_TRUE(modes.contains(vec[2])) << time << " mode " << vec[2];
    EXPECT_EQ(dcr[2], vec[2]) << time;
    EXPECT_EQ(dpo[2], vec[2]) << time;
    checkedModes.insert(vec[2]);
    const int mode = modes.at(vec[2]);
    // The rover: the scenario's antenna with the solution's error of the mode.
    const sim::EpochRecord epoch = EpochOf(time);
    const double scale = sim::kelp::ModelOf(static_cast<uint8_t>(mode)).positionScale;
    double d[3];
    for (size_t i = 0; i < 3; ++i) {
      d[i] = epoch.station[i] + (epoch.pvt.position[i] - epoch.station[i]) * scale - station[i];
    }
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_FALSE(vec[5 + i].empty()) << time;
      EXPECT_NEAR(std::stod(vec[5 + i]), d[i], 0.01) << time << " VEC " << i;
      ASSERT_FALSE(dcr[5 + i].empty()) << time;
      EXPECT_NEAR(std::stod(dcr[5 + i]), d[i], 0.01) << time << " DCR " << i;
    }
    const std::array<double, 3> neu = NorthEastUp(d, reference.latitude, reference.longitude);
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_FALSE(dpo[5 + 2 * i].empty()) << time;
      EXPECT_NEAR(std::stod(dpo[5 + 2 * i]), neu[i], 0.01) << time << " DPO " << i;
    }
    if (mode == 4) lastFixed = neu;
    // Motion: the epoch's velocity at the rover; the course is 0 at a
    // standstill (up to 0.1 m/s), and taken at a speed well above it.
    const sim::Geodetic rover = sim::EcefToGeodetic(epoch.station);
    const std::array<double, 3> v = NorthEastUp(epoch.pvt.velocity.data(), rover.latitude, rover.longitude);
    const double speed = std::hypot(v[0], v[1]);
    ASSERT_FALSE(dpo[10].empty() || dpo[11].empty() || dpo[12].empty()) << time;
    if (speed < 0.04) {
      EXPECT_EQ(dpo[10], "0.0") << time;
    } else if (speed > 0.11) {
      double course = std::atan2(v[1], v[0]) * kDegrees;
      if (course < 0) course += 360.0;
      EXPECT_NEAR(std::remainder(std::stod(dpo[10]) - course, 360.0), 0.0, 0.06 + 0.0003 / speed * kDegrees) << time;
    }
    EXPECT_NEAR(std::stod(dpo[11]), speed * 3600.0 / 1852.0, 0.051) << time;
    EXPECT_NEAR(std::stod(dpo[12]), v[2] * 10.0, 0.051) << time;
    // Dilutions as the board's 0.1 fields carry them; VDOP from PDOP and HDOP.
    const double pdop = std::round(epoch.pvt.pdop * 10.0) / 10.0, hdop = std::round(epoch.pvt.hdop * 10.0) / 10.0;
    const double dops[4] = {pdop, hdop, std::sqrt(pdop * pdop - hdop * hdop), std::round(epoch.pvt.tdop * 10.0) / 10.0};
    for (size_t i = 0; i < 4; ++i) {
      ASSERT_FALSE(dpo[13 + i].empty()) << time;
      EXPECT_NEAR(std::stod(dpo[13 + i]), dops[i], 0.051) << time << " DOP " << i;
    }
  }
  EXPECT_TRUE(checkedModes.contains("3")) << "no RTK fixed epoch checked";
  EXPECT_TRUE(checkedModes.contains("2")) << "no RTK float epoch checked";
  // On request, RTK fixed: HDT gives the heading of the baseline from the
  // station (the rover's noise turns a 2.6 km baseline by far less than the
  // 0.01 degree its field shows).
  ASSERT_TRUE(lastFixed.has_value());
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,HDT"));
  const auto hdt = portA_.Channel().WaitLine("$GPHDT,", Match::kPrefix);
  ASSERT_TRUE(hdt.has_value());
  const std::vector<std::string> h = SentenceFields(*hdt);
  ASSERT_GE(h.size(), 3u) << *hdt;
  ASSERT_FALSE(h[1].empty()) << *hdt;
  const double heading = std::atan2((*lastFixed)[1], (*lastFixed)[0]) * kDegrees;
  EXPECT_NEAR(std::remainder(std::stod(h[1]) - heading, 360.0), 0.0, 0.02) << *hdt;
}

// Without heading, a rover in RTK fixed with the vector from its station:
// scheduled HDT and ATT at 1 s come with every epoch, after its GGA, with
// the heading and pitch of that vector as the board reports them, ATT with
// the epoch's GPS time and the board's RMS figures.
TEST_F(Tq5RoverSolutionTest, ScheduledAttitudeAndHeadingComeEverySecondInRtkFixed) {
  Start();
  if (HasFatalFailure()) return;
  SwitchOn({"$PQRVS,NME,GGA,A,ON,1", "$PQRVS,NME,HDT,A,ON,1", "$PQRVS,NME,ATT,A,ON,1"});
  const sim::Vec3 station = MovedStation();
  FeedCapture(std::nullopt, station);
  const sim::Geodetic reference = sim::EcefToGeodetic(station);

  const std::vector<FixedEpoch> epochs = CollectFixedEpochs(5);
  ASSERT_GE(epochs.size(), 5u) << "no five RTK fixed epochs";
  const sim::kelp::FixModel model = sim::kelp::ModelOf(sim::kelp::kModeFixed);
  double previous = -1.0;
  for (const FixedEpoch& fixed : epochs) {
    const std::string& time = fixed.time;
    ASSERT_EQ(fixed.hdt.size(), 1u) << time;
    ASSERT_EQ(fixed.att.size(), 1u) << time;
    const std::vector<std::string>& h = fixed.hdt[0];
    const std::vector<std::string>& a = fixed.att[0];
    ASSERT_EQ(h.size(), 3u) << time;
    ASSERT_EQ(a.size(), 9u) << time;
    // The vector from the station to the rover as the simulator reports it,
    // in the station's north, east and up.
    const sim::EpochRecord epoch = EpochOf(time);
    double d[3];
    for (size_t i = 0; i < 3; ++i) {
      d[i] = epoch.station[i] + (epoch.pvt.position[i] - epoch.station[i]) * model.positionScale - station[i];
    }
    const std::array<double, 3> neu = NorthEastUp(d, reference.latitude, reference.longitude);
    double heading = std::atan2(neu[1], neu[0]) * kDegrees;
    if (heading < 0.0) heading += 360.0;
    const double pitch = std::atan2(neu[2], std::hypot(neu[0], neu[1])) * kDegrees;
    ASSERT_FALSE(h[1].empty()) << time;
    EXPECT_NEAR(std::remainder(std::stod(h[1]) - heading, 360.0), 0.0, 0.02) << time;
    EXPECT_EQ(h[2], "T");
    // ATT: the record's GPS time, heading, pitch, roll, MRMS, BRMS and the
    // reset flag.
    const double gpsTime = TimeOfSentence(time).m_seconds;
    ASSERT_FALSE(a[2].empty()) << time;
    EXPECT_NEAR(std::stod(a[2]), gpsTime, 0.006) << time;
    if (previous >= 0.0) {
      EXPECT_NEAR(std::stod(a[2]) - previous, 1.0, 0.006) << time;
    }
    previous = std::stod(a[2]);
    EXPECT_EQ(a[3], h[1]) << time;
    ASSERT_FALSE(a[4].empty()) << time;
    EXPECT_NEAR(std::stod(a[4]), pitch, 0.02) << time;
    EXPECT_EQ(a[5], "0.00") << time;
    EXPECT_EQ(a[6], "0.004") << time;
    EXPECT_EQ(a[7], "0.008") << time;
    EXPECT_EQ(a[8], "0") << time;
  }
}

// A board that sends its vector without an attitude (the simulator's
// "output PVT noattitude"): in RTK fixed the scheduled HDT and ATT still
// come every second, but with no heading, pitch or roll, as HDT asked on
// demand; VEC shows that the vector came.
TEST_F(Tq5RoverSolutionTest, ABoardWithoutAnAttitudeGivesNoHeading) {
  const fs::path script = root_ / "board.script";
  ASSERT_TRUE(WriteFileText(script, "output PVT noattitude\n"));
  Start({"--script", script.string()});
  if (HasFatalFailure()) return;
  SwitchOn({"$PQRVS,NME,GGA,A,ON,1", "$PQRVS,NME,HDT,A,ON,1", "$PQRVS,NME,ATT,A,ON,1", "$PQRVS,NME,VEC,A,ON,1"});
  FeedCapture(std::nullopt, MovedStation());

  const std::vector<FixedEpoch> epochs = CollectFixedEpochs(3);
  ASSERT_GE(epochs.size(), 3u) << "no three RTK fixed epochs";
  for (const FixedEpoch& fixed : epochs) {
    const std::string& time = fixed.time;
    ASSERT_EQ(fixed.hdt.size(), 1u) << time;
    ASSERT_EQ(fixed.att.size(), 1u) << time;
    ASSERT_EQ(fixed.vec.size(), 1u) << time;
    EXPECT_EQ(fixed.hdt[0], (std::vector<std::string>{"$GPHDT", "", "T"})) << time;
    const std::vector<std::string>& a = fixed.att[0];
    ASSERT_EQ(a.size(), 9u) << time;
    EXPECT_NEAR(std::stod(a[2]), TimeOfSentence(time).m_seconds, 0.006) << time;
    for (size_t i = 3; i < 9; ++i) EXPECT_EQ(a[i], "") << time << " field " << i;
    const std::vector<std::string>& v = fixed.vec[0];
    ASSERT_EQ(v.size(), 15u) << time;
    EXPECT_EQ(v[2], "3") << time;
    EXPECT_FALSE(v[5].empty() || v[6].empty() || v[7].empty()) << time;
  }
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,HDT"));
  EXPECT_EQ(portA_.Channel().WaitLine("$GPHDT,", Match::kPrefix).value_or("<no HDT>"), "$GPHDT,,T*1B");
}

// Heading mode: HDT gives the heading of the scenario's antenna baseline;
// RRE the residuals and the errors of the model; VEC its deviations,
// correlation and the station; DCR the epoch's clock, velocity and dilutions.
// The vector fields of VEC, DCR and DPO stay empty, and with them DPO's
// motion and dilutions: heading mode suppresses the vector.
// The capture goes in with its station ID changed (its own is 0).
TEST_F(Tq5RoverSolutionTest, HeadingModeCarriesTheAttitudeAndTheValues) {
  Start();
  if (HasFatalFailure()) return;
  SwitchOn({"$PQRVS,CPD,ARR,MOD,ON", "$PQRVS,NME,GGA,A,ON,1", "$PQRVS,NME,HDT,A,ON,1", "$PQRVS,NME,RRE,A,ON,1", "$PQRVS,NME,VEC,A,ON,1",
            "$PQRVS,NME,DCR,A,ON,1", "$PQRVS,NME,DPO,A,ON,1"});
  // The capture's station is 0; another one shows that the station is the one received.
  const int station = FeedCapture(2817);
  ASSERT_EQ(station, 2817);
  char stationField[8];
  std::snprintf(stationField, sizeof stationField, "%04d", station);

  // The epoch's lines come in kind order: GGA first, then HDT, and the
  // proprietary sentences; RRE and HDT carry no time of their own.
  std::string lastTime;
  int fixed = 0;
  std::vector<std::vector<std::string>> hdt, rre;
  std::vector<std::pair<std::string, std::vector<std::string>>> vec, dcr, dpo;
  std::map<std::string, int> modeAt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fixed < 3 && std::chrono::steady_clock::now() < deadline) {
    const auto line = portA_.Channel().ReadLine(Millis{3000});
    if (!line) continue;
    const std::vector<std::string> f = SentenceFields(*line);
    if (f[0] == "$GPGGA" && f.size() == 15) {
      lastTime = f[1];
      modeAt[lastTime] = f[6].empty() ? 0 : std::stoi(f[6]);
      fixed += f[6] == "4" ? 1 : 0;
    } else if (fixed > 0 && f[0].ends_with("HDT")) {
      hdt.push_back(f);
    } else if (fixed > 0 && f[0] == "$PQRVR" && f[1] == "RRE") {
      rre.push_back(f);
      rre.back().push_back(lastTime);
    } else if (fixed > 0 && f[0] == "$PQRVR" && f[1] == "VEC") {
      vec.emplace_back(lastTime, f);
    } else if (fixed > 0 && f[0] == "$PQRVR" && f[1] == "DCR") {
      dcr.emplace_back(lastTime, f);
    } else if (fixed > 0 && f[0] == "$PQRVR" && f[1] == "DPO") {
      dpo.emplace_back(lastTime, f);
    }
  }
  ASSERT_GE(fixed, 3) << "no RTK fixed epochs";
  ASSERT_FALSE(hdt.empty());
  ASSERT_FALSE(rre.empty());
  ASSERT_FALSE(vec.empty());
  ASSERT_FALSE(dcr.empty());
  ASSERT_FALSE(dpo.empty());

  const double e = sim::kScenarioAntennaBaseline[0], n = sim::kScenarioAntennaBaseline[1];
  char heading[16];
  std::snprintf(heading, sizeof heading, "%.2f", std::atan2(e, n) * kDegrees);
  for (const auto& f : hdt) {
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[1], heading);
    EXPECT_EQ(f[2], "T");
  }
  for (const auto& f : rre) {
    const std::string& time = f.back();
    const sim::EpochRecord epoch = EpochOf(time);
    const int mode = modeAt[time];
    std::map<int, double> residuals;  // by the board's number: GLONASS from 65
    for (sim::GnssSystem system : {sim::GnssSystem::Gps, sim::GnssSystem::Glonass}) {
      std::vector<int> numbers;
      for (int i = 0; i < epoch.satelliteCount; ++i) {
        const sim::EpochSatellite& s = epoch.satellites[static_cast<size_t>(i)];
        if (s.used && s.sat.system == system) numbers.push_back(s.sat.number);
      }
      std::sort(numbers.begin(), numbers.end());
      const std::vector<double> model = ModelResiduals(epoch, system, mode);
      for (size_t i = 0; i < numbers.size(); ++i) {
        residuals[numbers[i] + (system == sim::GnssSystem::Glonass ? 64 : 0)] = model[i];
      }
    }
    ASSERT_EQ(std::stoul(f[2]), residuals.size()) << time;
    ASSERT_EQ(f.size(), 3 + 2 * residuals.size() + 2 + 1) << time;
    for (size_t i = 0; i < residuals.size(); ++i) {
      const int number = std::stoi(f[3 + 2 * i]);
      ASSERT_TRUE(residuals.contains(number)) << time << " satellite " << number;
      EXPECT_NEAR(std::stod(f[4 + 2 * i]), residuals[number], 0.016) << time << " satellite " << number;
    }
    const Sigmas s = ModelSigmas(epoch, mode);
    const size_t errors = 3 + 2 * residuals.size();
    EXPECT_NEAR(std::stod(f[errors]), std::hypot(s.n, s.e), SigmaTolerance(s) + 0.005) << time;
    EXPECT_NEAR(std::stod(f[errors + 1]), s.u, SigmaTolerance(s) + 0.005) << time;
  }
  for (const auto& [time, f] : vec) {
    ASSERT_EQ(f.size(), 15u);
    const Sigmas s = ModelSigmas(EpochOf(time), modeAt[time]);
    EXPECT_EQ(f[5] + f[6] + f[7], "") << "heading mode shows no vector";
    EXPECT_NEAR(std::stod(f[8]), s.n, SigmaTolerance(s)) << time;
    EXPECT_NEAR(std::stod(f[9]), s.e, SigmaTolerance(s)) << time;
    EXPECT_NEAR(std::stod(f[10]), s.u, SigmaTolerance(s)) << time;
    EXPECT_EQ(f[11], "0.250000");
    EXPECT_EQ(f[12], "0.000000");
    EXPECT_EQ(f[13], "0.000000");
    EXPECT_EQ(f[14], stationField);
  }
  for (const auto& [time, f] : dcr) {
    ASSERT_EQ(f.size(), 18u);
    const sim::EpochRecord epoch = EpochOf(time);
    EXPECT_EQ(f[5] + f[6] + f[7], "") << "heading mode shows no vector";
    EXPECT_NEAR(std::stod(f[8]), epoch.pvt.clockBias * 299792458.0, 0.0011) << time;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(std::stod(f[9 + i]), epoch.pvt.velocity[i], 0.0011) << time;
    EXPECT_NEAR(std::stod(f[12]), epoch.pvt.clockDrift * 299792458.0, 0.0011) << time;
    EXPECT_NEAR(std::stod(f[13]), epoch.pvt.pdop, 0.051) << time;
    EXPECT_NEAR(std::stod(f[14]), epoch.pvt.hdop, 0.051) << time;
  }
  for (const auto& [time, f] : dpo) {
    ASSERT_EQ(f.size(), 18u);
    EXPECT_EQ(f[2], "3") << time;
    EXPECT_EQ(f[6] + f[8], "NE") << time;
    for (size_t i : {5, 7, 9, 10, 11, 12, 13, 14, 15, 16}) EXPECT_EQ(f[i], "") << time << " field " << i;
  }
}

// Heading mode: each epoch also brings the second antenna's view (system 6,
// the used GPS satellites with their signal cells). Its satellites are the
// first antenna's: GSV lists every satellite once in its series and GSA each
// used one once.
TEST_F(Tq5RoverSolutionTest, SecondAntennaViewListsNoSatelliteTwice) {
  Start();
  if (HasFatalFailure()) return;
  SwitchOn({"$PQRVS,CPD,ARR,MOD,ON"});
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVS,CP2,MOD,HED", Match::kPrefix));
  SwitchOn({"$PQRVS,NME,HDT,A,ON,1", "$PQRVS,NME,GSA,A,ON,1", "$PQRVS,NME,GSV,A,ON,1"});
  int headings = 0, series = 0, gsa = 0;
  std::map<std::string, std::vector<std::string>> view;  // talker -> satellites of the series so far
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((headings < 4 || series < 8) && std::chrono::steady_clock::now() < deadline) {
    const auto line = portA_.Channel().ReadLine(Millis{3000});
    if (!line) continue;
    const std::vector<std::string> f = SentenceFields(*line);
    if (f[0].ends_with("HDT")) {
      // An attitude epoch: the second antenna's view came with it.
      headings += f.size() == 3 && !f[1].empty() ? 1 : 0;
    } else if (headings > 0 && f[0].ends_with("GSV") && f.size() >= 4) {
      const int m = std::stoi(f[1]), k = std::stoi(f[2]), n = std::stoi(f[3]);
      std::vector<std::string>& sats = view[f[0]];
      if (k == 1) sats.clear();
      for (size_t i = 4; i + 3 < f.size(); i += 4) sats.push_back(f[i]);
      if (k != m) continue;
      ++series;
      EXPECT_EQ(sats.size(), static_cast<size_t>(n)) << *line;
      EXPECT_EQ(std::set<std::string>(sats.begin(), sats.end()).size(), sats.size()) << "a satellite twice in " << f[0]
                                                                                     << ": " << testing::PrintToString(sats);
    } else if (headings > 0 && f[0].ends_with("GSA") && f.size() == 18u) {
      ++gsa;
      std::vector<std::string> used;
      for (size_t i = 3; i < 15; ++i) {
        if (!f[i].empty()) used.push_back(f[i]);
      }
      EXPECT_FALSE(used.empty()) << *line;
      EXPECT_EQ(std::set<std::string>(used.begin(), used.end()).size(), used.size()) << "a satellite twice: " << *line;
    }
  }
  ASSERT_GE(headings, 4) << "no attitude epochs";
  EXPECT_GE(series, 8);
  EXPECT_GE(gsa, 4);
}

}  // namespace
