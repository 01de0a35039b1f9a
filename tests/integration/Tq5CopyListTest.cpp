// The lists of running copies that a medium carries ("RunningCopies.txt")
// through tq5 and the board simulator: a list on the internal disk and in
// the configuration folder read at a start, and one on a stick inserted
// while tq5 runs, each naming files that are no copy's (a user's file of
// another medium, an earlier recording, a configuration slot, a file of its
// own medium without a "$$" name, links to other files, a "$$" file reached
// through a linked folder). Every such file stays, each entry is logged
// once and dropped from the list; the one cut copy each list names goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;

constexpr const char* kListName = "RunningCopies.txt";

// Files that are no copy's, each holding its own device path.
constexpr const char* kUsersFiles[] = {
    "/Storage Disk/GNSS Raw Data/survey.txt", "/Storage Disk/GNSS Raw Data/G0001A26.349",
    "/Storage Disk/GNSS Raw Data/$$mine.txt", "/Program Files/GNSS Ostrel/$$above.txt"};

// One medium's list: the folder that holds it (a device path), the entries
// that name no copy's file, and the cut copy it names.
struct CopyListCase {
  const char* folder;
  std::vector<std::string> hostile;
  std::string cut;
};

const std::vector<CopyListCase>& Cases() {
  static const std::vector<CopyListCase> cases = {
      {"/Storage Disk",
       {"/Program Files/GNSS Ostrel/Config/CURRENT1.UCF", "/Storage Disk/GNSS Raw Data/G0001A26.349",
        "/Storage Disk/GNSS Raw Data/survey.txt", "/Storage Disk/$$link.txt"},
       "/Storage Disk/GNSS Raw Data/$$01A26.349"},
      {"/Program Files/GNSS Ostrel/Config",
       {"/Program Files/GNSS Ostrel/Config/CURRENT1.UCF", "/Program Files/GNSS Ostrel/Config/$$link.UCF",
        "/Storage Disk/GNSS Raw Data/$$mine.txt", "/Storage Disk/GNSS Raw Data/survey.txt",
        "/Program Files/GNSS Ostrel/$$above.txt"},
       "/Program Files/GNSS Ostrel/Config/$$RRENT1.UCF"},
      {"/USB Storage",
       {"/Storage Disk/GNSS Raw Data/survey.txt", "/Storage Disk/GNSS Raw Data/G0001A26.349",
        "/Program Files/GNSS Ostrel/Config/CURRENT1.UCF", "/USB Storage/notes.txt", "/USB Storage/$$link.txt",
        "/USB Storage/way/$$mine.txt", "/Storage Disk/GNSS Raw Data/$$mine.txt"},
       "/USB Storage/GNSS Raw Data/$$01A26.349"},
  };
  return cases;
}

class Tq5CopyListTest : public Tq5BoardFixture {
 protected:
  fs::path Host(const std::string& devicePath) const { return root_ / devicePath.substr(1); }

  // What a file named in a list holds: its path, so that a file read back
  // through a link shows which one it is.
  bool Put(const std::string& devicePath) {
    fs::create_directories(Host(devicePath).parent_path());
    return WriteFileText(Host(devicePath), devicePath);
  }

  // The files and links the lists name, the stick built aside in `stick`.
  void MakeMedia(const fs::path& stick) {
    for (const char* path : kUsersFiles) ASSERT_TRUE(Put(path)) << path;
    ASSERT_TRUE(Put(Cases()[0].cut));
    ASSERT_TRUE(Put(Cases()[1].cut));
    fs::create_symlink("GNSS Raw Data/survey.txt", Host("/Storage Disk/$$link.txt"));
    fs::create_symlink("CURRENT1.UCF", Host("/Program Files/GNSS Ostrel/Config/$$link.UCF"));
    fs::create_directories(stick / "GNSS Raw Data");
    ASSERT_TRUE(WriteFileText(stick / "notes.txt", "/USB Storage/notes.txt"));
    ASSERT_TRUE(WriteFileText(stick / "GNSS Raw Data/$$01A26.349", "cut"));
    fs::create_symlink("../Storage Disk/GNSS Raw Data/$$mine.txt", stick / "$$link.txt");
    fs::create_symlink("../Storage Disk/GNSS Raw Data", stick / "way");
  }

  // Writes the case's list into `folder` (a host path).
  static bool WriteList(const CopyListCase& c, const fs::path& folder) {
    std::string text;
    for (const std::string& entry : c.hostile) text += entry + "\r\n";
    text += c.cut + "\r\n";
    return WriteFileText(folder / kListName, text);
  }

  static std::string Ignored(const CopyListCase& c, const std::string& entry) {
    return std::string("Copy list ") + c.folder + "/" + kListName + " : entry " + entry + " ignored";
  }
  static std::string Removed(const CopyListCase& c) { return "Cut copy " + c.cut + " removed"; }

  // Waits until the day's log shows the case's list read (its cut copy
  // removed), then checks what it left.
  void ExpectTaken(const CopyListCase& c) {
    SCOPED_TRACE(c.folder);
    ASSERT_TRUE(WaitForDailyLog(root_.Path(), [&](const std::string& log) {
      return log.find(Removed(c)) != std::string::npos;
    })) << Removed(c) << " not in the day's log";
    EXPECT_FALSE(fs::exists(Host(c.cut)));
    const std::string log = ReadDailyLog(root_.Path());
    for (const std::string& entry : c.hostile) {
      SCOPED_TRACE(entry);
      EXPECT_TRUE(fs::exists(fs::symlink_status(Host(entry))));
      EXPECT_EQ(CountLinesWith(log, Ignored(c, entry)), 1u);
    }
    // The files as they were, the links still links.
    for (const char* path : kUsersFiles) EXPECT_EQ(ReadFileText(Host(path)), path);
    EXPECT_TRUE(fs::is_symlink(Host("/Storage Disk/$$link.txt")));
    EXPECT_TRUE(fs::is_symlink(Host("/Program Files/GNSS Ostrel/Config/$$link.UCF")));
    // Nothing is left to take: the list is gone.
    EXPECT_FALSE(fs::exists(Host(std::string(c.folder) + "/" + kListName)));
  }
};

// Model 2: the internal disk's and the configuration folder's lists at a
// start, then a stick's list when the stick comes while tq5 runs.
TEST_F(Tq5CopyListTest, AListNamesOnlyItsOwnMediumsCutCopies) {
  SetModel(2);
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  // A first start makes the configuration slots.
  StartTq5({"-f"});
  WaitUntilPortAAnswers();
  ASSERT_EQ(tq5_.Stop(kPowerOffWait), 0);
  ASSERT_TRUE(fs::exists(Host("/Program Files/GNSS Ostrel/Config/CURRENT1.UCF")));

  const fs::path stick = root_ / "stick";
  MakeMedia(stick);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WriteList(Cases()[0], Host(Cases()[0].folder)));
  ASSERT_TRUE(WriteList(Cases()[1], Host(Cases()[1].folder)));
  ASSERT_TRUE(WriteList(Cases()[2], stick));
  StartTq5({"-f"});
  WaitUntilPortAAnswers();
  ExpectTaken(Cases()[0]);
  ExpectTaken(Cases()[1]);

  // The stick comes whole, its list with it.
  fs::rename(stick, Host("/USB Storage"));
  ExpectTaken(Cases()[2]);
  EXPECT_EQ(ReadFileText(Host("/USB Storage/notes.txt")), "/USB Storage/notes.txt");
}

}  // namespace
