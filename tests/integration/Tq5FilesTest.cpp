// The file and script commands on a running tq5 with the board simulator:
// FLS and FIL list the files of the internal disk, FIL deletes them (never
// the file being recorded, never outside the volume), and CMD runs a script
// stored on the disk, logging each command with its answers.
#include <sys/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;

// 2024-05-02 13:45:00 UTC, a Thursday of GNSS week 2312 (which began on
// Sunday 2024-04-28).
constexpr time_t kThursday1345 = 1714657500;
constexpr std::string_view kNakLine = "$PQRVR,NAK*3F";

class Tq5FilesTest : public Tq5BoardFixture {
 protected:
  fs::path Disk() const { return root_ / "Storage Disk/GNSS Raw Data"; }

  void Start(int model) {
    SetModel(model);
    fs::create_directories(Disk());
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    StartTq5();
    WaitUntilPortAAnswers();
    // The recording task has made the volumes ready once the day's log is
    // written into the raw-data folder.
    ASSERT_TRUE(testsupport::WaitUntil([this] { return HasDayLog(); }, std::chrono::seconds(60), Millis{100}))
        << "the recording volumes never came up";
  }
  bool HasDayLog() const {
    std::error_code ec;
    for (fs::directory_iterator it(Disk(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() == 12 && name.ends_with(".log")) return true;
    }
    return false;
  }
  // A file of `size` bytes on the disk, last written `minutes` after 13:45.
  void Make(const std::string& name, size_t size, int minutes = 0) const {
    const fs::path path = Disk() / name;
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    Stamp(path, minutes);
  }
  static void Stamp(const fs::path& path, int minutes) {
    const timeval times[2] = {{kThursday1345 + minutes * 60, 0}, {kThursday1345 + minutes * 60, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
  }
  bool Exists(const std::string& name) const { return fs::exists(Disk() / name); }

  // The answer to a line, passing over anything else coming in on port A.
  std::string AskFor(const std::string& line, const std::string& prefix) {
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    return portA_.Channel().WaitLine(prefix, Match::kPrefix).value_or("<no answer to " + line + ">");
  }
  std::string Set(const std::string& line) { return AskFor(line, "$PQRVR,"); }
  // The name of the raw-data file being recorded, once FIL,CUR names one
  // (asked for up to 10 s); empty when none comes.
  std::string RecordingFile() {
    std::string current;
    const bool named = testsupport::WaitUntil(
        [&] {
          current = AskFor("$PQRVQ,FIL,CUR", "$PQRVR,FIL,CUR");
          return current.starts_with("$PQRVR,FIL,CUR,G");
        },
        std::chrono::seconds(10), Millis{100});
    EXPECT_TRUE(named) << "FIL,CUR never named a raw file: " << current;
    return named ? current.substr(15, 12) : std::string();
  }
};

// The FLS answer after its free-space field, without the checksum.
std::string AfterFreeSpace(const std::string& answer) {
  const std::string head = "$PQRVR,FLS,";
  const size_t comma = answer.find(',', head.size());
  const size_t star = answer.rfind('*');
  if (!answer.starts_with(head) || comma == std::string::npos || star == std::string::npos) return answer;
  return answer.substr(comma, star - comma);
}

TEST_F(Tq5FilesTest, ListAndDeleteFilesOfTheInternalDisk) {
  Start(2);
  Make("GSITEB24.123", 5000, 10);
  Make("G____A24.123", 2048, 0);
  Make("GabcdC24.123", 100, 5);
  Make("a.par", 10);
  Make("b.par", 10);
  fs::create_directory(Disk() / "sub");
  Make("sub/c.txt", 10);
  Stamp(Disk() / "sub", 1);

  // FLS: the raw-data files, oldest first; site, GNSS week, day of month,
  // hour and minute, KiB.
  EXPECT_EQ(AfterFreeSpace(AskFor("$PQRVQ,FLS,0", "$PQRVR,")),
            ",003,03,____,231221345,2,abcd,231221350,0,SITE,231221355,4");
  EXPECT_EQ(AfterFreeSpace(AskFor("$PQRVQ,FLS,1", "$PQRVR,")), ",003,02,abcd,231221350,0,SITE,231221355,4");
  EXPECT_EQ(AskFor("$PQRVQ,FLS,3", "$PQRVR,"), std::string(kNakLine));

  // FIL,LST: every entry with its size and date, a folder with "D".
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,FIL,LST,0"));
  std::vector<std::string> listed;
  for (;;) {
    const auto line = portA_.Channel().WaitLine("$PQRVR,FIL,LST,", Match::kPrefix, Millis{3000});
    if (!line) break;
    listed.push_back(*line);
  }
  auto has = [&](const std::string& part) {
    return std::any_of(listed.begin(), listed.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  };
  EXPECT_TRUE(has(",a.par,10,02052024,134500*")) << listed.size();
  EXPECT_TRUE(has(",GSITEB24.123,5000,02052024,135500*"));
  EXPECT_TRUE(has(",sub,,02052024,134600,D*"));
  EXPECT_FALSE(has("c.txt"));
  EXPECT_EQ(AskFor("$PQRVQ,FIL,LST,0,sub", "$PQRVR,FIL,LST,"),
            WithChecksum("PQRVR,FIL,LST,1,0,c.txt,10,02052024,134500"));

  // FIL,DEL: a quoted pattern; a missing name beside a present one; names
  // and folders that leave the volume.
  EXPECT_EQ(Set("$PQRVS,FIL,DEL,0,,\"*.par\""), std::string(kAck));
  EXPECT_FALSE(Exists("a.par"));
  EXPECT_FALSE(Exists("b.par"));
  EXPECT_EQ(Set("$PQRVS,FIL,DEL,0,/sub/,missing.txt,c.txt"), std::string(kNakLine));
  EXPECT_FALSE(Exists("sub/c.txt"));
  Make("d.txt", 10);
  EXPECT_EQ(Set("$PQRVS,FIL,DEL,0,..,d.txt"), std::string(kNakLine));
  EXPECT_EQ(Set("$PQRVS,FIL,DEL,0,,../GNSS Raw Data/d.txt"), std::string(kNakLine));
  EXPECT_EQ(Set("$PQRVS,FIL,DEL,0,,*.txt"), std::string(kNakLine));
  EXPECT_TRUE(Exists("d.txt"));

  // While recording: the file being written is refused, by name and by
  // index (it is the newest), and FIL,D,999 keeps it and the day's log.
  ASSERT_EQ(Set("$PQRVS,REC,Y"), std::string(kAck));
  const std::string recording = RecordingFile();
  ASSERT_FALSE(recording.empty());
  EXPECT_EQ(Set("$PQRVS,FIL,DEL,0,," + recording), std::string(kNakLine));
  EXPECT_EQ(Set("$PQRVS,FIL,D,3"), std::string(kNakLine));
  EXPECT_EQ(Set("$PQRVS,FIL,D,0"), std::string(kAck));  // the oldest
  EXPECT_FALSE(Exists("G____A24.123"));
  EXPECT_EQ(Set("$PQRVS,FIL,D,999"), std::string(kAck));
  EXPECT_TRUE(Exists(recording));
  EXPECT_FALSE(Exists("GSITEB24.123"));
  EXPECT_FALSE(Exists("d.txt"));
  EXPECT_TRUE(HasDayLog());
  EXPECT_EQ(AskFor("$PQRVQ,REC", "$PQRVR,REC"), "$PQRVR,REC,Y*5A");
}

// A quoted pattern deletes every file of the folder that it matches, ".log"
// names included (script logs, dated names outside the log folder); only the
// daily logs of the log folder stay, the one being written above all, which
// a deletion by name refuses too.
TEST_F(Tq5FilesTest, APatternDeletesEveryMatchingFileButTheDailyLogs) {
  Start(2);
  std::string live;
  for (const auto& entry : fs::directory_iterator(Disk())) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 12 && name.ends_with(".log")) live = name;
  }
  ASSERT_FALSE(live.empty());
  Make("t.log", 10);
  Make("20991231.log", 10);  // a daily log's name, dated after today: never purged
  fs::create_directory(Disk() / "sub");
  Make("sub/20240502.log", 10);
  Make("sub/x.log", 10);
  Make("sub/y.txt", 10);

  EXPECT_EQ(Set("$PQRVS,FIL,DEL,0,sub,'*.log'"), std::string(kAck));
  EXPECT_FALSE(Exists("sub/20240502.log"));
  EXPECT_FALSE(Exists("sub/x.log"));
  EXPECT_TRUE(Exists("sub/y.txt"));
  EXPECT_EQ(Set("$PQRVS,FIL,DEL,0,,\"*.log\""), std::string(kAck));
  EXPECT_FALSE(Exists("t.log"));
  EXPECT_TRUE(Exists("20991231.log"));
  EXPECT_TRUE(Exists(live));
  EXPECT_EQ(Set("$PQRVS,FIL,DEL,0,," + live), std::string(kNakLine));
  EXPECT_TRUE(Exists(live));
}

// Memory 9 on the handheld records into volume 1 moved to the folder of
// FIL,PTH, which must lie below a storage medium; memory 0 moves it back.
TEST_F(Tq5FilesTest, MemoryNineRecordsIntoTheHandheldsFolder) {
  Start(3);
  EXPECT_EQ(Set("$PQRVS,FIL,PTH,/Program Files/GNSS Ostrel/Config"), std::string(kNakLine));
  ASSERT_EQ(Set("$PQRVS,FIL,PTH,/Storage Disk/job 7"), std::string(kAck));
  // A path is a folder, never a pattern: refused, the path stays.
  EXPECT_EQ(Set("$PQRVS,FIL,PTH,/Storage Card/ok*"), std::string(kNakLine));
  EXPECT_EQ(AskFor("$PQRVQ,FIL,PTH", "$PQRVR,FIL,PTH"), WithChecksum("PQRVR,FIL,PTH,/Storage Disk/job 7"));
  ASSERT_EQ(Set("$PQRVS,MEM,9"), std::string(kAck));
  ASSERT_EQ(Set("$PQRVS,REC,Y"), std::string(kAck));
  const fs::path moved = root_ / "Storage Disk/job 7";
  auto rawFiles = [](const fs::path& folder) {
    size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      n += name.size() == 12 && name[0] == 'G' && name[8] == '.' ? 1 : 0;
    }
    return n;
  };
  ASSERT_TRUE(testsupport::WaitUntil([&] { return rawFiles(moved) != 0; }, std::chrono::seconds(30), Millis{100}))
      << "no raw file in " << moved;
  EXPECT_EQ(rawFiles(moved), 1u);
  EXPECT_EQ(rawFiles(Disk()), 0u);
}

TEST_F(Tq5FilesTest, AScriptOnTheDiskRunsOnceWithItsLog) {
  Start(3);
  {
    std::ofstream script(Disk() / "t.cmd", std::ios::binary);
    script << "$PQRVQ,REC\n# a remark\n$PQRVS,CMD,WTI,20\r\n$PQRVS,DRD,60\n";
  }
  EXPECT_EQ(Set("$PQRVS,CMD,LOD,../t.cmd,0"), std::string(kNakLine));
  EXPECT_EQ(Set("$PQRVS,CMD,LOD,none.cmd,0"), std::string(kNakLine));
  EXPECT_EQ(Set("$PQRVS,CMD,LOD,t.log,0"), std::string(kNakLine));
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,CMD,LOD,t.cmd,0"));
  // While it pauses (its log shows the pause begun), a second script on the
  // volume is refused.
  ASSERT_TRUE(WaitForFile(Disk() / "t.log", [](const std::string& text) {
    return text.find(" > $PQRVS,CMD,WTI,20") != std::string::npos;
  }));
  EXPECT_EQ(Set("$PQRVS,CMD,LOD,t.cmd,0"), std::string(kNakLine));
  EXPECT_EQ(portA_.Channel().WaitLine(kAck, Match::kExact, Millis{30000}).value_or("<none>"), std::string(kAck));
  EXPECT_EQ(AskFor("$PQRVQ,DRD", "$PQRVR,DRD"), WithChecksum("PQRVR,DRD,60"));
  EXPECT_FALSE(Exists("t.cmd"));

  std::istringstream log(ReadFileText(Disk() / "t.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  const std::vector<std::string> tails = {
      " > $PQRVQ,REC\r",        " < $PQRVR,REC,N*4D\r", " > $PQRVS,CMD,WTI,20\r",
      " < $PQRVR,ACK*32\r",     " > $PQRVS,DRD,60\r",   " < $PQRVR,ACK*32\r",
  };
  ASSERT_EQ(lines.size(), tails.size()) << ReadFileText(Disk() / "t.log");
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // "ddd hh:mm:ss" and the arrow.
    ASSERT_GE(lines[i].size(), 12u);
    EXPECT_EQ(lines[i].substr(12), tails[i]);
    EXPECT_EQ(lines[i][3], ' ');
    EXPECT_EQ(lines[i][6], ':');
    EXPECT_EQ(lines[i][9], ':');
  }
}

// A script run while recording: the script's port is the recording port,
// whose writes go into the raw-data file, yet every answer of its commands
// (the listing block of PAR, the plain answer and ACK of $ZUDO, the ANP
// listing line by line) goes into the script's log and none into the file.
TEST_F(Tq5FilesTest, AScriptWhileRecordingLogsItsAnswersOutsideTheRawData) {
  Start(3);
  ASSERT_EQ(Set("$PQRVS,REC,Y"), std::string(kAck));
  const std::string recording = RecordingFile();
  ASSERT_FALSE(recording.empty());
  {
    std::ofstream script(Disk() / "u.cmd", std::ios::binary);
    script << "$PQRVQ,PAR,PRT\n$ZUDO,DEBUG,CPDRST\n$PQRVQ,ANP\n";
  }
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,CMD,LOD,u.cmd,0"));
  EXPECT_EQ(portA_.Channel().WaitLine(kAck, Match::kExact, Millis{30000}).value_or("<none>"), std::string(kAck));
  ASSERT_EQ(Set("$PQRVS,REC,N"), std::string(kAck));

  const std::string log = ReadFileText(Disk() / "u.log");
  for (const char* answer : {" > $PQRVQ,PAR,PRT\r\n", " < =====", "\r\n PORT SETTINGS:               |\r\n",
                             " > $ZUDO,DEBUG,CPDRST\r\n", " < $ZUDO,DEBUG,CPDRST,OFF\r\n", " < $ZUDO,ACK*61\r\n",
                             " > $PQRVQ,ANP\r\n", " < LIST OF PREDEFINED ANTENNAS (", "RECEIVED ANTENNA: \r\n"}) {
    EXPECT_NE(log.find(answer), std::string::npos) << answer << "\n" << log;
  }
  EXPECT_EQ(log.find("No answers"), std::string::npos) << log;
  const std::string raw = ReadFileText(Disk() / recording);
  EXPECT_FALSE(raw.empty());
  for (const char* answer : {"PORT SETTINGS", "$ZUDO", "LIST OF PREDEFINED", "RECEIVED ANTENNA"}) {
    EXPECT_EQ(raw.find(answer), std::string::npos) << answer;
  }
}

// A script's NRC,ON while recording: the record file opens on the script
// port's file thread once the script has ended, so its "$PQRVR,NRC,OK"
// comes after the script's log closed. It goes to the day's log, never into
// the raw-data file that the script's port writes.
TEST_F(Tq5FilesTest, AnAnswerAfterItsScriptStaysOutOfTheRawData) {
  Start(3);
  ASSERT_EQ(Set("$PQRVS,NRC,FIL,/Storage Disk/rec.nme"), std::string(kAck));
  ASSERT_EQ(Set("$PQRVS,REC,Y"), std::string(kAck));
  const std::string recording = RecordingFile();
  ASSERT_FALSE(recording.empty());
  ASSERT_TRUE(WriteFileText(Disk() / "n.cmd", "$PQRVS,NRC,ON\n"));
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,CMD,LOD,n.cmd,0"));
  EXPECT_EQ(portA_.Channel().WaitLine(kAck, Match::kExact, Millis{30000}).value_or("<none>"), std::string(kAck));
  // The answer is written somewhere once the file has opened.
  const std::string answer = "$PQRVR,NRC,OK*0C";
  const std::string logged = "Answer on M after its script: " + answer;
  const auto answered = [&] {
    return fs::exists(root_ / "Storage Disk/rec.nme") &&
           (ReadDailyLog(root_.Path()).find(logged) != std::string::npos ||
            ReadFileText(Disk() / recording).find(answer) != std::string::npos);
  };
  EXPECT_TRUE(testsupport::WaitUntil(answered, std::chrono::seconds(30), Millis{100})) << "the NRC file never opened";
  ASSERT_EQ(Set("$PQRVS,REC,N"), std::string(kAck));

  EXPECT_EQ(CountLinesWith(ReadDailyLog(root_.Path()), logged), 1u);
  const std::string raw = ReadFileText(Disk() / recording);
  EXPECT_FALSE(raw.empty());
  // No answer text between the recorded messages (the board's own "$PQRVR,"
  // measurement messages aside).
  EXPECT_EQ(Occurrences(raw, "$PQRVR,"), Occurrences(raw, "$PQRVR,MPC,"));
  EXPECT_EQ(raw.find(answer), std::string::npos);
}

// The copy request of the recording task (event 7, reached by the
// maintenance sentence): every file of the internal disk's raw-data folder
// goes to the USB stick, a ring set as one raw-data file of its two periods.
TEST_F(Tq5FilesTest, TheRecordingTasksCopyRequestCopiesTheDiskToTheUsbStick) {
  fs::create_directories(root_ / "USB Storage");
  // The recording task's start converts the ring files it finds into a raw
  // file: the ring file left here before the start is gone once it has, and
  // the ring files of this test come after. Its raw file goes too.
  fs::create_directories(Disk());
  ASSERT_TRUE(WriteFileText(Disk() / "GRing.current", "left"));
  Start(2);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForPathGone(Disk() / "GRing.current", Millis{60000})) << "the start converted no ring file";
  for (const fs::path& file : RawFiles()) {
    if (ReadFileText(file) == "left") fs::remove(file);
  }
  ASSERT_TRUE(RawFiles().empty());
  Make("G____A24.123", 100);
  ASSERT_TRUE(WriteFileText(Disk() / "GRing.last", "last,"));
  ASSERT_TRUE(WriteFileText(Disk() / "GRing.current", "current"));
  ASSERT_TRUE(WriteFileText(Disk() / "GRing.ante", "ante"));
  EXPECT_EQ(AskFor("$ZUDO,DEBUG,EVT,34,7", "$ZUDO,"), "$ZUDO,ACK*61");
  const fs::path stick = root_ / "USB Storage/GNSS Raw Data";
  std::vector<std::string> raw;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        raw.clear();
        std::error_code ec;
        for (fs::directory_iterator it(stick, ec), end; !ec && it != end; it.increment(ec)) {
          const std::string name = it->path().filename().string();
          EXPECT_EQ(name.find("Ring"), std::string::npos) << name;
          if (name.size() == 12 && name[0] == 'G' && name[8] == '.') raw.push_back(name);
        }
        std::sort(raw.begin(), raw.end());
        // Whole once both hold what they should.
        return raw.size() == 2 && ReadFileText(stick / "G____A24.123") == std::string(100, 'x') &&
               ReadFileText(stick / (raw[0] == "G____A24.123" ? raw[1] : raw[0])) == "last,current";
      },
      std::chrono::seconds(30), Millis{200}))
      << "the files did not reach the stick";
  // The ring files stay on the disk.
  EXPECT_TRUE(Exists("GRing.current"));
}

}  // namespace
