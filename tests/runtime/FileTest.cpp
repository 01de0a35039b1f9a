/*
 * Exercises CGNSSFile against files under a TempDeviceRoot, where device paths such as "/Temp/f"
 * map to host files that the tests read back with Get or Exists. Mode texts turn into flags
 * through FileModeFlags. The open cases show which modes need an existing file, which empty it and
 * which write at its end. Later tests cover plain and line reads, the end-of-file flag, the byte
 * sum of summed writes, line endings, seeking, opening by raw flags and renaming the tag of an
 * open file.
 */
#include "runtime/File.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/TempDeviceRoot.h"

namespace {

// Each test gets a fresh root_ and a file_ that starts closed.
class FileTest : public ::testing::Test {
 protected:
  TempDeviceRoot root_;
  CGNSSFile file_;
};

// Every accepted text carries exactly one of kBinary or kText, binary when neither b nor t is
// given. A leading +, a trailing unknown letter such as x and b before + are accepted. Two base
// letters, a bare + or b, and both b and t are refused.
TEST(FileModeTest, ModeTextsGiveTheirFlags) {
  constexpr uint32_t B = CGNSSFile::kBinary;
  constexpr uint32_t T = CGNSSFile::kText;
  struct Case {
    const char* mode;
    uint32_t flags;  // 0: refused
  };
  const Case cases[] = {
      {"r", 1 | B},   {"r+", 3 | B},  {"w", 42 | B},  {"w+", 43 | B}, {"a", 14 | B},
      {"a+", 15 | B}, {"+a", 15 | B}, {"rb+", 3 | B}, {"rt", 1 | T},  {"wb", 42 | B},
      {"rx", 1 | B},  {"rw", 0},      {"wa", 0},      {"ra+", 0},     {"", 0},
      {"+", 0},       {"b", 0},       {"rbt", 0},
  };
  // Quoting the mode keeps the empty text visible in a failure message.
  for (const Case& c : cases) EXPECT_EQ(FileModeFlags(c.mode), c.flags) << '"' << c.mode << '"';
  EXPECT_EQ(FileModeFlags(nullptr), 0u);
}

TEST_F(FileTest, OpenModesActOnExistingContent) {
  struct Case {
    const char* mode;
    bool exists;
    CGNSSStatus status;
    const char* after;  // content after writing "XY"; nullptr: no file
  };
  // An existing file holds "old": r+ overwrites its first two bytes and keeps the d, w empties it,
  // a writes after it, and a refused mode leaves it as it was.
  const Case cases[] = {
      {"r", false, CGNSSStatusOpenFailed, nullptr},
      {"r+", false, CGNSSStatusOpenFailed, nullptr},
      {"r+", true, CGNSSStatusOk, "XYd"},
      {"w", true, CGNSSStatusOk, "XY"},
      {"w", false, CGNSSStatusOk, "XY"},
      {"a", true, CGNSSStatusOk, "oldXY"},
      {"+a", false, CGNSSStatusOk, "XY"},
      {"rw", true, CGNSSStatusOpenFailed, "old"},
      {"", true, CGNSSStatusOpenFailed, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each case starts without the file; remove on a missing file is not an error.
    std::filesystem::remove(root_.Host("/Temp/f"));
    if (c.exists) root_.Put("/Temp/f", "old");
    CGNSSFile file;
    ASSERT_EQ(file.Open("/Temp/f", c.mode), c.status);
    if (c.status == CGNSSStatusOk) {
      EXPECT_EQ(file.IsOpen(), 1);
      EXPECT_STREQ(file.Path(), "/Temp/f");
      EXPECT_EQ(file.Write("XY", 2), 2);
      EXPECT_EQ(file.Close(), CGNSSStatusOk);
    }
    if (c.after != nullptr) {
      EXPECT_EQ(root_.Get("/Temp/f"), c.after);
    } else {
      EXPECT_FALSE(root_.Exists("/Temp/f"));
    }
  }
}

// A write to a file opened for reading returns -1 and leaves the content alone; WriteLine reports
// that refusal as CGNSSStatusFull.
TEST_F(FileTest, ReadOnlyFileRefusesWrites) {
  root_.Put("/Temp/f", "abc");
  ASSERT_EQ(file_.Open("/Temp/f", "rb"), CGNSSStatusOk);
  EXPECT_EQ(file_.Write("x", 1), -1);
  EXPECT_EQ(file_.WriteLine("x"), CGNSSStatusFull);
  EXPECT_EQ(root_.Get("/Temp/f"), "abc");
}

TEST_F(FileTest, RefusedPathsNeverOpen) {
  // The six characters of "/Temp/" plus kMaxPath letters make a path longer than kMaxPath.
  const std::string longName = "/Temp/" + std::string(CGNSSFile::kMaxPath, 'n');
  for (const std::string& path : {std::string("/../escape"), std::string("/Temp/../../x"), longName}) {
    EXPECT_EQ(file_.Open(path.c_str(), "w"), CGNSSStatusOpenFailed) << path.size();
    EXPECT_EQ(file_.IsOpen(), 0);
  }
  // Shows that the paths with .. created nothing beside the device root.
  EXPECT_FALSE(std::filesystem::exists(root_.Outside() + "/escape"));
  EXPECT_EQ(file_.Open(nullptr, "w"), CGNSSStatusOpenFailed);
}

// A second Open on an open file fails without closing it, and keeps its path, its byte sum and its
// place for later writes.
TEST_F(FileTest, SecondOpenIsRefusedAndKeepsTheFirst) {
  ASSERT_EQ(file_.Open("/Temp/one", "w"), CGNSSStatusOk);
  ASSERT_EQ(file_.WriteSummed("\x05", 1), 1);
  EXPECT_EQ(file_.Open("/Temp/two", "w"), CGNSSStatusOpenFailed);
  EXPECT_STREQ(file_.Path(), "/Temp/one");
  EXPECT_EQ(file_.ByteSum(), 5u);
  EXPECT_EQ(file_.Write("1", 1), 1);
  EXPECT_EQ(file_.Close(), CGNSSStatusOk);
  // The literal is split so that the 1 is not taken into the hex escape.
  EXPECT_EQ(root_.Get("/Temp/one"), "\x05" "1");
  EXPECT_FALSE(root_.Exists("/Temp/two"));
}

// Once closed, the file has an empty path, Read and Write return -1, GetSize returns 0 and a
// second Close fails.
TEST_F(FileTest, CloseForgetsPathAndRefusesTwice) {
  ASSERT_EQ(file_.Open("/Temp/f", "w"), CGNSSStatusOk);
  EXPECT_EQ(file_.Close(), CGNSSStatusOk);
  EXPECT_EQ(file_.IsOpen(), 0);
  EXPECT_STREQ(file_.Path(), "");
  EXPECT_EQ(file_.Close(), CGNSSStatusCloseFailed);
  EXPECT_EQ(file_.Read(nullptr, 0), -1);
  char byte = 0;
  EXPECT_EQ(file_.Read(&byte, 1), -1);
  EXPECT_EQ(file_.Write("x", 1), -1);
  EXPECT_EQ(file_.GetSize(), 0u);
}

// ReadLine reads at most size - 1 bytes up to and including stop, ends them with a zero and
// returns their count. With no stop in that span it returns 0, yet the bytes it read are gone, as
// the rest column shows: size 4 eats "abc". A zero byte and a carriage return count as ordinary
// data.
TEST_F(FileTest, ReadLineCases) {
  struct Case {
    const char* legend;
    std::string content;
    uint32_t size;
    char stop;
    uint32_t length;     // result of the first call
    std::string line;    // the buffer after the first call
    std::string rest;    // what a plain read gives afterwards
  };
  const Case cases[] = {
      {"line then rest", "ab\ncd", 64, '\n', 3, "ab\n", "cd"},
      {"no stop: bytes consumed", "abcd", 64, '\n', 0, "", ""},
      {"stop beyond size - 1", "abcdef\ngh", 4, '\n', 0, "", "def\ngh"},
      {"stop is the last byte that fits", "abc\ndef", 5, '\n', 4, "abc\n", "def"},
      {"carriage return kept", "ab\r\ncd", 64, '\n', 4, "ab\r\n", "cd"},
      {"other stop character", "k=v;x", 64, ';', 4, "k=v;", "x"},
      {"zero byte before the stop", std::string("a\0b\nc", 5), 64, '\n', 4, std::string("a\0b\n", 4), "c"},
      {"empty file", "", 64, '\n', 0, "", ""},
      {"buffer of one", "ab\n", 1, '\n', 0, "", "ab\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    root_.Put("/Temp/lines", c.content);
    CGNSSFile file;
    ASSERT_EQ(file.Open("/Temp/lines", "r"), CGNSSStatusOk);
    char buffer[64];
    // The 0x55 fill shows that the zero checked below was written by ReadLine and not left over.
    std::memset(buffer, 0x55, sizeof buffer);
    const uint32_t length = file.ReadLine(buffer, c.size, c.stop);
    EXPECT_EQ(length, c.length);
    if (length > 0) {
      EXPECT_EQ(std::string(buffer, length), c.line);
      EXPECT_EQ(buffer[length], '\0');
    }
    char rest[64];
    // A plain Read of the remainder shows how far ReadLine moved the file position.
    const int32_t got = file.Read(rest, sizeof rest);
    ASSERT_GE(got, 0);
    EXPECT_EQ(std::string(rest, static_cast<size_t>(got)), c.rest);
  }
}

// The last line has no stop, so the third call returns 0 after consuming "three", and end of file
// is then set.
TEST_F(FileTest, ReadLineWalksAFile) {
  root_.Put("/Temp/lines", "one\r\ntwo\r\nthree");
  ASSERT_EQ(file_.Open("/Temp/lines", "r"), CGNSSStatusOk);
  char buffer[16];
  EXPECT_EQ(file_.ReadLine(buffer, sizeof buffer, '\n'), 5u);
  EXPECT_STREQ(buffer, "one\r\n");
  EXPECT_EQ(file_.ReadLine(buffer, sizeof buffer, '\n'), 5u);
  EXPECT_STREQ(buffer, "two\r\n");
  EXPECT_EQ(file_.ReadLine(buffer, sizeof buffer, '\n'), 0u);
  EXPECT_EQ(file_.ReadLine(buffer, sizeof buffer, '\n'), 0u);
  EXPECT_EQ(file_.IsEof(), 1);
}

// IsEof turns on only after a read returns 0, not when a short read reaches the end; Rewind clears
// it.
TEST_F(FileTest, EndOfFileFlagFollowsReads) {
  root_.Put("/Temp/f", "ab");
  ASSERT_EQ(file_.Open("/Temp/f", "r"), CGNSSStatusOk);
  char buffer[4];
  EXPECT_EQ(file_.IsEof(), 0);
  EXPECT_EQ(file_.Read(buffer, sizeof buffer), 2);
  EXPECT_EQ(file_.IsEof(), 0);
  EXPECT_EQ(file_.Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(file_.IsEof(), 1);
  file_.Rewind();
  EXPECT_EQ(file_.Read(buffer, 1), 1);
  EXPECT_EQ(file_.IsEof(), 0);
}

// 0xFF plus 0x01 gives 256, so the sum is wider than a byte; it survives Close, and only the next
// Open resets it.
TEST_F(FileTest, ByteSumCountsSummedWritesAndResetsOnOpen) {
  ASSERT_EQ(file_.Open("/Temp/sum", "w"), CGNSSStatusOk);
  EXPECT_EQ(file_.WriteSummed("\xFF\x01", 2), 2);
  EXPECT_EQ(file_.ByteSum(), 256u);
  EXPECT_EQ(file_.Write("\x10", 1), 1);  // plain writes are not summed
  EXPECT_EQ(file_.ByteSum(), 256u);
  EXPECT_EQ(file_.Close(), CGNSSStatusOk);
  EXPECT_EQ(file_.ByteSum(), 256u);
  ASSERT_EQ(file_.Open("/Temp/sum", "r"), CGNSSStatusOk);
  EXPECT_EQ(file_.ByteSum(), 0u);
}

// WriteLine ends its text with \r\n and WriteString with a bare \n, so an empty WriteLine adds
// just \r\n.
TEST_F(FileTest, LineAndStringEndings) {
  ASSERT_EQ(file_.Open("/Temp/log.txt", "w+"), CGNSSStatusOk);
  EXPECT_EQ(file_.WriteLine("RTC Date updated"), CGNSSStatusOk);
  EXPECT_EQ(file_.WriteString("next"), CGNSSStatusOk);
  EXPECT_EQ(file_.WriteLine(""), CGNSSStatusOk);
  EXPECT_EQ(file_.Flush(), 1);
  EXPECT_EQ(root_.Get("/Temp/log.txt"), "RTC Date updated\r\nnext\n\r\n");
}

// Origin 0 counts from the start and 1 from the current place. The cases show any other origin,
// here 9 and -1, counting from the end. A place before the start returns -1.
TEST_F(FileTest, SeekOriginsAndSize) {
  ASSERT_EQ(file_.Open("/Temp/f", "w+"), CGNSSStatusOk);
  ASSERT_EQ(file_.Write("0123456789", 10), 10);
  EXPECT_EQ(file_.GetSize(), 10u);
  struct Case {
    int32_t offset;
    int origin;
    int64_t position;
  };
  // Positions chain: 3, then 5, then 4, then 10 - 2 = 8, then 10 for origin 9, then 10 - 4 = 6.
  const Case cases[] = {{3, 0, 3}, {2, 1, 5}, {-1, 1, 4}, {-2, 2, 8}, {0, 9, 10}, {-4, -1, 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(file_.Seek(c.offset, c.origin), c.position) << c.offset << " from " << c.origin;
  }
  EXPECT_EQ(file_.Seek(-20, 0), -1);
}

// kAppend writes after the existing bytes, so "34" follows "12".
TEST_F(FileTest, AppendOpensAtTheEndWithWriteThrough) {
  root_.Put("/Temp/ring", "12");
  ASSERT_EQ(file_.OpenFlags("/Temp/ring", CGNSSFile::kWrite | CGNSSFile::kAppend | CGNSSFile::kWriteThrough),
            CGNSSStatusOk);
  EXPECT_EQ(file_.Write("34", 2), 2);
  EXPECT_EQ(file_.Close(), CGNSSStatusOk);
  EXPECT_EQ(root_.Get("/Temp/ring"), "1234");
  // Neither read nor write: both.
  ASSERT_EQ(file_.OpenFlags("/Temp/ring", 0), CGNSSStatusOk);
  char buffer[4];
  EXPECT_EQ(file_.Read(buffer, 2), 2);
  // With no flags the write goes to the current place after the two bytes read. It replaces the 3
  // instead of appending or emptying the file.
  EXPECT_EQ(file_.Write("x", 1), 1);
  EXPECT_EQ(file_.Close(), CGNSSStatusOk);
  EXPECT_EQ(root_.Get("/Temp/ring"), "12x4");
}

// kBase is the directory part given to Rename, and kPath is a file whose name holds the tag XXXX.
class FileRenameTest : public FileTest {
 protected:
  static constexpr const char* kBase = "/Storage Disk";
  static constexpr const char* kPath = "/Storage Disk/GXXXX001.dat";
};

TEST_F(FileRenameTest, RenameChangesTheTagOfAnOpenFile) {
  ASSERT_EQ(file_.Open(kPath, "w"), CGNSSStatusOk);
  ASSERT_EQ(file_.Write("ab", 2), 2);
  // Rename puts the tag in place of XXXX, giving GSITE001.dat, and moves the open file: later
  // writes land in the renamed file and the old path is gone.
  ASSERT_EQ(file_.Rename("SITE", kBase), CGNSSStatusOk);
  EXPECT_STREQ(file_.Path(), "/Storage Disk/GSITE001.dat");
  EXPECT_EQ(file_.Write("cd", 2), 2);  // still the same open file
  EXPECT_EQ(file_.Close(), CGNSSStatusOk);
  EXPECT_EQ(root_.Get("/Storage Disk/GSITE001.dat"), "abcd");
  EXPECT_FALSE(root_.Exists(kPath));
}

// Each refused rename returns CGNSSStatusFailed and leaves the path, the open file and any
// existing target unchanged.
TEST_F(FileRenameTest, RenameRefusals) {
  root_.Put("/Storage Disk/GTAKE001.dat", "keep");
  struct Case {
    const char* legend;
    const char* tag;
    const char* base;
  };
  const Case cases[] = {
      {"target exists", "TAKE", kBase},
      {"tag past the end of the name", "ABCD", "/Storage Disk/GXXXX001."},
      {"tag with a separator", "A/BC", kBase},
      {"tag with a zero byte", "AB\0C", kBase},
  };
  // Read as a C string, the tag of the last case ends after AB.
  ASSERT_EQ(file_.Open(kPath, "w"), CGNSSStatusOk);
  for (const Case& c : cases) {
    EXPECT_EQ(file_.Rename(c.tag, c.base), CGNSSStatusFailed) << c.legend;
    EXPECT_STREQ(file_.Path(), kPath) << c.legend;
  }
  EXPECT_EQ(root_.Get("/Storage Disk/GTAKE001.dat"), "keep");
  EXPECT_TRUE(root_.Exists(kPath));
  EXPECT_EQ(file_.Close(), CGNSSStatusOk);
  EXPECT_EQ(file_.Rename("ABCD", kBase), CGNSSStatusFailed);  // closed: no path
}

}  // namespace
