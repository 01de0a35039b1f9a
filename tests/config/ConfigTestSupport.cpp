/*
 * Provides the configuration tests' fixture and helpers. SetUp roots device paths in a fresh
 * temporary folder, installs the default identity as receiver hooks, and sends runtime log lines
 * into a list that LogLines and ClearLogLines guard with one mutex. The host-file helpers turn
 * device paths into paths below that root. TearDown deletes gl_Config and resets the clock and
 * both hook sets.
 */
#include "ConfigTestSupport.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "config/ConfigFiles.h"
#include "config/ReceiverHooks.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "runtime/Hooks.h"

namespace configtest {
namespace {

std::mutex g_lock;
std::vector<std::string> g_lines;
Identity g_identity;

void RecordLine(std::string_view text) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_lines.emplace_back(text);
}

}  // namespace

void SetIdentity(const Identity& identity) {
  g_identity = identity;
  config::ReceiverHooks hooks;
  // The lambdas capture nothing and read g_identity when called, so each call to SetIdentity takes
  // effect at once.
  hooks.isStarted = [] { return g_identity.started; };
  hooks.modelCode = [] { return g_identity.model; };
  hooks.serialNumber = [](char* out, size_t size) { std::snprintf(out, size, "%s", g_identity.serial.c_str()); };
  // True only for a nonzero board type whose bits all lie in the mask: 0xF0 with mask 0x30 leaves
  // 0xC0, so false.
  hooks.isBoardTypeIn = [](uint8_t mask) { return g_identity.boardType != 0 && (g_identity.boardType & ~mask) == 0; };
  config::SetReceiverHooks(hooks);
}

std::vector<std::string> LogLines() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_lines;
}

void ClearLogLines() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_lines.clear();
}

// An unmapped path gives the empty string, so ReadHostFile returns no bytes and WriteHostFile
// writes nothing.
std::string HostPath(const std::string& devicePath) { return platform::MapDevicePath(devicePath).value_or(""); }

std::vector<uint8_t> ReadHostFile(const std::string& devicePath) {
  std::ifstream in(HostPath(devicePath), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteHostFile(const std::string& devicePath, const std::vector<uint8_t>& bytes) {
  std::ofstream out(HostPath(devicePath), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool HostFileExists(const std::string& devicePath) { return std::filesystem::exists(HostPath(devicePath)); }

std::string ConfigPath(const std::string& name) { return std::string(kDefaultConfigFolder) + "/" + name; }

void ConfigTest::SetUp() {
  m_root = m_folder.Path().string();
  ASSERT_TRUE(platform::SetDeviceRoot(m_root));
  SetConfigFolder(kDefaultConfigFolder);
  SetIdentity(Identity{});
  ClearLogLines();
  runtime::Hooks hooks;
  hooks.logLine = RecordLine;
  runtime::SetHooks(hooks);
  // The writer's 1 ms pauses take 10 us.
  platform::ClockSetSpeed(100.0);
}

void ConfigTest::TearDown() {
  // Deleting gl_Config here lets each test start with none.
  delete gl_Config;
  gl_Config = nullptr;
  platform::ClockReset();
  runtime::SetHooks(runtime::Hooks{});
  config::SetReceiverHooks(config::ReceiverHooks{});
}

}  // namespace configtest
