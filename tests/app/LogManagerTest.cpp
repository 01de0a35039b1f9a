#include "app/LogManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "app/AlarmManager.h"
#include "platform/Clock.h"
#include "runtime/Directory.h"
#include "platform/Sync.h"
#include "runtime/MailBox.h"
#include "tests/runtime/KernelTestSupport.h"

namespace {

using apptest::AppTest;

// UTC milliseconds of a date and time.
int64_t Utc(int year, int month, int day, int hours, int minutes, int seconds) {
  CGNSSDateTime date;
  date.m_year = static_cast<int16_t>(year);
  date.m_month = static_cast<int16_t>(month);
  date.m_day = static_cast<int16_t>(day);
  date.m_secondsOfDay = HmsToSeconds(seconds, minutes, hours);
  return int64_t{CalendarToSeconds(date)} * 1000;
}

class LogManagerTest : public AppTest {
 protected:
  static std::vector<std::string> Trace() { return FileLines(CGNSSLogManager::kTracePath); }
  static CGNSSLogManager& Log() { return CGNSSLogManager::Instance(); }
  static void Mail(uint32_t code, char port, std::vector<uint32_t> words) {
    auto mail = std::make_unique<CGNSSMail>();
    mail->InitData(code, static_cast<uint8_t>(port), static_cast<uint32_t>(words.size() * 4), words.data());
    EXPECT_TRUE(Log().OnMail(*mail));
  }
  static std::vector<std::string> AnswerTexts() {
    std::vector<std::string> texts;
    for (const apptest::Answer& a : Answers()) texts.push_back(std::string(1, a.port) + ":" + a.text);
    return texts;
  }
};

TEST_F(LogManagerTest, LinesCarryTheTimeAndAreCutAt219Characters) {
  const std::string longText(300, 'x');
  struct Case {
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"Receiver Startup", "12:34:56: Receiver Startup"},
      {" ", "12:34:56:  "},
      {longText, "12:34:56: " + std::string(209, 'x')},
  };
  for (const Case& c : cases) CGNSSLogString::Write(c.text.c_str(), 0);
  const std::vector<std::string> lines = Trace();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t n = 0; n < lines.size(); ++n) EXPECT_EQ(lines[n], cases[n].line);
  EXPECT_EQ(lines.back().size(), CGNSSLogString::kMaxLine);
}

TEST_F(LogManagerTest, BeforeTheVolumeLinesStayInTheTraceFile) {
  CGNSSLogString::Write("WARN,24,5,RTC send error", 0);  // could only raise itself again
  CGNSSLogString::Write("Receiver Startup", 0);
  EXPECT_EQ(Trace(), std::vector<std::string>{"12:34:56: Receiver Startup"});
  EXPECT_EQ(Log().WriteLine("no volume"), 0);
  EXPECT_FALSE(FileExists(DayFile(apptest::kStartDay)));
}

TEST_F(LogManagerTest, LineAfterTheManagerIsDestroyedIsAppended) {
  CGNSSLogString::Write("Receiver Startup", 0);
  CGNSSLogString::Write("Receiver Power Off", 0);
  DestroyLogManager();
  // A late alarm during the shutdown.
  CGNSSLogString::Write("WARN,30,1,late", 0);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"12:34:56: Receiver Startup", "12:34:56: Receiver Power Off",
                                               "12:34:56: WARN,30,1,late"}));
}

// The run's last line written before the log volume, in the trace file: a
// late line of the stop stays out of it, since the next run copies the trace
// file's lines into its day's log.
TEST_F(LogManagerTest, NoLineFollowsTheRunsLastLineInTheTraceFile) {
  CGNSSLogString::Write("Receiver Startup", 0);
  CGNSSLogString::WriteLast("Receiver Power Off", 0);
  DestroyLogManager();
  CGNSSLogString::Write("Port B: correction lost", 0);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"12:34:56: Receiver Startup", "12:34:56: Receiver Power Off"}));
}

TEST_F(LogManagerTest, StartupLinesAreCopiedInAndLaterLinesArePostedToTaskBack) {
  CreateReceiverMailBox();
  CGNSSLogString::Write(" ", 0);
  CGNSSLogString::Write("Receiver Startup", 0);
  SetLogVolumeReady(true);
  // The volume is ready but the start-up lines are not in the day's file yet:
  // a line now follows them instead of overtaking them.
  CGNSSLogString::Write("Volume ready", 0);
  Log().UpdateStartupLog();
  const std::string day = DayFile(apptest::kStartDay);
  EXPECT_EQ(FileLines(day),
            (std::vector<std::string>{"12:34:56:  ", "12:34:56: Receiver Startup", "12:34:56: Volume ready"}));

  CGNSSLogString::Write("GNSS Started", 0);
  auto mail = std::make_unique<CGNSSMail>();
  ASSERT_EQ(m_receiverMailBox->Receive(*mail, 0), CGNSSStatusOk);
  EXPECT_EQ(mail->code, CGNSSMailLogLine);
  EXPECT_EQ(mail->param, uint32_t{'N'});
  EXPECT_EQ(mail->length, std::strlen("12:34:56: GNSS Started") + 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(mail->data), "12:34:56: GNSS Started");
  EXPECT_EQ(FileLines(day).size(), 3U);  // task "back" writes it
  EXPECT_TRUE(Log().OnMail(*mail));
  EXPECT_EQ(FileLines(day).back(), "12:34:56: GNSS Started");
}

// The run's last line (the power-off's) follows the lines queued before it
// and closes the day's file: a task that still writes during the shutdown
// (a correction lost, a burst's end) writes no line after it, also once the
// manager is gone. The next run's log takes lines again.
TEST_F(LogManagerTest, NoLineFollowsTheRunsLastLine) {
  CreateReceiverMailBox();
  SetLogVolumeReady(true);
  Log().UpdateStartupLog();
  CGNSSLogString::Write("Port B: correction lost", 0);
  CGNSSLogString::WriteLast("Receiver Power Off", 0);
  CGNSSLogString::Write("Port G: output lost", 0);
  EXPECT_EQ(ServeReceiverMailBox(), 3U);
  CGNSSLogString::Write("Port B: correction lost again", 1);
  DestroyLogManager();
  CGNSSLogString::Write("WARN,24,9,RTC send error", 0);
  ServeReceiverMailBox();
  const std::string day = DayFile(apptest::kStartDay);
  EXPECT_EQ(FileLines(day),
            (std::vector<std::string>{"12:34:56: Port B: correction lost", "12:34:56: Receiver Power Off"}));

  // A copy when the volume becomes ready during the stop keeps the day's
  // file closed to this run.
  Log().UpdateStartupLog();
  CGNSSLogString::Write("Port B: correction lost at the volume's start", 1);
  EXPECT_EQ(FileLines(day).back(), "12:34:56: Receiver Power Off");

  BeginNewRunLog();
  Log().UpdateStartupLog();
  CGNSSLogString::Write("Receiver Startup", 1);
  EXPECT_EQ(FileLines(day).back(), "12:34:56: Receiver Startup");
}

// A full receiver mailbox: a line it refuses waits behind the lines queued
// before it, and the lines after it (the run's last line among them) wait
// behind it, whatever room comes meanwhile; nothing follows the last line.
TEST_F(LogManagerTest, ALineTheFullMailboxRefusesKeepsItsPlace) {
  CreateReceiverMailBox();
  SetLogVolumeReady(true);
  Log().UpdateStartupLog();
  std::vector<std::string> expected;
  for (uint32_t i = 0; i < m_receiverMailBox->Capacity(); ++i) {
    const std::string text = "queued " + std::to_string(i);
    CGNSSLogString::Write(text.c_str(), 0);
    expected.push_back("12:34:56: " + text);
  }
  ASSERT_EQ(m_receiverMailBox->FreeRecords(), 0U);
  CGNSSLogString::Write("refused", 0);
  // Room for one line again.
  auto mail = std::make_unique<CGNSSMail>();
  ASSERT_EQ(m_receiverMailBox->Receive(*mail, 0), CGNSSStatusOk);
  EXPECT_TRUE(Log().OnMail(*mail));
  CGNSSLogString::Write("after the room came", 0);
  CGNSSLogString::WriteLast("Receiver Power Off", 0);
  CGNSSLogString::Write("after the last line", 0);
  ServeReceiverMailBox();
  for (const char* text : {"refused", "after the room came", "Receiver Power Off"}) {
    expected.push_back(std::string("12:34:56: ") + text);
  }
  EXPECT_EQ(FileLines(DayFile(apptest::kStartDay)), expected);
}

// A burst far beyond the receiver mailbox and the log's queue while task
// "back" is away (a listing, a busy machine): once the mailbox takes no more
// mails the writer writes the queued lines itself, those whose mails wait
// for task "back" first; every line once, none ahead of one stamped before
// it, and the mails that task "back" takes later write nothing twice.
TEST_F(LogManagerTest, ABurstWhileTaskBackIsAwayKeepsEveryLineInOrder) {
  CreateReceiverMailBox();
  SetLogVolumeReady(true);
  Log().UpdateStartupLog();
  constexpr int kLines = 2500;
  std::vector<std::string> expected;
  for (int n = 0; n < kLines; ++n) {
    const std::string text = "Bad Command " + std::to_string(n);
    CGNSSLogString::Write(text.c_str(), 0);
    expected.push_back("12:34:56: " + text);
  }
  EXPECT_EQ(m_receiverMailBox->FreeRecords(), 0U);
  EXPECT_EQ(ServeReceiverMailBox(), m_receiverMailBox->Capacity());
  EXPECT_EQ(FileLines(DayFile(apptest::kStartDay)), expected);
}

TEST_F(LogManagerTest, LineThatCannotBePostedIsWrittenInPlace) {
  SetLogVolumeReady(true);  // and no receiver mailbox
  CGNSSLogString::Write("Receiver Power Off", 0);
  EXPECT_EQ(FileLines(DayFile(apptest::kStartDay)), std::vector<std::string>{"12:34:56: Receiver Power Off"});
}

// Lines come from any thread, also while the shutdown deletes the receiver
// mailbox: the delete waits for the post of a line that found the mailbox,
// which ends whole. The mailbox has no room: the refused line is written in
// place.
TEST_F(LogManagerTest, ALineIsPostedWholeWhileTheReceiverMailboxIsDeleted) {
  SetLogVolumeReady(true);
  kerneltest::DeleteGate gate;
  auto box = std::make_unique<kerneltest::DeleteRaceMailBox>(19, gate);
  std::thread writer([] { CGNSSLogString::Write("Port E: CSD Lost", 0); });
  gate.arrived.Wait(platform::kWaitForever);
  box.reset();
  gate.deleted.Release();
  writer.join();
  EXPECT_EQ(GetMailBox(19), nullptr);
  EXPECT_EQ(FileLines(DayFile(apptest::kStartDay)), std::vector<std::string>{"12:34:56: Port E: CSD Lost"});
}

TEST_F(LogManagerTest, DayChangeOpensTheNextDaysFileOnceTheDateIsKnown) {
  SetUtc(Utc(2024, 3, 10, 23, 59, 50));
  SetLogVolumeReady(true);
  CGNSSLogString::Write("before midnight", 1);
  Log().UpdateDate();  // the board's date agrees: nothing moves
  platform::ClockAdvance(20000);
  CGNSSLogString::Write("after midnight", 1);
  EXPECT_EQ(FileLines(DayFile("20240310")), std::vector<std::string>{"23:59:50: before midnight"});
  EXPECT_EQ(FileLines(DayFile("20240311")), std::vector<std::string>{"00:00:10: after midnight"});
}

TEST_F(LogManagerTest, FirstDateUpdateMovesTheFileAndLaterOnesOpenANewOne) {
  CreateReceiverMailBox();
  SetUtc(Utc(2010, 1, 1, 0, 0, 5));  // the clock before the board set it
  SetLogVolumeReady(true);
  CGNSSLogString::Write("Receiver Startup", 1);
  ASSERT_TRUE(FileExists(DayFile("20100101")));

  SetUtc(apptest::kStartUtcMs);
  Log().UpdateDate();
  EXPECT_EQ(ServeReceiverMailBox(), 1U);
  EXPECT_FALSE(FileExists(DayFile("20100101")));
  EXPECT_EQ(FileLines(DayFile(apptest::kStartDay)),
            (std::vector<std::string>{"00:00:05: Receiver Startup", "12:34:56: RTC Date updated"}));

  SetUtc(Utc(2024, 3, 12, 8, 0, 0));
  Log().UpdateDate();
  CGNSSLogString::Write("later", 1);
  EXPECT_EQ(FileLines(DayFile(apptest::kStartDay)).size(), 2U);
  EXPECT_EQ(FileLines(DayFile("20240312")), std::vector<std::string>{"08:00:00: later"});
}

// A date typed before the board's time came, then the board's time: the
// second set finds the day's file old enough for the purge, so it moves the
// file to its own day instead of leaving it to the purge, whether the set is
// seen first by the date update or by a line written before it. A day that
// passes opens a new file even when the old one is due for the purge.
TEST_F(LogManagerTest, ClockSetThatWouldLeaveTheDaysFileToThePurgeMovesIt) {
  struct Case {
    const char* legend;
    bool lineFirst;  // a line is written before the date update comes
  };
  CreateReceiverMailBox();
  for (const Case c : {Case{"date update first", false}, Case{"line first", true}}) {
    SCOPED_TRACE(c.legend);
    SetUtc(apptest::kStartUtcMs);
    SetLogVolumeReady(true);
    CGNSSLogString::Write("Receiver Startup", 1);
    SetUtc(Utc(2009, 1, 1, 8, 30, 15));
    Log().UpdateDate();
    EXPECT_EQ(ServeReceiverMailBox(), 1U);
    ASSERT_TRUE(FileExists(DayFile("20090101")));

    SetUtc(apptest::kStartUtcMs);
    if (c.lineFirst) CGNSSLogString::Write("board time", 1);
    Log().UpdateDate();
    ServeReceiverMailBox();
    EXPECT_FALSE(FileExists(DayFile("20090101")));
    const std::vector<std::string> lines = FileLines(DayFile(apptest::kStartDay));
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines[0].substr(10), "Receiver Startup");
    EXPECT_EQ(lines[1], "08:30:15: RTC Date updated");

    DestroyLogManager();
    RemovePath(DayFile(apptest::kStartDay).c_str());
  }

  // Midnight, with the duration at one day: yesterday's file stays as it is.
  SetUtc(Utc(2024, 3, 10, 23, 59, 50));
  SetLogVolumeReady(true);
  Log().SetSettings(true, 1048576, 1);
  CGNSSLogString::Write("before midnight", 1);
  Log().UpdateDate();
  platform::ClockAdvance(20000);
  Log().UpdateDate();
  CGNSSLogString::Write("after midnight", 1);
  EXPECT_EQ(FileLines(DayFile("20240310")), std::vector<std::string>{"23:59:50: before midnight"});
  EXPECT_EQ(FileLines(DayFile("20240311")), std::vector<std::string>{"00:00:10: after midnight"});
}

// The host's clock is years ahead of the board's: the log of the board's day,
// left by an earlier run, is neither purged at the start nor replaced by the
// move of the first date update; the lines of this start go on at its end.
TEST_F(LogManagerTest, StartupPurgeWaitsForTheBoardsDateAndKeepsTheDaysEarlierLines) {
  CreateReceiverMailBox();
  SetLogVolumeReady(true);
  WriteFile(DayFile("20091127"), "23:08:00: earlier run\r\n");
  CGNSSLogString::Write("Receiver Startup", 1);
  EXPECT_TRUE(FileExists(DayFile("20091127")));

  SetUtc(Utc(2009, 11, 27, 23, 10, 0));
  Log().UpdateDate();
  EXPECT_EQ(ServeReceiverMailBox(), 1U);
  EXPECT_FALSE(FileExists(DayFile(apptest::kStartDay)));
  EXPECT_EQ(FileLines(DayFile("20091127")),
            (std::vector<std::string>{"23:08:00: earlier run", "12:34:56: Receiver Startup",
                                      "23:10:00: RTC Date updated"}));
}

TEST_F(LogManagerTest, PurgeDeletesOldLogsButNeverTheOpenOneOrOtherFiles) {
  SetLogVolumeReady(true);
  struct Case {
    const char* name;
    bool afterFiveDays;  // kept by the purge with duration 5
    bool afterZeroDays;  // kept by the purge with duration 0
  };
  const Case cases[] = {
      {"20240301.log", false, false}, {"20240305.log", false, false}, {"20240306.log", true, false},
      {"20240320.log", true, true},   {"notes123.log", true, true},   {"2024031.log", true, true},
  };
  for (const Case& c : cases) WriteFile(std::string(apptest::kLogFolder) + "/" + c.name, "x\r\n");
  CGNSSLogString::Write("today", 1);
  Log().UpdateDate();  // the board's date agrees: the start-up purge, with the default 5 days
  for (const Case& c : cases) {
    EXPECT_EQ(FileExists(std::string(apptest::kLogFolder) + "/" + c.name), c.afterFiveDays) << c.name;
  }
  Log().SetSettings(true, 1048576, 0);
  Log().PurgeOldLogs();
  for (const Case& c : cases) {
    EXPECT_EQ(FileExists(std::string(apptest::kLogFolder) + "/" + c.name), c.afterZeroDays) << c.name;
  }
  EXPECT_TRUE(FileExists(DayFile(apptest::kStartDay)));
}

TEST_F(LogManagerTest, SizeLimitAndDisabledLogDropLines) {
  SetLogVolumeReady(true);
  Mail(CGNSSMailLogSettings, 'N', {1, 100, 5});
  for (int n = 0; n < 5; ++n) CGNSSLogString::Write("0123456789", 1);  // 22 bytes a line
  EXPECT_EQ(FileLines(DayFile(apptest::kStartDay)).size(), 4U);

  Mail(CGNSSMailLogSettings, 'N', {0, 1048576, 5});
  CGNSSLogString::Write("while off", 1);
  EXPECT_EQ(FileLines(DayFile(apptest::kStartDay)).size(), 4U);
}

TEST_F(LogManagerTest, ListingStatusAndDeletionAnswerThePort) {
  platform::ClockSetSpeed(1000.0);  // the listings' pauses
  SetLogVolumeReady(true);
  Mail(CGNSSMailLogList, 'A', {});
  EXPECT_EQ(AnswerTexts(), std::vector<std::string>{"A:$PQRVR,LOG,LST,0"});

  WriteFile(DayFile("20240308"), "a\r\n");
  WriteFile(DayFile("20240309"), "bb\r\n");
  CGNSSLogString::Write("today", 1);
  ClearPortOutput();
  Mail(CGNSSMailLogList, 'A', {});
  Mail(CGNSSMailLogList, 'B', {});  // no stream: nothing
  EXPECT_EQ(AnswerTexts(), (std::vector<std::string>{"A:$PQRVR,LOG,LST,3,0,20240308.log,3",
                                                     "A:$PQRVR,LOG,LST,3,1,20240309.log,4",
                                                     "A:$PQRVR,LOG,LST,3,2,20240310.log,17"}));

  Mail(CGNSSMailLogStatus, 'A', {0});
  // The clock runs 1000 times fast here, so the line's seconds depend on the
  // machine's load: only its form is fixed, and that it is later the same day.
  const std::vector<std::string> status = Texts();
  ASSERT_EQ(status.size(), 3u);
  EXPECT_EQ(status[0], "A:Date: 2024-03-10\r\n");
  EXPECT_EQ(status[1], "A:Maximum size: 1 Mb Duration: 5 days\r\n");
  EXPECT_THAT(status[2], ::testing::MatchesRegex("A:(12:3[4-9]|12:[45][0-9]|1[3-9]:[0-5][0-9]|2[0-3]:[0-5][0-9])"
                                                 ":[0-5][0-9]: today\r\n"));
  ClearPortOutput();
  Mail(CGNSSMailLogStatus, 'A', {2});
  EXPECT_EQ(Texts(), (std::vector<std::string>{"A:Date: 2024-03-09\r\n", "A:Maximum size: 1 Mb Duration: 5 days\r\n",
                                               "A:bb\r\n"}));
  CGNSSLogString::Write("after the listing", 1);  // still appended at the end
  EXPECT_EQ(FileLines(DayFile(apptest::kStartDay)).back().substr(10), "after the listing");

  struct Step {
    char port;
    uint32_t n;
    const char* answer;  // nullptr: none
    std::vector<std::string> remaining;
  };
  const Step steps[] = {
      {'A', 3, "A:$PQRVR,NAK", {"20240308", "20240309", "20240310"}},  // the open file
      {'A', 9, "A:$PQRVR,NAK", {"20240308", "20240309", "20240310"}},
      {'A', 1, "A:$PQRVR,ACK", {"20240309", "20240310"}},
      {'N', 0, nullptr, {"20240310"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.n);
    ClearPortOutput();
    Mail(CGNSSMailLogDelete, s.port, {s.n});
    EXPECT_EQ(AnswerTexts(), s.answer != nullptr ? std::vector<std::string>{s.answer} : std::vector<std::string>{});
    for (const char* day : {"20240308", "20240309", "20240310"}) {
      const bool kept = std::find(s.remaining.begin(), s.remaining.end(), day) != s.remaining.end();
      EXPECT_EQ(FileExists(DayFile(day)), kept) << day;
    }
  }
  EXPECT_GE(+GetAlarmState(kAlarmBadParameter).m_lastTime, 0);  // raised by the NAK
}

TEST_F(LogManagerTest, NoLineIsLostWhileTheVolumeBecomesReady) {
  CreateReceiverMailBox();
  std::atomic<bool> stop{false};
  std::thread back([this, &stop] {
    auto mail = std::make_unique<CGNSSMail>();
    while (!stop) {
      if (m_receiverMailBox->Receive(*mail, 5) == CGNSSStatusOk) Log().OnMail(*mail);
    }
  });
  constexpr int kWriters = 4;
  constexpr int kLines = 100;
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t) {
    writers.emplace_back([t] {
      for (int n = 0; n < kLines; ++n) CGNSSLogString::Write(("w" + std::to_string(t) + "-" + std::to_string(n)).c_str(), 0);
    });
  }
  SetLogVolumeReady(true);
  Log().UpdateStartupLog();
  for (std::thread& w : writers) w.join();
  stop = true;
  back.join();
  ServeReceiverMailBox();

  std::set<std::string> seen;
  for (const std::string& line : FileLines(DayFile(apptest::kStartDay))) seen.insert(line.substr(10));
  EXPECT_EQ(seen.size(), size_t{kWriters * kLines});
}

}  // namespace
