// The storage check's pass over the recording memory's volume: the oldest
// files go first, at most ten a pass, the recorded file never, and a volume
// with nothing left to remove raises memory full.
#include "record/StorageCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "record/RecordTask.h"
#include "tests/record/RecordTestSupport.h"

namespace {

namespace fs = std::filesystem;

// What the check runs on port A to stop the recordings.
const std::vector<std::string> kStopCommands = {"$PQRVS,REC,S\r\n", "$PQRVS,ATL,OFF\r\n", "$PQRVS,NRC,OFF\r\n"};

class StorageCheckTest : public recordtest::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    SetRecordingMemory(0);
    portA_ = std::make_unique<recordtest::FakePort>('A');
    RegisterMassStorageTransport();
    port_ = std::make_unique<CGNSSStream>('M', CGNSSStream::kPortBufferSize);
    ASSERT_EQ(port_->Open(MassStoragePortSettings('M')), CGNSSStatusOk);
    volume_ = GetMassStorage(kVolumeInternal);
    ASSERT_NE(volume_, nullptr);
    ASSERT_EQ(volume_->CreateDirectory(), CGNSSStatusOk);
  }
  void TearDown() override {
    if (port_) port_->Close();
    port_.reset();
    portA_.reset();
    StorageFixture::TearDown();
  }

  fs::path Folder() const { return m_root.Host("/Storage Disk/GNSS Raw Data"); }
  // A file whose age is `age` minutes.
  void MakeFile(const std::string& name, int age) const {
    std::ofstream(Folder() / name) << "recorded";
    fs::last_write_time(Folder() / name, fs::file_time_type::clock::now() - std::chrono::minutes(age));
  }
  // The volume's bookkeeping: less free space than the check wants.
  void RunShort() const { volume_->ReserveSpace(volume_->GetFree() - kStorageCheckFreeBytes / 2); }
  size_t Files() const {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(Folder())) n += entry.is_regular_file() ? 1 : 0;
    return n;
  }

  // The mass-storage transport of port M.
  CGNSSStreamIOMassStorage* Io() const { return dynamic_cast<CGNSSStreamIOMassStorage*>(port_->Transport().get()); }
  // Opens the recording task's raw file through the file thread and waits
  // for its open event at `sink` (task 34).
  void OpenRecordedFile(CGNSSStreamIOMassStorage* io, recordtest::BitSink& sink) const {
    CGNSSStorageOpenRequest request;
    request.openFlags = CGNSSFile::kWrite | CGNSSFile::kOpenAlways;
    request.taskId = kRecordTaskId;
    ASSERT_EQ(io->PostControl(kStorageRequestOpen, &request), -1);
    ASSERT_TRUE(sink.WaitFor(kStorageEventOpened)) << "no open event";
  }

  std::unique_ptr<recordtest::FakePort> portA_;
  std::unique_ptr<CGNSSStream> port_;
  CGNSSMassStorage* volume_ = nullptr;
};

TEST_F(StorageCheckTest, TheOldestGoTenAPassThenMemoryFull) {
  for (int i = 0; i < 12; ++i) MakeFile("G____" + std::string(1, static_cast<char>('A' + i)) + "24.123", 100 - i);
  // Enough room: nothing goes.
  EXPECT_FALSE(RunStoragePass(0));
  EXPECT_EQ(Files(), 12u);
  RunShort();
  EXPECT_TRUE(RunStoragePass(0));
  // The two youngest are left.
  EXPECT_EQ(Files(), 2u);
  EXPECT_TRUE(fs::exists(Folder() / "G____K24.123"));
  EXPECT_TRUE(fs::exists(Folder() / "G____L24.123"));
  EXPECT_TRUE(RunStoragePass(0));
  EXPECT_EQ(Files(), 0u);
  EXPECT_TRUE(Alarms().empty());
  // Nothing left to remove.
  EXPECT_FALSE(RunStoragePass(0));
  ASSERT_EQ(Alarms().size(), 1u);
  EXPECT_EQ(Alarms()[0], std::make_pair(CGNSSAlarmMemoryFull, static_cast<uint32_t>(kVolumeInternal)));
  EXPECT_EQ(cfg::Get(cfg::ses_par::use), 'N');
}

TEST_F(StorageCheckTest, TheRecordedFileIsNeverRemoved) {
  auto* io = Io();
  ASSERT_NE(io, nullptr);
  recordtest::BitSink sink;  // task 34: the file thread tells it of the open
  OpenRecordedFile(io, sink);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(io->IsMainFileOpen());
  const std::string recorded = io->RawFileName();
  // The recorded file is the oldest of three.
  fs::last_write_time(Folder() / recorded, fs::file_time_type::clock::now() - std::chrono::minutes(200));
  MakeFile("G____X24.100", 150);
  MakeFile("G____X24.101", 120);
  RunShort();
  EXPECT_TRUE(RunStoragePass(0));
  EXPECT_TRUE(fs::exists(Folder() / recorded));
  EXPECT_FALSE(fs::exists(Folder() / "G____X24.100"));
  EXPECT_FALSE(fs::exists(Folder() / "G____X24.101"));
  // The recordings were asked to stop, without an answer to port A.
  EXPECT_EQ(portA_->Commands(), kStopCommands);
}

// The recorded file is the only one to find: the pass stops the recordings
// and, nothing else to free, raises memory full at once. Once its recording
// has closed it, later passes still keep it and raise memory full again.
TEST_F(StorageCheckTest, TheStoppedRecordingsFileStaysAfterItClosed) {
  auto* io = Io();
  ASSERT_NE(io, nullptr);
  recordtest::BitSink sink;  // task 34: the file thread tells it of the open and the close
  OpenRecordedFile(io, sink);
  if (HasFatalFailure()) return;
  const std::string recorded = io->RawFileName();
  RunShort();
  EXPECT_FALSE(RunStoragePass(0));
  EXPECT_EQ(portA_->Commands(), kStopCommands);
  ASSERT_EQ(Alarms().size(), 1u);
  EXPECT_EQ(Alarms()[0], std::make_pair(CGNSSAlarmMemoryFull, static_cast<uint32_t>(kVolumeInternal)));

  const uint32_t task = kRecordTaskId;
  ASSERT_EQ(io->PostControl(kStorageRequestClose, &task), -1);
  ASSERT_TRUE(sink.WaitFor(kStorageEventClosed)) << "no close event";
  ASSERT_TRUE(io->RawFileName().empty() || !io->IsMainFileOpen());
  // An older file that came meanwhile goes; the recorded one stays.
  MakeFile("G____X24.100", 300);
  RunShort();  // the close counted the volume again
  EXPECT_TRUE(RunStoragePass(0));
  EXPECT_FALSE(fs::exists(Folder() / "G____X24.100"));
  EXPECT_FALSE(RunStoragePass(0));
  EXPECT_TRUE(fs::exists(Folder() / recorded));
  EXPECT_EQ(Alarms().size(), 2u);
  // Removed by hand, its name is free again for a later file of that name.
  ASSERT_EQ(volume_->Remove(recorded.c_str(), "/Storage Disk/GNSS Raw Data"), CGNSSStatusOk);
  EXPECT_FALSE(volume_->IsKeptFromOldest("/Storage Disk/GNSS Raw Data/" + recorded));
}

// The kept files go by path and with the medium: its root lists them, and
// after the port and its volume are made again (as at the next start of the
// service) a pass still keeps them. A file of the same name in another folder
// is freed as any other, and so is the folder it leaves empty; once nothing
// else is left, memory is full.
TEST_F(StorageCheckTest, KeptFilesGoByPathAndStayThroughANewStart) {
  auto* io = Io();
  ASSERT_NE(io, nullptr);
  recordtest::BitSink sink;  // task 34: the file thread tells it of the open and the close
  OpenRecordedFile(io, sink);
  if (HasFatalFailure()) return;
  const std::string recorded = io->RawFileName();
  const std::string path = "/Storage Disk/GNSS Raw Data/" + recorded;
  RunShort();
  EXPECT_FALSE(RunStoragePass(0));
  const uint32_t task = kRecordTaskId;
  ASSERT_EQ(io->PostControl(kStorageRequestClose, &task), -1);
  ASSERT_TRUE(sink.WaitFor(kStorageEventClosed)) << "no close event";
  EXPECT_EQ(m_root.Get("/Storage Disk/KeptFiles.txt"), path + "\n");

  // The next start: the port and its volume anew.
  port_->Close();
  port_ = std::make_unique<CGNSSStream>('M', CGNSSStream::kPortBufferSize);
  ASSERT_EQ(port_->Open(MassStoragePortSettings('M')), CGNSSStatusOk);
  volume_ = GetMassStorage(kVolumeInternal);
  ASSERT_NE(volume_, nullptr);
  EXPECT_TRUE(volume_->IsKeptFromOldest(path));
  fs::create_directories(Folder() / "old");
  MakeFile("old/" + recorded, 600);
  fs::last_write_time(Folder() / "old", fs::file_time_type::clock::now() - std::chrono::minutes(500));
  RunShort();
  EXPECT_TRUE(RunStoragePass(0));
  EXPECT_FALSE(fs::exists(Folder() / "old" / recorded));
  EXPECT_TRUE(fs::exists(Folder() / recorded));
  const size_t alarms = Alarms().size();
  // The folder left empty goes at the next pass, then nothing is left.
  EXPECT_TRUE(RunStoragePass(0));
  EXPECT_FALSE(fs::exists(Folder() / "old"));
  EXPECT_FALSE(RunStoragePass(0));
  EXPECT_TRUE(fs::exists(Folder() / recorded));
  ASSERT_EQ(Alarms().size(), alarms + 1);
  EXPECT_EQ(Alarms().back(), std::make_pair(CGNSSAlarmMemoryFull, static_cast<uint32_t>(kVolumeInternal)));
}

// The list is the medium's, and a medium may hold any file under its name:
// one far longer than the service writes (here a line of 100,000 characters
// and one path more than it keeps) costs no more than the longest it writes.
// Of its paths the last kMaxKeptFiles stay kept, as after a write; the first
// one is the check's again.
TEST_F(StorageCheckTest, AKeptListLongerThanTheServiceWritesKeepsItsLastPaths) {
  constexpr size_t kListed = CGNSSMassStorage::kMaxKeptFiles + 1;
  std::string list(100000, 'x');
  list += "\r\n";
  for (size_t i = 0; i < kListed; ++i) {
    const std::string name = "G" + std::to_string(1000 + i) + "A24.123";
    MakeFile(name, 300 - static_cast<int>(i));
    list += "/Storage Disk/GNSS Raw Data/" + name + "\r\n";
  }
  std::ofstream(m_root.Host("/Storage Disk/KeptFiles.txt"), std::ios::binary) << list;
  EXPECT_FALSE(volume_->IsKeptFromOldest("/Storage Disk/GNSS Raw Data/G1000A24.123"));
  EXPECT_TRUE(volume_->IsKeptFromOldest("/Storage Disk/GNSS Raw Data/G1001A24.123"));
  EXPECT_TRUE(volume_->IsKeptFromOldest("/Storage Disk/GNSS Raw Data/G" + std::to_string(999 + kListed) + "A24.123"));
  RunShort();
  RunStoragePass(0);
  EXPECT_FALSE(fs::exists(Folder() / "G1000A24.123"));
  EXPECT_EQ(Files(), kListed - 1);
}

// The ATL and NRC files that the port writes count as recorded files too:
// one of them among the oldest stops the recordings, and both stay.
TEST_F(StorageCheckTest, TheOpenSideFilesStopTheRecordingsAndStay) {
  auto* io = Io();
  ASSERT_NE(io, nullptr);
  ASSERT_EQ(cfg::Set(cfg::nrc::path_name, "/Storage Disk/GNSS Raw Data/track.nrc"), CGNSSStatusOk);
  recordtest::BitSink sink;  // task 34: the file thread tells it of each open
  const uint32_t task = kRecordTaskId;
  ASSERT_EQ(io->PostControl(kStorageRequestAtlOpen, &task), -1);
  ASSERT_EQ(io->PostControl(kStorageRequestNrcOpen, &task), -1);
  // The file thread opens them in turn, each before its event.
  ASSERT_TRUE(sink.WaitFor(kStorageEventAtlOpened)) << "no ATL open event";
  ASSERT_TRUE(sink.WaitFor(kStorageEventNrcOpened)) << "no NRC open event";
  ASSERT_TRUE(io->IsSecondFileOpen() && io->IsThirdFileOpen());
  const std::string atl = io->AtlFileName();
  fs::last_write_time(Folder() / atl, fs::file_time_type::clock::now() - std::chrono::minutes(300));
  fs::last_write_time(Folder() / "track.nrc", fs::file_time_type::clock::now() - std::chrono::minutes(250));
  MakeFile("G____X24.100", 150);
  RunShort();
  EXPECT_TRUE(RunStoragePass(0));
  EXPECT_TRUE(fs::exists(Folder() / atl));
  EXPECT_TRUE(fs::exists(Folder() / "track.nrc"));
  EXPECT_FALSE(fs::exists(Folder() / "G____X24.100"));
  // The recordings were asked to stop (once for each side file the oldest
  // files' list holds).
  const std::vector<std::string> commands = portA_->Commands();
  ASSERT_GE(commands.size(), kStopCommands.size());
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 3), kStopCommands);
}

}  // namespace
