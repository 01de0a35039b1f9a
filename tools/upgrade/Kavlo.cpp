/*
 * Runs a board firmware update on the device. It takes a device-wide load lock, shows a progress
 * dialog, and starts a background task that waits until the dialog calls SetReady. That task finds
 * the single .bin image in the upgrade folder, skips the load when the last-loaded name matches,
 * powers the GNSS board and reads the board code. It then starts Harlin as a child process, with
 * the port chosen from that code, and steps the dialog on every tick until the child ends. The
 * result comes from the tail of Harlin's report. A success records the image name, and the
 * program's exit code is 0 on success and 1 otherwise.
 */
#include "tools/upgrade/Kavlo.h"

#include <cstdio>
#include <cstring>

#include "platform/ChildProcess.h"
#include "platform/Devices.h"
#include "platform/Files.h"
#include "platform/FirmwareLoad.h"
#include "platform/HostFile.h"
#include "platform/Power.h"
#include "platform/ProgressDialog.h"
#include "platform/Shell.h"

namespace upgrade {
namespace {

constexpr const char* kErrorCaption = "Ostrel Error";
constexpr const char* kStatusInProgress = "Upload Status : IN PROGRESS";
constexpr const char* kStatusSuccess = "Upload Status : SUCCESS";
constexpr const char* kStatusFailed = "Upload Status : FAILED";
constexpr size_t kMaxImageName = 127;
constexpr size_t kReportTail = 128;

// Reads up to `limit` bytes of a device file; nothing when it does not open.
std::optional<std::string> ReadSmallFile(const char* path, size_t limit, bool tail) {
  const platform::FileHandle file = platform::FileOpen(path, platform::kFileAccessRead, platform::FileCreation::kOpenExisting);
  if (file == platform::kInvalidFileHandle) return std::nullopt;
  const uint64_t size = platform::FileSize(file).value_or(0);
  const uint64_t count = std::min<uint64_t>(size, limit);
  if (tail) platform::FileSeek(file, static_cast<int64_t>(size - count), platform::kSeekBegin);
  std::string text(static_cast<size_t>(count), '\0');
  size_t done = 0;
  if (!platform::FileRead(file, text.data(), text.size(), &done)) done = 0;
  platform::FileClose(file);
  text.resize(done);
  return text;
}

class BackTask final : public kavlo::Task {
 public:
  explicit BackTask(CGNSSUpgradeWorker& worker) : Task(kBackTaskId, "back", 145.0, 0x50000), m_worker(worker) {}

 private:
  // The task itself is passed on so that the worker can wait on its events.
  void Run() override { m_worker.Run(*this); }
  CGNSSUpgradeWorker& m_worker;
};

bool PowerOnGnssBoard() {
  if (platform::PowerIoControl(platform::kIoctlGnssPower, 1)) {
    std::fprintf(stderr, "GNSS switch ON\n");
    return true;
  }
  std::fprintf(stderr, "Fail to switch ON GNSS\n");
  platform::MessageBox("Fail to switch ON GNSS", kErrorCaption, platform::kMbIconExclamation);
  return false;
}

}  // namespace

// Codes "0200", "0205", "0206" and "0215" give COM4 and any other code gives COM5. The fallback
// serial "020010010000" gives the code "0200", which maps to COM4.
const char* BoardPortOfCode(const std::string& boardCode) {
  for (const char* code : {"0200", "0205", "0206", "0215"}) {
    if (boardCode == code) return "COM4";
  }
  return "COM5";
}

// For example, image "a.bin" with code "0206" gives -f <upgrade folder>/a.bin -p COM4 -b1 230400
// -b4 921600.
std::vector<std::string> LoaderArguments(const std::string& imageName, const std::string& boardCode) {
  return {"-f", std::string(kUpgradeFolder) + "/" + imageName, "-p", BoardPortOfCode(boardCode),
          "-b1", "230400", "-b4", "921600"};
}

LoaderResult ReadLoaderResult() {
  const std::optional<std::string> tail = ReadSmallFile(kLoaderReport, kReportTail, true);
  if (!tail) {
    platform::MessageBox("Unable to open Result file loading.txt", kErrorCaption, platform::kMbIconExclamation);
    return LoaderResult::kMissing;
  }
  // Only the last 128 bytes of the report are searched, so a match earlier in the file does not
  // count.
  return tail->find("Board 1: OK") != std::string::npos ? LoaderResult::kOk : LoaderResult::kFailed;
}

CGNSSUpgradeWorker::~CGNSSUpgradeWorker() = default;

void CGNSSUpgradeWorker::SetReady() {
  {
    std::lock_guard<std::mutex> guard(m_readyLock);
    m_ready = true;
  }
  // WaitReady waits on the flag, so a SetReady that comes before the wait is not lost.
  m_readyWake.notify_all();
}

void CGNSSUpgradeWorker::WaitReady() {
  std::unique_lock<std::mutex> guard(m_readyLock);
  m_readyWake.wait(guard, [this] { return m_ready; });
}

int CGNSSUpgradeWorker::FindUpgradeImage() {
  // option.bin is removed first so that it is not counted among the .bin files. Exactly one image
  // must remain.
  platform::FileDelete(std::string(kUpgradeFolder) + "/option.bin");
  const int count = kavlo::CountFiles(kUpgradeFolder, "*.bin");
  if (count == 0) {
    platform::MessageBox("No GNSS Upgrade file found", kErrorCaption, platform::kMbIconExclamation);
    return kavlo::kFailed;
  }
  if (count > 1) {
    platform::MessageBox("Too many GNSS Upgrade file found", kErrorCaption, platform::kMbIconExclamation);
    return kavlo::kFailed;
  }
  // The name is cut to 127 characters, and an empty name counts as a failure.
  m_image = kavlo::FirstMatch(kUpgradeFolder, "*.bin").substr(0, kMaxImageName);
  return m_image.empty() ? kavlo::kFailed : kavlo::kOk;
}

bool CGNSSUpgradeWorker::IsAlreadyLoaded() const {
  std::optional<std::string> last = ReadSmallFile(kLastImageFile, kMaxImageName, false);
  if (!last || last->empty()) return false;
  // The name is stored with a terminating NUL (see the write after a successful load), so
  // everything from the first NUL on is dropped before comparing.
  last->resize(std::strlen(last->c_str()));  // up to its terminator
  return *last == m_image;
}

void CGNSSUpgradeWorker::ReadBoardSerial() {
  char serial[platform::kSerialNumberSize + 1] = {};
  uint32_t returned = 0;
  if (!platform::KernelIoControl(platform::kIoctlGetSerialNumber, nullptr, 0, serial, platform::kSerialNumberSize,
                                 &returned)) {
    std::fprintf(stderr, "IOCTL_OEM_GET_SN is FAIL ????? \r\n");
    // When the serial cannot be read, a fixed serial is used so that a port can still be chosen.
    std::strcpy(serial, "020010010000");
  }
  // The buffer is one byte longer than the serial and zero-filled, so strnlen stops at the end of
  // the text; the board code is at most its first 4 characters.
  m_boardCode.assign(serial, strnlen(serial, 4));
}

bool CGNSSUpgradeWorker::StartBoardLoader() {
  uint32_t error = 0;
  // Harlin's own progress bar stays off the terminal: the dialog's is the
  // one shown (on the device Harlin has no console either).
  m_loader = platform::ChildProcess::Start(kLoaderPath, LoaderArguments(m_image, m_boardCode), &error, {},
                                           platform::ChildOutput::kDiscarded);
  if (!m_loader) {
    char text[128];
    std::snprintf(text, sizeof text, "Not Implemented (Win32): Error Code: 0x%04X", error);
    platform::MessageBox(text, "Error", platform::kMbIconInformation);
    return false;
  }
  return true;
}

bool CGNSSUpgradeWorker::IsLoaderFinished() {
  uint32_t code = 0;
  // With no child, because its start failed or it was already reaped, this stays false, so the
  // tick loop keeps stepping the dialog until a stop.
  if (!m_loader || !m_loader->Ended(&code)) return false;
  m_loader.reset();
  return true;
}

void CGNSSUpgradeWorker::Run(kavlo::Task& task) {
  WaitReady();
  // Every early exit goes through here: it releases the task's framework objects and closes the
  // dialog.
  auto end = [&] {
    kavlo::ReleaseFrameworkObjects(kBackTaskId);
    m_dialog.PostClose();
  };
  if (FindUpgradeImage() != kavlo::kOk) return end();
  if (IsAlreadyLoaded()) {
    // An image that was already loaded is deleted and counts as a success, and the board is not
    // powered.
    platform::FileDelete(ImagePath());
    m_succeeded = true;
    return end();
  }
  m_dialog.PostAppendFile(m_image);
  if (!PowerOnGnssBoard()) {
    platform::MessageBox("Unable to Power On GNSS Board", "GNSS test tool Error", platform::kMbIconExclamation);
    return end();
  }
  ReadBoardSerial();
  kavlo::EventTimer timer(kBackTaskId, kEventTick);
  // The repeating timer posts kEventTick, which drives the progress steps and the checks for the
  // child's end.
  timer.Start(1000, true);
  if (!StartBoardLoader()) {
    // The progress steps on until the dialog is closed by its person.
    m_dialog.PostCloseByPerson();
  }
  uint32_t mask = 1u << kEventStop | 1u << kEventTick;
  for (;;) {
    uint32_t set = 0;
    if (task.WaitEvents(mask, kavlo::kWaitForever, &set) != kavlo::kOk) break;
    if ((set & (1u << kEventStop)) != 0) break;
    // Once a failure has dropped the tick from the mask, late ticks are ignored.
    if ((set & (1u << kEventTick)) == 0 || (mask & (1u << kEventTick)) == 0) continue;
    if (!IsLoaderFinished()) {
      m_dialog.PostStep();
      continue;
    }
    timer.Stop();
    // The image is deleted whatever the result.
    platform::FileDelete(ImagePath());
    if (ReadLoaderResult() == LoaderResult::kOk) {
      m_succeeded = true;
      m_dialog.PostPosition(kProgressRange);
      m_dialog.PostStatus(kStatusSuccess);
      m_dialog.PostClose();
      const platform::FileHandle file = platform::FileOpen(kLastImageFile, platform::kFileAccessWrite,
                                                           platform::FileCreation::kCreateAlways);
      if (file != platform::kInvalidFileHandle) {
        size_t done = 0;
        // The name is written with its NUL so that IsAlreadyLoaded can cut at it.
        platform::FileWrite(file, m_image.c_str(), m_image.size() + 1, &done);
        platform::FileClose(file);
      }
      break;
    }
    m_dialog.PostStatus(kStatusFailed);
    m_dialog.PostCloseByPerson();
    // After a failure, only the stop event ends the loop, which happens once the person closes the
    // dialog.
    mask = 1u << kEventStop;
  }
  timer.Stop();
  kavlo::ReleaseFrameworkObjects(kBackTaskId);
}

int RunKavlo() {
  // One load at a time on a device: the lock lasts as long as this program
  // or the Harlin it starts runs. A second Kavlo (that of a tq5 started while
  // the first one's load outlives its tq5) neither powers the board nor
  // touches its line: it waits for the running load's end, and loads nothing.
  platform::WorkLock load(platform::FirmwareLoadLockPath());
  // Each of the three outcomes is handled. Only kTaken goes on to the dialog and the load.
  switch (load.TryTake()) {
    case platform::WorkLock::Outcome::kTaken: break;
    case platform::WorkLock::Outcome::kHeld:
      // As long as the running load's own waits allow, and no longer.
      std::fprintf(stderr, "%s\n", kLoadRunning);
      // This waits for the running load to end and returns 1, and nothing is loaded here.
      platform::WaitForFirmwareLoadEnd(nullptr);
      return 1;
    case platform::WorkLock::Outcome::kFailed:
      // Without the lock a load could meet another on the board's line.
      std::fprintf(stderr, "kavlo: %s: loading nothing\n", load.Failure().c_str());
      return 1;
  }
  platform::ProgressDialog dialog("File : ", kStatusInProgress, kProgressRange);
  CGNSSUpgradeWorker worker(dialog);
  BackTask task(worker);
  if (!task.Start()) return 1;
  // The worker stays blocked until RunModal calls this callback, so no worker step comes before
  // it.
  dialog.RunModal([&] { worker.SetReady(); });
  // When the dialog returns, the task is told to stop and then joined before its success flag is
  // read.
  task.Signal(kEventStop);
  task.Join();
  return worker.Succeeded() ? 0 : 1;
}

}  // namespace upgrade
