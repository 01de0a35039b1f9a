/*
 * Tests the alarm manager through its free functions against the app fixture, whose clock reads
 * 12:34:56 on day 10. A raise updates the code's state, puts an activated code at the head of the
 * active list, adds or rewrites a history entry and writes a timestamped WARN line to the trace
 * file. A clear unlinks the code and resets its times to -1. SendAlarmList answers on a port, and
 * the runtime hooks for alarms, full mailboxes and log lines reach the same manager.
 */
#include "app/AlarmManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "app/AlarmTable.h"
#include "app/LogManager.h"
#include "platform/Clock.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

namespace {

using apptest::AppTest;

constexpr int32_t kNoon = 12 * 3600 + 34 * 60 + 56;  // the fixture's time of day

class AlarmTest : public AppTest {
 protected:
  // Copies the active codes head first, so the most recently raised code comes first.
  static std::vector<uint8_t> Active() {
    uint8_t codes[kAlarmCount];
    const size_t n = gl_AlarmManager->ActiveCodes(codes);
    return {codes, codes + n};
  }
  static std::vector<std::string> TraceLines() { return FileLines(CGNSSLogManager::kTracePath); }
  static std::vector<std::string> AnswerTexts() {
    std::vector<std::string> texts;
    for (const apptest::Answer& a : Answers()) {
      EXPECT_EQ(a.port, 'A');
      EXPECT_EQ(a.addChecksum, 1);
      texts.push_back(a.text);
    }
    return texts;
  }
};

TEST_F(AlarmTest, TableRowsAsTheReportsShowThem) {
  struct Row {
    int32_t code;
    const char* className;
    int32_t level;
    const char* text;
  };
  const Row rows[] = {
      {0, "SYSTM", 2, "Software error"},
      {3, "I/O", 2, "Bad command checksum"},
      {24, "INTRF", 1, "RTC send error"},
      {35, "SYSTM", 2, "Reserved"},
      {49, "GSM", 2, "APN error "},
      {71, "SYSTM", 3, "Low voltage"},
      {89, "FTP", 2, "Not used"},
      {101, "EMAIL", 2, "E-mail failed"},
      {122, "SYSTM", 2, "Invalid NTRIP Login/Pwd on Q"},
      {143, "ETH", 2, "Invalid mount point on Q"},
      {169, "FTP", 1, "PUSH FTP Prim not enough mem"},
      {188, "ETH", 2, "Mountpoint on Q already used"},
      {204, "SYSTM", 2, "Too many config files (*.par)"},
      {208, "GSM", 2, "GSM already in FTP mode "},
      {212, "SYSTM", 2, "No NME record PATH"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_STREQ(AlarmClassNames[AlarmTable[row.code].m_class], row.className);
    EXPECT_EQ(AlarmTable[row.code].m_level, row.level);
    EXPECT_STREQ(GetAlarmText(row.code), row.text);
  }
  // Every code below kAlarmCount has a text, a known class and a level from 1 to 3.
  for (int32_t code = 0; code < kAlarmCount; ++code) {
    ASSERT_NE(AlarmTable[code].m_text, nullptr) << code;
    EXPECT_LT(AlarmTable[code].m_class, kAlarmClassCount) << code;
    EXPECT_GE(AlarmTable[code].m_level, 1) << code;
    EXPECT_LE(AlarmTable[code].m_level, 3) << code;
  }
}

TEST_F(AlarmTest, RaiseRecordsStateListHistoryAndLogLine) {
  RaiseAlarm(kAlarmUnknownCommand, 'A');
  const CGNSSAlarmState s = GetAlarmState(kAlarmUnknownCommand);
  EXPECT_EQ(+s.m_flags, CGNSSAlarmState::kFlagActive | CGNSSAlarmState::kFlagHistory);
  EXPECT_EQ(+s.m_subCode, 'A');
  EXPECT_EQ(+s.m_day, 10);
  EXPECT_EQ(+s.m_firstTime, kNoon);
  EXPECT_EQ(+s.m_lastTime, kNoon);
  EXPECT_NEAR(+s.m_gnssTime, CGNSSTime::Now().ToSeconds(), 1.0);
  EXPECT_EQ(GetFirstActiveAlarm(), kAlarmUnknownCommand);
  EXPECT_EQ(gl_AlarmHistory->Count(), 1);
  // The log line holds the time, WARN, code, sub-code (65 for 'A') and table text, which shows
  // that kAlarmUnknownCommand is code 1.
  EXPECT_EQ(TraceLines(), std::vector<std::string>{"12:34:56: WARN,1,65,Unknown command"});
}

TEST_F(AlarmTest, CodesOutsideTheTableRaiseTheSoftwareError) {
  for (int32_t code : {213, -1, 100000}) {
    RaiseAlarm(code, 7);
    // Raising the out-of-range value again still leaves code 0 in the list only once.
    EXPECT_EQ(Active(), std::vector<uint8_t>{0}) << code;
  }
  // 500 also maps to code 0, and clearing the head has no predecessor to return.
  EXPECT_EQ(ClearAlarm(500), CGNSSAlarmManager::kEndOfList);  // code 0, the head
  EXPECT_TRUE(Active().empty());
}

TEST_F(AlarmTest, CommandAlarmsOfTheBoardPortsAreIgnored) {
  struct Case {
    int32_t code;
    uint16_t subCode;
    bool recorded;
  };
  const Case cases[] = {{1, 'G', false}, {2, 'H', false}, {3, 'G', false},
                        {2, 'A', true},  {4, 'G', true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << "/" << char(c.subCode));
    const size_t linesBefore = TraceLines().size();
    RaiseAlarm(c.code, c.subCode);
    // A kept raise stamps a last time of 0 or more, and an ignored one writes no log line. Here
    // only codes 1 to 3 from ports G and H are ignored; code 2 from A and code 4 from G are kept.
    EXPECT_EQ(+GetAlarmState(c.code).m_lastTime >= 0, c.recorded);
    EXPECT_EQ(TraceLines().size(), linesBefore + (c.recorded ? 1 : 0));
    ClearAlarm(c.code);
  }
}

TEST_F(AlarmTest, BelowTheActivationLevelOnlyTimesSubCodeAndLogLine) {
  RaiseAlarm(31, 5);  // "Bad PVT received", level 1
  const CGNSSAlarmState s = GetAlarmState(31);
  // Alarm 31 has level 1, below the fixture's activation level, so it is timed and logged but
  // neither listed nor kept in history.
  EXPECT_FALSE(s.IsActive());
  EXPECT_EQ(+s.m_lastTime, kNoon);
  EXPECT_EQ(+s.m_subCode, 5);
  EXPECT_TRUE(Active().empty());
  EXPECT_EQ(gl_AlarmHistory->Count(), 0);
  EXPECT_EQ(TraceLines().back(), "12:34:56: WARN,31,5,Bad PVT received");

  // At level 1 the same raise activates the alarm and writes history.
  SetAlarmLevel(1);
  RaiseAlarm(31, 5);
  EXPECT_EQ(Active(), std::vector<uint8_t>{31});
  EXPECT_EQ(gl_AlarmHistory->Count(), 1);
}

TEST_F(AlarmTest, RaisingAgainMovesToTheHeadAndKeepsOrAddsHistory) {
  RaiseAlarm(4, 1);
  RaiseAlarm(5, 1);
  EXPECT_EQ(Active(), (std::vector<uint8_t>{5, 4}));

  platform::ClockAdvance(10000);
  RaiseAlarm(4, 1);  // same cause: one history entry, rewritten as the newest
  EXPECT_EQ(Active(), (std::vector<uint8_t>{4, 5}));
  ASSERT_EQ(gl_AlarmHistory->Count(), 2);
  CGNSSAlarmState newest = gl_AlarmHistory->At(gl_AlarmHistory->Head());
  EXPECT_EQ(+newest.m_code, 4);
  // The first time stays at the first raise of this cause; 10000 ms of clock moved only the last
  // time, by 10 s.
  EXPECT_EQ(+newest.m_firstTime, kNoon);
  EXPECT_EQ(+newest.m_lastTime, kNoon + 10);

  platform::ClockAdvance(10000);
  RaiseAlarm(4, 2);  // another cause: a new occurrence with a new first time
  ASSERT_EQ(gl_AlarmHistory->Count(), 3);
  newest = gl_AlarmHistory->At(gl_AlarmHistory->Head());
  EXPECT_EQ(+newest.m_subCode, 2);
  EXPECT_EQ(+newest.m_firstTime, kNoon + 20);
  // A new sub-code also restarts the code's own first time.
  EXPECT_EQ(+GetAlarmState(4).m_firstTime, kNoon + 20);
}

TEST_F(AlarmTest, ClearUnlinksAndForgetsTheTimes) {
  EXPECT_EQ(ClearAlarm(5), 5);  // not active: returned as it is
  RaiseAlarm(4, 0);
  RaiseAlarm(5, 0);
  RaiseAlarm(6, 0);
  // The list reads 6, 5, 4, newest first, so the predecessor of 5 is 6.
  EXPECT_EQ(ClearAlarm(5), 6);  // its predecessor in the list
  EXPECT_EQ(Active(), (std::vector<uint8_t>{6, 4}));
  const CGNSSAlarmState s = GetAlarmState(5);
  EXPECT_FALSE(s.IsActive());
  EXPECT_EQ(+s.m_firstTime, -1);
  EXPECT_EQ(+s.m_lastTime, -1);
  EXPECT_EQ(+s.m_day, 10);
  // 6 is now the head, so kEndOfList comes back; clearing 5 again returns 5 because it is not
  // active.
  EXPECT_EQ(ClearAlarm(6), CGNSSAlarmManager::kEndOfList);
  EXPECT_EQ(ClearAlarm(5), 5);
  EXPECT_EQ(Active(), std::vector<uint8_t>{4});
}

TEST_F(AlarmTest, WarnListShowsCurrentOccuredAndPending) {
  SendAlarmList('A');
  ASSERT_EQ(AnswerTexts(), std::vector<std::string>{"$PQRVR,WARN,NONE"});
  std::string framed = "$PQRVR,WARN,NONE";
  AppendNmeaChecksum(framed);
  EXPECT_EQ(framed, "$PQRVR,WARN,NONE*57\r\n");

  ClearPortOutput();
  RaiseAlarm(kAlarmUnknownCommand, 'A');
  SendAlarmList('A');
  // The single history entry is listed by its text and marked CURRENT.
  EXPECT_EQ(AnswerTexts(), std::vector<std::string>{"$PQRVR,WARN,Unknown command,CURRENT"});

  ClearPortOutput();
  RaiseAlarm(kAlarmUnknownCommand, 'B');
  SendAlarmList('A');
  // A raise with a new sub-code adds a second history entry; while the code is active, one entry
  // is marked CURRENT and the other OCCURED.
  EXPECT_EQ(AnswerTexts(), (std::vector<std::string>{"$PQRVR,WARN,Unknown command,OCCURED",
                                                     "$PQRVR,WARN,Unknown command,CURRENT"}));

  ClearPortOutput();
  ClearAllAlarms();
  EXPECT_EQ(GetFirstActiveAlarm(), CGNSSAlarmManager::kEndOfList);
  SendAlarmList('A');
  // Once every alarm is cleared, both history entries show PENDING.
  EXPECT_EQ(AnswerTexts(), (std::vector<std::string>{"$PQRVR,WARN,Unknown command,PENDING",
                                                     "$PQRVR,WARN,Unknown command,PENDING"}));
}

TEST_F(AlarmTest, ReplyFormsFollowTheSetTimes) {
  struct Case {
    int32_t first;
    int32_t last;
    uint8_t day;
    const char* expected;
  };
  // A time of -1 is left out of the reply, and the day prints as a number even at 0xFF; 3661 s is
  // 010101 and 86399 s is 235959.
  const Case cases[] = {
      {-1, -1, 0xFF, "$PQRVR,WARN,4,65,INTRF,255"},
      {3661, -1, 10, "$PQRVR,WARN,4,65,INTRF,10,010101"},
      {3661, 86399, 10, "$PQRVR,WARN,4,65,INTRF,10,010101,235959"},
  };
  for (const Case& c : cases) {
    CGNSSAlarmState s;
    s.m_code = 4;
    s.m_subCode = 'A';
    s.m_day = c.day;
    s.m_firstTime = c.first;
    s.m_lastTime = c.last;
    char line[128];
    FormatAlarmReply(s, line, sizeof line);
    EXPECT_STREQ(line, c.expected);
  }
  CGNSSAlarmState s;
  s.m_code = 49;
  s.m_subCode = 3;
  char line[128];
  // The short form is WARN, code, sub-code and the table text, with its trailing space.
  FormatAlarmShort(s, line, sizeof line);
  EXPECT_STREQ(line, "WARN,49,3,APN error ");
}

TEST_F(AlarmTest, HistoryLoggingSwitches) {
  struct Case {
    int32_t n;
    CGNSSStatus status;
    int32_t probe;
    bool kept;
  };
  // Positive n keeps history for code n and negative n stops it; 999 reaches every code, as probed
  // at 212. 0, 213 and -213 return status 6 and change nothing.
  const Case cases[] = {
      {-5, 0, 5, false}, {5, 0, 5, true},      {-999, 0, 212, false}, {999, 0, 212, true},
      {0, 6, 0, true},   {213, 6, 212, true},  {-213, 6, 212, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetAlarmLogging(c.n), c.status) << c.n;
    EXPECT_EQ(GetAlarmState(c.probe).KeepsHistory(), c.kept) << c.n;
  }
  // With history off, the raise still activates code 6 but adds no history entry.
  SetAlarmLogging(-6);
  RaiseAlarm(6, 1);
  EXPECT_EQ(Active(), std::vector<uint8_t>{6});
  EXPECT_EQ(gl_AlarmHistory->Count(), 0);
}

TEST_F(AlarmTest, RefreshGivesActiveAlarmsTodaysDate) {
  RaiseAlarm(4, 0);
  platform::ClockAdvance(24 * 3600 * 1000);
  // After a 24 h advance the active alarm takes today's day, while its first time stays.
  RefreshAlarmDates();
  EXPECT_EQ(+GetAlarmState(4).m_day, 11);
  EXPECT_EQ(+GetAlarmState(4).m_firstTime, kNoon);
}

// Takes event 11 when a new alarm becomes active.
class AlarmWatchTask : public cTask {
 public:
  AlarmWatchTask() : cTask(30, "watch", 180.0, 0, 30000) {}
  ~AlarmWatchTask() override { WaitForEnd(20000); }
  uint32_t Run() override {
    CGNSSEventMask got;
    // Woken is set only if the wait succeeds and bit 11 is among the events received, not on
    // time-out.
    woken = WaitEvents(CGNSSEventMask::FromBit(11), 20000, got) == CGNSSStatusOk && got.Has(11);
    return 0;
  }
  std::atomic<bool> woken{false};
};

TEST_F(AlarmTest, NewAlarmWakesTheWatchingTask) {
  AlarmWatchTask watcher;
  ASSERT_EQ(watcher.Start(), CGNSSStatusOk);
  RaiseAlarm(4, 0);
  ASSERT_EQ(watcher.WaitForEnd(20000), 1U);
  EXPECT_TRUE(watcher.woken);
}

TEST_F(AlarmTest, RuntimeHooksReachTheManagerAndTheLog) {
  cMailBox full(5, 16, 1, "c_mb_test", 1);
  CGNSSMail mail;
  mail.Init(1);
  ASSERT_EQ(full.Post(mail), CGNSSStatusOk);
  // The second post fails on the full mailbox, and the runtime hook raises kAlarmMailBoxFull with
  // sub-code 5, the mailbox's first constructor argument.
  EXPECT_EQ(full.Post(mail), CGNSSStatusFull);
  const CGNSSAlarmState s = GetAlarmState(kAlarmMailBoxFull);
  EXPECT_EQ(+s.m_subCode, 5);
  EXPECT_EQ(+s.m_lastTime, kNoon);
  // The alarm is timed but writes no WARN,24 line to the trace file.
  for (const std::string& line : TraceLines()) EXPECT_EQ(line.find("WARN,24"), std::string::npos);

  runtime::RaiseAlarm(kAlarmFileOpenError, 2);
  EXPECT_EQ(GetFirstActiveAlarm(), kAlarmFileOpenError);
  runtime::ClearAlarm(kAlarmFileOpenError, 0);
  EXPECT_EQ(GetFirstActiveAlarm(), CGNSSAlarmManager::kEndOfList);

  runtime::LogLine("Configuration loaded");
  EXPECT_EQ(TraceLines().back(), "12:34:56: Configuration loaded");
}

TEST_F(AlarmTest, ConcurrentRaisesClearsAndListsKeepTheListWhole) {
  platform::ClockSetSpeed(1000.0);  // the list's pauses between lines
  std::atomic<bool> stop{false};
  std::vector<std::thread> raisers;
  for (int t = 0; t < 4; ++t) {
    raisers.emplace_back([t] {
      // Four threads raise codes 4 to 23 with their thread number as sub-code, while another
      // thread clears and lists, so the list is relinked during reads.
      for (int i = 0; i < 400; ++i) RaiseAlarm(4 + (i * 7 + t) % 20, static_cast<uint16_t>(t));
    });
  }
  std::thread clearer([&stop] {
    while (!stop) {
      ClearAllAlarms();
      SendAlarmList('A');
    }
  });
  for (std::thread& t : raisers) t.join();
  stop = true;
  clearer.join();

  const std::vector<uint8_t> active = Active();
  // The list must have no duplicates and must hold exactly the codes whose state is active.
  EXPECT_EQ(std::set<uint8_t>(active.begin(), active.end()).size(), active.size());
  for (int32_t code = 0; code < kAlarmCount; ++code) {
    const bool listed = std::find(active.begin(), active.end(), code) != active.end();
    EXPECT_EQ(GetAlarmState(code).IsActive(), listed) << code;
  }
}

}  // namespace
