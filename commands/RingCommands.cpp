/*
 * Serves the proprietary keywords RFT, RFM and RFB once RegisterRingCommands has entered them in
 * the keyword table. A query answers from the config store. A set checks its fields through
 * ParseFields, writes the store and then tells the recording side. RFT posts the D-file on or off
 * request to the M, U and R streams, and RFB signals the record task to set up again. An RFB query
 * only posts a ring-status request to the transport of the current memory, which writes the answer
 * on the asking port later. Model 3 refuses RFT in full and refuses RFB sets.
 */
#include "commands/RingCommands.h"

#include <cstdint>
#include <memory>

#include "IO/command/ArgParser.h"
#include "IO/command/KeywordTable.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "commands/GnssCommandSupport.h"
#include "config/ConfigKeys.h"
#include "record/MassStorageIO.h"
#include "record/RecordTask.h"
#include "record/RingFiles.h"
#include "runtime/Task.h"

namespace {

using gnsscmd::Answer;
using gnsscmd::Given;
using gnsscmd::Model;

// The D file on and off, posted to the recording streams.
constexpr uint32_t kStorageRequestSecondFileOn = 110;
constexpr uint32_t kStorageRequestSecondFileOff = 111;

// The values of a set with `min` to `max` fields; false when the count, the
// format or a given value does not fit.
template <size_t N>
bool ParseFields(const CommandRecord& record, const char* format, uint32_t min, CGNSSValue (&values)[N]) {
  // A count below `min` or above the array size N is refused before parsing, so values[] is never
  // overrun.
  if (record.fieldCount < min || record.fieldCount > N || ParseArgs(record, format, values) != CGNSSStatusOk) {
    return false;
  }
  // Every field up to the count must carry a value: an empty field such as the second of "Y,"
  // refuses the whole set.
  for (uint32_t i = 0; i < record.fieldCount; ++i) {
    if (!Given(values[i])) return false;
  }
  return true;
}

// ---- RFT ----------------------------------------------------------------------------

CommandStatus OnCommandRFT(CGNSSPortStream& port, CommandRecord& record) {
  if (Model() == 3) return CGNSSStatusRefused;
  if (record.mode == kCommandModeQuery) {
    if (record.fieldCount != 0) return CGNSSStatusRefused;
    return Answer(port, "$PQRVR,RFT,%d", static_cast<int>(cfg::Get(cfg::record_file_type::type)));
  }
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  CGNSSValue values[1];
  if (!ParseFields(record, "%u08", 1, values)) return CGNSSStatusRefused;
  const uint32_t type = values[0].AsUInt32();
  if (cfg::Set(cfg::record_file_type::type, type) != CGNSSStatusOk) return CGNSSStatusRefused;
  // Only type 1 turns the D file on; any other type the store accepted turns it off.
  const uint32_t code = type == 1 ? kStorageRequestSecondFileOn : kStorageRequestSecondFileOff;
  // Streams that do not exist are skipped, and the posts' results are not checked.
  for (const uint8_t letter : {'M', 'U', 'R'}) {
    if (CGNSSStream* stream = GetStreamByPort(letter)) stream->PostControl(code, nullptr);
  }
  return CGNSSStatusOk;
}

// ---- RFM ----------------------------------------------------------------------------

CommandStatus OnCommandRFM(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeQuery) {
    return Answer(port, "$PQRVR,RFM,%c", cfg::Get(cfg::ring_file_memory::state));
  }
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  CGNSSValue values[1];
  if (!ParseFields(record, "%c08", 1, values)) return CGNSSStatusRefused;
  return cfg::Set(cfg::ring_file_memory::state, values[0].value.c) == CGNSSStatusOk ? CGNSSStatusOk
                                                                                     : CGNSSStatusRefused;
}

// ---- RFB ----------------------------------------------------------------------------

// The transport of the current memory answers on the asking port, which it
// finds again by its letter.
CommandStatus RingStatusQuery(CGNSSPortStream& port) {
  // A record target of 2 selects the U stream; any other value selects M.
  const uint8_t letter = cfg::Get(cfg::supportSelected::recordTarget) == 2 ? 'U' : 'M';
  CGNSSStream* stream = GetStreamByPort(letter);
  const auto io = stream != nullptr ? stream->Transport() : nullptr;
  CGNSSRingStatusRequest request;
  request.letter = static_cast<uint8_t>(cfg::Get(cfg::ring_file::state));
  request.duration = cfg::Get(cfg::ring_file::duration);
  request.port = port.Letter();
  // Only a return of -1 from PostControl gives Ok; with no stream or no transport the query fails.
  if (!io || io->PostControl(kStorageRequestRingStatus, &request) != -1) return CGNSSStatusFailed;
  return CGNSSStatusOk;
}

CommandStatus OnCommandRFB(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeQuery) return RingStatusQuery(port);
  if (record.mode != kCommandModeSet) return CGNSSStatusOk;
  if (Model() == 3) return CGNSSStatusRefused;
  CGNSSValue values[2];
  // The format follows the count: with two fields the state is followed by the duration; with one
  // field only the state is read.
  if (!ParseFields(record, record.fieldCount == 2 ? "%c08,%u08" : "%c08", 1, values)) return CGNSSStatusRefused;
  const char state = values[0].value.c;
  // A ring file and a limited recording duration exclude each other.
  if (state == 'Y' && cfg::Get(cfg::DRDuration::duration) != 0) return CGNSSStatusRefused;
  // The duration first, put back when the state is refused: nothing half stored.
  const uint32_t oldDuration = cfg::Get(cfg::ring_file::duration);
  if (record.fieldCount == 2 && cfg::Set(cfg::ring_file::duration, values[1].AsUInt32()) != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  // The duration is already stored at this point, so a refused state writes the old one back; that
  // write's result is not checked.
  if (cfg::Set(cfg::ring_file::state, state) != CGNSSStatusOk) {
    cfg::Set(cfg::ring_file::duration, oldDuration);
    return CGNSSStatusRefused;
  }
  // The record task rereads its setup only after both values are stored.
  SignalTask(kRecordTaskId, kRecordEventSetup);
  return CGNSSStatusOk;
}

}  // namespace

void RegisterRingCommands() {
  RegisterCommandHandler(kCommandClassProprietary, "RFT", OnCommandRFT);
  RegisterCommandHandler(kCommandClassProprietary, "RFM", OnCommandRFM);
  RegisterCommandHandler(kCommandClassProprietary, "RFB", OnCommandRFB);
}
