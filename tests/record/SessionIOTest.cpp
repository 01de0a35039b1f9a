// The session transport: open, close and close-and-reopen with their event
// bits and the D twin, in both writing modes; the target change refused
// while a file is open; moves, copies and removals of patterns and their D
// twins; the sleep request; memory full and a short write.
#include "record/SessionIO.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigKeys.h"
#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "tests/record/RecordTestSupport.h"

namespace {

namespace fs = std::filesystem;
using recordtest::BitSink;

CGNSSSessionOpenRequest OpenRequest(const char* name) {
  CGNSSSessionOpenRequest request;
  std::snprintf(request.name, sizeof request.name, "%s", name);
  request.openFlags = CGNSSFile::kWrite | CGNSSFile::kOpenAlways;
  request.taskId = BitSink::kId;
  return request;
}

class SessionIOTest : public recordtest::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    platform::ClockSetSpeed(10.0);
    SetRecordingMemory(0);
    internal_ = recordtest::MakeVolume(kVolumeInternal);
    ASSERT_EQ(internal_->Mount(), CGNSSStatusOk);
    ASSERT_EQ(internal_->CreateDirectory(), CGNSSStatusOk);
    sink_ = std::make_unique<BitSink>();
  }
  void TearDown() override {
    io_.Close();
    sink_.reset();
    internal_.reset();
    StorageFixture::TearDown();
  }
  void Install(uint8_t quad = 0) {
    CGNSSSessionPortConfig settings;
    settings.quadBufferMode = quad;
    ASSERT_EQ(io_.Install(settings), CGNSSStatusOk);
    ASSERT_EQ(io_.QuadBufferMode(), quad != 0);
  }
  void Post(uint32_t code, const void* payload) { ASSERT_EQ(io_.PostControl(code, payload), -1); }
  bool Request(uint32_t code, const void* payload, uint32_t bit) {
    return io_.PostControl(code, payload) == -1 && sink_->WaitFor(bit);
  }
  // Waits up to 10 s for a trace line.
  [[nodiscard]] static bool WaitForTrace(const std::string& part) {
    return recordtest::WaitUntil([&part] { return Traced(part); });
  }
  std::string Root() const { return m_root.Host("/Storage Disk/GNSS Raw Data"); }
  std::string Content(const std::string& relative) const {
    std::ifstream in(Root() + "/" + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void Make(const std::string& relative, const std::string& content) const {
    fs::create_directories(fs::path(Root() + "/" + relative).parent_path());
    std::ofstream(Root() + "/" + relative, std::ios::binary) << content;
  }
  bool Exists(const std::string& relative) const { return fs::exists(Root() + "/" + relative); }
  std::string Fill(int count, char base) {
    std::string written;
    for (int i = 0; i < count; ++i) {
      const std::string piece(static_cast<size_t>(100 + 157 * i), static_cast<char>(base + i % 20));
      EXPECT_EQ(io_.Write(piece.data(), static_cast<uint32_t>(piece.size()), 0, 0), static_cast<int32_t>(piece.size()));
      written += piece;
    }
    return written;
  }
  static size_t Count(uint32_t alarm) {
    size_t n = 0;
    for (const auto& a : Alarms()) n += a.first == alarm ? 1 : 0;
    return n;
  }

  std::unique_ptr<CGNSSMassStorage> internal_;
  CGNSSStreamIOSession io_;
  std::unique_ptr<BitSink> sink_;
};

// Open, close and reopen: bits 15, 17 and 29 (with state byte 2) then 15;
// every byte in the file it was written to, the D twin beside it.
TEST_F(SessionIOTest, OpenCloseAndReopenAsBits) {
  for (const uint8_t quad : {0, 1}) {
    SCOPED_TRACE(quad != 0 ? "quad buffers" : "mails");
    Install(quad);
    const uint32_t taskId = BitSink::kId;
    EXPECT_EQ(io_.Write("x", 1, 0, 0), -1);  // no file
    const CGNSSSessionOpenRequest first = OpenRequest("S0001.KEL");
    ASSERT_TRUE(Request(kSessionRequestOpen, &first, kSessionEventOpened));
    EXPECT_TRUE(io_.IsMainFileOpen());
    EXPECT_EQ(io_.SessionFileName(), "S0001.KEL");
    EXPECT_EQ(io_.WriteAux("d", 1, 0, 0), -1);  // no D file without its switch
    const std::string one = Fill(20, 'a');
    io_.SetDFile(true);
    const CGNSSSessionOpenRequest second = OpenRequest("S0002.KEL");
    ASSERT_TRUE(Request(kSessionRequestReopen, &second, kSessionEventReopened));
    EXPECT_EQ(io_.SessionState(), kSessionStateReopenClosed);
    // The reopen's open follows its bit 29 (both may come in one wake-up).
    ASSERT_TRUE(recordtest::WaitUntil([this] { return io_.DFileOpen() && io_.SessionFileName() == "S0002.KEL"; }));
    EXPECT_EQ(io_.CountTargetFiles(kVolumeInternal), 2u);
    EXPECT_EQ(io_.CountTargetFiles(kVolumeUsb), 0u);
    const std::string two = Fill(20, 'A');
    ASSERT_EQ(io_.WriteAux("twin", 4, 0, 0), 4);
    ASSERT_TRUE(Request(kSessionRequestClose, &taskId, kSessionEventClosed));
    EXPECT_FALSE(io_.IsMainFileOpen());
    EXPECT_FALSE(io_.DFileOpen());
    EXPECT_EQ(io_.Write("x", 1, 0, 0), -1);
    EXPECT_EQ(Content("S0001.KEL"), one);
    EXPECT_EQ(Content("S0002.KEL"), two);
    EXPECT_EQ(Content("D0002.KEL"), "twin");
    // A name that leaves the folder, or no volume: bit 14.
    const CGNSSSessionOpenRequest bad = OpenRequest("../x.KEL");
    ASSERT_TRUE(Request(kSessionRequestOpen, &bad, kSessionEventOpenFailed));
    io_.SetDFile(false);
    io_.Close();
    for (const char* name : {"S0001.KEL", "S0002.KEL", "D0002.KEL"}) fs::remove(Root() + "/" + name);
  }
  // A closed port refuses everything.
  EXPECT_EQ(io_.PostControl(kSessionRequestClose, nullptr), -1);
  EXPECT_EQ(io_.Write("x", 1, 0, 0), -1);
  Install();
  EXPECT_EQ(io_.PostControl(42, nullptr), static_cast<int32_t>(CGNSSStatusFailed));
}

TEST_F(SessionIOTest, TheTargetChangesOnlyWhileNoFileIsOpen) {
  Install();
  CGNSSSessionPortConfig usb;
  usb.words[5] = 1;
  EXPECT_EQ(io_.UpdateTarget(usb), CGNSSStatusFailed);  // no USB volume yet
  Insert(kMountUsbStorage);
  auto stick = recordtest::MakeVolume(kVolumeUsb);
  const CGNSSSessionOpenRequest open = OpenRequest("S0001.KEL");
  ASSERT_TRUE(Request(kSessionRequestOpen, &open, kSessionEventOpened));
  EXPECT_EQ(io_.UpdateTarget(usb), CGNSSStatusFailed);
  EXPECT_TRUE(Traced("WARNING UpdatePort Target change BUT Session in progress"));
  EXPECT_EQ(io_.GetTargetType(), static_cast<uint32_t>(kVolumeInternal));
  EXPECT_EQ(io_.UpdateTarget(CGNSSSessionPortConfig{}), CGNSSStatusOk);  // the same target
  const uint32_t taskId = BitSink::kId;
  ASSERT_TRUE(Request(kSessionRequestClose, &taskId, kSessionEventClosed));
  EXPECT_EQ(io_.UpdateTarget(usb), CGNSSStatusOk);
  EXPECT_EQ(io_.GetTargetType(), static_cast<uint32_t>(kVolumeUsb));
  EXPECT_EQ(io_.Volume(), stick.get());
  io_.Close();
}

// Removals, moves and copies of a pattern take its D twin along; whole
// folders go to the destination and back.
TEST_F(SessionIOTest, PatternsAndTheirDTwinsMoveCopyAndGo) {
  Install();
  for (const char* name : {"G001.KEL", "D001.KEL", "G002.KEL", "D002.KEL", "x.txt"}) Make(name, name);
  char remove[15] = "G002.KEL";
  Post(kSessionRequestRemove, remove);
  ASSERT_TRUE(WaitForTrace("RemoveKELPFile end"));
  EXPECT_TRUE(Traced("RemoveKELPFile *G002.KEL from /Storage Disk/GNSS Raw Data"));
  EXPECT_FALSE(Exists("G002.KEL"));
  EXPECT_FALSE(Exists("D002.KEL"));
  EXPECT_TRUE(Exists("G001.KEL"));

  CGNSSSessionMoveRequest copy;
  std::snprintf(copy.source, sizeof copy.source, "G001.KEL");
  std::snprintf(copy.destination, sizeof copy.destination, "copies");
  copy.copy = 1;
  fs::create_directories(Root() + "/copies");
  Post(kSessionRequestMovePattern, &copy);
  ASSERT_TRUE(WaitForTrace("CopyMoveKELPFilesToDestinationFolder end"));
  EXPECT_EQ(Content("copies/G001.KEL"), "G001.KEL");
  EXPECT_EQ(Content("copies/D001.KEL"), "D001.KEL");
  EXPECT_TRUE(Exists("G001.KEL") && Exists("D001.KEL"));

  // A whole folder to the destination and back into the volume's folder.
  CGNSSSessionMoveRequest all;
  std::snprintf(all.source, sizeof all.source, "copies");
  std::snprintf(all.destination, sizeof all.destination, "vd_tp");
  fs::create_directories(Root() + "/vd_tp");
  Post(kSessionRequestToDestination, &all);
  ASSERT_TRUE(WaitForTrace("MoveFilesToDestinationFolder end"));
  EXPECT_EQ(Content("vd_tp/G001.KEL"), "G001.KEL");
  EXPECT_FALSE(Exists("copies/G001.KEL"));
  fs::remove(Root() + "/G001.KEL");
  fs::remove(Root() + "/D001.KEL");
  CGNSSSessionOriginalRequest back;
  std::snprintf(back.folder, sizeof back.folder, "vd_tp");
  Post(kSessionRequestToOriginal, &back);
  ASSERT_TRUE(WaitForTrace("MoveFilesToOriginalFolder end"));
  EXPECT_EQ(Content("G001.KEL"), "G001.KEL");
  EXPECT_EQ(Content("D001.KEL"), "D001.KEL");
  EXPECT_FALSE(Exists("vd_tp/G001.KEL"));

  // Names that leave the volume are not acted on.
  std::snprintf(all.source, sizeof all.source, "..");
  Post(kSessionRequestToDestination, &all);
  char outside[15] = "../x.txt";
  Post(kSessionRequestRemove, outside);
  char marker[15] = "Z*.KEL";
  Post(kSessionRequestRemove, marker);  // behind them: the thread has handled both
  ASSERT_TRUE(WaitForTrace("RemoveKELPFile *Z*.KEL from"));
  EXPECT_TRUE(Exists("x.txt"));

  // The USB stick as destination, absent: alarm 21.
  ASSERT_EQ(cfg::Set(cfg::ses_par::memory_to_move, 2), CGNSSStatusOk);
  const size_t before = Count(CGNSSAlarmUsbRemoved);
  Post(kSessionRequestToDestination, &copy);
  ASSERT_TRUE(recordtest::WaitUntil([before] { return Count(CGNSSAlarmUsbRemoved) != before; }))
      << "no alarm for the absent stick";
  EXPECT_EQ(Count(CGNSSAlarmUsbRemoved), before + 1);
}

TEST_F(SessionIOTest, TheSleepRequestFeedsPowerOffWithoutAnswer) {
  recordtest::FakePort portA('A');  // checks "ACK wanted" 0
  Install();
  const uint8_t sleep = 1;
  Post(kSessionRequestSleep, &sleep);
  ASSERT_TRUE(recordtest::WaitUntil([&portA] { return !portA.Commands().empty(); })) << "nothing fed to port A";
  EXPECT_EQ(portA.Commands(), std::vector<std::string>{"$PQRVS,PWR,OFF\r\n"});
}

// Memory full from the bookkeeping and from a write the host cuts short:
// alarm 38 once with the volume, bit 18 at every full write, nothing
// written after it, the file at its last whole mail.
TEST_F(SessionIOTest, MemoryFullAndAShortWritePauseTheFile) {
  for (const bool shortWrite : {false, true}) {
    SCOPED_TRACE(shortWrite ? "short write" : "bookkeeping");
    const size_t fullBefore = Count(CGNSSAlarmMemoryFull);
    const size_t writeBefore = Count(CGNSSAlarmFileWrite);
    Install();
    const CGNSSSessionOpenRequest open = OpenRequest("S0001.KEL");
    ASSERT_TRUE(Request(kSessionRequestOpen, &open, kSessionEventOpened));
    const std::string mail(2048, 'm');
    ASSERT_EQ(io_.Write(mail.data(), 2048, 0, 0), 2048);
    ASSERT_TRUE(recordtest::WaitUntil([&] { return Content("S0001.KEL") == mail; }))
        << "the file holds " << Content("S0001.KEL").size() << " bytes, not the mail's 2048";
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    if (shortWrite) {
      rlimit limited = saved;
      limited.rlim_cur = 2048 + 1000;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    } else {
      internal_->ReserveSpace(internal_->GetFree() + 1.0);
    }
    ASSERT_EQ(io_.Write(mail.data(), 2048, 0, 0), 2048);
    const bool full = sink_->WaitFor(kSessionEventMemoryFull);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(full);
    EXPECT_TRUE(io_.WritingPaused());
    ASSERT_EQ(io_.Write("later", 5, 0, 0), 5);
    const uint32_t task = BitSink::kId;
    ASSERT_TRUE(Request(kSessionRequestClose, &task, kSessionEventClosed));
    EXPECT_EQ(Count(CGNSSAlarmMemoryFull), fullBefore + 1);
    EXPECT_EQ(Count(CGNSSAlarmFileWrite), writeBefore + (shortWrite ? 1u : 0u));
    EXPECT_EQ(Content("S0001.KEL"), shortWrite ? mail : mail + mail);
    io_.Close();
    fs::remove(Root() + "/S0001.KEL");
    internal_->UpdateFreeSpace();
  }
}

}  // namespace

namespace {

// The running session of a table: only with sessions on, and only a valid,
// running current entry.
TEST_F(SessionIOTest, TheRunningSessionIndexNeedsSessionsOnAndARunningCurrentEntry) {
  CGNSSSessionEntry entries[3];
  entries[1].valid = 1;
  entries[1].state = kSessionStateRunning;
  entries[2].valid = 1;
  entries[2].state = 2;
  struct Row {
    char sessions;
    uint32_t current;
    int32_t index;
  };
  for (const Row row : {Row{'N', 1, -1}, Row{'Y', 1, 1}, Row{'Y', 0, -1}, Row{'Y', 2, -1}, Row{'Y', 3, -1}}) {
    SCOPED_TRACE(std::string(1, row.sessions) + std::to_string(row.current));
    ASSERT_EQ(cfg::Set(cfg::ses_par::use, row.sessions), CGNSSStatusOk);
    EXPECT_EQ(GetRunningSessionIndex(CGNSSSessionTable{entries, 3, row.current}), row.index);
  }
  EXPECT_EQ(GetRunningSessionIndex(CGNSSSessionTable{}), -1);
}

}  // namespace
