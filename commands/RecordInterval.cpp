#include "commands/RecordInterval.h"

#include <cmath>
#include <cstdint>

#include "IO/command/ArgParser.h"
#include "IO/command/KeywordTable.h"
#include "commands/GnssCommandSupport.h"
#include "config/ConfigKeys.h"

namespace {

using gnsscmd::Answer;
using gnsscmd::Given;

// The elements of the recording ports M, S and U in the output port lists.
constexpr uint32_t kRecordingElements[] = {7, 8, 9};
// The raw messages MPC, DPC, PBN and SBD.
constexpr uint32_t kRawInstances[] = {0, 1, 2, 10};
// Every KELP message but NAV (instance 4).
constexpr uint32_t kKelpInstances[] = {0, 1, 2, 3, 5, 6, 7};

// 0.05 s only at a 20 Hz measurement rate; whole seconds below 1000; else
// tenths of a second.
bool IntervalAccepted(double seconds) {
  if (seconds < 0.1) return seconds == 0.05 && cfg::Get(cfg::pop_info::pop) == 20;
  if (seconds >= 1.0) return seconds < 1000.0 && seconds == std::floor(seconds);
  return static_cast<int>(seconds * 100.0) % 10 == 0;
}

CommandStatus OnCommandDRI(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeQuery) {
    if (record.fieldCount != 0) return CGNSSStatusRefused;
    return Answer(port, "$PQRVR,DRI,%.2f", cfg::Get(cfg::recordInterval::recInterval));
  }
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  CGNSSValue values[1];
  if (record.fieldCount != 1 || ParseArgs(record, "%f64", values) != CGNSSStatusOk || !Given(values[0])) {
    return CGNSSStatusRefused;
  }
  const double seconds = values[0].AsDouble();
  if (!IntervalAccepted(seconds)) return CGNSSStatusRefused;
  // Stored as given: the checks above are the interval's range.
  if (cfg::Set(cfg::recordInterval::recInterval, seconds, 0, 0, false) != CGNSSStatusOk) return CGNSSStatusRefused;
  for (uint32_t element : kRecordingElements) {
    for (uint32_t instance : kRawInstances) {
      if (cfg::Set(cfg::raw_output_message::outputRate, seconds, instance, element) != CGNSSStatusOk) {
        return CGNSSStatusRefused;
      }
    }
    for (uint32_t instance : kKelpInstances) {
      if (cfg::Set(cfg::kelp_output_message::outputRate, seconds, instance, element) != CGNSSStatusOk) {
        return CGNSSStatusRefused;
      }
    }
  }
  return CGNSSStatusOk;
}

}  // namespace

void RegisterRecordIntervalCommand() { RegisterCommandHandler(kCommandClassProprietary, "DRI", OnCommandDRI); }
