// A command interpreter on ports A and G with the default configuration of a
// receiver whose model the test sets (g_model), for the keyword handlers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AppTestSupport.h"
#include "FakeTransport.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/PowerSettings.h"
#include "commands/ReceiverCommands.h"
#include "config/ParamTable.h"
#include "config/ReceiverHooks.h"
#include "runtime/Trace.h"
#include "tests/config/DefaultConfig.h"

namespace commandstest {

// Read by the model-code hook installed in SetUp, so a test can change the model a handler sees
// between two commands; SetUp puts it back to 3 before each test.
inline uint32_t g_model = 3;

// Whole replies, checksum and line end included, so tests compare a handler's output on port A
// byte for byte.
inline const std::string kAck = "$PQRVR,ACK*32\r\n";
inline const std::string kNak = "$PQRVR,NAK*3F\r\n";

// "$" and the body with its checksum and line end.
inline std::string Sentence(const std::string& body) {
  std::string text = "$" + body;
  AppendNmeaChecksum(text);
  return text;
}

class CommandsTest : public apptest::AppTest {
 protected:
  // The hooks are installed before the default configuration is built and the commands registered,
  // and both ports are opened on the fake transport last, so Run can collect what a handler
  // writes.
  void SetUp() override {
    AppTest::SetUp();
    g_model = 3;
    config::ReceiverHooks hooks;
    hooks.modelCode = [] { return g_model; };
    config::SetReceiverHooks(hooks);
    gl_Config = configtest::NewDefaultConfig();
    ASSERT_NE(gl_Config, nullptr);
    CreatePowerObjects();
    CreateReceiverMailBox();
    CreateStreamTables();
    RegisterReceiverCommands();
    portA_ = std::make_unique<CGNSSPortStream>('A', CGNSSStream::kPortBufferSize, 1);
    board_ = std::make_unique<CGNSSPortStream>('G', CGNSSStream::kPortBufferSize, 1);
    FakeTransport::OpenOn(*portA_);
    FakeTransport::OpenOn(*board_);
  }
  // The ports are released before the stream tables they were created against, and the hooks are
  // cleared so no test sees the model of another.
  void TearDown() override {
    FakeTransport::SetTask(nullptr);
    portA_.reset();
    board_.reset();
    DeleteStreamTables();
    DeletePowerObjects();
    delete gl_Config;
    gl_Config = nullptr;
    config::SetReceiverHooks({});
    AppTest::TearDown();
  }

  // The first Take drops anything already queued on port A, so the string returned holds only the
  // reply to this one line, or is empty when nothing answered.
  std::string Run(const std::string& line) {
    FakeTransport::Take('A');
    portA_->ProcessCommand((line + "\r\n").c_str(), 1);
    return FakeTransport::Take('A');
  }

  std::unique_ptr<CGNSSPortStream> portA_;
  std::unique_ptr<CGNSSPortStream> board_;
};

}  // namespace commandstest
