// The external sensors: OUT (sensor in use per port), MET and TLT (the
// meteorological sensor's and the tiltmeter's strings and interval) and the
// XDR query, which asks every sensor in use for one reading for the asking
// port. None of them exists on model 3; sensor ports B and F exist on model 2
// only.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "IO/command/ArgParser.h"
#include "IO/command/Dispatch.h"
#include "IO/src/DecodeServices.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "commands/GnssCommandSupport.h"
#include "commands/GnssCommands.h"
#include "config/ConfigKeys.h"
#include "output/OutputMessage.h"
#include "runtime/MailBox.h"

using gnsscmd::Given;
using gnsscmd::Model;

namespace {

// Slot value for no sensor port; the valid slots are 0 to 2, so 3 is never used as an index into
// kSensorPorts or into the configuration.
constexpr uint32_t kNoSensorSlot = 3;
// Longest init or trigger string a command may give; the INIT/CMD form stores it with a '*' in
// front, so up to 21 characters reach the configuration.
constexpr size_t kSensorTextMax = 20;
// Port letter of each sensor slot, in the order SensorPortLetterToSlot gives them: A is slot 0, B
// slot 1, F slot 2.
constexpr uint8_t kSensorPorts[] = {'A', 'B', 'F'};

// Indexes kLimits and is the first index of every cfg::sensor key.
enum SensorKind : uint32_t { kMeteo = 0, kTilt = 1 };

struct SensorLimits {
  const char* heading;
  int intervalDigits;
  uint32_t low, high;
};

// Indexed by SensorKind. An interval of 30 is listed as INTVL:0030 for MET and INTVL:00030 for
// TLT; accepted intervals are 5 to 9999 and 1 to 86400, both bounds included.
constexpr SensorLimits kLimits[] = {
    {"MET PARAMETERS SETTINGS\r\n", 4, 5, 9999},
    {"TILTMETER PARAMETERS SETTINGS\r\n", 5, 1, 86400},
};

// The sensor slot of a port letter: A everywhere, B and F on model 2.
uint32_t SensorPortLetterToSlot(const CGNSSValue& letter, uint32_t model) {
  // An absent letter field selects no slot, so every form that needs a port is refused.
  if (!Given(letter)) return kNoSensorSlot;
  const char c = letter.value.c;
  if (c == 'A') return 0;
  if (model == 2 && c == 'B') return 1;
  if (model == 2 && c == 'F') return 2;
  return kNoSensorSlot;
}

bool InLimits(SensorKind kind, uint32_t seconds) {
  return seconds >= kLimits[kind].low && seconds <= kLimits[kind].high;
}

// Answers a query: with no field the listing goes to the asking port; with one port-letter field
// it goes to that port's stream instead.
CommandStatus SensorListing(CGNSSPortStream& port, const CommandRecord& record, SensorKind kind, uint32_t model) {
  CGNSSStream* target = &port;
  if (record.fieldCount == 1) {
    CGNSSValue values[1];
    if (ParseArgs(record, "%c08", values) != CGNSSStatusOk || !Given(values[0])) return CGNSSStatusRefused;
    // A listing for a port without a stream could not be delivered.
    target = GetStreamByPort(static_cast<uint8_t>(values[0].value.c));
    if (target == nullptr) return CGNSSStatusRefused;
  }
  std::string text = kLimits[kind].heading;
  // Model 1 has only port A; every other model that gets here lists all three slots.
  const uint32_t slots = model == 1 ? 1 : 3;
  for (uint32_t slot = 0; slot < slots; ++slot) {
    // The init string is held in a named string so that it can be tested for emptiness and printed
    // as NO when empty.
    const std::string init = cfg::Get(cfg::sensor::init, kind, slot);
    char line[160];
    std::snprintf(line, sizeof line, "PRT%c:%s INIT_STR:%s TRIG_CMD:%s ", cfg::Get(cfg::sensor::port, kind, slot),
                  cfg::Get(cfg::sensor::power, kind, slot).c_str(), init.empty() ? "NO" : init.c_str(),
                  cfg::Get(cfg::sensor::trigger, kind, slot).c_str());
    text += line;
    // %0*u pads the interval with zeros to the kind's digit count.
    std::snprintf(line, sizeof line, "INTVL:%0*u\r\n", kLimits[kind].intervalDigits,
                  cfg::Get(cfg::sensor::interval, kind, slot));
    text += line;
  }
  WriteCommandAnswer(*target, text.c_str());
  return CGNSSStatusOk;
}

// Handles PAR,letter,init,trigger,interval. An interval of 0 skips the limit test, so TLT with 0
// is taken while 90000 is refused; the strings are stored as given, without the '*' that the
// INIT/CMD form adds.
CommandStatus SensorParameters(const CommandRecord& record, SensorKind kind, uint32_t model) {
  CGNSSValue values[5];
  if (ParseArgs(record, "PAR,%c08,%s08,%s08,%u32", values) != CGNSSStatusOk) return CGNSSStatusRefused;
  const uint32_t slot = SensorPortLetterToSlot(values[1], model);
  if (slot == kNoSensorSlot || !Given(values[4])) return CGNSSStatusRefused;
  const uint32_t interval = values[4].AsUInt32();
  if (interval != 0 && !InLimits(kind, interval)) return CGNSSStatusRefused;
  // Pairs each string field with its key, so the check loop and the write loop walk the same two
  // strings in the same order.
  const std::pair<const CGNSSValue*, cfg::Key<cfg::Text>> texts[] = {{&values[2], cfg::sensor::init},
                                                                     {&values[3], cfg::sensor::trigger}};
  // Every field is checked before the first write: a refused string leaves
  // the stored interval and the other string as they were.
  if (!cfg::Admits(cfg::sensor::interval, interval)) return CGNSSStatusFailed;
  for (const auto& [value, key] : texts) {
    if (!Given(*value)) continue;
    if (std::strlen(value->AsString()) > kSensorTextMax) return CGNSSStatusRefused;
    if (!cfg::Admits(key, value->AsString())) return CGNSSStatusFailed;
  }
  CGNSSStatus status = cfg::Set(cfg::sensor::interval, interval, kind, slot);
  if (status != CGNSSStatusOk) return status;
  for (const auto& [value, key] : texts) {
    // An absent string clears the stored one; the result of that clearing write is ignored.
    if (!Given(*value)) {
      (void)cfg::Set(key, "", kind, slot);
      continue;
    }
    status = cfg::Set(key, value->AsString(), kind, slot);
    if (status != CGNSSStatusOk) return status;
  }
  return CGNSSStatusOk;
}

// Handles INTVL,letter,seconds and INIT or CMD,letter[,text]. The line is first parsed with a
// string third field; for INTVL it is parsed again so that the third field is read as a number.
CommandStatus SensorWordForm(const CommandRecord& record, SensorKind kind, uint32_t model) {
  CGNSSValue values[3];
  if (ParseArgs(record, "%s08,%c08,%s08", values) != CGNSSStatusOk || !Given(values[0])) return CGNSSStatusRefused;
  const bool interval = std::strcmp(values[0].AsString(), "INTVL") == 0;
  if (interval && ParseArgs(record, "%s08,%c08,%u32", values) != CGNSSStatusOk) return CGNSSStatusRefused;
  const uint32_t slot = SensorPortLetterToSlot(values[1], model);
  if (slot == kNoSensorSlot) return CGNSSStatusRefused;
  if (interval) {
    // Here 0 fails InLimits, since both low bounds are at least 1, unlike in the PAR form.
    if (!Given(values[2]) || !InLimits(kind, values[2].AsUInt32())) return CGNSSStatusRefused;
    return cfg::Set(cfg::sensor::interval, values[2].AsUInt32(), kind, slot);
  }
  const bool init = std::strcmp(values[0].AsString(), "INIT") == 0;
  if (!init && std::strcmp(values[0].AsString(), "CMD") != 0) return CGNSSStatusRefused;
  std::string text;
  // INIT,A,ABC stores *ABC; INIT,A alone, or an empty text, stores an empty string and so clears
  // the setting.
  if (record.fieldCount == 3 && Given(values[2])) {
    if (std::strlen(values[2].AsString()) > kSensorTextMax) return CGNSSStatusRefused;
    text = std::string("*") + values[2].AsString();
  }
  return cfg::Set(init ? cfg::sensor::init : cfg::sensor::trigger, text.c_str(), kind, slot);
}

// Routes MET and TLT: a query with at most one field lists, a set with five fields is the PAR
// form, one with two or three fields is the word form; anything else is refused.
CommandStatus SensorCommand(CGNSSPortStream& port, const CommandRecord& record, SensorKind kind) {
  const uint32_t model = Model();
  if (model == 3) return CGNSSStatusRefused;
  if (record.mode == kCommandModeQuery && record.fieldCount <= 1) return SensorListing(port, record, kind, model);
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  if (record.fieldCount == 5) return SensorParameters(record, kind, model);
  if (record.fieldCount == 2 || record.fieldCount == 3) return SensorWordForm(record, kind, model);
  return CGNSSStatusRefused;
}

// The NMEA output slot of a port that may ask for a reading, or -1.
int XdrAskingSlot(uint8_t letter) {
  // A letter's position in kLetters picks its slot in kSlots: E (position 3) gives 4, R (position
  // 10) gives 13.
  static constexpr char kLetters[] = "ABCEFIMPQUR";
  static constexpr int kSlots[] = {0, 1, 2, 4, 5, 6, 7, 9, 10, 12, 13};
  // Letter 0 is kept away from strchr, which would find the string's terminator and index one past
  // the end of kSlots.
  const char* at = letter != 0 ? std::strchr(kLetters, letter) : nullptr;
  return at == nullptr ? -1 : kSlots[at - kLetters];
}

}  // namespace

// Handles OUT,letter,MET|TLT,power: stores the power string for that sensor and port as given, and
// reports any failed store as refused. Only switching the meteo sensor ON mails the output task.
CommandStatus OnCommandOUT(CGNSSPortStream& /*port*/, CommandRecord& record) {
  const uint32_t model = Model();
  if (model == 3 || record.mode != kCommandModeSet || record.fieldCount != 3) return CGNSSStatusRefused;
  CGNSSValue values[3];
  if (ParseArgs(record, "%c08,%s08,%s08", values) != CGNSSStatusOk) return CGNSSStatusRefused;
  const uint32_t slot = SensorPortLetterToSlot(values[0], model);
  if (slot == kNoSensorSlot || !Given(values[1]) || !Given(values[2])) return CGNSSStatusRefused;
  uint32_t kind = 0;
  if (std::strcmp(values[1].AsString(), "MET") == 0) {
    kind = kMeteo;
  } else if (std::strcmp(values[1].AsString(), "TLT") == 0) {
    kind = kTilt;
  } else {
    return CGNSSStatusRefused;
  }
  if (cfg::Set(cfg::sensor::power, values[2].AsString(), kind, slot) != CGNSSStatusOk) return CGNSSStatusRefused;
  if (kind == kMeteo && std::strcmp(values[2].AsString(), "ON") == 0) {
    if (cMailBox* box = GetMailBox(CGNSSMailBoxGnssOut); box != nullptr) {
      (void)SendMail(box, CGNSSMailGnssSensorSettings, 0, 0, nullptr);
    }
  }
  return CGNSSStatusOk;
}

CommandStatus OnCommandMET(CGNSSPortStream& port, CommandRecord& record) { return SensorCommand(port, record, kMeteo); }

CommandStatus OnCommandTLT(CGNSSPortStream& port, CommandRecord& record) { return SensorCommand(port, record, kTilt); }

CommandStatus OnCommandXDR(CGNSSPortStream& port, CommandRecord& record) {
  if (Model() == 3 || record.mode != kCommandModeQuery || record.fieldCount != 0) return CGNSSStatusRefused;
  const int slot = XdrAskingSlot(port.Letter());
  if (slot < 0) return CGNSSStatusRefused;
  // A port that has XDR on receives every reading already.
  if (!cfg::Is(cfg::outputNMEAMsg::enable, "OFF", kOutXdr, static_cast<uint32_t>(slot))) return CGNSSStatusAnswered;
  // Each sensor port whose slot has either sensor ON is armed to answer the asking port's output
  // slot; a port with no stream, or whose stream is not a port stream, is skipped.
  for (uint32_t sensorSlot = 0; sensorSlot < std::size(kSensorPorts); ++sensorSlot) {
    const bool inUse = cfg::Is(cfg::sensor::power, "ON", kMeteo, sensorSlot) ||
                       cfg::Is(cfg::sensor::power, "ON", kTilt, sensorSlot);
    auto* sensorPort = dynamic_cast<CGNSSPortStream*>(GetStreamByPort(kSensorPorts[sensorSlot]));
    if (inUse && sensorPort != nullptr) sensorPort->ArmTransducerAnswer(static_cast<uint32_t>(slot), port.Letter(), 1);
  }
  return CGNSSStatusAnswered;
}
