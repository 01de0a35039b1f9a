// The script runner of a recording port and its result page.
#include "record/Script.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Sync.h"
#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "record/StorageManager.h"
#include "runtime/Directory.h"
#include "runtime/GnssTime.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace {

// Lines of a script: at most 255 characters, a longer one goes on as a new
// line (as the command count reads them).
constexpr size_t kLineMax = 255;
constexpr size_t kReadBlock = 4096;
constexpr uint32_t kResultPage = 6500;

bool VolumeIndexPresent(int32_t index) {
  if (index == kVolumeUsb) return GetUsbManager() != nullptr && GetUsbManager()->IsPresent();
  if (index == kVolumeSdCard) return GetSdCardManager() != nullptr && GetSdCardManager()->IsPresent();
  return true;
}

bool Holds(const char* line, const char* text) { return std::strstr(line, text) != nullptr; }

// The day of the year (1..366) of a calendar date.
int ScriptDayOfYear(const CGNSSDateTime& date) {
  static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int year = date.m_year;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int month = date.m_month >= 1 && date.m_month <= 12 ? date.m_month : 1;
  return kBefore[month - 1] + date.m_day + (leap && month > 2 ? 1 : 0);
}

// The log's name: the script's with its extension replaced by ".log".
std::string LogNameOf(const char* script) {
  std::string name(script);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return name + ".log";
}

// A JSON string's inside: quotes, backslashes and control bytes escaped.
std::string JsonEscaped(const char* text) {
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += *c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += *c;
    }
  }
  return out;
}

// Reads the script's lines.
class LineReader {
 public:
  explicit LineReader(CGNSSFile& file) : m_file(file) {}
  // The next line without its line end; false at the end of the file.
  bool Next(std::string* line) {
    line->clear();
    for (;;) {
      if (m_at == m_got) {
        const int32_t got = m_file.Read(m_block, sizeof m_block);
        if (got <= 0) return !line->empty();
        m_got = static_cast<size_t>(got);
        m_at = 0;
      }
      const char c = m_block[m_at++];
      if (c == '\n') return true;
      if (c != '\r') *line += c;
      if (line->size() == kLineMax) return true;
    }
  }

 private:
  CGNSSFile& m_file;
  char m_block[kReadBlock];
  size_t m_at = 0;
  size_t m_got = 0;
};

void Refuse(CGNSSStreamIOMassStorage& io, const CGNSSScriptRequest& request, const char* error) {
  if (CGNSSStream* asking = GetStreamByPort(static_cast<uint8_t>(request.port))) {
    asking->SendAnswer("$PQRVR,NAK", 1);
  }
  if (error != nullptr) WriteResultData(io, 1, error, nullptr);
}

}  // namespace

ScriptLine ClassifyScriptLine(const char* line, uint32_t* awaited) {
  *awaited = 0;
  if (line[0] != '$') return ScriptLine::kSkip;
  if (Holds(line, "$PQRVS,REC")) return ScriptLine::kRecord;
  if (Holds(line, "$PQRVS,INI")) return ScriptLine::kInit;
  const bool twice = Holds(line, "$PQRVS,FTP,PUT") || Holds(line, "$PQRVS,UPL,UPG") || Holds(line, "$PQRVS,MDM,INI") ||
                     (Holds(line, "$PQRVS,NTR,MTP") && !Holds(line, "$PQRVS,NTR,MTP,OFF")) ||
                     Holds(line, "$PQRVS,NTR,LOD") || Holds(line, "$PQRVS,RXC,RUN");
  *awaited = twice ? 2 : 1;
  return ScriptLine::kCommand;
}

std::string FormatResultPage(int status, const char* error, const char* logName, bool internalDisk, uint32_t step,
                             uint32_t count) {
  char line[600];
  std::string page = "{\n\t\"ResultData\":\n\t{\n";
  std::snprintf(line, sizeof line, "\t\t\"Page\":%u,\n\t\t\"OverallStatus\":%d,\n\t\t\"Fields\":\n\t\t[\n", kResultPage,
                status);
  page += line;
  if (status == 1) {
    std::snprintf(line, sizeof line, "\t\t\t{\"Status\":%d,\"Field\":\"%s\"}\n", 1, JsonEscaped(error).c_str());
    page += line;
  } else if (status == 2) {
    std::snprintf(line, sizeof line,
                  "\t\t\t{\"Status\":%u,\"Field\":\"CurrentStep\"},\n\t\t\t{\"Status\":%u,\"Field\":\"StepCount\"}\n",
                  step, count);
    page += line;
  }
  page += "\t\t],\n";
  if (logName == nullptr) {
    page += "\t\t\"LogFile\":null\n";
  } else {
    page += std::string("\t\t\"LogFile\":\"") + (internalDisk ? "/nand/" : "/usb/") + JsonEscaped(logName) + "\"\n";
  }
  page += "\t}\n}\n";
  return page;
}

void WriteResultData(CGNSSStreamIOMassStorage& io, int status, const char* error, const char* logName) {
  CGNSSMassStorage* pages = GetMassStorage(kVolumeWebPages);
  CGNSSMassStorage* volume = io.Volume();
  if (pages == nullptr || volume == nullptr) return;
  const uint32_t count = volume->GetScriptCommandCount();
  const uint32_t step = std::min(io.Script().Executed() + 1, count);
  const std::string page =
      FormatResultPage(status, error, logName, volume->Index() == kVolumeInternal, step, count);
  // Written aside and moved over the page: a reader never sees half of it.
  const std::string path = pages->GetName() + "/ResultData.json";
  const std::string temporary = path + ".tmp";
  CGNSSFile file;
  if (file.Open(temporary.c_str(), "w") != CGNSSStatusOk) return;
  const bool written = file.Write(page.data(), static_cast<uint32_t>(page.size())) ==
                       static_cast<int32_t>(page.size());
  file.Close();
  if (!written || !platform::PathReplace(temporary, path)) platform::FileDelete(temporary);
}

// ---------------------------------------------------------------------------
// The state and the log

CGNSSScriptState::CGNSSScriptState() : m_answered(std::make_unique<platform::Semaphore>(0, 1)) {}
CGNSSScriptState::~CGNSSScriptState() = default;

void CGNSSScriptState::Stamp(const char* arrow) {
  const CGNSSDateTime date = CGNSSTime::Now().ToCalendar();
  const auto second = static_cast<int>(date.m_secondsOfDay);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%03d %02d:%02d:%02d%s", ScriptDayOfYear(date), second / 3600, second / 60 % 60,
                second % 60, arrow);
  m_log.Write(stamp, static_cast<uint32_t>(std::strlen(stamp)));
}

int32_t CGNSSScriptState::WriteLog(uint8_t ownerLetter, const void* data, uint32_t length) {
  std::lock_guard<std::mutex> guard(m_logLock);
  if (ownerLetter != m_port.load() || !m_log.IsOpen()) return -1;
  // Each awaited answer lowers the count; the further writes of a command
  // that has answered (the rest of a listing written line by line, the
  // acknowledgement after a plain answer) are its answer too.
  const bool awaited = m_awaited.load() > 0;
  if (awaited || m_answering) {
    Stamp(" < ");
    m_log.Write(data, length);
    m_answering = true;
    if (awaited && m_awaited.fetch_sub(1) == 1) m_answered->Release();
  }
  return -1;
}

// ---------------------------------------------------------------------------
// The run

void RunScript(CGNSSStreamIOMassStorage& io, const CGNSSScriptRequest& request) {
  CGNSSScriptState& state = io.Script();
  state.m_executed.store(0);
  CGNSSMassStorage* volume = io.Volume();
  CGNSSStream* owner = io.Owner();
  struct EndMark {
    CGNSSScriptState& state;
    ~EndMark() { state.End(); }
  } endMark{state};
  if (!io.IsOpen() || volume == nullptr || owner == nullptr) {
    TracePrintf("MassStorage not opened\n");
    Refuse(io, request, kScriptErrorNotOpened);
    return;
  }
  if (volume->Index() == kVolumeUsb && !VolumeIndexPresent(kVolumeUsb)) {
    TracePrintf("USB MassStorage not connected\n");
    Refuse(io, request, kScriptErrorUsbAbsent);
    return;
  }
  if (volume->Index() == kVolumeSdCard && !VolumeIndexPresent(kVolumeSdCard)) {
    TracePrintf("SD Card not connected\n");
    Refuse(io, request, nullptr);
    return;
  }
  const std::string folder = volume->GetName();
  const std::string scriptPath = folder + "/" + request.name;
  const std::string logName = LogNameOf(request.name);
  const std::string logPath = folder + "/" + logName;
  if (GetPathKind(scriptPath.c_str()) != kPathKindFile) {
    TracePrintf("Script file doesn't exist\n");
    Refuse(io, request, kScriptErrorNoFile);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(state.m_logLock);
    if (state.m_log.IsOpen()) {
      TracePrintf("log Script file already open\n");
      Refuse(io, request, kScriptErrorLogOpen);
      return;
    }
  }
  CGNSSFile script;
  if (script.Open(scriptPath.c_str(), "r") != CGNSSStatusOk) {
    TracePrintf("Script file open failed\n");
    Refuse(io, request, kScriptErrorOpenScript);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(state.m_logLock);
    platform::FileDelete(logPath);
    if (logName == request.name || state.m_log.Open(logPath.c_str(), "a+") != CGNSSStatusOk) {
      TracePrintf("Fail to open log script file\n");
      script.Close();
      Refuse(io, request, kScriptErrorOpenLog);
      return;
    }
    state.m_port.store(owner->Letter());
  }
  owner->SetScriptLogActive(true);

  // Runs one command line; waits for its answers when asked.
  auto run = [&](std::string line, uint32_t awaited, bool wait) {
    line += "\r\n";
    while (state.m_answered->Wait(0) == platform::WaitResult::Signaled) {
    }
    {
      std::lock_guard<std::mutex> guard(state.m_logLock);
      state.m_awaited.store(static_cast<int32_t>(awaited));
      state.m_answering = false;
      state.Stamp(" > ");
      state.m_log.Write(line.data(), static_cast<uint32_t>(line.size()));
    }
    const CGNSSStatus status = owner->ProcessCommand(line.c_str(), 1);
    state.m_executed.fetch_add(1);
    WriteResultData(io, 2, nullptr, nullptr);
    if (!wait || (status != CGNSSStatusOk && status != CGNSSStatusAnswered)) return;
    // The wait for the command's answers gives way to the service's stop.
    if (state.m_awaited.load() > 0 &&
        runtime::WaitSemaphore(runtime::StopOnlyWork(), *state.m_answered, CGNSSScriptState::kAnswerWaitMs) !=
            runtime::cWaitEnd::kEvent) {
      std::lock_guard<std::mutex> guard(state.m_logLock);
      if (state.m_awaited.load() > 0) {
        state.Stamp(" < ");
        state.m_log.Write("No answers\r\n", 12);
      }
    }
    state.m_awaited.store(0);
  };

  LineReader reader(script);
  std::string line;
  std::string heldRecord;
  std::string heldInit;
  while (reader.Next(&line)) {
    uint32_t awaited = 0;
    switch (ClassifyScriptLine(line.c_str(), &awaited)) {
      case ScriptLine::kSkip: break;
      case ScriptLine::kRecord: heldRecord = line; break;
      case ScriptLine::kInit: heldInit = line; break;
      case ScriptLine::kCommand: run(line, awaited, true); break;
    }
  }
  if (!heldRecord.empty()) run(heldRecord, 0, false);
  if (!heldInit.empty()) run(heldInit, 0, false);
  script.Close();
  (void)runtime::Pause(runtime::StopOnlyWork(), CGNSSScriptState::kEndPauseMs);
  {
    std::lock_guard<std::mutex> guard(state.m_logLock);
    state.m_log.Close();
    state.m_port.store('N');
    state.m_awaited.store(0);
    state.m_answering = false;
  }
  owner->SetScriptLogActive(false);
  if (CGNSSStream* asking = GetStreamByPort(static_cast<uint8_t>(request.port))) {
    asking->SendAnswer("$PQRVR,ACK", 1);
  }
  WriteResultData(io, 0, nullptr, logName.c_str());
  // A script on the internal disk runs once.
  if (volume->Index() == kVolumeInternal) platform::FileDelete(scriptPath);
}
