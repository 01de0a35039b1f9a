// NRC: the NMEA record file. "$PQRVS,NRC,ON" and "OFF" switch it (the
// recording task opens and closes it and answers "$PQRVR,NRC,OK" or
// "$PQRVR,NRC,FAIL" on the asking port), "$PQRVS,NRC,FIL,<path>" sets its
// path, "$PQRVQ,NRC" and "$PQRVQ,NRC,FIL" report the state and the path.
#include "commands/NrcCommand.h"
#include "commands/WorkStarts.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "IO/command/KeywordTable.h"
#include "IO/src/Stream.h"
#include "app/Receiver.h"
#include "commands/GnssCommandSupport.h"
#include "config/ConfigKeys.h"
#include "record/FileRequests.h"
#include "record/NrcRecording.h"
#include "record/RecordTask.h"
#include "runtime/Hooks.h"
#include "runtime/Task.h"

namespace {

using gnsscmd::Answer;
using gnsscmd::FieldIs;
using gnsscmd::SignalRecordTask;

constexpr uint32_t kAlarmNoNrcPath = 212;  // "No NME record PATH"
constexpr size_t kPathMax = 256;

CommandStatus OnCommandNRCOnOff(CGNSSPortStream& port, const char* text) {
  const bool on = std::strcmp(text, "ON") == 0;
  if (!on && std::strcmp(text, "OFF") != 0) return CGNSSStatusRefused;
  const bool interactive = port.AnswerWanted() == 1;
  if (cfg::Get(cfg::nrc::path_name).empty()) {
    if (interactive) {
      runtime::RaiseAlarm(kAlarmNoNrcPath, 0);
      (void)port.SendAnswer("$PQRVR,NAK", 1);
      (void)port.SendAnswer("$PQRVR,NRC,FAIL", 1);
    }
    return CGNSSStatusAnswered;
  }
  if (cfg::Set(cfg::nrc::state, text) != CGNSSStatusOk) return CGNSSStatusRefused;
  SetNrcAskingPort(on && interactive ? port.Letter() : 0);
  // The ACK goes out before the recording task can answer the open's result.
  if (interactive) (void)port.SendAnswer("$PQRVR,ACK", 1);
  SignalRecordTask(kRecordEventNrc);
  return CGNSSStatusAnswered;
}

CommandStatus OnCommandNRCFile(const char* path) {
  // Only a file below a storage medium, named by plain components.
  if (path == nullptr || std::strlen(path) >= kPathMax || StorageVolumeLetter(path) == 0 ||
      !IsStorageVolumePath(path)) {
    return CGNSSStatusRefused;
  }
  if (gl_Receiver != nullptr) gl_Receiver->m_nrcVolumeLetter.store(StorageVolumeLetter(path));
  SetNrcAskingPort(0);
  if (cfg::Set(cfg::nrc::path_name, path) != CGNSSStatusOk) return CGNSSStatusRefused;
  SignalRecordTask(kRecordEventSetup);
  return CGNSSStatusOk;
}

CommandStatus OnCommandNRC(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeQuery) {
    if (record.fieldCount == 0) return Answer(port, "$PQRVR,NRC,%s", cfg::Get(cfg::nrc::state).c_str());
    if (record.fieldCount == 1 && FieldIs(record, 0, "FIL")) {
      return Answer(port, "$PQRVR,NRC,FIL,%s", cfg::Get(cfg::nrc::path_name).c_str());
    }
    return CGNSSStatusRefused;
  }
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  if (record.fieldCount == 1 && record.fields[0] != nullptr) return OnCommandNRCOnOff(port, record.fields[0]);
  if (record.fieldCount == 2 && FieldIs(record, 0, "FIL")) return OnCommandNRCFile(record.fields[1]);
  return CGNSSStatusRefused;
}

}  // namespace

void RegisterNrcCommand() { RegisterCommandHandler(kCommandClassProprietary, "NRC", OnCommandNRC, workstarts::NRC); }
