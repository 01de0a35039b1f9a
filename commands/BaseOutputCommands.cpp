// The base output commands: BAS (which format goes to which port), BDS (the
// streaming outputs I1..I9), CMR, DBN and ATD (message rates of CMR/CMR+,
// DBN and KELP differential data), MSM (RTCM 3 multiple-signal messages in
// use) and REF (the external reference clock). Settings go to the store; a
// base tells the board at once, only for a family that is on for some port.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "IO/command/ArgParser.h"
#include "IO/src/Stream.h"
#include "commands/BaseOutputSupport.h"
#include "commands/GnssCommandSupport.h"
#include "commands/OutputSettings.h"
#include "commands/ReceiverCommands.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "config/WriteBatch.h"
#include "gnss/BoardOutputs.h"

using gnsscmd::Answer;
using gnsscmd::Given;
using gnsscmd::LetterOf;
using gnsscmd::Model;

namespace {

namespace dif = cfg::outputDIFMsg;
namespace outputs = cfg::base_DGPSMsg;

// The six correction families, indexed by their place in kFamilyNames; FamilyOf returns this count
// when no name matches.
constexpr uint32_t kFamilies = 6;
// The count of port letters in kPortElementLetters, so elements 0 to 11 of dif::enable are ports;
// BDS uses elements 12 to 20 for I1..I9.
constexpr uint32_t kPortElements = 12;
// The order here is each family's index in dif::enable: RT2 is 0, CMP is 3, DBN is 5. The BDS
// listing prints its columns in this order.
constexpr const char* kFamilyNames[kFamilies] = {"RT2", "RT3", "CMR", "CMP", "KLP", "DBN"};
// A letter's position is its element in dif::enable: 'A' is 0, 'I' is 6, 'M' is 7, 'U' is 11.
constexpr char kPortElementLetters[] = "ABCDEFIMPQSU";

// Linear scan with an exact, case-sensitive strcmp: "CMP" gives 3, while "cmp" or "RT4" gives
// kFamilies.
uint32_t FamilyOf(const char* format) {
  for (uint32_t f = 0; f < kFamilies; ++f) {
    if (std::strcmp(kFamilyNames[f], format) == 0) return f;
  }
  return kFamilies;
}

// Maps a port letter to its element by its offset in the table; '\0' and any letter not in the
// table give kPortElements.
uint32_t PortElement(char letter) {
  const char* p = letter != '\0' ? std::strchr(kPortElementLetters, letter) : nullptr;
  return p != nullptr ? static_cast<uint32_t>(p - kPortElementLetters) : kPortElements;
}

// The letters a base output may use on this model.
bool PortAllowed(char letter, uint32_t model) {
  // A, C, E, M and U are allowed on every model; models other than 2 and 3 allow nothing more.
  if (std::strchr("ACEMU", letter) != nullptr) return true;
  if (model == 3) return std::strchr("BFIS", letter) != nullptr;
  if (model == 2) {
    // On model 2, D is allowed only when the board type is in the 800 mask; B, F, I, P and Q are
    // allowed regardless.
    if (letter == 'D') return config::ReceiverIsBoardTypeIn(config::kBoardTypeMask800);
    return std::strchr("BFIPQ", letter) != nullptr;
  }
  return false;
}

// Writes OFF for every family on every port element (6 x 12 writes) one at a time, not as a batch,
// so a refusal midway returns Refused with the earlier elements already OFF.
CGNSSStatus AllEnablesOff() {
  for (uint32_t f = 0; f < kFamilies; ++f) {
    for (uint32_t e = 0; e < kPortElements; ++e) {
      if (cfg::Set(dif::enable, "OFF", f, e) != CGNSSStatusOk) return CGNSSStatusRefused;
    }
  }
  return CGNSSStatusOk;
}

// One base output as typed: its port and format.
struct BaseOutput {
  char port;
  // Points into the parsed argument's string, so it is valid only while the CGNSSValue array it
  // came from is alive.
  const char* format;
};

// The checks of one output's port, made before anything is stored: the
// model's letters and the store's range of the port item. A refused port
// leaves every base output as it was.
bool PortAccepted(char letter, uint32_t model) {
  // 'N' is refused here, so callers that allow a missing second output test for 'N' before
  // calling. The last test makes sure the letter has an element in dif::enable before StoreOutputs
  // indexes it.
  return letter != 'N' && PortAllowed(letter, model) && cfg::Admits(outputs::port_em, letter) &&
         PortElement(letter) != kPortElements;
}

// Writes the base outputs (the second one 'N' and "NONE" when absent) and
// switches each output's family on for its port alone, every value checked
// before the first store: 0, or 6 with nothing changed.
CGNSSStatus StoreOutputs(const BaseOutput& first, const BaseOutput* second) {
  // Every write below is queued in the batch and only stored by Commit, so an early return before
  // Commit stores nothing.
  cfg::WriteBatch batch;
  (void)batch.Set(outputs::base_msg, first.format, 0);
  (void)batch.Set(outputs::port_em, first.port, 0);
  (void)batch.Set(outputs::base_msg, second != nullptr ? second->format : "NONE", 1);
  (void)batch.Set(outputs::port_em, second != nullptr ? second->port : 'N', 1);
  // All port enables are queued OFF first, so that after the ON writes below only the new outputs'
  // family and port pairs stay on; the later ON write for the same key replaces the queued OFF.
  for (uint32_t f = 0; f < kFamilies; ++f) {
    for (uint32_t e = 0; e < kPortElements; ++e) (void)batch.Set(dif::enable, "OFF", f, e);
  }
  // Walks both outputs; `second` may be null when BAS gave one output.
  for (const BaseOutput* output : {&first, second}) {
    // A second output without a port switches nothing on.
    if (output == nullptr || output->port == 'N') continue;
    const uint32_t family = FamilyOf(output->format);
    // A format the store admits but that is none of the six families is refused here, before
    // Commit.
    if (family == kFamilies) return CGNSSStatusRefused;
    (void)batch.Set(dif::enable, "ON", family, PortElement(output->port));
  }
  // Any Commit failure is reported as Refused.
  return batch.Commit() == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusRefused;
}

// ---------------------------------------------------------------------------
// BAS

CommandStatus BasSet(const CommandRecord& record) {
  CGNSSValue v[1];
  // The single-field form accepts only the literal OFF.
  if (ParseArgs(record, "OFF", v) != CGNSSStatusOk) return CGNSSStatusRefused;
  // Both outputs are reset to format NONE and port N; these results are ignored, so the status
  // comes only from AllEnablesOff.
  for (uint32_t output = 0; output < 2; ++output) {
    (void)cfg::Set(outputs::base_msg, "NONE", output, 0, false);
    (void)cfg::Set(outputs::port_em, 'N', output, 0, false);
  }
  return AllEnablesOff();
}

// Every field is checked before the first store: a refused BAS (port N, a
// port the model or the store does not take, a format the store refuses)
// leaves the outputs, and so what the board sends, as they were.
CommandStatus BasSet2(const CommandRecord& record) {
  CGNSSValue v[2];
  if (ParseArgs(record, "%c08,%s08", v) != CGNSSStatusOk || !Given(v[0]) || !Given(v[1])) return CGNSSStatusRefused;
  const BaseOutput output{LetterOf(v[0]), v[1].AsString()};
  // NONE is refused as a format here: switching outputs off is the one-field BAS,OFF form.
  if (std::strcmp(output.format, "NONE") == 0) return CGNSSStatusRefused;
  // A format the store does not admit gives Failed, not Refused, and it is checked before the
  // port.
  if (!cfg::Admits(outputs::base_msg, output.format)) return CGNSSStatusFailed;
  if (!PortAccepted(output.port, Model())) return CGNSSStatusRefused;
  return StoreOutputs(output, nullptr);
}

CommandStatus BasSet3(const CommandRecord& record) {
  CGNSSValue v[4];
  // The four-field form needs all four fields given.
  if (ParseArgs(record, "%c08,%s08,%c08,%s08", v) != CGNSSStatusOk) return CGNSSStatusRefused;
  for (const CGNSSValue& value : v) {
    if (!Given(value)) return CGNSSStatusRefused;
  }
  const BaseOutput first{LetterOf(v[0]), v[1].AsString()};
  const BaseOutput second{LetterOf(v[2]), v[3].AsString()};
  // Only an identical port and format pair is refused: A,CMR,A,RT3 passes, while A,CMR,A,CMR does
  // not.
  if (first.port == second.port && std::strcmp(first.format, second.format) == 0) return CGNSSStatusRefused;
  if (std::strcmp(first.format, "NONE") == 0 || std::strcmp(second.format, "NONE") == 0) return CGNSSStatusRefused;
  const uint32_t model = Model();
  if (!cfg::Admits(outputs::base_msg, first.format) || !cfg::Admits(outputs::base_msg, second.format)) {
    return CGNSSStatusFailed;
  }
  if (!PortAccepted(first.port, model)) return CGNSSStatusRefused;
  // A second port of 'N' skips the port checks; StoreOutputs then stores its format with port N
  // and switches nothing on for it.
  if (second.port != 'N' && !PortAccepted(second.port, model)) return CGNSSStatusRefused;
  return StoreOutputs(first, &second);
}

CommandStatus BasReply(CGNSSPortStream& port) {
  const std::string format1 = cfg::Get(outputs::base_msg, 0);
  const std::string format2 = cfg::Get(outputs::base_msg, 1);
  const char port2 = cfg::Get(outputs::port_em, 1);
  // The second output is shown only when it has both a port and a format, so a stored second
  // output on port N is left out.
  if (port2 != 'N' && format2 != "NONE") {
    return Answer(port, "$PQRVR,BAS,%c,%s,%c,%s", cfg::Get(outputs::port_em, 0), format1.c_str(), port2,
                  format2.c_str());
  }
  return Answer(port, "$PQRVR,BAS,%c,%s", cfg::Get(outputs::port_em, 0), format1.c_str());
}

CommandStatus OnCommandBAS(CGNSSPortStream& port, CommandRecord& record) {
  // A query must carry no fields; a set is dispatched by its field count, and three fields are
  // refused.
  if (record.mode == kCommandModeQuery && record.fieldCount == 0) return BasReply(port);
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  switch (record.fieldCount) {
    case 1: return BasSet(record);
    case 2: return BasSet2(record);
    case 4: return BasSet3(record);
    default: return CGNSSStatusRefused;
  }
}

// ---------------------------------------------------------------------------
// BDS

CommandStatus BdsSet(const CommandRecord& record) {
  CGNSSValue v[3];
  // BDS exists only on model 2 and needs the family, the output and the state, all given.
  if (Model() != 2 || ParseArgs(record, "%s08,%s08,%s08", v) != CGNSSStatusOk || !Given(v[0]) || !Given(v[1]) ||
      !Given(v[2])) {
    return CGNSSStatusRefused;
  }
  const uint32_t family = FamilyOf(v[0].AsString());
  const char* output = v[1].AsString();
  // The output name must be exactly two characters, 'I' and a digit 1 to 9.
  if (family == kFamilies || output[0] != 'I' || output[1] < '1' || output[1] > '9' || output[2] != '\0') {
    return CGNSSStatusRefused;
  }
  // I1 gives element 12 and I9 gives element 20, past the twelve port elements. The state text is
  // passed to the store as it is, and the store decides whether it is accepted.
  const uint32_t element = static_cast<uint32_t>(output[1] - '0') + 11;
  return cfg::Set(dif::enable, v[2].AsString(), family, element) == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusRefused;
}

CommandStatus BdsListing(CGNSSPortStream& port) {
  // Column headers follow the kFamilyNames order that the loop below uses.
  if (!gnsscmd::WritePlain(port, "DIF:  RT2 RT3 CMR CMP KLP DBN\r\n")) return CGNSSStatusRefused;
  // Elements 12 to 20 are the outputs I1 to I9.
  for (uint32_t element = 12; element <= 20; ++element) {
    char line[64];
    // Each row is the element's port letter, then each family's state left-justified in four
    // characters: 7 + 6 x 4 + 2 characters fit in 64 when every state has at most three
    // characters.
    int n = std::snprintf(line, sizeof line, " I%c:  ", cfg::Get(dif::ident_port, 0, element));
    for (uint32_t f = 0; f < kFamilies; ++f) {
      const std::string state = cfg::Get(dif::enable, f, element);
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%-3s ", state.c_str());
    }
    std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "\r\n");
    if (!gnsscmd::WritePlain(port, line)) return CGNSSStatusRefused;
  }
  return CGNSSStatusOk;
}

CommandStatus OnCommandBDS(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeSet && record.fieldCount == 3) return BdsSet(record);
  if (record.mode == kCommandModeQuery && record.fieldCount == 0) return BdsListing(port);
  return CGNSSStatusRefused;
}

// ---------------------------------------------------------------------------
// CMR

bool CmrPeriodAccepted(uint32_t type, double period) {
  // Types 0 to 3 only. A period of 0 is always accepted; below one second only 0.5, and only for
  // types 0 and 3; otherwise whole seconds, so type 1 takes 2.0 but not 0.5 or 2.5.
  if (type > 3 || !BasePeriodWithin(period, 300)) return false;
  if (period == 0.0) return true;
  if (period < 1.0) return period == 0.5 && (type == 0 || type == 3);
  return IsWholeSeconds(period);
}

CommandStatus CmrSet(const CommandRecord& record) {
  CGNSSValue v[3];
  if (ParseArgs(record, "TYP,%u16,%f", v) != CGNSSStatusOk || !Given(v[1]) || !Given(v[2])) return CGNSSStatusRefused;
  const uint32_t type = v[1].AsUInt32();
  const double period = v[2].AsDouble();
  if (!CmrPeriodAccepted(type, period)) return CGNSSStatusRefused;
  const uint32_t tenths = PeriodTenths(period);
  // The rate is stored per type in tenths of a second.
  if (cfg::Set(cfg::base_CMRMsg::rate, tenths, type, 0, false) != CGNSSStatusOk) return CGNSSStatusRefused;
  // Outside base mode the rate is only stored; the board is not told.
  if (!IsBaseMode()) return CGNSSStatusOk;
  const bool cmrOn = IsAnyOutputOn(kCorrectionCmr);
  const bool cmpOn = IsAnyOutputOn(kCorrectionCmrPlus);
  // The board is told only when CMR is on for some port, or CMR+ is on and the type is 0 or 3.
  if (!cmrOn && !(cmpOn && (type == 0 || type == 3))) return CGNSSStatusOk;
  // Type 3 is stored but not sent while bit 0 of diffdat_use is set.
  if (type == 3 && (cfg::Get(cfg::fonction_base_rover_DGPS::diffdat_use) & 1u) != 0) return CGNSSStatusOk;
  const std::string tail = RateTail(tenths, period);
  // When both families are on, both commands go out with the same rate tail.
  if (cmrOn) SendBaseCommand("$PQRVS,CMR,%d,%c,%s", static_cast<int>(type), kBoardOutputPort, tail.c_str());
  if (cmpOn) SendBaseCommand("$PQRVS,CMP,%d,%c,%s", static_cast<int>(type), kBoardOutputPort, tail.c_str());
  return CGNSSStatusOk;
}

CommandStatus CmrReply(CGNSSPortStream& port, const CommandRecord& record) {
  CGNSSValue v[1];
  if (ParseArgs(record, "MSI", v) != CGNSSStatusOk) return CGNSSStatusRefused;
  char text[128];
  // The 4 is the count of type and rate pairs that follow; a stored rate of 5 tenths prints as
  // 0.5.
  int n = std::snprintf(text, sizeof text, "$PQRVR,CMR,MSI,%d", 4);
  for (uint32_t type = 0; type < 4; ++type) {
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ",%d,%.01f", static_cast<int>(type),
                       cfg::Get(cfg::base_CMRMsg::rate, type) * 0.1);
  }
  return port.SendAnswer(text, 1);
}

CommandStatus OnCommandCMR(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeSet && record.fieldCount == 3) return CmrSet(record);
  if (record.mode == kCommandModeQuery && record.fieldCount == 1) return CmrReply(port, record);
  return CGNSSStatusRefused;
}

// ---------------------------------------------------------------------------
// DBN

CommandStatus DbnSet(const CommandRecord& record) {
  CGNSSValue v[3];
  if (ParseArgs(record, "TYP,%s08,%f64", v) != CGNSSStatusOk || !Given(v[1]) || !Given(v[2])) return CGNSSStatusRefused;
  // The message kind must be RPC or BPS.
  const bool rpc = std::strcmp(v[1].AsString(), "RPC") == 0;
  if (!rpc && std::strcmp(v[1].AsString(), "BPS") != 0) return CGNSSStatusRefused;
  const double period = v[2].AsDouble();
  if (!BasePeriodWithin(period, 300)) return CGNSSStatusRefused;
  // A nonzero period below 0.1 s is refused; below one second only RPC is accepted, and only in
  // whole tenths; from one second on, only whole seconds. So RPC 0.2 passes, BPS 0.5 is refused
  // and BPS 2 passes.
  if (period != 0.0) {
    if (period < 0.1) return CGNSSStatusRefused;
    if (period < 1.0 ? (!rpc || !IsWholeTenths(period)) : !IsWholeSeconds(period)) return CGNSSStatusRefused;
  }
  const uint32_t tenths = PeriodTenths(period);
  // RPC is stored in tenths and BPS in whole seconds, which is why the reply scales only the RPC
  // rate by 0.1.
  const CGNSSStatus stored = rpc ? cfg::Set(cfg::base_DBNMsg::rate_meas, tenths)
                                 : cfg::Set(cfg::base_DBNMsg::rate_pos, static_cast<uint32_t>(period));
  if (stored != CGNSSStatusOk) return CGNSSStatusRefused;
  if (!IsBaseMode() || !IsAnyOutputOn(kCorrectionDbn)) return CGNSSStatusOk;
  if (rpc) {
    SendBaseCommand("$PQRVS,RAW,RPC,%c,%s", kBoardOutputPort, RateTail(tenths, period).c_str());
  } else if (tenths == 0) {
    SendBaseCommand("$PQRVS,NME,BPS,%c,OFF", kBoardOutputPort);
  } else {
    SendBaseCommand("$PQRVS,NME,BPS,%c,ON,%d", kBoardOutputPort, static_cast<int>(period));
  }
  return CGNSSStatusOk;
}

CommandStatus OnCommandDBN(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeSet && record.fieldCount == 3) return DbnSet(record);
  CGNSSValue v[1];
  // The only query form is DBN,MSI.
  if (record.mode != kCommandModeQuery || record.fieldCount != 1 || ParseArgs(record, "MSI", v) != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  // The 2 is the count of kind and rate pairs that follow.
  return Answer(port, "$PQRVR,DBN,MSI,2,RPC,%.1f,BPS,%d", cfg::Get(cfg::base_DBNMsg::rate_meas) * 0.1,
                static_cast<int>(cfg::Get(cfg::base_DBNMsg::rate_pos)));
}

// ---------------------------------------------------------------------------
// MSM

CommandStatus OnCommandMSM(CGNSSPortStream& port, CommandRecord& record) {
  namespace msm = cfg::MSM_state_info;
  if (record.mode == kCommandModeQuery && record.fieldCount == 0) {
    return Answer(port, "$PQRVR,MSM,%s", cfg::Get(msm::state).c_str());
  }
  CGNSSValue v[1];
  if (record.mode != kCommandModeSet || record.fieldCount != 1 || ParseArgs(record, "%s08", v) != CGNSSStatusOk ||
      !Given(v[0])) {
    return CGNSSStatusRefused;
  }
  // Stored first; in base mode with RTCM 3 on for some port, any value other than ON switches that
  // output off before it is switched on again, while ON only switches it on.
  if (cfg::Set(msm::state, v[0].AsString()) != CGNSSStatusOk) return CGNSSStatusRefused;
  if (IsBaseMode() && IsAnyOutputOn(kCorrectionRtcm3)) {
    if (std::strcmp(v[0].AsString(), "ON") != 0) SetGnssCorrectionOutputs(kCorrectionRtcm3, false);
    SetGnssCorrectionOutputs(kCorrectionRtcm3, true);
  }
  return CGNSSStatusOk;
}

// ---------------------------------------------------------------------------
// ATD

// KELP message kinds: observations (types 1 to 3), type 10 and attitude.
enum AtdKind : uint32_t { kAtdObservations = 0, kAtdType10 = 1, kAtdAttitude = 2, kAtdNone = 3 };

// Types 1 to 3 are observations, 10 is type 10 and 11 is attitude; any other type, 0 included,
// gives kAtdNone.
uint32_t AtdTypeToKind(uint32_t type) {
  switch (type) {
    case 1:
    case 2:
    case 3: return kAtdObservations;
    case 10: return kAtdType10;
    case 11: return kAtdAttitude;
    default: return kAtdNone;
  }
}

CommandStatus AtdSet(const CommandRecord& record) {
  namespace rnx = cfg::base_RNX_KLPMsg;
  CGNSSValue v[3];
  // The period is optional, since ATD also takes two fields.
  if (ParseArgs(record, "TYP,%u16,%f", v) != CGNSSStatusOk || !Given(v[1])) return CGNSSStatusRefused;
  const uint32_t type = v[1].AsUInt32();
  if (!Given(v[2])) {
    // Without a period only type 0 is accepted: it clears the attitude rate and sends OFF to the
    // board whatever the mode and outputs.
    if (type != 0 || cfg::Set(rnx::rate_att, 0u) != CGNSSStatusOk) return CGNSSStatusRefused;
    SendBaseCommand("$PQRVS,KLP,ATR,%c,OFF", kBoardOutputPort);
    return CGNSSStatusOk;
  }
  const uint32_t kind = AtdTypeToKind(type);
  const double period = v[2].AsDouble();
  // Unknown types are refused, and the accepted periods depend on the model.
  if (kind == kAtdNone || !RtcPeriodAccepted(period, Model())) return CGNSSStatusRefused;
  const uint32_t tenths = PeriodTenths(period);
  switch (kind) {
    // Type 10 is accepted but neither stored nor sent.
    case kAtdType10: return CGNSSStatusOk;
    case kAtdAttitude:
      // The attitude rate is stored in whole seconds and the observation rate in tenths.
      if (cfg::Set(rnx::rate_att, static_cast<uint32_t>(period)) != CGNSSStatusOk) return CGNSSStatusRefused;
      break;
    default: {
      // Types 1, 2 and 3 are stored as scenarios 4, 100 and 101, which AtdReply maps back to the
      // type that shows the rate.
      const uint32_t scenario = type == 1 ? 4 : type == 2 ? 100 : 101;
      if (cfg::Set(rnx::scenario, scenario) != CGNSSStatusOk || cfg::Set(rnx::rate_obs, tenths) != CGNSSStatusOk) {
        return CGNSSStatusRefused;
      }
    }
  }
  if (!IsBaseMode() || !IsAnyOutputOn(kCorrectionKelp)) return CGNSSStatusOk;
  if (kind == kAtdAttitude) {
    // A zero period, seen as zero tenths, switches the attitude output off.
    if (tenths == 0) {
      SendBaseCommand("$PQRVS,KLP,ATR,%c,OFF", kBoardOutputPort);
    } else {
      SendBaseCommand("$PQRVS,KLP,ATR,%c,ON,%d,&ANM,RNM", kBoardOutputPort, static_cast<int>(period));
    }
  } else if (tenths == 0) {
    // Observations off takes two commands on the KELP data port, VIP and RNX.
    SendBaseCommand("$PQRVS,VIP,%c,OFF", kKelpDataPort);
    SendBaseCommand("$PQRVS,KLP,RNX,%c,OFF", kKelpDataPort);
  } else {
    SendBaseCommand("$PQRVS,VIP,%c,%c", kKelpDataPort, kBoardOutputPort);
    // The RNX command carries the scenario just stored for the type.
    SendBaseCommand("$PQRVS,KLP,RNX,%c,%s,&SCN,%d", kKelpDataPort, RateTail(tenths, period).c_str(),
                    static_cast<int>(cfg::Get(rnx::scenario)));
  }
  return CGNSSStatusOk;
}

CommandStatus AtdReply(CGNSSPortStream& port) {
  namespace rnx = cfg::base_RNX_KLPMsg;
  const uint32_t scenario = cfg::Get(rnx::scenario);
  // The observation rate is stored in tenths: 10 gives 1.0.
  const double rate = cfg::Get(rnx::rate_obs) * 0.1;
  char text[128];
  int n = std::snprintf(text, sizeof text, "$PQRVR,ATD,MSI,5");
  constexpr size_t kSize = sizeof text;
  auto left = [&n] { return kSize - static_cast<size_t>(n); };
  switch (scenario) {
    // The type that the scenario names shows the rate, and the others show 0.0: scenario 100 with
    // 10 tenths gives ",1,0.0,2,1.0,3,0.0,10,12.0". Type 10 shows a fixed 12.0.
    case 4: n += std::snprintf(text + n, left(), ",1,%.1f,2,0.0,3,0.0,10,12.0", rate); break;
    case 100: n += std::snprintf(text + n, left(), ",1,0.0,2,%.1f,3,0.0,10,12.0", rate); break;
    case 101: n += std::snprintf(text + n, left(), ",1,0.0,2,0.0,3,%.1f,10,12.0", rate); break;
    // Any other scenario shows 0.0 for types 1 to 3; below 200 type 10 keeps 12.0, and from 200 on
    // it shows the observation rate.
    default:
      n += std::snprintf(text + n, left(), ",1,0.0,2,0.0,3,0.0");
      if (scenario < 200) {
        n += std::snprintf(text + n, left(), ",10,12.0");
      } else {
        n += std::snprintf(text + n, left(), ",10,%.1f", rate);
      }
  }
  // The attitude rate is appended in whole seconds.
  std::snprintf(text + n, left(), ",11,%d", static_cast<int>(cfg::Get(rnx::rate_att)));
  return port.SendAnswer(text, 1);
}

CommandStatus OnCommandATD(CGNSSPortStream& port, CommandRecord& record) {
  // A set takes two fields (type only) or three (type and period).
  if (record.mode == kCommandModeSet && (record.fieldCount == 2 || record.fieldCount == 3)) return AtdSet(record);
  CGNSSValue v[1];
  if (record.mode != kCommandModeQuery || record.fieldCount != 1 || ParseArgs(record, "MSI", v) != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  return AtdReply(port);
}

// ---------------------------------------------------------------------------
// REF

CommandStatus OnCommandREF(CGNSSPortStream& port, CommandRecord& record) {
  namespace clock = cfg::external_clock;
  // REF exists only on model 2, for every mode.
  if (Model() != 2) return CGNSSStatusRefused;
  // A reply is accepted with nothing done.
  if (record.mode == kCommandModeReply) return CGNSSStatusOk;
  if (record.mode == kCommandModeQuery && record.fieldCount == 0) {
    return Answer(port, "$PQRVR,REF,%s,%u", cfg::Get(clock::state).c_str(),
                  static_cast<unsigned>(cfg::Get(clock::frequency)));
  }
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  CGNSSValue v[2];
  // With one field only the state is set, and the frequency is left as stored.
  if (record.fieldCount == 1) {
    if (ParseArgs(record, "%s08", v) != CGNSSStatusOk || !Given(v[0])) return CGNSSStatusRefused;
    return cfg::Set(clock::state, v[0].AsString()) == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusRefused;
  }
  if (record.fieldCount != 2 || ParseArgs(record, "%s08,%u32", v) != CGNSSStatusOk || !Given(v[0]) || !Given(v[1])) {
    return CGNSSStatusRefused;
  }
  // Both checked before either is stored: the board is sent the clock's
  // settings whenever they change, so a refused frequency must not touch
  // the state.
  cfg::WriteBatch batch;
  (void)batch.Set(clock::state, v[0].AsString());
  (void)batch.Set(clock::frequency, v[1].AsUInt32());
  // Only Commit stores; a refusal of either value leaves both as they were.
  return batch.Commit() == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusRefused;
}

}  // namespace

// Registers the seven handlers in the proprietary class; unlike ATL, none is given a work start.
void RegisterBaseOutputCommands() {
  RegisterCommandHandler(kCommandClassProprietary, "BAS", OnCommandBAS);
  RegisterCommandHandler(kCommandClassProprietary, "BDS", OnCommandBDS);
  RegisterCommandHandler(kCommandClassProprietary, "CMR", OnCommandCMR);
  RegisterCommandHandler(kCommandClassProprietary, "DBN", OnCommandDBN);
  RegisterCommandHandler(kCommandClassProprietary, "MSM", OnCommandMSM);
  RegisterCommandHandler(kCommandClassProprietary, "ATD", OnCommandATD);
  RegisterCommandHandler(kCommandClassProprietary, "REF", OnCommandREF);
}
