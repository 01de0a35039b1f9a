// Helpers of the antenna and receiver table tests: a stand-in for the board
// on port G (its identification and what the service writes to it), a
// fixture on a fresh device root that records log lines, and a byte builder
// for the expected table files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "IO/src/Stream.h"
#include "config/ConfigFiles.h"
#include "gnss/AntennaTable.h"
#include "gnss/ReceiverTable.h"
#include "tests/runtime/KernelTestSupport.h"
#include "tests/support/TempDeviceRoot.h"

namespace tabletest {

// The board version the tables are written for.
inline constexpr const char* kVersion = "V2.31";

// Port G with an identified (or silent) board; keeps what is written to it.
class FakeBoardPort : public CGNSSStream {
 public:
  FakeBoardPort() : CGNSSStream('G', kPortBufferSize) {}
  ~FakeBoardPort() override = default;
  FakeBoardPort(const FakeBoardPort&) = delete;
  FakeBoardPort& operator=(const FakeBoardPort&) = delete;

  void Identify(const std::string& version) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_version = version;
    m_identified = true;
  }
  uint32_t GetIdentificationCount() const override {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_identified ? 1 : 0;
  }
  CGNSSIdentVersion GetIdentVersion(uint32_t index) const override {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_identified && index == 0 ? CGNSSIdentVersion(m_version.c_str()) : CGNSSIdentVersion();
  }
  void OnWrite(const void* data, uint32_t length, int32_t /*a*/) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_written.append(static_cast<const char*>(data), length);
  }
  std::string TakeWritten() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_written, {});
  }

 private:
  mutable std::mutex m_lock;
  bool m_identified = false;
  std::string m_version;
  std::string m_written;
};

// Expected file bytes, field by field.
class FileBytes {
 public:
  FileBytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) m_data.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  FileBytes& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  FileBytes& I32s(std::initializer_list<int32_t> values, size_t count) {
    size_t n = 0;
    for (int32_t v : values) {
      I32(v);
      ++n;
    }
    for (; n < count; ++n) I32(0);
    return *this;
  }
  FileBytes& Text(const std::string& text, size_t field) {
    std::string padded = text;
    padded.resize(field, '\0');
    m_data += padded;
    return *this;
  }
  FileBytes& Header(const std::string& version, uint32_t board, uint32_t user, uint32_t announced0, uint32_t announced1) {
    return Text(version, 16).U32(board).U32(user).U32(announced0).U32(announced1);
  }
  FileBytes& Zeros(size_t count) {
    m_data.append(count, '\0');
    return *this;
  }
  FileBytes& Append(const FileBytes& other) {
    m_data += other.m_data;
    return *this;
  }
  const std::string& Str() const { return m_data; }

 private:
  std::string m_data;
};

// Hex dump of the first difference, for readable failures.
inline std::string FirstDifference(const std::string& actual, const std::string& expected) {
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  if (at == actual.size() && at == expected.size()) return "equal";
  char text[96];
  std::snprintf(text, sizeof text, "first difference at byte %zu (sizes %zu and %zu)", at, actual.size(),
                expected.size());
  return text;
}

class TableFixture : public kerneltest::KernelFixture {
 protected:
  void SetUp() override {
    KernelFixture::SetUp();
    SetConfigFolder(kDefaultConfigFolder);
    DestroyAntennaTable();
    DestroyReceiverTable();
  }
  void TearDown() override {
    DestroyAntennaTable();
    DestroyReceiverTable();
    KernelFixture::TearDown();
  }

  static std::string ConfigFile(const char* name) { return std::string(kDefaultConfigFolder) + "/" + name; }

  bool Logged(const std::string& part) const {
    for (const std::string& line : Lines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  TempDeviceRoot m_root;
  FakeBoardPort m_board;
};

}  // namespace tabletest
