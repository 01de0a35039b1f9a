// NME, NMO, NPT, PTT and the on-demand sentence queries: one table per
// keyword of sentence and model, then the answer, the store and the mail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "commands/ReceiverCommands.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "output/OutputMessage.h"
#include "output/PvtOutTask.h"
#include "tests/IO/ports/PortTestSupport.h"
#include "tests/config/DefaultConfig.h"

namespace {

// The exact acknowledgment and refusal replies, checksum and line end included.
const std::string kAck = "$PQRVR,ACK*32\r\n";
const std::string kNak = "$PQRVR,NAK*3F\r\n";

// The model code that the receiver hook reports. Run sets it before each line, so one test can try
// several models.
uint32_t g_model = 3;

// The order in SetUp matters. The hooks are installed, a default store is made the global
// gl_Config, the NMEA output and input keywords are registered, and then the "Pvt out" mailbox and
// the fake ports A and G are created so that posts and writes are captured.
class NmeaOutputCommandsTest : public porttest::PortFixture {
 protected:
  void SetUp() override {
    PortFixture::SetUp();
    g_model = 3;
    config::ReceiverHooks hooks;
    hooks.modelCode = [] { return g_model; };
    config::SetReceiverHooks(hooks);
    config.reset(configtest::NewDefaultConfig());
    ASSERT_NE(config, nullptr);
    gl_Config = config.get();
    RegisterNmeaOutputCommands();
    RegisterNmeaInputCommands();
    mailBox = std::make_unique<cMailBox>(kPvtOutMailBox, 220, 20, "c_mb_pvt_out", 2);
    a = std::make_unique<porttest::FakePort>('A');
    g = std::make_unique<porttest::FakePort>('G');
  }
  // Teardown runs in reverse: the ports and the mailbox go first, then the global store pointer
  // and the hooks are cleared, so nothing keeps pointing into the fixture's store.
  void TearDown() override {
    a.reset();
    g.reset();
    mailBox.reset();
    gl_Config = nullptr;
    config::SetReceiverHooks({});
    PortFixture::TearDown();
  }

  // Port A's writes are cleared, the line is fed with CR LF to A's stream, and only the reply to
  // this line is returned.
  std::string Run(const std::string& line, uint32_t model = 3) {
    g_model = model;
    a->Io().ClearWrites();
    a->stream->ProcessCommand((line + "\r\n").c_str(), 1);
    return a->Io().Written();
  }

  static std::string Enable(uint32_t row, uint32_t slot) { return cfg::Get(cfg::outputNMEAMsg::enable, row, slot); }
  static double Rate(uint32_t row, uint32_t slot) { return cfg::Get(cfg::outputNMEAMsg::outputRate, row, slot); }

  std::unique_ptr<CGNSSConfig> config;
  std::unique_ptr<cMailBox> mailBox;
  std::unique_ptr<porttest::FakePort> a, g;
};

// One NME sentence, its model, whether it must be acknowledged, and an optional check of the store
// afterwards.
struct NmeCase {
  const char* line;
  uint32_t model;
  bool accepted;
  std::function<void()> check;  // the store after the command
};

// The traced GGA limits are: 0.15 and 1.5 refused, 0.3 and 999 taken, and 1000 refused. R on model
// 1 is slot 13 and I3 on model 2 is slot 16. ALM on B sets the period in all 23 slots. WTI is
// refused at 0.5 but taken at 2 on model 3.
TEST_F(NmeaOutputCommandsTest, Nme) {
  const NmeCase cases[] = {
      {"$PQRVS,NME,GGA,A,ON,1", 3, true, [] { EXPECT_EQ(Enable(kOutGga, 0), "ON"); EXPECT_EQ(Rate(kOutGga, 0), 1.0); }},
      {"$PQRVS,NME,GGA,A,ON,0.15", 3, false, [] { EXPECT_EQ(Enable(kOutGga, 0), "OFF"); }},
      {"$PQRVS,NME,GGA,A,ON,1.5", 3, false, nullptr},
      {"$PQRVS,NME,GGA,A,ON,0.3", 3, true, [] { EXPECT_EQ(Rate(kOutGga, 0), 0.3); }},
      {"$PQRVS,NME,GGA,A,ON,999", 3, true, nullptr},
      {"$PQRVS,NME,GGA,A,ON,1000", 3, false, nullptr},
      {"$PQRVS,NME,GGA,A,MAYBE", 3, false, nullptr},
      {"$PQRVS,NME,WTI,A,ON,0.5", 3, false, nullptr},
      {"$PQRVS,NME,WTI,A,ON,1", 1, false, nullptr},  // WTI exists on model 3 only
      {"$PQRVS,NME,WTI,A,ON,2", 3, true, nullptr},
      {"$PQRVS,NME,GGA,R,ON", 3, false, nullptr},
      {"$PQRVS,NME,GGA,R,ON", 1, true, [] { EXPECT_EQ(Enable(kOutGga, 13), "ON"); }},
      {"$PQRVS,NME,GGA,B,ON", 1, false, nullptr},  // model 1: A, C, E, M, U and R
      {"$PQRVS,NME,GGA,I3,ON,2", 2, true, [] { EXPECT_EQ(Rate(kOutGga, 16), 2.0); }},
      {"$PQRVS,NME,GGA,I3,ON,2", 3, false, nullptr},
      {"$PQRVS,NME,GGA,AB,ON", 3, false, nullptr},
      {"$PQRVS,NME,ALM,B,ON,60", 3, true,
       [] { for (uint32_t e = 0; e < 23; ++e) EXPECT_EQ(Rate(kOutAlm, e), 60.0) << e; }},
      {"$PQRVS,NME,XDR,A,ON,0.15", 3, true, [] { EXPECT_EQ(Enable(kOutXdr, 0), "ON"); }},  // no period
      {"$PQRVS,NME,SGA,A,ON", 3, false, nullptr},
      {"$PQRVQ,NME,GGA,A,ON", 3, false, nullptr},
  };
  for (const NmeCase& c : cases) {
    // A fresh default store for each case keeps the enables and periods of earlier cases from
    // leaking into later checks.
    config.reset(configtest::NewDefaultConfig());
    gl_Config = config.get();
    EXPECT_EQ(Run(c.line, c.model), c.accepted ? kAck : kNak) << c.line << " on model " << c.model;
    if (c.check) c.check();
  }
}

// The writes made before a refused one stay; an empty period at the end of
// the sentence is not given.
// A refused switch word leaves the period it came with unstored.
TEST_F(NmeaOutputCommandsTest, ARefusedNmeChangesNothingAndAnEmptyPeriodIsNotGiven) {
  // GGA on A is set to ON at 1 s, so any change made by the refused lines below would show.
  EXPECT_EQ(Run("$PQRVS,NME,GGA,A,ON,1"), kAck);
  for (const char* refused : {"$PQRVS,NME,GGA,A,XX,5", "$PQRVS,NME,GGA,A,XX"}) {
    EXPECT_EQ(Run(refused), kNak) << refused;
    EXPECT_EQ(Rate(kOutGga, 0), 1.0) << refused;
    EXPECT_EQ(Enable(kOutGga, 0), "ON") << refused;
  }
  // A trailing empty period counts as no period. OFF, and then ON, each change only the switch,
  // and the 1.0 stored earlier survives both.
  EXPECT_EQ(Run("$PQRVS,NME,GGA,A,OFF,"), kAck);
  EXPECT_EQ(Enable(kOutGga, 0), "OFF");
  EXPECT_EQ(Run("$PQRVS,NME,GGA,A,ON,"), kAck);
  EXPECT_EQ(Enable(kOutGga, 0), "ON");
  EXPECT_EQ(Rate(kOutGga, 0), 1.0);
}

// Whether 0.05 is accepted depends on the stored pop value: it is refused at 10 and taken at 20.
TEST_F(NmeaOutputCommandsTest, TwentiethOfASecondOnlyAtTwentyHertz) {
  ASSERT_EQ(cfg::Set(cfg::pop_info::pop, uint8_t{10}), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVS,NME,GGA,A,ON,0.05"), kNak);
  ASSERT_EQ(cfg::Set(cfg::pop_info::pop, uint8_t{20}), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVS,NME,GGA,A,ON,0.05"), kAck);
  EXPECT_EQ(Rate(kOutGga, 0), 0.05);
}

// DDS and WTI are given 5 s directly, and PER 0.5 does not change them. DDS switched on keeps its
// 5, while GGA switched on takes the common 0.5. ALL,A,OFF is checked on every row except kOutPbn.
TEST_F(NmeaOutputCommandsTest, NmeCommonPeriodAndAllOff) {
  ASSERT_EQ(cfg::Set(cfg::outputNMEAMsg::outputRate, 5.0, kOutDds, 0, false), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::outputNMEAMsg::outputRate, 5.0, kOutWti, 0, false), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVS,NME,PER,0.5"), kAck);
  EXPECT_EQ(Rate(kOutGga, 0), 0.5);
  EXPECT_EQ(Rate(kOutDds, 0), 5.0);
  EXPECT_EQ(Rate(kOutWti, 0), 5.0);
  EXPECT_EQ(Run("$PQRVS,NME,DDS,A,ON"), kAck);  // keeps its period below 1 s
  EXPECT_EQ(Rate(kOutDds, 0), 5.0);
  EXPECT_EQ(Run("$PQRVS,NME,GGA,A,ON"), kAck);  // the common period
  EXPECT_EQ(Rate(kOutGga, 0), 0.5);
  EXPECT_EQ(Run("$PQRVS,NME,PER,0.15"), kNak);
  EXPECT_EQ(Run("$PQRVS,NME,ALL,A,OFF"), kAck);
  for (uint32_t row = 0; row < kOutputKinds; ++row) {
    if (row != kOutPbn) {
      EXPECT_EQ(Enable(row, 0), "OFF") << row;
    }
  }
}

// For each model, the reply carries the entry count, the entries ALM (3600) and GGA (1.00) as
// switched on above, and the model's last entry. SGA is listed only off model 3, and WTI only on
// model 3.
TEST_F(NmeaOutputCommandsTest, NmoListsEverySentenceOfThePort) {
  EXPECT_EQ(Run("$PQRVS,NME,GGA,A,ON,1"), kAck);
  EXPECT_EQ(Run("$PQRVS,NME,ALM,A,ON"), kAck);
  const struct {
    uint32_t model;
    int entries;
    const char* tail;
  } cases[] = {{1, 28, ",PTT,0*"}, {2, 29, ",TTT,0*"}, {3, 29, ",LTN,0.00*"}};
  for (const auto& c : cases) {
    const std::string answer = Run("$PQRVQ,NMO,A", c.model);
    ASSERT_EQ(answer.substr(0, 13), "$PQRVR,NMO,A,") << answer;
    EXPECT_NE(answer.find("," + std::to_string(c.entries) + ",ALM,3600,DTM,0.00,GGA,1.00,"), std::string::npos)
        << answer;
    EXPECT_NE(answer.find(c.tail), std::string::npos) << answer;
    EXPECT_EQ(answer.find("SGA") == std::string::npos, c.model == 3) << answer;
    EXPECT_EQ(answer.find("WTI") == std::string::npos, c.model != 3) << answer;
    // Entries: pairs after the five head fields.
    const std::string body = answer.substr(0, answer.find('*'));
    // Five commas come before the first entry, and each name and period pair adds two. For 29
    // entries that makes 5 + 58 = 63.
    const long commas = std::count(body.begin(), body.end(), ',');
    EXPECT_EQ(commas, 5 + 2 * c.entries) << answer;
  }
  EXPECT_EQ(Run("$PQRVQ,NMO,Z"), kNak);
  EXPECT_EQ(Run("$PQRVQ,NMO"), kNak);
}

// The defaults read back as 1,0. Only a set form with two fields and a first field of 0 or 1 is
// taken. After the accepted 0,1, the stored mode is 0.
TEST_F(NmeaOutputCommandsTest, Npt) {
  EXPECT_EQ(Run("$PQRVQ,NPT"), "$PQRVR,NPT,1,0*30\r\n");  // the defaults
  EXPECT_EQ(Run("$PQRVS,NPT,0,1"), kAck);
  EXPECT_EQ(Run("$PQRVQ,NPT"), "$PQRVR,NPT,0,1*30\r\n");
  EXPECT_EQ(Run("$PQRVS,NPT,2,0"), kNak);
  EXPECT_EQ(Run("$PQRVS,NPT,1"), kNak);
  EXPECT_EQ(Run("$PQRVQ,NPT,1"), kNak);
  EXPECT_EQ(cfg::Get(cfg::npt::nmea_like_mode), 0);
}

// PTT is refused on model 3 and in its set form. On model 1 a query gives port A no reply of its
// own and is passed to the board. Once slot 1 has the event output on, the query is no longer
// passed on.
TEST_F(NmeaOutputCommandsTest, PttAsksTheBoardOnlyWhenNoSlotHasItOn) {
  EXPECT_EQ(Run("$PQRVQ,PTT", 3), kNak);
  EXPECT_EQ(Run("$PQRVS,PTT", 1), kNak);
  g->Io().ClearWrites();
  EXPECT_EQ(Run("$PQRVQ,PTT", 1), "");  // answered by the board's forwarded sentence
  EXPECT_EQ(g->Io().Written(), "$PQRVQ,PTT\r\n");
  ASSERT_EQ(cfg::Set(cfg::outputEVENTMsg::enable, "ON", 0, 1), CGNSSStatusOk);  // B has PTT on
  g->Io().ClearWrites();
  EXPECT_EQ(Run("$PQRVQ,PTT", 1), "");
  EXPECT_EQ(g->Io().Written(), "");
  EXPECT_EQ(Run("$PQRVQ,PTT,Z", 1), kNak);
}

// The board's answer reaches the port that asked, a client of the server
// port selected by its own number (client n: bit n), as every output selects it.
TEST_F(NmeaOutputCommandsTest, PttAnswerGoesToTheAskerWithItsClientBit) {
  porttest::FakePort i('I');
  const std::string answer = "$PQRVR,PTT,2400,304496.000000*0F\r\n";
  const struct {
    const char* line;
    uint32_t model;
    char to;
    int32_t selection;
  } cases[] = {
      {"$PQRVQ,PTT", 1, 'A', 1},
      {"$PQRVQ,PTT,I1", 2, 'I', 1 << 1},
      {"$PQRVQ,PTT,I3", 2, 'I', 1 << 3},
      {"$PQRVQ,PTT,I9", 2, 'I', 1 << 9},
  };
  for (const auto& c : cases) {
    i.Io().ClearWrites();
    EXPECT_EQ(Run(c.line, c.model), "") << c.line;
    g->Receive(answer);
    const porttest::FakePort& to = c.to == 'A' ? *a : i;
    EXPECT_EQ(to.Io().Written(), answer) << c.line;
    EXPECT_EQ(to.Io().Selections(), std::vector<int32_t>{c.selection}) << c.line;
  }
}

// One on-demand line, its model, the exact reply on A, the output kind expected in the posted mail
// (-1 when no mail may be posted), and the port letter the mail must carry.
struct QueryCase {
  const char* line;
  uint32_t model;
  const char* answer;  // what port A gets
  int kind;            // the kind posted, -1 none
  char to = 'A';       // the port the request names
};

// The traced rules: a reply form ($PQRVR) is taken with no answer and no mail, and a set form is
// refused, except for ZDA, which acknowledges without a mail. An extra field is refused except
// where the table allows one, as for A2D, CRT and DCR. Some sentences exist only on some models.
TEST_F(NmeaOutputCommandsTest, OnDemandQueries) {
  const QueryCase cases[] = {
      {"$PQRVQ,GGA", 3, "", kOutGga},
      {"$PQRVQ,GGA,A", 3, "$PQRVR,NAK*3F\r\n", -1},
      {"$PQRVR,GGA,1,2", 3, "", -1},  // a reply is taken silently
      {"$PQRVS,GGA", 3, "$PQRVR,NAK*3F\r\n", -1},
      {"$PQRVQ,DTM", 1, "", kOutDtm},
      {"$PQRVQ,GLL", 3, "", kOutGll},
      {"$PQRVQ,HDT", 3, "", kOutHdt},
      {"$PQRVQ,HDT,X", 3, "$PQRVR,NAK*3F\r\n", -1},
      {"$PQRVQ,RMC", 2, "", kOutRmc},
      {"$PQRVQ,VTG", 3, "", kOutVtg},
      {"$PQRVQ,ZDA", 3, "", kOutZda},
      {"$PQRVS,ZDA,123456.00,07,01,2026", 3, "$PQRVR,ACK*32\r\n", -1},  // the set form: the user's date, no sentence
      {"$PQRVQ,GSA", 3, "", kOutGsa},
      {"$PQRVQ,GSV", 1, "", kOutGsv},
      {"$PQRVQ,GSV,A", 3, "$PQRVR,NAK*3F\r\n", -1},  // pattern Q takes no field
      {"$PQRVQ,GST", 2, "", kOutGst},
      {"$PQRVQ,GRS", 3, "", kOutGrs},
      {"$PQRVS,GRS", 3, "$PQRVR,NAK*3F\r\n", -1},
      {"$PQRVQ,POS", 3, "$PQRVR,NAK*3F\r\n", -1},
      {"$PQRVQ,SAT", 3, "", kOutSat},
      {"$PQRVS,SAT,1", 3, "$PQRVR,NAK*3F\r\n", -1},
      {"$PQRVQ,A2D", 3, "", kOutA2d},
      {"$PQRVQ,A2D,X", 3, "", kOutA2d},  // A2D does not look at its fields
      {"$PQRVQ,A2D", 1, "$PQRVR,NAK*3F\r\n", -1},
      {"$PQRVR,A2D,1,0", 2, "", -1},  // a reply gets no answer line
      {"$PQRVQ,ATT", 1, "", kOutAtt},
      {"$PQRVQ,ATT", 3, "$PQRVR,NAK*3F\r\n", -1},
      {"$PQRVQ,CRT", 3, "", kOutCrt},
      {"$PQRVQ,CRT,", 3, "", kOutCrt},
      {"$PQRVQ,CRT,C", 2, "", kOutCrt, 'C'},
      {"$PQRVQ,CRT,AB", 2, "$PQRVR,NAK*3F\r\n", -1},
      {"$PQRVS,CRT,A", 2, "$PQRVR,NAK*3F\r\n", -1},
      {"$PQRVR,CRT,0,07", 2, "", -1},
      {"$PQRVQ,DCR,B", 1, "$PQRVR,NAK*3F\r\n", -1},
      {"$PQRVQ,DCR,B", 3, "", kOutDcr, 'B'},
      {"$PQRVQ,DCR,D", 3, "$PQRVR,NAK*3F\r\n", -1},
      {"$PQRVQ,DCR,D", 2, "", kOutDcr, 'D'},
      {"$PQRVQ,DCR,H", 2, "$PQRVR,NAK*3F\r\n", -1},
      {"$PQRVQ,DDS", 2, "", kOutDds},
      {"$PQRVQ,DDS,A", 2, "$PQRVR,NAK*3F\r\n", -1},
      {"$PQRVQ,DPO", 1, "", kOutDpo},
      {"$PQRVQ,RRE", 3, "", kOutRre},
      {"$PQRVQ,SGA", 1, "", kOutSga},
      {"$PQRVQ,SGA", 3, "$PQRVR,NAK*3F\r\n", -1},
      {"$PQRVQ,SGL", 2, "", kOutSgl},
      {"$PQRVQ,SGP", 3, "", kOutSgp},
      {"$PQRVQ,VEC", 3, "", kOutVec},
      {"$PQRVQ,VEC,TT", 3, "$PQRVR,NAK*3F\r\n", -1},
      {"$PQRVQ,WTI", 3, "", kOutWti},
      {"$PQRVQ,WTI", 2, "$PQRVR,NAK*3F\r\n", -1},
  };
  for (const QueryCase& c : cases) {
    EXPECT_EQ(Run(c.line, c.model), c.answer) << c.line;
    auto mail = std::make_unique<CGNSSMail>();
    // At most one mail is taken per case, and a case that must post nothing checks that the box is
    // empty. A stray mail would therefore fail the case that caused it, not a later one.
    const bool posted = mailBox->Receive(*mail, 0) == CGNSSStatusOk;
    EXPECT_EQ(posted, c.kind >= 0) << c.line;
    if (posted && c.kind >= 0) {
      uint32_t kind = 0;
      // The kind is copied out of the byte payload, because data may not be aligned for a uint32_t
      // read.
      std::memcpy(&kind, mail->data, sizeof kind);
      EXPECT_EQ(mail->code, kPvtOutOnDemand);
      EXPECT_EQ(mail->param, uint32_t(c.to)) << c.line;
      EXPECT_EQ(kind, static_cast<uint32_t>(c.kind)) << c.line;
    }
  }
}

// The set form of VEC writes the vector mode through the store's range check.
TEST_F(NmeaOutputCommandsTest, VecSetTakesTheVectorMode) {
  EXPECT_EQ(Run("$PQRVS,VEC,FST"), kAck);
  EXPECT_EQ(cfg::Get(cfg::VEC_mode::state), "FST");
  EXPECT_EQ(Run("$PQRVS,VEC,TT", 1), kAck);
  EXPECT_EQ(cfg::Get(cfg::VEC_mode::state), "TT");
  EXPECT_EQ(Run("$PQRVS,VEC,ON"), kNak);
  EXPECT_EQ(Run("$PQRVS,VEC,TT,FST"), kNak);
  EXPECT_EQ(cfg::Get(cfg::VEC_mode::state), "TT");
  auto mail = std::make_unique<CGNSSMail>();
  EXPECT_NE(mailBox->Receive(*mail, 0), CGNSSStatusOk);
}

// $PQRVQ,ALM arms the relay of the asking port (code 6) and asks the board.
TEST_F(NmeaOutputCommandsTest, AlmanacQueryArmsTheRelayAndAsksTheBoard) {
  // A query gives port A no reply, posts kPvtOutAlmanacOnce for port 'A' with an empty payload,
  // and forwards the same line to the board. With a field, or in set form, it is refused and does
  // neither.
  g->Io().ClearWrites();
  EXPECT_EQ(Run("$PQRVQ,ALM", 2), "");
  auto mail = std::make_unique<CGNSSMail>();
  ASSERT_EQ(mailBox->Receive(*mail, 0), CGNSSStatusOk);
  EXPECT_EQ(mail->code, uint32_t{kPvtOutAlmanacOnce});
  EXPECT_EQ(mail->param, uint32_t{'A'});
  EXPECT_EQ(mail->length, 0u);
  EXPECT_EQ(g->Io().Written(), "$PQRVQ,ALM\r\n");
  for (const char* line : {"$PQRVQ,ALM,A", "$PQRVS,ALM"}) {
    g->Io().ClearWrites();
    EXPECT_EQ(Run(line), kNak) << line;
    EXPECT_EQ(g->Io().Written(), "") << line;
    EXPECT_NE(mailBox->Receive(*mail, 0), CGNSSStatusOk) << line;
  }
}

// "$GPALM" received: rebuilt with its checksum and posted to the "Pvt out"
// task with the port letter; no answer line. A text longer than the mail's
// payload is refused whole.
TEST_F(NmeaOutputCommandsTest, ReceivedAlmanacSentenceGoesToThePvtOutTask) {
  // Frames a body as a received sentence would arrive: '$', the body, '*', and the XOR of the
  // body's bytes as two hex digits.
  const auto framed = [](const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    return "$" + body + tail;
  };
  struct Case {
    const char* legend;
    std::string body;
    bool posted;
  };
  // The length in the last two cases is 1 for '$', 6 for "GPALM,", 203 or 204 ones, 4 for ",2,3"
  // and 3 for the checksum, which gives 217 or 218. With CR, LF and NUL these become 220 and 221.
  const Case cases[] = {
      {"a full sentence", "GPALM,2,1,05,2400,00,1234,90,0ABC,FFD6,A10D5C,123456,FFFF00,FFFFFB,FF0,003", true},
      {"empty fields kept", "GPALM,2,2,31,,3F,,,,,000100,,,FFFFFD,002,", true},
      {"another talker", "GNALM,1,1,07,2400,00,1234,90,0ABC,FFD6,A10D5C,123456,FFFF00,FFFFFB,FF0,003", true},
      {"a line of 217 characters fits with CR LF and NUL", "GPALM," + std::string(203, '1') + ",2,3", true},
      {"a line of 218 characters is refused", "GPALM," + std::string(204, '1') + ",2,3", false},
  };
  for (const Case& c : cases) {
    const std::string line = framed(c.body);
    EXPECT_EQ(Run(line), "") << c.legend;
    auto mail = std::make_unique<CGNSSMail>();
    const bool posted = mailBox->Receive(*mail, 0) == CGNSSStatusOk;
    ASSERT_EQ(posted, c.posted) << c.legend;
    if (!posted) continue;
    EXPECT_EQ(mail->code, uint32_t{kPvtOutAlmanac}) << c.legend;
    EXPECT_EQ(mail->param, uint32_t{'A'}) << c.legend;
    // The payload is the framed line followed by CR, LF and a terminating NUL, which is 3 bytes
    // more than the line.
    ASSERT_EQ(mail->length, line.size() + 3) << c.legend;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mail->data), mail->length), line + "\r\n" + std::string(1, '\0'))
        << c.legend;
  }
}

}  // namespace
