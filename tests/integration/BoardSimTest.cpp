// The board simulator on its own, driven as the receiver drives it: through
// its serial line, its power file and its signals.
#include <signal.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;

// The board's RID reply in the form the receiver stores: checksum, then type
// (at most 4 characters, "GNSS"), name (at most 12, 'G' for the main board)
// and version (at most 9).
void ExpectRidReply(const std::optional<std::string>& line) {
  ASSERT_TRUE(line.has_value()) << "no RID reply";
  const std::size_t star = line->rfind('*');
  ASSERT_NE(star, std::string::npos) << *line;
  EXPECT_EQ(WithChecksum(line->substr(1, star - 1)), *line);
  std::vector<std::string> fields;
  std::string body = line->substr(0, star) + ",";
  for (std::size_t at = 0, comma; (comma = body.find(',', at)) != std::string::npos; at = comma + 1) {
    fields.push_back(body.substr(at, comma - at));
  }
  ASSERT_EQ(fields.size(), 5u) << *line;
  EXPECT_EQ(fields[0], "$PQRVR");
  EXPECT_EQ(fields[1], "RID");
  EXPECT_TRUE(fields[2].starts_with("GNSS") && fields[2].size() <= 4) << fields[2];
  EXPECT_TRUE(fields[3].starts_with("G") && fields[3].size() <= 12) << fields[3];
  EXPECT_TRUE(!fields[4].empty() && fields[4].size() <= 9) << fields[4];
}

// One simulator on a fresh root, with the test at the receiver's end of the
// board's line.
class BoardSimTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::cout << "---- simulator output\n" << sim_.Output() << "---- lines read\n" << line_.Seen()
                << "---- board-sim.log\n" << ReadFileText(BoardLogPath(root_.Path()));
    }
  }

  // Without a scenario: the board's default data output would come between
  // the answers read here.
  void Start(std::vector<std::string> args = {}) {
    args.emplace_back("--no-scenario");
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), args)) << sim_.Output();
    ASSERT_TRUE(line_.Open(BoardLinePath(root_.Path())));
  }

  void Power(bool on) { ASSERT_TRUE(SetBoardPower(root_.Path(), on)); }

  void Send(std::string_view line) { ASSERT_TRUE(line_.SendLine(line)); }

  // Sends a line that gets no answer and waits until the board has taken it;
  // an answer would show up in place of the next line expected.
  void SendUnanswered(std::string_view line) {
    Send(line);
    ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), line)) << line;
  }

  // The next lines from the board are exactly these.
  void ExpectLines(std::initializer_list<std::string_view> expected) {
    for (std::string_view want : expected) {
      const auto line = line_.ReadLine();
      ASSERT_TRUE(line.has_value()) << "waiting for " << want;
      EXPECT_EQ(*line, want);
    }
  }

  TempRoot root_;
  Process sim_;
  LineChannel line_;
};

TEST_F(BoardSimTest, FollowsThePowerFile) {
  Start();
  SendUnanswered("$PQRVQ,RID");  // no power file: off
  Power(false);
  SendUnanswered("$PQRVS,OUT,ALL,A,OFF");
  Power(true);
  ExpectLines({kBoardStart});
  Send("$PQRVS,OUT,ALL,B,OFF");
  ExpectLines({kAck});
  Power(true);  // every write of "1" is a power-on
  ExpectLines({kBoardStart});
  std::filesystem::remove(BoardPowerPath(root_.Path()));
  SendUnanswered("$PQRVS,OUT,ALL,C,OFF");
  Power(true);
  ExpectLines({kBoardStart});
}

TEST_F(BoardSimTest, AnswersEachSentence) {
  struct Case {
    const char* legend;
    std::string sent;
    std::vector<std::string_view> answers;
  };
  const Case cases[] = {
      {"set", "$PQRVS,OUT,ALL,A,OFF", {kAck}},
      {"set with checksum", WithChecksum("PQRVS,WAK"), {kAck}},
      {"lower-case checksum", "$PQRVS,ELM,8*2a", {kAck}},
      {"wrong checksum", "$PQRVS,WAK*00", {kNak}},
      {"checksum not closing the line", "$PQRVS,WAK*2", {kNak}},
      {"unknown query", "$PQRVQ,XYZ", {kNak}},
      {"keyword matched whole", "$PQRVQ,RIDX", {kNak}},
      {"noise before the sentence", "\x01\x7f$PQRVS,WAK", {kAck}},
      {"reset restarts the board", "$PQRVS,RST", {kAck, kBoardStart}},
      {"initialisation restarts the board", "$PQRVS,INI,12,9,0", {kAck, kBoardStart}},
      {"the board's own reply", "$PQRVR,ACK*32", {}},
      {"standard sentence", "$GPGGA,,,,,,", {}},
      {"not a sentence", "hello", {}},
  };
  Start();
  Power(true);
  ExpectLines({kBoardStart});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    Send(c.sent);
    for (std::string_view answer : c.answers) ExpectLines({answer});
  }
  // Lines are answered in order: the RID reply comes next only if no case
  // above answered more than it should.
  Send("$PQRVQ,RID");
  ExpectRidReply(line_.ReadLine());
}

TEST_F(BoardSimTest, NakModeRefusesEverything) {
  Start({"--nak"});
  Power(true);
  ExpectLines({kBoardStart});
  Send("$PQRVS,OUT,ALL,A,OFF");
  Send("$PQRVQ,RID");
  Send("$PQRVS,PWR,OFF");
  ExpectLines({kNak, kNak, kNak});
}

TEST_F(BoardSimTest, PowerOffSentenceSilencesUntilPowerReturns) {
  Start();
  Power(true);
  ExpectLines({kBoardStart});
  Send("$PQRVS,PWR,OFF");
  ExpectLines({kAck});
  SendUnanswered("$PQRVS,OUT,ALL,A,OFF");
  SendUnanswered(WithChecksum("PQRVQ,RID"));
  Power(false);
  Power(true);
  ExpectLines({kBoardStart});
  Send("$PQRVQ,RID");
  ExpectRidReply(line_.ReadLine());
}

TEST_F(BoardSimTest, EndsCleanlyKeepingEveryLineReceived) {
  Start();
  Power(true);
  ExpectLines({kBoardStart});
  Send("$PQRVS,OUT,ALL,A,OFF");
  Send("\x01raw\xff");
  Send("$PQRVQ,RID");
  ExpectLines({kAck});
  ExpectRidReply(line_.ReadLine());
  EXPECT_EQ(ExitCode(sim_.Stop()), 0);
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::is_symlink(BoardLinePath(root_.Path()), ec));
  EXPECT_EQ(ReadFileText(BoardLogPath(root_.Path())), "$PQRVS,OUT,ALL,A,OFF\n\\x01raw\\xff\n$PQRVQ,RID\n");
}

// Silence by option or by the control signal; SIGUSR2 ends it either way.
struct SilenceCase {
  const char* legend;
  std::vector<std::string> args;
  bool signal;
};

void PrintTo(const SilenceCase& c, std::ostream* out) { *out << c.legend; }

class BoardSimSilenceTest : public BoardSimTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(BoardSimSilenceTest, AnswersNothingUntilToldTo) {
  Start(GetParam().args);
  if (GetParam().signal) {
    ASSERT_TRUE(sim_.Signal(SIGUSR1));
  }
  Power(true);  // a silent board does not announce itself either
  SendUnanswered("$PQRVS,OUT,ALL,A,OFF");
  SendUnanswered("$PQRVQ,XYZ");
  ASSERT_TRUE(sim_.Signal(SIGUSR2));
  Send("$PQRVQ,RID");
  ExpectRidReply(line_.ReadLine());
}

INSTANTIATE_TEST_SUITE_P(Silence, BoardSimSilenceTest,
                         ::testing::Values(SilenceCase{"Option", {"--silent"}, false},
                                           SilenceCase{"Signal", {}, true}),
                         [](const auto& test) { return std::string(test.param.legend); });

TEST_F(BoardSimTest, OneSimulatorPerRootAndItsOwnLinkReplaced) {
  Start();
  Process second;
  EXPECT_FALSE(StartBoardSim(second, root_.Path()));
  EXPECT_EQ(ExitCode(second.WaitExit().value_or(-1)), 1) << second.Output();
  Power(true);
  ExpectLines({kBoardStart});  // the first one still runs the line

  // Killed, it leaves its link behind; the next simulator takes it over.
  ASSERT_TRUE(sim_.Signal(SIGKILL));
  ASSERT_TRUE(sim_.WaitExit().has_value());
  ASSERT_TRUE(std::filesystem::is_symlink(BoardLinePath(root_.Path())));
  line_.Close();
  Start();
  ExpectLines({kBoardStart});  // the power file still says "1"
  Send("$PQRVQ,RID");
  ExpectRidReply(line_.ReadLine());
}

TEST_F(BoardSimTest, LeavesAFileItDidNotMakeAlone) {
  const auto link = BoardLinePath(root_.Path());
  std::filesystem::create_directories(link.parent_path());
  struct Case {
    const char* legend;
    void (*make)(const std::filesystem::path&);
  };
  const Case cases[] = {
      {"plain file", [](const std::filesystem::path& p) { WriteFileText(p, "mine"); }},
      {"foreign link", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/null", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    std::filesystem::remove(link);
    c.make(link);
    const auto before = std::filesystem::symlink_status(link).type();
    Process sim;
    EXPECT_FALSE(StartBoardSim(sim, root_.Path()));
    EXPECT_EQ(ExitCode(sim.WaitExit().value_or(-1)), 1) << sim.Output();
    ASSERT_EQ(std::filesystem::symlink_status(link).type(), before);
    if (before == std::filesystem::file_type::regular) {
      EXPECT_EQ(ReadFileText(link), "mine");
    } else {
      EXPECT_EQ(std::filesystem::read_symlink(link), "/dev/null");
    }
  }
}

TEST_F(BoardSimTest, RecordingTimeStartsTheClockAtTheFirstEpoch) {
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), {"--recording-time"})) << sim_.Output();
  ASSERT_TRUE(line_.Open(BoardLinePath(root_.Path())));
  Power(true);
  ExpectLines({kBoardStart});
  Send("$PQRVS,OUT,ALL,A,OFF");  // the factory PVT frames stop
  Send("$PQRVQ,PTT");
  // Week 1559, 23:07:00 on the Friday: 515220 s, and a few seconds on.
  for (int i = 0; i < 20; ++i) {
    const auto line = line_.ReadLine();
    ASSERT_TRUE(line.has_value()) << "no time tag";
    const std::size_t at = line->find("$PQRVR,PTT,");
    if (at == std::string::npos) continue;
    const std::string tag = line->substr(at + 11);
    EXPECT_TRUE(tag.starts_with("1559,5152")) << tag;
    const double seconds = std::stod(tag.substr(5));
    EXPECT_GE(seconds, 515220.0);
    EXPECT_LT(seconds, 515260.0);
    return;
  }
  FAIL() << "no time tag among the lines";
}

TEST(BoardSimCommandLine, BadArgumentsAreRefused) {
  const std::vector<std::string> cases[] = {{"--bogus"}, {"--silent", "--nak"}, {"--root"}, {"--root="}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    TempRoot root;
    Process sim;
    ASSERT_TRUE(sim.Start(BoardSimProgram(), args, root / "out"));
    EXPECT_EQ(ExitCode(sim.WaitExit().value_or(-1)), 2) << sim.Output();
    EXPECT_NE(sim.Output().find("usage:"), std::string::npos);
  }
}

}  // namespace
