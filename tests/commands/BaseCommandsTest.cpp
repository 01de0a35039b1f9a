// The base commands BAS, BDS, CMR, DBN, MSM, ATD, REF, RTC, POS, KPI, CPD
// and CP2: tables of sentences per model with their answers, the store
// afterwards and the board sentences on port G; the listings against goldens
// written by hand; POS against a board that answers ACK, NAK or nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "commands/ReceiverCommands.h"
#include "commands/RtcInputStatus.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "gnss/BoardChannel.h"
#include "gnss/EpochStore.h"
#include "output/SitePosition.h"
#include "platform/Clock.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"
#include "tests/commands/OutputCommandsFixture.h"
#include "tests/commands/ReceivedStationSupport.h"
#include "tests/support/Golden.h"

namespace {

using outputcommandstest::kAck;
using outputcommandstest::kNak;

// Guards g_traces: the trace hook may run on a PortTask as well as on the test's own thread, so
// appending and the search in Traced both take this lock.
std::mutex g_traceLock;
// Every text the trace hook has received since SetUp, in arrival order. Board() and Fresh() do not
// empty it, so Traced can find a line written by an earlier step of the same test.
std::vector<std::string> g_traces;
// Total milliseconds the board pacer was asked to wait. MakeBase zeroes it, so a test counts only
// the pauses of its own board sentences: one sentence sent gives 50, four give 4 × 50 = 200.
uint32_t g_pauses = 0;

// SetUp hands this to SetUpWith, so every test here starts with the output, RTC and position
// command groups registered.
void RegisterBaseCommands() {
  RegisterBaseOutputCommands();
  RegisterRtcCommand();
  RegisterBasePositionCommands();
}

// Builds the path of a hand-written golden under tests/commands/golden/ through
// testsupport::SourcePath, for use with ExpectGolden.
std::string Golden(const char* name) {
  return testsupport::SourcePath(std::string("tests/commands/golden/") + name).string();
}

class BaseCommandsTest : public outputcommandstest::OutputCommandsFixture {
 protected:
  // The fixture is set up with the base commands before the pacer and trace hook are installed.
  // The RTC input status source is reset to empty, so a source installed by an earlier test cannot
  // answer here.
  void SetUp() override {
    SetUpWith(RegisterBaseCommands);
    g_pauses = 0;
    // The pacer only adds up the requested pauses. Board sentences are sent without really
    // waiting, and the tests can check the sum.
    SetBoardPacer([](uint32_t ms) { g_pauses += ms; });
    {
      std::lock_guard<std::mutex> guard(g_traceLock);
      g_traces.clear();
    }
    // Installed after the list is cleared, so the list holds only this test's traces. The hook
    // copies each text, because the pointer it gets is only known to be valid during the call.
    SetTraceHook([](const char* text) {
      std::lock_guard<std::mutex> guard(g_traceLock);
      g_traces.emplace_back(text);
    });
    // An empty source. RtcStatusListing installs its own callbacks where it needs them.
    SetRtcInputStatusSource({});
  }
  // Removes every hook that SetUp installed before the base fixture tears down, so no later test
  // calls into these lambdas.
  void TearDown() override {
    SetTraceHook(nullptr);
    SetBoardPacer(nullptr);
    SetRtcInputStatusSource({});
    OutputCommandsFixture::TearDown();
  }
  // Returns all that was written to port G since the last call, then clears it. Each check
  // therefore sees only the board sentences of the steps since then.
  std::string Board() const {
    std::string text = g->Io().Written();
    g->Io().ClearWrites();
    return text;
  }
  // True when any traced line contains text as a substring. The "Send to GNSS" checks use it to
  // show that a sentence was sent, even after Board() has already taken that text away.
  static bool Traced(const std::string& text) {
    std::lock_guard<std::mutex> guard(g_traceLock);
    for (const std::string& line : g_traces) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // A base with RTCM 3 on port B (model 2).
  void MakeBase(const char* output = "$PQRVS,BAS,B,RT3") {
    ASSERT_EQ(Run(output), kAck);
    ASSERT_EQ(Run("$PQRVS,CPD,MOD,BAS"), kAck);
    (void)Board();
    g_pauses = 0;
  }
};

// One sentence, the model it runs on, its answer, the store afterwards and
// the board sentences it leaves on port G.
struct Case {
  // The sentence, sent through Run with model as its second argument.
  const char* line;
  uint32_t model;
  // Selects the expected answer, kAck or kNak. The check runs in both cases, so refused cases can
  // show that nothing was stored.
  bool accepted;
  std::function<void()> check;
  // Expected port G text. The rates loop checks it only when it is non-empty. The RTC, KPI and CPD
  // loops always compare it, so there "" means nothing may reach the board.
  const char* board = "";
};

// "$" and the body with its checksum and line end.
std::string Sentence(const std::string& body) {
  std::string text = "$" + body;
  AppendNmeaChecksum(text);
  return text;
}

// Shorthand for reading a text key at an instance and an element, both 0 by default. For example,
// Text(dif::enable, 1, 12) reads instance 1, element 12.
std::string Text(const cfg::Key<cfg::Text>& key, uint32_t instance = 0, uint32_t element = 0) {
  return cfg::Get(key, instance, element);
}

namespace dif = cfg::outputDIFMsg;
namespace outputs = cfg::base_DGPSMsg;

// Each case starts from Fresh(). The refused cases below show the defaults they are compared
// against: output RT3 on port A, with dif::enable instance 1, element 0 ON.
TEST_F(BaseCommandsTest, BasChoosesFormatAndPortPerModel) {
  const Case cases[] = {
      {"$PQRVS,BAS,B,RT3", 2, true,
       [] {
         EXPECT_EQ(Text(outputs::base_msg), "RT3");
         EXPECT_EQ(cfg::Get(outputs::port_em), 'B');
         EXPECT_EQ(Text(dif::enable, 1, 1), "ON");
         // Setting port B moved the output's enable flag from element 0 to element 1 of instance
         // 1.
         EXPECT_EQ(Text(dif::enable, 1, 0), "OFF");   // the default's port A went off
         EXPECT_EQ(Text(dif::enable, 1, 12), "ON");   // the streaming outputs are BDS's
         EXPECT_EQ(Text(outputs::base_msg, 1), "NONE");
       }},
      {"$PQRVS,BAS,B,RT3", 1, false, [] { EXPECT_EQ(Text(dif::enable, 1, 1), "OFF"); }},
      {"$PQRVS,BAS,D,RT3", 2, false, [] { EXPECT_EQ(Text(dif::enable, 1, 3), "OFF"); }},
      {"$PQRVS,BAS,S,CMR", 3, true, [] { EXPECT_EQ(Text(dif::enable, 2, 10), "ON"); }},
      {"$PQRVS,BAS,S,CMR", 2, false, nullptr},
      // A refused output changes nothing: port N, a port the model does not
      // take, and a second output's refused port.
      {"$PQRVS,BAS,N,RT2", 2, false,
       [] {
         EXPECT_EQ(Text(outputs::base_msg), "RT3");
         EXPECT_EQ(cfg::Get(outputs::port_em), 'A');
         EXPECT_EQ(Text(dif::enable, 1, 0), "ON");
       }},
      {"$PQRVS,BAS,B,CMR", 1, false,
       [] {
         EXPECT_EQ(Text(outputs::base_msg), "RT3");
         EXPECT_EQ(cfg::Get(outputs::port_em), 'A');
       }},
      {"$PQRVS,BAS,B,CMR,S,RT2", 2, false,
       [] {
         EXPECT_EQ(Text(outputs::base_msg), "RT3");
         EXPECT_EQ(Text(outputs::base_msg, 1), "NONE");
         EXPECT_EQ(Text(dif::enable, 1, 0), "ON");
         EXPECT_EQ(Text(dif::enable, 2, 1), "OFF");
       }},
      {"$PQRVS,BAS,A,NONE", 2, false, nullptr},
      {"$PQRVS,BAS,A,XYZ", 2, false, [] { EXPECT_EQ(Text(outputs::base_msg), "RT3"); }},
      {"$PQRVS,BAS,A,RT3,B,CMR", 2, true,
       [] {
         EXPECT_EQ(Text(dif::enable, 1, 0), "ON");
         EXPECT_EQ(Text(dif::enable, 2, 1), "ON");
         EXPECT_EQ(Text(outputs::base_msg, 1), "CMR");
         EXPECT_EQ(cfg::Get(outputs::port_em, 1), 'B');
       }},
      {"$PQRVS,BAS,A,RT3,A,RT3", 2, false, nullptr},
      {"$PQRVS,BAS,A,RT3,B,NONE", 2, false, nullptr},
      {"$PQRVS,BAS,OFF", 3, true,
       [] {
         EXPECT_EQ(Text(outputs::base_msg), "NONE");
         EXPECT_EQ(cfg::Get(outputs::port_em), 'N');
         EXPECT_EQ(Text(dif::enable, 1, 0), "OFF");
       }},
      {"$PQRVS,BAS,A,RT3,B", 2, false, nullptr},
  };
  // Fresh() before every case, so no case sees what an earlier accepted case stored.
  for (const Case& c : cases) {
    Fresh();
    EXPECT_EQ(Run(c.line, c.model), c.accepted ? kAck : kNak) << c.line << " on model " << c.model;
    if (c.check) c.check();
  }
  // After the table, the query is checked for one output and for two. The reply lists the pairs in
  // the order they were given.
  Fresh();
  EXPECT_EQ(Run("$PQRVS,BAS,B,RT3"), kAck);
  EXPECT_EQ(Run("$PQRVQ,BAS"), "$PQRVR,BAS,B,RT3*5C\r\n");
  EXPECT_EQ(Run("$PQRVS,BAS,A,RT3,B,CMR"), kAck);
  EXPECT_EQ(Run("$PQRVQ,BAS"), "$PQRVR,BAS,A,RT3,B,CMR*41\r\n");
}

// Port D passes the model rule on the 800 board, and the store's range then
// refuses it: refused before anything is stored, the output stays as it was.
TEST_F(BaseCommandsTest, ARefusedBasPortChangesNothing) {
  // Hooks for this test only. The model comes from the fixture's g_model. A board-type mask passes
  // only if it holds all three bits of 0xE0: mask 0xE0 gives 0 and passes, while mask 0x20 leaves
  // 0xC0 and fails.
  config::ReceiverHooks hooks;
  hooks.modelCode = [] { return outputcommandstest::g_model; };
  hooks.isBoardTypeIn = [](uint8_t mask) { return (0xE0 & ~mask) == 0; };
  config::SetReceiverHooks(hooks);
  // Port D gets past the model rule, but the store's range refuses it. The three reads below show
  // that the first output was left exactly as it was.
  EXPECT_EQ(Run("$PQRVS,BAS,D,CMR"), kNak);
  EXPECT_EQ(cfg::Get(outputs::port_em), 'A');
  EXPECT_EQ(Text(outputs::base_msg), "RT3");
  EXPECT_EQ(Text(dif::enable, 1, 0), "ON");  // nothing switched
}

// The instance number is bounded here: I9 is accepted, and I0 and I10 are refused. I9 lands in
// dif::enable instance 5, element 20. An unknown output name, a state other than ON/OFF, and model
// 3 are each refused.
TEST_F(BaseCommandsTest, BdsSetsTheStreamingOutputsOnModel2Only) {
  EXPECT_EQ(Run("$PQRVS,BDS,DBN,I9,ON"), kAck);
  EXPECT_EQ(Text(dif::enable, 5, 20), "ON");
  EXPECT_EQ(Run("$PQRVS,BDS,DBN,I0,ON"), kNak);
  EXPECT_EQ(Run("$PQRVS,BDS,DBN,I10,ON"), kNak);
  EXPECT_EQ(Run("$PQRVS,BDS,TPZ,I1,ON"), kNak);
  EXPECT_EQ(Run("$PQRVS,BDS,RT2,I1,MAYBE"), kNak);
  EXPECT_EQ(Run("$PQRVS,BDS,RT2,I1,ON", 3), kNak);
  testsupport::ExpectGolden(Golden("bds-listing.txt"), Run("$PQRVQ,BDS"));
}

// Every case runs on a base with CMR on port A and DBN on port B. The stored numbers scale per
// key: a CMR period of 0.5 is stored as 5, a DBN RPC period of 0.2 as 2, but a BPS period of 5 as
// 5. 300 is accepted as a CMR period and 301 is refused. A period of 0 sends the type OFF with no
// period.
TEST_F(BaseCommandsTest, RatesAreStoredAndABaseTellsTheBoard) {
  const Case cases[] = {
      {"$PQRVS,CMR,TYP,0,0.5", 2, true, [] { EXPECT_EQ(cfg::Get(cfg::base_CMRMsg::rate, 0), 5); },
       "$PQRVS,CMR,0,A,ON,0.5\r\n"},
      {"$PQRVS,CMR,TYP,3,0.5", 2, true, nullptr, "$PQRVS,CMR,3,A,ON,0.5\r\n"},
      {"$PQRVS,CMR,TYP,1,0.5", 2, false, nullptr},
      {"$PQRVS,CMR,TYP,0,0.3", 2, false, nullptr},
      {"$PQRVS,CMR,TYP,2,301", 2, false, nullptr},
      {"$PQRVS,CMR,TYP,2,300", 2, true, nullptr, "$PQRVS,CMR,2,A,ON,300\r\n"},
      {"$PQRVS,CMR,TYP,4,1", 2, false, nullptr},
      {"$PQRVS,CMR,TYP,1,0", 2, true, nullptr, "$PQRVS,CMR,1,A,OFF\r\n"},
      {"$PQRVS,DBN,TYP,BPS,0.5", 2, false, nullptr},
      {"$PQRVS,DBN,TYP,RPC,0.2", 2, true, [] { EXPECT_EQ(cfg::Get(cfg::base_DBNMsg::rate_meas), 2); }},
      {"$PQRVS,DBN,TYP,BPS,5", 2, true, [] { EXPECT_EQ(cfg::Get(cfg::base_DBNMsg::rate_pos), 5); }},
      {"$PQRVS,DBN,TYP,XYZ,5", 2, false, nullptr},
      {"$PQRVS,DBN,TYP,RPC,1.5", 2, false, nullptr},
      {"$PQRVS,ATD,TYP,10,1", 2, true,
       [] { EXPECT_EQ(cfg::Get(cfg::base_RNX_KLPMsg::rate_obs), 10); }},  // acknowledged, nothing changes
      {"$PQRVS,ATD,TYP,2,0.5", 2, true,
       [] {
         // ATD type 2 also sets the scenario key, beside the observation rate.
         EXPECT_EQ(cfg::Get(cfg::base_RNX_KLPMsg::scenario), 100);
         EXPECT_EQ(cfg::Get(cfg::base_RNX_KLPMsg::rate_obs), 5);
       }},
      {"$PQRVS,ATD,TYP,1,0.3", 3, false, nullptr},  // the handheld takes only 0.5 below a second
      {"$PQRVS,ATD,TYP,11,60", 2, true, [] { EXPECT_EQ(cfg::Get(cfg::base_RNX_KLPMsg::rate_att), 60); }},
      {"$PQRVS,ATD,TYP,0,5", 2, false, nullptr},
      {"$PQRVS,ATD,TYP,5,5", 2, false, nullptr},
      // Type 0 without a period goes to the board in any mode (a rover here).
      {"$PQRVS,ATD,TYP,0", 2, true, [] { EXPECT_EQ(cfg::Get(cfg::base_RNX_KLPMsg::rate_att), 0); },
       "$PQRVS,KLP,ATR,A,OFF\r\n"},
      {"$PQRVS,MSM,ON", 2, true, [] { EXPECT_EQ(Text(cfg::MSM_state_info::state), "ON"); }},
      {"$PQRVS,MSM,YES", 2, false, nullptr},
      {"$PQRVS,REF,ON,10", 2, true, [] { EXPECT_EQ(cfg::Get(cfg::external_clock::frequency), 10); }},
      // A refused frequency writes the state back.
      {"$PQRVS,REF,ON,7", 2, false, [] { EXPECT_EQ(Text(cfg::external_clock::state), "OFF"); }},
      {"$PQRVS,REF,ON", 1, false, nullptr},
      {"$PQRVS,REF,ON", 3, false, nullptr},
  };
  // The base is rebuilt after each Fresh(), so every case starts from the same base. Board text is
  // compared only where a case names one.
  for (const Case& c : cases) {
    Fresh();
    MakeBase("$PQRVS,BAS,A,CMR,B,DBN");
    EXPECT_EQ(Run(c.line, c.model), c.accepted ? kAck : kNak) << c.line << " on model " << c.model;
    if (c.check) c.check();
    if (c.board[0] != '\0') {
      EXPECT_EQ(Board(), c.board) << c.line;
    }
  }
}

// There is no Fresh() between the sections. Each MakeBase replaces the outputs over what the
// section before left behind.
TEST_F(BaseCommandsTest, BoardSentencesFollowTheirFamily) {
  // A rover sends nothing, but for ATD type 0 without a period.
  EXPECT_EQ(Run("$PQRVS,DBN,TYP,RPC,0.5"), kAck);
  EXPECT_EQ(Board(), "");
  EXPECT_EQ(Run("$PQRVS,ATD,TYP,0"), kAck);
  EXPECT_EQ(Board(), "$PQRVS,KLP,ATR,A,OFF\r\n");
  // CMR+ takes types 0 and 3 only; type 3 waits while the data use's bit 0 is set.
  MakeBase("$PQRVS,BAS,A,CMP");
  EXPECT_EQ(Run("$PQRVS,CMR,TYP,1,2"), kAck);
  EXPECT_EQ(Board(), "");
  EXPECT_EQ(Run("$PQRVS,CMR,TYP,0,2"), kAck);
  EXPECT_EQ(Board(), "$PQRVS,CMP,0,A,ON,2\r\n");
  // Sets bit 0 of the data use. From then on, type 3 is held back from the board.
  EXPECT_EQ(Run("$PQRVS,CPD,MOD,BAS,1"), kAck);
  EXPECT_EQ(Run("$PQRVS,CMR,TYP,3,2"), kAck);
  EXPECT_EQ(Board(), "");
  // The trace is of the type-0 sentence sent before the data use changed. The 50 ms of pauses
  // belong to that one sentence alone.
  EXPECT_TRUE(Traced("Send to GNSS : $PQRVS,CMP,0,A,ON,2\r\n"));
  EXPECT_EQ(g_pauses, 50u);
  // DBN and KELP.
  MakeBase("$PQRVS,BAS,A,DBN,B,KLP");
  // DBN RPC rates go out as RAW sentences and BPS rates as NME sentences. A BPS rate of 0 goes out
  // as OFF with no period.
  EXPECT_EQ(Run("$PQRVS,DBN,TYP,RPC,0.5"), kAck);
  EXPECT_EQ(Run("$PQRVS,DBN,TYP,RPC,2"), kAck);
  EXPECT_EQ(Run("$PQRVS,DBN,TYP,BPS,0"), kAck);
  EXPECT_EQ(Run("$PQRVS,DBN,TYP,BPS,30"), kAck);
  EXPECT_EQ(Board(), "$PQRVS,RAW,RPC,A,ON,0.5\r\n$PQRVS,RAW,RPC,A,ON,2\r\n$PQRVS,NME,BPS,A,OFF\r\n"
                     "$PQRVS,NME,BPS,A,ON,30\r\n");
  // Some ATD types bring two board sentences. Type 3 sends a VIP line before its KLP line, and
  // type 1 at period 0 turns both off.
  EXPECT_EQ(Run("$PQRVS,ATD,TYP,3,0.5"), kAck);
  EXPECT_EQ(Run("$PQRVS,ATD,TYP,1,0"), kAck);
  EXPECT_EQ(Run("$PQRVS,ATD,TYP,11,5"), kAck);
  EXPECT_EQ(Board(), "$PQRVS,VIP,Z,A\r\n$PQRVS,KLP,RNX,Z,ON,0.5,&SCN,101\r\n$PQRVS,VIP,Z,OFF\r\n"
                     "$PQRVS,KLP,RNX,Z,OFF\r\n$PQRVS,KLP,ATR,A,ON,5,&ANM,RNM\r\n");
  // MSM re-programs the RTCM 3 outputs.
  MakeBase();
  EXPECT_EQ(Run("$PQRVS,MSM,OFF"), kAck);
  EXPECT_NE(Board().find("$PQRVS,RT3,1004,A,ON,1\r\n"), std::string::npos);
}

TEST_F(BaseCommandsTest, ReplyForms) {
  // The CMR MSI reply starts with the number of types, 4, followed by each type with its period.
  EXPECT_EQ(Run("$PQRVQ,CMR,MSI"), "$PQRVR,CMR,MSI,4,0,1.0,1,30.0,2,30.0,3,1.0*44\r\n");
  EXPECT_EQ(Run("$PQRVQ,CMR,XYZ"), kNak);
  EXPECT_EQ(Run("$PQRVQ,DBN,MSI"), "$PQRVR,DBN,MSI,2,RPC,1.0,BPS,30*7A\r\n");
  EXPECT_EQ(Run("$PQRVQ,MSM"), "$PQRVR,MSM,OFF*4B\r\n");
  EXPECT_EQ(Run("$PQRVQ,REF"), "$PQRVR,REF,OFF,20*67\r\n");
  EXPECT_EQ(Run("$PQRVQ,REF", 1), kNak);
  // The ATD MSI reply is read under scenario 201 and under scenario 4. The two are joined,
  // scenario 4 first, so one golden covers both.
  ASSERT_EQ(cfg::Set(cfg::base_RNX_KLPMsg::scenario, 201u), CGNSSStatusOk);
  const std::string first = Run("$PQRVQ,ATD,MSI");
  ASSERT_EQ(cfg::Set(cfg::base_RNX_KLPMsg::scenario, 4u), CGNSSStatusOk);
  testsupport::ExpectGolden(Golden("atd-msi.txt"), Run("$PQRVQ,ATD,MSI") + first);
}

// ---------------------------------------------------------------------------
// RTC

TEST_F(BaseCommandsTest, RtcRatesAndTheirBoardCommands) {
  // Every case runs on the default base, RT3 on port B. On model 2 a 1004 period of 0.3 is
  // accepted, while 0.25, 0.05, -1 and 1801 are refused, and 1800 is the largest accepted. Model 3
  // refuses 0.3 but takes 0.5. A refused 1.5 leaves element 16 at its default, 10.
  const Case cases[] = {
      {"$PQRVS,RTC,TYP,1004,0.3", 2, true, [] { EXPECT_EQ(cfg::Get(cfg::base_RTCMsg::rate, 16), 3); },
       "$PQRVS,RT3,1004,A,ON,0.3\r\n"},
      {"$PQRVS,RTC,TYP,1004,1.5", 2, false, [] { EXPECT_EQ(cfg::Get(cfg::base_RTCMsg::rate, 16), 10); }},
      {"$PQRVS,RTC,TYP,1004,0.25", 2, false, nullptr},
      {"$PQRVS,RTC,TYP,1004,0.05", 2, false, nullptr},
      {"$PQRVS,RTC,TYP,1004,0.3", 3, false, nullptr},
      {"$PQRVS,RTC,TYP,1004,0.5", 3, true, nullptr, "$PQRVS,RT3,1004,A,ON,0.5\r\n"},
      {"$PQRVS,RTC,TYP,1004,1801", 2, false, nullptr},
      {"$PQRVS,RTC,TYP,1004,-1", 2, false, nullptr},
      {"$PQRVS,RTC,TYP,1004,1800", 2, true, nullptr, "$PQRVS,RT3,1004,A,ON,1800\r\n"},
      {"$PQRVS,RTC,TYP,1005,0", 2, true, nullptr, "$PQRVS,RT3,1005,A,OFF\r\n"},
      {"$PQRVS,RTC,TYP,1014,1", 2, false, nullptr},
      {"$PQRVS,RTC,TYP,1021,10", 2, true, [] { EXPECT_EQ(cfg::Get(cfg::base_RTCMsg::rate, 40), 100); }},  // the service's own
      // RTCM 2 is off on this base: stored, not sent.
      {"$PQRVS,RTC,TYP,18,5", 2, true, [] { EXPECT_EQ(cfg::Get(cfg::base_RTCMsg::rate, 4), 50); }},
      {"$PQRVS,RTC,TYP,0,5", 2, false, nullptr},
      {"$PQRVS,RTC,TYP,1000", 2, true,
       [] {
         // Type 1000 zeroes the RTCM 3 rates (elements 16 and 29 here) but leaves the RTCM 2
         // element 4 at 10. It sends one ALL OFF line.
         EXPECT_EQ(cfg::Get(cfg::base_RTCMsg::rate, 16), 0);
         EXPECT_EQ(cfg::Get(cfg::base_RTCMsg::rate, 29), 0);
         EXPECT_EQ(cfg::Get(cfg::base_RTCMsg::rate, 4), 10);
       },
       "$PQRVS,RT3,ALL,A,OFF\r\n"},
      {"$PQRVS,RTC,TYP,7", 2, false, nullptr},
      {"$PQRVS,RTC,LCS,ON", 2, true, [] { EXPECT_EQ(Text(cfg::base_RTCMsg_grid::state), "ON"); }},
      {"$PQRVS,RTC,LCS,YES", 2, false, nullptr},
      {"$PQRVS,RTC,MSG,HELLO BASE", 2, true, [] { EXPECT_EQ(Text(cfg::userMsg::msg), "HELLO BASE"); },
       "$PQRVS,MSG,,HELLO BASE\r\n"},
      {"$PQRVS,RTC,MSG,HELLO", 3, false, nullptr},
      {"$PQRVS,RTC,MSG,A*B", 2, false, [] { EXPECT_EQ(Text(cfg::userMsg::msg), "No User Message"); }},
  };
  // Board text is compared after every case, refused ones too, so a refused rate must send
  // nothing.
  for (const Case& c : cases) {
    Fresh();
    MakeBase();
    EXPECT_EQ(Run(c.line, c.model), c.accepted ? kAck : kNak) << c.line << " on model " << c.model;
    if (c.check) c.check();
    EXPECT_EQ(Board(), c.board) << c.line;
  }
}

// Runs on the rover that SetUp leaves, and calls Fresh() at no point. Each MakeBase changes the
// outputs over the state before.
TEST_F(BaseCommandsTest, RtcForwardingFollowsModeFamilyAndDataUse) {
  // A rover stores and acknowledges but tells the board nothing...
  EXPECT_EQ(Run("$PQRVS,RTC,TYP,1004,2"), kAck);
  EXPECT_EQ(cfg::Get(cfg::base_RTCMsg::rate, 16), 20);
  EXPECT_EQ(Board(), "");
  // ...except the families switched off whole.
  EXPECT_EQ(Run("$PQRVS,RTC,TYP,0"), kAck);
  EXPECT_EQ(Board(), "$PQRVS,RT2,ALL,A,OFF\r\n");
  EXPECT_EQ(cfg::Get(cfg::base_RTCMsg::rate, 4), 0);
  // Type 18 brings 19, 20 brings 21.
  MakeBase("$PQRVS,BAS,B,RT2");
  // Two commands give four board sentences: 18 also sends 19 at the same period, and 21 is
  // preceded by 20. The pacer therefore sums 4 × 50 ms.
  EXPECT_EQ(Run("$PQRVS,RTC,TYP,18,5"), kAck);
  EXPECT_EQ(Run("$PQRVS,RTC,TYP,21,0.5"), kAck);
  EXPECT_EQ(Board(), "$PQRVS,RT2,18,A,ON,5\r\n$PQRVS,RT2,19,A,ON,5\r\n$PQRVS,RT2,20,A,ON,0.5\r\n"
                     "$PQRVS,RT2,21,A,ON,0.5\r\n");
  EXPECT_TRUE(Traced("Send to GNSS : $PQRVS,RT2,19,A,ON,5\r\n"));
  EXPECT_EQ(g_pauses, 4u * 50u);
  // Bit 0 of the data use holds back 31..36, 1009..1012, 1020 and 1031.
  MakeBase("$PQRVS,BAS,A,RT2,B,RT3");
  // Bit 0 of the data use is set on a base that has both RT2 and RT3 outputs. The three held types
  // are acknowledged and stored, but leave port G empty. 1019 is not held.
  EXPECT_EQ(Run("$PQRVS,CPD,MOD,BAS,1"), kAck);
  for (const char* held : {"$PQRVS,RTC,TYP,31,5", "$PQRVS,RTC,TYP,1012,5", "$PQRVS,RTC,TYP,1020,5"}) {
    EXPECT_EQ(Run(held), kAck) << held;
  }
  EXPECT_EQ(Board(), "");
  EXPECT_EQ(Run("$PQRVS,RTC,TYP,1019,5"), kAck);
  EXPECT_EQ(Board(), "$PQRVS,RT3,1019,A,ON,5\r\n");
}

TEST_F(BaseCommandsTest, RtcTransformationParametersAreCheckedBeforeTheFirstStore) {
  namespace t = cfg::rtc_1021;
  // The MT1021 fields in order are: the two datum names, then numbers ending with the two quality
  // values. dX, dY and ver_quality are read back from their positions.
  const std::string mt1021 = "$PQRVS,RTC,MT1021,ITRF2014,JGD2011,1,0,0,0,0,35.0,138.0,5,5,0.5,-0.3,0.2,0,0,0,0.1,0,0,0,0,1,1";
  EXPECT_EQ(Run(mt1021), kAck);
  EXPECT_EQ(Text(t::source_name), "ITRF2014");
  EXPECT_EQ(Text(t::target_name), "JGD2011");
  EXPECT_EQ(cfg::Get(t::dX), 0.5);
  EXPECT_EQ(cfg::Get(t::dY), -0.3);
  EXPECT_EQ(cfg::Get(t::ver_quality), 1);
  // The last value out of range changes nothing.
  EXPECT_EQ(Run("$PQRVS,RTC,MT1021,A,B,1,0,0,0,0,35.0,138.0,5,5,1.5,-0.3,0.2,0,0,0,0.1,0,0,0,0,1,8"), kNak);
  EXPECT_EQ(Text(t::source_name), "ITRF2014");
  EXPECT_EQ(cfg::Get(t::dX), 0.5);
  // A name of 32 characters is refused.
  EXPECT_EQ(Run("$PQRVS,RTC,MT1021,ABCDEFGHIJKLMNOPQRSTUVWXYZ012345,B,1,0,0,0,0,35,138,5,5,1,1,1,0,0,0,0,0,0,0,0,1,1"),
            kNak);
  // MT1022: the rotation point first.
  EXPECT_EQ(Run("$PQRVS,RTC,MT1022,S,T,2,0,0,0,0,35,138,5,5,1,1,1,0,0,0,0,-3869297.5,3436571.3,3717369.3,0,0,0,0,2,2"),
            kAck);
  // MT1022 adds the rotation point's X, Y and Z before the qualities. An X of -17179870 is
  // refused.
  EXPECT_EQ(cfg::Get(cfg::rtc_1022::X_coor), -3869297.5);
  EXPECT_EQ(cfg::Get(t::hor_quality), 2);
  EXPECT_EQ(Run("$PQRVS,RTC,MT1022,S,T,2,0,0,0,0,35,138,5,5,1,1,1,0,0,0,0,-17179870,0,0,0,0,0,0,2,2"), kNak);
  // The grid header.
  EXPECT_EQ(Run("$PQRVS,RTC,MT1023,GRD,3,1,0,35,138,10,10,0.1,-0.1,20,1,2,3,4"), kAck);
  EXPECT_EQ(cfg::Get(cfg::rtc_1023_header::system_ID), 3);
  EXPECT_EQ(cfg::Get(cfg::rtc_1023_header::ver_quality), 4);
  // The last field, 8, refuses the grid header, and system_ID stays at the 3 stored before.
  EXPECT_EQ(Run("$PQRVS,RTC,MT1023,GRD,4,1,0,35,138,10,10,0.1,-0.1,20,1,2,3,8"), kNak);
  EXPECT_EQ(cfg::Get(cfg::rtc_1023_header::system_ID), 3);
  // Residuals: HRS takes 0.2, LRS does not; an unknown kind is refused.
  const std::string sixteen = ",0.2,0.2,0.2,0.2,0.2,0.2,0.2,0.2,0.2,0.2,0.2,0.2,0.2,0.2,0.2,0.2";
  EXPECT_EQ(Run("$PQRVS,RTC,MT1023,HRS" + sixteen), kAck);
  EXPECT_EQ(cfg::Get(cfg::rtc_1023_residuals::altitude, 15), 0.2);
  EXPECT_EQ(Run("$PQRVS,RTC,MT1023,LRS" + sixteen), kNak);
  const std::string small = ",0.001,0.001,0.001,0.001,0.001,0.001,0.001,0.001,0.001,0.001,0.001,0.001,0.001,0.001,0.001,0.001";
  EXPECT_EQ(Run("$PQRVS,RTC,MT1023,GRS" + small), kAck);
  EXPECT_EQ(cfg::Get(cfg::rtc_1023_residuals::longitude, 7), 0.001);
  EXPECT_EQ(Run("$PQRVS,RTC,MT1023,XRS" + small), kNak);
  // LCS still answers OFF, because nothing in this test switched it on.
  EXPECT_EQ(Run("$PQRVQ,RTC,LCS"), "$PQRVR,RTC,LCS,OFF*2D\r\n");
}

TEST_F(BaseCommandsTest, RtcMsiReplyWithMsmOffAndOn) {
  // The MSM OFF reply is taken before MSM is switched on and is checked afterwards, so both
  // goldens come from one run.
  const std::string off = Run("$PQRVQ,RTC,MSI");
  ASSERT_EQ(Run("$PQRVS,MSM,ON"), kAck);
  testsupport::ExpectGolden(Golden("rtc-msi-msm-off.txt"), off);
  testsupport::ExpectGolden(Golden("rtc-msi-msm-on.txt"), Run("$PQRVQ,RTC,MSI"));
}

// Output-slot callback for the base listing. It answers only for port B with format 1, marking
// five message numbers as seen. For every other slot it returns false, so those slots show
// nothing.
bool SeenOnOutput(char letter, uint32_t format, RtcInputSlotStatus* out) {
  if (letter != 'B' || format != 1) return false;
  for (uint32_t n : {1004u, 1005u, 1006u, 1012u, 1033u}) out->numbers.set(n);
  return true;
}

// Station lookup for the rover listing. Every station id gets the same answer: format 1, health 2,
// a last correction 3 s ago, three message numbers and a text message.
bool ReceivedStation(uint32_t /*stationId*/, RtcInputSlotStatus* out) {
  out->format = 1;
  out->health = 2;
  out->hasLastCorrection = true;
  out->secondsSinceLast = 3.0;
  for (uint32_t n : {1004u, 1005u, 1012u}) out->numbers.set(n);
  out->textMessage = "HELLO BASE";
  return true;
}

TEST_F(BaseCommandsTest, RtcStatusListing) {
  // A base with its outputs: what its 'X' slot saw.
  RtcInputStatusSource source;
  source.outputSlot = SeenOnOutput;
  SetRtcInputStatusSource(source);
  MakeBase();
  ASSERT_EQ(Run("$PQRVS,RTC,TYP,1005,5"), kAck);
  testsupport::ExpectGolden(Golden("rtc-status-base.txt"), Run("$PQRVQ,RTC"));
  // A rover that receives a station.
  Fresh();
  // The earlier source is kept and the station lookup is added to it, so the rover listing has
  // both callbacks set.
  source.findStation = ReceivedStation;
  SetRtcInputStatusSource(source);
  testsupport::ExpectGolden(Golden("rtc-status-rover.txt"), Run("$PQRVQ,RTC"));
  // Neither: a base without RTCM output, with the MSM and grid tables.
  Fresh();
  SetRtcInputStatusSource({});
  MakeBase("$PQRVS,BAS,A,CMR");
  ASSERT_EQ(Run("$PQRVS,RTC,TYP,18,0.5"), kAck);
  ASSERT_EQ(Run("$PQRVS,MSM,ON"), kAck);
  ASSERT_EQ(Run("$PQRVS,RTC,LCS,ON"), kAck);
  testsupport::ExpectGolden(Golden("rtc-status-neither.txt"), Run("$PQRVQ,RTC"));
  // The RTC status query is refused on model 3.
  EXPECT_EQ(Run("$PQRVQ,RTC", 3), kNak);
}

// ---------------------------------------------------------------------------
// POS, KPI

// A task that runs one command on port A while the test answers as the board.
class PortTask : public cTask {
 public:
  // Holds the port by reference, so the FakePort must outlive the task.
  PortTask(porttest::FakePort& port, std::string line)
      : cTask(40, "PortA", 180.0, 0, 30000), m_port(port), m_line(std::move(line)) {}
  // Marks the port's I/O with this task only while the command runs, then clears the mark. The
  // line end is added here, because the case lines carry none.
  uint32_t Run() override {
    m_port.Io().task = this;
    m_port.stream->ProcessCommand((m_line + "\r\n").c_str(), 1);
    m_port.Io().task = nullptr;
    return 0;
  }

 private:
  porttest::FakePort& m_port;
  std::string m_line;
};

// Polls port writes up to 2000 times, 5 ms apart. It returns false when the text never appears, so
// the caller's ASSERT fails instead of waiting forever.
bool WaitForBoard(porttest::FakePort& g, const std::string& text) {
  for (int i = 0; i < 2000; ++i) {
    if (g.Io().Written().find(text) != std::string::npos) return true;
    platform::SleepMs(5);
  }
  return false;
}

// Three board behaviours: an ACK stores the position and forwards the ACK. A NAK, and no answer at
// all, both give a NAK and store nothing. The clock runs at speed 20 only for the silent case and
// is set back to 1.0 before the checks.
TEST_F(BaseCommandsTest, PosWaitsForTheBoardAndStoresOnAck) {
  struct PosCase {
    const char* answer;
    const char* reply;
    bool stored;
  };
  const PosCase cases[] = {{"$PQRVR,ACK*32\r\n", "$PQRVR,ACK*32\r\n", true},
                           {"$PQRVR,NAK*3F\r\n", "$PQRVR,NAK*3F\r\n", false},
                           {"", "$PQRVR,NAK*3F\r\n", false}};
  for (const PosCase& c : cases) {
    Fresh();
    ClearRecorded();
    (void)Board();
    a->Io().ClearWrites();
    platform::ClockSetSpeed(c.answer[0] != '\0' ? 1.0 : 20.0);
    ASSERT_EQ(cfg::Set(cfg::antenna_reduction_mode::ant_mode, "OFF"), CGNSSStatusOk);
    PortTask task(*a, "$PQRVS,POS,4807.038,N,01131.000,E,100");
    ASSERT_EQ(task.Start(), CGNSSStatusOk);
    // The board's answer is sent only after the POS sentence has reached port G, so it cannot
    // arrive before the command is waiting for it.
    ASSERT_TRUE(WaitForBoard(*g, "\r\n"));
    if (c.answer[0] != '\0') g->Receive(c.answer);
    ASSERT_TRUE(task.WaitForEnd(60000));
    platform::ClockSetSpeed(1.0);
    // The board gets the coordinates rewritten: latitude and longitude with six decimals, the
    // longitude without its leading zero, and the height with four decimals.
    EXPECT_EQ(g->Io().Written(), "$PQRVS,POS,4807.038000,N,1131.000000,E,100.0000\r\n");
    EXPECT_EQ(a->Io().Written(), c.reply) << c.answer;
    const double lat = cfg::Get(cfg::pos_base_station::latitude_station);
    if (c.stored) {
      // The latitude is stored in radians: 48° 07.038' = 48 + 7.038/60 = 48.1173°, about 0.83981
      // rad.
      EXPECT_NEAR(lat, (48.0 + 7.038 / 60.0) * std::numbers::pi / 180.0, 1e-12);
      EXPECT_EQ(cfg::Get(cfg::pos_base_station::ellipsoide), 100.0);
      EXPECT_TRUE(Alarms().empty());
    } else {
      EXPECT_EQ(lat, 0.0);
      // (The board's NAK raises port G's own alarm beside it.)
      const auto alarms = Alarms();
      // In both refused cases the pair (207, 0) must appear exactly once among the alarms.
      EXPECT_EQ(std::count(alarms.begin(), alarms.end(), std::make_pair(207u, 0u)), 1) << c.answer;
    }
  }
}

TEST_F(BaseCommandsTest, PosAndKpiRefusals) {
  // Each line breaks one rule: 60 minutes, hemisphere X, 91°, a negative latitude, height 10000, a
  // missing height, 88 as the east/west letter, and heights 5E99, -5E99 and nan.
  for (const char* line : {"$PQRVS,POS,4860.000,N,01131.000,E,100", "$PQRVS,POS,4807.038,X,01131.000,E,100",
                           "$PQRVS,POS,9100.000,N,01131.000,E,100", "$PQRVS,POS,-4807.038,N,01131.000,E,100",
                           "$PQRVS,POS,4807.038,N,01131.000,E,10000", "$PQRVS,POS,4807.038,N,01131.000,E",
                           "$PQRVS,POS,3552.379331,N,13823.37992,88,5E99",
                           "$PQRVS,POS,3552.379331,N,13823.37992,E,5E99",
                           "$PQRVS,POS,3552.379331,N,13823.37992,E,-5E99",
                           "$PQRVS,POS,3552.379331,N,13823.37992,E,nan"}) {
    EXPECT_EQ(Run(line), kNak) << line;
  }
  // Every refusal above happens before anything is sent to the board.
  EXPECT_EQ(Board(), "");
  EXPECT_EQ(Run("$PQRVR,POS,1,2"), "");  // a board reply: taken without action or answer
  // KPI: the handheld only.
  EXPECT_EQ(Run("$PQRVS,KPI,4807.038,N,01131.000,E,100", 2), kNak);
  // These cases are not separated by Fresh(). An optional tail is either ARP, or three offsets
  // followed by an optional SPT. Two offsets, or an offset of 100, are refused. Blank offsets
  // become three empty fields.
  const Case cases[] = {
      {"$PQRVS,KPI,4807.038,N,01131.000,E,100", 3, true, nullptr, "$PQRVS,KPI,4807.038000,N,1131.000000,E,100.0000\r\n"},
      {"$PQRVS,KPI,4807.038,N,01131.000,E,100,ARP", 3, true, nullptr,
       "$PQRVS,KPI,4807.038000,N,1131.000000,E,100.0000,ARP\r\n"},
      {"$PQRVS,KPI,4807.038,N,01131.000,E,100,XYZ", 3, false, nullptr},
      {"$PQRVS,KPI,4807.038,N,01131.000,E,100,1,2,3", 3, true, nullptr,
       "$PQRVS,KPI,4807.038000,N,1131.000000,E,100.0000,1.000,2.000,3.000\r\n"},
      {"$PQRVS,KPI,4807.038,N,01131.000,E,100,1,,3,SPT", 3, true, nullptr,
       "$PQRVS,KPI,4807.038000,N,1131.000000,E,100.0000,,,,SPT\r\n"},
      {"$PQRVS,KPI,4807.038,N,01131.000,E,100,100,2,3", 3, false, nullptr},
      {"$PQRVS,KPI,4807.038,N,01131.000,E,100,1,2", 3, false, nullptr},
      {"$PQRVS,KPI,4807.038,N,01131.000,E,5E99", 3, false, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.line, c.model), c.accepted ? kAck : kNak) << c.line;
    EXPECT_EQ(Board(), c.board) << c.line;
  }
}

// ---------------------------------------------------------------------------
// CPD, CP2

TEST_F(BaseCommandsTest, CpdSetsAndRestores) {
  namespace base = cfg::fonction_base_rover_DGPS;
  // Each case starts from Fresh(). A refused data use, moving value or port leaves fct_mode ROV,
  // and diffdat_use and moving stay 0. A moving value of 2 with no position yet is refused.
  const Case cases[] = {
      {"$PQRVS,CPD,MOD,BAS", 2, true, [] { EXPECT_EQ(Text(base::fct_mode), "BAS"); }},
      {"$PQRVS,CPD,MOD,BKP", 2, false, [] { EXPECT_EQ(Text(base::fct_mode), "ROV"); }},
      // A refused data use leaves the mode as it was.
      {"$PQRVS,CPD,MOD,BAS,4", 2, false, [] { EXPECT_EQ(Text(base::fct_mode), "ROV"); }},
      {"$PQRVS,CPD,MOD,BAS,1,2", 2, false, [] { EXPECT_EQ(Text(base::fct_mode), "ROV"); }},  // no position yet
      {"$PQRVS,CPD,MOD,ROV,,2", 2, false, nullptr},
      {"$PQRVS,CPD,MOD,BAS,1,1", 2, true, [] { EXPECT_EQ(cfg::Get(base::moving), 1); }},
      {"$PQRVS,CPD,MOD,BAS,1,3", 2, false,
       [] {
         EXPECT_EQ(Text(base::fct_mode), "ROV");
         EXPECT_EQ(cfg::Get(base::diffdat_use), 0);
       }},
      {"$PQRVS,CPD,MOD,BAS,0,0,A", 2, true, [] { EXPECT_EQ(cfg::Get(base::port), 'A'); }},
      {"$PQRVS,CPD,MOD,BAS,1,1,B", 2, false,
       [] {
         EXPECT_EQ(Text(base::fct_mode), "ROV");
         EXPECT_EQ(cfg::Get(base::diffdat_use), 0);
         EXPECT_EQ(cfg::Get(base::moving), 0);
       }},
      {"$PQRVS,CPD,REM,AUT", 2, true, nullptr},
      {"$PQRVS,CPD,REM,MAN", 2, false, nullptr},
      {"$PQRVS,CPD,REM,MAN,B", 2, true,
       [] {
         EXPECT_EQ(Text(cfg::rover_mode_DGPS::dgps_rover_mode), "MAN");
         EXPECT_EQ(cfg::Get(cfg::rover_mode_DGPS::dgpsin_port, 0, 0), 'B');
       }},
      {"$PQRVS,CPD,REM,MAN,B,E", 2, true, [] { EXPECT_EQ(cfg::Get(cfg::rover_mode_DGPS::dgpsin_port, 0, 1), 'E'); }},
      {"$PQRVS,CPD,FST,OFF", 2, true, [] { EXPECT_EQ(Text(cfg::fonction_FST::fast_mode), "OFF"); }},
      {"$PQRVS,CPD,AFP,95", 2, true, [] { EXPECT_EQ(cfg::Get(cfg::ambiguity_fixing::fixing_conf_level), 95.0); }},
      {"$PQRVS,CPD,AFP,96", 2, false, nullptr},
      {"$PQRVS,CPD,NET,0", 3, false, nullptr},
      {"$PQRVS,CPD,NET,0,1", 2, true, [] { EXPECT_EQ(cfg::Get(cfg::fonction_RTK::network_op_glo), 1); }},
      {"$PQRVS,CPD,VRS,2", 2, true, [] { EXPECT_EQ(cfg::Get(cfg::vrs_info::mode), 2); }},
      {"$PQRVS,CPD,MAX,1", 2, false, nullptr},
      {"$PQRVS,CPD,ARR,LEN,0.03", 2, false, nullptr},
      {"$PQRVS,CPD,ARR,LEN,0.05", 2, true, [] { EXPECT_EQ(cfg::Get(cfg::heading_baseline::baseline), 0.05); }},
      {"$PQRVS,CPD,ARR,LEN,0", 2, true, nullptr},
      {"$PQRVS,CPD,ARR,OFS,12.5,-3", 2, true, [] { EXPECT_EQ(cfg::Get(cfg::heading_offsets::elevation), -3.0); }},
      {"$PQRVS,CPD,ARR,OFS,,", 2, false, nullptr},
      {"$PQRVS,CPD,ARR,PAR,20,0.5", 2, true, [] { EXPECT_EQ(cfg::Get(cfg::heading_param::max_baseline_elev), 20); }},
      {"$PQRVS,CPD,ARR,MOD,ON,N", 2, false, nullptr},
      {"$PQRVS,CPD,ARR,MOD,ON,A", 2, true, [] { EXPECT_EQ(Text(cfg::heading_mode::mode), "ON"); }},
      {"$PQRVS,CPD,RST", 2, true, nullptr, "$PQRVS,CPD,RST\r\n"},
      {"$PQRVS,CP2,RST", 2, true, nullptr, "$PQRVS,CP2,RST\r\n"},
      {"$PQRVS,CP2,AFP,99.9", 2, true, [] { EXPECT_EQ(cfg::Get(cfg::ambiguity_fixing_2::fixing_conf_level), 99.9); }},
      {"$PQRVS,CP2,AFP,98", 2, false, nullptr},
  };
  for (const Case& c : cases) {
    Fresh();
    (void)Board();
    EXPECT_EQ(Run(c.line, c.model), c.accepted ? kAck : kNak) << c.line << " on model " << c.model;
    if (c.check) c.check();
    EXPECT_EQ(Board(), c.board) << c.line;
  }
  // Checked once after the loop, against the traces gathered over all its cases.
  EXPECT_TRUE(Traced("CPD,MOD,BAS,,2 => Invalid Position"));
}

// MOD with moving 2 and a usable position: the POS it runs waits for the
// board on the asking port's task, the board gets the POS sentence alone,
// and CPD answers once.
TEST_F(BaseCommandsTest, CpdModCurrentPositionRunsPosOnTheAskingTask) {
  // Points gl_EpochStore at a local store holding an RTK-fixed ECEF site position, with the PVT
  // reduction at the phase centre. This gives MOD BAS,,2 a usable position. The pointer is reset
  // after the task ends, because the store does not outlive this test.
  CGNSSEpochStore store;
  gl_EpochStore = &store;
  CGNSSSiteRecord& site = store.m_site.BeginWrite(true);
  site.m_x = -3869297.5138;
  site.m_y = 3436571.3345;
  site.m_z = 3717369.3757;
  site.m_ecefGiven = 1;
  site.m_valid = 1;
  site.m_b1Code4 = 4;  // RTK fixed
  store.m_site.Commit();
  CGNSSPvtEpoch& pvt = store.m_pvt.BeginWrite(true);
  pvt.m_code6a = kReductionPhaseCentre;
  store.m_pvt.Commit();
  ASSERT_EQ(cfg::Set(cfg::antenna_reduction_mode::ant_mode, "OFF"), CGNSSStatusOk);
  (void)Board();
  a->Io().ClearWrites();
  PortTask task(*a, "$PQRVS,CPD,MOD,BAS,,2");
  ASSERT_EQ(task.Start(), CGNSSStatusOk);
  ASSERT_TRUE(WaitForBoard(*g, "\r\n"));
  g->Receive("$PQRVR,ACK*32\r\n");
  ASSERT_TRUE(task.WaitForEnd(60000));
  gl_EpochStore = nullptr;
  const std::string board = g->Io().Written();
  // The ECEF point appears as about 35° 52.379' N and 138° 23.379'. Port G sees exactly one line,
  // and the asking port gets one ACK.
  EXPECT_TRUE(board.starts_with("$PQRVS,POS,3552.379")) << board;
  EXPECT_NE(board.find(",N,13823.379"), std::string::npos) << board;
  EXPECT_EQ(std::count(board.begin(), board.end(), '\n'), 1) << board;
  EXPECT_EQ(a->Io().Written(), kAck);
  // After the position has been taken, moving is stored as 0, and the mode is BAS.
  EXPECT_EQ(cfg::Get(cfg::fonction_base_rover_DGPS::moving), 0);
  EXPECT_EQ(Text(cfg::fonction_base_rover_DGPS::fct_mode), "BAS");
  EXPECT_NEAR(cfg::Get(cfg::pos_base_station::latitude_station), (35.0 + 52.379331 / 60.0) * std::numbers::pi / 180.0,
              1e-8);
  EXPECT_TRUE(Alarms().empty());
}

// The store's ranges keep "BKP" out (fct_mode {BAS, ROV}); set directly, a
// backup base refuses heading mode, reports its port, and MOD with moving 2
// builds no POS.
TEST_F(BaseCommandsTest, CpdBackupBaseBranchesWithTheStoreSetDirectly) {
  namespace base = cfg::fonction_base_rover_DGPS;
  // The command refuses BKP. cfg::Set with a false fifth argument then stores it, as the comment
  // above says, past the range that keeps it out.
  EXPECT_EQ(Run("$PQRVS,CPD,MOD,BKP"), kNak);
  ASSERT_EQ(cfg::Set(base::fct_mode, "BKP", 0, 0, false), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVQ,CPD,MOD"), Sentence("PQRVR,CPD,MOD,BKP,0,0,A"));
  EXPECT_EQ(Run("$PQRVS,CPD,ARR,MOD,ON"), kNak);
  EXPECT_EQ(Run("$PQRVS,CPD,ARR,MOD,ON,A"), kNak);
  EXPECT_EQ(Text(cfg::heading_mode::mode), "OFF");
  // Heading mode on refuses a move to BKP before the store is asked.
  ASSERT_EQ(cfg::Set(base::fct_mode, "ROV"), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::heading_mode::mode, "ON"), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVS,CPD,MOD,BKP,0"), kNak);
  EXPECT_EQ(Text(base::fct_mode), "ROV");
}

TEST_F(BaseCommandsTest, CpdReplies) {
  std::string all = Run("$PQRVQ,CPD");
  testsupport::ExpectGolden(Golden("cpd-replies.txt"), all);
  EXPECT_EQ(Run("$PQRVQ,CPD,MAX"), kNak);
  EXPECT_EQ(Run("$PQRVQ,CPD,ARR"), kNak);
  EXPECT_EQ(Run("$PQRVQ,CP2,AFP"), "$PQRVR,CP2,AFP,99.0*13\r\n");
  // The manual mode is given ports N and E. The query reports E alone.
  ASSERT_EQ(Run("$PQRVS,CPD,REM,MAN,N,E"), kAck);
  EXPECT_EQ(Run("$PQRVQ,CPD,REM"), "$PQRVR,CPD,REM,MAN,E*5D\r\n");
  EXPECT_EQ(Run("$PQRVQ,CPD,ARR,MOD"), "$PQRVR,CPD,ARR,MOD,OFF,A*25\r\n");
  // A base reports its stored position, lowered to the antenna mode's point.
  MakeBase();
  ASSERT_EQ(cfg::Set(cfg::pos_base_station::latitude_station, (35.0 + 52.379331 / 60.0) * std::numbers::pi / 180.0),
            CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::pos_base_station::longitude_station, -(138.0 + 23.379928 / 60.0) * std::numbers::pi / 180.0),
            CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::pos_base_station::ellipsoide, 1003.8599), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::antenna_reduction_mode::ant_mode, "OFF"), CGNSSStatusOk);
  // A negative longitude is shown as W. With the antenna mode OFF, the height shows the stored
  // 1003.8599.
  EXPECT_EQ(Run("$PQRVQ,CPD,POS"), "$PQRVR,CPD,POS,3552.379331,N,13823.379928,W,1003.8599*60\r\n");
  ASSERT_EQ(cfg::Set(cfg::antenna_reduction_mode::ant_type, 'V'), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::antenna_reduction_mode::ant_height_vertical, 1.5), CGNSSStatusOk);
  // An antenna type of 'V' with a vertical height of 1.5 fills the third field. The other fields
  // stay zero.
  EXPECT_EQ(Run("$PQRVQ,CPD,ANT"), "$PQRVR,CPD,ANT,0.000,0.0000,1.500,0.0000,0.000*5D\r\n");
}

// Latitude, longitude (degrees) and height of a CPD POS reply.
struct Geodetic {
  double lat = 0.0, lon = 0.0, height = 0.0;
};
// Parses a CPD POS reply and unpacks ddmm.mmmm into degrees as floor(p/100) + fmod(p,100)/60. For
// example, 3552.379331 gives 35 + 52.379331/60 ≈ 35.872989. S and W make the value negative.
// Exactly five fields must parse.
Geodetic ReplyPosition(const std::string& reply) {
  double lat = 0.0, lon = 0.0, height = 0.0;
  char ns = 0, ew = 0;
  EXPECT_EQ(std::sscanf(reply.c_str(), "$PQRVR,CPD,POS,%lf,%c,%lf,%c,%lf*", &lat, &ns, &lon, &ew, &height), 5) << reply;
  const auto degrees = [](double packed) { return std::floor(packed / 100.0) + std::fmod(packed, 100.0) / 60.0; };
  return {degrees(lat) * (ns == 'S' ? -1 : 1), degrees(lon) * (ew == 'W' ? -1 : 1), height};
}

// WGS 84 geodetic coordinates of an ECEF point (degrees, metres), by the
// fixed-point iteration on the latitude.
Geodetic FromEcef(double x, double y, double z) {
  // WGS 84 semi-major axis and first eccentricity squared. The latitude starts from atan2(z, p(1 −
  // e2)). Each of the 20 passes recomputes the prime-vertical radius n, then the height, then the
  // latitude. The longitude needs no iteration.
  constexpr double a = 6378137.0, e2 = 0.0066943799901413165;
  const double p = std::hypot(x, y);
  double lat = std::atan2(z, p * (1.0 - e2)), height = 0.0;
  for (int i = 0; i < 20; ++i) {
    const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    height = p / std::cos(lat) - n;
    lat = std::atan2(z, p * (1.0 - e2 * n / (n + height)));
  }
  return {lat * 180.0 / std::numbers::pi, std::atan2(y, x) * 180.0 / std::numbers::pi, height};
}

// Outside base mode CPD POS and ANT report the reference station that the
// newest position names, as the tracker holds it: the point that the antenna
// mode names, and the antenna set-up the station sent.
TEST_F(BaseCommandsTest, CpdReportsTheReceivedStationOutsideBaseMode) {
  receivedstationtest::Station station;
  CGNSSEpochStore store;
  gl_EpochStore = &store;
  // The destructor clears gl_EpochStore on every way out of the test, including an ASSERT failure,
  // because the store is local.
  struct Unset {
    ~Unset() { gl_EpochStore = nullptr; }
  } unset;
  // Writes a station number into the newest site record and commits it, so the next query looks up
  // that station.
  const auto name = [&store](uint16_t id) {
    store.m_site.BeginWrite(true).m_stationNumber = id;
    store.m_site.Commit();
  };
  name(23);
  // Before any station has sent, both replies are all zeros, and the trace shows the lookup of
  // station 23 finding nothing.
  const std::string zeros = Sentence("PQRVR,CPD,POS,0000.000000,N,00000.000000,E,0.0000");
  const std::string noAntenna = Sentence("PQRVR,CPD,ANT,0.000,0.0000,0.000,0.0000,0.000");
  EXPECT_EQ(Run("$PQRVQ,CPD,POS"), zeros);
  EXPECT_EQ(Run("$PQRVQ,CPD,ANT"), noAntenna);
  EXPECT_TRUE(Traced("Search station with identifier 23 ==> 00000000"));

  station.Send(23, 1.5, receivedstationtest::kKnownAntenna, "BASE RX");
  const Geodetic arp =
      FromEcef(receivedstationtest::kStationX, receivedstationtest::kStationY, receivedstationtest::kStationZ);
  const struct {
    const char* mode;
    double height;  // above the antenna reference point
  } modes[] = {{"ON", -1.5}, {"ARP", 0.0}, {"OFF", receivedstationtest::kKnownOffsets[2]}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    ASSERT_EQ(cfg::Set(cfg::antenna_reduction_mode::ant_mode, m.mode), CGNSSStatusOk);
    const Geodetic got = ReplyPosition(Run("$PQRVQ,CPD,POS"));
    EXPECT_NEAR(got.lat, arp.lat, 1e-7);
    EXPECT_NEAR(got.lon, arp.lon, 1e-7);
    EXPECT_NEAR(got.height, arp.height + m.height, 0.0002);
  }
  // Once the station has sent, the lookup of station 23 succeeds, and ANT shows the 1.5 it sent.
  EXPECT_TRUE(Traced("Search station with identifier 23 ==> 00000001"));
  EXPECT_EQ(Run("$PQRVQ,CPD,ANT"), Sentence("PQRVR,CPD,ANT,0.000,0.0000,1.500,0.0000,0.000"));

  // A base reports its own position and antenna, whatever it receives.
  MakeBase();
  // The base has no stored position, so its latitude reads 0 even though it receives station 23.
  EXPECT_EQ(ReplyPosition(Run("$PQRVQ,CPD,POS")).lat, 0.0);
  ASSERT_EQ(Run("$PQRVS,CPD,MOD,ROV"), kAck);
  // The newest position names another station: none is reported.
  name(24);
  EXPECT_EQ(Run("$PQRVQ,CPD,POS"), zeros);
  EXPECT_EQ(Run("$PQRVQ,CPD,ANT"), noAntenna);
}

}  // namespace
