// Hostile media through tq5 and the board simulator (model 2): a USB stick
// written on another computer, and the internal disk, with a symbolic link
// at the names tq5 writes, reads to rewrite or copy, or removes there (the
// lists of running copies and of kept files and their new versions, a copy's
// temporary "$$" file, the ring files, a raw file's name, a folder on the way
// to the NMEA record file), and at the names of tq5's own logs
// ("/Temp/trace.txt", the day's log). Each link points into the internal
// disk. Saves, deletions, the NMEA record, a recording and a ring recording
// run on them; afterwards every link is still the same link, every file it
// points to holds what it held, byte for byte, and no file of the media holds
// a copy of one; each link met is reported once as refused (on tq5's output,
// and in the day's log once that is no link); the first save and the
// recording still reach the stick.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;

// One planted link: its device path and what it holds, the device path of
// its target and what that held, whether tq5 meets it (and so reports it) in
// this run, and whether it is still there at the end.
struct Planted {
  std::string link;
  std::string linkText;
  std::string target;
  std::vector<std::string> targetBefore;
  bool met;
  bool kept = true;
};

class Tq5HostileMediaTest : public Tq5BoardFixture {
 protected:
  fs::path Host(const std::string& devicePath) const { return root_ / devicePath.substr(1); }

  // A file by its device path, its folders made.
  bool Put(const std::string& devicePath, const std::string& text) const {
    fs::create_directories(Host(devicePath).parent_path());
    return WriteFileText(Host(devicePath), text);
  }

  // A link at `devicePath` to a victim file of its own on the internal disk
  // (a path relative to the link's folder, as a stick would carry it), which
  // holds its own name.
  void PlantFileLink(const std::string& devicePath, bool met) {
    const std::string victim = "/Storage Disk/victims/" + std::to_string(planted_.size()) + ".txt";
    ASSERT_TRUE(Put(victim, "the victim of " + devicePath + "\n"));
    PlantLink(devicePath, victim, met);
  }

  void PlantLink(const std::string& devicePath, const std::string& target, bool met) {
    const fs::path link = Host(devicePath);
    fs::create_directories(link.parent_path());
    const fs::path text = fs::relative(Host(target), link.parent_path());
    fs::create_symlink(text, link);
    planted_.push_back({devicePath, text.string(), target, Snapshot(Host(target)), met});
  }

  // What a file holds, short: its size, its bytes' hash and how it begins.
  static std::string Summary(const std::string& bytes) {
    return std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(bytes)) + " \"" +
           bytes.substr(0, 40) + "\"";
  }

  // Every file and folder below `path` (or the file itself) with its bytes.
  static std::vector<std::string> Snapshot(const fs::path& path) {
    if (fs::is_regular_file(path)) return {Summary(ReadFileText(path))};
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
      entries.push_back(entry.path().lexically_relative(path).string() + ": " +
                        (entry.is_regular_file() ? Summary(ReadFileText(entry.path())) : "folder"));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  // The day-of-year and time name of a saved configuration ("DDDHHMMSS"),
  // moved on by `seconds` in a year of `yearDays` days.
  static std::string SaveTimeAfter(const std::string& stamp, int seconds, int yearDays) {
    int day = std::stoi(stamp.substr(0, 3));
    int time =
        std::stoi(stamp.substr(3, 2)) * 3600 + std::stoi(stamp.substr(5, 2)) * 60 + std::stoi(stamp.substr(7, 2));
    time += seconds;
    const int days = time >= 0 ? time / 86400 : -((86399 - time) / 86400);
    time -= days * 86400;
    day += days;
    if (day > yearDays) day -= yearDays;
    if (day < 1) day += yearDays;
    char text[16];
    std::snprintf(text, sizeof text, "%03d%02d%02d%02d", day, time / 3600, time / 60 % 60, time % 60);
    return text;
  }

  // Sends a line on port A and returns its ACK or NAK, passing over the
  // lines before it (alarms).
  std::string Answer(const std::string& line) {
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    for (;;) {
      const std::optional<std::string> got = portA_.Channel().ReadLine();
      if (!got) return "<no answer to " + line + ">";
      if (*got == kAck || *got == kNak) return *got;
    }
  }

  // Every link planted is as it was (unless taken away), what it points to
  // as it was, and each link met reported once in `output`.
  void ExpectLinksKept(const std::string& output) const {
    for (const Planted& planted : planted_) {
      SCOPED_TRACE(planted.link);
      if (planted.kept) {
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink(Host(planted.link), ec).string(), planted.linkText) << "the link is gone or changed";
      }
      EXPECT_EQ(Snapshot(Host(planted.target)), planted.targetBefore);
      if (planted.met) {
        EXPECT_EQ(CountLinesWith(output, "Link " + planted.link + " refused"), 1u);
      }
    }
  }

  std::vector<Planted> planted_;
};

TEST_F(Tq5HostileMediaTest, NoLinkOnAMediumOrAtALogIsFollowedRemovedOrReplaced) {
  SetModel(2);
  const std::string stick = "/USB Storage";
  const std::string stickRaw = stick + "/GNSS Raw Data";
  // The stick: the running copies' new list; the kept files' list, which
  // names two files of the stick, with its new version a link; a folder on
  // the way to the NMEA record file; the name of the first raw file of today.
  PlantFileLink(stick + "/RunningCopies.txt.new", true);
  ASSERT_TRUE(Put(stick + "/KeptFiles.txt", stickRaw + "/kept.dat\r\n" + stickRaw + "/other.dat\r\n"));
  ASSERT_TRUE(Put(stickRaw + "/kept.dat", "kept"));
  ASSERT_TRUE(Put(stickRaw + "/other.dat", "other"));
  PlantFileLink(stick + "/KeptFiles.txt.new", true);
  ASSERT_TRUE(Put("/Storage Disk/theirs/notes.txt", "not the stick's"));
  PlantLink(stick + "/way", "/Storage Disk/theirs", true);
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char rawName[16];
  std::snprintf(rawName, sizeof rawName, "G0001A%02d.%03d", utc.tm_year % 100, utc.tm_yday + 1);
  PlantFileLink(stickRaw + "/" + rawName, false);
  // The internal disk: the running copies' list itself; the kept files'
  // list, which names a file of the disk; the D ring, which the recording
  // task's start converts into a raw file.
  PlantFileLink("/Storage Disk/RunningCopies.txt", true);
  PlantFileLink("/Storage Disk/GNSS Raw Data/DRing.current", false);
  PlantFileLink("/Storage Disk/GNSS Raw Data/DRing.last", true);
  ASSERT_TRUE(Put("/Storage Disk/victims/kept-list.txt", "/Storage Disk/GNSS Raw Data/kept.dat\r\n"));
  PlantLink("/Storage Disk/KeptFiles.txt", "/Storage Disk/victims/kept-list.txt", true);
  ASSERT_TRUE(Put("/Storage Disk/GNSS Raw Data/kept.dat", "kept"));
  // The logs: the early lines' file, and the day's log of the days around
  // now (today's is met at the first line; it is taken away later).
  PlantFileLink("/Temp/trace.txt", true);
  std::vector<std::string> dayLogs;
  for (int days : {-1, 0, 1}) {
    const std::time_t when = now + days * 86400;
    std::tm day{};
    gmtime_r(&when, &day);
    char name[16];
    std::strftime(name, sizeof name, "%Y%m%d.log", &day);
    dayLogs.push_back(std::string("/Storage Disk/GNSS Raw Data/") + name);
    PlantFileLink(dayLogs.back(), false);
  }

  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  WaitUntilPortAAnswers();
  if (HasFatalFailure()) return;
  // A link met by a command is reported before its answer.
  const auto refused = [this](const std::string& link) {
    return OutputCount("Link " + link + " refused") == 1;
  };
  // The recording task's start met the D ring's links.
  EXPECT_TRUE(WaitForOutputCount("Link /Storage Disk/GNSS Raw Data/DRing.last refused", 1, Millis{60000}));

  // The save reaches the stick (asked again while its volume is not up yet,
  // or while this second's name is taken), whole.
  const auto saveOn = [&](int memory) {
    const std::string line = "$PQRVS,PAR,SAV," + std::to_string(memory);
    return testsupport::WaitUntil([&] { return Answer(line) == kAck; }, Millis{30000}, Millis{100});
  };
  ASSERT_TRUE(saveOn(2));
  std::vector<std::string> saved;
  for (const auto& entry : fs::directory_iterator(Host(stickRaw))) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".par")) saved.push_back(name);
  }
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_TRUE(saved[0].starts_with("VD_21150001_")) << saved[0];
  const std::string config = "/Program Files/GNSS Ostrel/Config/";
  const std::string copy = ReadFileText(Host(stickRaw + "/" + saved[0]));
  EXPECT_TRUE(copy == ReadFileText(Host(config + "CURRENT.UCF")) || copy == ReadFileText(Host(config + "CURRENT1.UCF")))
      << "the saved file is no slot file";
  EXPECT_TRUE(refused(stick + "/RunningCopies.txt.new"));

  // A copy's temporary file: links at the names of the saves of the next two
  // minutes (20 service minutes), and of the minute before (the board's leap
  // seconds, once taken, move the names back); the save is refused.
  const std::string stamp = saved[0].substr(12, 9);
  const int year = utc.tm_year + 1900;
  const int yearDays = (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 366 : 365;
  const std::string dollarVictim = "/Storage Disk/victims/dollar.txt";
  ASSERT_TRUE(Put(dollarVictim, "the victim of the copies\n"));
  std::vector<std::string> dollarLinks;
  for (int seconds = -60; seconds <= 1200; ++seconds) {
    if (seconds == 0) continue;
    dollarLinks.push_back(stickRaw + "/$$_21150001_" + SaveTimeAfter(stamp, seconds, yearDays) + ".par");
    fs::create_symlink(fs::relative(Host(dollarVictim), Host(stickRaw)), Host(dollarLinks.back()));
  }
  EXPECT_EQ(Answer("$PQRVS,PAR,SAV,2"), kNak);
  EXPECT_EQ(OutputCount(stickRaw + "/$$_21150001_"), 1u);

  ASSERT_TRUE(saveOn(0));
  EXPECT_TRUE(refused("/Storage Disk/RunningCopies.txt"));
  EXPECT_EQ(Answer("$PQRVS,FIL,DEL,2,,kept.dat"), kAck);
  EXPECT_EQ(Answer("$PQRVS,FIL,DEL,0,,kept.dat"), kAck);
  EXPECT_TRUE(refused(stick + "/KeptFiles.txt.new"));
  EXPECT_TRUE(refused("/Storage Disk/KeptFiles.txt"));

  EXPECT_EQ(Answer("$PQRVS,NRC,FIL," + stick + "/way/sub/nmea.txt"), kAck);
  EXPECT_EQ(AskFor("$PQRVS,NRC,ON", "$PQRVR,NRC,"), "$PQRVR,NRC,FAIL*0A");
  EXPECT_TRUE(refused(stick + "/way"));

  // A recording reaches the stick.
  EXPECT_EQ(Answer("$PQRVS,MEM,2"), kAck);
  EXPECT_EQ(Answer("$PQRVS,RAW,MPC,M,ON,1"), kAck);
  EXPECT_EQ(Answer("$PQRVS,REC,Y"), kAck);
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        std::error_code ec;
        for (fs::directory_iterator it(Host(stickRaw), ec), end; !ec && it != end; it.increment(ec)) {
          const std::string name = it->path().filename().string();
          if (IsRawDataName(name) && !it->is_symlink() && it->file_size(ec) > 0) return true;
        }
        return false;
      },
      Millis{60000}, Millis{100}))
      << "no recording on the stick";
  EXPECT_EQ(Answer("$PQRVS,REC,S"), kAck);

  // The day's log met (its link refused at the first line written there),
  // then taken away (the links gone), a ring recording meets the ring's
  // links: they are refused, and written to the day's log too.
  size_t dayLogsMet = 0;
  for (Planted& planted : planted_) {
    if (std::find(dayLogs.begin(), dayLogs.end(), planted.link) == dayLogs.end()) continue;
    dayLogsMet += OutputCount("Link " + planted.link + " refused");
    fs::remove(Host(planted.link));
    planted.kept = false;
  }
  EXPECT_EQ(dayLogsMet, 1u);
  PlantFileLink(stickRaw + "/GRing.current", true);
  PlantFileLink(stickRaw + "/GRing.last", true);
  PlantFileLink(stickRaw + "/GRing.ante", true);
  EXPECT_EQ(Answer("$PQRVS,RFB,Y,1"), kAck);
  EXPECT_EQ(Answer("$PQRVS,REC,Y"), kAck);
  EXPECT_TRUE(WaitForDailyLog(root_.Path(), [&](const std::string& log) {
    return log.find("Link " + stickRaw + "/GRing.current refused") != std::string::npos;
  }, Millis{60000})) << "the ring's link not in the day's log";
  Answer("$PQRVS,REC,S");
  ASSERT_EQ(tq5_.Stop(kPowerOffWait), 0);

  // Every link as it was, what it points to as it was, each link met
  // reported once, and no file of the media holds a victim's bytes.
  const std::string output = tq5_.Output();
  ExpectLinksKept(output);
  EXPECT_EQ(CountLinesWith(output, stickRaw + "/$$_21150001_"), 1u);
  EXPECT_EQ(Summary(ReadFileText(Host(dollarVictim))), Summary("the victim of the copies\n"));
  EXPECT_TRUE(std::all_of(dollarLinks.begin(), dollarLinks.end(), [&](const std::string& link) {
    return fs::is_symlink(Host(link));
  })) << "a temporary file's link is gone";
  for (const std::string& medium : {stick, std::string("/Storage Disk/GNSS Raw Data")}) {
    for (const auto& entry : fs::recursive_directory_iterator(Host(medium))) {
      if (entry.is_regular_file() && !entry.is_symlink()) {
        EXPECT_EQ(ReadFileText(entry.path()).find("the victim of"), std::string::npos) << entry.path();
      }
    }
  }
}

// The device root's own folders and names, which the platform itself writes
// (device/, registry/, run/): a link at a folder, at a file's name or at its
// temporary or set-aside name is refused and reported once, nothing behind it
// is written, renamed, cut or removed, and tq5 runs on with its defaults or
// refuses to start with a reason. With them, on the media: "/USB Storage"
// itself a link (a stick that cannot be used: its link reported and the
// volume's mount alarm), and deletions of many files of the internal disk
// with links among them (every other file deleted, NAK, the links left).
struct RootLinkCase {
  const char* name;
  std::vector<std::string> folderLinks;  // each to a victim folder of its own
  std::vector<std::string> fileLinks;    // each to a victim file of its own
  bool refusesToStart = false;
  bool media = false;  // with the board: a save to the stick, and the deletions
};

void PrintTo(const RootLinkCase& c, std::ostream* out) { *out << c.name; }

class Tq5RootLinkTest : public Tq5HostileMediaTest, public ::testing::WithParamInterface<RootLinkCase> {
 protected:
  // A link at `devicePath` to a folder of the internal disk holding a file
  // named `held`, as tq5 would write there.
  void PlantFolderLink(const std::string& devicePath, const std::string& held) {
    const std::string victim = "/Storage Disk/victims/folder" + std::to_string(planted_.size());
    ASSERT_TRUE(Put(victim + "/" + held, "the user's " + held + "\n"));
    PlantLink(devicePath, victim, true);
  }

  // Ten files and two links among them in the internal disk's raw-data
  // folder, named `<prefix><n>.dat`: the files made around the links, so
  // that a listing in any order (by name, newest first, by hash) meets a link
  // before the last file.
  std::vector<std::string> PlantManyWithLinks(const std::string& prefix) {
    const std::string folder = "/Storage Disk/GNSS Raw Data/";
    std::vector<std::string> files;
    for (int n = 0; n < 10; ++n) {
      files.push_back(folder + prefix + std::to_string(n) + ".dat");
      EXPECT_TRUE(Put(files.back(), "a file to delete\n"));
      if (n == 4 || n == 9) PlantFileLink(folder + prefix + "link" + std::to_string(n) + ".dat", true);
    }
    return files;
  }

  bool AllGone(const std::vector<std::string>& files) const {
    return std::none_of(files.begin(), files.end(), [&](const std::string& file) {
      std::error_code ec;
      return fs::exists(fs::symlink_status(Host(file), ec));
    });
  }
};

TEST_P(Tq5RootLinkTest, NothingBehindALinkAtTheRootsOwnNamesChangesAndEachIsReportedOnce) {
  const RootLinkCase& c = GetParam();
  // The model is a device file: with device/ a link, the default model.
  if (std::find(c.folderLinks.begin(), c.folderLinks.end(), "/device") == c.folderLinks.end()) SetModel(2);
  for (const std::string& link : c.folderLinks) {
    PlantFolderLink(link, link == "/device" ? "board-power" : link == "/registry" ? "registry.txt" : "notes.txt");
  }
  for (const std::string& link : c.fileLinks) PlantFileLink(link, true);
  // A registry file that is no registry: it is set aside as ".bad" at the
  // first write, where this case holds a link.
  const auto bad = std::find(c.fileLinks.begin(), c.fileLinks.end(), "/registry/registry.txt.bad");
  if (bad != c.fileLinks.end()) {
    ASSERT_TRUE(Put("/registry/registry.txt", "not a registry\n"));
  }
  std::vector<std::string> many;
  if (c.media) many = PlantManyWithLinks("first");
  if (HasFatalFailure()) return;

  if (c.refusesToStart) {
    // Its output outside run/, which may be the link.
    ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
    ASSERT_TRUE(harness::StartReceiver(tq5_, OSTREL_TQ5, Tq5Args(), root_ / "tq5-refused.out"));
    const std::optional<int> status = tq5_.WaitExit(Millis{60000});
    ASSERT_TRUE(status.has_value()) << "tq5 runs on";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;
    EXPECT_EQ(OutputCount("tq5: cannot create the main window on the device root"), 1u);
    ExpectLinksKept(tq5_.Output());
    return;
  }
  if (c.media) {
    ASSERT_TRUE(harness::StartBoardSim(sim_, root_.Path())) << sim_.Output();
  }
  StartTq5();
  WaitUntilPortAAnswers();
  if (HasFatalFailure()) return;
  if (!c.media) {
    // The platform meets each at the start.
    for (const Planted& planted : planted_) {
      EXPECT_TRUE(WaitForOutputCount("Link " + planted.link + " refused", 1, Millis{60000})) << planted.link;
    }
  } else {
    // Once the internal disk is up (the day's log there): a save to the
    // stick meets its link, and the deletions theirs.
    ASSERT_TRUE(WaitForDayLog(RawFolder(), std::chrono::seconds(60)));
    EXPECT_EQ(Answer("$PQRVS,PAR,SAV,2"), kNak);
    EXPECT_TRUE(WaitForDailyLog(root_.Path(), [](const std::string& log) {
      return log.find("Link /USB Storage refused") != std::string::npos &&
             log.find("WARN,8,0,File system mount error") != std::string::npos;
    }, Millis{60000})) << "the stick's link or its alarm not in the day's log";
    EXPECT_EQ(Answer("$PQRVS,FIL,DEL,0,,\"*.dat\""), kNak);
    EXPECT_TRUE(AllGone(many)) << "a deletion stopped at a link";
    many = PlantManyWithLinks("second");
    EXPECT_EQ(Answer("$PQRVS,FIL,D,999"), kNak);
    EXPECT_TRUE(AllGone(many)) << "a deletion stopped at a link";
  }
  ASSERT_EQ(tq5_.Stop(kPowerOffWait), 0);
  ExpectLinksKept(tq5_.Output());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Tq5RootLinkTest,
    ::testing::Values(
        RootLinkCase{"Folders", {"/device", "/registry"}, {}},
        RootLinkCase{"Names",
                     {},
                     {"/device/board-power", "/device/factory-block.new",
                      "/registry/registry.txt.bad", "/run/shell.d/tq5"}},
        RootLinkCase{"RunFolder", {"/run"}, {}, true},
        RootLinkCase{"WindowSocket", {}, {"/run/window-Ostrel-Ostrel.sock"}, true},
        RootLinkCase{"Media", {"/USB Storage"}, {}, false, true}),
    [](const ::testing::TestParamInfo<RootLinkCase>& row) { return std::string(row.param.name); });

}  // namespace
