// The request machine that all radio drivers share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IO/src/Radio.h"
#include "config/ConfigKeys.h"
#include "runtime/Wait.h"
#include "tests/radio/RadioTestSupport.h"

namespace {

using radiotest::Mail;

// A driver whose steps answer what the test scripts, on a port's link.
class ScriptedRadio : public CRadio {
 public:
  // A null owner gives the driver no link, which APortWithoutInstanceKeepsClearedSettings relies
  // on.
  ScriptedRadio(CGNSSStream* owner, uint8_t letter) : CRadio(owner, letter, owner ? &owner->Link() : nullptr) {
    m_type = kRadioKDL;
  }
  // StartRequest's result follows enterResult, so a test can make the enter step fail, as
  // StartAndBusy does with CGNSSStatusRefused.
  CGNSSStatus DropToCommandMode() override { return enterResult; }
  // The query, write and leave steps always wait, so the machine moves only through DispatchEvent,
  // OnTimer or Force.
  CGNSSStatus QuerySettings() override { return CGNSSRadioWait; }
  CGNSSStatus WriteSettings() override { return CGNSSRadioWait; }
  CGNSSStatus ReturnToDataMode() override { return CGNSSRadioWait; }
  // Every answer gets the scripted result, whatever its bytes, so each row of EventsMoveTheMachine
  // picks the branch it tests.
  CGNSSStatus ProcessResponse() override { return response; }
  // Sets the protected request fields directly and writes nothing to the port, so a test can start
  // in the middle of a request without its enter step.
  void Force(uint32_t state, uint32_t kind, uint8_t port, uint8_t error = 0) {
    m_state = state;
    m_requestKind = kind;
    m_requestingPort = port;
    m_error = error;
  }

  CGNSSStatus enterResult = CGNSSRadioWait;
  CGNSSStatus response = CGNSSRadioWait;
};

class RadioBase : public radiotest::RadioFixture {
 protected:
  void SetUp() override {
    RadioFixture::SetUp();
    // Port B's radio index is 1, so stored validity 2 and type table "PDL" are there to be seen
    // cleared to 0 and "NONE" by the time-out and NAK paths.
    cfg::Set(cfg::configTD::validity, 2, 1);
    cfg::Set(cfg::channelsTD::typeTableTD, "PDL", 1);
  }
};

// One row: the machine in (state, kind), an event with the driver's answer
// to it, and what follows.
struct Row {
  const char* legend;
  uint32_t state;
  uint32_t kind;
  uint32_t event;
  CGNSSStatus response;  // ProcessResponse's result for an answer
  uint8_t error;
  uint32_t nextState;
  std::vector<std::string> replies;  // to port A
  std::vector<uint32_t> alarms;
  std::vector<Mail> mails;
  uint8_t validity;  // port B's stored validity afterwards
};

TEST_F(RadioBase, EventsMoveTheMachine) {
  // Worked example: "completed with error" forces state 7, query kind, asker A and error 1. A
  // Complete answer then goes to state 0, NAKs A, sends mail 70 for B and clears validity to 0.
  // The same row without an error sends no reply, because Force leaves the reply form unset.
  const Row rows[] = {
      {"enter answered, query next", 1, 4, 1, CGNSSRadioNextState, 0, 4, {}, {}, {}, 2},
      {"enter answered, write next", 1, 5, 1, CGNSSRadioNextState, 0, 5, {}, {}, {}, 2},
      {"query ends, leave", 4, 4, 1, CGNSSRadioNextState, 0, 7, {}, {}, {}, 2},
      {"query goes on", 4, 4, 1, CGNSSRadioWait, 0, 4, {}, {}, {}, 2},
      {"write leave complete: ACK", 7, 5, 1, CGNSSRadioComplete, 0, 0, {"$PQRVR,ACK"}, {}, {{70, 'B'}}, 2},
      {"query leave complete: no reply form", 7, 4, 1, CGNSSRadioComplete, 0, 0, {}, {}, {{70, 'B'}}, 2},
      {"completed with error: NAK, cleared", 7, 4, 1, CGNSSRadioComplete, 1, 0, {"$PQRVR,NAK"}, {}, {{70, 'B'}}, 0},
      {"driver asks reset", 4, 4, 1, CGNSSRadioReset, 0, 0, {}, {}, {{70, 'B'}}, 2},
      {"pass-through answer", 2, 2, 1, CGNSSStatusOk, 0, 2, {}, {}, {{70, 'B'}}, 2},
      {"bad answer in a query: 27, NAK", 4, 4, 3, 0, 0, 0, {"$PQRVR,NAK"}, {27}, {{70, 'B'}}, 0},
      {"bad answer while entering: retried", 1, 4, 3, 0, 0, 1, {}, {}, {}, 2},
      {"refused answer: 28, NAK", 4, 4, 4, 0, 0, 0, {"$PQRVR,NAK"}, {28}, {{70, 'B'}}, 0},
  };
  for (const Row& row : rows) {
    // Validity is set again on each row because the NAK rows clear it.
    cfg::Set(cfg::configTD::validity, 2, 1);
    ClearRecorded();
    TakeMails();
    m_portA->TakeAnswers();
    // A fresh driver per row, so no state such as a count of bad answers carries over from the
    // previous row.
    ScriptedRadio radio(m_portB.get(), 'B');
    radio.Force(row.state, row.kind, 'A', row.error);
    radio.response = row.response;
    // The byte's value does not matter: ScriptedRadio's ProcessResponse ignores the answer it is
    // given.
    const uint8_t answer = 0x84;
    radio.DispatchEvent(row.event, &answer, 1);
    EXPECT_EQ(radio.State(), row.nextState) << row.legend;
    EXPECT_EQ(m_portA->TakeAnswers(), row.replies) << row.legend;
    EXPECT_EQ(AlarmCodes(), row.alarms) << row.legend;
    EXPECT_EQ(TakeMails(), row.mails) << row.legend;
    EXPECT_EQ(cfg::Get(cfg::configTD::validity, 1), row.validity) << row.legend;
  }
}

TEST_F(RadioBase, FiveBadAnswersWhileEnteringRaise27) {
  ScriptedRadio radio(m_portB.get(), 'B');
  radio.Force(1, 4, 'A');
  // Five bad answers while entering are only retried: no alarm, and the state stays 1.
  for (int i = 0; i < 5; ++i) radio.DispatchEvent(CGNSSRadioEventBadFrame, nullptr, 0);
  EXPECT_TRUE(AlarmCodes().empty());
  EXPECT_EQ(radio.State(), 1u);
  // The sixth bad answer ends the request: alarm 27, NAK to the asker A and state 0.
  radio.DispatchEvent(CGNSSRadioEventBadFrame, nullptr, 0);
  EXPECT_EQ(AlarmCodes(), std::vector<uint32_t>{27});
  EXPECT_EQ(m_portA->TakeAnswers(), std::vector<std::string>{"$PQRVR,NAK"});
  EXPECT_EQ(radio.State(), 0u);
}

// The time-out expired while the read task held the link with one bad
// answer: the next one, right behind it, meets the time-out instead of
// starting another try, so answers back to back cannot keep it out.
TEST_F(RadioBase, ATimeOutThatExpiredDuringATryEndsTheRequestAtTheNextAnswer) {
  ScriptedRadio radio(m_portB.get(), 'B');
  radio.Force(1, kRadioRequestQuery, 'A');
  // The first bad answer starts another try with no alarm; the due mark set next stands for a
  // time-out that expired meanwhile.
  radio.DispatchEvent(CGNSSRadioEventBadFrame, nullptr, 0);
  EXPECT_TRUE(AlarmCodes().empty());
  m_portB->Link().MarkRadioTimeoutDue();
  radio.DispatchEvent(CGNSSRadioEventBadFrame, nullptr, 0);
  EXPECT_EQ(AlarmCodes(), std::vector<uint32_t>{26});
  EXPECT_EQ(m_portA->TakeAnswers(), std::vector<std::string>{"$PQRVR,NAK"});
  EXPECT_EQ(radio.State(), 0u);
  // Taken: the background loop that marked it finds nothing left to do.
  EXPECT_FALSE(m_portB->Link().TakeRadioTimeoutDue());
}

TEST_F(RadioBase, StartAndBusy) {
  ScriptedRadio radio(m_portB.get(), 'B');
  // The fields give radio port B, a query, 0 and the parameters reply form, which StartRequest
  // keeps for the reply at the end.
  CGNSSRadioRequest query{'B', kRadioRequestQuery, 0, kRadioReplyParameters};
  // An accepted start waits in state 1 with A as the asker and sends mail 69 for B.
  EXPECT_EQ(radio.StartRequest(query, 'A'), CGNSSRadioWait);
  EXPECT_EQ(radio.State(), 1u);
  EXPECT_EQ(radio.RequestingPort(), 'A');
  EXPECT_EQ(radio.ReplyForm(), kRadioReplyParameters);
  EXPECT_EQ(TakeMails(), (std::vector<Mail>{{69, 'B'}}));
  // A second request while one runs.
  EXPECT_EQ(radio.StartRequest(query, 'F'), CGNSSRadioBusy);
  // The busy refusal goes only to the caller's result: the asker stays A and port F gets no NAK.
  EXPECT_EQ(radio.RequestingPort(), 'A');
  EXPECT_TRUE(m_portF->TakeAnswers().empty());

  // An enter sequence that cannot start answers NAK and resets.
  ScriptedRadio dead(m_portB.get(), 'B');
  dead.enterResult = CGNSSStatusRefused;
  EXPECT_EQ(dead.StartRequest(query, 'A'), CGNSSStatusRefused);
  EXPECT_EQ(m_portA->TakeAnswers(), std::vector<std::string>{"$PQRVR,NAK"});
  EXPECT_EQ(dead.State(), 0u);
  // The failed start also gives the link back, so it is idle again.
  EXPECT_TRUE(m_portB->Link().RadioLinkIdle());
}

TEST_F(RadioBase, TimeoutClearsTheSettingsAndAFailedWriteQueriesAgain) {
  ScriptedRadio radio(m_portB.get(), 'B');
  radio.Force(4, kRadioRequestQuery, 'A');
  // A time-out during a query raises 26, NAKs A and clears port B's stored settings: validity 0
  // and the type entries "NONE".
  radio.OnTimer();
  EXPECT_EQ(AlarmCodes(), std::vector<uint32_t>{26});
  EXPECT_EQ(m_portA->TakeAnswers(), std::vector<std::string>{"$PQRVR,NAK"});
  EXPECT_EQ(radio.State(), 0u);
  EXPECT_EQ(cfg::Get(cfg::configTD::validity, 1), 0u);
  EXPECT_EQ(cfg::Get(cfg::channelsTD::typeTableTD, 1), "NONE");
  EXPECT_EQ(cfg::Get(cfg::advancedPower::typeTD, 1), "NONE");
  TakeMails();

  // A write that times out: the radio is queried again for nobody.
  radio.Force(5, kRadioRequestWrite, 'A');
  // A write that times out NAKs its asker, then starts a query with no asker (kRadioNoPort) and
  // sends mail 69 again.
  radio.OnTimer();
  EXPECT_EQ(m_portA->TakeAnswers(), std::vector<std::string>{"$PQRVR,NAK"});
  EXPECT_EQ(radio.State(), 1u);
  EXPECT_EQ(radio.RequestKind(), kRadioRequestQuery);
  EXPECT_EQ(radio.RequestingPort(), kRadioNoPort);
  EXPECT_EQ(TakeMails(), (std::vector<Mail>{{69, 'B'}}));

  // A late expiry of a request that has ended does nothing.
  ScriptedRadio idle(m_portB.get(), 'B');
  ClearRecorded();
  // An idle driver's OnTimer raises no alarm.
  idle.OnTimer();
  EXPECT_TRUE(AlarmCodes().empty());
}

TEST_F(RadioBase, PassThroughWaitingForTheRadioEndsAfterThreeTicks) {
  ScriptedRadio radio(m_portB.get(), 'B');
  radio.Force(1, kRadioRequestPassThrough, 'A');
  // Each tick before the last keeps the pass-through waiting in state 1 and only sends mail 69;
  // the tick that reaches kPassThroughTicks ends it.
  for (uint32_t tick = 1; tick < CRadio::kPassThroughTicks; ++tick) {
    radio.OnTimer();
    EXPECT_EQ(TakeMails(), (std::vector<Mail>{{69, 'B'}})) << tick;
    EXPECT_EQ(radio.State(), 1u);
  }
  radio.OnTimer();
  EXPECT_EQ(radio.State(), 0u);
  EXPECT_EQ(AlarmCodes(), std::vector<uint32_t>{26});
  EXPECT_EQ(m_portA->TakeAnswers(), std::vector<std::string>{"$PQRVR,NAK"});
  // A new request is taken.
  EXPECT_EQ(radio.StartRequest(CGNSSRadioRequest{'B', kRadioRequestQuery, 0, 0}, 'A'), CGNSSRadioWait);
}

TEST_F(RadioBase, ReplyFormsCallTheCommandsReplies) {
  // The vector is static so that the lambdas below, which capture nothing, can still reach it.
  static std::vector<std::string> calls;
  calls.clear();
  CGNSSRadioReplies replies;
  replies.parameters = [](CRadio& radio, uint8_t to) { calls.push_back(std::string("PAR ") + char(radio.Letter()) + char(to)); };
  replies.channelTable = [](CRadio& radio, uint8_t to) { calls.push_back(std::string("CHT ") + char(radio.Letter()) + char(to)); };
  SetRadioReplies(replies);
  for (uint8_t form : {kRadioReplyParameters, kRadioReplyChannelTable}) {
    ScriptedRadio radio(m_portB.get(), 'B');
    // StartRequest stores the reply form; Force then jumps to state 7 without changing it, so the
    // completion calls the reply that matches the form.
    ASSERT_EQ(radio.StartRequest(CGNSSRadioRequest{'B', kRadioRequestQuery, 0, form}, 'F'), CGNSSRadioWait);
    radio.Force(7, kRadioRequestQuery, 'F');
    radio.response = CGNSSRadioComplete;
    radio.DispatchEvent(CGNSSRadioEventAnswer, nullptr, 0);
    EXPECT_EQ(radio.State(), 0u);
    EXPECT_EQ(radio.RequestingPort(), kRadioNoPort);
  }
  // The hooks are cleared so that later tests do not call into this test's vector.
  SetRadioReplies(CGNSSRadioReplies{});
  // Each reply gets radio letter B and asker F, once per form, in the loop's order.
  EXPECT_EQ(calls, (std::vector<std::string>{"PAR BF", "CHT BF"}));
}

// Parameter queries asked while a read runs (on its own port F, and on A)
// each get one answer when it ends, however it ends: the parameter reply
// after a read that went well, NAK after one that failed or that a newer
// command ended. The read's own asker keeps its answer.
TEST_F(RadioBase, PortsWaitingForTheParametersAreAnsweredHoweverTheReadEnds) {
  // Cleared per row in the loop below, not here.
  static std::vector<std::string> calls;
  CGNSSRadioReplies replies;
  replies.parameters = [](CRadio& radio, uint8_t to) { calls.push_back(std::string("PAR ") + char(radio.Letter()) + char(to)); };
  SetRadioReplies(replies);
  struct EndRow {
    const char* legend;
    void (*end)(ScriptedRadio& radio);
    std::vector<std::string> calls;
    std::vector<std::string> toA;
    std::vector<std::string> toF;
  };
  const EndRow rows[] = {
      {"the read ends well",
       [](ScriptedRadio& r) {
         // State 7 with a Complete answer and no error is the successful end.
         r.Force(7, kRadioRequestQuery, 'F');
         r.response = CGNSSRadioComplete;
         r.DispatchEvent(CGNSSRadioEventAnswer, nullptr, 0);
       },
       {"PAR BF", "PAR BA", "PAR BF"}, {}, {}},
      {"the radio falls silent", [](ScriptedRadio& r) { r.OnTimer(); }, {}, {"$PQRVR,NAK"},
       {"$PQRVR,NAK", "$PQRVR,NAK"}},
      {"a bad answer", [](ScriptedRadio& r) { r.DispatchEvent(CGNSSRadioEventBadFrame, nullptr, 0); }, {},
       {"$PQRVR,NAK"}, {"$PQRVR,NAK", "$PQRVR,NAK"}},
      {"the driver reports an error at the end",
       [](ScriptedRadio& r) {
         // Error 1 at the completion turns the same end into a failure.
         r.Force(7, kRadioRequestQuery, 'F', 1);
         r.response = CGNSSRadioComplete;
         r.DispatchEvent(CGNSSRadioEventAnswer, nullptr, 0);
       },
       {}, {"$PQRVR,NAK"}, {"$PQRVR,NAK", "$PQRVR,NAK"}},
      {"a newer command ends it",
       [](ScriptedRadio& r) {
         // Only the supersede ends it: before it the request runs on.
         EXPECT_FALSE(r.EndEndedRequestNow());
         // Before the supersede the read is still in state 4, where Force left it.
         EXPECT_EQ(r.State(), 4u);
         // The supersede is addressed to the radio's owner for port B; after it EndEndedRequestNow
         // ends the request.
         runtime::Supersede(runtime::cOwner::Radio('B'));
         EXPECT_TRUE(r.EndEndedRequestNow());
       },
       {}, {"$PQRVR,NAK"}, {"$PQRVR,NAK", "$PQRVR,NAK"}},
  };
  for (const EndRow& row : rows) {
    calls.clear();
    cfg::Set(cfg::configTD::validity, 2, 1);
    ScriptedRadio radio(m_portB.get(), 'B');
    ASSERT_EQ(radio.StartRequest(CGNSSRadioRequest{'B', kRadioRequestQuery, 0, kRadioReplyParameters}, 'F'),
              CGNSSRadioWait);
    // F is both the read's asker and a waiter, and A is a waiter only. On success F gets two
    // parameter replies and A one. On any failure F gets two NAKs and A one.
    radio.Force(4, kRadioRequestQuery, 'F');
    radio.AnswerParametersWhenDone('F');
    radio.AnswerParametersWhenDone('A');
    EXPECT_EQ(radio.RequestingPort(), 'F') << row.legend;
    row.end(radio);
    EXPECT_EQ(radio.State(), 0u) << row.legend;
    EXPECT_EQ(calls, row.calls) << row.legend;
    EXPECT_EQ(m_portA->TakeAnswers(), row.toA) << row.legend;
    EXPECT_EQ(m_portF->TakeAnswers(), row.toF) << row.legend;
    // However it ends, the waiting list is emptied.
    EXPECT_FALSE(radio.AnswersParametersTo('A')) << row.legend;
    TakeMails();
  }
  SetRadioReplies(CGNSSRadioReplies{});
}

TEST(RadioNames, TypesIndexesAndNames) {
  // The indexes do not follow the letters: A, B, D and F take 0 to 3, and C takes 4.
  EXPECT_EQ(RadioIndexFromPort('A'), 0u);
  EXPECT_EQ(RadioIndexFromPort('B'), 1u);
  EXPECT_EQ(RadioIndexFromPort('D'), 2u);
  EXPECT_EQ(RadioIndexFromPort('F'), 3u);
  EXPECT_EQ(RadioIndexFromPort('C'), 4u);
  EXPECT_EQ(RadioModelFromName("XDL"), 1u);
  EXPECT_EQ(RadioModelFromName("UNKNOWN"), 0u);
  EXPECT_EQ(RadioModelFromName("ADL"), 8u);
  EXPECT_STREQ(RadioTypeName(5), "UNKNOWN");
  EXPECT_STREQ(RadioTypeName(7), "LFA");
  EXPECT_STREQ(RadioTypeName(9), "UNKNOWN");
  // The codes that have a name go from name back to code; 5 and 9 are left out because their name
  // is "UNKNOWN", which gives 0.
  for (uint32_t code : {1u, 2u, 3u, 4u, 6u, 7u, 8u}) EXPECT_EQ(RadioModelFromName(RadioTypeName(code)), code);
}

TEST_F(RadioBase, APortWithoutInstanceKeepsClearedSettings) {
  // The values are stored under index 0, which is port A's index, so only the driver on A reads
  // them. The one on C, index 4, sees validity 0 and channel 0.
  cfg::Set(cfg::configTD::validity, 2, 0);
  cfg::Set(cfg::configTD::channel, 7, 0);
  ScriptedRadio radio(nullptr, 'C');
  EXPECT_EQ(radio.Settings().validity, 0u);
  EXPECT_EQ(radio.Settings().channel, 0u);
  ScriptedRadio onA(nullptr, 'A');
  EXPECT_EQ(onA.Settings().channel, 7u);
}

}  // namespace
