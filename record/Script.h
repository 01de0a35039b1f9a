// The script runner of a recording port.
//
// A script is a text file of command sentences in the root of a recording
// volume. The transport's file thread (request 105) feeds each line that
// begins with "$" into the command operation of its own port, as if the line
// had been received there, and writes each command and each answer with a
// time stamp into "<script>.log" beside the script. Lines holding
// "$PQRVS,REC" or "$PQRVS,INI" are held back and run last (REC, then INI).
// After each other command the runner waits, bounded by 30 s of the service
// clock, for the answers it expects (2 for the commands that answer twice, 1
// for the others). Progress and outcome go to "ResultData.json" in the root
// of volume 4 when that volume exists.
//
// While a script runs, the port's answers reach the log through the
// transport's WriteScriptLog (the stream's script-log flag routes them).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/File.h"
#include "runtime/Status.h"

namespace platform {
class Semaphore;
}
class CGNSSStreamIOMassStorage;

// Payload of request 105: the script name and the asking port's letter.
struct CGNSSScriptRequest {
  char name[260] = {};
  uint32_t port = 0;
};
static_assert(sizeof(CGNSSScriptRequest) == 264);

// What the runner does with one line of a script.
enum class ScriptLine {
  kSkip,     // not a command
  kCommand,  // run now, then wait for the answers
  kRecord,   // held back, run at the end first
  kInit,     // held back, run at the end last
};
// Classifies a line and sets the answers it awaits (1 or 2; 0 when held or
// skipped).
ScriptLine ClassifyScriptLine(const char* line, uint32_t* awaited);

// The result page's error names.
inline constexpr const char* kScriptErrorNotOpened = "MassStorageNotOpened";
inline constexpr const char* kScriptErrorUsbAbsent = "USBMassStorageNotConnected";
inline constexpr const char* kScriptErrorNoFile = "NoScriptFile";
inline constexpr const char* kScriptErrorLogOpen = "LogFileOpened";
inline constexpr const char* kScriptErrorOpenScript = "FailToOpenScriptFile";
inline constexpr const char* kScriptErrorOpenLog = "FailToOpenLogFile";
inline constexpr const char* kScriptErrorBusy = "AnotherScriptIsInProgress";

// The result page text: status 0 done (with the log file), 1 error (with its
// name), 2 running (step of count). `internalDisk` chooses the "/nand/" or
// "/usb/" log path.
std::string FormatResultPage(int status, const char* error, const char* logName, bool internalDisk, uint32_t step,
                             uint32_t count);

// The state of one transport's script.
class CGNSSScriptState {
 public:
  // The bound of the wait for a command's answers (service clock).
  static constexpr uint32_t kAnswerWaitMs = 30000;
  // The pause before the log is closed (service clock).
  static constexpr uint32_t kEndPauseMs = 5000;

  CGNSSScriptState();
  ~CGNSSScriptState();
  CGNSSScriptState(const CGNSSScriptState&) = delete;
  CGNSSScriptState& operator=(const CGNSSScriptState&) = delete;

  // Marks a script as started on the volume: false when one runs already.
  bool TryBegin() { return !m_inProgress.exchange(true); }
  bool InProgress() const { return m_inProgress.load(); }
  void End() { m_inProgress.store(false); }
  // The commands run so far by the current or last script.
  uint32_t Executed() const { return m_executed.load(); }

  // An answer of the port while the script log is open: stamped and logged
  // when answers are awaited (one fewer then), and so are the further writes
  // of the command that has answered. -1.
  int32_t WriteLog(uint8_t ownerLetter, const void* data, uint32_t length);

 private:
  friend void RunScript(CGNSSStreamIOMassStorage& io, const CGNSSScriptRequest& request);
  void Stamp(const char* arrow);

  std::atomic<bool> m_inProgress{false};
  std::mutex m_logLock;  // the log file and its writers
  CGNSSFile m_log;
  std::atomic<uint8_t> m_port{'N'};
  std::atomic<int32_t> m_awaited{0};
  bool m_answering = false;  // the running command has answered (under m_logLock)
  std::atomic<uint32_t> m_executed{0};
  std::unique_ptr<platform::Semaphore> m_answered;
};

// Writes the result page into volume 4's root (nothing without volume 4).
void WriteResultData(CGNSSStreamIOMassStorage& io, int status, const char* error, const char* logName);
// Request 105 in the file thread.
void RunScript(CGNSSStreamIOMassStorage& io, const CGNSSScriptRequest& request);
