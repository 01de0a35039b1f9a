/*
 * Exercises the device-path file service against a temporary device root: each test places or
 * inspects host files through the fixture's TempDeviceRoot, then calls the service with device
 * paths and checks results, error codes and what is left on disk. Together the tests cover path
 * mapping and refusal of paths that escape the root, refusal of links, creation dispositions,
 * exclusive opening, reads, writes and seeks, non-replacing moves, wildcard listing, attributes
 * and folders. Each error check reads LastError right after the call it is about, so no other
 * service call may sit between the two.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/TempDeviceRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

// gtest builds a fresh fixture for each test, so every test gets its own TempDeviceRoot member.
class FilesTest : public ::testing::Test {
 protected:
  TempDeviceRoot root_;

  // Gathers every name FindFirst and FindNext yield into a set, so the order of listing does not
  // matter. A pattern with no match gives an empty set. A finished listing must end with
  // kErrorNoMoreFiles, not some other error.
  std::set<std::string> List(const std::string& pattern) {
    std::set<std::string> names;
    FindData data;
    FindHandle find = FindFirst(pattern, &data);
    if (find == nullptr) return names;
    do {
      names.insert(data.name);
    } while (FindNext(find, &data));
    EXPECT_EQ(LastError(), kErrorNoMoreFiles);
    FindClose(find);
    return names;
  }
};

TEST_F(FilesTest, RootIsCreatedWithStandingFoldersOnly) {
  // The service reports the canonical form of the root, so links or relative parts in the
  // temporary path are resolved before comparing.
  EXPECT_EQ(DeviceRoot(), fs::canonical(root_.Root()).string());
  for (const char* folder : {"/Temp", "/Storage Disk", "/Program Files/GNSS Ostrel/Config"}) {
    EXPECT_EQ(PathAttributes(folder), kFileAttributeDirectory) << folder;
  }
  // Storage volumes are present only while their folder exists.
  EXPECT_EQ(PathAttributes("/Storage Card"), kInvalidFileAttributes);
  EXPECT_EQ(PathAttributes("/USB Storage"), kInvalidFileAttributes);
  // A second start on the same root keeps what is there.
  root_.Put("/Temp/keep.txt", "x");
  // Starting the service again on a root that already holds files must leave them in place.
  ASSERT_TRUE(SetDeviceRoot(root_.Root()));
  EXPECT_EQ(root_.Get("/Temp/keep.txt"), "x");
}

TEST_F(FilesTest, DevicePathsMapBelowTheRootOrAreRefused) {
  const std::string r = DeviceRoot();
  struct Case {
    std::string device;
    // Each case maps to a host path relative to the root, or to nullopt when the device path must
    // be refused.
    std::optional<std::string> host;  // relative to the root; nothing: refused
  };
  // Worked cases: "//Temp/./a.txt/" collapses the double slash, drops "." and the trailing slash,
  // and gives "/Temp/a.txt". "/..." is an ordinary name, not a parent step. "" and "/" both map to
  // the root itself. Any ".." that climbs above the root is refused, e.g. "/Temp/../../etc" climbs
  // twice from one level down. The nine-byte string with an embedded NUL is refused too.
  const Case cases[] = {
      {"/Temp/trace.txt", "/Temp/trace.txt"},
      {"/Program Files/GNSS Ostrel/Config", "/Program Files/GNSS Ostrel/Config"},
      {"Temp/a.txt", "/Temp/a.txt"},
      {"\\Temp\\a.txt", "/Temp/a.txt"},
      {"//Temp/./a.txt/", "/Temp/a.txt"},
      {"/...", "/..."},
      {"", ""},
      {"/", ""},
      {"/..", std::nullopt},
      {"../etc/passwd", std::nullopt},
      {"/Temp/../../etc", std::nullopt},
      {"\\Temp\\..\\x", std::nullopt},
      {std::string("/Temp/a\0b", 9), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> host = MapDevicePath(c.device);
    if (c.host) {
      ASSERT_TRUE(host.has_value()) << c.device;
      EXPECT_EQ(*host, r + *c.host) << c.device;
    } else {
      EXPECT_FALSE(host.has_value()) << c.device;
      // A refused path also fails to open, even with kOpenAlways, so nothing gets created for it.
      EXPECT_EQ(FileOpen(c.device, kFileAccessRead, FileCreation::kOpenAlways), kInvalidFileHandle);
    }
  }
  // Normalizing adds the leading slash, collapses doubled separators and drops the trailing one.
  EXPECT_EQ(NormalizeDevicePath("Temp//x/"), "/Temp/x");
}

TEST_F(FilesTest, LinksAreNotFollowed) {
  root_.Put("/Storage Disk/inside.txt", "in");
  const std::string outside = root_.Outside() + "/secret";
  fs::create_directories(outside);
  std::ofstream(outside + "/file.txt") << "out";
  fs::create_directory_symlink(outside, root_.Host("/Temp/outdir"));
  fs::create_symlink(outside + "/file.txt", root_.Host("/Temp/outfile"));
  fs::create_directory_symlink("../Storage Disk", root_.Host("/Temp/indir"));

  // Read-write with kOpenAlways would create new.txt outside the root if the link were followed.
  // The checks below confirm the outside folder gains nothing and keeps file.txt.
  for (const char* path : {"/Temp/outfile", "/Temp/outdir/file.txt", "/Temp/outdir/new.txt"}) {
    EXPECT_EQ(FileOpen(path, kFileAccessRead | kFileAccessWrite, FileCreation::kOpenAlways),
              kInvalidFileHandle)
        << path;
    EXPECT_EQ(LastError(), kErrorAccessDenied) << path;
  }
  EXPECT_FALSE(DirectoryCreate("/Temp/outdir/made"));
  EXPECT_FALSE(FileDelete("/Temp/outdir/file.txt"));
  EXPECT_FALSE(PathMove("/Temp/outdir/file.txt", "/Temp/stolen.txt"));
  FindData data;
  EXPECT_EQ(FindFirst("/Temp/outdir/*", &data), nullptr);
  EXPECT_FALSE(fs::exists(outside + "/made"));
  EXPECT_FALSE(fs::exists(outside + "/new.txt"));
  EXPECT_TRUE(fs::exists(outside + "/file.txt"));

  // Nor is a link that stays below the root.
  EXPECT_EQ(FileOpen("/Temp/indir/inside.txt", kFileAccessRead, FileCreation::kOpenExisting), kInvalidFileHandle);
  EXPECT_EQ(LastError(), kErrorAccessDenied);
  // The link itself is reported as a link, not as what it points to.
  EXPECT_EQ(PathAttributes("/Temp/indir"), kFileAttributeLink);
}

TEST_F(FilesTest, CreationDispositions) {
  struct Case {
    FileCreation creation;
    bool exists;
    bool opens;
    // nullptr means the file must not exist after the row, because a failed open must not create
    // it.
    const char* contentAfter;  // after the open, before any write
  };
  const Case cases[] = {
      {FileCreation::kCreateNew, false, true, ""},
      {FileCreation::kCreateNew, true, false, "old"},
      {FileCreation::kCreateAlways, false, true, ""},
      {FileCreation::kCreateAlways, true, true, ""},
      {FileCreation::kOpenExisting, false, false, nullptr},
      {FileCreation::kOpenExisting, true, true, "old"},
      {FileCreation::kOpenAlways, false, true, ""},
      {FileCreation::kOpenAlways, true, true, "old"},
      {FileCreation::kTruncateExisting, false, false, nullptr},
      {FileCreation::kTruncateExisting, true, true, ""},
  };
  for (const Case& c : cases) {
    // Labels each row by its disposition and by whether the file existed before, so a failure
    // names its row.
    SCOPED_TRACE(static_cast<int>(c.creation) * 2 + (c.exists ? 1 : 0));
    // Clears the file left by the previous row. Removing a missing file is not an error here.
    fs::remove(root_.Host("/Temp/f"));
    if (c.exists) root_.Put("/Temp/f", "old");
    const FileHandle file = FileOpen("/Temp/f", kFileAccessRead | kFileAccessWrite, c.creation);
    EXPECT_EQ(file != kInvalidFileHandle, c.opens);
    if (file != kInvalidFileHandle) {
      EXPECT_TRUE(FileClose(file));
    }
    if (c.contentAfter != nullptr) {
      EXPECT_EQ(root_.Get("/Temp/f"), c.contentAfter);
    } else {
      EXPECT_FALSE(root_.Exists("/Temp/f"));
    }
  }
  EXPECT_EQ(FileOpen("/Temp/missing", kFileAccessRead, FileCreation::kOpenExisting), kInvalidFileHandle);
  EXPECT_EQ(LastError(), kErrorFileNotFound);
  // A missing parent folder gives kErrorPathNotFound, while a missing file in an existing folder
  // gives kErrorFileNotFound.
  EXPECT_EQ(FileOpen("/Nowhere/f", kFileAccessWrite, FileCreation::kCreateAlways), kInvalidFileHandle);
  EXPECT_EQ(LastError(), kErrorPathNotFound);
}

TEST_F(FilesTest, OnlyRegularFilesOpen) {
  ASSERT_EQ(::mkfifo(root_.Host("/Temp/fifo").c_str(), 0600), 0);
  // A FIFO would block an ordinary open until a writer came.
  EXPECT_EQ(FileOpen("/Temp/fifo", kFileAccessRead, FileCreation::kOpenExisting), kInvalidFileHandle);
  // A folder, and the root itself even with kOpenAlways, are refused because they are not regular
  // files.
  EXPECT_EQ(FileOpen("/Temp", kFileAccessRead, FileCreation::kOpenExisting), kInvalidFileHandle);
  EXPECT_EQ(FileOpen("/", kFileAccessRead, FileCreation::kOpenAlways), kInvalidFileHandle);
}

TEST_F(FilesTest, FilesOpenWithoutSharing) {
  root_.Put("/Temp/log.txt", "line");
  const FileHandle first = FileOpen("/Temp/log.txt", kFileAccessRead, FileCreation::kOpenExisting);
  ASSERT_NE(first, kInvalidFileHandle);
  // A second open, even one that would truncate, is refused and truncates nothing.
  EXPECT_EQ(FileOpen("/Temp/log.txt", kFileAccessWrite, FileCreation::kCreateAlways), kInvalidFileHandle);
  EXPECT_EQ(LastError(), kErrorSharingViolation);
  EXPECT_EQ(root_.Get("/Temp/log.txt"), "line");
  // Another spelling of the same file is the same file.
  EXPECT_EQ(FileOpen("Temp//log.txt", kFileAccessRead, FileCreation::kOpenExisting), kInvalidFileHandle);
  // An open file is not deleted, but may be moved.
  EXPECT_FALSE(FileDelete("/Temp/log.txt"));
  EXPECT_EQ(LastError(), kErrorSharingViolation);
  // A file held open can still be renamed. The open handle then reads the original content under
  // the new name.
  ASSERT_TRUE(PathMove("/Temp/log.txt", "/Temp/moved.txt"));
  char buffer[8] = {};
  size_t done = 0;
  ASSERT_TRUE(FileRead(first, buffer, sizeof buffer, &done));
  EXPECT_EQ(std::string(buffer, done), "line");
  EXPECT_TRUE(FileClose(first));
  // A second close of the same handle fails with kErrorInvalidHandle.
  EXPECT_FALSE(FileClose(first));
  EXPECT_EQ(LastError(), kErrorInvalidHandle);
  // Once the first handle is closed, the file is no longer held, so an open that truncates
  // succeeds.
  const FileHandle again = FileOpen("/Temp/moved.txt", kFileAccessWrite, FileCreation::kCreateAlways);
  ASSERT_NE(again, kInvalidFileHandle);
  EXPECT_TRUE(FileClose(again));
  EXPECT_TRUE(FileDelete("/Temp/moved.txt"));
}

TEST_F(FilesTest, ReadWriteSeekSize) {
  const FileHandle file = FileOpen("/Temp/data", kFileAccessRead | kFileAccessWrite,
                                   FileCreation::kCreateAlways, kFileFlagWriteThrough);
  ASSERT_NE(file, kInvalidFileHandle);
  size_t done = 0;
  ASSERT_TRUE(FileWrite(file, "0123456789", 10, &done));
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(FileSize(file), 10u);
  // Worked seeks on a 10-byte file: 3 back from the end gives 7, then 1 forward gives 8, then
  // absolute 2 gives 2.
  EXPECT_EQ(FileSeek(file, -3, kSeekEnd), 7);
  EXPECT_EQ(FileSeek(file, 1, kSeekCurrent), 8);
  EXPECT_EQ(FileSeek(file, 2, kSeekBegin), 2);
  // An origin that is none of the seek constants gives -1 and kErrorInvalidParameter.
  EXPECT_EQ(FileSeek(file, 0, 7), -1);
  EXPECT_EQ(LastError(), kErrorInvalidParameter);
  char buffer[16] = {};
  // Reading from offset 2 returns the 8 remaining bytes, even though the buffer holds 16. The next
  // read at end of file still succeeds, with a count of 0.
  ASSERT_TRUE(FileRead(file, buffer, sizeof buffer, &done));
  EXPECT_EQ(std::string(buffer, done), "23456789");
  ASSERT_TRUE(FileRead(file, buffer, sizeof buffer, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(FileFlush(file));
  EXPECT_TRUE(FileClose(file));
  // A closed handle has no size.
  EXPECT_FALSE(FileSize(file).has_value());
}

TEST_F(FilesTest, MoveNeverReplacesItsTarget) {
  root_.Put("/Temp/a", "A");
  root_.Put("/Temp/b", "B");
  // The move fails with kErrorAlreadyExists rather than overwriting, and both files keep their
  // content.
  EXPECT_FALSE(PathMove("/Temp/a", "/Temp/b"));
  EXPECT_EQ(LastError(), kErrorAlreadyExists);
  EXPECT_EQ(root_.Get("/Temp/a"), "A");
  EXPECT_EQ(root_.Get("/Temp/b"), "B");
  ASSERT_TRUE(PathMove("/Temp/a", "/Storage Disk/c"));
  EXPECT_EQ(root_.Get("/Storage Disk/c"), "A");
  EXPECT_FALSE(root_.Exists("/Temp/a"));
  EXPECT_FALSE(PathMove("/Temp/missing", "/Temp/d"));
  // Moving onto the root is refused.
  EXPECT_FALSE(PathMove("/Temp/b", "/"));
}

TEST_F(FilesTest, FindMatchesDeviceWildcards) {
  for (const char* name : {"/Temp/a.bin", "/Temp/B.BIN", "/Temp/c.txt", "/Temp/ab.txt", "/Temp/[x].bin"}) {
    root_.Put(name, "x");
  }
  fs::create_directory(root_.Host("/Temp/sub"));
  struct Case {
    const char* pattern;
    std::set<std::string> names;
  };
  // Matching ignores case: "*.bin" finds B.BIN and "A*" finds a.bin. "*.*" also matches names
  // without a dot, such as sub. "?" stands for exactly one character, so ab.txt misses "?.txt".
  // Brackets are literal characters, not a character class.
  const Case cases[] = {
      {"/Temp/*", {"a.bin", "B.BIN", "c.txt", "ab.txt", "[x].bin", "sub"}},
      {"/Temp/*.*", {"a.bin", "B.BIN", "c.txt", "ab.txt", "[x].bin", "sub"}},
      {"/Temp/*.bin", {"a.bin", "B.BIN", "[x].bin"}},
      {"/Temp/?.txt", {"c.txt"}},
      {"/Temp/A*", {"a.bin", "ab.txt"}},
      {"/Temp/[x].bin", {"[x].bin"}},
      {"/Temp/*.dat", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(List(c.pattern), c.names) << c.pattern;

  FindData data;
  // An empty folder gives null with kErrorNoMoreFiles. A missing folder gives kErrorPathNotFound
  // instead.
  EXPECT_EQ(FindFirst("/Storage Disk/*", &data), nullptr);
  EXPECT_EQ(LastError(), kErrorNoMoreFiles);
  EXPECT_EQ(FindFirst("/Missing/*", &data), nullptr);
  EXPECT_EQ(LastError(), kErrorPathNotFound);
}

TEST_F(FilesTest, AttributesAndInfo) {
  root_.Put("/Temp/f", "12345");
  // Leaves the access time alone and sets the modification time to 86400 seconds after the Unix
  // epoch.
  const timespec times[2] = {{0, UTIME_OMIT}, {86400, 0}};  // 1970-01-02
  ASSERT_EQ(::utimensat(AT_FDCWD, root_.Host("/Temp/f").c_str(), times, 0), 0);
  fs::create_symlink("f", root_.Host("/Temp/link"));

  PathInfo info;
  ASSERT_TRUE(PathGetInfo("/Temp/f", &info));
  EXPECT_EQ(info.attributes, kFileAttributeNormal);
  EXPECT_EQ(info.size, 5u);
  // Expects the time in 100-nanosecond ticks: the fixed base constant plus 86400 s × 10,000,000
  // ticks per second.
  EXPECT_EQ(info.lastWriteTime, 116444736000000000ULL + 86400ULL * 10000000ULL);
  EXPECT_EQ(PathAttributes("/Temp"), kFileAttributeDirectory);
  EXPECT_EQ(PathAttributes("/"), kFileAttributeDirectory);
  // The link itself is reported as a link, not the file it points to.
  EXPECT_EQ(PathAttributes("/Temp/link"), kFileAttributeLink);
  EXPECT_EQ(PathAttributes("/Temp/none"), kInvalidFileAttributes);
  EXPECT_EQ(LastError(), kErrorFileNotFound);
  EXPECT_EQ(PathAttributes("/None/none"), kInvalidFileAttributes);
  EXPECT_EQ(LastError(), kErrorPathNotFound);
}

TEST_F(FilesTest, FoldersAndDiskSpace) {
  // A top-level volume folder can be created. The same folder a second time fails with
  // kErrorAlreadyExists.
  EXPECT_TRUE(DirectoryCreate("/Storage Card"));
  EXPECT_FALSE(DirectoryCreate("/Storage Card"));
  EXPECT_EQ(LastError(), kErrorAlreadyExists);
  // Creating a folder whose parent is missing fails, because parents are not made on the way.
  EXPECT_FALSE(DirectoryCreate("/A/B"));
  root_.Put("/Storage Card/f", "x");
  EXPECT_FALSE(DirectoryRemove("/Storage Card"));
  EXPECT_EQ(LastError(), kErrorDirNotEmpty);
  // Deleting a folder as a file, or removing a file as a folder, is refused.
  EXPECT_FALSE(FileDelete("/Storage Card"));
  EXPECT_FALSE(DirectoryRemove("/Storage Card/f"));
  EXPECT_TRUE(FileDelete("/Storage Card/f"));
  EXPECT_TRUE(DirectoryRemove("/Storage Card"));
  // The root itself cannot be removed.
  EXPECT_FALSE(DirectoryRemove("/"));

  DiskSpace space;
  ASSERT_TRUE(DiskFreeSpace("/Storage Disk", &space));
  EXPECT_GT(space.totalBytes, 0u);
  // The free-space figures nest: free to the caller ≤ total free ≤ total size.
  EXPECT_LE(space.freeBytesToCaller, space.totalFreeBytes);
  EXPECT_LE(space.totalFreeBytes, space.totalBytes);
  // A volume whose folder is absent has no free space to report.
  EXPECT_FALSE(DiskFreeSpace("/USB Storage", &space));
}

}  // namespace
