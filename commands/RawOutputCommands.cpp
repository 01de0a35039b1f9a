// The raw output settings RAW (set and listing) and RWO (overview of one
// port): which of the board's raw messages go to each port, and how often.
// They live in group 4 of the configuration store; the board learns them at
// its next configuration run, and the Gnssout task takes them at its next
// mail. Neither keyword exists on model type 3.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "IO/command/ArgParser.h"
#include "IO/command/Dispatch.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "commands/GnssCommandSupport.h"
#include "commands/OutputSettings.h"
#include "commands/ReceiverCommands.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "gnss/BoardConfig.h"
#include "gnss/BoardOutputs.h"

using gnsscmd::Model;

namespace {

namespace raw = cfg::raw_output_message;

constexpr uint32_t kRawSlots = 20;
constexpr uint32_t kRawNoSlot = 43;
constexpr uint32_t kRawSlotR = 10;
constexpr uint32_t kRawRows = 11;
static_assert(kRawRows == kRawOutputRows && kRawSlots == kKelpSlots);
constexpr uint32_t kFirstNavRow = kRawSnv;
constexpr uint32_t kLastNavRow = kRawIon;
constexpr uint32_t kRowSbd = kRawDat;
constexpr double kOnChange = 0.0005;  // a navigation period up to this means "on change"

constexpr const char* kRawKeywords[kRawRows] = {"MPC", "DPC", "PBN", "SNV", "SNG", "SNW", "SAL", "SAG", "SAW", "ION", "SBD"};
// The period an overview shows for a navigation row sent on change.
constexpr double kRawNominal[kRawRows] = {0, 0, 0, 900, 900, 120, 3600, 3600, 300, 900, 900};


bool IsNavRow(uint32_t row) { return row >= kFirstNavRow && row <= kLastNavRow; }

// Notes a start of the slot's output when the switch given turns it on.
// Called before the switch is written: the board configuration sees the
// start with the switch or before it, never after.
void NoteRawStart(const CGNSSValue& onOff, uint32_t row, uint32_t slot) {
  if (onOff.status != CGNSSStatusOk || std::strcmp(onOff.AsString(), "ON") != 0) return;
  if (!cfg::Is(raw::enable, "ON", row, slot)) NoteOutputStart(OutputStartList::kRaw, row, slot);
}

uint32_t FindRawRow(const char* keyword) {
  for (uint32_t row = 0; row < kRawRows; ++row) {
    if (std::strcmp(kRawKeywords[row], keyword) == 0) return row;
  }
  return kRawRows;
}

// The slot of a port letter on a model: letters are whole strings.
uint32_t RawPortLetterToSlot(const char* letter, uint32_t model) {
  constexpr uint32_t kAll = 0xE, kModel2 = 1u << 2, kNone = 0, kNot3 = (1u << 1) | (1u << 2);
  // Model types a letter is accepted on: a bit per type 1..3.
  static constexpr OutputSlotLetter kLetters[] = {
      {'A', kAll},    {'B', kModel2}, {'C', kAll},  {'D', kNone}, {'E', kNone}, {'F', kModel2},
      {'I', kModel2}, {'M', kAll},    {'S', kNone}, {'U', kAll},  {'R', kNot3}};
  return OutputSlotOfLetter(letter, model, kLetters, 0u, kRawNoSlot);
}

CGNSSStatus WriteRawPeriod(uint32_t row, uint32_t slot, double period) {
  return cfg::Set(raw::outputRate, period, row, slot, false) == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusRefused;
}

CGNSSStatus WriteNavPeriod(uint32_t row, double period) {
  for (uint32_t e = 0; e < kRawSlots; ++e) {
    if (WriteRawPeriod(row, e, period) != CGNSSStatusOk) return CGNSSStatusRefused;
  }
  return CGNSSStatusOk;
}

// ---------------------------------------------------------------------------
// Set forms

CommandStatus RawCommonPeriod(double period) {
  if (!OutputPeriodAccepted(period)) return CGNSSStatusRefused;
  if (cfg::Set(cfg::per_output_message::raw_per, period, 0, 0, false) != CGNSSStatusOk) return CGNSSStatusRefused;
  for (uint32_t slot = 0; slot < kRawSlots; ++slot) {
    if (slot == kRawSlotR) continue;  // R keeps its own periods
    for (uint32_t row : {kRawMpc, kRawDpc, kRawPbn}) {
      if (WriteRawPeriod(row, slot, period) != CGNSSStatusOk) return CGNSSStatusRefused;
    }
  }
  return CGNSSStatusOk;
}

CommandStatus RawAllOff(const char* letter, uint32_t model) {
  const uint32_t slot = RawPortLetterToSlot(letter, model);
  if (slot == kRawNoSlot) return CGNSSStatusRefused;
  for (uint32_t row = 0; row < kRawRows; ++row) (void)cfg::Set(raw::enable, "OFF", row, slot);
  return CGNSSStatusOk;
}

CommandStatus RawWithPeriod(const CGNSSValue* values, uint32_t row, uint32_t slot) {
  // The switch word is checked before the period is stored: a refused
  // command leaves the period as it was.
  if (values[2].status == CGNSSStatusOk && !cfg::Admits(raw::enable, values[2].AsString())) return CGNSSStatusRefused;
  if (values[3].status == CGNSSStatusOk) {
    const double period = values[3].AsDouble();
    if (row == kRowSbd) return CGNSSStatusRefused;
    if (IsNavRow(row) && !(std::trunc(period) >= 1.0)) return CGNSSStatusRefused;
    if (!OutputPeriodAccepted(period)) return CGNSSStatusRefused;
    if (WriteRawPeriod(row, slot, period) != CGNSSStatusOk) return CGNSSStatusRefused;
    if (IsNavRow(row) && WriteNavPeriod(row, period) != CGNSSStatusOk) return CGNSSStatusRefused;
  }
  if (values[2].status != CGNSSStatusOk) return CGNSSStatusOk;
  NoteRawStart(values[2], row, slot);
  return cfg::Set(raw::enable, values[2].AsString(), row, slot) == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusRefused;
}

CommandStatus RawSwitch(const CGNSSValue* values, uint32_t row, uint32_t slot) {
  const bool wasOn = cfg::Is(raw::enable, "ON", row, slot);
  if (values[2].status == CGNSSStatusOk && cfg::Admits(raw::enable, values[2].AsString())) {
    NoteRawStart(values[2], row, slot);
  }
  if (values[2].status == CGNSSStatusOk && cfg::Set(raw::enable, values[2].AsString(), row, slot) != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  const bool on = cfg::Is(raw::enable, "ON", row, slot);
  const double oldPeriod = cfg::Get(raw::outputRate, row, slot);
  if (IsNavRow(row) || row == kRowSbd) {
    if (on && row != kRowSbd && WriteNavPeriod(row, 0.0) != CGNSSStatusOk) return CGNSSStatusRefused;
  } else if (slot != kRawSlotR) {
    if (WriteRawPeriod(row, slot, cfg::Get(cfg::per_output_message::raw_per)) != CGNSSStatusOk) return CGNSSStatusRefused;
  }
  // Switched on again while sent on change: the board sends the data anew.
  if (on && wasOn && oldPeriod == 0.0 && IsNavRow(row)) EnableGnssRawNavData(row);
  return CGNSSStatusOk;
}

CommandStatus RawSet(const CommandRecord& record, uint32_t model) {
  CGNSSValue values[4];
  switch (record.fieldCount) {
    case 2:
      if (ParseArgs(record, "PER,%f64", values) != CGNSSStatusOk || values[1].status != CGNSSStatusOk) {
        return CGNSSStatusRefused;
      }
      return RawCommonPeriod(values[1].AsDouble());
    case 3:
      if (ParseArgs(record, "ALL,%s08,OFF", values) == CGNSSStatusOk && values[1].status == CGNSSStatusOk) {
        return RawAllOff(values[1].AsString(), model);
      }
      [[fallthrough]];
    case 4: {
      const char* format = record.fieldCount == 3 ? "%s08,%s08,%s08" : "%s08,%s08,%s08,%f64";
      if (ParseArgs(record, format, values) != CGNSSStatusOk || values[0].status != CGNSSStatusOk ||
          values[1].status != CGNSSStatusOk) {
        return CGNSSStatusRefused;
      }
      const uint32_t row = FindRawRow(values[0].AsString());
      const uint32_t slot = RawPortLetterToSlot(values[1].AsString(), model);
      if (row == kRawRows || slot == kRawNoSlot) return CGNSSStatusRefused;
      return record.fieldCount == 4 ? RawWithPeriod(values, row, slot) : RawSwitch(values, row, slot);
    }
    default: return CGNSSStatusRefused;
  }
}

// ---------------------------------------------------------------------------
// Listing and overview

CommandStatus RawList(CGNSSPortStream& port, uint32_t model) {
  char line[96];
  std::snprintf(line, sizeof line, "PER:%06.2f     ELM:%d\r\n", cfg::Get(cfg::per_output_message::raw_per),
                cfg::Get(cfg::elevation_mask::elevation_value));
  port.SendAnswer(line, 0);
  port.SendAnswer("RAW:  MPC DPC PBN SNV SNG SNW SAL SAG SAW ION SBD BAUD\r\n", 0);
  std::string block;
  for (uint32_t slot = 0; slot < kRawSlots; ++slot) {
    const char letter = cfg::Get(raw::ident_port, 0, slot);
    if (letter == 'D' || letter == 'E' || letter == 'S') continue;
    if ((letter == 'B' || letter == 'F' || letter == 'I') && model != 2) continue;
    AppendListingLine(block, raw::enable, 0, kRawRows, slot, letter, model);
  }
  // The slot lines go out together, past the answer's own line buffer.
  WriteCommandAnswer(port, block.c_str());
  return CGNSSStatusOk;
}

CommandStatus RwoReply(CGNSSPortStream& port, const char* letter, uint32_t model) {
  const uint32_t slot = RawPortLetterToSlot(letter, model);
  if (slot >= kRawSlots) return CGNSSStatusRefused;
  char text[320];
  int n = std::snprintf(text, sizeof text, "$PQRVR,RWO,%s,%lu,%06.2f,%lu,", letter,
                        static_cast<unsigned long>(OutputPortState(letter)),
                        cfg::Get(cfg::per_output_message::raw_per), static_cast<unsigned long>(kRawRows));
  for (uint32_t row = 0; row < kRawRows; ++row) {
    double value = 0.0;
    if (cfg::Is(raw::enable, "ON", row, slot)) {
      value = cfg::Get(raw::outputRate, row, slot);
      if (row > kRawPbn && value <= kOnChange) value = kRawNominal[row];
    }
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s,%.2f,B%s", kRawKeywords[row], value,
                       row + 1 < kRawRows ? "," : "");
  }
  return port.SendAnswer(text, 1);
}

CommandStatus OnCommandRAW(CGNSSPortStream& port, CommandRecord& record) {
  const uint32_t model = Model();
  if (model == 3) return CGNSSStatusRefused;
  if (record.mode == kCommandModeSet) return RawSet(record, model);
  if (record.mode == kCommandModeQuery && record.fieldCount == 0) return RawList(port, model);
  return CGNSSStatusRefused;
}

CommandStatus OnCommandRWO(CGNSSPortStream& port, CommandRecord& record) {
  const uint32_t model = Model();
  if (model == 3 || record.mode != kCommandModeQuery || record.fieldCount != 1) return CGNSSStatusRefused;
  CGNSSValue values[1];
  if (ParseArgs(record, "%s08", values) != CGNSSStatusOk || values[0].status != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  return RwoReply(port, values[0].AsString(), model);
}

}  // namespace

void RegisterRawOutputCommands() {
  RegisterCommandHandler(kCommandClassProprietary, "RAW", OnCommandRAW);
  RegisterCommandHandler(kCommandClassProprietary, "RWO", OnCommandRWO);
}
