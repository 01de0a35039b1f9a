// A fresh device root per test, recorded log lines and a settable receiver
// identity for the configuration store's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/ParamTable.h"
#include "tests/config/DefaultConfig.h"
#include "tests/support/Files.h"

namespace configtest {

struct Identity {
  uint32_t model = 3;
  std::string serial = "020021150001";
  uint8_t boardType = 0xF0;
  bool started = false;
};

// Installs `identity` as the receiver's (kept until the next call).
void SetIdentity(const Identity& identity);

// Log lines written through the runtime log hook since the last Clear.
std::vector<std::string> LogLines();
void ClearLogLines();

// Reads and writes host files below the device root.
std::string HostPath(const std::string& devicePath);
std::vector<uint8_t> ReadHostFile(const std::string& devicePath);
void WriteHostFile(const std::string& devicePath, const std::vector<uint8_t>& bytes);
bool HostFileExists(const std::string& devicePath);

// The device path of a file in the configuration folder.
std::string ConfigPath(const std::string& name);

// A fresh device root (removed afterwards), the default identity, recorded
// log lines, a fast clock for the writer's pauses, and no gl_Config.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  testsupport::TempFolder m_folder{"ostrel-config"};
  std::string m_root;
};

}  // namespace configtest
