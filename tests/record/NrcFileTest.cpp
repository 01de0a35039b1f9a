// The NRC file of the mass-storage transport: requests 115 and 116 with
// their event bits, the records appended in order in both writing modes,
// the refused paths, the size limit that switches the file off through port
// A, and Sysstop's close.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "config/ConfigKeys.h"
#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "tests/record/RecordTestSupport.h"

namespace {

class NrcFileTest : public recordtest::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    platform::ClockSetSpeed(10.0);
    SetRecordingMemory(0);
    sink_ = std::make_unique<recordtest::BitSink>();
  }
  void TearDown() override {
    io_.Close();
    sink_.reset();
    StorageFixture::TearDown();
  }
  void Install(uint8_t quad = 0, uint64_t limit = 1073741824) {
    CGNSSMassStoragePortConfig settings = MassStoragePortSettings('M');
    settings.quadBufferMode = quad;
    settings.rawFileLimit = limit;
    ASSERT_EQ(io_.Install(settings), CGNSSStatusOk);
    std::filesystem::create_directories(m_root.Host("/Storage Disk/nrc"));
  }
  static void SetPath(const char* path) { ASSERT_EQ(cfg::Set(cfg::nrc::path_name, path), CGNSSStatusOk); }
  bool Request(uint32_t code, uint32_t expectedBit) {
    return io_.PostControl(code, &recordtest::BitSink::kId) == -1 && sink_->WaitFor(expectedBit);
  }
  std::string Content(const char* path) const {
    std::ifstream in(m_root.Host(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string WriteRecords(int count) {
    std::string written;
    for (int i = 0; i < count; ++i) {
      const std::string line = "$GPGGA,record " + std::to_string(i) + std::string(static_cast<size_t>(i * 17), 'x') + "\r\n";
      EXPECT_EQ(io_.WriteNmeaRecord(line.data(), static_cast<uint32_t>(line.size()), 2, 0),
                static_cast<int32_t>(line.size()));
      written += line;
    }
    return written;
  }

  CGNSSStreamIOMassStorage io_;
  std::unique_ptr<recordtest::BitSink> sink_;
};

// Both writing modes keep every record in order; a second session appends.
TEST_F(NrcFileTest, RecordsAreAppendedInOrderUntilTheClose) {
  for (const uint8_t quad : {0, 1}) {
    SCOPED_TRACE(quad != 0 ? "quad buffers" : "mails");
    Install(quad);
    SetPath("/Storage Disk/nrc/a.nrc");
    EXPECT_EQ(io_.WriteNmeaRecord("x", 1, 2, 0), -1);  // no file yet
    ASSERT_TRUE(Request(kStorageRequestNrcOpen, kStorageEventNrcOpened));
    EXPECT_TRUE(io_.IsThirdFileOpen());
    EXPECT_FALSE(io_.IsMainFileOpen());
    EXPECT_EQ(io_.CountOpenFiles(), 1u);
    std::string written = WriteRecords(40);
    ASSERT_TRUE(Request(kStorageRequestNrcClose, kStorageEventNrcClosed));
    EXPECT_FALSE(io_.IsThirdFileOpen());
    EXPECT_EQ(io_.WriteNmeaRecord("x", 1, 2, 0), -1);
    EXPECT_EQ(Content("/Storage Disk/nrc/a.nrc"), written);
    ASSERT_TRUE(Request(kStorageRequestNrcOpen, kStorageEventNrcOpened));
    written += WriteRecords(3);
    io_.Close();  // the shutdown closes it with what was queued
    EXPECT_EQ(Content("/Storage Disk/nrc/a.nrc"), written);
    std::filesystem::remove(m_root.Host("/Storage Disk/nrc/a.nrc"));
  }
}

TEST_F(NrcFileTest, PathsOutsideTheStorageVolumesAreNotOpened) {
  Install();
  std::filesystem::create_directories(m_root.Host("/Program Files"));
  for (const char* path : {"", "/Program Files/x.nrc", "/Storage Disk/../Program Files/x.nrc", "/Storage Disk/"}) {
    SCOPED_TRACE(path);
    SetPath(path);
    ASSERT_TRUE(Request(kStorageRequestNrcOpen, kStorageEventNrcOpenFailed));
    EXPECT_FALSE(io_.IsThirdFileOpen());
  }
  EXPECT_FALSE(std::filesystem::exists(m_root.Host("/Program Files/x.nrc")));
}

// Past the limit on the internal disk the file is switched off as a user
// would, fed into port A without an answer (the fake port checks that).
TEST_F(NrcFileTest, TheSizeLimitFeedsNrcOffIntoPortAOnce) {
  recordtest::FakePort portA('A');
  Install(0, 1000);
  SetPath("/Storage Disk/nrc/a.nrc");
  ASSERT_TRUE(Request(kStorageRequestNrcOpen, kStorageEventNrcOpened));
  const std::string block(600, 'n');
  ASSERT_EQ(io_.WriteNmeaRecord(block.data(), 600, 2, 0), 600);
  ASSERT_EQ(io_.WriteNmeaRecord(block.data(), 600, 2, 0), 600);
  ASSERT_TRUE(Request(kStorageRequestNrcClose, kStorageEventNrcClosed));
  EXPECT_EQ(portA.Commands(), std::vector<std::string>{"$PQRVS,NRC,OFF\r\n"});
  EXPECT_EQ(Content("/Storage Disk/nrc/a.nrc").size(), 1200u);
}

// Sysstop closes the NRC file beside the raw file, with every byte, and
// tells the recording task nothing.
TEST_F(NrcFileTest, SysstopsCloseClosesTheNrcFileToo) {
  Install();
  ASSERT_EQ(io_.Volume()->CreateDirectory(), CGNSSStatusOk);
  SetPath("/Storage Disk/nrc/a.nrc");
  ASSERT_TRUE(Request(kStorageRequestNrcOpen, kStorageEventNrcOpened));
  CGNSSStorageOpenRequest open;
  open.openFlags = CGNSSFile::kWrite | CGNSSFile::kOpenAlways;
  open.taskId = recordtest::BitSink::kId;
  ASSERT_EQ(io_.PostControl(kStorageRequestOpen, &open), -1);
  ASSERT_TRUE(sink_->WaitFor(kStorageEventOpened));
  EXPECT_EQ(io_.CountOpenFiles(), 2u);
  const std::string written = WriteRecords(40);
  EXPECT_TRUE(io_.CloseFiles(CGNSSStreamIOMassStorage::kFlushWaitMs));
  EXPECT_EQ(io_.CountOpenFiles(), 0u);
  EXPECT_EQ(Content("/Storage Disk/nrc/a.nrc"), written);
  // The file thread's next answer comes after any report of the closes.
  ASSERT_EQ(io_.PostControl(kStorageRequestOpen, &open), -1);
  EXPECT_EQ(sink_->PendingWith(kStorageEventOpened), std::vector<uint32_t>{kStorageEventOpened});
}

}  // namespace
