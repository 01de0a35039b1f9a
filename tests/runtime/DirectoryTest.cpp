/*
 * Tests the path operations of runtime/Directory inside a TempDeviceRoot, where a device path such
 * as /Temp/x maps through Host() to a host path under a temporary root and Outside() names a host
 * folder beside it. Covered are rename without replacing, path kinds, removal that stops at links
 * and open files, tree copy and append with their refusals and stopping on a cancelled
 * runtime::cWork, directory creation, file details, and listing through OpenDirectory,
 * ReadDirectory and CloseDirectory with the gl_DirError code. Paths that climb out of the root
 * with .. are refused throughout.
 */
#include "runtime/Directory.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/FileLinks.h"
#include "runtime/File.h"
#include "runtime/Wait.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

namespace fs = std::filesystem;

class DirectoryTest : public ::testing::Test {
 protected:
  // An operation from one path to another and its expected status.
  struct PathPairCase {
    const char* legend;
    const char* from;
    const char* to;
    CGNSSStatus status;
  };

  // Each test gets its own fresh temporary root.
  TempDeviceRoot root_;

  // Collects the names that the listing functions return; a path that cannot be opened gives an
  // empty set, and the close must succeed.
  std::set<std::string> Names(const char* path) {
    std::set<std::string> names;
    DirectoryState* dir = OpenDirectory(path);
    if (dir == nullptr) return names;
    while (const char* name = ReadDirectory(dir)) names.insert(name);
    EXPECT_EQ(CloseDirectory(dir), 0);
    return names;
  }

  // A small tree: /Temp/tree/{a.txt, in/{b.txt, deep/c.txt}, empty/}.
  void MakeTree(const std::string& top) {
    root_.Put(top + "/a.txt", "A");
    root_.Put(top + "/in/b.txt", "B");
    root_.Put(top + "/in/deep/c.txt", std::string(1300, 'c'));  // more than two copy blocks
    // Created directly, because a folder with no file in it gets no parent made by Put.
    fs::create_directories(root_.Host(top + "/empty"));
  }
};

TEST_F(DirectoryTest, RenamePathNeverReplacesItsTarget) {
  // The cases run in order on shared files: /Temp/b.log exists only after the first case and
  // /Temp/dir2 only after the fourth. Every failing case leaves both its paths as they were.
  const PathPairCase cases[] = {
      {"file to a new name", "/Temp/a.log", "/Temp/b.log", CGNSSStatusOk},
      {"file onto a file", "/Temp/b.log", "/Temp/keep.log", CGNSSStatusFailed},
      {"file onto a folder", "/Temp/b.log", "/Temp/dir", CGNSSStatusFailed},
      {"folder to a new name", "/Temp/dir", "/Temp/dir2", CGNSSStatusOk},
      {"folder onto a folder", "/Temp/dir2", "/Storage Disk", CGNSSStatusFailed},
      {"missing source", "/Temp/none", "/Temp/x", CGNSSStatusFailed},
      {"target out of the root", "/Temp/b.log", "/../b.log", CGNSSStatusFailed},
      {"missing target folder", "/Temp/b.log", "/None/b.log", CGNSSStatusFailed},
  };
  root_.Put("/Temp/a.log", "day");
  root_.Put("/Temp/keep.log", "other day");
  root_.Put("/Temp/dir/f", "f");
  for (const PathPairCase& c : cases) EXPECT_EQ(RenamePath(c.from, c.to), c.status) << c.legend;
  EXPECT_EQ(root_.Get("/Temp/b.log"), "day");
  EXPECT_EQ(root_.Get("/Temp/keep.log"), "other day");
  EXPECT_EQ(root_.Get("/Temp/dir2/f"), "f");
  // The escaping target would have landed in the host folder beside the root.
  EXPECT_FALSE(fs::exists(root_.Outside() + "/b.log"));
  EXPECT_EQ(RenamePath(nullptr, "/Temp/x"), CGNSSStatusFailed);
}

TEST_F(DirectoryTest, PathKinds) {
  root_.Put("/Temp/f", "x");
  fs::create_directory_symlink(root_.Host("/Storage Disk"), root_.Host("/Temp/link"));
  EXPECT_EQ(GetPathKind("/Temp"), kPathKindDirectory);
  EXPECT_EQ(GetPathKind("/Temp/f"), kPathKindFile);
  // A link to a folder still reports as a file, so the link is not followed.
  EXPECT_EQ(GetPathKind("/Temp/link"), kPathKindFile);
  EXPECT_EQ(GetPathKind("/Temp/none"), kPathKindMissing);
  // A path that climbs above the root counts as missing.
  EXPECT_EQ(GetPathKind("/Temp/../.."), kPathKindMissing);
  EXPECT_EQ(GetPathKind(nullptr), kPathKindMissing);
}

TEST_F(DirectoryTest, RemovePathRemovesANestedTree) {
  MakeTree("/Temp/tree");
  EXPECT_EQ(RemovePath("/Temp/tree"), CGNSSStatusOk);
  EXPECT_FALSE(root_.Exists("/Temp/tree"));
  EXPECT_TRUE(root_.Exists("/Temp"));
  root_.Put("/Temp/file", "x");
  EXPECT_EQ(RemovePath("/Temp/file"), CGNSSStatusOk);
  EXPECT_FALSE(root_.Exists("/Temp/file"));
  EXPECT_EQ(RemovePath("/Temp/none"), CGNSSStatusFailed);
  // The root itself, and paths that resolve to it or above it, are refused, and /Temp survives.
  EXPECT_EQ(RemovePath("/"), CGNSSStatusFailed);
  EXPECT_EQ(RemovePath("/Temp/.."), CGNSSStatusFailed);
  EXPECT_EQ(RemovePath("/.."), CGNSSStatusFailed);
  EXPECT_TRUE(root_.Exists("/Temp"));
}

TEST_F(DirectoryTest, RemovePathNeitherFollowsNorRemovesALink) {
  root_.Put("/Storage Disk/survey/raw.dat", "precious");
  const std::string outside = root_.Outside() + "/host";
  fs::create_directories(outside);
  std::ofstream(outside + "/file") << "host";
  MakeTree("/Temp/tree");
  // One link inside the tree to a folder in the root, one to a host folder outside it, and one to
  // a host file outside it.
  fs::create_directory_symlink(root_.Host("/Storage Disk/survey"), root_.Host("/Temp/tree/in/to-survey"));
  fs::create_directory_symlink(outside, root_.Host("/Temp/tree/to-host"));
  fs::create_symlink(outside + "/file", root_.Host("/Temp/tree/to-host-file"));

  // The removal stops at the first link it meets: links stay, as does what
  // they point to.
  EXPECT_EQ(RemovePath("/Temp/tree"), CGNSSStatusFailed);
  EXPECT_TRUE(root_.Exists("/Temp/tree"));
  const bool linksStay = fs::is_symlink(root_.Host("/Temp/tree/in/to-survey")) &&
                         fs::is_symlink(root_.Host("/Temp/tree/to-host")) &&
                         fs::is_symlink(root_.Host("/Temp/tree/to-host-file"));
  EXPECT_TRUE(linksStay);
  EXPECT_EQ(root_.Get("/Storage Disk/survey/raw.dat"), "precious");
  EXPECT_TRUE(fs::exists(outside + "/file"));

  // A link named directly is refused and stays.
  fs::create_directory_symlink(root_.Host("/Storage Disk/survey"), root_.Host("/Temp/alias"));
  EXPECT_EQ(RemovePath("/Temp/alias"), CGNSSStatusFailed);
  EXPECT_TRUE(fs::is_symlink(root_.Host("/Temp/alias")));
  EXPECT_TRUE(root_.Exists("/Storage Disk/survey/raw.dat"));
}

TEST_F(DirectoryTest, RemovePathStopsAtAnOpenFile) {
  MakeTree("/Temp/tree");
  CGNSSFile recording;
  ASSERT_EQ(recording.Open("/Temp/tree/in/b.txt", "a"), CGNSSStatusOk);
  // The file held open inside the tree makes the removal fail and keeps the file. It stays
  // writable, and once it is closed the same removal succeeds.
  EXPECT_EQ(RemovePath("/Temp/tree"), CGNSSStatusFailed);
  EXPECT_TRUE(root_.Exists("/Temp/tree/in/b.txt"));
  EXPECT_EQ(recording.Write("+", 1), 1);
  EXPECT_EQ(recording.Close(), CGNSSStatusOk);
  EXPECT_EQ(root_.Get("/Temp/tree/in/b.txt"), "B+");
  EXPECT_EQ(RemovePath("/Temp/tree"), CGNSSStatusOk);
}

TEST_F(DirectoryTest, CopyTreeCopiesFilesAndFolders) {
  MakeTree("/Temp/tree");
  CopyStatistics statistics;
  ASSERT_EQ(CopyTree("/Temp/tree", "/Storage Disk/backup/tree", &statistics, nullptr), CGNSSStatusOk);
  // Only files are counted: three, although four folders are copied too, including the empty one.
  EXPECT_EQ(statistics.files, 3u);
  for (const char* file : {"/a.txt", "/in/b.txt", "/in/deep/c.txt"}) {
    EXPECT_EQ(root_.Get(std::string("/Storage Disk/backup/tree") + file),
              root_.Get(std::string("/Temp/tree") + file))
        << file;
  }
  EXPECT_EQ(GetPathKind("/Storage Disk/backup/tree/empty"), kPathKindDirectory);

  // A file copy replaces the destination's content.
  root_.Put("/Temp/old.txt", "a much longer old content");
  // A file copied onto a longer file leaves exactly the source's content.
  EXPECT_EQ(CopyTree("/Temp/tree/a.txt", "/Temp/old.txt", nullptr, nullptr), CGNSSStatusOk);
  EXPECT_EQ(root_.Get("/Temp/old.txt"), "A");
}

TEST_F(DirectoryTest, CopyTreeRefusals) {
  MakeTree("/Temp/tree");
  // Equal paths, even when spelt differently with a missing leading slash, a doubled slash or a
  // dot, succeed without copying. A copy into its own tree, of the whole root, or under a file is
  // refused, and so is a destination outside the root. A file copied into a missing folder fails
  // on open.
  const PathPairCase cases[] = {
      {"equal paths", "/Temp/tree", "/Temp/tree", CGNSSStatusOk},
      {"equal after normalising", "/Temp/tree/a.txt", "Temp//tree/./a.txt", CGNSSStatusOk},
      {"into its own tree", "/Temp/tree", "/Temp/tree/in/copy", CGNSSStatusFailed},
      {"the whole root", "/", "/Storage Disk/all", CGNSSStatusFailed},
      {"missing source", "/Temp/none", "/Temp/copy", CGNSSStatusFailed},
      {"destination under a file", "/Temp/tree/in", "/Temp/tree/a.txt/x", CGNSSStatusFailed},
      {"destination out of the root", "/Temp/tree", "/../copy", CGNSSStatusFailed},
      {"file into a missing folder", "/Temp/tree/a.txt", "/None/a.txt", CGNSSStatusOpenFailed},
  };
  for (const PathPairCase& c : cases) EXPECT_EQ(CopyTree(c.from, c.to, nullptr, nullptr), c.status) << c.legend;
  EXPECT_FALSE(root_.Exists("/Temp/tree/in/copy"));
  EXPECT_FALSE(root_.Exists("/Storage Disk/all"));
  EXPECT_EQ(root_.Get("/Temp/tree/a.txt"), "A");

  // A destination longer than CGNSSFile::kMaxPath is refused.
  const std::string deep = "/Temp/" + std::string(CGNSSFile::kMaxPath, 'd');
  EXPECT_EQ(CopyTree("/Temp/tree", deep.c_str(), nullptr, nullptr), CGNSSStatusFailed);
}

// The sink lambda captures nothing, so it records the reported paths into this global.
std::vector<std::string> g_refusedLinks;

// A copy whose destination folder is a link makes nothing through it, and
// the link is reported.
TEST_F(DirectoryTest, CopyTreeIntoALinkedFolderIsRefusedAndReported) {
  MakeTree("/Temp/tree");
  fs::create_directories(root_.Host("/Storage Disk/theirs"));
  // A relative link: from /Temp it resolves to /Storage Disk/theirs.
  fs::create_directory_symlink("../Storage Disk/theirs", root_.Host("/Temp/way"));
  g_refusedLinks.clear();
  platform::SetLinkRefusedSink([](const char* path) { g_refusedLinks.emplace_back(path); });
  EXPECT_EQ(CopyTree("/Temp/tree", "/Temp/way", nullptr, nullptr), CGNSSStatusFailed);
  // The sink is cleared so that later tests report to nothing.
  platform::SetLinkRefusedSink(nullptr);
  EXPECT_TRUE(fs::is_symlink(root_.Host("/Temp/way")));
  EXPECT_TRUE(fs::is_empty(root_.Host("/Storage Disk/theirs")));
  // The link is reported once, by its device path.
  EXPECT_EQ(g_refusedLinks, std::vector<std::string>{"/Temp/way"});
}

TEST_F(DirectoryTest, AppendFileCases) {
  root_.Put("/Temp/src", "tail");
  root_.Put("/Temp/dst", "head-");
  EXPECT_EQ(AppendFile("/Temp/src", "/Temp/dst", nullptr), CGNSSStatusOk);
  EXPECT_EQ(root_.Get("/Temp/dst"), "head-tail");
  // A missing destination is created holding the source's content.
  EXPECT_EQ(AppendFile("/Temp/src", "/Temp/new", nullptr), CGNSSStatusOk);
  EXPECT_EQ(root_.Get("/Temp/new"), "tail");
  // A file appended to itself, however spelt, stays as it was.
  EXPECT_EQ(AppendFile("/Temp/src", "Temp/./src", nullptr), CGNSSStatusOk);
  EXPECT_EQ(root_.Get("/Temp/src"), "tail");
  // A folder as source, a missing source, and a destination in a missing folder all fail, and the
  // destination keeps its content.
  EXPECT_EQ(AppendFile("/Temp", "/Temp/dst", nullptr), CGNSSStatusFailed);
  EXPECT_EQ(AppendFile("/Temp/none", "/Temp/dst", nullptr), CGNSSStatusFailed);
  EXPECT_EQ(AppendFile("/Temp/src", "/None/dst", nullptr), CGNSSStatusOpenFailed);
  EXPECT_EQ(root_.Get("/Temp/dst"), "head-tail");
}

// A copy asks its work before each file and block: once the work has ended
// (here cancelled, as a newer command or the stop ends it) nothing more is
// copied or appended, and the copy answers 33.
TEST_F(DirectoryTest, ACopyOfAnEndedWorkCopiesNothingMore) {
  MakeTree("/Temp/tree");
  root_.Put("/Temp/dst", "head-");
  runtime::cWork work;
  const runtime::cWork* running = &work;
  // A work that has not ended lets the copy through.
  ASSERT_EQ(CopyTree("/Temp/tree/a.txt", "/Temp/a-copy.txt", nullptr, running), CGNSSStatusOk);
  work.Cancel();
  CopyStatistics statistics;
  // With the work cancelled, the tree copy stops before its first file: no file is counted and no
  // destination folder is made.
  EXPECT_EQ(CopyTree("/Temp/tree", "/Storage Disk/tree", &statistics, &work), CGNSSStatusFailed);
  EXPECT_EQ(statistics.files, 0u);
  EXPECT_FALSE(root_.Exists("/Storage Disk/tree")) << "the copy went on after the work ended";
  EXPECT_EQ(CopyTree("/Temp/tree/a.txt", "/Temp/b-copy.txt", nullptr, &work), CGNSSStatusFailed);
  EXPECT_FALSE(root_.Exists("/Temp/b-copy.txt"));
  EXPECT_EQ(AppendFile("/Temp/tree/a.txt", "/Temp/dst", &work), CGNSSStatusFailed);
  EXPECT_EQ(root_.Get("/Temp/dst"), "head-");
}

TEST_F(DirectoryTest, MakeDirectoryAndFileInfo) {
  // MakeDirectory returns 0 only when it creates the folder. It returns -1 when the folder exists,
  // when its parent is missing, or when the path is outside the root.
  EXPECT_EQ(MakeDirectory("/Temp/new", 0700), 0);
  EXPECT_EQ(MakeDirectory("/Temp/new", 0700), -1);
  EXPECT_EQ(MakeDirectory("/Temp/a/b", 0700), -1);
  EXPECT_EQ(MakeDirectory("/../x", 0700), -1);

  root_.Put("/Temp/f", "12345");
  // Leaves the access time alone and sets the modification time to 1000 seconds.
  const timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, root_.Host("/Temp/f").c_str(), times, 0), 0);
  FileInfo info;
  ASSERT_EQ(GetFileInfo("/Temp/f", &info), 0);
  EXPECT_EQ(info.kind, kPathKindFile);
  EXPECT_EQ(info.size, 5u);
  // lastWriteTime is the modification time in seconds times 10,000,000 plus a fixed offset, so
  // 1000 s gives 116444736000000000 + 10,000,000,000.
  EXPECT_EQ(info.lastWriteTime, 116444736000000000ULL + 1000ULL * 10000000ULL);
  ASSERT_EQ(GetFileInfo("/Temp/new", &info), 0);
  EXPECT_EQ(info.kind, kPathKindDirectory);
  // A folder reports a size of 0.
  EXPECT_EQ(info.size, 0u);
  EXPECT_EQ(GetFileInfo("/Temp/none", &info), -1);
}

TEST_F(DirectoryTest, ListingGivesEveryEntryButDots) {
  root_.Put("/Temp/list/one.txt", "1");
  root_.Put("/Temp/list/two.bin", "2");
  fs::create_directories(root_.Host("/Temp/list/sub"));
  // Files and subfolders are listed, but "." and ".." are not.
  EXPECT_EQ(Names("/Temp/list"), (std::set<std::string>{"one.txt", "two.bin", "sub"}));
  EXPECT_TRUE(Names("/Temp/list/sub").empty());

  gl_DirError = 0;
  DirectoryState* dir = OpenDirectory("/Temp/list/sub");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(ReadDirectory(dir), nullptr);
  // Reading again after the end still gives null without setting an error.
  EXPECT_EQ(ReadDirectory(dir), nullptr);
  EXPECT_EQ(gl_DirError, 0u);  // the normal end sets nothing
  EXPECT_EQ(CloseDirectory(dir), 0);

  EXPECT_EQ(OpenDirectory("/Temp/none"), nullptr);
  EXPECT_EQ(OpenDirectory("/Temp/list/one.txt"), nullptr);
  EXPECT_EQ(ReadDirectory(nullptr), nullptr);
  // Only the null handle set the error; a path that is missing or a file just fails to open.
  EXPECT_EQ(gl_DirError, kDirErrorNotOpen);
  EXPECT_EQ(CloseDirectory(nullptr), -1);

  EXPECT_EQ(DirectoryExists("/Temp/list"), 0);
  // DirectoryExists gives 0 for a folder and -1 for a file or a missing folder.
  EXPECT_EQ(DirectoryExists("/Temp/list/one.txt"), -1);
  EXPECT_EQ(DirectoryExists("/USB Storage"), -1);
}

TEST_F(DirectoryTest, TheListingGivesEachEntrysDetails) {
  root_.Put("/Temp/details/f.bin", std::string(1234, 'f'));
  fs::create_directories(root_.Host("/Temp/details/sub"));
  DirectoryState* dir = OpenDirectory("/Temp/details");
  ASSERT_NE(dir, nullptr);
  FileInfo info;
  // Before the first read there is no current entry.
  EXPECT_EQ(CurrentEntryInfo(dir, &info), -1);  // nothing read yet
  size_t seen = 0;
  while (const char* name = ReadDirectory(dir)) {
    // Each entry's details match those that GetFileInfo gives for the same path.
    ASSERT_EQ(CurrentEntryInfo(dir, &info), 0);
    FileInfo byPath;
    ASSERT_EQ(GetFileInfo((std::string("/Temp/details/") + name).c_str(), &byPath), 0);
    EXPECT_EQ(info.kind, byPath.kind) << name;
    EXPECT_EQ(info.size, byPath.size) << name;
    EXPECT_EQ(info.lastWriteTime, byPath.lastWriteTime) << name;
    ++seen;
  }
  EXPECT_EQ(seen, 2u);
  // Past the last entry there is again no current entry.
  EXPECT_EQ(CurrentEntryInfo(dir, &info), -1);  // at the end
  EXPECT_EQ(CloseDirectory(dir), 0);
}

TEST_F(DirectoryTest, FailedSearchSetsTheError) {
  fs::create_directories(root_.Host("/Temp/gone"));
  DirectoryState* dir = OpenDirectory("/Temp/gone");
  ASSERT_NE(dir, nullptr);
  // The folder is removed after it was opened, so the next read fails instead of ending normally.
  fs::remove(root_.Host("/Temp/gone"));
  gl_DirError = 0;
  EXPECT_EQ(ReadDirectory(dir), nullptr);
  // That failure sets the search error, unlike the normal end, and the handle still closes with 0.
  EXPECT_EQ(gl_DirError, kDirErrorSearchFailed);
  EXPECT_EQ(CloseDirectory(dir), 0);
}

}  // namespace
