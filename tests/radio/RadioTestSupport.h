// A device root with a default configuration store, the receiver mailbox,
// radio ports that record what they are sent, and a fast clock, for the radio
// drivers' unit tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ParamTable.h"
#include "runtime/MailBox.h"
#include "tests/runtime/KernelTestSupport.h"
#include "tests/support/TempDeviceRoot.h"

namespace radiotest {

// The service clock's speed in the radio fixtures: the drivers' pauses
// (seconds around "+++") pass in milliseconds.
inline constexpr double kDriverClockSpeed = 1000.0;

// A PCC frame written by hand: the bytes with their checksum appended (the
// two's complement of their sum).
inline std::string Checked(std::initializer_list<uint8_t> bytes) {
  std::string out(bytes.begin(), bytes.end());
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  out.push_back(static_cast<char>(static_cast<uint8_t>(-sum)));
  return out;
}
// A 4-byte PCC answer: the command with bit 7 set, 00, the value, the checksum.
inline std::string Answer(uint8_t command, uint8_t value) {
  return Checked({static_cast<uint8_t>(command | 0x80), 0, value});
}

// A port stream that keeps the answers and the bytes written to it.
class AnswerPort : public CGNSSStream {
 public:
  explicit AnswerPort(uint8_t letter) : CGNSSStream(letter, kPortBufferSize) {}
  ~AnswerPort() override = default;
  AnswerPort(const AnswerPort&) = delete;
  AnswerPort& operator=(const AnswerPort&) = delete;

  CGNSSStatus SendAnswer(const char* text, uint32_t /*addChecksum*/) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers.emplace_back(text);
    return CGNSSStatusOk;
  }
  void OnWrite(const void* data, uint32_t length, int32_t /*a*/) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_written.append(static_cast<const char*>(data), length);
  }
  std::vector<std::string> TakeAnswers() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_answers, {});
  }
  std::string TakeWritten() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_written, {});
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_answers;
  std::string m_written;
};

struct Mail {
  uint32_t code;
  uint32_t param;
  uint32_t aux = 0;
  bool operator==(const Mail&) const = default;
};

class RadioFixture : public kerneltest::KernelFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The radio mails waiting in the receiver mailbox (taken out).
  std::vector<Mail> TakeMails();
  // The alarm codes raised so far.
  static std::vector<uint32_t> AlarmCodes();

  std::unique_ptr<TempDeviceRoot> m_root;
  std::unique_ptr<CGNSSConfig> m_config;
  std::unique_ptr<cMailBox> m_receiver;
  std::unique_ptr<AnswerPort> m_portA;
  std::unique_ptr<AnswerPort> m_portB;
  std::unique_ptr<AnswerPort> m_portF;
};

// The fixture with the radio drivers installed; port B takes the answers.
class DriverFixture : public RadioFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Bytes from the radio on port B, as its read task would see them.
  void Arrive(std::string bytes);
};

}  // namespace radiotest
