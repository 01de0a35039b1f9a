/*
 * Handles the proprietary commands REC, MEM and DRD, each as a query that answers with the current
 * value or as a set that parses exactly one field, checks it and stores it in the configuration.
 * REC and MEM then signal the recording task, so that it switches recording or redoes its setup;
 * DRD only stores. RegisterRecordCommands enters all three into the keyword table, REC with its
 * work-start entry.
 */
#include "commands/RecordCommands.h"
#include "commands/WorkStarts.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "IO/command/ArgParser.h"
#include "IO/command/KeywordTable.h"
#include "IO/src/Stream.h"
#include "commands/GnssCommandSupport.h"
#include "config/ConfigKeys.h"
#include "record/MassStorageIO.h"
#include "record/RecordTask.h"
#include "runtime/Task.h"

namespace {

using gnsscmd::Answer;
using gnsscmd::Given;
using gnsscmd::IsPlainQuery;
using gnsscmd::Model;
using gnsscmd::SignalRecordTask;

// True only when the record has exactly one field, it parses by `format` and the value was given;
// on false, `value` is left as it was.
bool ParseSingle(const CommandRecord& record, const char* format, CGNSSValue& value) {
  CGNSSValue values[1];
  if (record.fieldCount != 1 || ParseArgs(record, format, values) != CGNSSStatusOk || !Given(values[0])) return false;
  value = values[0];
  return true;
}

CommandStatus OnCommandREC(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeQuery) {
    if (record.fieldCount != 0) return CGNSSStatusRefused;
    return Answer(port, "$PQRVR,REC,%c", RecordStateLetter());
  }
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  CGNSSValue value;
  if (!ParseSingle(record, "%c08", value)) return CGNSSStatusRefused;
  const char letter = value.value.c;
  if (letter != 'Y' && letter != 'N' && letter != 'R' && letter != 'S') return CGNSSStatusRefused;
  // Only 'Y' and 'N' are kept across a restart. One step against the
  // recording task's start, which keeps the letter given here.
  const std::unique_lock<std::mutex> lock = LockRecordingSwitches();
  // The stored switch is written before the user letter is set, so a failed store refuses the
  // command before anything changes or the task is woken.
  if ((letter == 'Y' || letter == 'N') && cfg::Set(cfg::recordState::state, letter) != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  // The switch event makes the recording task act on the letter just set; the lock is still held
  // here.
  SetRecordStateLetterOfUser(letter);
  SignalRecordTask(kRecordEventSwitch);
  return CGNSSStatusOk;
}

CommandStatus OnCommandMEM(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeQuery) {
    if (record.fieldCount != 0) return CGNSSStatusRefused;
    return Answer(port, "$PQRVR,MEM,%u", static_cast<unsigned>(cfg::Get(cfg::supportSelected::recordTarget)));
  }
  if (record.mode != kCommandModeSet) return CGNSSStatusOk;
  CGNSSValue value;
  if (!ParseSingle(record, "%u32", value)) return CGNSSStatusRefused;
  const uint32_t memory = value.AsUInt32();
  // Targets 1 and 9 are accepted only on model 3: MEM,9 on model 2 is refused, MEM,9 on model 3 is
  // stored.
  if (Model() != 3 && (memory == 1 || memory == 9)) return CGNSSStatusRefused;
  if (cfg::Set(cfg::supportSelected::recordTarget, memory) != CGNSSStatusOk) return CGNSSStatusRefused;
  SignalRecordTask(kRecordEventSetup);
  return CGNSSStatusOk;
}

// Durations below an hour that split a whole hour evenly.
bool DurationAccepted(uint32_t minutes) {
  // For example, 120 and 20 are accepted, while 90 (not a whole number of hours) and 45 (does not
  // split an hour evenly) are refused.
  if (minutes >= 60) return minutes % 60 == 0;
  return minutes == 0 || minutes == 5 || minutes == 15 || minutes == 20 || minutes == 30;
}

CommandStatus OnCommandDRD(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeQuery) {
    return Answer(port, "$PQRVR,DRD,%d", static_cast<int>(cfg::Get(cfg::DRDuration::duration)));
  }
  if (record.mode != kCommandModeSet) return CGNSSStatusOk;
  CGNSSValue value;
  if (!ParseSingle(record, "%u32", value)) return CGNSSStatusRefused;
  const uint32_t minutes = value.AsUInt32();
  // A ring file and a limited recording duration exclude each other.
  if (minutes != 0 && cfg::Get(cfg::ring_file::state) == 'Y') return CGNSSStatusRefused;
  // With a ring file on, only 0 gets this far.
  if (!DurationAccepted(minutes)) return CGNSSStatusRefused;
  return cfg::Set(cfg::DRDuration::duration, minutes) == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusRefused;
}

}  // namespace

void RegisterRecordCommands() {
  RegisterCommandHandler(kCommandClassProprietary, "REC", OnCommandREC, workstarts::REC);
  RegisterCommandHandler(kCommandClassProprietary, "MEM", OnCommandMEM);
  RegisterCommandHandler(kCommandClassProprietary, "DRD", OnCommandDRD);
}
