// The mass-storage transport of port M on a fresh device root, with a task 34
// stand-in that collects the event bits the transport signals.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "runtime/GnssTime.h"
#include "tests/record/RecordTestSupport.h"

namespace recordtest {

inline CGNSSStorageOpenRequest OpenRequest() {
  CGNSSStorageOpenRequest request;
  request.openFlags = CGNSSFile::kWrite | CGNSSFile::kOpenAlways;
  request.taskId = 34;
  return request;
}

class MassStorageIOTest : public recordtest::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    // The writers' bounded waits and the pause after a close stay short
    // without outrunning the file writes.
    platform::ClockSetSpeed(10.0);
    // Noon of a Wednesday on the GNSS time line, so that the raw-data names
    // of a test all take one day: without a reference the time counts from
    // the start of GPS time, whose first UTC day ends a few seconds in.
    CreateTimeReference();
    gl_TimeReference->SetAnchor(CGNSSTime(2300, 3 * 86400.0 + 43200.0));
    sink_ = std::make_unique<BitSink>();
  }
  void TearDown() override {
    io_.Close();
    sink_.reset();
    DestroyTimeReference();
    StorageFixture::TearDown();
  }
  // Port M's transport (again), in quad-buffer mode with `quad`.
  void Install(uint64_t limit = 1073741824, bool quad = false) {
    CGNSSMassStoragePortConfig settings = MassStoragePortSettings('M');
    settings.rawFileLimit = limit;
    settings.quadBufferMode = quad ? 1 : 0;
    ASSERT_EQ(io_.Install(settings), CGNSSStatusOk);
    ASSERT_EQ(io_.QuadBufferMode(), quad);
    ASSERT_NE(io_.Volume(), nullptr);
    ASSERT_TRUE(io_.Volume()->IsMounted());
    ASSERT_EQ(io_.Volume()->CreateDirectory(), CGNSSStatusOk);  // as the recording task does
  }
  void InstallMode(bool quad) { Install(1073741824, quad); }
  // The next raw file, or with `ring` 1 a ring recording.
  void Open(uint32_t ring = 0) {
    CGNSSStorageOpenRequest request = OpenRequest();
    request.ring = ring;
    ASSERT_EQ(io_.PostControl(kStorageRequestOpen, &request), -1);
    ASSERT_TRUE(sink_->WaitFor(kStorageEventOpened));
    ASSERT_TRUE(io_.IsMainFileOpen());
  }
  void CloseFile() {
    const uint32_t taskId = 34;
    ASSERT_EQ(io_.PostControl(kStorageRequestClose, &taskId), -1);
    ASSERT_TRUE(sink_->WaitFor(kStorageEventClosed));
  }
  std::string Folder() const { return m_root.Host("/Storage Disk/GNSS Raw Data"); }
  std::string Content(const std::string& name) const {
    std::ifstream in(Folder() + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static size_t Count(uint32_t alarm) {
    size_t n = 0;
    for (const auto& a : Alarms()) n += a.first == alarm ? 1 : 0;
    return n;
  }

  CGNSSStreamIOMassStorage io_;
  std::unique_ptr<BitSink> sink_;
};

}  // namespace recordtest
