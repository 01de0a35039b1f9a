// The fixture of the network tests: the application's test set-up with a
// model-2 receiver (its board type and product code chosen by the test), the
// default configuration, the network transports and keywords, port A on a
// fake transport and, on request, port I's server on a free port.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "AppTestSupport.h"
#include "FakeTransport.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "commands/NetworkCommands.h"
#include "commands/ReceiverCommands.h"
#include "net/RepeatedLines.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "config/ReceiverHooks.h"
#include "net/Network.h"
#include "net/ServerIO.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "tests/config/DefaultConfig.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace nettest {

// "$<body>*hh\r\n", the checksum being the XOR of the body's characters.
inline std::string Sentence(const std::string& body) {
  unsigned sum = 0;
  for (size_t i = 1; i < body.size(); ++i) sum ^= static_cast<unsigned char>(body[i]);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return body + tail;
}

// A request posted to the Gsm task's mailbox.
struct Posted {
  uint32_t code = 0;
  uint32_t param = 0;
  uint32_t aux = 0;
  bool operator==(const Posted&) const = default;
};

// The one mail waiting in `mailbox` ({} when none); a second one fails the test.
inline Posted TakeOnlyMail(cMailBox& mailbox) {
  CGNSSMail mail;
  if (mailbox.Receive(mail, 0) != CGNSSStatusOk) return {};
  Posted p{mail.code, mail.param, mail.aux};
  EXPECT_NE(mailbox.Receive(mail, 0), CGNSSStatusOk) << "a second mail";
  return p;
}

// What a client of port I reads: the ACK (or NAK), and the greeting of the fixture's receiver.
inline const std::string kAck = "$PQRVR,ACK*32\r\n";
inline const std::string kNak = "$PQRVR,NAK*3F\r\n";
inline const std::string kGreeting =
    "\r\nWelcome!\r\nYou are connected to the Corvane Vardine500 (SN:020010010000).\r\n";

class NetFixture : public apptest::AppTest {
 protected:
  static inline uint32_t s_model = 2;
  static inline bool s_board800 = false;
  static inline const char* s_product = "";

  void SetUp() override {
    AppTest::SetUp();
    s_model = 2;
    s_board800 = false;
    s_product = "";
    config::ReceiverHooks hooks;
    hooks.modelCode = [] { return s_model; };
    hooks.isBoardTypeIn = [](uint8_t) { return s_board800; };
    hooks.productCode = [](char* out, size_t size) { std::snprintf(out, size, "%s", s_product); };
    config::SetReceiverHooks(hooks);
    gl_Config = configtest::NewDefaultConfig();
    ASSERT_NE(gl_Config, nullptr);
    runtime::Hooks logHooks = runtime::GetHooks();
    logHooks.logLine = &LogRecorder::Line;
    runtime::SetHooks(logHooks);
    LogRecorder::Clear();
    LinkLines().Clear();  // no episode of a link goes on from another test
    CreateStreamTables();
    RegisterReceiverCommands();
    InstallNetworkTransports();
    RegisterNetworkCommands();
    portA_ = std::make_unique<CGNSSPortStream>('A', CGNSSStream::kPortBufferSize, 1);
    FakeTransport::OpenOn(*portA_);
  }
  void TearDown() override {
    portI_.reset();
    portA_.reset();
    SetTransportFactory(kPortTypeTcpServer, nullptr);
    DeleteStreamTables();
    delete gl_Config;
    gl_Config = nullptr;
    config::SetReceiverHooks({});
    AppTest::TearDown();
  }

  // Opens port I in `mode` on a free port and waits until it listens.
  void OpenServer(uint32_t mode) {
    ASSERT_EQ(cfg::Set(cfg::TCP_settings::mode, static_cast<uint8_t>(mode)), CGNSSStatusOk);
    portI_ = std::make_unique<CGNSSPortStream>('I', CGNSSStream::kPortBufferSize, 1);
    CGNSSServerPortConfig settings;
    settings.tcpPort = 0;
    settings.tcpMode = mode;
    ASSERT_EQ(portI_->Open(settings), CGNSSStatusOk);
    ASSERT_TRUE(WaitListening());
  }
  // Waits (real time, at most kEventWaitMs) until port I listens.
  [[nodiscard]] bool WaitListening() const {
    return testsupport::WaitUntil([this] { return Server()->ListeningPort() != 0; },
                                  std::chrono::milliseconds(kEventWaitMs));
  }
  CGNSSStreamIOServer* Server() const { return dynamic_cast<CGNSSStreamIOServer*>(portI_->Transport().get()); }
  uint16_t Port() const { return Server()->ListeningPort(); }

  // Runs a line on port A: what port A answered.
  std::string RunOnA(const std::string& line) {
    FakeTransport::Take('A');
    portA_->ProcessCommand((line + "\r\n").c_str(), 1);
    return FakeTransport::Take('A');
  }

  std::unique_ptr<CGNSSPortStream> portA_;
  std::unique_ptr<CGNSSPortStream> portI_;
};

}  // namespace nettest
