// The copies of a recording volume's files: one file to the USB stick with
// its answers and the queued list, the file made ready for an FTP transfer,
// a ring set as one raw-data file, and the refusals of the copy to a port.
#include "record/FileCopies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "IO/src/Stream.h"
#include "record/FileRequests.h"
#include "record/MassStorageIO.h"
#include "runtime/GnssTime.h"
#include "runtime/Wait.h"
#include "tests/record/RecordTestSupport.h"

namespace {

using recordtest::LinePort;
using recordtest::WaitUntil;

constexpr const char* kDisk = "/Storage Disk/GNSS Raw Data";
constexpr const char* kStick = "/USB Storage/GNSS Raw Data";

class FileCopiesTest : public recordtest::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    CGNSSMassStorage::SetCopyPauseMs(0);
    CreateTimeReference();
    RegisterMassStorageTransport();
    portM_ = Open('M');
    ASSERT_EQ(Io(*portM_)->Volume()->CreateDirectory(), CGNSSStatusOk);
  }
  void TearDown() override {
    if (portU_) portU_->Close();
    if (portM_) portM_->Close();
    portU_.reset();
    portM_.reset();
    SetUsbCopyQueued(false);
    DestroyTimeReference();
    CGNSSMassStorage::SetCopyPauseMs(100);
    StorageFixture::TearDown();
  }
  static std::unique_ptr<CGNSSStream> Open(uint8_t letter) {
    auto stream = std::make_unique<CGNSSStream>(letter, CGNSSStream::kPortBufferSize);
    EXPECT_EQ(stream->Open(MassStoragePortSettings(letter)), CGNSSStatusOk);
    return stream;
  }
  static CGNSSStreamIOMassStorage* Io(CGNSSStream& stream) {
    return dynamic_cast<CGNSSStreamIOMassStorage*>(stream.Transport().get());
  }
  void InsertStick() {
    Insert(kMountUsbStorage);
    portU_ = Open('U');
    ASSERT_TRUE(Io(*portU_)->Volume()->IsMounted());
    ASSERT_EQ(Io(*portU_)->Volume()->CreateDirectory(), CGNSSStatusOk);
  }
  std::string Content(const std::string& folder, const std::string& name) const {
    std::ifstream in(m_root.Host(folder + "/" + name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<std::string> Names(const char* folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_root.Host(folder))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Request 112 for `name` of port M's folder, answered on port A.
  std::string CopyToUsb(const char* name) {
    CGNSSCopyToUsbRequest request;
    request.port = 'A';
    std::snprintf(request.name, sizeof request.name, "%s", name);
    const size_t before = portA_.Answers().size();
    EXPECT_EQ(Io(*portM_)->PostControl(kStorageRequestCopyToUsb, &request), -1);
    if (!WaitUntil([&] { return portA_.Answers().size() > before; })) return "<no answer>";
    return portA_.Answers().back();
  }

  LinePort portA_{'A'};
  std::unique_ptr<CGNSSStream> portM_;
  std::unique_ptr<CGNSSStream> portU_;
};

TEST_F(FileCopiesTest, OneFileToTheUsbStickIsAnsweredOkOrFail) {
  m_root.Put(std::string(kDisk) + "/G____A24.123", "raw data");
  m_root.Put(std::string(kDisk) + "/DRing.last", "d-last,");
  m_root.Put(std::string(kDisk) + "/DRing.current", "d-current");
  // No stick yet.
  EXPECT_EQ(CopyToUsb("G____A24.123"), "$PQRVR,USB,FAIL");
  InsertStick();
  if (HasFatalFailure()) return;
  EXPECT_EQ(CopyToUsb("G____A24.123"), "$PQRVR,USB,OK");
  EXPECT_EQ(Content(kStick, "G____A24.123"), "raw data");
  EXPECT_EQ(CopyToUsb("missing.txt"), "$PQRVR,USB,FAIL");
  EXPECT_TRUE(Traced("$PQRVR,USB failed  (stat) missing.txt"));
  EXPECT_EQ(CopyToUsb("../G____A24.123"), "$PQRVR,USB,FAIL");
  // A D ring becomes one D raw-data file on the stick.
  EXPECT_EQ(CopyToUsb("DRing.current"), "$PQRVR,USB,OK");
  std::vector<std::string> names = Names(kStick);
  std::erase(names, "G____A24.123");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0][0], 'D');
  EXPECT_EQ(Content(kStick, names[0]), "d-last,d-current");
  EXPECT_TRUE(WaitUntil([] { return !UsbCopyInProgress(); }));
}

// After each successful copy the next name of the queued list goes to port W
// as "$PQRVS,USB,PUT"; the list's end clears the queue.
TEST_F(FileCopiesTest, ASuccessfulCopyFeedsTheNextQueuedFile) {
  InsertStick();
  if (HasFatalFailure()) return;
  LinePort portW('W');
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) m_root.Put(std::string(kDisk) + "/" + name, name);
  CGNSSUsbCopyListHeader header;
  header.count = 2;
  std::snprintf(header.destination, sizeof header.destination, "/USB Storage/out");
  std::string list(reinterpret_cast<const char*>(&header), sizeof header);
  list += "first.txt\r\nsecond.txt\n";
  m_root.Put(kUsbCopyListPath, list);
  SetUsbCopyQueued(true);
  // The answer goes out first, the next name of the list after it.
  EXPECT_EQ(CopyToUsb("a.txt"), "$PQRVR,USB,OK");
  EXPECT_TRUE(WaitUntil([&] { return portW.Commands().size() == 1; }));
  EXPECT_EQ(CopyToUsb("b.txt"), "$PQRVR,USB,OK");
  EXPECT_TRUE(WaitUntil([&] { return portW.Commands().size() == 2; }));
  EXPECT_TRUE(UsbCopyQueued());
  EXPECT_EQ(UsbCopyQueuedName(), "second.txt");
  EXPECT_EQ(CopyToUsb("c.txt"), "$PQRVR,USB,OK");
  EXPECT_TRUE(WaitUntil([] { return !UsbCopyQueued(); }));
  EXPECT_EQ(portW.Commands(), (std::vector<std::string>{"$PQRVS,USB,PUT,1,/USB Storage/out,,first.txt\r\n",
                                                        "$PQRVS,USB,PUT,2,/USB Storage/out,,second.txt\r\n"}));
  // A failed copy feeds nothing.
  SetUsbCopyQueued(true);
  EXPECT_EQ(CopyToUsb("missing.txt"), "$PQRVR,USB,FAIL");
  EXPECT_TRUE(UsbCopyQueued());
  EXPECT_EQ(CopyToUsb("d.txt"), "$PQRVR,USB,OK");  // the list is done: nothing more fed
  EXPECT_TRUE(WaitUntil([] { return !UsbCopyQueued(); }));
  EXPECT_EQ(portW.Commands().size(), 2u);
}

// Request 113: a ring set is made into a raw-data file beside it, which is
// the file to send; any other file is sent as it is.
TEST_F(FileCopiesTest, TheFileForAnFtpTransferIsARingSetMadeIntoARawFile) {
  CGNSSStreamIOMassStorage* io = Io(*portM_);
  m_root.Put(std::string(kDisk) + "/GRing.last", "last,");
  m_root.Put(std::string(kDisk) + "/GRing.current", "current");
  m_root.Put(std::string(kDisk) + "/notes.txt", "notes");
  struct Row {
    const char* name;
    bool ring;
  };
  for (const Row row : {Row{"GRing.current", true}, Row{"notes.txt", false}, Row{"missing.txt", false}}) {
    SCOPED_TRACE(row.name);
    CGNSSCopyForFtpRequest request;
    std::snprintf(request.name, sizeof request.name, "%s", row.name);
    ASSERT_EQ(io->PostControl(kStorageRequestCopyForFtp, &request), -1);
    // The file thread is done with the request once a later list request is answered.
    CGNSSFileListRequest list{0, 'A'};
    const size_t before = portA_.Answers().size();
    ASSERT_EQ(io->PostControl(kStorageRequestFileList, &list), -1);
    ASSERT_TRUE(WaitUntil([&] { return portA_.Answers().size() > before; }));
    const std::string file = io->FtpFile();
    if (row.ring) {
      ASSERT_EQ(file.size(), 12u) << file;
      EXPECT_TRUE(file.starts_with("G____")) << file;
      EXPECT_EQ(Content(kDisk, file), "last,current");
      // The ring files stay for the recording.
      EXPECT_EQ(Content(kDisk, "GRing.current"), "current");
    } else {
      EXPECT_EQ(file, std::string(row.name) == "missing.txt" ? "" : row.name);
    }
  }
}

// A ring whose ".last" alone is there; an entry that is no ring.
TEST_F(FileCopiesTest, ARingSetIsJoinedIntoOneRawFileInTheDestination) {
  InsertStick();
  if (HasFatalFailure()) return;
  CGNSSStreamIOMassStorage* io = Io(*portM_);
  char name[13];
  EXPECT_EQ(io->CopyRingToRawFile("G____A24.123", *Io(*portU_), name, runtime::StopOnlyWork()), CGNSSStatusNotARing);
  m_root.Put(std::string(kDisk) + "/GRing.current", "only current");
  EXPECT_EQ(io->CopyRingToRawFile("GRing.current", *Io(*portU_), name, runtime::StopOnlyWork()), CGNSSStatusOk);
  ASSERT_NE(name[0], '\0');
  EXPECT_EQ(Content(kStick, name), "only current");
  // A second one takes the next name.
  char second[13];
  EXPECT_EQ(io->CopyRingToRawFile("GRing.current", *Io(*portU_), second, runtime::StopOnlyWork()), CGNSSStatusOk);
  EXPECT_STRNE(name, second);
  EXPECT_EQ(Content(kStick, second), "only current");
}

// The copy to another port: a target without an open transport is a failure
// (9); the task is told, nothing is copied.
TEST_F(FileCopiesTest, ACopyToAPortWithoutTransportFails) {
  recordtest::BitSink sink;
  m_root.Put(std::string(kDisk) + "/G____A24.123", "raw");
  CGNSSCopyToPortRequest request;
  request.port = 'U';
  request.taskId = 34;
  ASSERT_EQ(Io(*portM_)->PostControl(kStorageRequestCopyToPort, &request), -1);
  EXPECT_TRUE(sink.WaitFor(kStorageEventCopyFailed));
  EXPECT_TRUE(sink.Pending().empty());
}

}  // namespace
