// The KELP output settings: KLP (set and listing) chooses which KELP message
// groups go to each port and how often, ATO gives the overview of one port,
// and RNX holds the KELP observation output that a base sends as
// corrections. The settings live in groups 3, 5, 30 and 110; the board
// learns group 3 at its next configuration run, and a base's RNX settings at
// once.
#include <cmath>
#include <cstdarg>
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
#include "gnss/BoardChannel.h"
#include "gnss/BoardOutputs.h"
#include "output/GnssOutTask.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"

using gnsscmd::Model;

namespace {

namespace kelp = cfg::kelp_output_message;

// KlpPortLetterToSlot returns this for a letter that has no slot on the model; the set forms
// refuse a line that gets it.
constexpr uint32_t kKelpNoSlot = 20;
// The common period skips this slot, and the three-field switch leaves its RNX period as it is.
constexpr uint32_t kKelpSlotR = 10;
// These are row indexes into kKelpKeywords and the store's rows. The static_assert ties NAV, RNX
// and the row count to the shared constants, so the order must not change here alone.
enum KelpRow : uint32_t { kRowNone = 0, kRowMes, kRowPvt, kRowAtr, kRowNav, kRowDat, kRowEvt, kRowRnx };
static_assert(kRowRnx == kKelpRowRnx && kRowNav == kKelpRowNav && kRowRnx + 1 == kKelpRows);
constexpr const char* kKelpKeywords[kKelpRows] = {"", "MES", "PVT", "ATR", "NAV", "DAT", "EVT", "RNX"};
constexpr double kNavOnChange = 0.001;  // a NAV period up to this is sent on change


// The rows the set forms take: MES only goes off with ALL.
uint32_t FindSettableRow(const char* keyword) {
  // Starting at kRowPvt puts the empty row 0 and MES out of reach. The match is exact, so lower
  // case is refused, and kKelpRows means no match.
  for (uint32_t row = kRowPvt; row < kKelpRows; ++row) {
    if (std::strcmp(kKelpKeywords[row], keyword) == 0) return row;
  }
  return kKelpRows;
}

// The slot of a port letter on a model: letters are whole strings.
uint32_t KlpPortLetterToSlot(const char* letter, uint32_t model) {
  // Each mask holds 1 << model for the models that have the letter, which agrees with ListedInKlp:
  // 'S' only on model 3, 'R' on models 1 and 2, and 'D' on none.
  constexpr uint32_t k1 = 1u << 1, k2 = 1u << 2, k3 = 1u << 3, kAll = k1 | k2 | k3;
  static constexpr OutputSlotLetter kLetters[] = {
      {'A', kAll},    {'B', k2 | k3}, {'C', kAll}, {'D', 0},    {'E', kAll},    {'F', k2 | k3},
      {'I', k2 | k3}, {'M', kAll},    {'S', k3},   {'U', kAll}, {'R', k1 | k2}};
  return OutputSlotOfLetter(letter, model, kLetters, k1, kKelpNoSlot);
}

bool IsSwitch(const CGNSSValue& value) {
  return value.status == CGNSSStatusOk && (std::strcmp(value.AsString(), "ON") == 0 || std::strcmp(value.AsString(), "OFF") == 0);
}

CGNSSStatus WriteKelpPeriod(uint32_t row, uint32_t slot, double period) {
  return cfg::Set(kelp::outputRate, period, row, slot, false) == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusRefused;
}

CGNSSStatus WriteAllPeriods(uint32_t row, double period) {
  // Stops at the first refused slot; the slots before it keep the new period.
  for (uint32_t e = 0; e < kKelpSlots; ++e) {
    if (WriteKelpPeriod(row, e, period) != CGNSSStatusOk) return CGNSSStatusRefused;
  }
  return CGNSSStatusOk;
}

// The Gnssout task refreshes the sensor-related KELP output.
void PostAtrRefresh() {
  // Without the Gnssout mailbox the refresh is skipped silently, and the line still succeeds.
  if (cMailBox* mailbox = GetMailBox(kGnssOutMailBox)) SendMail(mailbox, kGnssOutSensors, 0, 0, nullptr);
}

// ---------------------------------------------------------------------------
// KLP set forms

CommandStatus KlpCommonPeriod(double period) {
  // Stores the common period, then copies it into the PVT and RNX rows of every slot but
  // kKelpSlotR. A store failure part way returns a refusal with the earlier slots already changed.
  if (!OutputPeriodAccepted(period)) return CGNSSStatusRefused;
  if (cfg::Set(cfg::per_output_message::klp_per, period, 0, 0, false) != CGNSSStatusOk) return CGNSSStatusRefused;
  for (uint32_t slot = 0; slot < kKelpSlots; ++slot) {
    if (slot == kKelpSlotR) continue;
    for (uint32_t row : {kRowPvt, kRowRnx}) {
      if (cfg::Set(kelp::outputRate, period, row, slot) != CGNSSStatusOk) return CGNSSStatusRefused;
    }
  }
  return CGNSSStatusOk;
}

// Switches one row of one port with ROW,LETTER,ON|OFF and an optional period. Given a period, NAV
// (at least 1 s) and DAT take it on every slot, other rows on the named slot only. Without one,
// the switch is written first and the period then reset: NAV switched on goes to 0 on every slot,
// other rows go to the common period, and RNX on kKelpSlotR is left alone. For example, "PVT,A,ON"
// uses the common period.
CommandStatus KlpSwitch(const CommandRecord& record, uint32_t model) {
  CGNSSValue values[4];
  const char* format = record.fieldCount == 3 ? "%s08,%s08,%s08" : "%s08,%s08,%s08,%f64";
  if (ParseArgs(record, format, values) != CGNSSStatusOk || values[0].status != CGNSSStatusOk ||
      values[1].status != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  const uint32_t row = FindSettableRow(values[0].AsString());
  const uint32_t slot = KlpPortLetterToSlot(values[1].AsString(), model);
  if (row == kKelpRows || slot == kKelpNoSlot || !IsSwitch(values[2])) return CGNSSStatusRefused;
  const bool switchOn = std::strcmp(values[2].AsString(), "ON") == 0;
  const bool wasOn = cfg::Is(kelp::enable, "ON", row, slot);
  // Noted once every check has passed, just before the switch is written:
  // the output tasks see the start with the switch or before it, never
  // after, and a refused line counts none.
  const auto writeSwitch = [&] {
    if (switchOn && !wasOn) NoteOutputStart(OutputStartList::kKelp, row, slot);
    return cfg::Set(kelp::enable, values[2].AsString(), row, slot) == CGNSSStatusOk;
  };

  if (record.fieldCount == 4) {
    // An empty fourth field leaves the period untouched and only switches.
    if (values[3].status == CGNSSStatusOk) {
      const double period = values[3].AsDouble();
      if (!OutputPeriodAccepted(period) || (row == kRowNav && period < 1.0)) return CGNSSStatusRefused;
      const bool shared = row == kRowNav || row == kRowDat;
      if ((shared ? WriteAllPeriods(row, period) : WriteKelpPeriod(row, slot, period)) != CGNSSStatusOk) {
        return CGNSSStatusRefused;
      }
    }
    if (!writeSwitch()) return CGNSSStatusRefused;
  } else {
    if (!writeSwitch()) return CGNSSStatusRefused;
    // Read after the switch but before any period write, so it holds the period that was in force
    // before this line.
    const double oldPeriod = cfg::Get(kelp::outputRate, row, slot);
    if (!(row == kRowRnx && slot == kKelpSlotR)) {
      if (row == kRowNav) {
        // NAV switched off keeps its period.
        if (switchOn && WriteAllPeriods(row, 0.0) != CGNSSStatusOk) return CGNSSStatusRefused;
      } else if (WriteKelpPeriod(row, slot, cfg::Get(cfg::per_output_message::klp_per)) != CGNSSStatusOk) {
        return CGNSSStatusRefused;
      }
    }
    // Switched on again while sent on change: the board sends the data anew.
    if (row == kRowNav && switchOn && wasOn && oldPeriod == 0.0) EnableGnssNavOutput();
  }
  // Switching ATR on, by either form, asks the Gnssout task to refresh the sensor output.
  if (row == kRowAtr && switchOn) PostAtrRefresh();
  return CGNSSStatusOk;
}

// Picks the form by field count: PER or VER for two, ALL,LETTER,OFF or a switch for three, and a
// switch with period for four. Each pattern is tried in turn, and the next is tried only when
// ParseArgs refuses the line.
CommandStatus KlpSet(const CommandRecord& record, uint32_t model) {
  CGNSSValue values[4];
  switch (record.fieldCount) {
    case 2:
      if (ParseArgs(record, "PER,%f64", values) == CGNSSStatusOk && values[1].status == CGNSSStatusOk) {
        return KlpCommonPeriod(values[1].AsDouble());
      }
      if (ParseArgs(record, "VER,%u08", values) == CGNSSStatusOk && values[1].status == CGNSSStatusOk) {
        return cfg::Set(cfg::kelp_version::version, values[1].AsUInt32()) == CGNSSStatusOk ? CGNSSStatusOk
                                                                                          : CGNSSStatusRefused;
      }
      return CGNSSStatusRefused;
    case 3:
      if (ParseArgs(record, "ALL,%s08,OFF", values) == CGNSSStatusOk && values[1].status == CGNSSStatusOk) {
        const uint32_t slot = KlpPortLetterToSlot(values[1].AsString(), model);
        if (slot == kKelpNoSlot) return CGNSSStatusRefused;
        // Every row from 0 goes off, MES included, and a failed row stops neither the others nor
        // the success answer.
        for (uint32_t row = 0; row < kKelpRows; ++row) (void)cfg::Set(kelp::enable, "OFF", row, slot);
        return CGNSSStatusOk;
      }
      return KlpSwitch(record, model);
    case 4: return KlpSwitch(record, model);
    default: return CGNSSStatusRefused;
  }
}

// ---------------------------------------------------------------------------
// KLP listing and ATO

bool ListedInKlp(char letter, uint32_t model) {
  switch (model) {
    case 1: return std::strchr("BDFIS", letter) == nullptr;
    case 3: return letter != 'D' && letter != 'R';
    default: return letter != 'D' && letter != 'S';
  }
}

// Sends three status lines, then the column header and one line per listed slot. An empty site
// shows as four spaces, and MEM shows M for target 0, S for 1 and U otherwise. The height is the
// slant one when the type is 'S'.
CommandStatus KlpList(CGNSSPortStream& port, uint32_t model) {
  char line[160];
  std::snprintf(line, sizeof line, "PER:%06.2f  ELM:%d\r\n", cfg::Get(cfg::per_output_message::klp_per),
                cfg::Get(cfg::elevation_mask::elevation_value));
  port.SendAnswer(line, 0);
  std::string site = cfg::Get(cfg::siteName::site);
  if (site.empty()) site = "    ";
  const uint8_t target = cfg::Get(cfg::supportSelected::recordTarget);
  std::snprintf(line, sizeof line, "DRI:%06.2f  SIT:%s  REC:%c  MEM:%c\r\n", cfg::Get(cfg::recordInterval::recInterval),
                site.c_str(), cfg::Get(cfg::recordState::state), target == 0 ? 'M' : target == 1 ? 'S' : 'U');
  port.SendAnswer(line, 0);
  namespace ant = cfg::antenna_reduction_mode;
  const bool slant = cfg::Get(ant::ant_type) == 'S';
  const std::string mode = cfg::Get(ant::ant_mode);
  std::snprintf(line, sizeof line, "ANH:%06.3f  ANT:%s  ANR:%s\r\n",
                slant ? cfg::Get(ant::ant_height_slant) : cfg::Get(ant::ant_height_vertical), mode.c_str(),
                slant ? "SLANT" : "VERT");
  port.SendAnswer(line, 0);
  port.SendAnswer("KELP: MES PVT ATR NAV DAT EVT RNX BAUD\r\n", 0);
  std::string block;
  for (uint32_t slot = 0; slot < kKelpSlots; ++slot) {
    const char letter = cfg::Get(kelp::ident_port, 0, slot);
    if (!ListedInKlp(letter, model)) continue;
    AppendListingLine(block, kelp::enable, kRowMes, kKelpRows, slot, letter, model);
  }
  // The slot lines go out together, past the answer's own line buffer.
  WriteCommandAnswer(port, block.c_str());
  return CGNSSStatusOk;
}

CommandStatus AtoReply(CGNSSPortStream& port, const char* letter, uint32_t model) {
  const uint32_t slot = KlpPortLetterToSlot(letter, model);
  if (slot >= kKelpSlots) return CGNSSStatusRefused;
  char text[256];
  // The 7 is the number of keyword and period pairs that follow, MES through RNX.
  int n = std::snprintf(text, sizeof text, "$PQRVR,ATO,%s,%d,%06.2f,%d,", letter, OutputPortState(letter),
                        cfg::Get(cfg::per_output_message::klp_per), 7);
  for (uint32_t row = kRowMes; row < kKelpRows; ++row) {
    double value = 0.0;
    if (cfg::Is(kelp::enable, "ON", row, slot)) {
      value = cfg::Get(kelp::outputRate, row, slot);
      // An off row reports 0.00. NAV sent on change (period at most kNavOnChange) reports 300, so
      // a stored 0.0 shows as "NAV,300.00".
      if (row == kRowNav && value <= kNavOnChange) value = 300.0;
    }
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s,%.2f%s", kKelpKeywords[row], value,
                       row + 1 < kKelpRows ? "," : "");
  }
  return port.SendAnswer(text, 1);
}

// ---------------------------------------------------------------------------
// RNX

void SendToBoard(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Drops the sentence on a format error or when it would be cut at kBoardSentenceSize, so the board
// never gets a truncated line.
void SendToBoard(const char* format, ...) {
  char sentence[kBoardSentenceSize];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(sentence, sizeof sentence, format, args);
  va_end(args);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof sentence) return;
  TracePrintf("Send to GNSS : %s", sentence);
  SendBoardSentence(sentence);
}

// Handles RNX,TYP,scenario with an optional observation period in seconds and then an optional
// attitude period. The values are stored, and a base with a KELP differential output on also sends
// them to the board at once.
CommandStatus RnxSet(const CommandRecord& record, uint32_t model) {
  CGNSSValue values[4];
  if (record.fieldCount < 2 || record.fieldCount > 4 || ParseArgs(record, "TYP,%u16,%f64,%u16", values) != CGNSSStatusOk ||
      values[1].status != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  const bool obsGiven = values[2].status == CGNSSStatusOk;
  const bool attGiven = values[3].status == CGNSSStatusOk;
  if (attGiven && values[3].AsUInt32() >= 1801) return CGNSSStatusRefused;
  uint32_t tenths = 0;
  if (obsGiven) {
    const double p = values[2].AsDouble();
    if (!(p >= 0.1 && p < 1801.0)) return CGNSSStatusRefused;
    // From 1 s up only whole seconds pass. Below 1 s, model 3 takes only 0.5, and other models
    // take a value with no hundredths digit: 0.5 gives 50 hundredths, and 50 % 10 = 0, so it is
    // accepted.
    if (p >= 1.0) {
      if (p != std::trunc(p)) return CGNSSStatusRefused;
    } else if (model == 3) {
      if (p != 0.5) return CGNSSStatusRefused;
    } else {
      const double hundredths = p * 100.0;
      if (hundredths != std::trunc(hundredths) || static_cast<uint32_t>(hundredths) % 10 != 0) return CGNSSStatusRefused;
    }
    // Stored in tenths of a second, so 0.5 gives 5 and 2 gives 20; the 1e-9 keeps a product that
    // lands just under a whole number from losing a tenth.
    tenths = static_cast<uint32_t>(p * 10.0 + 1e-9);
  }
  namespace rnx = cfg::base_RNX_KLPMsg;
  if (cfg::Set(rnx::scenario, values[1].AsUInt32()) != CGNSSStatusOk) return CGNSSStatusRefused;
  if (obsGiven && cfg::Set(rnx::rate_obs, tenths) != CGNSSStatusOk) return CGNSSStatusRefused;
  if (attGiven && cfg::Set(rnx::rate_att, values[3].AsUInt32()) != CGNSSStatusOk) return CGNSSStatusRefused;

  // When this is not a base, or no KELP differential output is on, the settings are stored only.
  if (!cfg::Is(cfg::fonction_base_rover_DGPS::fct_mode, "BAS") || !IsAnyKelpDifferentialOutputOn()) {
    return CGNSSStatusOk;
  }
  // The observation period in tenths, taken from this line or else from the store.
  const uint32_t obs = obsGiven ? tenths : cfg::Get(rnx::rate_obs);
  const uint32_t scenario = cfg::Get(rnx::scenario);
  if (obs == 0) {
    SendToBoard("$PQRVS,KLP,RNX,%c,OFF\r\n", 'Z');
    SendToBoard("$PQRVS,VIP,%c,OFF\r\n", 'Z');
  } else {
    // Ten tenths or more are sent in whole seconds (20 gives 2), and less with one decimal (5
    // gives 0.5).
    if (obs >= 10) {
      SendToBoard("$PQRVS,KLP,RNX,%c,ON,%d,&SCN,%d\r\n", 'Z', static_cast<int>(obs / 10), static_cast<int>(scenario));
    } else {
      SendToBoard("$PQRVS,KLP,RNX,%c,ON,%.1f,&SCN,%d\r\n", 'Z', obs * 0.1, static_cast<int>(scenario));
    }
    SendToBoard("$PQRVS,VIP,%c,%c\r\n", 'Z', 'A');
  }
  // The attitude period is always resent from the store, in seconds, with 0 meaning off.
  const uint32_t att = cfg::Get(rnx::rate_att);
  if (att == 0) {
    SendToBoard("$PQRVS,KLP,ATR,%c,OFF\r\n", 'Z');
  } else {
    SendToBoard("$PQRVS,KLP,ATR,%c,ON,%d,&ANM,RNM\r\n", 'Z', static_cast<int>(att));
  }
  return CGNSSStatusOk;
}

// ---------------------------------------------------------------------------
// Handlers

CommandStatus OnCommandKLP(CGNSSPortStream& port, CommandRecord& record) {
  // Any set form goes to KlpSet, which checks its own field count; only the bare query lists.
  const uint32_t model = Model();
  if (record.mode == kCommandModeSet) return KlpSet(record, model);
  if (record.mode == kCommandModeQuery && record.fieldCount == 0) return KlpList(port, model);
  return CGNSSStatusRefused;
}

CommandStatus OnCommandATO(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode != kCommandModeQuery || record.fieldCount != 1) return CGNSSStatusRefused;
  CGNSSValue values[1];
  if (ParseArgs(record, "%s08", values) != CGNSSStatusOk || values[0].status != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  return AtoReply(port, values[0].AsString(), Model());
}

CommandStatus OnCommandRNX(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeSet) return RnxSet(record, Model());
  CGNSSValue values[1];
  // The only query is RNX,MSI, which reports the stored scenario, the observation period in
  // seconds (5 tenths as 0.5) and the attitude period.
  if (record.mode != kCommandModeQuery || record.fieldCount != 1 || ParseArgs(record, "MSI", values) != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  namespace rnx = cfg::base_RNX_KLPMsg;
  char text[64];
  std::snprintf(text, sizeof text, "$PQRVR,RNX,MSI,%d,%.1f,%d", static_cast<int>(cfg::Get(rnx::scenario)),
                cfg::Get(rnx::rate_obs) * 0.1, static_cast<int>(cfg::Get(rnx::rate_att)));
  return port.SendAnswer(text, 1);
}

}  // namespace

void RegisterKelpOutputCommands() {
  RegisterCommandHandler(kCommandClassProprietary, "KLP", OnCommandKLP);
  RegisterCommandHandler(kCommandClassProprietary, "ATO", OnCommandATO);
  RegisterCommandHandler(kCommandClassProprietary, "RNX", OnCommandRNX);
}
