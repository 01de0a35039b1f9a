/*
 * Drives the receiver command handlers through the shared commands fixture: each test picks the
 * model through g_model, runs sentences with Run and checks the answer against ACK, NAK or a
 * checksummed reply, along with the configuration store, platform power and clock state, and mails
 * posted to task mailboxes. Setup drains the receiver mailbox, so NextMail sees only what the
 * test's commands post, skipping configuration-change notices. PowerUnitTest adds a power-unit
 * stream on port T, RecordMailTest creates mailboxes 13 and 16 for each test, and
 * SleepDelaySeconds is checked as a plain function.
 */
#include "commands/ReceiverCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "FakeTransport.h"
#include "CommandsFixture.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/AlarmManager.h"
#include "app/PowerSettings.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "config/ReceiverHooks.h"
#include "platform/Clock.h"
#include "platform/Power.h"
#include "record/RecordTask.h"
#include "runtime/GnssTime.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"
#include "tests/config/DefaultConfig.h"

namespace {

using commandstest::g_model;
using commandstest::kAck;
using commandstest::kNak;

// The shared command fixture, its receiver mailbox emptied of what start-up
// posted, with readers of the mails the handlers post.
class ReceiverCommandsTest : public commandstest::CommandsTest {
 protected:
  // Start-up mails are drained here so that NextMail returns only what the test's own commands
  // post.
  void SetUp() override {
    CommandsTest::SetUp();
    DrainReceiverMailBox();
  }

  // Builds an expected reply from the text between $ and the checksum, so replies are compared
  // exactly, checksum included.
  static std::string Sentence(const std::string& body) {
    std::string text = "$" + body;
    AppendNmeaChecksum(text);
    return text;
  }

  // Receives with a zero timeout until the mailbox reports anything but OK, reusing one
  // heap-allocated mail.
  void DrainReceiverMailBox() {
    auto mail = std::make_unique<CGNSSMail>();
    while (m_receiverMailBox->Receive(*mail, 0) == CGNSSStatusOk) {
    }
  }

  // The next mail of the receiver mailbox other than a change notice.
  CGNSSMail NextMail() {
    // Set commands also post CGNSSMailConfigChanged notices, which are skipped; an empty mailbox
    // yields a mail cleared with 0, which tests read as code 0 for nothing posted.
    auto mail = std::make_unique<CGNSSMail>();
    do {
      if (m_receiverMailBox->Receive(*mail, 0) != CGNSSStatusOk) return CGNSSMail().Clear(0);
    } while (mail->code == CGNSSMailConfigChanged);
    return *mail;
  }

  // Reads the 32-bit word at position index of the mail's data, index 1 being bytes 4 to 7; memcpy
  // makes no assumption about alignment.
  static uint32_t Word(const CGNSSMail& mail, size_t index) {
    uint32_t word = 0;
    std::memcpy(&word, mail.data + 4 * index, sizeof word);
    return word;
  }

};

TEST_F(ReceiverCommandsTest, RidAnswersByModelWithTheBoardsName) {
  struct Case {
    uint32_t model;
    const char* reply;
  };
  // Model 7 answers exactly as model 1.
  const Case cases[] = {
      {1, "PQRVR,RID,TQ,30,S143,FKSZPR,,020010010000"},
      {2, "PQRVR,RID,VD,30,S143,FKSZPR,,020010010000"},
      {3, "PQRVR,RID,LV,30,W143,FKSZGR,,020010010000"},
      {7, "PQRVR,RID,TQ,30,S143,FKSZPR,,020010010000"},
  };
  for (const Case& c : cases) {
    g_model = c.model;
    EXPECT_EQ(Run("$PQRVQ,RID"), Sentence(c.reply)) << c.model;
  }
  // The board's own RID reply on port G stores its identification, its
  // third field as the version.
  board_->ProcessCommand("$PQRVR,RID,GNSS,G5SIM,1.0\r\n", 1);
  EXPECT_EQ(FakeTransport::Take('G'), "");  // a reply gets no answer
  const CGNSSIdentName name = board_->GetIdentName(0);
  const CGNSSIdentVersion version = board_->GetIdentVersion(0);
  EXPECT_STREQ(name.c_str(), "G5SIM");
  EXPECT_STREQ(version.c_str(), "1.0");
  // Once a board name is stored, model 3's reply appends it to W143 in its fourth field.
  g_model = 3;
  EXPECT_EQ(Run("$PQRVQ,RID"), Sentence("PQRVR,RID,LV,30,W143G5SIM,FKSZGR,,020010010000"));
  EXPECT_EQ(Run("$PQRVQ,RID,X"), kNak);
}

TEST_F(ReceiverCommandsTest, VersionListsPlatformLinesExceptOnTheHandheld) {
  // The test starts on the fixture's model, the handheld, whose listing leaves the board's
  // version, serial number and options empty.
  const std::string handheld = Run("$PQRVQ,VERSION");
  EXPECT_EQ(handheld, "RECEIVER VERSION: 2.0.s\r\nSYS fw: W143\r\nGNSS fw: \r\nGNSS S/N: \r\nGNSS Options: \r\n");
  g_model = 1;
  const std::string tessera = Run("$PQRVQ,VERSION");
  // Model 1 adds the platform lines, each with an empty value here.
  EXPECT_NE(tessera.find("\r\nKERNEL: \r\nRESCUE: \r\nBOOT LOADER: \r\nPMU: \r\nAPI: \r\nBSP: \r\n"), std::string::npos);
  EXPECT_EQ(Run("$PQRVS,VERSION"), kNak);
}

TEST_F(ReceiverCommandsTest, AlarmCommandsAcceptOnlyTheirForms) {
  EXPECT_EQ(Run("$PQRVQ,WARN"), "");  // the alarm list goes through the port output
  // Answers records what went through port output: the list arrives on port A as a sentence
  // reading NONE.
  ASSERT_FALSE(Answers().empty());
  EXPECT_EQ(Answers().back().port, 'A');
  EXPECT_EQ(Answers().back().text, "$PQRVR,WARN,NONE");
  RaiseAlarm(1, 'A');
  // WAK acknowledges the alarm raised on port A; afterwards the first active alarm reads 255.
  EXPECT_EQ(Run("$PQRVS,WAK"), kAck);
  EXPECT_EQ(GetFirstActiveAlarm(), 255);
  // Wrong forms are refused; the ZUDO IDENT line with too few fields gets the ZUDO NAK rather than
  // kNak.
  for (const char* line : {"$PQRVS,WARN", "$PQRVQ,WARN,1", "$PQRVQ,WAK", "$PQRVS,WAK,1", "$ZUDO,IDENT,1,1,AB"}) {
    EXPECT_EQ(Run(line), line[1] == 'Z' ? "$ZUDO,NAK*6C\r\n" : kNak) << line;
  }
  EXPECT_EQ(Run("$ZUDO,IDENT,1,2,ABCD,EU12"), "$ZUDO,ACK*61\r\n");  // nobody waits: no effect
}

TEST_F(ReceiverCommandsTest, PowerThresholdsAreCheckedAndRestored) {
  g_model = 1;
  const double battery = cfg::Get(cfg::DC_source_level::min_battery_level);
  const double external = cfg::Get(cfg::DC_source_level::min_extsource_level);
  struct Case {
    const char* line;
    const std::string& answer;
    double battery;
    double external;
  };
  // Rows run in order on the same store, so each refused row keeps the pair stored before it: the
  // last two expect the 7.5 and 11.0 of the accepted row above them.
  const Case cases[] = {
      {"$PQRVS,PWR,PAR,9.0", kNak, battery, external},        // above the battery range
      {"$PQRVS,PWR,PAR,7.0,30", kNak, battery, external},     // external out of range: both kept
      {"$PQRVS,PWR,PAR,7.0,10,30,12", kNak, battery, external},  // low above high
      {"$PQRVS,PWR,PAR,7.0,10", kAck, 7.0, 10.0},
      {"$PQRVS,PWR,PAR,7.5,11,12,24", kAck, 7.5, 11.0},
      {"$PQRVS,PWR,XYZ,7.5", kNak, 7.5, 11.0},
      {"$PQRVS,PWR,PAR", kNak, 7.5, 11.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.line), c.answer) << c.line;
    EXPECT_DOUBLE_EQ(cfg::Get(cfg::DC_source_level::min_battery_level), c.battery) << c.line;
    EXPECT_DOUBLE_EQ(cfg::Get(cfg::DC_source_level::min_extsource_level), c.external) << c.line;
  }
  // The third and fourth fields of the accepted four-field line went to the low and high power-on
  // voltages.
  EXPECT_FLOAT_EQ(gl_PowerSettings->GetLowPowerOnVoltage(), 12.0f);
  EXPECT_FLOAT_EQ(gl_PowerSettings->GetHighPowerOnVoltage(), 24.0f);

  // The reply starts with the stored 7.5 and 11.0; model 3 refuses both the query and the set
  // form.
  EXPECT_EQ(Run("$PQRVQ,PWR"), Sentence("PQRVR,PWR,7.5,11.0,0,10.0,94,,0,0.0"));
  g_model = 3;
  EXPECT_EQ(Run("$PQRVQ,PWR"), kNak);
  EXPECT_EQ(Run("$PQRVS,PWR,PAR,7.0"), kNak);
}

TEST_F(ReceiverCommandsTest, PowerOffIsAnsweredAtOnceAndStored) {
  EXPECT_EQ(Run("$PQRVS,PWR,OFF"), kAck);  // once: the handler answered itself
  // The power-off leaves OFF in the stored power state, and ON is not a PWR form.
  EXPECT_EQ(cfg::Get(cfg::PowerOX::state), "OFF");
  EXPECT_EQ(Run("$PQRVS,PWR,ON"), kNak);
}

TEST_F(ReceiverCommandsTest, SleepNeedsAVardineWithItsPowerUnit) {
  g_model = 1;
  EXPECT_EQ(Run("$PQRVS,PWR,SLP,0005"), kNak);
  g_model = 2;
  EXPECT_EQ(Run("$PQRVS,PWR,SLP,0005"), kNak);
  // The trace file is read line by line; ends_with allows for any prefix the trace puts before the
  // text.
  const std::vector<std::string> log = FileLines("/Temp/trace.txt");
  size_t noted = 0;
  for (const std::string& line : log) noted += line.ends_with("Sleep Mode is requested while PMU is not detected");
  EXPECT_EQ(noted, 1u);  // only the Vardine logs it
}

// A Vardine with its power unit behind port 'T': the sleep request sets the
// recording task's sleep flag, starts the unit's timer and hands the
// power-off to port T's interpreter; the status reports the unit's level.
class PowerUnitTest : public ReceiverCommandsTest {
 protected:
  // Model 2 with a port stream on T opened on the fake transport and marked as the power unit's
  // peer, so handlers find the unit there.
  void SetUp() override {
    ReceiverCommandsTest::SetUp();
    g_model = 2;
    pmu_ = std::make_unique<CGNSSPortStream>('T', CGNSSStream::kPortBufferSize, 1);
    FakeTransport::OpenOn(*pmu_);
    pmu_->SetPeerKind(kPeerPmu);
  }
  void TearDown() override {
    pmu_.reset();
    ReceiverCommandsTest::TearDown();
  }

  // The fields of the PWR status reply.
  std::vector<std::string> StatusFields() {
    // Drops the checksum from the '*' on, then splits on commas keeping empty fields:
    // "$PQRVR,PWR,,9" gives $PQRVR, PWR, an empty field and 9; the last piece is pushed before the
    // npos check ends the loop.
    std::vector<std::string> fields;
    std::string reply = Run("$PQRVQ,PWR");
    reply = reply.substr(0, reply.find('*'));
    for (size_t start = 0;;) {
      const size_t comma = reply.find(',', start);
      fields.push_back(reply.substr(start, comma - start));
      if (comma == std::string::npos) return fields;
      start = comma + 1;
    }
  }

  std::unique_ptr<CGNSSPortStream> pmu_;
};

TEST_F(PowerUnitTest, SleepSetsTheRecordingSleepFlagAndPowersOffThroughPortT) {
  // Constructed but not started, the recording task only provides the sleep flag the command sets.
  const cTask_record record;  // task 34, not started
  ASSERT_EQ(cfg::Set(cfg::power_component::ECP_ports, "ON"), CGNSSStatusOk);  // no 4 s extension-port pause
  // Discards anything already written on T so the next Take holds only the command's output.
  FakeTransport::Take('T');
  EXPECT_FALSE(record.SleepFlag());
  EXPECT_EQ(Run("$PQRVS,PWR,SLP,0005"), kAck);
  EXPECT_TRUE(record.SleepFlag());
  // SLP,0005 is five minutes, sent to the unit as a 300 s timer at the start of port T's output.
  EXPECT_EQ(FakeTransport::Take('T').rfind("$PQRVS,PMU,TMR,300\r\n", 0), 0u);
  EXPECT_EQ(cfg::Get(cfg::PowerOX::state), "OFF");  // the power-off ran on port T
}

TEST_F(PowerUnitTest, ExternalPowerReportsTheUnitsLevelOnlyWhenItGaveOne) {
  gl_PowerSettings->Layer().SetSource(kPowerExternal);
  gl_PowerSettings->SetPendingState(kPowerExternalConnected);
  gl_PowerSettings->UpdatePowerState();
  // $PQRVR, PWR, battery, external, s, (source fields), PMU level, t, level, low, high
  std::vector<std::string> fields = StatusFields();
  // Twelve fields, $PQRVR and PWR included; index 7, the unit's level, stays empty until the unit
  // gives one.
  ASSERT_EQ(fields.size(), 12u);
  EXPECT_EQ(fields[4], "2");
  EXPECT_EQ(fields[7], "");
  // A level of 12.34 is printed with one decimal as 12.3; indices 10 and 11 then read 9.0 and
  // 36.0.
  gl_PowerSettings->Layer().SetPmuLevel(12.34f);
  fields = StatusFields();
  ASSERT_EQ(fields.size(), 12u);
  EXPECT_EQ(fields[7], "12.3");
  EXPECT_EQ(fields[10], "9.0");
  EXPECT_EQ(fields[11], "36.0");
}

// HDB switches the heading board's own power line, never the main board's.
TEST_F(ReceiverCommandsTest, HeadingBoardHasItsOwnPowerLine) {
  g_model = 2;
  // The main GNSS line is switched on first, so the later check shows HDB OFF left it at 1.
  ASSERT_TRUE(platform::PowerIoControl(platform::kIoctlGnssPower, 1));
  EXPECT_EQ(Run("$PQRVS,HDB,ON"), kAck);
  EXPECT_EQ(platform::HeadingBoardPowerState(), 1);
  EXPECT_EQ(cfg::Get(cfg::power_component::heading), "ON");
  EXPECT_EQ(cfg::Get(cfg::power_component::ECP_ports), "ON");  // the extension ports first
  EXPECT_EQ(Run("$PQRVQ,HDB"), Sentence("PQRVR,HDB,ON"));
  EXPECT_EQ(Run("$PQRVS,HDB,OFF"), kAck);
  EXPECT_EQ(platform::HeadingBoardPowerState(), 0);
  EXPECT_EQ(cfg::Get(cfg::power_component::heading), "OFF");
  EXPECT_EQ(platform::PowerSwitchState(platform::kIoctlGnssPower), 1);
  EXPECT_EQ(Run("$PQRVS,HDB,MAYBE"), kNak);
  g_model = 1;
  EXPECT_EQ(Run("$PQRVS,HDB,ON"), kNak);
}

// Collected trace texts, guarded by g_traceLock both in the hook and in the final check.
std::mutex g_traceLock;
std::vector<std::string> g_traces;

// A line that cannot be switched only traces: the command still succeeds.
TEST_F(ReceiverCommandsTest, HeadingBoardPowerFailureOnlyTraces) {
  g_model = 2;
  std::filesystem::create_directories(m_root + "/device/board-h-power");  // no file can replace it
  g_traces.clear();
  SetTraceHook([](const char* text) {
    std::lock_guard<std::mutex> guard(g_traceLock);
    g_traces.emplace_back(text);
  });
  // Both commands still acknowledge although switching fails; the failure reaches only the trace
  // hook.
  EXPECT_EQ(Run("$PQRVS,HDB,ON"), kAck);
  EXPECT_EQ(Run("$PQRVS,HDB,OFF"), kAck);
  SetTraceHook(nullptr);
  std::lock_guard<std::mutex> guard(g_traceLock);
  for (const char* line : {"HDB,ON NOK - Not Implemented (Win32): Error Code: 0x0021\n",
                           "HDB,OFF NOK - Not Implemented (Win32): Error Code: 0x0021\n"}) {
    EXPECT_NE(std::find(g_traces.begin(), g_traces.end(), line), g_traces.end()) << line;
  }
  // The store holds OFF from the last command though neither switch took effect.
  EXPECT_EQ(cfg::Get(cfg::power_component::heading), "OFF");
}

TEST(SleepDelayTest, DurationAndDayForms) {
  struct Case {
    uint32_t first;
    int32_t second;  // -1: absent
    CGNSSSleepNow now;
    int64_t delay;
  };
  // From day 100 at noon of 2026, 1100 on day 100 has passed, so the wait runs to the next year:
  // 43200 s left today, 364 days, then 39600 s; in 2024 one day more is added. Day 99 at 1200
  // gives exactly 365 days, day 101 at 0000 gives 43200 s.
  const CGNSSSleepNow noon{100, 2026, 43200};
  const CGNSSSleepNow leapNoon{100, 2024, 43200};
  // The one-field form is a duration in hours and minutes: 0005 is 300 s, 9559 is 95 h 59 min, and
  // 4 minutes, a minute count of 60 and 9600 are refused; with two fields the second is a time
  // whose hours stop at 23.
  const Case cases[] = {
      {4, -1, noon, -1},                          // four minutes: refused
      {5, -1, noon, 300},
      {9559, -1, noon, (95 * 60 + 59) * 60},
      {9600, -1, noon, -1},
      {60, -1, noon, -1},                         // 60 minutes is not a minute count
      {366, 2400, noon, -1},                      // hours above 23
      {367, 1200, noon, -1},
      {100, 1300, noon, 3600},                    // later today
      {100, 1100, noon, 43200 + 364 * 86400 + 39600},      // today, already past
      {100, 1100, leapNoon, 43200 + 365 * 86400 + 39600},
      {101, 0, noon, 43200},                      // tomorrow midnight
      {99, 1200, noon, 43200 + 363 * 86400 + 43200},       // yesterday: next year
  };
  for (const Case& c : cases) {
    // -1 marks the second field absent and is passed as a null pointer.
    const uint32_t second = static_cast<uint32_t>(c.second);
    EXPECT_EQ(SleepDelaySeconds(c.first, c.second < 0 ? nullptr : &second, c.now), c.delay)
        << c.first << "," << c.second;
  }
}

TEST_F(ReceiverCommandsTest, LogCommandsPostToTheBackgroundLoop) {
  // LOG,PAR,OFF posts 0 in word 0, then the stored maximum size times 1048576 and the stored
  // duration; ON,2,7 later posts 1, 2097152 and 7.
  const uint32_t size = cfg::Get(cfg::log_info::max_size);
  const uint32_t days = cfg::Get(cfg::log_info::duration);
  EXPECT_EQ(Run("$PQRVS,LOG,PAR,OFF"), kAck);
  CGNSSMail mail = NextMail();
  EXPECT_EQ(mail.code, 110u);
  EXPECT_EQ(mail.param, static_cast<uint32_t>('N'));
  EXPECT_EQ(Word(mail, 0), 0u);
  EXPECT_EQ(Word(mail, 1), size * 1048576u);
  EXPECT_EQ(Word(mail, 2), days);
  EXPECT_EQ(cfg::Get(cfg::log_info::state), "OFF");

  EXPECT_EQ(Run("$PQRVS,LOG,PAR,ON,2,7"), kAck);
  mail = NextMail();
  EXPECT_EQ(Word(mail, 0), 1u);
  EXPECT_EQ(Word(mail, 1), 2u * 1048576u);
  EXPECT_EQ(Word(mail, 2), 7u);

  struct Case {
    const char* line;
    uint32_t code;     // 0: refused, nothing posted
    uint32_t payload;
  };
  // Numbers on the line are posted one higher, DEL,4 as 5 and LOG,3 as 4, while DEL,999 posts 0
  // and 100 is refused in both forms.
  const Case cases[] = {
      {"$PQRVS,LOG,DEL,999", 113, 0}, {"$PQRVS,LOG,DEL,4", 113, 5}, {"$PQRVS,LOG,DEL,100", 0, 0},
      {"$PQRVQ,LOG", 111, 0},         {"$PQRVQ,LOG,3", 111, 4},     {"$PQRVQ,LOG,100", 0, 0},
      {"$PQRVQ,LOG,LST", 112, 0},     {"$PQRVS,LOG,PAR,ON,91", 0, 0}, {"$PQRVS,LOG,PAR,MAYBE", 0, 0},
  };
  for (const Case& c : cases) {
    const std::string answer = Run(c.line);
    mail = NextMail();
    // A refused line answers NAK and posts nothing, which NextMail shows as code 0.
    if (c.code == 0) {
      EXPECT_EQ(answer, kNak) << c.line;
      EXPECT_EQ(mail.code, 0u) << c.line;
      continue;
    }
    EXPECT_EQ(answer, "") << c.line;  // the log manager answers
    EXPECT_EQ(mail.code, c.code) << c.line;
    EXPECT_EQ(mail.param, static_cast<uint32_t>('A')) << c.line;
    // The test checks no payload word for code 112.
    if (c.code != 112) {
      EXPECT_EQ(Word(mail, 0), c.payload) << c.line;
    }
  }
  // The query reads back ON,2,7: the refused PAR lines after it changed nothing.
  EXPECT_EQ(Run("$PQRVQ,LOG,PAR"), Sentence("PQRVR,LOG,ON,2,7"));
}

TEST_F(ReceiverCommandsTest, TimeZoneIsStoredAppliedAndKeptByTheDevice) {
  EXPECT_EQ(Run("$PQRVQ,LTZ"), kNak);  // not on the handheld
  EXPECT_EQ(Run("$PQRVS,LTZ,-5,30"), kNak);
  g_model = 1;
  EXPECT_EQ(Run("$PQRVS,LTZ,-14,0"), kNak);
  EXPECT_EQ(Run("$PQRVS,LTZ,-5"), kNak);
  // -5,30 gives -5.5 h because the minutes take the sign of the hours, so the platform offset is
  // -330 minutes.
  EXPECT_EQ(Run("$PQRVS,LTZ,-5,30"), kAck);
  EXPECT_EQ(Run("$PQRVQ,LTZ"), Sentence("PQRVR,LTZ,-5,30"));
  EXPECT_DOUBLE_EQ(gl_TimeReference->GetTimeZoneOffset(), -5.5 * 3600);
  EXPECT_EQ(platform::TimeZoneOffsetMinutes(), -330);
  // A refused value leaves both stored values and the zone in force; so does
  // one the store takes but the clock cannot (minutes other than 0, 15, 30
  // and 45, or more than 13 h from UTC).
  for (const char* refused : {"$PQRVS,LTZ,0,60", "$PQRVS,LTZ,-14,0", "$PQRVS,LTZ,14,30", "$PQRVS,LTZ,3,-1",
                              "$PQRVS,LTZ,2,20", "$PQRVS,LTZ,13,59", "$PQRVS,LTZ,13,15", "$PQRVS,LTZ,-13,45"}) {
    EXPECT_EQ(Run(refused), kNak) << refused;
    EXPECT_EQ(Run("$PQRVQ,LTZ"), Sentence("PQRVR,LTZ,-5,30")) << refused;
    EXPECT_DOUBLE_EQ(gl_TimeReference->GetTimeZoneOffset(), -5.5 * 3600) << refused;
    EXPECT_EQ(platform::TimeZoneOffsetMinutes(), -330) << refused;
  }
  // The clock's edges are taken.
  EXPECT_EQ(Run("$PQRVS,LTZ,-13,0"), kAck);
  EXPECT_EQ(platform::TimeZoneOffsetMinutes(), -780);
  EXPECT_EQ(Run("$PQRVS,LTZ,12,45"), kAck);
  EXPECT_EQ(platform::TimeZoneOffsetMinutes(), 765);
}

// CFG checks the text against the store's range before the preset changes
// anything: a refused text leaves the tracking items and the preset as they
// were.
TEST_F(ReceiverCommandsTest, PresetIsCheckedBeforeItIsApplied) {
  struct Case {
    uint32_t model;
    uint8_t boardKind;  // port G's peer kind (16: the triple-signal board)
    const char* text;
    const char* second;  // the GPS second signal after it; "kp" on refusal
  };
  // Each row resets the preset to DSE, the GPS second signal to kp and Galileo to ON; an accepted
  // text is stored, turns Galileo OFF and sets the second signal by model and board, DSL giving
  // 2LW on model 3 and on model 1 with kind 16, DSE giving 2W on model 1, SSL leaving it empty.
  // TSL is refused on every model tried.
  const Case cases[] = {
      {3, 0, "SSL", ""},      {3, 0, "DSL", "2LW"},   {1, 0, "DSE", "2W"},    {1, 16, "DSL", "2LW"},
      {1, 16, "TSL", "kp"}, {1, 0, "TSL", "kp"},  {2, 16, "TSL", "kp"}, {3, 16, "TSL", "kp"},
      {3, 0, "SSLX", "kp"}, {1, 0, "DSLX", "kp"}, {3, 0, "DSLDSL", "kp"}, {3, 0, "XYZ", "kp"},
  };
  for (const Case& c : cases) {
    g_model = c.model;
    board_->SetPeerKind(c.boardKind);
    ASSERT_EQ(cfg::Set(cfg::CFG_tracking::signal_type, "DSE"), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::GPS_tracking::second_signal, "kp"), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::GAL_tracking::state, "ON"), CGNSSStatusOk);
    // kp in the table marks a refused row, since the reset value kp must survive it.
    const bool accepted = std::string(c.second) != "kp";
    const std::string line = std::string("$PQRVS,CFG,") + c.text;
    EXPECT_EQ(Run(line), accepted ? kAck : kNak) << line << " model " << c.model;
    EXPECT_EQ(cfg::Get(cfg::CFG_tracking::signal_type), accepted ? c.text : "DSE") << line;
    EXPECT_EQ(cfg::Get(cfg::GPS_tracking::second_signal), c.second) << line;
    EXPECT_EQ(cfg::Get(cfg::GAL_tracking::state), accepted ? "OFF" : "ON") << line;
  }
  board_->SetPeerKind(0);
  // After the loop the preset reads DSE from the last row's reset, the peer kind having been put
  // back to 0.
  EXPECT_EQ(Run("$PQRVQ,CFG"), Sentence("PQRVR,CFG,DSE"));
  // A missing or extra field and a query with a field are refused.
  for (const char* line : {"$PQRVS,CFG", "$PQRVS,CFG,SSL,DSL", "$PQRVQ,CFG,SSL"}) {
    EXPECT_EQ(Run(line), kNak) << line;
  }
}

// Mailbox 13 (the Gnssout task's) and 16 (the Pvt out task's), made by the
// test; OCC and OBI post there.
class RecordMailTest : public ReceiverCommandsTest {
 protected:
  void SetUp() override {
    ReceiverCommandsTest::SetUp();
    // Each test gets new, empty boxes, so Next sees only the mails its own commands post.
    gnssOut_ = std::make_unique<cMailBox>(13, 600, 8, "gnssout", 0);
    pvtOut_ = std::make_unique<cMailBox>(16, 16, 8, "pvtout", 0);
  }
  void TearDown() override {
    gnssOut_.reset();
    pvtOut_.reset();
    ReceiverCommandsTest::TearDown();
  }
  static CGNSSMail Next(cMailBox& box) {
    auto mail = std::make_unique<CGNSSMail>();
    // An empty box yields a mail cleared with 0, so code 0 means nothing was posted.
    if (box.Receive(*mail, 0) != CGNSSStatusOk) return CGNSSMail().Clear(0);
    return *mail;
  }
  std::unique_ptr<cMailBox> gnssOut_;
  std::unique_ptr<cMailBox> pvtOut_;
};

TEST_F(RecordMailTest, OccupationMailCarriesTwoBoundedNames) {
  const std::string first254(254, 'f');
  const std::string second255(255, 's');
  struct Case {
    std::string fields;
    bool accepted;
  };
  // Type up to 4, event 0 or 1 and names of up to 254 and 255 characters are taken; one character
  // more, type 5, event 2, a single field or -1 is refused.
  const Case cases[] = {
      {"1,1", true},  {"4,0,PILLAR,", true}, {"0,0," + first254, true}, {"2,1,," + second255, true},
      {"5,0,A,B", false}, {"1,2,A,B", false},  {"0,0," + first254 + "f", false}, {"0,0,A," + second255 + "s", false},
      {"1", false},   {"-1,0", false},
  };
  for (const Case& c : cases) {
    const std::string line = "$PQRVS,OCC," + c.fields;
    EXPECT_EQ(Run(line), c.accepted ? kAck : kNak) << line.substr(0, 40);
    const CGNSSMail mail = Next(*gnssOut_);
    if (!c.accepted) {
      EXPECT_EQ(mail.code, 0u) << line.substr(0, 40);
      continue;
    }
    ASSERT_EQ(mail.code, 2u);
    EXPECT_EQ(mail.param, 0u);
    // 520 bytes: type and event in bytes 0 to 7, the first name from byte 8 with byte 262 always
    // 0, the second from byte 263 with byte 519 always 0.
    ASSERT_EQ(mail.length, 520u);
    uint32_t type = 0;
    uint32_t event = 0;
    std::memcpy(&type, mail.data, 4);
    std::memcpy(&event, mail.data + 4, 4);
    // The names as the fields gave them, each NUL-terminated in its slot.
    const size_t comma1 = c.fields.find(',');
    // Names come from the third and fourth fields: "1,1" has neither, and "4,0,PILLAR," has an
    // empty second.
    const size_t comma2 = c.fields.find(',', comma1 + 1);
    const size_t comma3 = comma2 == std::string::npos ? comma2 : c.fields.find(',', comma2 + 1);
    const std::string first = comma2 == std::string::npos ? "" : c.fields.substr(comma2 + 1, comma3 - comma2 - 1);
    const std::string second = comma3 == std::string::npos ? "" : c.fields.substr(comma3 + 1);
    EXPECT_EQ(type, static_cast<uint32_t>(std::stoul(c.fields.substr(0, comma1))));
    EXPECT_EQ(event, static_cast<uint32_t>(std::stoul(c.fields.substr(comma1 + 1))));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mail.data + 8)), first);
    EXPECT_EQ(mail.data[8 + 254], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mail.data + 263)), second);
    EXPECT_EQ(mail.data[263 + 256], 0);
  }
  EXPECT_EQ(Run("$PQRVQ,OCC"), "");  // the Gnssout task answers
  const CGNSSMail query = Next(*gnssOut_);
  EXPECT_EQ(query.code, 3u);
  EXPECT_EQ(query.param, static_cast<uint32_t>('A'));
  // Without the Gnssout task's mailbox both forms are refused.
  gnssOut_.reset();
  EXPECT_EQ(Run("$PQRVQ,OCC"), kNak);
  EXPECT_EQ(Run("$PQRVS,OCC,1,1"), kNak);
}

TEST_F(RecordMailTest, ObiWorksOnTheHandheldOnly) {
  for (uint32_t model : {1u, 2u}) {
    g_model = model;
    // Models 1 and 2 refuse both forms and post nothing.
    for (const char* line : {"$PQRVQ,OBI", "$PQRVS,OBI,RST"}) EXPECT_EQ(Run(line), kNak) << line << " " << model;
    EXPECT_EQ(Next(*pvtOut_).code, 0u);
  }
  g_model = 3;
  EXPECT_EQ(Run("$PQRVQ,OBI"), "");  // the Pvt out task answers
  const CGNSSMail mail = Next(*pvtOut_);
  // The query posts code 4 with one word, 20.
  EXPECT_EQ(mail.code, 4u);
  EXPECT_EQ(mail.param, static_cast<uint32_t>('A'));
  EXPECT_EQ(mail.length, 4u);
  EXPECT_EQ(Word(mail, 0), 20u);
  // RST without further fields is the only set form taken.
  for (const char* line : {"$PQRVS,OBI", "$PQRVS,OBI,STOP", "$PQRVS,OBI,RST,1", "$PQRVQ,OBI,1"}) {
    EXPECT_EQ(Run(line), kNak) << line;
  }
  EXPECT_EQ(Run("$PQRVS,OBI,RST"), kAck);
}

}  // namespace
