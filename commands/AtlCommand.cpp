#include "commands/AtlCommand.h"
#include "commands/WorkStarts.h"

#include <cstdint>
#include <mutex>
#include <string>

#include "IO/command/ArgParser.h"
#include "IO/command/KeywordTable.h"
#include "IO/src/Stream.h"
#include "commands/GnssCommandSupport.h"
#include "config/ConfigKeys.h"
#include "record/AtlRecording.h"
#include "record/RecordTask.h"
#include "runtime/Task.h"

namespace {

using gnsscmd::Answer;
using gnsscmd::Given;

// The stored mode, way and period, put back when a later field is refused.
struct StoredAtl {
  std::string state;
  uint32_t way;
  double period;

  static StoredAtl Read() {
    return {cfg::Get(cfg::atl::state), cfg::Get(cfg::atl::way), cfg::Get(cfg::atl::output)};
  }
  // Puts back the fields before `upTo` (1 the state, 2 and the way, 3 and the period).
  void Restore(int upTo) const {
    if (upTo >= 1) cfg::Set(cfg::atl::state, state.c_str());
    if (upTo >= 2) cfg::Set(cfg::atl::way, way);
    if (upTo >= 3) cfg::Set(cfg::atl::output, period);
  }
};

// The period as the query shows it: two decimals below 0.1 s, one below 1 s.
void FormatPeriod(double period, char* out, size_t size) {
  const int decimals = period < 0.1 ? 2 : period < 1.0 ? 1 : 0;
  std::snprintf(out, size, ",%.*f", decimals, period);
}

CommandStatus AtlQuery(CGNSSPortStream& port, const CommandRecord& record) {
  if (record.fieldCount != 0) return CGNSSStatusRefused;
  char period[32];
  FormatPeriod(cfg::Get(cfg::atl::output), period, sizeof period);
  return Answer(port, "$PQRVR,ATL,%s,%d,%c%s,%d", cfg::Get(cfg::atl::state).c_str(),
                static_cast<int>(cfg::Get(cfg::atl::way)), AtlStateLetter(), period,
                static_cast<int>(cfg::Get(cfg::atl::scenario)));
}

CommandStatus OnCommandATL(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeQuery) return AtlQuery(port, record);
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  CGNSSValue v[4];
  if (record.fieldCount < 1 || record.fieldCount > 4 || ParseArgs(record, "%s08,%u08,%f64,%u08", v) != CGNSSStatusOk ||
      !Given(v[0])) {
    return CGNSSStatusRefused;
  }
  // The mode stored and the request set as one step against the recording
  // task's start, which switches a stored "ON" off unless a command gave it.
  const std::unique_lock<std::mutex> lock = LockRecordingSwitches();
  const StoredAtl stored = StoredAtl::Read();
  if (const CGNSSStatus status = cfg::Set(cfg::atl::state, v[0].AsString()); status != CGNSSStatusOk) return status;
  if (Given(v[1])) {
    if (const CGNSSStatus status = cfg::Set(cfg::atl::way, v[1].AsUInt32()); status != CGNSSStatusOk) {
      stored.Restore(1);
      return status;
    }
  }
  if (Given(v[2])) {
    if (const CGNSSStatus status = cfg::Set(cfg::atl::output, v[2].AsDouble()); status != CGNSSStatusOk) {
      stored.Restore(2);
      return status;
    }
  }
  if (Given(v[3])) {
    if (const CGNSSStatus status = cfg::Set(cfg::atl::scenario, v[3].AsUInt32()); status != CGNSSStatusOk) {
      stored.Restore(3);
      return status;
    }
  }
  const std::string state = cfg::Get(cfg::atl::state);
  AtlRequest request = GetAtlRequest();
  if (state == "ON" || state == "AUT") {
    request.active = true;
    request.way = cfg::Get(cfg::atl::way);
    request.period = cfg::Get(cfg::atl::output);
    SetAtlRequest(request);
    SetAtlStateLetter('R');
  } else {
    request.active = false;
    SetAtlRequest(request);
    SetAtlStateLetter('S');
  }
  CountAtlCommand();
  SignalTask(kRecordTaskId, kRecordEventAtl);
  return CGNSSStatusOk;
}

}  // namespace

void RegisterAtlCommand() { RegisterCommandHandler(kCommandClassProprietary, "ATL", OnCommandATL, workstarts::ATL); }
