#include "IO/command/Dispatch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "IO/command/KeywordTable.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"
#include "platform/Clock.h"
#include "runtime/Hooks.h"
#include "runtime/ServiceStop.h"
#include "runtime/Trace.h"

namespace {

// Keywords whose arguments may hold a login, a password or a PIN.
constexpr std::string_view kSecretKeywords[] = {"TCP", "DIP", "NTR", "DDN", "MDM", "BTH", "EML", "FTP", "DEBUG"};

bool IsBoardPort(uint8_t letter) { return letter == 'G' || letter == 'H'; }

// The line as a log line shows it: the secret arguments masked, cut after
// kLoggedLineMax characters (with "..."), without its CR LF.
void ShowLineForLog(const char* line, char (&shown)[kAnswerBufferSize]) {
  size_t n = CopyLineForLog(line, shown, sizeof shown);
  if (n >= kLoggedLineMax) {
    std::memcpy(shown + kLoggedLineMax, "...\r\n", 6);
    n = kLoggedLineMax + 5;
  }
  // A received line ends with its CR LF (a long one with that of "...\r\n").
  if (n >= 2 && shown[n - 2] == '\r' && shown[n - 1] == '\n') shown[n - 2] = '\0';
}

// "Bad Parse on A (status 6): (12) $PQRVS,..." without the line's CR LF.
void LogRefusal(bool parse, const CGNSSPortStream& port, CommandStatus status, const char* line) {
  if (IsBoardPort(port.Letter())) return;
  char shown[kAnswerBufferSize];
  ShowLineForLog(line, shown);
  char text[256];
  const int lineLength = static_cast<int>(std::strlen(line));
  if (parse) {
    std::snprintf(text, sizeof text, "Bad Parse on %c (status %d): (%d) ", port.Letter(), status, lineLength);
  } else {
    std::snprintf(text, sizeof text, "Bad Command on %c (status %d): (%d) ", port.Letter(), status, lineLength);
  }
  const size_t headLength = std::strlen(text);
  const size_t shownLength = std::min(std::strlen(shown), sizeof text - 1 - headLength);
  std::memcpy(text + headLength, shown, shownLength);
  text[headLength + shownLength] = '\0';
  runtime::LogLine(text);
}

// A port whose writes go into a recording file: the storage ports (M, U, S)
// and the session port. Commands reach them only from a script.
bool RecordsWrites(const CGNSSStream& port) {
  const uint32_t type = port.CurrentPortType();
  return type == kPortTypeMassStorage || type == kPortTypeSession;
}

// An answer for a recording port that no running script's log takes (it
// came after its script ended): one line of the day's log, never a write
// into the recording.
void LogAnswerOutsideScript(const CGNSSStream& port, const void* data, uint32_t length) {
  char line[kAnswerBufferSize];
  const size_t n = std::min<size_t>(length, sizeof line - 1);
  std::memcpy(line, data, n);
  line[n] = '\0';
  // The first line of a longer answer stands for it.
  if (char* end = std::strpbrk(line, "\r\n")) *end = '\0';
  char shown[kAnswerBufferSize];
  ShowLineForLog(line, shown);
  char text[kAnswerBufferSize + 64];
  std::snprintf(text, sizeof text, "Answer on %c after its script: %s", port.Letter(), shown);
  runtime::LogLine(text);
}

// Once the receiver stops (a power-off or a reboot ACKed, a quit), no line
// starts work again: what its keyword's registration says it starts is
// refused here, for every keyword and every port, with one line of the day's
// log ("MDM,ON refused on port A: the receiver is stopping"). Settings and
// queries of stored values go on as before. The thread that runs the stop
// keeps its own lines.
bool RefusedAsStartingWork(const CGNSSPortStream& port, const CommandRecord& record) {
  if (!runtime::WaitGivesWayToStop()) return false;
  const CommandWorkStart starts = FindCommandWorkStart(record.commandClass, record.keyword);
  const int named = starts != nullptr ? starts(record) : -1;
  if (named < 0) return false;
  char what[64];
  int length = std::snprintf(what, sizeof what, "%s", record.keyword);
  for (int i = 0; i < named && i < record.fieldCount && length > 0 && length < static_cast<int>(sizeof what); ++i) {
    const char* field = record.fields[i] != nullptr ? record.fields[i] : "";
    length += std::snprintf(what + length, sizeof what - static_cast<size_t>(length), ",%.16s", field);
  }
  char line[128];
  std::snprintf(line, sizeof line, "%s refused on port %c: the receiver is stopping", what, port.Letter());
  runtime::LogLine(line);
  return true;
}

}  // namespace

int32_t WriteCommandAnswer(CGNSSStream& port, const void* data, uint32_t length) {
  if (port.ScriptLogActive()) {
    if (const std::shared_ptr<CGNSSStreamIO> io = port.Transport()) {
      io->WriteScriptLog(data, length, -1, 20);
      return static_cast<int32_t>(length);
    }
  }
  if (RecordsWrites(port)) {
    LogAnswerOutsideScript(port, data, length);
    return static_cast<int32_t>(length);
  }
  return port.Write(data, length, -1, 20);
}

int32_t WriteCommandAnswer(CGNSSStream& port, const char* text) {
  return WriteCommandAnswer(port, text, static_cast<uint32_t>(std::strlen(text)));
}

size_t CopyLineForLog(const char* line, char* text, size_t size) {
  if (size == 0) return 0;
  const size_t length = std::strlen(line);
  // The keyword is the second field of a "$PQRVx" or "$ZUDO" sentence.
  const char* comma = std::strchr(line, ',');
  const bool commandSentence =
      std::strncmp(line, "$PQRV", 5) == 0 || std::strncmp(line, "$ZUDO,", 6) == 0;
  if (commandSentence && comma != nullptr) {
    const char* keyword = comma + 1;
    const char* end = std::strchr(keyword, ',');
    if (end != nullptr) {
      const std::string_view word(keyword, static_cast<size_t>(end - keyword));
      for (std::string_view secret : kSecretKeywords) {
        if (word != secret) continue;
        const bool crlf = length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n';
        const int n = std::snprintf(text, size, "%.*s...%s", static_cast<int>(end + 1 - line), line,
                                    crlf ? "\r\n" : "");
        return n < 0 ? 0 : std::min(static_cast<size_t>(n), size - 1);
      }
    }
  }
  const size_t n = std::min(length, size - 1);
  std::memcpy(text, line, n);
  text[n] = '\0';
  return n;
}

CommandStatus ReplyNak(CGNSSPortStream& port, CommandStatus status, const CommandRecord& record,
                       uint32_t ackWanted) {
  if (status == CGNSSStatusIgnored) return status;
  switch (status) {
    case CGNSSStatusUnknownCommand:
    case CGNSSStatusOutOfRange: runtime::RaiseAlarm(CGNSSAlarmUnknownCommand, port.Letter()); break;
    case CGNSSStatusBadChecksum: runtime::RaiseAlarm(CGNSSAlarmBadChecksum, port.Letter()); break;
    case CGNSSStatusRefusedNoAlarm: break;
    default: runtime::RaiseAlarm(CGNSSAlarmBadParameter, port.Letter()); break;
  }
  if (ackWanted != 1) return status;
  const bool setOrQuery = record.mode == kCommandModeSet || record.mode == kCommandModeQuery;
  if (status == CGNSSStatusBadChecksum || (record.commandClass == kCommandClassProprietary && setOrQuery)) {
    WriteCommandAnswer(port, kAnswerPqrvrNak);
  } else if (record.commandClass == kCommandClassMaintenance && setOrQuery) {
    WriteCommandAnswer(port, kAnswerZudoNak);
  }
  return status;
}

// The parser took the line as the board's start sentence: it classified
// "$PWTLGO" (a whole first field) and answered 21. A line it refused before
// (a wrong checksum, a line too long, too many fields) is none.
static bool IsClassifiedStartSentence(CommandStatus status, const CommandRecord& record) {
  return status == CGNSSStatusIgnored && record.fields[0] != nullptr && std::strcmp(record.fields[0], "$PWTLGO") == 0;
}

CommandStatus CGNSSPortStream::ProcessCommand(const char* line, uint32_t ackWanted) {
  CommandRecord record;
  InitCommandRecord(record);
  m_answerWanted.store(ackWanted, std::memory_order_relaxed);
  CommandStatus status = ParseSentence(record, line, Letter());
  if (IsBoardPort(Letter()) && IsClassifiedStartSentence(status, record)) {
    // A board that starts owes nothing of what it was sent before.
    ForgetOwedAnswers();
    NotifyStartWatch();
  }
  if (status != CGNSSStatusOk) {
    LogRefusal(true, *this, status, line);
    return ReplyNak(*this, status, record, ackWanted);
  }
  const CommandHandler handler = FindCommandHandler(record.commandClass, record.keyword);
  if (handler == nullptr) {
    status = CGNSSStatusOutOfRange;
  } else if (RefusedAsStartingWork(*this, record)) {
    status = CGNSSStatusRefused;
  } else {
    status = handler(*this, record);
  }
  if (status == CGNSSStatusOk) {
    if (record.mode == kCommandModeSet && ackWanted == 1) {
      if (record.commandClass == kCommandClassProprietary) WriteCommandAnswer(*this, kAnswerPqrvrAck);
      if (record.commandClass == kCommandClassMaintenance) WriteCommandAnswer(*this, kAnswerZudoAck);
    }
    return CGNSSStatusOk;
  }
  if (status == CGNSSStatusAnswered) return status;
  LogRefusal(false, *this, status, line);
  return ReplyNak(*this, status, record, ackWanted);
}

CommandStatus CGNSSPortStream::SendAnswer(const char* text, uint32_t addChecksum) {
  char line[kAnswerBufferSize];
  std::snprintf(line, sizeof line, "%s", text);
  if (addChecksum == 1) AppendNmeaChecksum(line, sizeof line);
  return WriteCommandAnswer(*this, line) == 0 ? CGNSSStatusRefused : CGNSSStatusOk;
}
