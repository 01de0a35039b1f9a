// No call of the files service goes through a symbolic link below the device
// root: every call on a path whose last component or a folder on the way is a
// link is refused, the link and what it points to stay as they were, and the
// link is reported once; the same calls on plain files work.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileLinks.h"
#include "platform/Files.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

std::vector<std::string> g_reports;

void Record(const char* devicePath) { g_reports.emplace_back(devicePath); }

// A sink that meets a link itself while it reports one.
void RecordAndOpenALink(const char* devicePath) {
  g_reports.emplace_back(devicePath);
  const FileHandle file = FileOpen("/Temp/sink-link", kFileAccessWrite, FileCreation::kOpenAlways);
  if (file != kInvalidFileHandle) FileClose(file);
}

std::string HostText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FilesLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reports.clear();
    SetLinkRefusedSink(Record);
    outside_ = root_.Outside() + "/outside";
    fs::create_directories(outside_ + "/folder");
    std::ofstream(outside_ + "/victim.txt") << "outside victim";
    root_.Put("/Storage Disk/victim.txt", "inside victim");
    fs::create_directories(root_.Host("/Storage Disk/folder"));
  }
  void TearDown() override { SetLinkRefusedSink(nullptr); }

  // Every file and folder below `host` with its content ("" for a folder,
  // "-> target" for a link).
  static std::vector<std::string> Tree(const std::string& host) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(host)) {
      std::string line = entry.path().string().substr(host.size()) + " ";
      if (entry.is_symlink()) {
        line += "-> " + fs::read_symlink(entry.path()).string();
      } else if (entry.is_regular_file()) {
        line += HostText(entry.path());
      }
      entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  TempDeviceRoot root_;
  std::string outside_;
};

// A call on the device path "<folder>/name"; true when it succeeds.
struct Call {
  const char* legend;
  std::function<bool(const std::string& path)> run;
};

bool Opens(const std::string& path, uint32_t access, FileCreation creation) {
  const FileHandle file = FileOpen(path, access, creation);
  if (file == kInvalidFileHandle) return false;
  size_t done = 0;
  if ((access & kFileAccessWrite) != 0) FileWrite(file, "written", 7, &done);
  return FileClose(file);
}

// Makes a file of its own and moves it onto `path` with `move`; the file
// goes again when it did not move.
bool PutsAFileOnto(const std::string& path, bool (*move)(std::string_view, std::string_view)) {
  const std::string mine = "/Temp/mine-" + std::to_string(::getpid());
  const FileHandle file = FileOpen(mine, kFileAccessWrite, FileCreation::kCreateAlways);
  if (file != kInvalidFileHandle) FileClose(file);
  const bool moved = move(mine, path);
  FileDelete(mine);
  return moved;
}

const std::vector<Call>& Calls() {
  static const std::vector<Call> calls = {
      {"read", [](const std::string& p) { return Opens(p, kFileAccessRead, FileCreation::kOpenExisting); }},
      {"write, open always",
       [](const std::string& p) { return Opens(p, kFileAccessWrite, FileCreation::kOpenAlways); }},
      {"write, create always",
       [](const std::string& p) { return Opens(p, kFileAccessWrite, FileCreation::kCreateAlways); }},
      {"write, create new", [](const std::string& p) { return Opens(p, kFileAccessWrite, FileCreation::kCreateNew); }},
      {"write, truncate existing",
       [](const std::string& p) { return Opens(p, kFileAccessWrite, FileCreation::kTruncateExisting); }},
      {"delete", [](const std::string& p) { return FileDelete(p); }},
      {"move from", [](const std::string& p) { return PathMove(p, "/Temp/moved"); }},
      {"move onto", [](const std::string& p) { return PutsAFileOnto(p, PathMove); }},
      {"replace from", [](const std::string& p) { return PathReplace(p, "/Temp/replaced"); }},
      {"replace onto", [](const std::string& p) { return PutsAFileOnto(p, PathReplace); }},
      {"make folder", [](const std::string& p) { return DirectoryCreate(p); }},
      {"remove folder", [](const std::string& p) { return DirectoryRemove(p); }},
      {"free space", [](const std::string& p) {
         DiskSpace space;
         return DiskFreeSpace(p, &space);
       }}};
  return calls;
}

// A hostile shape: where the link stands, and what it holds (given the host
// folder outside the root).
struct Shape {
  const char* legend;
  bool folderOnTheWay;  // the link is the folder that holds "name"
  std::function<std::string(const std::string& outside)> target;
};

TEST_F(FilesLinksTest, NoCallGoesThroughALinkAndEachLinkIsReported) {
  const std::vector<Shape> shapes = {
      {"link to a file inside the root", false,
       [](const std::string&) { return std::string("../../Storage Disk/victim.txt"); }},
      {"link to a file outside the root", false,
       [](const std::string& outside) { return outside + "/victim.txt"; }},
      {"dangling link", false, [](const std::string&) { return std::string("missing.txt"); }},
      {"linked folder inside the root", true,
       [](const std::string&) { return std::string("../Storage Disk/folder"); }},
      {"linked folder outside the root", true,
       [](const std::string& outside) { return outside + "/folder"; }},
  };
  // The outside folder and the root's media, as they were.
  const std::vector<std::string> outsideBefore = Tree(outside_);
  const std::vector<std::string> diskBefore = Tree(root_.Host("/Storage Disk"));
  int row = 0;
  for (const Shape& shape : shapes) {
    for (const Call& call : Calls()) {
      SCOPED_TRACE(std::string(shape.legend) + ", " + call.legend);
      // A folder of its own for each row, so that each row's link is a new one.
      const std::string box = "/Temp/box" + std::to_string(++row);
      const std::string link = shape.folderOnTheWay ? box : box + "/name";
      fs::create_directories(root_.Host("/Temp"));
      if (!shape.folderOnTheWay) fs::create_directories(root_.Host(box));
      fs::create_symlink(shape.target(outside_), root_.Host(link));
      g_reports.clear();

      EXPECT_FALSE(call.run(box + "/name"));
      EXPECT_EQ(LastError(), kErrorAccessDenied);
      EXPECT_EQ(g_reports, std::vector<std::string>{link});
      // The link as it was, and nothing written, made or removed through it.
      std::error_code ec;
      EXPECT_EQ(fs::read_symlink(root_.Host(link), ec).string(), shape.target(outside_)) << "the link is gone";
      EXPECT_EQ(Tree(outside_), outsideBefore);
      EXPECT_EQ(Tree(root_.Host("/Storage Disk")), diskBefore);
      EXPECT_FALSE(root_.Exists(box + "/missing.txt"));
      EXPECT_FALSE(root_.Exists("/Temp/moved"));
      EXPECT_FALSE(root_.Exists("/Temp/replaced"));
      // A failed row leaves nothing for the next.
      fs::remove(root_.Host("/Temp/moved"), ec);
      fs::remove(root_.Host("/Temp/replaced"), ec);
    }
  }
}

TEST_F(FilesLinksTest, TheSameCallsOnPlainFilesWork) {
  for (const Call& call : Calls()) {
    SCOPED_TRACE(call.legend);
    // What each call needs in place: a file, none, or an empty folder.
    const std::string legend = call.legend;
    const std::string path = "/Temp/plain/name";
    fs::remove_all(root_.Host("/Temp/plain"));
    fs::remove_all(root_.Host("/Temp/moved"));
    fs::remove_all(root_.Host("/Temp/replaced"));
    fs::create_directories(root_.Host("/Temp/plain"));
    if (legend == "remove folder") {
      fs::create_directories(root_.Host(path));
    } else if (legend != "write, create new" && legend != "move onto" && legend != "make folder") {
      root_.Put(path, "plain");
    }
    EXPECT_TRUE(call.run(path)) << LastError();
  }
  EXPECT_EQ(g_reports, std::vector<std::string>{});
}

// A query reports a link in the last place as a link and refuses nothing; a
// listing shows it among the files; a linked folder on the way is refused.
TEST_F(FilesLinksTest, QueriesShowALinkAndRefuseALinkedFolder) {
  root_.Put("/Temp/box/file", "f");
  fs::create_symlink("file", root_.Host("/Temp/box/link"));
  fs::create_directory_symlink(root_.Host("/Storage Disk/folder"), root_.Host("/Temp/folder-link"));

  EXPECT_EQ(PathAttributes("/Temp/box/link"), kFileAttributeLink);
  FindData data;
  FindHandle find = FindFirst("/Temp/box/l*", &data);
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(data.name, "link");
  EXPECT_EQ(data.info.attributes, kFileAttributeLink);
  FindClose(find);
  EXPECT_EQ(g_reports, std::vector<std::string>{});

  EXPECT_EQ(PathAttributes("/Temp/folder-link/x"), kInvalidFileAttributes);
  EXPECT_EQ(FindFirst("/Temp/folder-link/*", &data), nullptr);
  EXPECT_EQ(LastError(), kErrorAccessDenied);
  EXPECT_EQ(g_reports, std::vector<std::string>{"/Temp/folder-link"});
}

// One link met again and again is reported once.
TEST_F(FilesLinksTest, ALinkIsReportedOnce) {
  fs::create_symlink("../Storage Disk/victim.txt", root_.Host("/Temp/again"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(FileOpen("/Temp/again", kFileAccessWrite, FileCreation::kOpenAlways), kInvalidFileHandle);
    EXPECT_FALSE(FileDelete("/Temp/again"));
  }
  EXPECT_EQ(g_reports, std::vector<std::string>{"/Temp/again"});
  EXPECT_EQ(root_.Get("/Storage Disk/victim.txt"), "inside victim");
}

// A sink that meets a link of its own is not called again from inside.
TEST_F(FilesLinksTest, TheSinkIsNotCalledFromInsideItself) {
  SetLinkRefusedSink(RecordAndOpenALink);
  fs::create_symlink("../Storage Disk/victim.txt", root_.Host("/Temp/sink-link"));
  fs::create_symlink("../Storage Disk/victim.txt", root_.Host("/Temp/first"));
  EXPECT_EQ(FileOpen("/Temp/first", kFileAccessWrite, FileCreation::kOpenAlways), kInvalidFileHandle);
  EXPECT_EQ(g_reports, std::vector<std::string>{"/Temp/first"});
  // Met again outside the sink, the sink's link is reported then.
  EXPECT_EQ(FileOpen("/Temp/sink-link", kFileAccessRead, FileCreation::kOpenExisting), kInvalidFileHandle);
  EXPECT_EQ(g_reports, (std::vector<std::string>{"/Temp/first", "/Temp/sink-link"}));
  EXPECT_EQ(root_.Get("/Storage Disk/victim.txt"), "inside victim");
}

// A standing folder of the root that is a link: the root serves, the link is
// reported, and nothing goes through it.
TEST_F(FilesLinksTest, ARootWhoseStandingFolderIsALinkServesWithoutIt) {
  const std::string other = root_.Outside() + "/other";
  fs::create_directories(other);
  fs::create_directories(outside_ + "/temp");
  fs::create_directory_symlink(outside_ + "/temp", other + "/Temp");
  ASSERT_TRUE(SetDeviceRoot(other));
  EXPECT_EQ(g_reports, std::vector<std::string>{"/Temp"});
  EXPECT_EQ(FileOpen("/Temp/trace.txt", kFileAccessWrite, FileCreation::kOpenAlways), kInvalidFileHandle);
  EXPECT_TRUE(fs::is_empty(outside_ + "/temp"));
  EXPECT_EQ(PathAttributes("/Storage Disk"), kFileAttributeDirectory);
  ASSERT_TRUE(SetDeviceRoot(root_.Root()));
}

}  // namespace
