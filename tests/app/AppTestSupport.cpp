/*
 * Provides the application test fixture. SetUp points the platform at a temporary device root,
 * starts the kernel and GNSS time at kStartUtcMs, and installs a port output that records every
 * answer and text. It also installs a log volume hook that reports the log folder only after a
 * test marks it ready. TearDown clears the hooks and frees the kernel, time reference and clock.
 * The recorded output and the ready flag are file-scope globals guarded by one mutex.
 */
#include "AppTestSupport.h"

#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/AlarmManager.h"
#include "app/ApplicationHooks.h"
#include "app/LogManager.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "runtime/GnssTime.h"
#include "runtime/Hooks.h"
#include "runtime/Kernel.h"

namespace apptest {
namespace {

// These globals outlive each test, so SetUp empties the output and clears the ready flag before
// installing the hooks.
std::mutex g_lock;
std::vector<Answer> g_answers;
std::vector<std::string> g_texts;
bool g_volumeReady = false;

CGNSSStatus RecordAnswer(char port, const char* text, int addChecksum) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_answers.push_back({port, text, addChecksum});
  return CGNSSStatusOk;
}

CGNSSStatus RecordText(char port, const char* text) {
  std::lock_guard<std::mutex> guard(g_lock);
  // A text is stored as port, colon and text: port 'A' with "OK" gives "A:OK".
  g_texts.push_back(std::string(1, port) + ":" + text);
  return CGNSSStatusOk;
}

bool ReadyPath(char* out, size_t size) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Until SetLogVolumeReady(true) the hook reports no path; after that it copies kLogFolder, cut
  // to size by snprintf.
  if (!g_volumeReady) return false;
  std::snprintf(out, size, "%s", kLogFolder);
  return true;
}

}  // namespace

void AppTest::SetUp() {
  m_root = m_folder.Path().string();
  ASSERT_TRUE(platform::SetDeviceRoot(m_root));
  InitKernel(nullptr);
  CreateTimeReference();
  SetUtc(kStartUtcMs);
  ClearPortOutput();
  SetLogVolumeReady(false);
  PortOutput output;
  output.sendAnswer = RecordAnswer;
  output.writeString = RecordText;
  // Only port A reports a stream.
  output.hasStream = [](char port) { return port == 'A'; };
  SetPortOutput(output);
  BeginNewRunLog();
  CreateAlarmObjects();
  InstallApplicationHooks();
}

void AppTest::TearDown() {
  DestroyLogManager();
  DeleteAlarmObjects();
  // Empty hook structs leave no callback pointing into this fixture after it ends.
  runtime::SetHooks(runtime::Hooks{});
  SetPortOutput(PortOutput{});
  SetLogVolumeHooks(LogVolumeHooks{});
  m_receiverMailBox.reset();
  ExitKernel();
  DestroyTimeReference();
  platform::ClockReset();
}

void AppTest::SetUtc(int64_t utcMs) {
  platform::SetUtcNowMs(utcMs);
  SetAnchorFromCalendar(GetSystemDateTime());
}

void AppTest::BeginNewRunLog() {
  LogVolumeHooks volume;
  volume.readyPath = ReadyPath;
  SetLogVolumeHooks(volume);
}

void AppTest::SetLogVolumeReady(bool ready) {
  // The folder is created before the flag is set, so the hook never reports a folder that is
  // missing.
  if (ready) platform::DirectoryCreate(kLogFolder);
  std::lock_guard<std::mutex> guard(g_lock);
  g_volumeReady = ready;
}

void AppTest::CreateReceiverMailBox() { m_receiverMailBox = std::make_unique<cMailBox>(19, 220, 30, "c_mb_receiver", 5); }

size_t AppTest::ServeReceiverMailBox() {
  size_t served = 0;
  auto mail = std::make_unique<CGNSSMail>();
  // A zero timeout drains only the mails already waiting; CreateReceiverMailBox must have been
  // called first.
  while (m_receiverMailBox->Receive(*mail, 0) == CGNSSStatusOk) {
    CGNSSLogManager::Instance().OnMail(*mail);
    ++served;
  }
  return served;
}

std::vector<Answer> AppTest::Answers() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_answers;
}

std::vector<std::string> AppTest::Texts() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_texts;
}

void AppTest::ClearPortOutput() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_answers.clear();
  g_texts.clear();
}

std::vector<std::string> AppTest::FileLines(const std::string& devicePath) {
  std::vector<std::string> lines;
  // An unmapped path opens nothing, so the result is empty.
  std::ifstream in(platform::MapDevicePath(devicePath).value_or(""), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Dropping the CR lets CR LF lines compare equal to plain text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool AppTest::FileExists(const std::string& devicePath) {
  return std::filesystem::exists(platform::MapDevicePath(devicePath).value_or(""));
}

void AppTest::WriteFile(const std::string& devicePath, const std::string& content) {
  std::ofstream out(platform::MapDevicePath(devicePath).value_or(""), std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace apptest
