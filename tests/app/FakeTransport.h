// A transport for tests: it keeps what is written to its port and the control
// codes posted to it, reports a task of the test's choice as the port's task,
// and is open unless the test closes it. Registered for the TCP
// client port type, which no test of the receiver opens otherwise.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"

class FakeTransport : public CGNSSStreamIO {
 public:
  static constexpr uint32_t kPortType = kPortTypeTcpClient;

  CGNSSStatus Install(const CGNSSPortConfig& /*settings*/) override { return CGNSSStatusOk; }
  CGNSSStatus Close() override { return CGNSSStatusOk; }
  bool IsOpen() const override {
    std::lock_guard<std::mutex> guard(s_lock);
    return !s_closed[Letter()];
  }
  int32_t PostControl(uint32_t code, const void* /*payload*/) override {
    std::lock_guard<std::mutex> guard(s_lock);
    s_controls[Letter()].push_back(code);
    return s_refusesControls[Letter()] ? 0 : -1;
  }
  int32_t Write(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) override {
    {
      std::lock_guard<std::mutex> guard(s_lock);
      s_written[Owner() != nullptr ? Owner()->Letter() : 0] += std::string(static_cast<const char*>(data), length);
    }
    s_changed.notify_all();
    return static_cast<int32_t>(length);
  }
  // A storage transport's script log: kept apart from the port's bytes.
  int32_t WriteScriptLog(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) override {
    std::lock_guard<std::mutex> guard(s_lock);
    s_scriptLog[Letter()] += std::string(static_cast<const char*>(data), length);
    return -1;
  }
  uint32_t Read(uint8_t* buffer, uint32_t maximum, uint32_t /*flags*/) override {
    std::lock_guard<std::mutex> guard(s_lock);
    std::string& input = s_input[Owner() != nullptr ? Owner()->Letter() : 0];
    const auto n = static_cast<uint32_t>(std::min<size_t>(maximum, input.size()));
    std::copy_n(input.begin(), n, buffer);
    input.erase(0, n);
    return n;
  }
  cTask* GetTask() const override { return s_task; }

  // Bytes the port's next reads return (run the stream's read path after).
  static void Feed(uint8_t letter, const std::string& bytes) {
    std::lock_guard<std::mutex> guard(s_lock);
    s_input[letter] += bytes;
  }

  // Opens the stream on a fake transport.
  static void OpenOn(CGNSSStream& stream) {
    SetTransportFactory(kPortType, [](const CGNSSPortConfig&) -> std::unique_ptr<CGNSSStreamIO> {
      return std::make_unique<FakeTransport>();
    });
    CGNSSPortConfig settings;
    settings.portType = kPortType;
    stream.Open(settings);
  }

  // What was written to a port since the last Take, which empties it.
  static std::string Take(uint8_t letter) {
    std::lock_guard<std::mutex> guard(s_lock);
    std::string text;
    text.swap(s_written[letter]);
    return text;
  }
  // What went to the port's script log since the last call, which empties it.
  static std::string TakeScriptLog(uint8_t letter) {
    std::lock_guard<std::mutex> guard(s_lock);
    std::string text;
    text.swap(s_scriptLog[letter]);
    return text;
  }
  static void SetTask(cTask* task) { s_task = task; }
  // The control codes posted to a port since the last call, which empties them.
  static std::vector<uint32_t> TakeControls(uint8_t letter) {
    std::lock_guard<std::mutex> guard(s_lock);
    std::vector<uint32_t> codes;
    codes.swap(s_controls[letter]);
    return codes;
  }
  // Control codes posted to the port are kept but answered 0, as a
  // transport whose mailbox has no room answers them.
  static void SetRefusesControls(uint8_t letter, bool refuses) {
    std::lock_guard<std::mutex> guard(s_lock);
    s_refusesControls[letter] = refuses;
  }
  static void SetClosed(uint8_t letter, bool closed) {
    std::lock_guard<std::mutex> guard(s_lock);
    s_closed[letter] = closed;
  }
  // Waits (real time, at most 10 s) until the port's text holds `text`.
  static bool WaitWritten(uint8_t letter, const std::string& text) {
    std::unique_lock<std::mutex> guard(s_lock);
    return s_changed.wait_for(guard, std::chrono::seconds(10),
                              [&] { return s_written[letter].find(text) != std::string::npos; });
  }

 private:
  uint8_t Letter() const { return Owner() != nullptr ? Owner()->Letter() : 0; }

  static inline std::mutex s_lock;
  static inline std::condition_variable s_changed;
  static inline std::string s_written[256];
  static inline std::string s_scriptLog[256];
  static inline std::vector<uint32_t> s_controls[256];
  static inline bool s_closed[256] = {};
  static inline bool s_refusesControls[256] = {};
  static inline std::string s_input[256];
  static inline cTask* s_task = nullptr;
};
