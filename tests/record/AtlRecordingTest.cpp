// The recording task's ATL file: the mode applied (file first, then the
// board's logging on; logging off, then the close), a stored "ON" switched
// to "OFF" at start while a stored "AUT" starts the file, memory full, and a
// new logging port moving the file.
#include "record/AtlRecording.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "record/RecordTask.h"
#include "record/SideFile.h"
#include "tests/record/RecordTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

std::mutex g_callLock;
std::vector<std::string> g_calls;  // "ON 0 0.5", "OFF 0 1.0", ...
std::atomic<int> g_ready{0};

void NoteLogging(const char* state, uint32_t way, double period) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %u %.2f", state, way, period);
  std::lock_guard<std::mutex> guard(g_callLock);
  g_calls.emplace_back(text);
}

std::vector<std::string> Calls() {
  std::lock_guard<std::mutex> guard(g_callLock);
  return g_calls;
}

template <typename Condition>
[[nodiscard]] bool WaitFor(Condition condition) {
  return testsupport::WaitUntil(condition, std::chrono::seconds(10), std::chrono::milliseconds(2));
}

class AtlRecordingTest : public recordtest::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    {
      std::lock_guard<std::mutex> guard(g_callLock);
      g_calls.clear();
    }
    g_ready = 0;
    RecordTaskHooks hooks;
    hooks.logVolumeReady = [] { g_ready.fetch_add(1); };
    SetRecordTaskHooks(hooks);
    AtlHooks atl;
    atl.internalLogging = NoteLogging;
    SetAtlHooks(atl);
    SetRecordingMemory(0);
    RegisterMassStorageTransport();
    portM_ = std::make_unique<CGNSSStream>('M', CGNSSStream::kPortBufferSize);
    ASSERT_EQ(portM_->Open(MassStoragePortSettings('M')), CGNSSStatusOk);
  }
  void TearDown() override {
    if (task_) {
      ASSERT_EQ(task_->Signal(CGNSSEventStop), CGNSSStatusOk);
      ASSERT_NE(task_->WaitForEnd(kerneltest::LongWaitMs()), 0u);
    }
    task_.reset();
    portM_->Close();
    portM_.reset();
    portS_.reset();
    SetAtlHooks(AtlHooks{});
    SetRecordTaskHooks(RecordTaskHooks{});
    SetAtlStateLetter('S');
    SetAtlRequest(AtlRequest{});
    StorageFixture::TearDown();
  }
  // Returns once the task has applied the stored ATL mode (it sets the letter).
  void StartTask() {
    SetAtlStateLetter('?');
    task_ = std::make_unique<cTask_record>();
    ASSERT_EQ(task_->Start(), CGNSSStatusOk);
    ASSERT_TRUE(WaitFor([] { return g_ready.load() == 1 && AtlStateLetter() != '?'; }));
  }
  // As the ATL command does.
  void Atl(const char* state, uint32_t way = 0, double period = 1.0) {
    ASSERT_EQ(cfg::Set(cfg::atl::state, state), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::atl::way, way), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::atl::output, period), CGNSSStatusOk);
    SetAtlStateLetter(std::string(state) == "OFF" ? 'S' : 'R');
    CountAtlCommand();
    ASSERT_EQ(task_->Signal(kRecordEventAtl), CGNSSStatusOk);
  }
  CGNSSStreamIOMassStorage* Io(const std::unique_ptr<CGNSSStream>& port) const {
    return dynamic_cast<CGNSSStreamIOMassStorage*>(port->Transport().get());
  }
  bool Settled() const { return !task_->Atl().Opening(); }
  std::string Content(const char* folder, const std::string& name) const {
    std::ifstream in(m_root.Host(folder) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::unique_ptr<CGNSSStream> portM_;
  std::unique_ptr<CGNSSStream> portS_;
  std::unique_ptr<cTask_record> task_;
};

TEST_F(AtlRecordingTest, OnOpensTheFileThenLogsAndOffStopsTheLoggingThenCloses) {
  StartTask();
  EXPECT_EQ(AtlStateLetter(), 'S');
  EXPECT_TRUE(Calls().empty());  // "OFF" stored: nothing sent at start
  Atl("ON", 0, 0.5);
  ASSERT_TRUE(WaitFor([this] { return task_->Atl().Open() && !Calls().empty(); }));
  EXPECT_EQ(Calls(), std::vector<std::string>{"ON 0 0.50"});
  const std::string name = Io(portM_)->AtlFileName();
  ASSERT_FALSE(name.empty());
  ASSERT_EQ(Io(portM_)->WriteBlock("$ATL,block\r\n", 12, 0, 20), 12);
  Atl("OFF", 0, 0.5);
  ASSERT_TRUE(WaitFor([this] { return !task_->Atl().Open() && Settled(); }));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"ON 0 0.50", "OFF 0 0.50"}));
  EXPECT_FALSE(Io(portM_)->IsSecondFileOpen());
  EXPECT_EQ(AtlStateLetter(), 'S');
  EXPECT_EQ(Content("/Storage Disk/GNSS Raw Data", name), "$ATL,block\r\n");
}

// A new period while the file is open reaches the board; the file stays.
TEST_F(AtlRecordingTest, ANewPeriodWhileOnReachesTheBoardAndKeepsTheFile) {
  StartTask();
  Atl("ON", 0, 1.0);
  ASSERT_TRUE(WaitFor([this] { return task_->Atl().Open() && !Calls().empty(); }));
  const std::string name = Io(portM_)->AtlFileName();
  Atl("ON", 0, 0.1);
  ASSERT_TRUE(WaitFor([] { return Calls().size() == 2; }));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"ON 0 1.00", "ON 0 0.10"}));
  EXPECT_TRUE(task_->Atl().Open());
  EXPECT_EQ(Io(portM_)->AtlFileName(), name);
}

// At start a stored "ON" becomes "OFF" (traced, no file), a stored "AUT"
// starts the file, and so does an "ON" that an ATL command gave before the
// task came up.
TEST_F(AtlRecordingTest, AtStartAStoredOnIsSwitchedOffAndAStoredAutStarts) {
  const struct {
    const char* stored;
    bool commanded;  // the ATL command's request is active
    const char* after;
    bool open;
  } rows[] = {{"ON", false, "OFF", false}, {"AUT", false, "AUT", true}, {"ON", true, "ON", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored);
    {
      std::lock_guard<std::mutex> guard(recordtest::TraceLock());
      recordtest::Traces().clear();
    }
    ASSERT_EQ(cfg::Set(cfg::atl::state, row.stored), CGNSSStatusOk);
    SetAtlRequest(AtlRequest{row.commanded, 0, 1.0});
    g_ready = 0;
    StartTask();
    ASSERT_TRUE(WaitFor([this, &row] { return task_->Atl().Open() == row.open && Settled(); }));
    EXPECT_EQ(cfg::Get(cfg::atl::state), row.after);
    EXPECT_EQ(Traced("ThRecord: switch ATL from ON to OFF in config"), std::string(row.after) == "OFF");
    EXPECT_EQ(AtlStateLetter(), row.open ? 'R' : 'S');
    EXPECT_EQ(Io(portM_)->IsSecondFileOpen(), row.open);
    ASSERT_EQ(task_->Signal(CGNSSEventStop), CGNSSStatusOk);
    ASSERT_NE(task_->WaitForEnd(kerneltest::LongWaitMs()), 0u);
    task_.reset();
  }
}

// An ATL command given while the task came up: the task's start applies its
// "ON" (the file, then the board's logging). Its signal, seen only once the
// file is open (on a loaded machine, in one pass with the open's result),
// switches nothing again: a second "ON" would restart the board's block
// count in the middle of the file. A toggle behind the signal shows it seen.
TEST_F(AtlRecordingTest, ACommandsSignalSeenAfterTheStartAppliedItSendsNothingMore) {
  ASSERT_EQ(cfg::Set(cfg::atl::state, "ON"), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::atl::output, 1.0), CGNSSStatusOk);
  SetAtlRequest(AtlRequest{true, 0, 1.0});
  CountAtlCommand();
  StartTask();
  ASSERT_TRUE(WaitFor([this] { return task_->Atl().Open() && Calls().size() == 1; }));
  ASSERT_EQ(task_->Signal(kRecordEventAtl), CGNSSStatusOk);
  ASSERT_EQ(task_->Signal(kRecordEventAtlToggle), CGNSSStatusOk);
  ASSERT_TRUE(WaitFor([this] { return !task_->Atl().Open() && Settled(); }));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"ON 0 1.00", "OFF 0 1.00"}));
}

// Memory full on the ATL file's volume feeds the stop into port A.
TEST_F(AtlRecordingTest, MemoryFullFeedsTheStopIntoPortA) {
  recordtest::FakePort portA('A');
  StartTask();
  Atl("ON");
  ASSERT_TRUE(WaitFor([this] { return task_->Atl().Open(); }));
  CGNSSMassStorage& volume = *Io(portM_)->Volume();
  volume.ReserveSpace(volume.GetFree() + 1.0);
  ASSERT_EQ(Io(portM_)->WriteBlock("$ATL,x\r\n", 8, 0, 20), 8);
  // The raw recording's stop too: the volume is paused. The two lines come
  // one after the other: wait for the second before the order is read.
  ASSERT_TRUE(WaitFor([&portA] { return portA.Commands().size() >= 2; })) << "fewer than two lines on port A";
  EXPECT_EQ(portA.Commands(), (std::vector<std::string>{"$PQRVS,REC,S\r\n", "$PQRVS,ATL,OFF\r\n"}));
}

// A new recording memory moves the file: logging off and close on M, open
// on S, logging on again.
TEST_F(AtlRecordingTest, ANewLoggingPortMovesTheFile) {
  Insert(kMountStorageCard);
  portS_ = std::make_unique<CGNSSStream>('S', CGNSSStream::kPortBufferSize);
  ASSERT_EQ(portS_->Open(MassStoragePortSettings('S')), CGNSSStatusOk);
  StartTask();
  ASSERT_TRUE(WaitFor([] { return GetSdCardManager()->IsPresent(); }));
  Atl("ON");
  ASSERT_TRUE(WaitFor([this] { return Io(portM_)->IsSecondFileOpen() && Calls().size() == 1; }));
  SetRecordingMemory(1);
  ASSERT_EQ(task_->Signal(kRecordEventSetup), CGNSSStatusOk);
  ASSERT_TRUE(WaitFor([this] { return Io(portS_)->IsSecondFileOpen() && Calls().size() == 3 && Settled(); }));
  EXPECT_FALSE(Io(portM_)->IsSecondFileOpen());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"ON 0 1.00", "OFF 0 1.00", "ON 0 1.00"}));
  EXPECT_EQ(task_->Atl().Port(), 'S');
  portS_->Close();
}

}  // namespace
