// The mass-storage transport of the recording ports: raw-data names, the
// open, write, close and split requests with their event bits, the size
// limit, memory full and the refusals of a closed port; and the recording
// duration's split rule.
#include "record/MassStorageIO.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "record/FileStart.h"
#include "record/MassStorage.h"
#include "record/QuadBuffer.h"
#include "record/RecordSupport.h"
#include "record/RecordTask.h"
#include "runtime/MailBox.h"
#include "tests/record/MassStorageIOFixture.h"
#include "tests/record/RecordTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using recordtest::MassStorageIOTest;
using recordtest::OpenRequest;

TEST_F(MassStorageIOTest, RawDataNamesAsATable) {
  CGNSSStreamIOMassStorage io;
  io.SetSiteName("____");
  char name[13];
  struct Step {
    int count;  // names taken before the checked one
    int year;
    int day;
    const char* expected;
  };
  // Counted from a fresh series on day 123 of 2024.
  const Step steps[] = {
      {1, 2024, 123, "G____A24.123"},   // the first of the day
      {23, 2024, 123, "G____X24.123"},  // the 24th
      {1, 2024, 123, "G____AA4.123"},   // the 25th: sequence 'A'
      {24, 2024, 123, "G____AB4.123"},  // the 49th
      {24, 2024, 123, "G____AC4.123"},  // the 73rd
      {1, 2025, 1, "G____A25.001"},     // a new year's first day: 'a' again
      {1, 2025, 1, "G____B25.001"},
  };
  for (const Step& step : steps) {
    for (int i = 0; i < step.count; ++i) io.BuildRawFileNameFor(name, io.NextFileLetter(), step.year, step.day);
    EXPECT_STREQ(name, step.expected);
  }
  // A new site restarts the letters at 'A' with sequence 'a'.
  io.SetSiteName("AB");
  io.BuildRawFileNameFor(name, io.NextFileLetter(), 2025, 1);
  EXPECT_STREQ(name, "GAB__A25.001");
  // The same site keeps the series.
  io.SetSiteName("AB__");
  io.BuildRawFileNameFor(name, io.NextFileLetter(), 2025, 1);
  EXPECT_STREQ(name, "GAB__B25.001");
}

TEST_F(MassStorageIOTest, TheNinetySeventhNameOfADayRaisesTooManyFiles) {
  Install();
  char name[13];
  for (uint32_t i = 0; i < CGNSSStreamIOMassStorage::kNamesPerDay; ++i) {
    ASSERT_EQ(io_.FindFreeRawFileName(name, 2024, 123), CGNSSStatusOk) << i;
    std::ofstream(Folder() + "/" + name) << i;
  }
  EXPECT_EQ(Count(CGNSSAlarmTooManyFiles), 0u);
  EXPECT_EQ(io_.FindFreeRawFileName(name, 2024, 123), CGNSSStatusFailed);
  EXPECT_EQ(Count(CGNSSAlarmTooManyFiles), 1u);
  // No name was overwritten: every file keeps its own content.
  EXPECT_EQ(Content("G____A24.123"), "0");
  EXPECT_EQ(Content("G____XC4.123"), "95");
}

TEST_F(MassStorageIOTest, AClosedPortRefusesEverything) {
  const uint32_t taskId = 34;
  EXPECT_EQ(io_.Write("x", 1, 0, 0), -1);
  EXPECT_EQ(io_.PostControl(kStorageRequestClose, &taskId), -1);
  Install();
  // Open, but no file yet.
  EXPECT_EQ(io_.Write("x", 1, 0, 0), -1);
  EXPECT_EQ(io_.PostControl(42, nullptr), static_cast<int32_t>(CGNSSStatusFailed));
  io_.Close();
  EXPECT_EQ(io_.PostControl(kStorageRequestClose, &taskId), -1);
  EXPECT_FALSE(io_.IsOpen());
}

TEST_F(MassStorageIOTest, EveryByteWrittenBeforeACloseIsInTheFile) {
  // A queue of write-through writes runs on the disk's real time: the
  // writer's wait for room and the close's flush keep the device's bounds
  // (5 s and 30 s), which a sped-up clock would cut below what a loaded
  // disk takes. The close's 2-s pause is then real time too.
  platform::ClockSetSpeed(1.0);
  Install();
  Open();
  const std::string name = io_.RawFileName();
  EXPECT_EQ(name.substr(0, 6), "G____A");
  // Writes longer than a mail go as several mails, in order.
  std::string written;
  for (int i = 0; i < 40; ++i) {
    const std::string piece(static_cast<size_t>(100 + 337 * i), static_cast<char>('a' + i % 26));
    ASSERT_EQ(io_.Write(piece.data(), static_cast<uint32_t>(piece.size()), 0, 0), static_cast<int32_t>(piece.size()));
    written += piece;
  }
  CloseFile();
  EXPECT_FALSE(io_.IsMainFileOpen());
  EXPECT_EQ(io_.Write("x", 1, 0, 0), -1);
  EXPECT_EQ(Content(name), written);
  // The next recording takes the next letter.
  Open();
  EXPECT_EQ(io_.RawFileName().substr(0, 6), "G____B");
  // A shutdown closes the file with what was queued.
  ASSERT_EQ(io_.Write("tail", 4, 0, 0), 4);
  const std::string second = io_.RawFileName();
  io_.Close();
  EXPECT_EQ(Content(second), "tail");
}

// Every new raw file begins with what the writer of the station blocks
// begins it with, wherever it starts: a recording's open, a split at the
// point that writer placed, a split the file thread holds the writes for
// (when no point was placed), a ring's rotation. The writes taken from the
// file's start until then follow the blocks in their order; the file before keeps every byte taken before the start.
// Each file is begun once and has a number of its own. Without a writer of
// the blocks (no Gnssout mailbox) nothing waits.
TEST_F(MassStorageIOTest, EveryNewRawFileBeginsWithTheBlocksOfItsWriterWhereverItStarts) {
  enum class Start { kWriterSplit, kFileThreadSplit, kRingRotation };
  struct Row {
    const char* name;
    Start start;
    bool quad;
    bool writer;  // a Gnssout mailbox is there
  };
  const Row rows[] = {
      {"writer's split point", Start::kWriterSplit, false, true},
      {"writer's split point, quad buffers", Start::kWriterSplit, true, true},
      {"file thread's split", Start::kFileThreadSplit, false, true},
      {"file thread's split, quad buffers", Start::kFileThreadSplit, true, true},
      {"ring rotation", Start::kRingRotation, false, true},
      {"ring rotation, quad buffers", Start::kRingRotation, true, true},
      {"file thread's split, no writer of the blocks", Start::kFileThreadSplit, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool ring = row.start == Start::kRingRotation;
    std::optional<cMailBox> gnssOut;
    if (row.writer) gnssOut.emplace(record_support::kMailBoxGnssOut, 16, 20, "gnssout", 0);
    InstallMode(row.quad);
    if (HasFatalFailure()) return;
    const auto write = [this](const std::string& bytes) {
      EXPECT_EQ(io_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 0),
                static_cast<int32_t>(bytes.size()))
          << bytes;
    };
    // As the writer of the blocks does at its next mail.
    const auto begin = [&](const std::string& blocks) {
      const uint32_t file = io_.BeginRawFile();
      EXPECT_EQ(file != 0, row.writer);
      EXPECT_EQ(io_.BeginRawFile(), 0u) << "begun twice";
      write(blocks);
      io_.EndRawFileBegin(file);
      return file;
    };
    const uint32_t before = io_.RawFileNumber();
    const uint32_t rotations = io_.RingRotations();
    EXPECT_EQ(io_.BeginRawFile(), 0u) << "no file to begin";
    CGNSSStorageOpenRequest request = OpenRequest();
    request.ring = ring ? 1 : 0;
    ASSERT_EQ(io_.PostControl(kStorageRequestOpen, &request), -1);
    ASSERT_TRUE(sink_->WaitFor(kStorageEventOpened));
    EXPECT_EQ(io_.RawFileNumber(), before + 1);
    const std::string firstName = io_.RawFileName();
    write("<early>");
    const uint32_t first = begin("<blocks 1>");
    write("<e1>");

    // The next file starts; the writes taken from there on wait for its begin.
    if (row.start == Start::kWriterSplit) {
      // Placed once the file thread is done with the open.
      ASSERT_TRUE(testsupport::WaitUntil([&] { return io_.PlaceSplitPoint(); }, std::chrono::seconds(10),
                                         std::chrono::milliseconds(2)));
      write("<e2>");
      EXPECT_NE(begin("<blocks 2>"), first);
      write("<e3>");
      ASSERT_EQ(io_.PostControl(kStorageRequestSplit, &request), -1);
      ASSERT_TRUE(sink_->WaitFor(kStorageEventSplit));
    } else if (row.start == Start::kFileThreadSplit) {
      ASSERT_EQ(io_.PostControl(kStorageRequestSplit, &request), -1);
      ASSERT_TRUE(sink_->WaitFor(kStorageEventSplit));
    } else {
      io_.Volume()->SetRingSwitchDue(1);
      write("<e2>");  // finds the switch due: the first byte of the next file
    }
    if (ring) {
      ASSERT_TRUE(testsupport::WaitUntil([&] { return io_.RingRotations() != rotations; }, std::chrono::seconds(10),
                                         std::chrono::milliseconds(2)))
          << "the ring never rotated";
      ASSERT_EQ(io_.RingRotations(), rotations + 1);
    } else {
      ASSERT_TRUE(testsupport::WaitUntil([&] { return io_.SplitState() == kSplitStateOpened; },
                                         std::chrono::seconds(10), std::chrono::milliseconds(2)))
          << "the split's next file never opened";
    }
    EXPECT_EQ(io_.RawFileNumber(), before + 2);
    const std::string secondName = io_.RawFileName();
    if (row.start == Start::kFileThreadSplit) {
      write("<e2>");
      begin("<blocks 2>");
      write("<e3>");
    } else if (ring) {
      begin("<blocks 2>");
      write("<e3>");
    }
    EXPECT_EQ(io_.BeginRawFile(), 0u) << "begun twice";
    write("<e4>");
    const std::string lastRing = ring ? Content("GRing.last") : std::string();
    CloseFile();

    const std::string firstContent = ring ? lastRing : Content(firstName);
    const std::string firstFile = row.writer ? "<blocks 1><early><e1>" : "<early><blocks 1><e1>";
    const std::string secondFile = row.writer ? "<blocks 2><e2><e3><e4>" : "<e2><blocks 2><e3><e4>";
    EXPECT_EQ(firstContent, firstFile);
    if (ring) {
      std::vector<std::string> raws;
      for (const auto& entry : fs::directory_iterator(Folder())) raws.push_back(entry.path().filename().string());
      ASSERT_EQ(raws.size(), 1u);
      EXPECT_EQ(Content(raws[0]), firstFile + secondFile);
    } else {
      EXPECT_NE(secondName, firstName);
      EXPECT_EQ(Content(secondName), secondFile);
    }
    io_.Close();
    for (const auto& entry : fs::directory_iterator(Folder())) fs::remove_all(entry.path());
  }
}

// A new file whose station blocks do not come while its hold has room (its
// writer is stuck): its writes go in all the same, in their order, and no
// later begin puts blocks among them.
TEST_F(MassStorageIOTest, ANewFileWhoseBlocksDoNotComeTakesItsWritesInOrder) {
  cMailBox gnssOut(record_support::kMailBoxGnssOut, 16, 20, "gnssout", 0);
  Install();
  CGNSSStorageOpenRequest request = OpenRequest();
  ASSERT_EQ(io_.PostControl(kStorageRequestOpen, &request), -1);
  ASSERT_TRUE(sink_->WaitFor(kStorageEventOpened));
  const std::string name = io_.RawFileName();
  std::string written;
  for (uint32_t n = 0; written.size() <= CGNSSFileStart::kHeldBytes; ++n) {
    const std::string piece(1000, static_cast<char>('a' + n % 26));
    ASSERT_EQ(io_.Write(piece.data(), 1000, 0, 0), 1000);
    written += piece;
  }
  EXPECT_EQ(io_.BeginRawFile(), 0u);
  CloseFile();
  EXPECT_TRUE(Content(name) == written) << Content(name).size() << " bytes of " << written.size();
}

TEST_F(MassStorageIOTest, TheSizeLimitAsksForTheNextFileOnceAndASplitOpensIt) {
  Install(4096);
  Open();
  const std::string first = io_.RawFileName();
  const std::string block(3000, 'g');
  ASSERT_EQ(io_.Write(block.data(), 3000, 0, 0), 3000);
  ASSERT_EQ(io_.Write(block.data(), 3000, 0, 0), 3000);
  ASSERT_TRUE(sink_->WaitFor(kStorageEventSizeLimit));
  CGNSSStorageOpenRequest request = OpenRequest();
  ASSERT_EQ(io_.PostControl(kStorageRequestSplit, &request), -1);
  ASSERT_TRUE(sink_->WaitFor(kStorageEventSplit));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return io_.SplitState() == kSplitStateOpened; },
                                     std::chrono::seconds(10), std::chrono::milliseconds(2)))
      << "the split's next file never opened";
  EXPECT_NE(io_.RawFileName(), first);
  EXPECT_EQ(Content(first).size(), 6000u);
  for (uint32_t bit : sink_->Pending()) EXPECT_NE(bit, kStorageEventSizeLimit);
}

// A split point that a writer places in order with its bytes: the bytes
// before it stay in the old file, the ones after go into the next, however
// late the split comes. A point no split takes is let go by a close: the
// close keeps every byte, none is held back or lost.
TEST_F(MassStorageIOTest, AWritersSplitPointDividesTheBytesWhereItWasPlaced) {
  Install();
  Open();
  const std::string first = io_.RawFileName();
  ASSERT_EQ(io_.Write("before;", 7, 0, 0), 7);
  // Placed once the file thread has ended the open's request.
  const auto place = [this] {
    return testsupport::WaitUntil([&] { return io_.PlaceSplitPoint(); }, std::chrono::seconds(30),
                                  std::chrono::milliseconds(1));
  };
  ASSERT_TRUE(place());
  ASSERT_EQ(io_.Write("after;", 6, 0, 0), 6);
  CGNSSStorageOpenRequest request = OpenRequest();
  ASSERT_EQ(io_.PostControl(kStorageRequestSplit, &request), -1);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return io_.SplitState() == kSplitStateOpened; }, std::chrono::seconds(30),
                                     std::chrono::milliseconds(2)))
      << "the split never reopened";
  ASSERT_EQ(io_.Write("later;", 6, 0, 0), 6);
  const std::string second = io_.RawFileName();
  ASSERT_NE(second, first);

  // A second point, then a stop instead of a split.
  ASSERT_TRUE(place());
  ASSERT_EQ(io_.Write("tail;", 5, 0, 0), 5);
  CloseFile();
  EXPECT_EQ(Content(first), "before;");
  EXPECT_EQ(Content(second), "after;later;tail;");
  EXPECT_EQ(io_.LostBytes(), 0u);
  // No raw file takes bytes: no point is placed.
  EXPECT_FALSE(io_.PlaceSplitPoint());
}

// A split while a writer goes on writing numbered records, so that records
// arrive while the file thread closes the one file and opens the next: none
// is refused, and the two files hold every record once, in order, the old
// file up to the split and the new one from there on. In mail mode (the
// writer as fast as the write queue takes the records) and in quad-buffer
// mode (a record every 0.1 ms).
TEST_F(MassStorageIOTest, ASplitHandsEveryRecordWrittenMeanwhileToTheOldOrTheNewFileInOrder) {
  for (const bool quad : {false, true}) {
    SCOPED_TRACE(quad ? "quad buffers" : "mails");
    InstallMode(quad);
    if (HasFatalFailure()) return;
    Open();
    const std::string first = io_.RawFileName();
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> written{0};
    std::atomic<uint32_t> refused{0};
    std::thread writer([&] {
      for (uint32_t n = 0; !stop.load(); ++n) {
        char record[48];
        const int length = std::snprintf(record, sizeof record, "record %08u of the writer\n", n);
        if (io_.Write(record, static_cast<uint32_t>(length), 0, 0) != length) ++refused;
        written.store(n + 1);
        // The quad buffers take bytes without waiting: at most what the disk
        // writes, or they overflow (alarm 72), split or not.
        if (quad) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return written.load() > 2000; }, std::chrono::seconds(10),
                                       std::chrono::milliseconds(1)));
    io_.TakeSplitState();  // the last row's
    CGNSSStorageOpenRequest request = OpenRequest();
    ASSERT_EQ(io_.PostControl(kStorageRequestSplit, &request), -1);
    const bool reopened = testsupport::WaitUntil([&] { return io_.SplitState() == kSplitStateOpened; },
                                                 std::chrono::seconds(10), std::chrono::milliseconds(1));
    // The writer goes on into the next file a while.
    const uint32_t atReopen = written.load();
    const bool wentOn = testsupport::WaitUntil([&] { return written.load() > atReopen + 2000; },
                                               std::chrono::seconds(10), std::chrono::milliseconds(1));
    stop = true;
    writer.join();
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(wentOn) << "the writer wrote no 2000 records into the next file";
    const std::string second = io_.RawFileName();
    ASSERT_NE(second, first);
    CloseFile();
    EXPECT_EQ(refused.load(), 0u);
    EXPECT_EQ(Count(CGNSSAlarmStorageOverflow), 0u);
    EXPECT_EQ(io_.LostBytes(), 0u);
    std::string expected;
    for (uint32_t n = 0; n < written.load(); ++n) {
      char record[48];
      std::snprintf(record, sizeof record, "record %08u of the writer\n", n);
      expected += record;
    }
    const std::string old = Content(first);
    EXPECT_FALSE(old.empty());
    EXPECT_FALSE(Content(second).empty());
    EXPECT_TRUE(old + Content(second) == expected)
        << "the files hold " << old.size() + Content(second).size() << " bytes of the " << expected.size()
        << " written";
    io_.Close();
  }
}

// A split whose next file cannot be opened (every name of the day taken):
// the bytes taken meanwhile for the next file are lost all the same, but
// counted and logged, never silently; from then on the writers are refused.
TEST_F(MassStorageIOTest, BytesTakenForANextFileThatNeverOpensAreCountedAndLogged) {
  Install();
  Open();
  const std::string first = io_.RawFileName();
  // "G____A24.038": the year's last two digits, the day of the year.
  const int year = 2000 + std::stoi(first.substr(6, 2));
  const int day = std::stoi(first.substr(9, 3));
  char name[13];
  while (io_.FindFreeRawFileName(name, year, day) == CGNSSStatusOk) std::ofstream(Folder() + "/" + name) << "";
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> taken{0};
  // Refused because the write queue stayed full (the write thread held at
  // the split, or waiting for the next file): not taken, but counted lost.
  std::atomic<uint64_t> refused{0};
  std::thread writer([&] {
    for (uint32_t n = 0; !stop.load(); ++n) {
      char record[48];
      const int length = std::snprintf(record, sizeof record, "record %08u of the writer\n", n);
      const int32_t written = io_.Write(record, static_cast<uint32_t>(length), 0, 0);
      if (written == length) taken += static_cast<uint64_t>(length);
      if (written == 0) refused += static_cast<uint64_t>(length);
    }
  });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return taken.load() > 20000; }, std::chrono::seconds(10),
                                     std::chrono::milliseconds(1)));
  CGNSSStorageOpenRequest request = OpenRequest();
  ASSERT_EQ(io_.PostControl(kStorageRequestSplit, &request), -1);
  const bool failed = sink_->WaitFor(kStorageEventOpenFailed);
  const bool closed = testsupport::WaitUntil([&] { return !io_.IsMainFileOpen(); }, std::chrono::seconds(10),
                                             std::chrono::milliseconds(1));
  stop = true;
  writer.join();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(closed) << "the old file stayed open";
  EXPECT_EQ(io_.Write("x", 1, 0, 0), -1);
  // Every byte taken is in the old file or counted lost, once the queue is
  // written out; the refused ones are counted lost too.
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return Content(first).size() + io_.LostBytes() == taken.load() + refused.load(); },
      std::chrono::seconds(10), std::chrono::milliseconds(2)))
      << Content(first).size() << " bytes in the old file and " << io_.LostBytes() << " lost, of "
      << taken.load() << " taken and " << refused.load() << " refused";
  ASSERT_GT(io_.LostBytes(), 0u) << "nothing was taken while the split ran";
  // Logged once a run of losses, with the reason of its first: no file to
  // write them, or (the write thread waiting meanwhile for the next file,
  // whose name search runs long on a loaded machine) a queue that stayed full.
  const std::string line = WaitForLine("Port ", std::chrono::seconds(5));
  EXPECT_TRUE(line.find("bytes for the recording lost, no file open to write them") != std::string::npos ||
              line.find("bytes for the recording lost, the write queue stayed full") != std::string::npos)
      << line;
}

TEST_F(MassStorageIOTest, MemoryFullRaisesTheAlarmOnceAndPausesUntilTheNextOpen) {
  Install();
  Open();
  const std::string name = io_.RawFileName();
  ASSERT_EQ(io_.Write("abcd", 4, 0, 0), 4);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return io_.RawBytes() == 4; }, std::chrono::seconds(10),
                                     std::chrono::milliseconds(2)))
      << "the file holds " << io_.RawBytes() << " bytes, not 4";
  // The volume's bookkeeping runs out.
  CGNSSMassStorage& volume = *io_.Volume();
  volume.ReserveSpace(volume.GetFree() + 1.0);
  ASSERT_EQ(io_.Write("efgh", 4, 0, 0), 4);
  ASSERT_TRUE(sink_->WaitFor(kStorageEventMemoryFull));
  EXPECT_TRUE(io_.WritingPaused());
  ASSERT_EQ(io_.Write("ijkl", 4, 0, 0), 4);
  CloseFile();
  ASSERT_EQ(Count(CGNSSAlarmMemoryFull), 1u);
  for (const auto& a : Alarms()) {
    if (a.first == CGNSSAlarmMemoryFull) {
      EXPECT_EQ(a.second, static_cast<uint32_t>(kVolumeInternal));
    }
  }
  // Nothing after the write that found the volume full.
  EXPECT_EQ(Content(name), "abcdefgh");
  Open();
  EXPECT_FALSE(io_.WritingPaused());
}

// Sysstop's close: every byte written before it is in the file, the file is
// closed when it returns, and the recording task hears of nothing.
TEST_F(MassStorageIOTest, SysstopsCloseWritesEverythingOutAndReportsNothing) {
  Install();
  Open();
  const std::string name = io_.RawFileName();
  std::string written;
  for (int i = 0; i < 40; ++i) {
    const std::string piece(3000, static_cast<char>('a' + i % 26));
    ASSERT_EQ(io_.Write(piece.data(), static_cast<uint32_t>(piece.size()), 0, 0), 3000);
    written += piece;
  }
  EXPECT_TRUE(io_.CloseFiles(CGNSSStreamIOMassStorage::kFlushWaitMs));
  EXPECT_FALSE(io_.IsMainFileOpen());
  EXPECT_EQ(Content(name), written);
  EXPECT_TRUE(io_.CloseFiles(0));  // nothing open: nothing to do
  // The file thread's next answer comes after any report of the close.
  CGNSSStorageOpenRequest request = OpenRequest();
  ASSERT_EQ(io_.PostControl(kStorageRequestOpen, &request), -1);
  EXPECT_EQ(sink_->PendingWith(kStorageEventOpened), std::vector<uint32_t>{kStorageEventOpened});
}

// Quad-buffer mode: the bytes go in 64-KiB blocks, the partly filled last
// one with the close; the file holds everything in order, and so it does
// when the port closes with the file open.
TEST_F(MassStorageIOTest, QuadBufferModeWritesWholeBlocksAndTheRestAtTheClose) {
  for (const bool closePort : {false, true}) {
    SCOPED_TRACE(closePort ? "port closed" : "file closed");
    CGNSSMassStoragePortConfig settings = MassStoragePortSettings('M');
    settings.quadBufferMode = 1;
    ASSERT_EQ(io_.Install(settings), CGNSSStatusOk);
    ASSERT_TRUE(io_.QuadBufferMode());
    ASSERT_EQ(io_.Volume()->CreateDirectory(), CGNSSStatusOk);
    Open();
    const std::string name = io_.RawFileName();
    std::string written;
    for (int i = 0; i < 50; ++i) {
      std::string piece(3000, static_cast<char>('a' + i % 26));
      piece[0] = static_cast<char>(i);
      ASSERT_EQ(io_.Write(piece.data(), static_cast<uint32_t>(piece.size()), 0, 0), 3000);
      written += piece;
    }
    if (closePort) {
      io_.Close();
    } else {
      CloseFile();
    }
    EXPECT_EQ(Content(name), written);
    io_.Close();
    std::filesystem::remove(Folder() + "/" + name);
  }
}

// A write that the host cuts short (here at the process's file-size limit,
// as a full disk would) raises the write alarm and memory full once; the
// file ends at the last whole mail, and nothing is written after it.
TEST_F(MassStorageIOTest, AShortWriteLeavesTheFileAtTheLastWholeMail) {
  Install();
  Open();
  const std::string name = io_.RawFileName();
  const std::string mail(2048, 'm');
  ASSERT_EQ(io_.Write(mail.data(), 2048, 0, 0), 2048);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return io_.RawBytes() == 2048; }, std::chrono::seconds(10),
                                     std::chrono::milliseconds(2)))
      << "the file holds " << io_.RawBytes() << " bytes, not the mail's 2048";
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 2048 + 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  ASSERT_EQ(io_.Write(std::string(2048, 'n').data(), 2048, 0, 0), 2048);
  const bool full = sink_->WaitFor(kStorageEventMemoryFull);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(full);
  EXPECT_TRUE(io_.WritingPaused());
  ASSERT_EQ(io_.Write("later", 5, 0, 0), 5);
  CloseFile();
  EXPECT_EQ(Count(CGNSSAlarmFileWrite), 1u);
  EXPECT_EQ(Count(CGNSSAlarmMemoryFull), 1u);
  EXPECT_EQ(Content(name), mail);
}

struct DurationRow {
  double t;
  double start;
  uint32_t minutes;
  bool due;
};

TEST(RecordDuration, SplitsOnWholeMultiplesOfTheDurationWithinTheWeek) {
  constexpr double kMonday = 86400.0;
  constexpr double k1017 = kMonday + 10 * 3600 + 17 * 60;  // started at 10:17:00
  const DurationRow rows[] = {
      {kMonday + 11 * 3600 - 1.0, k1017, 60, false},  // 10:59:59
      {kMonday + 11 * 3600, k1017, 60, true},         // 11:00:00
      {kMonday + 11 * 3600 + 0.1, k1017, 60, false},  // not on a whole second
      {kMonday + 11 * 3600 + 0.005, k1017, 60, true},
      {kMonday + 12 * 3600, kMonday + 11 * 3600 + 0.1, 60, true},  // then every 3600 s
      {kMonday + 11 * 3600 + 1800, kMonday + 11 * 3600 + 0.1, 60, false},
      {k1017 + 900, k1017, 0, false},                  // no duration: no split
      {kMonday + 300, kMonday + 1.0, 5, true},         // DRD 5 at every whole 5 minutes
      {kMonday + 301, kMonday + 1.0, 5, false},
      {kMonday + 500, kMonday + 1.0, 5, true},         // more than D + 1 s since the start
      {0.0, 604500.0, 5, true},                        // the week change
      {100.0, 604700.0, 5, false},                     // 200 s across the week change
      {100.0, 604500.0, 5, true},                      // 400 s across it
  };
  for (const DurationRow& row : rows) {
    // Each as the first tick of its file: no earlier tick to have passed a split time.
    EXPECT_EQ(RecordDurationDue(row.t, row.t, row.start, row.minutes), row.due)
        << row.t << " from " << row.start << " by " << row.minutes;
  }
}

// Ticks merged while the task waited: a split time passed between the last
// tick and this one is due at this one, once, while ticks one by one split
// where they always did.
TEST(RecordDuration, ASplitTimePassedBetweenTwoTicksIsDueOnce) {
  constexpr double kSplit = 515400.0;  // a multiple of 5 minutes
  constexpr double kStart = kSplit - 240.0;
  struct Row {
    const char* what;
    double t;
    double last;
    double start;
    bool due;
  };
  const Row rows[] = {
      {"one by one, before", kSplit - 0.1, kSplit - 0.2, kStart, false},
      {"one by one, on the split", kSplit, kSplit - 0.1, kStart, true},
      {"one by one, after", kSplit + 0.1, kSplit, kSplit, false},
      {"at 1 Hz, before", kSplit - 1.0, kSplit - 2.0, kStart, false},
      {"at 1 Hz, on the split", kSplit, kSplit - 1.0, kStart, true},
      {"at 1 Hz, after", kSplit + 1.0, kSplit, kSplit, false},
      {"merged over the split", kSplit + 0.1, kSplit - 0.4, kStart, true},
      {"merged over it to a whole second", kSplit + 1.0, kSplit - 0.4, kStart, true},
      {"merged up to it", kSplit - 0.1, kSplit - 0.9, kStart, false},
      {"more than a duration passed", kSplit + 700.3, kSplit - 0.4, kStart, true},
      {"the tick after that gap", kSplit + 700.4, kSplit + 700.3, kSplit + 700.3, false},
      {"the first tick, just past the split", kSplit + 0.1, kSplit + 0.1, kSplit + 0.1, false},
      {"the first tick of a file opened just before", kSplit + 0.1, kSplit - 0.5, kSplit - 0.5, true},
      {"back over the split", kSplit - 0.5, kSplit + 0.5, kSplit - 100.0, false},
      {"back and on again", kSplit + 0.3, kSplit - 0.5, kSplit - 100.0, true},
      {"back across the week's start", 604799.9, 0.4, 0.0, false},
      {"merged over the week's start", 0.3, 604799.6, 604600.0, true},
      {"merged up to the week's end", 604799.9, 604799.2, 604600.0, false},
      // An epoch time and the interval added to it that sum to just short of
      // the whole second they stand for: the split time's own tick.
      {"20 Hz, a sum just short of the split", kSplit - 1e-7, kSplit - 0.05 - 1e-7, kStart, true},
      {"20 Hz, the tick after it", kSplit + 0.05 - 1e-7, kSplit - 1e-7, kSplit + 0.1, false},
      {"a sum just short of a whole second past the duration", kStart + 302.0 - 1e-7, kStart + 301.95, kStart, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RecordDurationDue(row.t, row.last, row.start, 5), row.due) << row.what;
  }
}

}  // namespace
