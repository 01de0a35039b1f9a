// Helpers of the port tests: a transport that records what is written and
// hands out what the test feeds, and a fixture with the kernel, recording
// alarm and log hooks and fresh stream tables.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"
#include "runtime/MailBox.h"
#include "tests/runtime/KernelTestSupport.h"

namespace porttest {

// The port type under which the tests install their fake transport.
inline constexpr uint32_t kFakePortType = kPortTypeRelay;

class FakeTransport : public CGNSSStreamIO {
 public:
  CGNSSStatus Install(const CGNSSPortConfig& /*settings*/) override {
    m_open = true;
    return CGNSSStatusOk;
  }
  CGNSSStatus Close() override {
    m_open = false;
    return CGNSSStatusOk;
  }
  bool IsOpen() const override { return m_open; }
  uint32_t Read(uint8_t* buffer, uint32_t maximum, uint32_t /*flags*/) override {
    const auto n = static_cast<uint32_t>(std::min<size_t>(maximum, m_input.size()));
    std::copy_n(m_input.begin(), n, buffer);
    m_input.erase(0, n);
    return n;
  }
  int32_t Write(const void* data, uint32_t length, int32_t a, int32_t /*b*/) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_writes.emplace_back(static_cast<const char*>(data), length);
    m_selections.push_back(a);
    return static_cast<int32_t>(length);
  }
  int32_t WriteBlock(const void* data, uint32_t length, int32_t a, int32_t b) override {
    return Write(data, length, a, b);
  }
  int32_t WriteAux(const void* data, uint32_t length, int32_t a, int32_t b) override {
    return Write(data, length, a, b);
  }

  cTask* GetTask() const override { return task; }

  void Feed(const std::string& bytes) { m_input += bytes; }
  cTask* task = nullptr;
  std::vector<std::string> Writes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_writes;
  }
  std::string Written() const {
    std::string all;
    for (const std::string& w : Writes()) all += w;
    return all;
  }
  // The client selection (word a) of each write, in order.
  std::vector<int32_t> Selections() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_selections;
  }
  void ClearWrites() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_writes.clear();
    m_selections.clear();
  }

 private:
  bool m_open = false;
  std::string m_input;
  mutable std::mutex m_lock;
  std::vector<std::string> m_writes;
  std::vector<int32_t> m_selections;
};

inline std::unique_ptr<CGNSSStreamIO> MakeFakeTransport(const CGNSSPortConfig& /*settings*/) {
  return std::make_unique<FakeTransport>();
}

// A port stream open on a fake transport.
struct FakePort {
  explicit FakePort(uint8_t letter) : stream(std::make_unique<CGNSSPortStream>(letter, 4096, 1)) {
    CGNSSPortConfig settings;
    settings.portType = kFakePortType;
    EXPECT_EQ(stream->Open(settings), CGNSSStatusOk);
  }
  FakeTransport& Io() const { return static_cast<FakeTransport&>(*stream->Transport()); }
  // Feeds bytes as one arrival and runs the stream's read path.
  void Receive(const std::string& bytes) const {
    Io().Feed(bytes);
    stream->ProcessReceived();
  }
  std::unique_ptr<CGNSSPortStream> stream;
};

class PortFixture : public kerneltest::KernelFixture {
 protected:
  void SetUp() override {
    KernelFixture::SetUp();
    CreateStreamTables();
    SetTransportFactory(kFakePortType, MakeFakeTransport);
  }
  void TearDown() override {
    SetTransportFactory(kFakePortType, nullptr);
    DeleteStreamTables();
    KernelFixture::TearDown();
  }
};

// Takes every mail waiting in a mailbox.
inline std::vector<std::unique_ptr<CGNSSMail>> TakeMails(cMailBox& mailbox) {
  std::vector<std::unique_ptr<CGNSSMail>> mails;
  for (;;) {
    auto mail = std::make_unique<CGNSSMail>();
    if (mailbox.Receive(*mail, 0) != CGNSSStatusOk) return mails;
    mails.push_back(std::move(mail));
  }
}

}  // namespace porttest
