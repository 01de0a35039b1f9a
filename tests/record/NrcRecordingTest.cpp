// The recording task's NRC file: event 35 opens and closes it through the
// real transport of port M, the asking port gets the results, a new path
// moves the file, a missing medium fails, a stored "ON" reopens it at the
// start, and memory full switches it off through port A.
#include "record/NrcRecording.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
#include "tests/record/RecordTestSupport.h"

namespace {

// Port A: keeps the answers sent to it and the commands fed into it.
class AnswerPort : public CGNSSStream {
 public:
  AnswerPort() : CGNSSStream('A', kPortBufferSize) {}
  CGNSSStatus SendAnswer(const char* text, uint32_t addChecksum) override {
    EXPECT_EQ(addChecksum, 1u);
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.emplace_back(text);
    return CGNSSStatusOk;
  }
  CGNSSStatus ProcessCommand(const char* line, uint32_t ackWanted) override {
    EXPECT_EQ(ackWanted, 0u);
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.emplace_back(line);
    return CGNSSStatusOk;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

class NrcRecordingTest : public recordtest::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    platform::ClockSetSpeed(100.0);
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
    SetNrcAskingPort(0);
    StorageFixture::TearDown();
  }
  void StartTask() {
    task_ = std::make_unique<cTask_record>();
    ASSERT_EQ(task_->Start(), CGNSSStatusOk);
  }
  // As the NRC command does.
  void Nrc(const char* state) {
    ASSERT_EQ(cfg::Set(cfg::nrc::state, state), CGNSSStatusOk);
    SetNrcAskingPort(std::string(state) == "ON" ? 'A' : 0);
    ASSERT_EQ(task_->Signal(kRecordEventNrc), CGNSSStatusOk);
  }
  static void Path(const char* path) {
    ASSERT_EQ(cfg::Set(cfg::nrc::path_name, path), CGNSSStatusOk);
    if (GetTask(kRecordTaskId) != nullptr) {
      ASSERT_EQ(GetTask(kRecordTaskId)->Signal(kRecordEventSetup), CGNSSStatusOk);
    }
  }
  CGNSSStreamIOMassStorage& Io() const {
    return *dynamic_cast<CGNSSStreamIOMassStorage*>(portM_->Transport().get());
  }
  bool Idle() const { return !task_->Nrc().Opening(); }

  AnswerPort portA_;
  std::unique_ptr<CGNSSStream> portM_;
  std::unique_ptr<cTask_record> task_;
};

TEST_F(NrcRecordingTest, OnOpensTheFileAndAnswersOkOffClosesIt) {
  Path("/Storage Disk/nrc/a.nrc");
  StartTask();
  Nrc("ON");
  // The answer goes out once the file is open: the wait takes it too.
  ASSERT_TRUE(recordtest::WaitUntil(
      [this] { return Io().IsThirdFileOpen() && task_->Nrc().Open() && Idle() && !portA_.Lines().empty(); }));
  EXPECT_TRUE(std::filesystem::is_regular_file(m_root.Host("/Storage Disk/nrc/a.nrc")));  // its folder made
  EXPECT_EQ(portA_.Lines(), std::vector<std::string>{"$PQRVR,NRC,OK"});
  Nrc("OFF");
  ASSERT_TRUE(recordtest::WaitUntil([this] { return !Io().IsThirdFileOpen() && !task_->Nrc().Open() && Idle(); }));
  EXPECT_EQ(portA_.Lines().size(), 1u);  // an OFF has no asking port
}

// A new path while the file is on closes the old file and opens the new one.
TEST_F(NrcRecordingTest, ANewPathMovesTheFile) {
  Path("/Storage Disk/nrc/a.nrc");
  StartTask();
  Nrc("ON");
  ASSERT_TRUE(recordtest::WaitUntil([this] { return task_->Nrc().Open() && Idle(); }));
  ASSERT_EQ(Io().WriteNmeaRecord("first\r\n", 7, 2, 0), 7);
  Path("/Storage Disk/nrc/b.nrc");
  ASSERT_TRUE(recordtest::WaitUntil([this] {
    return std::filesystem::exists(m_root.Host("/Storage Disk/nrc/b.nrc")) && task_->Nrc().Open() && Idle();
  }));
  ASSERT_EQ(Io().WriteNmeaRecord("second\r\n", 8, 2, 0), 8);
  Nrc("OFF");
  ASSERT_TRUE(recordtest::WaitUntil([this] { return !Io().IsThirdFileOpen() && Idle(); }));
  EXPECT_EQ(std::filesystem::file_size(m_root.Host("/Storage Disk/nrc/a.nrc")), 7u);
  EXPECT_EQ(std::filesystem::file_size(m_root.Host("/Storage Disk/nrc/b.nrc")), 8u);
}

// No card: FAIL to the asking port and the stored state back to "OFF".
TEST_F(NrcRecordingTest, AMissingMediumFails) {
  Path("/Storage Card/nrc/a.nrc");
  StartTask();
  Nrc("ON");
  ASSERT_TRUE(recordtest::WaitUntil([this] { return portA_.Lines().size() == 1; }));
  EXPECT_EQ(portA_.Lines(), std::vector<std::string>{"$PQRVR,NRC,FAIL"});
  EXPECT_TRUE(cfg::Is(cfg::nrc::state, "OFF"));
  EXPECT_FALSE(task_->Nrc().Open());
}

TEST_F(NrcRecordingTest, AStoredOnReopensTheFileAtTheStart) {
  Path("/Storage Disk/nrc/a.nrc");
  ASSERT_EQ(cfg::Set(cfg::nrc::state, "ON"), CGNSSStatusOk);
  StartTask();
  ASSERT_TRUE(recordtest::WaitUntil([this] { return Io().IsThirdFileOpen() && task_->Nrc().Open() && Idle(); }));
  EXPECT_TRUE(portA_.Lines().empty());  // nobody asked
}

TEST_F(NrcRecordingTest, MemoryFullSwitchesTheFileOffThroughPortA) {
  Path("/Storage Disk/nrc/a.nrc");
  StartTask();
  Nrc("ON");
  ASSERT_TRUE(recordtest::WaitUntil([this] { return task_->Nrc().Open() && Idle(); }));
  CGNSSMassStorage& volume = *Io().Volume();
  volume.ReserveSpace(volume.GetFree() + 1.0);
  ASSERT_EQ(Io().WriteNmeaRecord("full\r\n", 6, 2, 0), 6);
  // The volume's stop commands: REC,S as for any recording on it, and NRC,OFF.
  const std::vector<std::string> expected{"$PQRVR,NRC,OK", "$PQRVS,REC,S\r\n", "$PQRVS,NRC,OFF\r\n"};
  ASSERT_TRUE(recordtest::WaitUntil([this] { return portA_.Lines().size() >= 3; }));
  EXPECT_EQ(portA_.Lines(), expected);
}

}  // namespace
