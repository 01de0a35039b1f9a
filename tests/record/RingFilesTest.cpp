// Ring recording in the mass-storage transport of port M: the ring's open,
// the rotation with and without ".last", the conversion of the ring files
// into one raw file, byte for byte, and a conversion that cannot finish.
#include "record/RingFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "tests/record/MassStorageIOFixture.h"
#include "tests/support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;

// Distinct bytes, so that a piece out of place shows.
std::string Piece(size_t length, uint32_t seed) {
  std::string bytes(length, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

class RingFilesTest : public recordtest::MassStorageIOTest {
 protected:
  void Put(const std::string& name, const std::string& content) const {
    std::ofstream(Folder() + "/" + name, std::ios::binary) << content;
  }
  bool Exists(const std::string& name) const { return fs::exists(Folder() + "/" + name); }
  // The names in the raw-data folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Writes `bytes` to the port once the ring's switch is due, and waits until
  // the write thread has rotated.
  void WriteAfterSwitch(const std::string& bytes) {
    const uint32_t before = io_.RingRotations();
    io_.Volume()->SetRingSwitchDue(1);
    ASSERT_EQ(io_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 0), static_cast<int32_t>(bytes.size()));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return io_.RingRotations() != before; },
                                       std::chrono::seconds(10), std::chrono::milliseconds(2)))
        << "the ring never rotated";
    ASSERT_EQ(io_.RingRotations(), before + 1);
  }
  void Write(const std::string& bytes) {
    ASSERT_EQ(io_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 0), static_cast<int32_t>(bytes.size()));
  }
  // Request 106, and the file thread's end of it: a close request behind it
  // (with no file open) answers once the conversion is done.
  void ConvertAndWait() {
    ASSERT_EQ(io_.PostControl(kStorageRequestRingConvert, nullptr), -1);
    CloseFile();
  }
  // The one raw-data file of the folder ("" when there is not exactly one).
  std::string RawFile() const {
    std::string found;
    size_t count = 0;
    for (const std::string& name : Names()) {
      if (name.size() == 12 && name[0] == 'G' && name[8] == '.') {
        found = name;
        ++count;
      }
    }
    return count == 1 ? found : std::string();
  }
};

TEST_F(RingFilesTest, ARingOpenRemovesTheSixRingNames) {
  Install();
  for (const char* name : {"GRing.current", "DRing.current", "GRing.last", "DRing.last", "GRing.ante",
                           "DRing.ante"}) {
    Put(name, "old");
  }
  Put("G____A24.123", "kept");
  Open(1);
  EXPECT_TRUE(io_.RingActive());
  EXPECT_EQ(io_.RawFileName(), "GRing.current");
  EXPECT_EQ(Names(), (std::vector<std::string>{"GRing.current", "G____A24.123"}));
  EXPECT_EQ(Content("GRing.current"), "");
  EXPECT_EQ(Content("G____A24.123"), "kept");
  // An ordinary open clears the ring flags.
  CloseFile();
  Open(0);
  EXPECT_FALSE(io_.RingActive());
}

// The first rotation finds no ".last"; the second drops the old ".last"
// instead of keeping it as ".ante". The write that finds the switch due goes
// into the new file, after every byte queued before it went into the old
// one; in quad-buffer mode the partly filled block with them, so that the
// new file holds only its own bytes.
TEST_F(RingFilesTest, RotationWithAndWithoutLastThenConversionJoinsByteForByte) {
  for (const bool quad : {false, true}) {
    SCOPED_TRACE(quad ? "quad buffers" : "mails");
    InstallMode(quad);
    if (HasFatalFailure()) return;
    Open(1);
    const std::string first = Piece(5000, 1);
    const std::string second = Piece(7000, 2);
    const std::string third = Piece(3000, 3);
    Write(first.substr(0, 2500));
    Write(first.substr(2500));
    const int64_t stamped = io_.Volume()->GetTimeStampMs();
    platform::ClockAdvance(60000);
    WriteAfterSwitch(second);
    if (HasFatalFailure()) return;
    EXPECT_EQ(io_.Volume()->RingSwitchDue(), 0u);
    EXPECT_GE(io_.Volume()->GetTimeStampMs() - stamped, 60000);
    EXPECT_TRUE(Exists("GRing.last"));
    WriteAfterSwitch(third);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(Exists("GRing.ante"));
    // Writes without a due switch stay in the file.
    Write(third.substr(0, 100));
    CloseFile();
    // The close converted the ring: ".last" then ".current", nothing else.
    const std::string expected = second + third + third.substr(0, 100);
    const std::string raw = RawFile();
    ASSERT_FALSE(raw.empty()) << ::testing::PrintToString(Names());
    EXPECT_EQ(Names(), std::vector<std::string>{raw});
    EXPECT_TRUE(Content(raw) == expected) << Content(raw).size() << " bytes for " << expected.size();
    EXPECT_FALSE(io_.RingActive());
    io_.Close();
    fs::remove(Folder() + "/" + raw);
  }
  EXPECT_EQ(io_.RingRotations(), 4u);
}

// The D file of a ring turns with the raw file, and the stop joins its
// ".last" and ".current" into one D file as it does the raw ones.
TEST_F(RingFilesTest, TheDFileOfARingRotatesAndIsConvertedBesideTheRawFile) {
  Install();
  ASSERT_EQ(io_.PostControl(kStorageRequestDFileOn, nullptr), -1);
  Open(1);
  ASSERT_EQ(io_.DFileName(), "DRing.current");
  const std::string before = Piece(1500, 5);
  const std::string after = Piece(900, 6);
  ASSERT_EQ(io_.WriteAux(before.data(), static_cast<uint32_t>(before.size()), 0, 20),
            static_cast<int32_t>(before.size()));
  WriteAfterSwitch(Piece(100, 7));
  if (HasFatalFailure()) return;
  EXPECT_TRUE(Exists("DRing.last"));
  ASSERT_EQ(io_.DFileName(), "DRing.current");
  ASSERT_EQ(io_.WriteAux(after.data(), static_cast<uint32_t>(after.size()), 0, 20),
            static_cast<int32_t>(after.size()));
  CloseFile();
  const std::string raw = RawFile();
  ASSERT_FALSE(raw.empty()) << ::testing::PrintToString(Names());
  const std::string twin = "D" + raw.substr(1);
  EXPECT_EQ(Names(), (std::vector<std::string>{twin, raw}));
  EXPECT_TRUE(Content(twin) == before + after) << Content(twin).size() << " bytes";
}

// Without a rotation the ring's ".current" alone becomes the raw file.
TEST_F(RingFilesTest, ACloseWithoutRotationRenamesTheCurrentFile) {
  Install();
  Open(1);
  const std::string bytes = Piece(4500, 4);
  Write(bytes);
  CloseFile();
  const std::string raw = RawFile();
  ASSERT_FALSE(raw.empty()) << ::testing::PrintToString(Names());
  EXPECT_EQ(Names(), std::vector<std::string>{raw});
  EXPECT_TRUE(Content(raw) == bytes);
}

// Ring files left by a recording that did not end (request 106): a stale
// temporary file of a conversion cut short is not taken into the result; a
// conversion that cannot finish leaves the ring files for the next one.
TEST_F(RingFilesTest, AConversionThatCannotFinishLeavesTheRingFilesForTheNext) {
  Install();
  const std::string last = Piece(6000, 5);
  const std::string current = Piece(2000, 6);
  Put("GRing.last", last);
  Put("GRing.current", current);
  Put("GRing.ante", "dropped");
  // The temporary name is taken by a folder: the join cannot be written.
  fs::create_directory(Folder() + "/GRing.join");
  ConvertAndWait();
  EXPECT_EQ(Content("GRing.last"), last);
  EXPECT_EQ(Content("GRing.current"), current);
  EXPECT_TRUE(RawFile().empty()) << ::testing::PrintToString(Names());

  // The next start: a stale temporary file stands there now.
  fs::remove(Folder() + "/GRing.join");
  Put("GRing.join", "half a join");
  ConvertAndWait();
  const std::string raw = RawFile();
  ASSERT_FALSE(raw.empty()) << ::testing::PrintToString(Names());
  EXPECT_EQ(Names(), std::vector<std::string>{raw});
  EXPECT_TRUE(Content(raw) == last + current);
}

TEST_F(RingFilesTest, TheRingStatusSumsTheRingFilesInKib) {
  Install();
  std::string text;
  FormatRingStatus(*io_.Volume(), 'N', 10, &text);
  EXPECT_EQ(text, "$PQRVR,RFB,N,10");  // no "*.current" file
  Put("GRing.last", std::string(3000, 'l'));
  Put("GRing.current", std::string(2000, 'c'));
  Put("DRing.last", std::string(1200, 'd'));
  Put("G____A24.123", std::string(9000, 'g'));
  FormatRingStatus(*io_.Volume(), 'Y', 120, &text);
  EXPECT_EQ(text, "$PQRVR,RFB,Y,120,6");  // 6200 bytes
  io_.Volume()->Unmount();
  FormatRingStatus(*io_.Volume(), 'Y', 1, &text);
  EXPECT_EQ(text, "$PQRVR,RFB,Y,1");
}

}  // namespace
