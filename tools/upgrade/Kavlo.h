// Kavlo, the upgrade front-end: finds the one firmware image in "/Temp",
// powers the GNSS board, runs Harlin on the board's port, shows the progress
// and the result, removes the image and records its name.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <string>
#include <vector>

#include "tools/upgrade/runtime/KavloKernel.h"

#include "platform/ChildProcess.h"

namespace platform {
class ProgressDialog;
}  // namespace platform

namespace upgrade {

inline constexpr const char* kUpgradeFolder = "/Temp";
inline constexpr const char* kInstallFolder = "/Program Files/GNSS Ostrel";
inline constexpr const char* kLoaderPath = "/Program Files/GNSS Ostrel/Harlin.exe";
inline constexpr const char* kLastImageFile = "/Program Files/GNSS Ostrel/LastGNSSUpdatedFile.txt";
inline constexpr const char* kLoaderReport = "/Loading.txt";
// The line a Kavlo started during a load writes before it waits for that
// load's end (the load's lock: platform/FirmwareLoad.h).
inline constexpr const char* kLoadRunning = "A GNSS firmware load is running: waiting for its end, loading nothing";
inline constexpr uint32_t kProgressRange = 200;
inline constexpr uint32_t kBackTaskId = 31;
inline constexpr uint32_t kEventStop = 0;
inline constexpr uint32_t kEventTick = 13;

// The board's port from the board code (the serial number's first four characters).
const char* BoardPortOfCode(const std::string& boardCode);

// Harlin's arguments for an image of "/Temp": the path is one argument.
std::vector<std::string> LoaderArguments(const std::string& imageName, const std::string& boardCode);

// Whether the last min(size, 128) bytes of the report hold "Board 1: OK";
// nothing when the report is missing.
enum class LoaderResult { kMissing, kFailed, kOk };
LoaderResult ReadLoaderResult();

class CGNSSUpgradeWorker {
 public:
  explicit CGNSSUpgradeWorker(platform::ProgressDialog& dialog) : m_dialog(dialog) {}
  ~CGNSSUpgradeWorker();

  // The whole upgrade on task "back".
  void Run(kavlo::Task& task);

  int FindUpgradeImage();
  bool IsAlreadyLoaded() const;
  void ReadBoardSerial();
  bool StartBoardLoader();
  bool IsLoaderFinished();

  const std::string& ImageName() const { return m_image; }
  const std::string& BoardCode() const { return m_boardCode; }

  // Set by the dialog once it is up.
  void SetReady();

  // Whether the run ended as it should: the image loaded, or found loaded
  // before and removed. Read once the task has ended.
  bool Succeeded() const { return m_succeeded; }

 private:
  void WaitReady();
  std::string ImagePath() const { return std::string(kUpgradeFolder) + "/" + m_image; }

  platform::ProgressDialog& m_dialog;
  std::string m_image;
  std::string m_boardCode = "0200";
  std::unique_ptr<platform::ChildProcess> m_loader;
  std::mutex m_readyLock;
  std::condition_variable m_readyWake;
  bool m_ready = false;
  bool m_succeeded = false;
};

// The program: returns its exit code, 0 when the image was loaded (or had been
// loaded before), 1 for every failure (no single image, the board's power,
// Harlin not started, a missing report or a load that failed). TQ5 does not
// use it; a person or a script that runs Kavlo does.
int RunKavlo();

}  // namespace upgrade
