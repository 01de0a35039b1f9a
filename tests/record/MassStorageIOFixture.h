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
#include "tests/record/RecordTestSupport.h"

namespace recordtest {

// Task 34 stand-in: collects every event bit it is signalled.
class BitSink : public kerneltest::FnTask {
 public:
  BitSink()
      : FnTask(34, [this](FnTask& self) {
          CGNSSEventMask mask;
          for (uint32_t bit = 0; bit < 36; ++bit) mask.Set(bit);
          for (;;) {
            CGNSSEventMask got;
            if (self.WaitEvents(mask, CGNSSWaitInfinite, got) != CGNSSStatusOk) continue;
            if (got.Has(CGNSSEventStop)) return;
            std::lock_guard<std::mutex> guard(m_lock);
            for (uint32_t bit = 1; bit < 36; ++bit) {
              if (got.Has(bit)) m_bits.push_back(bit);
            }
            m_arrived.notify_all();
          }
        }) {
    Start();
  }
  ~BitSink() override {
    Signal(CGNSSEventStop);
    if (WaitForEnd(kerneltest::LongWaitMs()) == 0) std::abort();
  }
  BitSink(const BitSink&) = delete;
  BitSink& operator=(const BitSink&) = delete;

  // Waits up to 10 s for `bit`; the bits before it are dropped.
  bool WaitFor(uint32_t bit) {
    std::unique_lock<std::mutex> guard(m_lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      while (!m_bits.empty()) {
        const uint32_t got = m_bits.front();
        m_bits.pop_front();
        if (got == bit) return true;
      }
      if (m_arrived.wait_until(guard, deadline) == std::cv_status::timeout && m_bits.empty()) return false;
    }
  }
  // The bits arrived and not yet taken.
  std::vector<uint32_t> Pending() {
    std::lock_guard<std::mutex> guard(m_lock);
    return {m_bits.begin(), m_bits.end()};
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_arrived;
  std::deque<uint32_t> m_bits;
};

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
    sink_ = std::make_unique<BitSink>();
  }
  void TearDown() override {
    io_.Close();
    sink_.reset();
    StorageFixture::TearDown();
  }
  void Install(uint64_t limit = 1073741824) {
    CGNSSMassStoragePortConfig settings = MassStoragePortSettings('M');
    settings.rawFileLimit = limit;
    ASSERT_EQ(io_.Install(settings), CGNSSStatusOk);
    ASSERT_NE(io_.Volume(), nullptr);
    ASSERT_TRUE(io_.Volume()->IsMounted());
    ASSERT_EQ(io_.Volume()->CreateDirectory(), CGNSSStatusOk);  // as the recording task does
  }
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
