// Port P of a running tq5 on model 2 as NTRIP client of the test caster
// (in this process, on 127.0.0.1 at a free port): the caster set up from port
// A, the source table, the mount point and its query, the corrections
// arriving, and the stored connection coming back by itself after a restart;
// on the default model, port P keeping the caster a model 2 start gave it.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/caster/CasterSim.h"
#include "tests/integration/TcpPeer.h"
#include "tests/integration/harness/Captures.h"
#include "tests/integration/harness/Harness.h"
#include "tests/integration/harness/StoredConfiguration.h"

namespace {

using namespace harness;

std::string JoinedLines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

class Tq5NtripTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::cout << "---- tq5 output\n" << tq5_.Output() << "---- port A lines\n" << portA_.Channel().Seen()
                << "---- trace\n" << ReadDailyLog(root_.Path());
    }
  }
  void StartTq5(const std::vector<std::string>& extraArgs = {}) {
    std::vector<std::string> args = {"--root", root_.Path().string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // The casters are on the host's network; port I takes a port of its own there.
    ASSERT_TRUE(harness::OwnPortI(root_.Path()));
    ASSERT_TRUE(harness::StartReceiver(tq5_, OSTREL_TQ5, args, root_ / "run/tq5.out", harness::Network::kHost));
  }
  // Model 2, the board simulator and port A's line, then tq5 with the extra
  // arguments.
  void StartModelTwo(const std::vector<std::string>& extraArgs = {}) {
    std::error_code error;
    fs::create_directories(root_ / "device", error);
    ASSERT_TRUE(WriteFileText(root_ / "device/model", "2\n"));
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
    StartTq5(extraArgs);
  }
  void StopTq5() {
    ASSERT_TRUE(tq5_.Signal(SIGTERM));
    ASSERT_TRUE(tq5_.WaitExit(Millis{30000}).has_value());
  }
  // Waits (at most 15 s) until the caster has served `count` data clients.
  bool WaitDataClients(const sim::CasterSim& caster, uint32_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (caster.DataClients() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return caster.DataClients() >= count;
  }
  LineChannel& A() { return portA_.Channel(); }
  // A caster whose mount point sends the MSM7 capture, paced.
  static sim::CasterOptions PacedCorrections() {
    sim::CasterOptions options;
    options.dataFile = std::string(OSTREL_TESTDATA) + "/rtcm3/msm7-mixed.rtcm3";
    options.paceMs = 20;
    return options;
  }

  TempRoot root_;
  Process sim_;
  Process tq5_;
  PseudoTerminal portA_;
};

TEST_F(Tq5NtripTest, ClientOnPFetchesTheTableLogsInAndComesBackAfterARestart) {
  sim::CasterOptions options = PacedCorrections();
  options.password = "s3cr3t-ntrip";
  sim::CasterSim caster(options);
  ASSERT_TRUE(caster.Start(0));
  ASSERT_NO_FATAL_FAILURE(StartModelTwo());

  const std::string settings = "$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(caster.Port()) +
                               ",LGN,user,PWD,s3cr3t-ntrip,TYP,0,IPP,P";
  EXPECT_EQ(AskWhenUp(A(), settings, tq5_), "$PQRVR,ACK*32");
  ASSERT_TRUE(A().SendLine("$PQRVS,NTR,LOD,P"));
  EXPECT_EQ(A().ReadLine().value_or(""), "$PQRVR,ACK*32");
  EXPECT_TRUE(A().WaitLine("$PQRVR,NTR,OK*1B").has_value());
  ASSERT_TRUE(A().SendLine("$PQRVQ,NTR,TBL,P"));
  EXPECT_TRUE(A().WaitLine("$PQRVR,NTR,TBL").has_value());
  EXPECT_TRUE(A().WaitLine("STR;MP1;MP1;", Match::kPrefix).has_value());
  EXPECT_TRUE(A().WaitLine("ENDSOURCETABLE").has_value());
  ASSERT_TRUE(A().SendLine("$PQRVS,NTR,MTP,MP1,P"));
  EXPECT_EQ(A().ReadLine().value_or(""), "$PQRVR,ACK*32");
  EXPECT_TRUE(A().WaitLine("$PQRVR,NTR,OK*1B").has_value());
  ASSERT_TRUE(A().SendLine("$PQRVQ,NTR,MTP,P"));
  EXPECT_TRUE(A().WaitLine("$PQRVR,NTR,MTP,MP1*56").has_value());
  EXPECT_TRUE(WaitDataClients(caster, 1));
  ASSERT_TRUE(A().SendLine("$PQRVQ,NTR,P"));
  EXPECT_TRUE(A().WaitLine("$PQRVR,NTR,ADD=127.0.0.1,PRT=" + std::to_string(caster.Port()) +
                               ",LGN=user,PWD=########,TYP=0,IPP=P*",
                           Match::kPrefix)
                  .has_value());

  // The stored connection comes back by itself after a restart.
  StopTq5();
  StartTq5();
  EXPECT_TRUE(WaitDataClients(caster, 2));
  StopTq5();

  // The password is in the configuration files only.
  for (const auto& entry : fs::recursive_directory_iterator(root_.Path())) {
    if (!entry.is_regular_file() || entry.path().string().find("Config") != std::string::npos) continue;
    EXPECT_EQ(ReadFileText(entry.path()).find("s3cr3t"), std::string::npos) << entry.path();
  }
}

// On the default model (3) the IPP pair is refused and the sentence changes
// nothing; a start on model 2 gives port P its caster and makes it the last
// port, which the default model keeps: a sentence without IPP then sets P,
// whose table and mount point work. A table request that fails leaves the
// port without a table: its query answers the empty table block of its own,
// without the "$PQRVR,NTR,TBL" line before it and without an answer after it.
TEST_F(Tq5NtripTest, OnTheDefaultModelPortPKeepsTheCasterAModelTwoStartGaveIt) {
  sim::CasterSim caster(PacedCorrections());
  ASSERT_TRUE(caster.Start(0));
  ASSERT_NO_FATAL_FAILURE(StartModelTwo());
  const std::string port = std::to_string(caster.Port());
  ASSERT_EQ(AskWhenUp(A(), "$PQRVQ,RID", tq5_).rfind("$PQRVR,RID,VD,", 0), 0u);
  ASSERT_TRUE(A().SendLine("$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + port + ",LGN,user,PWD,wrong,TYP,0,IPP,P"));
  EXPECT_EQ(A().ReadLine().value_or(""), "$PQRVR,ACK*32");
  StopTq5();

  ASSERT_TRUE(WriteFileText(root_ / "device/model", "3\n"));
  StartTq5();
  ASSERT_EQ(AskWhenUp(A(), "$PQRVQ,RID", tq5_).rfind("$PQRVR,RID,LV,", 0), 0u);
  ASSERT_TRUE(A().SendLine("$PQRVS,NTR,PAR,ADD,127.0.0.9,PRT,2100,IPP,P"));
  EXPECT_TRUE(A().WaitLine("$PQRVR,NAK*3F").has_value());
  ASSERT_TRUE(A().SendLine("$PQRVQ,NTR,P"));
  EXPECT_TRUE(A().WaitLine("$PQRVR,NTR,ADD=127.0.0.1,PRT=" + port + ",LGN=user,PWD=########,TYP=0*", Match::kPrefix)
                  .has_value());
  // No IPP: the last port, P.
  ASSERT_TRUE(A().SendLine("$PQRVS,NTR,PAR,LGN,user,PWD,pass"));
  EXPECT_TRUE(A().WaitLine("$PQRVR,ACK*32").has_value());
  ASSERT_TRUE(A().SendLine("$PQRVQ,NTR"));
  EXPECT_TRUE(A().WaitLine("$PQRVR,NTR,ADD=127.0.0.1,PRT=" + port + ",LGN=user,PWD=########,TYP=0*", Match::kPrefix)
                  .has_value());
  ASSERT_TRUE(A().SendLine("$PQRVQ,NTR,E"));
  EXPECT_TRUE(A().WaitLine("$PQRVR,NTR,ADD=0.0.0.0,PRT=2100,LGN=,PWD=,TYP=0*", Match::kPrefix).has_value());

  // Port Q has no caster.
  ASSERT_TRUE(A().SendLine("$PQRVS,NTR,LOD,Q"));
  EXPECT_TRUE(A().WaitLine("$PQRVR,ACK*32").has_value());
  EXPECT_TRUE(A().WaitLine("$PQRVR,NTR,FAIL*", Match::kPrefix).has_value());
  ASSERT_TRUE(A().SendLine("$PQRVQ,NTR,TBL,Q"));
  for (const char* line : {"SOURCETABLE 200 OK", "Server: NTRIP NtripCaster 0.1.5/1.0", "Content-Type: text/plain",
                           "Content-Length: 0", "ENDSOURCETABLE"}) {
    EXPECT_EQ(A().ReadLine().value_or("<nothing>"), line);
  }
  ASSERT_TRUE(A().SendLine("$PQRVQ,NTR,MTP,Q"));
  EXPECT_EQ(A().ReadLine().value_or("<nothing>"), "$PQRVR,NTR,MTP,OFF*35");

  // Port P fetches its table and logs in to the mount point.
  ASSERT_TRUE(A().SendLine("$PQRVS,NTR,LOD,P"));
  EXPECT_EQ(A().ReadLine().value_or(""), "$PQRVR,ACK*32");
  EXPECT_TRUE(A().WaitLine("$PQRVR,NTR,OK*1B").has_value());
  ASSERT_TRUE(A().SendLine("$PQRVQ,NTR,TBL,P"));
  EXPECT_EQ(A().ReadLine().value_or(""), "$PQRVR,NTR,TBL");
  EXPECT_TRUE(A().WaitLine("STR;MP1;MP1;", Match::kPrefix).has_value());
  EXPECT_TRUE(A().WaitLine("ENDSOURCETABLE").has_value());
  ASSERT_TRUE(A().SendLine("$PQRVS,NTR,MTP,MP1,P"));
  EXPECT_TRUE(A().WaitLine("$PQRVR,NTR,OK*1B").has_value());
  EXPECT_TRUE(WaitDataClients(caster, 1));
  StopTq5();
}

// A mount point that sends nothing: the minute's link check prints its test
// of the connection, and the modem watchdog (one minute) its alarm line, on
// tq5's standard output. tq5's clock runs 10 times faster.
TEST_F(Tq5NtripTest, ASilentLinkIsTestedAndWatchedOnStandardOutput) {
  sim::CasterOptions options;  // no data file and no server: the mount point stays silent
  sim::CasterSim caster(options);
  ASSERT_TRUE(caster.Start(0));
  ASSERT_NO_FATAL_FAILURE(StartModelTwo({"--clock-speed", "10"}));
  EXPECT_EQ(AskWhenUp(A(), "$PQRVS,MWD,1", tq5_), "$PQRVR,ACK*32");
  ASSERT_TRUE(A().SendLine("$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(caster.Port()) +
                           ",LGN,user,PWD,pass,TYP,0,IPP,P"));
  EXPECT_TRUE(A().WaitLine("$PQRVR,ACK*32").has_value());
  ASSERT_TRUE(A().SendLine("$PQRVS,NTR,MTP,MP1,P"));
  EXPECT_TRUE(A().WaitLine("$PQRVR,NTR,OK*1B").has_value());
  EXPECT_TRUE(WaitDataClients(caster, 1));
  for (const char* line : {"test network connection\n", "GSM Watchdog !!!!!!!!\n"}) {
    EXPECT_TRUE(WaitForFile(root_ / "run/tq5.out",
                            [&](const std::string& text) { return text.find(line) != std::string::npos; },
                            Millis{60000}))
        << line;
  }
  EXPECT_EQ(ReadDailyLog(root_.Path()).find("GSM Watchdog"), std::string::npos);
  StopTq5();
}

// A login the caster refuses (401, the socket kept open) leaves nothing for
// the direct-IP link made next on the port: when its peer closes, the loss
// is logged with alarm 139 and the link redialled. Twice, the user switching
// the link off between. tq5's clock runs 10 times faster.
TEST_F(Tq5NtripTest, ADirectIpLinkLostAfterARefusedLoginIsLoggedAndRedialled) {
  tq5test::TcpPeer caster(tq5test::TcpPeer::Mode::kRefuseLogin);
  const std::string capture = Capture("rtcm3/legacy-gps-glo.rtcm3");
  ASSERT_FALSE(capture.empty());
  ASSERT_NO_FATAL_FAILURE(StartModelTwo({"--clock-speed", "10"}));
  EXPECT_EQ(AskWhenUp(A(), "$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + caster.PortText() + ",LGN,user,PWD,wrong,TYP,0,IPP,P",
                      tq5_),
            "$PQRVR,ACK*32");
  const fs::path corrections = root_ / "run/board-sim.corrections";
  const auto logged = [&](const std::string& text, size_t count) {
    return WaitForDailyLog(root_.Path(), [&](const std::string& log) { return Occurrences(log, text) >= count; });
  };
  for (size_t cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE(cycle);
    tq5test::TcpPeer dip(tq5test::TcpPeer::Mode::kSendAndHold, capture);
    ASSERT_TRUE(A().SendLine("$PQRVS,NTR,MTP,MP1,P"));
    EXPECT_TRUE(A().WaitLine(WithChecksum("PQRVR,NTR,FAIL")).has_value());
    EXPECT_TRUE(logged("Port P: NTRIP client unauthorized (MountPoint:MP1, Login:user)", cycle));
    EXPECT_TRUE(logged("WARN,121,", 1));
    std::error_code error;
    const uintmax_t before = fs::exists(corrections) ? fs::file_size(corrections, error) : 0;
    ASSERT_TRUE(A().SendLine("$PQRVS,DIP,RIP,127.0.0.1,PRT," + dip.PortText() + ",IPP,P"));
    EXPECT_TRUE(A().WaitLine("$PQRVR,ACK*32").has_value());
    EXPECT_TRUE(logged("Port P: DIP connected (IP:127.0.0.1 PRT:" + dip.PortText() + ")", 1));
    EXPECT_TRUE(WaitForFile(corrections, [&](const std::string& text) { return text.size() > before; }))
        << "no corrections reached the board";
    // The peer holds the link once it has sent the capture whole; only then
    // is there a link of its to close.
    ASSERT_TRUE(dip.WaitConnections(1, std::chrono::seconds(30))) << "the peer never took the link";
    dip.CloseHeld();
    EXPECT_TRUE(logged("Port P: DIP connection lost", cycle)) << "the loss was taken as the refused login's";
    EXPECT_TRUE(logged("WARN,139,0,DIP connection lost on P", 1));
    EXPECT_TRUE(dip.WaitConnections(2, std::chrono::seconds(30))) << "not redialled";
    ASSERT_TRUE(A().SendLine("$PQRVS,DIP,OFF,P"));
    EXPECT_TRUE(A().WaitLine("$PQRVR,ACK*32").has_value());
    EXPECT_TRUE(logged("Port P: Disconnected", cycle));
  }
  StopTq5();
}

// A newer request of port P while its source table is under way (a caster
// that never answers the table): the table's request ends there, its asker
// told "$PQRVR,NTR,FAIL" once, and the newer request runs at once: the mount
// point on a port that had no login before, the same mount point after a
// login switched off, a direct-IP peer. No time-out of a table follows.
// tq5's clock runs 10 times faster.
TEST_F(Tq5NtripTest, ANewerRequestEndsASourceTableUnderWayAndRunsAtOnce) {
  sim::CasterSim caster(PacedCorrections());
  ASSERT_TRUE(caster.Start(0));
  const std::string capture = Capture("rtcm3/legacy-gps-glo.rtcm3");
  ASSERT_FALSE(capture.empty());
  tq5test::TcpPeer dip(tq5test::TcpPeer::Mode::kSendAndHold, capture);
  ASSERT_NO_FATAL_FAILURE(StartModelTwo({"--clock-speed", "10"}));
  const std::string casterPort = std::to_string(caster.Port());
  EXPECT_EQ(AskWhenUp(A(), "$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + casterPort + ",LGN,user,PWD,pass,TYP,0,IPP,P", tq5_),
            "$PQRVR,ACK*32");
  const std::string fail = WithChecksum("PQRVR,NTR,FAIL");
  const std::string ok = "$PQRVR,NTR,OK*1B";
  const fs::path corrections = root_ / "run/board-sim.corrections";
  const auto tablesAsked = [&caster] {
    size_t n = 0;
    for (const std::string& head : caster.Requests()) n += head.rfind("GET / ", 0) == 0 ? 1 : 0;
    return n;
  };
  // Port A's lines until `last` (at most kWait).
  const auto linesUntil = [&](const std::string& last) {
    std::vector<std::string> lines;
    while (auto line = A().ReadLine()) {
      lines.push_back(*line);
      if (*line == last) break;
    }
    return lines;
  };
  struct Case {
    const char* legend;
    bool loginBefore;
    std::string request;
    std::string answer;  // the newer request's
    std::string off;
  };
  const Case cases[] = {
      {"the mount point, no login before", false, "$PQRVS,NTR,MTP,MP1,P", ok, "$PQRVS,NTR,MTP,OFF,P"},
      {"the same mount point after a login", true, "$PQRVS,NTR,MTP,MP1,P", ok, "$PQRVS,NTR,MTP,OFF,P"},
      {"a direct-IP peer", false, "$PQRVS,DIP,RIP,127.0.0.1,PRT," + dip.PortText() + ",IPP,P", "$PQRVR,ACK*32",
       "$PQRVS,DIP,OFF,P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    caster.SetFault(sim::CasterFault::kNone);
    if (c.loginBefore) {
      ASSERT_TRUE(A().SendLine("$PQRVS,NTR,MTP,MP1,P"));
      ASSERT_TRUE(A().WaitLine(ok).has_value());
      ASSERT_TRUE(A().SendLine("$PQRVS,NTR,MTP,OFF,P"));
      ASSERT_TRUE(A().WaitLine("$PQRVR,ACK*32").has_value());
    }
    caster.SetFault(sim::CasterFault::kSilentTable);
    const size_t tables = tablesAsked();
    ASSERT_TRUE(A().SendLine("$PQRVS,NTR,LOD,P"));
    EXPECT_EQ(A().ReadLine().value_or(""), "$PQRVR,ACK*32");
    const auto asked = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (tablesAsked() == tables && std::chrono::steady_clock::now() < asked) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(tablesAsked(), tables + 1) << "the table was never asked of the caster";
    const uint32_t clients = caster.DataClients();
    const uint32_t peers = dip.Connections();
    std::error_code error;
    const uintmax_t before = fs::exists(corrections) ? fs::file_size(corrections, error) : 0;

    ASSERT_TRUE(A().SendLine(c.request));
    const std::vector<std::string> lines = linesUntil(c.answer);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.answer) << JoinedLines(lines);
    // The table's asker got its answer once, before the newer request's.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), fail), 1) << JoinedLines(lines);
    if (c.answer == ok) {
      EXPECT_TRUE(WaitDataClients(caster, clients + 1)) << "the caster never got the login";
    } else {
      EXPECT_TRUE(dip.WaitConnections(peers + 1, std::chrono::seconds(15))) << "the peer was never connected";
    }
    EXPECT_TRUE(WaitForFile(corrections, [&](const std::string& text) { return text.size() > before; },
                            Millis{10000}))
        << "no corrections reached the board";
    ASSERT_TRUE(A().SendLine(c.off));
    EXPECT_TRUE(A().WaitLine("$PQRVR,ACK*32").has_value());
  }
  const std::string ended =
      "Port P: Source table requested (IP:127.0.0.1 PRT:" + casterPort + ") not received : Disconnect First";
  EXPECT_TRUE(WaitForDailyLog(root_.Path(), [&](const std::string& log) { return Occurrences(log, ended) >= 3; }));

  // Well past the tables' answer time (30 s of service time): two minute
  // checks after the last request, none of them timed out.
  EXPECT_EQ(AskWhenUp(A(), "$ZUDO,DEBUG,TRACE,ON", tq5_), "$ZUDO,ACK*61");
  const size_t checks = Occurrences(tq5_.Output(), "Minute check\n");
  EXPECT_TRUE(WaitForFile(root_ / "run/tq5.out",
                          [&](const std::string& out) { return Occurrences(out, "Minute check\n") >= checks + 2; },
                          Millis{60000}))
      << "no two minute checks ran";
  const std::string log = ReadDailyLog(root_.Path());
  EXPECT_EQ(log.find("No reply from caster"), std::string::npos) << log;
  EXPECT_EQ(log.find("WARN,124,"), std::string::npos) << log;
  EXPECT_EQ(log.find("IP:0.0.0.0"), std::string::npos) << log;
  EXPECT_EQ(Occurrences(A().Seen(), fail), 3u) << A().Seen();
  StopTq5();
}

// A caster and then a direct-IP peer on port P send command lines among
// their corrections, again and again: none of them runs (the caster's login
// stays as port A set it, nothing answers the peer), the first of each
// connection is logged once, and the corrections still reach the board. The
// same lines on port A run.
TEST_F(Tq5NtripTest, CommandLinesFromACorrectionLinkNeverRun) {
  std::string frames;
  for (const std::string& frame : Rtcm3Frames(Capture("rtcm3/legacy-gps-glo.rtcm3"))) {
    frames += frame;
    if (frames.size() >= 1500) break;
  }
  ASSERT_GE(frames.size(), 1500u);
  const std::string commands = "$PQRVQ,RID\r\n$PQRVS,NTR,PAR,LGN,hacked,IPP,P\r\n";
  // The caster's data, sent round and round: the lines, then corrections.
  const fs::path data = root_ / "caster-data";
  ASSERT_TRUE(WriteFileText(data, commands + frames));
  sim::CasterOptions options;
  options.dataFile = data.string();
  options.paceMs = 20;
  sim::CasterSim caster(options);
  ASSERT_TRUE(caster.Start(0));
  ASSERT_NO_FATAL_FAILURE(StartModelTwo());
  EXPECT_EQ(AskWhenUp(A(), "$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(caster.Port()) +
                               ",LGN,user,PWD,pass,TYP,0,IPP,P",
                      tq5_),
            "$PQRVR,ACK*32");
  const fs::path corrections = root_ / "run/board-sim.corrections";
  const auto correctionBytes = [&corrections] {
    std::error_code error;
    const uintmax_t size = fs::exists(corrections) ? fs::file_size(corrections, error) : 0;
    return error ? uintmax_t{0} : size;
  };
  // Corrections worth two rounds of the frames reach the board: every line
  // sent before them on the connection has been taken by then.
  const auto twoRoundsReachTheBoard = [&](uintmax_t before) {
    return WaitForFile(corrections, [&](const std::string& text) { return text.size() >= before + 2 * frames.size(); },
                       Millis{20000});
  };
  const std::string ignored = "Port P: command line from the correction link ignored";
  const auto ignoredLines = [&] { return Occurrences(ReadDailyLog(root_.Path()), ignored); };
  const auto loginOfP = [&] {
    EXPECT_TRUE(A().SendLine("$PQRVQ,NTR,P"));
    const std::optional<std::string> line = A().WaitLine("$PQRVR,NTR,ADD=", Match::kPrefix);
    const std::string text = line.value_or("");
    const size_t at = text.find("LGN=");
    return at == std::string::npos ? std::string("<none>") : text.substr(at + 4, text.find(',', at) - at - 4);
  };

  // The caster.
  uintmax_t before = correctionBytes();
  ASSERT_TRUE(A().SendLine("$PQRVS,NTR,MTP,MP1,P"));
  EXPECT_TRUE(A().WaitLine("$PQRVR,NTR,OK*1B").has_value());
  EXPECT_TRUE(twoRoundsReachTheBoard(before)) << "no corrections reached the board";
  EXPECT_TRUE(WaitForDailyLog(root_.Path(), [&](const std::string& log) { return Occurrences(log, ignored) >= 1; }));
  EXPECT_EQ(ignoredLines(), 1u) << "one line for the caster's connection";
  EXPECT_EQ(loginOfP(), "user");
  EXPECT_EQ(caster.FromDataClients().find("$PQRVR"), std::string::npos) << caster.FromDataClients();
  ASSERT_TRUE(A().SendLine("$PQRVS,NTR,MTP,OFF,P"));
  EXPECT_TRUE(A().WaitLine("$PQRVR,ACK*32").has_value());

  // The direct-IP peer: its first lines come with its first bytes, more of
  // them later on the same connection.
  tq5test::TcpPeer dip(tq5test::TcpPeer::Mode::kSendAndHold, commands + frames);
  before = correctionBytes();
  ASSERT_TRUE(A().SendLine("$PQRVS,DIP,RIP,127.0.0.1,PRT," + dip.PortText() + ",IPP,P"));
  EXPECT_TRUE(A().WaitLine("$PQRVR,ACK*32").has_value());
  ASSERT_TRUE(dip.WaitConnections(1, std::chrono::seconds(15))) << "the peer was never connected";
  EXPECT_TRUE(WaitForDailyLog(root_.Path(), [&](const std::string& log) { return Occurrences(log, ignored) >= 2; }));
  for (int round = 0; round < 2; ++round) EXPECT_TRUE(dip.SendToHeld(commands + frames));
  EXPECT_TRUE(twoRoundsReachTheBoard(before)) << "no corrections reached the board";
  EXPECT_EQ(ignoredLines(), 2u) << "one line for the peer's connection";
  EXPECT_EQ(loginOfP(), "user");
  EXPECT_EQ(dip.ReceivedByHeld().find("$PQRVR"), std::string::npos);
  ASSERT_TRUE(A().SendLine("$PQRVS,DIP,OFF,P"));
  EXPECT_TRUE(A().WaitLine("$PQRVR,ACK*32").has_value());

  // Port A runs the same lines.
  EXPECT_EQ(AskWhenUp(A(), "$PQRVQ,RID", tq5_).rfind("$PQRVR,RID,", 0), 0u);
  EXPECT_EQ(AskWhenUp(A(), "$PQRVS,NTR,PAR,LGN,hacked,IPP,P", tq5_), "$PQRVR,ACK*32");
  EXPECT_EQ(loginOfP(), "hacked");
  StopTq5();
}

}  // namespace
