// A command interpreter on ports A and G over fake transports with a
// default configuration and the receiver model the test sets, for the
// output settings commands: Run sends one line on port A and gives its answer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "tests/IO/ports/PortTestSupport.h"
#include "tests/config/DefaultConfig.h"

namespace outputcommandstest {

inline const std::string kAck = "$PQRVR,ACK*32\r\n";
inline const std::string kNak = "$PQRVR,NAK*3F\r\n";

inline uint32_t g_model = 2;

class OutputCommandsFixture : public porttest::PortFixture {
 protected:
  // `registerHandlers` enters the keywords under test.
  void SetUpWith(void (*registerHandlers)()) {
    PortFixture::SetUp();
    config::ReceiverHooks hooks;
    hooks.modelCode = [] { return g_model; };
    config::SetReceiverHooks(hooks);
    Fresh();
    registerHandlers();
    a = std::make_unique<porttest::FakePort>('A');
    g = std::make_unique<porttest::FakePort>('G');
  }
  void TearDown() override {
    a.reset();
    g.reset();
    gl_Config = nullptr;
    config::SetReceiverHooks({});
    PortFixture::TearDown();
  }
  // A new default configuration.
  void Fresh() {
    config.reset(configtest::NewDefaultConfig());
    ASSERT_NE(config, nullptr);
    gl_Config = config.get();
  }
  std::string Run(const std::string& line, uint32_t model = 2) {
    g_model = model;
    a->Io().ClearWrites();
    a->stream->ProcessCommand((line + "\r\n").c_str(), 1);
    return a->Io().Written();
  }

  std::unique_ptr<CGNSSConfig> config;
  std::unique_ptr<porttest::FakePort> a, g;
};

}  // namespace outputcommandstest
