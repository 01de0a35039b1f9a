// The file requests of a recording volume: the name checks that keep
// command input inside its volume, the "$PQRVR,FLS" text, and removal by
// index, by name and by pattern, which never touches a file in use.
#include "record/FileRequests.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "record/MassStorageIO.h"
#include "tests/record/RecordTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;

TEST(FileNameChecks, NamesAndFoldersStayInsideTheirVolume) {
  struct Row {
    const char* text;
    bool plainName;
    bool subfolder;
  };
  const Row rows[] = {
      {"G____A24.123", true, true},
      {"a b.par", true, true},
      {"", false, true},
      {".", false, false},
      {"..", false, false},
      {"x/y", false, true},
      {"x/../y", false, false},
      {"/x", false, false},
      {"x/", false, false},
      {"x//y", false, false},
      {"a\\b", false, false},
      {"a\tb", false, false},
      {"...", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(IsPlainFileName(row.text), row.plainName);
    EXPECT_EQ(IsVolumeSubfolder(row.text), row.subfolder);
  }
  EXPECT_FALSE(IsPlainFileName(nullptr));
  EXPECT_FALSE(IsVolumeSubfolder(nullptr));
}

TEST(FileNameChecks, OnlyPathsBelowAStorageMedium) {
  struct Row {
    const char* path;
    bool accepted;
  };
  const Row rows[] = {
      {"/Storage Disk/nrc/a.nrc", true},
      {"/Storage Card/GNSS Raw Data", true},
      {"/USB Storage/x", true},
      {"/Storage Disk", false},
      {"/Storage Disk/", false},
      {"/Storage Diskette/x", false},
      {"/Program Files/GNSS Ostrel/Config/CURRENT.UCF", false},
      {"/Storage Disk/../Program Files/x", false},
      {"/Storage Disk/a/./b", false},
      {"Storage Disk/x", false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(IsStorageVolumePath(row.path), row.accepted);
  }
}

// 2024-05-02 13:45:00 UTC: GNSS week 2312 began on Sunday 2024-04-28.
constexpr time_t kThursday1345 = 1714657500;

class FileRequestsTest : public recordtest::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    ASSERT_EQ(io_.Install(MassStoragePortSettings('M')), CGNSSStatusOk);
    ASSERT_EQ(io_.Volume()->CreateDirectory(), CGNSSStatusOk);
  }
  void TearDown() override {
    io_.Close();
    StorageFixture::TearDown();
  }
  std::string Folder() const { return m_root.Host("/Storage Disk/GNSS Raw Data"); }
  // A file of `size` bytes last written `minutes` after kThursday1345.
  void Make(const std::string& name, size_t size, int minutes = 0) const {
    const std::string path = Folder() + "/" + name;
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    const timeval times[2] = {{kThursday1345 + minutes * 60, 0}, {kThursday1345 + minutes * 60, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
  }
  bool Exists(const std::string& name) const { return fs::exists(Folder() + "/" + name); }
  CGNSSStatus RemoveByName(const char* name, const char* folder = "") {
    CGNSSRemoveRequest request;
    std::snprintf(request.name, sizeof request.name, "%s", name);
    std::snprintf(request.folder, sizeof request.folder, "%s", folder);
    return io_.PostControl(kStorageRequestRemoveFile, &request);
  }
  CGNSSStatus RemoveMatching(const char* pattern, const char* folder = "") {
    CGNSSRemoveRequest request;
    std::snprintf(request.name, sizeof request.name, "%s", pattern);
    std::snprintf(request.folder, sizeof request.folder, "%s", folder);
    return io_.PostControl(kStorageRequestRemoveAll, &request);
  }
  void OpenRawFile() {
    CGNSSStorageOpenRequest request;
    std::snprintf(request.name, sizeof request.name, "G____A24.124");
    request.openFlags = CGNSSFile::kWrite | CGNSSFile::kOpenAlways;
    ASSERT_EQ(io_.PostControl(kStorageRequestOpen, &request), -1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return io_.IsMainFileOpen(); }, std::chrono::seconds(5),
                                       std::chrono::milliseconds(5)))
        << "the raw file never opened";
  }

  void CloseRawFile() {
    const uint32_t noTask = 0;
    ASSERT_EQ(io_.PostControl(kStorageRequestClose, &noTask), -1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !io_.IsMainFileOpen(); }, std::chrono::seconds(5),
                                       std::chrono::milliseconds(1)))
        << "the raw file never closed";
  }

  CGNSSStreamIOMassStorage io_;
};

// The entries after the free space: ",%03d,%02d" and per file the site, the
// GNSS week, day of month, hour and minute, and the size in KiB.
std::string AfterFreeSpace(const std::string& text) {
  const std::string head = "$PQRVR,FLS,";
  if (text.compare(0, head.size(), head) != 0) return "bad head: " + text;
  const size_t comma = text.find(',', head.size());
  return comma == std::string::npos ? "no count: " + text : text.substr(comma);
}

TEST_F(FileRequestsTest, FileListTextsOldestFirst) {
  std::string text;
  ASSERT_EQ(FormatFileList(*io_.Volume(), 0, &text), CGNSSStatusOk);
  EXPECT_EQ(AfterFreeSpace(text), ",000,00");

  Make("GSITEB24.123", 5000, 10);  // written last
  Make("G____A24.123", 2048, 0);
  Make("GabcdC24.123", 100, 5);
  Make("notes.txt", 10, 0);        // not a raw-data name
  Make("G____A24.12", 10, 0);      // 11 characters
  fs::create_directory(Folder() + "/G____D24.123");  // a folder
  ASSERT_EQ(FormatFileList(*io_.Volume(), 0, &text), CGNSSStatusOk);
  EXPECT_EQ(AfterFreeSpace(text), ",003,03,____,231221345,2,abcd,231221350,0,SITE,231221355,4");
  ASSERT_EQ(FormatFileList(*io_.Volume(), 2, &text), CGNSSStatusOk);
  EXPECT_EQ(AfterFreeSpace(text), ",003,01,SITE,231221355,4");
  EXPECT_EQ(FormatFileList(*io_.Volume(), 3, &text), CGNSSStatusBadIndex);

  ASSERT_EQ(io_.Volume()->Unmount(), CGNSSStatusOk);
  ASSERT_EQ(FormatFileList(*io_.Volume(), 0, &text), CGNSSStatusOk);
  EXPECT_EQ(text, "$PQRVR,FLS,0,0,0");
}

TEST_F(FileRequestsTest, RemovalByIndexTakesTheTimeSortedPlace) {
  Make("G____B24.123", 10, 10);
  Make("G____A24.123", 10, 0);
  Make("G____C24.123", 10, 20);
  CGNSSRemoveRequest request;
  request.index = 1;
  EXPECT_EQ(io_.PostControl(kStorageRequestRemoveFile, &request), CGNSSStatusOk);
  EXPECT_TRUE(Exists("G____A24.123"));
  EXPECT_FALSE(Exists("G____B24.123"));
  EXPECT_TRUE(Exists("G____C24.123"));
  request.index = 2;
  EXPECT_EQ(io_.PostControl(kStorageRequestRemoveFile, &request), CGNSSStatusRefused);
}

TEST_F(FileRequestsTest, RemovalByNameAndPatternKeepsFilesInUse) {
  OpenRawFile();
  Make("G____A24.123", 10);
  Make("a.par", 10);
  Make("b.par", 10);
  Make("b.par.bak", 10);
  Make("20240502.log", 10);
  fs::create_directory(Folder() + "/sub");
  Make("sub/c.par", 10);

  EXPECT_EQ(RemoveByName("missing.txt"), CGNSSStatusNoSuchFile);
  EXPECT_EQ(RemoveByName("sub"), CGNSSStatusNoSuchFile);  // a folder is no file
  EXPECT_EQ(RemoveByName("G____A24.124"), CGNSSStatusFailed);  // being recorded
  EXPECT_TRUE(Exists("G____A24.124"));
  EXPECT_EQ(RemoveByName("../x"), CGNSSStatusFailed);
  EXPECT_EQ(RemoveByName("c.par", "../GNSS Raw Data/sub"), CGNSSStatusFailed);
  EXPECT_TRUE(Exists("sub/c.par"));

  EXPECT_EQ(RemoveMatching("*.par"), CGNSSStatusOk);
  EXPECT_FALSE(Exists("a.par"));
  EXPECT_FALSE(Exists("b.par"));
  EXPECT_TRUE(Exists("b.par.bak"));
  EXPECT_TRUE(Exists("sub/c.par"));
  EXPECT_EQ(RemoveMatching("*.par", "sub"), CGNSSStatusOk);
  EXPECT_FALSE(Exists("sub/c.par"));

  EXPECT_EQ(RemoveMatching("*.*"), CGNSSStatusOk);
  EXPECT_FALSE(Exists("G____A24.123"));
  EXPECT_FALSE(Exists("b.par.bak"));
  EXPECT_TRUE(Exists("G____A24.124"));  // the open raw file
  EXPECT_TRUE(Exists("sub"));
  EXPECT_TRUE(io_.IsMainFileOpen());
}

// FIL,D,999 and FIL,DEL "*.*" with the ATL and NRC files open: both stay,
// open and written, and every other file goes; the removal does not stop at
// them.
TEST_F(FileRequestsTest, RemovalOfEveryFileLeavesTheOpenAtlAndNrcFiles) {
  SetRecordingMemory(0);
  ASSERT_EQ(cfg::Set(cfg::nrc::path_name, "/Storage Disk/GNSS Raw Data/track.nrc"), CGNSSStatusOk);
  const uint32_t noTask = 0;
  ASSERT_EQ(io_.PostControl(kStorageRequestAtlOpen, &noTask), -1);
  ASSERT_EQ(io_.PostControl(kStorageRequestNrcOpen, &noTask), -1);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return io_.IsSecondFileOpen() && io_.IsThirdFileOpen(); },
                                     std::chrono::seconds(5), std::chrono::milliseconds(5)))
      << "ATL open: " << io_.IsSecondFileOpen() << ", NRC open: " << io_.IsThirdFileOpen();
  const std::string atl = io_.AtlFileName();
  // Names on both sides of the open files in the listing's order.
  for (const char* name : {"0.txt", "a.par", "G____A24.123", "ATL_240101_000000.log", "u.txt", "z.txt"}) {
    Make(name, 10);
  }
  EXPECT_EQ(RemoveMatching("*.*"), CGNSSStatusOk);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(Folder())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> open = {atl, "track.nrc"};
  std::sort(open.begin(), open.end());
  EXPECT_EQ(left, open);
  EXPECT_TRUE(io_.IsSecondFileOpen());
  EXPECT_TRUE(io_.IsThirdFileOpen());
  EXPECT_EQ(io_.WriteBlock("atl", 3, 0, 0), 3);
  // One of them by name is refused as in use.
  EXPECT_EQ(RemoveByName("track.nrc"), CGNSSStatusFailed);
  EXPECT_EQ(RemoveByName(atl.c_str()), CGNSSStatusFailed);
  EXPECT_TRUE(Exists("track.nrc"));
}

TEST_F(FileRequestsTest, ProtectedFoldersAreRefused) {
  fs::create_directory(Folder() + "/vd_tp");
  Make("vd_tp/x.raw", 10);
  EXPECT_EQ(RemoveByName("x.raw", "vd_tp"), CGNSSStatusNoSuchFile);
  EXPECT_EQ(RemoveMatching("*.*", "vd_tp"), CGNSSStatusNoSuchFile);
  EXPECT_TRUE(Exists("vd_tp/x.raw"));
  EXPECT_TRUE(Traced("Can't remove this folder"));
}

// A new site renames the raw file being recorded; the writes go on into it.
// A taken name leaves the file as it is.
TEST_F(FileRequestsTest, ANewSiteRenamesTheOpenRawFileWhichKeepsRecording) {
  OpenRawFile();  // G____A24.124
  ASSERT_EQ(io_.Write("abc", 3, 0, 0), 3);
  io_.SetSiteName("AB12");
  EXPECT_EQ(io_.RawFileName(), "GAB12A24.124");
  EXPECT_FALSE(Exists("G____A24.124"));
  ASSERT_EQ(io_.Write("def", 3, 0, 0), 3);
  Make("GTAKEA24.124", 1);
  io_.SetSiteName("TAKE");
  EXPECT_EQ(io_.RawFileName(), "GAB12A24.124");
  ASSERT_EQ(io_.Write("ghi", 3, 0, 0), 3);
  ASSERT_NO_FATAL_FAILURE(CloseRawFile());
  std::ifstream in(Folder() + "/GAB12A24.124", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abcdefghi");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(std::ifstream(Folder() + "/GTAKEA24.124").rdbuf()), {}), "x");
}

// A writer that sees the raw file open is never refused: the file shows open
// only once it takes the writers' bytes (opened and closed again and again,
// each write tried the moment the file shows open): every write is in it.
TEST_F(FileRequestsTest, AWriteTheMomentTheRawFileShowsOpenIsTaken) {
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    CGNSSStorageOpenRequest request;
    std::snprintf(request.name, sizeof request.name, "G____A24.124");
    request.openFlags = CGNSSFile::kWrite | CGNSSFile::kAppend;
    ASSERT_EQ(io_.PostControl(kStorageRequestOpen, &request), -1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!io_.IsMainFileOpen() && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_TRUE(io_.IsMainFileOpen()) << "the raw file never opened";
    ASSERT_EQ(io_.Write("abc", 3, 0, 0), 3);
    ASSERT_NO_FATAL_FAILURE(CloseRawFile());
  }
  std::ifstream in(Folder() + "/G____A24.124", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}).size(), 150u);
}

}  // namespace
