// The recording task's start: media, volume 1 and the log volume, the media
// events afterwards, and a stop at any point.
#include "record/RecordTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
#include <memory>
#include <mutex>
#include <thread>

#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "platform/Clock.h"
#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "record/FileCopies.h"
#include "record/StorageManager.h"
#include "record/SessionIO.h"
#include "runtime/MailBox.h"
#include "tests/record/RecordTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

using recordtest::LinePort;
using recordtest::MakeVolume;

std::atomic<int> g_readyCalls{0};
// The epoch ticks the task has examined while recording (it asks for the
// record interval at each, once it has read the epoch's time).
std::atomic<int> g_epochTicks{0};

class RecordTaskTest : public recordtest::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    g_readyCalls = 0;
    RecordTaskHooks hooks;
    hooks.logVolumeReady = [] { g_readyCalls.fetch_add(1); };
    hooks.recordInterval = [] {
      g_epochTicks.fetch_add(1);
      return 1.0;
    };
    SetRecordTaskHooks(hooks);
  }
  void TearDown() override {
    SetRecordTaskHooks(RecordTaskHooks{});
    StorageFixture::TearDown();
  }

  // Waits up to 10 s for the condition.
  template <typename Condition>
  [[nodiscard]] static bool WaitFor(Condition condition) {
    return testsupport::WaitUntil(condition, std::chrono::seconds(10), std::chrono::milliseconds(2));
  }

  // Stops the task and waits for its end up to 20 s of real time, whatever the clock's speed.
  static void Stop(cTask& task) {
    ASSERT_EQ(task.Signal(CGNSSEventStop), CGNSSStatusOk);
    ASSERT_NE(task.WaitForEnd(kerneltest::LongWaitMs()), 0u);
  }
};

TEST_F(RecordTaskTest, TheStartMakesTheLogVolumeReady) {
  auto internal = MakeVolume(kVolumeInternal);
  char path[260] = {};
  EXPECT_FALSE(LogVolumeReadyPath(path, sizeof path));
  {
    cTask_record task;
    ASSERT_EQ(task.Start(), CGNSSStatusOk);
    ASSERT_TRUE(WaitFor([] { return g_readyCalls.load() == 1; }));
    EXPECT_TRUE(Traced("Load Drive mass storage done"));
    // The log volume is a second record of the raw-data folder, which now exists.
    ASSERT_TRUE(LogVolumeReadyPath(path, sizeof path));
    EXPECT_STREQ(path, "/Storage Disk/GNSS Raw Data");
    EXPECT_FALSE(LogVolumeReadyPath(path, 10));  // does not fit
    EXPECT_TRUE(std::filesystem::is_directory(m_root.Host("/Storage Disk/GNSS Raw Data")));
    CGNSSMassStorage* log = GetMassStorage(kVolumeLog);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->GetMountRoot(), "/Storage Disk");
    EXPECT_EQ(log->GetFileSystem(), "vfat");
    EXPECT_TRUE(log->IsMounted());
    EXPECT_TRUE(internal->IsMounted());
    const double free = log->GetFree();
    EXPECT_EQ(LogVolumeReserveSpace(100), CGNSSStatusOk);
    EXPECT_EQ(log->GetFree(), free - 100.0);

    // A card inserted later is mounted by the task.
    Insert(kMountStorageCard);
    auto card = MakeVolume(kVolumeSdCard);
    EXPECT_EQ(GetSdCardManager()->OwnerTask(), kRecordTaskId);
    DispatchStorageMessage(CGNSSMsgSdCardInserted);
    EXPECT_TRUE(WaitFor([&] { return card->IsMounted(); }));
    Stop(task);
  }
  EXPECT_FALSE(LogVolumeReadyPath(path, sizeof path));
  EXPECT_EQ(LogVolumeReserveSpace(1), CGNSSStatusFailed);
  EXPECT_EQ(GetMassStorage(kVolumeLog), nullptr);
  EXPECT_EQ(g_readyCalls.load(), 1);
}

TEST_F(RecordTaskTest, AStopDuringTheSettlingWaitEndsTheTask) {
  platform::ClockSetSpeed(1.0);
  cTask_record task;
  ASSERT_EQ(task.Start(), CGNSSStatusOk);
  const auto start = std::chrono::steady_clock::now();
  Stop(task);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kRecordStartWaitMs / 2000));
  EXPECT_EQ(g_readyCalls.load(), 0);
  EXPECT_EQ(GetMassStorage(kVolumeLog), nullptr);
}

// Raw recording through the real transport of port M: the record state
// letter, the epoch tick and the duration's splits, read from the files in
// the raw-data folder.
class RecordingTaskTest : public RecordTaskTest {
 protected:
  void SetUp() override {
    RecordTaskTest::SetUp();
    SetRecordingMemory(0);
    CreateTimeReference();
    RegisterMassStorageTransport();
    port_ = std::make_unique<CGNSSStream>('M', CGNSSStream::kPortBufferSize);
    ASSERT_EQ(port_->Open(MassStoragePortSettings('M')), CGNSSStatusOk);
    task_ = std::make_unique<cTask_record>();
    ASSERT_EQ(task_->Start(), CGNSSStatusOk);
    ASSERT_TRUE(WaitFor([] { return g_readyCalls.load() == 1; }));
  }
  void TearDown() override {
    if (task_) Stop(*task_);
    task_.reset();
    if (port_) port_->Close();
    port_.reset();
    DestroyTimeReference();
    SetRecordStateLetter('N');
    RecordTaskTest::TearDown();
  }

  CGNSSStreamIOMassStorage* Io() const {
    return dynamic_cast<CGNSSStreamIOMassStorage*>(port_->Transport().get());
  }
  // The raw files, in the order of their names (of their opening, within a day).
  std::vector<std::filesystem::path> RawFilePaths() const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(m_root.Host("/Storage Disk/GNSS Raw Data"), ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().starts_with("G____")) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }
  static std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  size_t RawFiles() const {
    size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(m_root.Host("/Storage Disk/GNSS Raw Data"), ec), end;
         !ec && it != end; it.increment(ec)) {
      n += it->path().filename().string().starts_with("G____") ? 1 : 0;
    }
    return n;
  }
  // As REC does: 'Y' and 'N' are stored too, and the letter is the user's,
  // which a task still starting up keeps instead of the stored one.
  void Rec(char letter) {
    const std::unique_lock<std::mutex> lock = LockRecordingSwitches();
    if (letter == 'Y' || letter == 'N') {
      ASSERT_EQ(cfg::Set(cfg::recordState::state, letter), CGNSSStatusOk);
    }
    SetRecordStateLetterOfUser(letter);
    ASSERT_EQ(task_->Signal(kRecordEventSwitch), CGNSSStatusOk);
  }
  // One PVT epoch stored, and the task's handling of its tick awaited.
  // An epoch of the recording, and the task's tick on it: the next epoch's
  // time is stored only once the task has read this one's, as a board's
  // epochs a second apart find it.
  void Epoch(double secondsOfWeek) {
    const int before = g_epochTicks.load();
    NoteRecordEpoch(secondsOfWeek);
    ASSERT_TRUE(WaitFor([before] { return g_epochTicks.load() != before; })) << secondsOfWeek;
  }

  std::unique_ptr<CGNSSStream> port_;
  std::unique_ptr<cTask_record> task_;
};

// 'R' and 'Y' start a recording, 'S' and 'N' stop it; a second start while
// recording opens nothing more.
TEST_F(RecordingTaskTest, TheRecordLetterStartsAndStops) {
  struct Row {
    char start;
    char stop;
  };
  size_t files = 0;
  for (const Row row : {Row{'Y', 'S'}, Row{'R', 'N'}, Row{'Y', 'N'}, Row{'R', 'S'}}) {
    SCOPED_TRACE(std::string(1, row.start) + row.stop);
    Rec(row.start);
    ASSERT_TRUE(WaitFor([this] { return Io()->IsMainFileOpen(); }));
    Rec(row.start);
    ASSERT_TRUE(WaitFor([this] { return task_->Recording(); }));
    Rec(row.stop);
    ASSERT_TRUE(WaitFor([this] { return !Io()->IsMainFileOpen() && !task_->Recording() && !task_->Opening(); }));
    EXPECT_EQ(RawFiles(), ++files);
  }
}

// A REC given while a file opens or closes waits for the result and is then
// acted on: the user's last word wins. The clock runs at real speed, so that
// the close's settling wait leaves the time to give it.
TEST_F(RecordingTaskTest, ARecGivenDuringAnOpenOrACloseIsActedOnAfterwards) {
  platform::ClockSetSpeed(1.0);
  const auto idle = [this] { return !task_->Recording() && !task_->Opening() && !Io()->IsMainFileOpen(); };
  const auto recording = [this] { return task_->Recording() && !task_->Opening() && Io()->IsMainFileOpen(); };
  Rec('Y');
  ASSERT_TRUE(WaitFor(recording));
  // N, then Y while the close is in flight: a new file records.
  Rec('N');
  ASSERT_TRUE(WaitFor([this] { return task_->Opening(); }));
  Rec('Y');
  ASSERT_TRUE(WaitFor([&] { return RawFiles() == 2 && recording(); }));
  // Y given during the open of a file, then N: nothing records afterwards.
  Rec('N');
  ASSERT_TRUE(WaitFor(idle));
  Rec('Y');
  ASSERT_TRUE(WaitFor([this] { return task_->Opening() || task_->Recording(); }));
  Rec('N');
  ASSERT_TRUE(WaitFor([&] { return RawFiles() == 3 && idle(); }));
  // The task handles its signals one pass at a time: once a later signal's
  // trace shows, the pass that ended the recording is over, and it started
  // nothing more (a start would show as an open at once).
  EXPECT_FALSE(Traced("CGNSSEventSessionOpenError"));
  ASSERT_EQ(task_->Signal(kSessionEventOpenFailed), CGNSSStatusOk);
  ASSERT_TRUE(WaitFor([] { return Traced("CGNSSEventSessionOpenError"); }));
  EXPECT_TRUE(idle());
  EXPECT_EQ(RawFiles(), 3u);
}

// A stop and then a start given before the task's next pass (REC,S and
// REC,Y back to back) close the file and open the next, as when the task
// takes them one by one: the stop's ACK is not lost to the start.
TEST_F(RecordingTaskTest, AStopAndAStartTakenInOnePassCloseTheFileAndOpenTheNext) {
  const auto recording = [this] { return task_->Recording() && !task_->Opening() && Io()->IsMainFileOpen(); };
  Rec('Y');
  ASSERT_TRUE(WaitFor(recording));
  for (const char stop : {'S', 'N'}) {
    SCOPED_TRACE(std::string(1, stop));
    const size_t before = RawFiles();
    {
      const std::unique_lock<std::mutex> lock = LockRecordingSwitches();
      SetRecordStateLetterOfUser(stop);
      ASSERT_EQ(cfg::Set(cfg::recordState::state, 'Y'), CGNSSStatusOk);
      SetRecordStateLetterOfUser('Y');
    }
    ASSERT_EQ(task_->Signal(kRecordEventSwitch), CGNSSStatusOk);
    EXPECT_TRUE(WaitFor([&] { return RawFiles() == before + 1 && recording(); })) << RawFiles();
  }
}

// A REC given before the recording task has started (tq5's ports answer
// first) stands: the task's start keeps the user's letter instead of the
// stored one. 'R' is not stored, so the stored 'N' would undo it.
TEST_F(RecordingTaskTest, ARecGivenBeforeTheTaskStartsStands) {
  Stop(*task_);
  task_.reset();
  {
    const std::unique_lock<std::mutex> lock = LockRecordingSwitches();
    SetRecordStateLetterOfUser('R');
  }
  g_readyCalls = 0;
  task_ = std::make_unique<cTask_record>();
  ASSERT_EQ(task_->Start(), CGNSSStatusOk);
  ASSERT_TRUE(WaitFor([this] { return task_->Recording() && Io()->IsMainFileOpen(); }));
  EXPECT_EQ(RecordStateLetter(), 'R');
  EXPECT_EQ(RawFiles(), 1u);
}

// Event 1 toggles the letter (Y->S, S->R) and stops a recording or starts one.
TEST_F(RecordingTaskTest, TheToggleStopsARecordingAndStartsTheNext) {
  Rec('Y');
  ASSERT_TRUE(WaitFor([this] { return task_->Recording() && !task_->Opening(); }));
  ASSERT_EQ(task_->Signal(kRecordEventToggle), CGNSSStatusOk);
  ASSERT_TRUE(WaitFor([this] { return !task_->Recording() && !task_->Opening() && !Io()->IsMainFileOpen(); }));
  EXPECT_EQ(RecordStateLetter(), 'S');
  ASSERT_EQ(task_->Signal(kRecordEventToggle), CGNSSStatusOk);
  ASSERT_TRUE(WaitFor([this] { return task_->Recording() && Io()->IsMainFileOpen(); }));
  EXPECT_EQ(RecordStateLetter(), 'R');
  EXPECT_EQ(RawFiles(), 2u);
}

// DRD 60 from 10:17:00: the file is reopened at the next whole hour of the
// GNSS week and then every 3,600 s, whatever the service clock said when the
// file opened before the first epoch (the start is the first epoch's).
TEST_F(RecordingTaskTest, TheDurationSplitsOnWholeHoursOfTheWeek) {
  ASSERT_EQ(cfg::Set(cfg::DRDuration::duration, 60), CGNSSStatusOk);
  // Days away from the service clock's own seconds of week.
  const double day = std::fmod(std::floor(CGNSSTime::Now().m_seconds / 86400.0) + 3.0, 7.0) * 86400.0;
  const double start = day + 10 * 3600 + 17 * 60 + 0.9;
  Rec('Y');
  ASSERT_TRUE(WaitFor([this] { return task_->Recording(); }));
  struct Row {
    double epoch;  // seconds after 10:17:00.9
    size_t files;  // raw files after it
  };
  for (const Row row : {Row{0, 1}, Row{1, 1}, Row{60, 1}, Row{2578.5, 1}, Row{2579, 2}, Row{2580, 2},
                        Row{2579 + 1800, 2}, Row{2579 + 3599, 2}, Row{2579 + 3600, 3}}) {
    SCOPED_TRACE(row.epoch);
    Epoch(start + row.epoch);
    ASSERT_TRUE(WaitFor([this, &row] { return RawFiles() == row.files && task_->Recording() && !task_->Opening(); }));
  }
  EXPECT_EQ(RawFiles(), 3u);
}

// Ticks merged while the task was held: the split time 300,000 s falls
// between two ticks, none of them on it, and the file is split at the tick
// after it, once. A recording switched off and on counts from its own start,
// never from a tick of the run before.
TEST_F(RecordingTaskTest, ASplitTimeBetweenMergedTicksSplitsOnceAndARestartCountsFromItsStart) {
  ASSERT_EQ(cfg::Set(cfg::DRDuration::duration, 5), CGNSSStatusOk);
  Rec('Y');
  ASSERT_TRUE(WaitFor([this] { return task_->Recording() && !task_->Opening(); }));
  Epoch(299999.4);
  EXPECT_EQ(RawFiles(), 1u);
  Epoch(300000.3);  // the tick of 300,000.0 was merged into this one
  ASSERT_TRUE(WaitFor([this] { return RawFiles() == 2 && task_->Recording() && !task_->Opening(); }));
  Epoch(300001.3);
  Epoch(300400.3);  // a gap of more than the duration: the next file is not split at once again
  ASSERT_TRUE(WaitFor([this] { return RawFiles() == 3 && task_->Recording() && !task_->Opening(); }));
  Epoch(300400.4);
  Epoch(300401.3);
  EXPECT_EQ(RawFiles(), 3u);

  // Off before the next split time, on again after it: the new file starts
  // at the epoch then stored, and the split time passed while off is not its own.
  Epoch(300598.9);
  Rec('S');
  ASSERT_TRUE(WaitFor([this] { return !task_->Recording() && !task_->Opening(); }));
  NoteRecordEpoch(300601.9);
  Rec('Y');
  ASSERT_TRUE(WaitFor([this] { return task_->Recording() && !task_->Opening(); }));
  EXPECT_EQ(RawFiles(), 4u);
  Epoch(300602.9);
  Epoch(300603.9);
  EXPECT_EQ(RawFiles(), 4u);
  EXPECT_TRUE(task_->Recording());
}

// A ring of one minute: the epoch tick marks the switch due once the minute
// has passed since the ring's open, the next data go into a new file, and
// the stop converts the ring into one raw file holding both periods.
TEST_F(RecordingTaskTest, ARingRotatesAfterItsPeriodAndTheStopConvertsIt) {
  platform::ClockSetSpeed(1.0);
  // The ring is set before the task starts, as in the service: a task still
  // starting could otherwise take the stored 'Y' before it sees the ring.
  Stop(*task_);
  task_.reset();
  ASSERT_EQ(cfg::Set(cfg::ring_file::duration, 1), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::ring_file::state, 'Y'), CGNSSStatusOk);
  task_ = std::make_unique<cTask_record>();
  ASSERT_EQ(task_->Start(), CGNSSStatusOk);
  Rec('Y');
  ASSERT_TRUE(WaitFor([this] { return task_->Recording(); }));
  EXPECT_EQ(Io()->RawFileName(), "GRing.current");
  ASSERT_EQ(Io()->Write("first period,", 13, 0, 0), 13);
  Epoch(100.0);
  EXPECT_EQ(Io()->Volume()->RingSwitchDue(), 0u);
  platform::ClockAdvance(60000);
  Epoch(101.0);
  ASSERT_TRUE(WaitFor([this] { return Io()->Volume()->RingSwitchDue() == 1; }));
  ASSERT_EQ(Io()->Write("second", 6, 0, 0), 6);
  ASSERT_TRUE(WaitFor([this] { return Io()->RingRotations() == 1; }));
  EXPECT_TRUE(std::filesystem::exists(m_root.Host("/Storage Disk/GNSS Raw Data/GRing.last")));
  Rec('S');
  ASSERT_TRUE(WaitFor([this] { return !task_->Recording() && !task_->Opening(); }));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_root.Host("/Storage Disk/GNSS Raw Data"))) {
    if (entry.path().extension() != ".log") names.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
  EXPECT_TRUE(names[0].starts_with("G____A")) << names[0];
  std::ifstream in(m_root.Host("/Storage Disk/GNSS Raw Data/" + names[0]), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first period,second");
}

// Ring files left by a recording that did not end are converted when the
// task starts, before anything records.
TEST_F(RecordingTaskTest, LeftoverRingFilesBecomeARawFileAtTheStart) {
  Stop(*task_);
  task_.reset();
  // The stopped task's own start asked for a conversion, which could still
  // be waiting for the file thread: it ends with the port's transport, so
  // that it does not take the ring files while they are written.
  port_->Close();
  port_ = std::make_unique<CGNSSStream>('M', CGNSSStream::kPortBufferSize);
  ASSERT_EQ(port_->Open(MassStoragePortSettings('M')), CGNSSStatusOk);
  const std::string folder = m_root.Host("/Storage Disk/GNSS Raw Data");
  std::ofstream(folder + "/GRing.last", std::ios::binary) << "last,";
  std::ofstream(folder + "/GRing.current", std::ios::binary) << "current";
  task_ = std::make_unique<cTask_record>();
  ASSERT_EQ(task_->Start(), CGNSSStatusOk);
  // The conversion removes ".last" and then ".current".
  ASSERT_TRUE(WaitFor([this, &folder] {
    return RawFiles() == 1 && !std::filesystem::exists(folder + "/GRing.last") &&
           !std::filesystem::exists(folder + "/GRing.current");
  }));
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("G____")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "last,current");
  }
}

// The mails of a code waiting in a mailbox, taken off it.
// The mails of `code` taken from the box. Mail 4 is answered as the Gnssout
// task does: one that asks for a split places its point first, then the
// station blocks (`blocks`) are written.
size_t TakeMails(cMailBox& box, uint32_t code, const std::function<void()>& blocks = {}) {
  size_t n = 0;
  auto mail = std::make_unique<CGNSSMail>();
  while (box.Receive(*mail, 0) == CGNSSStatusOk) {
    if (mail->code != code) continue;
    ++n;
    if (code != 4) continue;
    if (mail->param == kStationBlocksAtSplit && !PlaceRecordSplitForStationBlocks()) continue;
    if (blocks) blocks();
  }
  return n;
}

// Every new file, the DRD split's second one too, gets the station blocks
// (mail 4 to the Gnssout task's mailbox 13); a report asked for by a record
// request reaches the ports that asked for file reports once, after the open.
TEST_F(RecordingTaskTest, ASplitsFileGetsTheStationBlocksAndTheAskedReportComesOnce) {
  cMailBox gnssOut(13, 16, 20, "gnssout", 0);
  LinePort portB('B');
  LinePort portC('C');
  AskFileReports('B', true);
  ASSERT_EQ(cfg::Set(cfg::DRDuration::duration, 5), CGNSSStatusOk);
  // The request and the start reach the task's loop in this order (a stored
  // 'Y' could start the recording from the task's start-up instead, and the
  // request, taken after the open, would then move the recording).
  ASSERT_EQ(task_->Signal(kRecordEventRequest), CGNSSStatusOk);
  ASSERT_EQ(task_->Signal(kRecordEventToggle), CGNSSStatusOk);
  ASSERT_TRUE(WaitFor([this] { return task_->Recording(); }));
  size_t mails = 0;
  ASSERT_TRUE(WaitFor([&] { return (mails += TakeMails(gnssOut, 4)) == 1; }));
  ASSERT_TRUE(WaitFor([&] { return !portB.Commands().empty(); }));
  EXPECT_EQ(portB.Commands(), std::vector<std::string>{"$PQRVQ,FIL,CUR\r\n"});
  EXPECT_TRUE(portC.Commands().empty());
  // 299,999 s of the week is no multiple of 5 minutes, 300,000 s is.
  Epoch(299998.9);
  Epoch(299999.9);
  ASSERT_TRUE(WaitFor([&] {
    mails += TakeMails(gnssOut, 4);
    return RawFiles() == 2 && task_->Recording() && !task_->Opening();
  }));
  // At least two: a third would be a fault of its own, shown as such.
  ASSERT_TRUE(WaitFor([&] { return (mails += TakeMails(gnssOut, 4)) >= 2; }));
  EXPECT_EQ(mails, 2u);
  EXPECT_EQ(portB.Commands().size(), 1u);
  AskFileReports('B', false);
}

// A split that the epoch tick finds due (no epoch's writer placed its point):
// the next file begins with the station blocks, even when their writer (the
// Gnssout task) writes the next epoch's bytes before it takes the recording
// task's mail, and gets them once; the file before keeps every byte written
// ahead of them.
TEST_F(RecordingTaskTest, ASplitsNextFileBeginsWithTheStationBlocksThoughTheirWriterWroteOnBeforeTheMail) {
  // The split's handshake between the write and the file thread gives up
  // after 30 s of service time (a stuck thread's fallback, splitting as
  // written): the fixture's clock would make that 30 ms of real time, which
  // a loaded machine overruns. The order of the bytes is this test's
  // subject, so the clock runs at a pace that leaves the bounds seconds.
  platform::ClockSetSpeed(5.0);
  cMailBox gnssOut(13, 16, 20, "gnssout", 0);
  const std::string blocks = "<station blocks>";
  const auto write = [this](const std::string& bytes) {
    EXPECT_EQ(Io()->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 0), static_cast<int32_t>(bytes.size()))
        << bytes;
  };
  // As their writer does: a new file is begun with them.
  const auto writeBlocks = [&] {
    const uint32_t file = BeginRecordFile('M');
    write(blocks);
    EndRecordFileBegin('M', file);
  };
  ASSERT_EQ(cfg::Set(cfg::DRDuration::duration, 5), CGNSSStatusOk);
  Rec('Y');
  ASSERT_TRUE(WaitFor([this] { return task_->Recording() && !task_->Opening(); }));
  ASSERT_TRUE(WaitFor([&] { return TakeMails(gnssOut, 4, writeBlocks) == 1; })) << "no station blocks at the open";
  write("<epoch 299999>");
  Epoch(299998.9);
  Epoch(299999.9);  // its tick is the one of 300,000 s, a whole five minutes
  // The writer is on the next epoch when the split is asked of it, or when the
  // next file is already open; it writes that epoch before the mail.
  ASSERT_TRUE(WaitFor([&] { return RawFilePaths().size() == 2 || gnssOut.FreeRecords() < gnssOut.Capacity(); }));
  write("<epoch 300000>");
  ASSERT_TRUE(WaitFor([&] { return TakeMails(gnssOut, 4, writeBlocks) == 1; })) << "no station blocks at the split";
  ASSERT_TRUE(WaitFor([this] { return RawFilePaths().size() == 2 && task_->Recording() && !task_->Opening(); }));
  write("<epoch 300001>");
  Rec('S');
  ASSERT_TRUE(WaitFor([this] { return !task_->Recording() && !task_->Opening(); }));
  EXPECT_EQ(TakeMails(gnssOut, 4), 0u) << "station blocks asked for twice";
  const std::vector<std::filesystem::path> files = RawFilePaths();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(ReadText(files[0]), blocks + "<epoch 299999><epoch 300000>");
  EXPECT_EQ(ReadText(files[1]), blocks + "<epoch 300001>") << "the second file does not begin with the station blocks";
}

// The copy results, the session errors and the configuration load.
TEST_F(RecordingTaskTest, CopyResultsSessionErrorsAndTheConfigurationLoad) {
  cMailBox frontEndBox(kFrontEndMailBox, 16, 20, "frontend", 0);
  kerneltest::ParkedTask frontEnd(kFrontEndTaskId);
  ASSERT_EQ(frontEnd.Start(), CGNSSStatusOk);
  LinePort portA('A');
  struct Row {
    uint32_t bit;
    uint32_t alarm;  // 0: none
    const char* trace;
    size_t mails;  // mails 65 to the front end
  };
  for (const Row row : {Row{kSessionEventOpenFailed, CGNSSAlarmSessionStart, "CGNSSEventSessionOpenError", 0},
                        Row{kSessionEventCloseFailed, CGNSSAlarmSessionStop, "CGNSSEventSessionCloseError", 0},
                        Row{kStorageEventCopyDone, 0, nullptr, 1},
                        Row{kStorageEventCopyFailed, CGNSSAlarmFileTransfer, nullptr, 1},
                        Row{kStorageEventCopyNoSpace, CGNSSAlarmUsbTransfer, nullptr, 1}}) {
    SCOPED_TRACE(row.bit);
    const size_t before = Alarms().size();
    ASSERT_EQ(task_->Signal(row.bit), CGNSSStatusOk);
    size_t mails = 0;
    if (row.mails != 0) {
      ASSERT_TRUE(WaitFor([&] { return (mails += TakeMails(frontEndBox, kFrontEndMailCopyDone)) == row.mails; }));
    }
    if (row.alarm != 0) {
      ASSERT_TRUE(WaitFor([&] { return Alarms().size() == before + 1; }));
      EXPECT_EQ(Alarms().back().first, row.alarm);
    }
    if (row.trace != nullptr) {
      EXPECT_TRUE(Traced(row.trace));
    }
    // The task handles its signals one pass at a time: once a later session
    // error's alarm shows, this row's pass is over, and the alarm next to it
    // is that one's alone (no alarm, no second mail came of the row).
    const size_t handled = before + (row.alarm != 0 ? 1 : 0);
    ASSERT_EQ(task_->Signal(kSessionEventOpenFailed), CGNSSStatusOk);
    ASSERT_TRUE(WaitFor([&] { return Alarms().size() > handled; }));
    EXPECT_EQ(Alarms().size(), handled + 1);
    EXPECT_EQ(Alarms()[handled].first, CGNSSAlarmSessionStart);
    EXPECT_EQ(TakeMails(frontEndBox, kFrontEndMailCopyDone), 0u);
  }
  ASSERT_EQ(task_->Signal(kRecordEventConfigLoad), CGNSSStatusOk);
  ASSERT_TRUE(WaitFor([&] { return !portA.Commands().empty(); }));
  EXPECT_EQ(portA.Commands(), std::vector<std::string>{"$PQRVS,PAR,LOD,2,\r\n"});
}

// The copy request: every file of port M's folder goes to the USB stick, a
// ring set as one raw-data file, its ".last" and ".ante" not as they are;
// the front end hears of the end.
TEST_F(RecordingTaskTest, TheCopyRequestCopiesTheRecordPortsFilesToTheUsbStick) {
  CGNSSMassStorage::SetCopyPauseMs(0);
  Insert(kMountUsbStorage);
  DispatchStorageMessage(CGNSSMsgUsbHostInserted);
  ASSERT_TRUE(WaitFor([] { return GetUsbManager()->IsPresent(); }));
  CGNSSStream portU('U', CGNSSStream::kPortBufferSize);
  ASSERT_EQ(portU.Open(MassStoragePortSettings('U')), CGNSSStatusOk);
  cMailBox frontEndBox(kFrontEndMailBox, 16, 20, "frontend", 0);
  kerneltest::ParkedTask frontEnd(kFrontEndTaskId);
  ASSERT_EQ(frontEnd.Start(), CGNSSStatusOk);
  // The task's start asked for a conversion of leftover ring files; a copy
  // asked afterwards ends behind it, so the ring set is laid down once that
  // conversion cannot take it half written.
  ASSERT_EQ(task_->Signal(kRecordEventCopy), CGNSSStatusOk);
  ASSERT_TRUE(WaitFor([&] { return TakeMails(frontEndBox, kFrontEndMailCopyDone) == 1; }));
  m_root.Put("/Storage Disk/GNSS Raw Data/G____A24.123", "raw");
  m_root.Put("/Storage Disk/GNSS Raw Data/GRing.last", "last,");
  m_root.Put("/Storage Disk/GNSS Raw Data/GRing.current", "current");
  m_root.Put("/Storage Disk/GNSS Raw Data/GRing.ante", "ante");
  ASSERT_EQ(task_->Signal(kRecordEventCopy), CGNSSStatusOk);
  size_t mails = 0;
  ASSERT_TRUE(WaitFor([&] { return (mails += TakeMails(frontEndBox, kFrontEndMailCopyDone)) == 1; }));
  const std::string usb = m_root.Host("/USB Storage/GNSS Raw Data");
  std::vector<std::string> raw;
  for (const auto& entry : std::filesystem::directory_iterator(usb)) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find("Ring"), std::string::npos) << name;
    if (name.starts_with("G____")) raw.push_back(name);
  }
  std::sort(raw.begin(), raw.end());
  ASSERT_EQ(raw.size(), 2u);
  const auto content = [&](const std::string& name) {
    std::ifstream in(usb + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(content("G____A24.123"), "raw");
  const std::string ring = raw[0] == "G____A24.123" ? raw[1] : raw[0];
  EXPECT_EQ(content(ring), "last,current");
  for (const auto& alarm : Alarms()) {
    EXPECT_NE(alarm.first, CGNSSAlarmFileTransfer);
    EXPECT_NE(alarm.first, CGNSSAlarmUsbTransfer);
  }
  portU.Close();
  CGNSSMassStorage::SetCopyPauseMs(100);
}

}  // namespace
