// gpsd (Debian packages gpsd and gpsd-clients) reads tq5's NMEA output on
// port A: its TPV reports give a 3-D fix at the recording's station, its SKY
// reports list the simulator's satellites where the scenario puts them, and
// its log shows no sentence with a bad checksum.
//
// Port A is a socat pseudo-terminal pair, as ./scripts/run makes it: tq5 on
// <root>/dev/GPS5, the test (then gpsd, which never writes to it) on
// <root>/port-A.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "sim/board/BoardDataOutput.h"
#include "sim/kelp/KelpEncoder.h"
#include "sim/scenario/Rinex.h"
#include "sim/scenario/Scenario.h"
#include "tests/integration/harness/Harness.h"
#include "tests/interop/InteropTools.h"
#include "tests/support/Skip.h"

namespace {

using namespace harness;

using interop::kStation;
constexpr double kPi = 3.14159265358979323846;

// The full path of a program (the harness starts programs by path), or "".
std::string FindTool(const std::string& name) {
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

double DistanceFromStation(double latDeg, double lonDeg, double h) {
  const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f);
  const double lat = latDeg * kPi / 180.0, lon = lonDeg * kPi / 180.0;
  const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
  const double p[3] = {(n + h) * std::cos(lat) * std::cos(lon), (n + h) * std::cos(lat) * std::sin(lon),
                       (n * (1.0 - e2) + h) * std::sin(lat)};
  return std::sqrt(std::pow(p[0] - kStation[0], 2) + std::pow(p[1] - kStation[1], 2) + std::pow(p[2] - kStation[2], 2));
}

#if defined(OSTREL_TQ5)
struct GpsdSession {
  std::string reports;  // gpspipe -w
  std::string log;      // gpsd -D 3
  CGNSSTime end;        // GPS time when gpspipe ended
};

// Port A as a socat pseudo-terminal pair, the simulator and tq5 with
// `sentences` on at 1 s on port A; then gpsd alone on the port and gpspipe
// until it has `count` reports. Skips when a tool is missing.
void RunGpsd(const std::vector<std::string>& sentences, int count, GpsdSession& out) {
  const std::string gpsdPath = FindTool("gpsd"), gpspipe = FindTool("gpspipe"), socat = FindTool("socat");
  if (gpsdPath.empty()) OSTREL_SKIP_UNLESS_CI() << "gpsd is not installed (Debian package gpsd)";
  if (gpspipe.empty()) OSTREL_SKIP_UNLESS_CI() << "gpspipe is not installed (Debian package gpsd-clients)";
  if (socat.empty()) OSTREL_SKIP_UNLESS_CI() << "socat is not installed";
  TempRoot root;
  fs::create_directories(root / "dev");
  fs::create_directories(root / "run");
  Process line, boardSim, tq5, gpsd, pipe;
  ASSERT_TRUE(line.Start(socat, {"PTY,link=" + (root / "dev/GPS5").string() + ",raw,echo=0",
                                   "PTY,link=" + (root / "port-A").string() + ",raw,echo=0"},
                         root / "run/socat.out"));
  ASSERT_TRUE(WaitForPath(root / "dev/GPS5") && WaitForPath(root / "port-A"));
  ASSERT_TRUE(StartBoardSim(boardSim, root.Path())) << boardSim.Output();
  ASSERT_TRUE(harness::StartReceiver(tq5, OSTREL_TQ5, {"--root", root.Path().string()}, root / "run/tq5.out"));
  // tq5's first question to the board: its start (a minute at most, even
  // sanitized on a busy machine) is over.
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root.Path()), "$PQRVQ,RID", Match::kExact, Millis{60000}))
      << "tq5 never asked the board\n---- tq5\n" << tq5.Output() << "---- board\n"
      << ReadFileText(BoardLogPath(root.Path()));
  {
    LineChannel user;
    ASSERT_TRUE(user.Open(root / "port-A"));
    // Port A reads nothing before tq5 has opened it during its start-up.
    ASSERT_EQ(WaitUntilAnswering(user, tq5), "") << user.Seen();
    for (const std::string& name : sentences) {
      ASSERT_TRUE(user.SendLine("$PQRVS,NME," + name + ",A,ON,1"));
      ASSERT_TRUE(user.WaitLine("$PQRVR,ACK*32", Match::kExact, Millis{30000})) << name << "\n" << user.Seen();
    }
    // gpsd counts reports from its start: it starts once the sentences flow
    // (the board's first epochs come only after its start-up configuration).
    ASSERT_TRUE(user.WaitLine("$G", Match::kPrefix, Millis{60000})) << user.Seen();
  }  // the terminal closed: gpsd alone reads it
  const uint16_t port = FreeTcpPort();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(gpsd.Start(gpsdPath, {"-N", "-n", "-b", "-D", "3", "-S", std::to_string(port),
                                         (root / "port-A").string()},
                         root / "run/gpsd.err"));
  // gpspipe, once gpsd listens, until it has its reports (or is ended here).
  ASSERT_TRUE(WaitForFileLine(root / "run/gpsd.err", "gpsd:INFO: listening on port " + std::to_string(port),
                              Match::kExact, Millis{60000}))
      << ReadFileText(root / "run/gpsd.err");
  ASSERT_TRUE(pipe.Start(gpspipe, {"-w", "-n", std::to_string(count), "localhost:" + std::to_string(port)},
                         root / "run/gpspipe.out"));
  const auto status = pipe.WaitExit(Millis{60000});
  out.end = sim::GpsTimeFromUtcMs(platform::UtcNowMs());
  pipe.Stop();
  gpsd.Stop();
  tq5.Stop();
  boardSim.Stop();
  line.Stop();
  ASSERT_TRUE(status.has_value()) << "gpspipe did not end\n--- gpspipe:\n"
                                  << ReadFileText(root / "run/gpspipe.out") << "\n--- gpsd:\n"
                                  << ReadFileText(root / "run/gpsd.err") << "\n--- the service's log:\n"
                                  << ReadDailyLog(root.Path());
  out.reports = ReadFileText(root / "run/gpspipe.out");
  out.log = ReadFileText(root / "run/gpsd.err");
}
#endif

TEST(GpsdInterop, GpsdReadsPortA) {
#if !defined(OSTREL_TQ5)
  GTEST_SKIP() << "tq5 is not part of this build";
#else
  GpsdSession session;
  RunGpsd({"GGA", "GLL", "GNS", "RMC", "VTG", "ZDA", "DTM", "HDT", "POS"}, 20, session);
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string& reports = session.reports;
  const std::string& log = session.log;
  EXPECT_EQ(log.find("bad checksum"), std::string::npos) << log;
  const std::regex tpv(R"("class":"TPV".*"mode":(\d))");
  const std::regex lat(R"("lat":(-?[0-9.]+))"), lon(R"("lon":(-?[0-9.]+))");
  int fixes = 0;
  std::istringstream in(reports);
  for (std::string report; std::getline(in, report);) {
    std::smatch m, mLat, mLon;
    if (!std::regex_search(report, m, tpv) || m[1] != "3") continue;
    ASSERT_TRUE(std::regex_search(report, mLat, lat) && std::regex_search(report, mLon, lon)) << report;
    EXPECT_LT(DistanceFromStation(std::stod(mLat[1]), std::stod(mLon[1]), 1003.86), 5.0) << report;
    ++fixes;
  }
  EXPECT_GT(fixes, 0) << reports << "\n" << log;
#endif
}

}  // namespace

namespace {

// The scenario as the simulator plays it: the recording moved to the present
// GPS week.
const sim::Scenario& PlayedScenario() {
  static const sim::Scenario scenario = [] {
    std::string obs, nav;
    EXPECT_TRUE(sim::LoadTextFile(OSTREL_TESTDATA "/rinex/legacy-gps-glo.obs", obs).ok);
    EXPECT_TRUE(sim::LoadTextFile(OSTREL_TESTDATA "/rinex/legacy-gps-glo.nav", nav).ok);
    sim::Scenario probe;
    sim::ScenarioOptions options;
    if (probe.LoadText(obs, nav).ok && probe.EpochCount() > 0) {
      options.anchorWeeks = sim::GpsTimeFromUtcMs(platform::UtcNowMs()).m_week - probe.FileEpoch(0).fileTime.m_week;
    }
    sim::Scenario s(options);
    EXPECT_TRUE(s.LoadText(obs, nav).ok);
    return s;
  }();
  return scenario;
}

// gpsd reads GSA, GSV and GST on port A: its SKY reports list the
// simulator's satellites where the scenario puts them, and GST reports come.
TEST(GpsdInterop, GpsdShowsTheSkyAndTheErrorEllipse) {
#if !defined(OSTREL_TQ5)
  GTEST_SKIP() << "tq5 is not part of this build";
#else
  GpsdSession session;
  RunGpsd({"GGA", "RMC", "GSA", "GSV", "GST"}, 30, session);
  if (IsSkipped() || HasFatalFailure()) return;
  const CGNSSTime now = session.end;
  const std::string& reports = session.reports;
  const std::string& log = session.log;
  EXPECT_EQ(log.find("bad checksum"), std::string::npos) << log;

  // gpsd builds its sky from a whole GSV cycle, which can end seconds before
  // the session's end is taken (later on a loaded machine): a satellite is
  // compared with the scenario's views of those seconds, the one nearest
  // its report.
  std::vector<std::unique_ptr<sim::EpochRecord>> views;
  for (int back = 0; back <= 10; ++back) {
    auto view = std::make_unique<sim::EpochRecord>();
    if (PlayedScenario().EpochAt(CGNSSTime(now.m_week, now.m_seconds - back), *view)) views.push_back(std::move(view));
  }
  ASSERT_FALSE(views.empty());
  const std::regex sky(R"("class":"SKY")"), gst(R"("class":"GST")");
  const std::regex gstFields(
      R"re("rms":([0-9.]+),"major":([0-9.]+),"minor":([0-9.]+),"orient":([0-9.]+),"lat":([0-9.]+),"lon":([0-9.]+),"alt":([0-9.]+))re");
  std::vector<double> lastGst;
  const std::regex satellite(
      R"re(\{"PRN":(\d+),"el":(-?[0-9.]+),"az":([0-9.]+),"ss":([0-9.]+),"used":(true|false)(?:,"gnssid":(\d+))?)re");
  int skies = 0, gsts = 0, checked = 0;
  // The simulator replays its recording in a loop by the clock, so a session
  // may span the loop's start: only the last sky report, the one nearest the
  // session's end, is compared with the scenario's view at that end.
  size_t lastSky = std::string::npos;
  for (size_t at = reports.find("\"class\":\"SKY\""); at != std::string::npos;
       at = reports.find("\"class\":\"SKY\"", at + 1)) {
    const size_t begin = reports.rfind('\n', at);
    const size_t line = begin == std::string::npos ? 0 : begin + 1;
    if (reports.find("\"satellites\"", line) < reports.find('\n', line)) lastSky = line;
  }
  std::istringstream in(reports);
  size_t lineStart = 0;
  for (std::string report; std::getline(in, report); lineStart += report.size() + 1) {
    if (std::regex_search(report, gst)) {
      ++gsts;
      // The board sends its accuracy block: the sentence carries the error
      // ellipse and the deviations of latitude, longitude and altitude, and
      // the ellipse is that of the same north-east covariance, so its axes'
      // squares add up to those of the two horizontal deviations.
      std::smatch g;
      ASSERT_TRUE(std::regex_search(report, g, gstFields)) << report;
      const double major = std::stod(g[2]), minor = std::stod(g[3]);
      const double lat = std::stod(g[5]), lon = std::stod(g[6]), alt = std::stod(g[7]);
      EXPECT_GT(std::stod(g[1]), 0.0) << report;
      EXPECT_GE(major, minor) << report;
      EXPECT_GT(minor, 0.0) << report;
      EXPECT_GT(alt, 0.0) << report;
      EXPECT_NEAR(major * major + minor * minor, lat * lat + lon * lon, 0.01 * (lat * lat + lon * lon) + 0.01)
          << report;
      lastGst = {lat, lon, alt};
      continue;
    }
    if (!std::regex_search(report, sky) || report.find("\"satellites\"") == std::string::npos) continue;
    ++skies;
    if (lineStart != lastSky) continue;
    int used = 0;
    for (auto it = std::sregex_iterator(report.begin(), report.end(), satellite); it != std::sregex_iterator(); ++it) {
      const std::smatch& m = *it;
      const int prn = std::stoi(m[1]);
      const bool glonass = prn >= 65 && prn <= 96;
      if (m[6].matched) {
        EXPECT_EQ(std::stoi(m[6]), glonass ? 6 : 0) << report;
      }
      const auto azimuthOff = [&](const sim::EpochSatellite& s) {
        const double d = std::fabs(std::stod(m[3]) - s.azimuth);
        return d > 180.0 ? 360.0 - d : d;
      };
      // How far the report is from a view: its larger miss, elevation or azimuth.
      const auto off = [&](const sim::EpochSatellite& s) {
        return std::max(azimuthOff(s), std::fabs(std::stod(m[2]) - s.elevation));
      };
      const sim::EpochSatellite* found = nullptr;
      for (const auto& view : views) {
        for (int i = 0; i < view->satelliteCount; ++i) {
          const sim::EpochSatellite& s = view->satellites[static_cast<size_t>(i)];
          const bool same = glonass ? s.sat.system == sim::GnssSystem::Glonass && s.sat.number + 64 == prn
                                    : s.sat.system == sim::GnssSystem::Gps && s.sat.number == prn;
          if (same && (found == nullptr || (s.hasOrbit && (!found->hasOrbit || off(s) < off(*found))))) {
            found = &s;
          }
        }
      }
      ASSERT_NE(found, nullptr) << "PRN " << prn << " is not in the scenario's view\n" << report;
      if (!found->hasOrbit) continue;
      EXPECT_NEAR(std::stod(m[2]), found->elevation, 1.2) << "PRN " << prn;
      const double daz = azimuthOff(*found);
      EXPECT_LT(daz, 1.2) << "PRN " << prn;
      EXPECT_GT(std::stod(m[4]), 0.0) << "PRN " << prn;
      EXPECT_EQ(m[5] == "true", found->used) << "PRN " << prn;
      used += m[5] == "true";
      ++checked;
    }
    EXPECT_GT(used, 0) << report;
  }
  EXPECT_GT(skies, 0) << reports << "\n" << log;
  EXPECT_GT(checked, 0) << reports;
  EXPECT_GT(gsts, 0) << reports;
  // The last deviations are the stand-alone fix's of the scenario's geometry
  // near the session's end: the simulator's error model on its DOPs.
  if (lastGst.size() == 3) {
    const sim::kelp::FixModel model = sim::kelp::ModelOf(1);
    bool matched = false;
    for (const auto& view : views) {
      const double n = model.uere * view->pvt.hdop * sim::kelp::kNorthShare;
      const double e = model.uere * view->pvt.hdop * sim::kelp::kEastShare;
      const double u = model.uere * view->pvt.vdop;
      const auto near = [](double got, double want) { return std::fabs(got - want) <= want / 100.0 + 0.002; };
      matched = matched || (near(lastGst[0], n) && near(lastGst[1], e) && near(lastGst[2], u));
    }
    EXPECT_TRUE(matched) << "lat " << lastGst[0] << " lon " << lastGst[1] << " alt " << lastGst[2];
  }
#endif
}

}  // namespace
