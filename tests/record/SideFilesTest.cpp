// The D file and the ATL file of the mass-storage transport: their requests
// and event bits, their data paths (WriteAux, WriteBlock) in mailbox and
// quad-buffer mode, and the ATL file's size limit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "record/SideFile.h"
#include "tests/record/RecordTestSupport.h"
#include "tests/support/Pattern.h"

namespace {

namespace fs = std::filesystem;
using recordtest::BitSink;

TEST(AtlFileName, YearMonthDayThenTheTimeOfDay) {
  char name[32];
  FormatAtlFileName(name, 2024, 5, 2, 13 * 3600 + 45 * 60 + 1.7);
  EXPECT_STREQ(name, "ATL_240502_134501.log");
  FormatAtlFileName(name, 2100, 12, 31, 86399.99);
  EXPECT_STREQ(name, "ATL_001231_235959.log");
}

class SideFilesTest : public recordtest::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    platform::ClockSetSpeed(10.0);
    sink_ = std::make_unique<BitSink>();
  }
  void TearDown() override {
    io_.Close();
    sink_.reset();
    StorageFixture::TearDown();
  }
  void Install(uint8_t quadMode = 0, uint64_t atlLimit = 1073741824) {
    CGNSSMassStoragePortConfig settings = MassStoragePortSettings('M');
    settings.quadBufferMode = quadMode;
    settings.atlFileLimit = atlLimit;
    ASSERT_EQ(io_.Install(settings), CGNSSStatusOk);
    ASSERT_EQ(io_.QuadBufferMode(), quadMode != 0);
    ASSERT_EQ(io_.Volume()->CreateDirectory(), CGNSSStatusOk);
  }
  void Request(uint32_t code, uint32_t bit) {
    const uint32_t taskId = 34;
    ASSERT_EQ(io_.PostControl(code, &taskId), -1);
    ASSERT_TRUE(sink_->WaitFor(bit)) << code;
  }
  void OpenRaw() {
    CGNSSStorageOpenRequest request;
    request.openFlags = CGNSSFile::kWrite | CGNSSFile::kOpenAlways;
    request.taskId = 34;
    ASSERT_EQ(io_.PostControl(kStorageRequestOpen, &request), -1);
    ASSERT_TRUE(sink_->WaitFor(kStorageEventOpened));
  }
  // A request without payload and result: done once the file thread has
  // taken the file list request posted after it.
  void Switch(uint32_t code) {
    ASSERT_EQ(io_.PostControl(code, nullptr), -1);
    const uint32_t taskId = 34;
    ASSERT_EQ(io_.PostControl(kStorageRequestAtlOpen, &taskId), -1);
    ASSERT_TRUE(sink_->WaitFor(kStorageEventAtlOpened));
  }
  std::string Content(const std::string& name) const {
    std::ifstream in(m_root.Host("/Storage Disk/GNSS Raw Data") + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static std::string Bytes(size_t n, char first) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 23);
    return s;
  }

  CGNSSStreamIOMassStorage io_;
  std::unique_ptr<BitSink> sink_;
};

// Open (20), the mirrored blocks in order, a block longer than a mail
// whole, close (22); nothing is taken while the file is closed.
TEST_F(SideFilesTest, TheAtlFileTakesTheMirroredBlocksBetweenOpenAndClose) {
  Install();
  EXPECT_EQ(io_.WriteBlock("x", 1, 0, 20), -1);
  Request(kStorageRequestAtlOpen, kStorageEventAtlOpened);
  ASSERT_TRUE(io_.IsSecondFileOpen());
  const std::string name = io_.AtlFileName();
  EXPECT_TRUE(testsupport::FullMatch(name, "ATL_[0-9]{6}_[0-9]{6}\\.log")) << name;
  EXPECT_EQ(io_.CountOpenFiles(), 1u);
  std::string written;
  for (size_t n : {59u, 2048u, 5000u, 1u}) {
    const std::string block = Bytes(n, static_cast<char>('a' + written.size() % 7));
    ASSERT_EQ(io_.WriteBlock(block.data(), static_cast<uint32_t>(n), 0, 20), static_cast<int32_t>(n));
    written += block;
  }
  EXPECT_EQ(io_.Write("raw", 3, 0, 0), -1);  // the raw file is not open
  Request(kStorageRequestAtlClose, kStorageEventAtlClosed);
  EXPECT_FALSE(io_.IsSecondFileOpen());
  EXPECT_EQ(io_.WriteBlock("x", 1, 0, 20), -1);
  EXPECT_EQ(Content(name), written);
}

// Past the limit on the internal disk the write thread feeds the stop into
// port A once, without an answer; the file keeps every byte.
TEST_F(SideFilesTest, TheAtlFilePastItsLimitStopsTheLoggingOnce) {
  recordtest::FakePort portA('A');
  Install(0, 4096);
  Request(kStorageRequestAtlOpen, kStorageEventAtlOpened);
  const std::string name = io_.AtlFileName();
  const std::string block = Bytes(3000, 'k');
  for (int i = 0; i < 3; ++i) ASSERT_EQ(io_.WriteBlock(block.data(), 3000, 0, 20), 3000);
  Request(kStorageRequestAtlClose, kStorageEventAtlClosed);
  EXPECT_EQ(portA.Commands(), std::vector<std::string>{"$PQRVS,ATL,OFF\r\n"});
  EXPECT_EQ(Content(name).size(), 9000u);
}

// The D file: opened beside the raw file while the switch is on, named like
// it with 'D' first, filled by WriteAux, closed by "off" with its bytes and
// by the raw file's close.
TEST_F(SideFilesTest, TheDFileFollowsItsSwitchAndTheRawFile) {
  Install();
  Switch(kStorageRequestDFileOn);
  EXPECT_TRUE(io_.DFileSwitch());
  EXPECT_EQ(io_.WriteAux("d", 1, 0, 20), -1);  // no raw file yet
  OpenRaw();
  std::string dName = io_.DFileName();
  std::string raw = io_.RawFileName();
  ASSERT_EQ(dName.size(), 12u);
  EXPECT_EQ(dName, "D" + raw.substr(1));
  ASSERT_EQ(io_.WriteAux("sensor 1\r\n", 10, 0, 20), 10);
  ASSERT_EQ(io_.Write("gggg", 4, 0, 0), 4);
  Switch(kStorageRequestDFileOff);
  EXPECT_FALSE(io_.DFileSwitch());
  EXPECT_TRUE(io_.DFileName().empty());
  EXPECT_EQ(io_.WriteAux("late", 4, 0, 20), -1);
  EXPECT_EQ(Content(dName), "sensor 1\r\n");

  // On again while the raw file is open: the twin opens at once and keeps
  // its earlier bytes; the raw file's close closes it.
  Switch(kStorageRequestDFileOn);
  EXPECT_EQ(io_.DFileName(), dName);
  ASSERT_EQ(io_.WriteAux("sensor 2\r\n", 10, 0, 20), 10);
  const uint32_t taskId = 34;
  ASSERT_EQ(io_.PostControl(kStorageRequestClose, &taskId), -1);
  ASSERT_TRUE(sink_->WaitFor(kStorageEventClosed));
  EXPECT_TRUE(io_.DFileName().empty());
  EXPECT_EQ(Content(dName), "sensor 1\r\nsensor 2\r\n");
  EXPECT_EQ(Content(raw), "gggg");
}

// Quad-buffer mode: the D file's and the ATL file's partly filled blocks go
// out at their closes, and so do they when the port closes with them open.
TEST_F(SideFilesTest, QuadBufferModeWritesOutTheSideFilesAtTheirClose) {
  Install(1);
  Request(kStorageRequestAtlOpen, kStorageEventAtlOpened);
  const std::string atl = io_.AtlFileName();
  const std::string blocks = Bytes(70000, 'A');
  ASSERT_EQ(io_.WriteBlock(blocks.data(), 70000, 0, 20), 70000);
  Request(kStorageRequestAtlClose, kStorageEventAtlClosed);
  EXPECT_EQ(Content(atl), blocks);

  Switch(kStorageRequestDFileOn);  // the ATL file opens again (appending to a name of the same second)
  const std::string atl2 = io_.AtlFileName();
  OpenRaw();
  const std::string dName = io_.DFileName();
  ASSERT_EQ(io_.WriteAux("twin", 4, 0, 20), 4);
  ASSERT_EQ(io_.WriteBlock("more", 4, 0, 20), 4);
  io_.Close();
  EXPECT_EQ(Content(dName), "twin");
  EXPECT_EQ(Content(atl2), atl2 == atl ? blocks + "more" : std::string("more"));
}

}  // namespace
