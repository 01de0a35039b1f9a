// A fixture for the board configuration tests: the configuration store with
// the defaults of a model, port 'G' on a fake transport, and a pacer that
// moves the service clock by each pause and stamps every sentence written
// to the board with the time of the run at which it was written.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "config/ReceiverHooks.h"
#include "gnss/BoardChannel.h"
#include "gnss/BoardConfig.h"
#include "platform/Clock.h"
#include "runtime/Hooks.h"
#include "runtime/Kernel.h"
#include "tests/app/FakeTransport.h"
#include "tests/support/TempDeviceRoot.h"
#include "tests/config/DefaultConfig.h"

namespace boardtest {

struct Sent {
  int64_t atMs;          // time of the run when written
  std::string sentence;  // as written, CR LF included
};

inline std::vector<Sent> g_sent;
inline int64_t g_runMs = 0;
inline std::vector<std::string> g_log;
inline uint32_t g_model = 3;
inline int g_tableChecks = 0;
inline int g_portApplies = 0;

// Takes what the last sentence wrote, then lets the pause pass on the clock.
inline void Collect() {
  std::string text = FakeTransport::Take('G');
  if (!text.empty()) g_sent.push_back({g_runMs, std::move(text)});
}
inline void Pace(uint32_t ms) {
  Collect();
  g_runMs += ms;
  platform::ClockAdvance(ms);
}

class BoardFixture : public ::testing::Test {
 protected:
  // Starts afresh with the defaults of `model` (tearing a previous set-up down).
  void SetUpModel(uint32_t model) {
    if (gl_Config != nullptr) TearDown();
    g_model = model;
    InitKernel(nullptr);
    CreateStreamTables();
    board_ = std::make_unique<CGNSSPortStream>('G', CGNSSStream::kPortBufferSize, 1);
    FakeTransport::OpenOn(*board_);
    FakeTransport::Take('G');
    config::ReceiverHooks receiver;
    receiver.modelCode = [] { return g_model; };
    config::SetReceiverHooks(receiver);
    gl_Config = configtest::NewDefaultConfig();
    ASSERT_NE(gl_Config, nullptr);
    CGNSSBoardIdentity id;
    id.model = model;
    id.version = "143";
    id.serialNumber = "020010010000";
    id.boardCode = "0200";
    id.modelName = "Tovrine100";
    SetBoardIdentity(id);
    CGNSSBoardConfigHooks hooks;
    hooks.checkTables = [] { ++g_tableChecks; };
    hooks.applyBoardPortSettings = [] { ++g_portApplies; };
    SetBoardConfigHooks(hooks);
    SetBoardPacer(Pace);
    runtime::Hooks logHooks;
    logHooks.logLine = [](std::string_view line) { g_log.emplace_back(line); };
    runtime::SetHooks(logHooks);
    BoardConfig().Reset();
    g_sent.clear();
    g_log.clear();
    g_runMs = 0;
    g_tableChecks = 0;
    g_portApplies = 0;
  }
  void SetUp() override { SetUpModel(3); }
  void TearDown() override {
    SetBoardPacer(nullptr);
    SetBoardConfigHooks(CGNSSBoardConfigHooks{});
    runtime::SetHooks(runtime::Hooks{});
    config::SetReceiverHooks(config::ReceiverHooks{});
    BoardConfig().Reset();
    delete gl_Config;
    gl_Config = nullptr;
    board_.reset();
    DeleteStreamTables();
    ExitKernel();
    platform::ClockReset();
  }

  // One run; returns what it sent and starts the run clock again.
  std::vector<Sent> Run() {
    g_sent.clear();
    g_runMs = 0;
    ConfigureGnss();
    Collect();
    std::vector<Sent> sent;
    sent.swap(g_sent);
    return sent;
  }
  // The sentences sent since the last Take, without their times.
  static std::vector<std::string> Sentences() {
    Collect();
    std::vector<std::string> out;
    for (const Sent& s : g_sent) out.push_back(s.sentence);
    g_sent.clear();
    return out;
  }
  static bool Holds(const std::vector<Sent>& sent, const std::string& sentence) {
    for (const Sent& s : sent) {
      if (s.sentence == sentence) return true;
    }
    return false;
  }
  static bool Logged(const std::string& part) {
    for (const std::string& line : g_log) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  static void SetText(const cfg::Key<cfg::Text>& key, uint32_t instance, const char* text, uint32_t element = 0) {
    ASSERT_EQ(cfg::Set(key, text, instance, element, false), CGNSSStatusOk)
        << key.group << "/" << key.item << " " << text;
  }
  template <class T>
  static void SetUInt(const cfg::Key<T>& key, uint32_t instance, uint32_t value, uint32_t element = 0) {
    static_assert(std::is_unsigned_v<T>);
    ASSERT_EQ(cfg::Set(key, value, instance, element, false), CGNSSStatusOk) << key.group << "/" << key.item;
  }
  static void SetDouble(const cfg::Key<double>& key, uint32_t instance, double value, uint32_t element = 0) {
    ASSERT_EQ(cfg::Set(key, value, instance, element, false), CGNSSStatusOk) << key.group << "/" << key.item;
  }

  TempDeviceRoot root_;
  std::unique_ptr<CGNSSPortStream> board_;
};

}  // namespace boardtest
