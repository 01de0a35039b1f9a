// Helpers of the storage tests: recording ports whose transport reports the
// open files a test sets and whose command operation records what is fed
// into it, a task that collects its event bits, and a fixture on a fresh
// device root with a fast clock and recorded alarms, log lines and traces.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "platform/Clock.h"
#include "record/MassStorage.h"
#include "record/StorageManager.h"
#include "runtime/Trace.h"
#include "tests/runtime/KernelTestSupport.h"
#include "tests/support/TempDeviceRoot.h"
#include "tests/support/WaitUntil.h"

namespace recordtest {

// What a recording transport reports of its files.
struct OpenFiles {
  std::atomic<bool> raw{false};
  std::atomic<bool> atl{false};
  std::atomic<bool> nrc{false};
  std::atomic<uint32_t> targetType{0};   // session port: its volume index
  std::atomic<uint32_t> targetFiles{0};  // session port: files open on it
  std::atomic<uint32_t> openCount{0};
};

class FakeTransport : public CGNSSStreamIO {
 public:
  explicit FakeTransport(OpenFiles& files) : m_files(files) {}
  CGNSSStatus Install(const CGNSSPortConfig&) override { return CGNSSStatusOk; }
  CGNSSStatus Close() override { return CGNSSStatusOk; }
  bool IsOpen() const override { return true; }
  bool IsMainFileOpen() const override { return m_files.raw; }
  bool IsSecondFileOpen() const override { return m_files.atl; }
  bool IsThirdFileOpen() const override { return m_files.nrc; }
  uint32_t GetTargetType() const override { return m_files.targetType; }
  uint32_t CountTargetFiles(uint32_t type) const override {
    return type == m_files.targetType ? m_files.targetFiles.load() : 0;
  }
  uint32_t CountOpenFiles() const override { return m_files.openCount; }

 private:
  OpenFiles& m_files;
};

// The transport the next Open builds reports these files.
inline OpenFiles*& NextFiles() {
  static OpenFiles* files = nullptr;
  return files;
}

inline std::unique_ptr<CGNSSStreamIO> MakeFakeTransport(const CGNSSPortConfig&) {
  return std::make_unique<FakeTransport>(*NextFiles());
}

// A recording port with a fake transport; keeps the commands fed into it.
class FakePort : public CGNSSStream {
 public:
  explicit FakePort(uint8_t letter) : CGNSSStream(letter, kPortBufferSize) {
    NextFiles() = &files;
    SetTransportFactory(kPortTypeMassStorage, MakeFakeTransport);
    CGNSSPortConfig settings;
    settings.portType = kPortTypeMassStorage;
    EXPECT_EQ(Open(settings), CGNSSStatusOk);
  }
  ~FakePort() override { Close(); }
  FakePort(const FakePort&) = delete;
  FakePort& operator=(const FakePort&) = delete;

  CGNSSStatus ProcessCommand(const char* line, uint32_t ackWanted) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_commands.emplace_back(line);
    EXPECT_EQ(ackWanted, 0u);
    return CGNSSStatusOk;
  }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_commands;
  }

  OpenFiles files;

 private:
  std::mutex m_lock;
  std::vector<std::string> m_commands;
};

// A port that keeps the lines fed into its command operation and the answers
// sent on it.
class LinePort : public CGNSSStream {
 public:
  explicit LinePort(uint8_t letter) : CGNSSStream(letter, kPortBufferSize) {}
  CGNSSStatus ProcessCommand(const char* line, uint32_t /*ackWanted*/) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_commands.emplace_back(line);
    return CGNSSStatusOk;
  }
  CGNSSStatus SendAnswer(const char* text, uint32_t /*addChecksum*/) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers.emplace_back(text);
    return CGNSSStatusOk;
  }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_commands;
  }
  std::vector<std::string> Answers() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_answers;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_commands;
  std::vector<std::string> m_answers;
};

// A task that collects the event bits it is signalled.
class EventSink : public kerneltest::FnTask {
 public:
  static constexpr uint32_t kId = 34;

  EventSink()
      : FnTask(kId, [this](FnTask& self) {
          CGNSSEventMask mask = CGNSSEventMask::FromBit(CGNSSEventStop);
          mask.Set(CGNSSEventSdCardChange).Set(CGNSSEventUsbChange);
          for (;;) {
            CGNSSEventMask got;
            if (self.WaitEvents(mask, CGNSSWaitInfinite, got) != CGNSSStatusOk) continue;
            if (got.Has(CGNSSEventStop)) return;
            std::lock_guard<std::mutex> guard(m_lock);
            for (uint32_t bit : {CGNSSEventSdCardChange, CGNSSEventUsbChange}) {
              if (got.Has(bit)) m_bits.push_back(bit);
            }
            m_arrived.notify_all();
          }
        }) {
    Start();
  }
  ~EventSink() override {
    Signal(CGNSSEventStop);
    if (WaitForEnd(kerneltest::LongWaitMs()) == 0) std::abort();
  }
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  // The next bit signalled, or 0 when none came within 5 s.
  uint32_t Next() {
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_arrived.wait_for(guard, std::chrono::seconds(5), [this] { return !m_bits.empty(); })) return 0;
    const uint32_t bit = m_bits.front();
    m_bits.pop_front();
    return bit;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_arrived;
  std::deque<uint32_t> m_bits;
};

// Task 34 stand-in: collects every event bit it is signalled.
class BitSink : public kerneltest::FnTask {
 public:
  static constexpr uint32_t kId = 34;

  BitSink()
      : FnTask(kId, [this](FnTask& self) {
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
  // Waits up to 10 s for `bit`; then the bits arrived and not yet taken, it
  // among them (none taken). The answer to a request made after another
  // comes after any report of that one: silence is proven up to it.
  std::vector<uint32_t> PendingWith(uint32_t bit) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_arrived.wait_for(guard, std::chrono::seconds(10),
                       [&] { return std::find(m_bits.begin(), m_bits.end(), bit) != m_bits.end(); });
    return {m_bits.begin(), m_bits.end()};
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

// Waits up to 10 s for the condition.
template <typename Condition>
[[nodiscard]] bool WaitUntil(Condition condition) {
  return testsupport::WaitUntil(condition, std::chrono::seconds(10), std::chrono::milliseconds(2));
}

inline std::vector<std::string>& Traces() {
  static std::vector<std::string> lines;
  return lines;
}
inline std::mutex& TraceLock() {
  static std::mutex lock;
  return lock;
}

class StorageFixture : public kerneltest::KernelFixture {
 protected:
  void SetUp() override {
    KernelFixture::SetUp();
    ClearVolumeTable();
    {
      std::lock_guard<std::mutex> guard(TraceLock());
      Traces().clear();
    }
    SetTraceHook([](const char* text) {
      std::lock_guard<std::mutex> guard(TraceLock());
      Traces().emplace_back(text);
    });
    // Mount waits and the USB poll take microseconds.
    platform::ClockSetSpeed(1000.0);
  }
  void TearDown() override {
    SetTraceHook(nullptr);
    DeleteSdCardManager();
    DeleteUsbManager();
    ClearVolumeTable();
    delete gl_Config;
    gl_Config = nullptr;
    KernelFixture::TearDown();
  }

  static bool Traced(const std::string& part) {
    std::lock_guard<std::mutex> guard(TraceLock());
    for (const std::string& line : Traces()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // The recording memory setting (9: volume 1 moved onto another folder).
  static void SetRecordingMemory(uint32_t memory) {
    if (gl_Config == nullptr) {
      gl_Config = new CGNSSConfig;
      gl_Config->SetNotify(false);
      ASSERT_EQ(AttachConfigSchema(*gl_Config), CGNSSStatusOk);
    }
    ASSERT_EQ(cfg::Set(cfg::supportSelected::recordTarget, memory), CGNSSStatusOk);
  }

  void Insert(const char* mountRoot) const { std::filesystem::create_directories(m_root.Host(mountRoot)); }
  void Remove(const char* mountRoot) const { std::filesystem::remove_all(m_root.Host(mountRoot)); }

  TempDeviceRoot m_root;
};

// The standard volumes of the three media.
inline std::unique_ptr<CGNSSMassStorage> MakeVolume(int32_t index) {
  switch (index) {
    case kVolumeInternal:
      return std::make_unique<CGNSSMassStorage>(index, "/Storage Disk/GNSS Raw Data", kMountStorageDisk, "vfat");
    case kVolumeUsb:
      return std::make_unique<CGNSSMassStorage>(index, "/USB Storage/GNSS Raw Data", kMountUsbStorage, "vfat");
    case kVolumeSdCard:
      return std::make_unique<CGNSSMassStorage>(index, "/Storage Card/GNSS Raw Data", kMountStorageCard, "vfat");
    default: return std::make_unique<CGNSSMassStorage>(index, "/Temp", "", nullptr);
  }
}

}  // namespace recordtest
