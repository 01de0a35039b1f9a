// What the GNSS, antenna and engine keyword tests share: the expected reply
// of a query built from its text (checksum and line end added here, not by
// the interpreter) and a row of a keyword table.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "CommandsFixture.h"

namespace gnsscmdtest {

// "$PQRVR,STI,100" -> "$PQRVR,STI,100*28\r\n": the checksum is the XOR of
// the bytes between '$' and '*'.
inline std::string Reply(const std::string& text) {
  unsigned sum = 0;
  for (size_t i = 1; i < text.size(); ++i) sum ^= static_cast<unsigned char>(text[i]);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return text + tail;
}

struct Row {
  const char* line;
  uint32_t model;
  std::string answer;                       // bytes on port A
  std::string board;                        // bytes written to port G
  std::function<void()> check = nullptr;    // the store afterwards
  std::function<void()> before = nullptr;   // set-up of the row
};

// The board variant the receiver hooks report: on models 1 and 2 the
// board-type test, on model 3 the board code of the serial number ("0200" is
// the smaller board).
inline bool g_board800 = false;

class GnssCommandsTest : public commandstest::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    g_board800 = false;
    config::ReceiverHooks hooks;
    hooks.modelCode = [] { return commandstest::g_model; };
    hooks.isBoardTypeIn = [](uint8_t mask) {
      const uint8_t type = g_board800 ? 0xE0 : 0xF0;  // board-type bytes of the two variants
      return (type & ~mask) == 0;
    };
    hooks.serialNumber = [](char* out, size_t size) {
      std::snprintf(out, size, "%s", g_board800 ? "030021150001" : "020021150001");
    };
    config::SetReceiverHooks(hooks);
  }
  void RunRows(const Row* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const Row& row = rows[i];
      SCOPED_TRACE(std::string(row.line) + " on model " + std::to_string(row.model));
      commandstest::g_model = row.model;
      if (row.before) row.before();
      FakeTransport::Take('G');
      EXPECT_EQ(Run(row.line), row.answer);
      EXPECT_EQ(FakeTransport::Take('G'), row.board);
      if (row.check) row.check();
    }
  }
  template <size_t N>
  void RunRows(const Row (&rows)[N]) {
    RunRows(rows, N);
  }
};

}  // namespace gnsscmdtest
