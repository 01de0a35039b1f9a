// The "Gnssout" task and a recording's file on port M, through the real
// mass-storage transport: a recording's first file begins with the station
// blocks whatever mail the task takes first after the open, and an epoch
// the task took too late counts as lost only when it would have gone out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "IO/src/DecodeServices.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "gnss/ObservationBuffer.h"
#include "gnss/SatTables.h"
#include "output/GnssOutTask.h"
#include "record/AtlRecording.h"
#include "record/MassStorageIO.h"
#include "record/RecordSupport.h"
#include "record/RecordTask.h"
#include "runtime/MailBox.h"
#include "runtime/GnssTime.h"
#include "tests/config/DefaultConfig.h"
#include "tests/output/GnssOutTestSupport.h"
#include "tests/record/RecordTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr uint16_t kFileWeek = 2300;
constexpr uint32_t kEntryM = 7;  // port M's entry of the output lists

CGNSSMeasurement FileMeasurement(uint32_t number, double seconds) {
  return gnssouttest::MpcMeasurement(kFileWeek, number, seconds);
}

// What a raw file holds, message by message: "4095:<kind>" for a station
// block, "MPC" for a measurement message, "?" for anything else.
std::vector<std::string> FileMessages(const std::string& bytes) {
  std::vector<std::string> messages;
  for (size_t at = 0; at < bytes.size();) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    if (bytes.compare(at, 11, "$PQRVR,MPC,") == 0) {
      messages.emplace_back("MPC");
      at += 108;
    } else if (b[0] == 0xD3 && at + 8 <= bytes.size()) {
      messages.push_back("4095:" + std::to_string((b[6] & 1) << 8 | b[7]));
      at += (((b[1] & 3u) << 8) | b[2]) + 6;
    } else {
      messages.emplace_back("?");
      break;
    }
  }
  return messages;
}

class GnssOutFileTest : public recordtest::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    platform::ClockSetSpeed(10.0);
    // The task's mailbox, as tq5 makes it: a new file waits for the task's
    // begin only while the task is there to begin it.
    mailBox_ = std::make_unique<cMailBox>(record_support::kMailBoxGnssOut, 16, 20, "gnssout", 0);
    gl_Config = configtest::NewDefaultConfig();
    ASSERT_NE(gl_Config, nullptr);
    CreateTimeReference();
    gl_TimeReference->SetAnchor(CGNSSTime(kFileWeek, 3 * 86400.0 + 43200.0));
    CreateStreamTables();
    RegisterMassStorageTransport();
    port_ = std::make_unique<CGNSSStream>('M', CGNSSStream::kPortBufferSize);
    ASSERT_EQ(port_->Open(MassStoragePortSettings('M')), CGNSSStatusOk);
    ASSERT_NE(Io(), nullptr);
    ASSERT_NE(Io()->Volume(), nullptr);
    ASSERT_EQ(Io()->Volume()->CreateDirectory(), CGNSSStatusOk);  // as the recording task does
    observations_ = std::make_unique<CGNSSObservationBuffer>(0);
    tables_ = std::make_unique<CGNSSSatTables>();
    gnssouttest::Sources::Set(observations_.get(), tables_.get());
    SetRecordEpochNumberSource([] { return gnssouttest::Sources::observations->LastEpochNumber(); });
    // MPC every second and the station blocks (KELP RNX) on port M only.
    gnssouttest::SwitchEveryOutputOff();
    ASSERT_EQ(cfg::Set(cfg::raw_output_message::enable, "ON", 0, kEntryM), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::raw_output_message::outputRate, 1.0, 0, kEntryM, false), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::kelp_output_message::enable, "ON", 7, kEntryM), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::kelp_output_message::outputRate, 1.0, 7, kEntryM, false), CGNSSStatusOk);
    output_ = std::make_unique<CGnssOutput>();
  }
  void TearDown() override {
    output_.reset();
    if (port_) port_->Close();
    port_.reset();
    SetRecordEpochNumberSource(nullptr);
    gnssouttest::Sources::Clear();
    DeleteStreamTables();
    DestroyTimeReference();
    mailBox_.reset();
    StorageFixture::TearDown();
  }

  static std::shared_ptr<CGNSSStreamIOMassStorage> Io() { return StorageTransport('M'); }
  // A recording's start opens the next raw file: its name.
  std::string OpenFile() {
    CGNSSStorageOpenRequest request;
    request.openFlags = CGNSSFile::kWrite | CGNSSFile::kOpenAlways;
    EXPECT_EQ(Io()->PostControl(kStorageRequestOpen, &request), -1);
    EXPECT_TRUE(testsupport::WaitUntil([] { return Io()->IsMainFileOpen(); }, std::chrono::seconds(20)));
    return Io()->RawFileName();
  }
  void CloseFile() {
    const uint32_t noTask = 0;
    EXPECT_EQ(Io()->PostControl(kStorageRequestClose, &noTask), -1);
    EXPECT_TRUE(testsupport::WaitUntil([] { return !Io()->IsMainFileOpen(); }, std::chrono::seconds(20)));
  }
  std::string Content(const std::string& name) const {
    std::ifstream in(m_root.Host("/Storage Disk/GNSS Raw Data") + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  void Mail(uint32_t code, const void* payload = nullptr, uint32_t length = 0) {
    auto mail = std::make_unique<CGNSSMail>();
    mail->InitData(code, 0, length, payload);
    ASSERT_TRUE(output_->HandleMail(*mail));
  }
  // A GPS epoch of two measurements into the observation buffer: its number.
  uint32_t Epoch(double seconds) {
    const std::vector<CGNSSMeasurement> epoch = {FileMeasurement(3, seconds), FileMeasurement(9, seconds)};
    auto remaining = static_cast<uint8_t>(epoch.size());
    for (const CGNSSMeasurement& m : epoch) EXPECT_EQ(observations_->AddMeasurement(m, --remaining), CGNSSStatusOk);
    return observations_->LastEpochNumber();
  }
  // An epoch's notice as port G's decoder posts it: its number and time.
  void Notice(uint32_t number, double seconds) {
    const CGNSSGnssEpochNoticeMail notice{{1, 0, 0}, number, static_cast<uint32_t>(seconds * 1000.0 + 0.5)};
    Mail(kGnssOutNotice, &notice, sizeof notice);
  }

  std::unique_ptr<cMailBox> mailBox_;
  std::unique_ptr<CGNSSStream> port_;
  std::unique_ptr<CGNSSObservationBuffer> observations_;
  std::unique_ptr<CGNSSSatTables> tables_;
  std::unique_ptr<CGnssOutput> output_;
};

// The file opens while an epoch's notice waits ahead of the new file's mail:
// the epoch goes into the file behind the station blocks, which the file
// gets once; the epochs before the open went to no file.
TEST_F(GnssOutFileTest, ARecordingsFirstFileBeginsWithTheStationBlocksThoughAnEpochCameFirst) {
  Notice(Epoch(300.0), 300.0);  // before the recording's start
  const std::string name = OpenFile();
  Notice(Epoch(301.0), 301.0);
  Mail(kGnssOutStation);  // the new file's own mail
  Notice(Epoch(302.0), 302.0);
  CloseFile();
  EXPECT_EQ(FileMessages(Content(name)),
            (std::vector<std::string>{"4095:1", "4095:2", "4095:21", "MPC", "MPC", "MPC", "MPC"}));
}

// An epoch whose notice the task takes once the observation queues have
// dropped it (the task ran behind by more than they hold) is lost only when
// it would have gone out: its port M output is due, and a file takes it,
// the file having started before the epoch was complete. (At a start the
// board's first epochs come before the recording's file opens, and before
// this task runs: that it comes to them after the open loses nothing.)
TEST_F(GnssOutFileTest, AnEpochTakenTooLateIsLostOnlyWhenAFileWouldHaveTakenIt) {
  const auto drop = [this](uint32_t number, double seconds) {
    for (uint32_t k = 1; k <= CGNSSObservationBuffer::kQueueSize; ++k) Epoch(seconds + 0.1 * k);
    Notice(number, seconds);
  };
  const auto dropped = [&](double seconds) { drop(Epoch(seconds), seconds); };
  const auto losses = [] {
    std::vector<std::string> lines;
    for (const std::string& line : Lines()) {
      if (line.starts_with("Gnssout: measurement epoch")) lines.push_back(line);
    }
    return lines;
  };
  dropped(400.0);  // no file yet
  EXPECT_TRUE(losses().empty());
  const uint32_t beforeOpen = Epoch(405.0);
  const std::string name = OpenFile();
  drop(beforeOpen, 405.0);  // complete before the open, taken after it
  EXPECT_TRUE(losses().empty());
  dropped(410.5);  // not due at 1 s
  EXPECT_TRUE(losses().empty());
  dropped(420.0);
  const std::vector<std::string> lost = losses();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0], "Gnssout: measurement epoch 16 no longer held, not sent (1 lost in all)");
  CloseFile();
  EXPECT_EQ(FileMessages(Content(name)), (std::vector<std::string>{"4095:1", "4095:2", "4095:21"}));
}

}  // namespace
