// The engine settings ELM, PEM, DYN, PPS, PHE, POP and LCS, kept in the
// configuration store (the board takes them at its next configuration run),
// and the power thresholds that the power unit reports with a PMU reply.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>

#include "IO/command/ArgParser.h"
#include "IO/src/Stream.h"
#include "app/PowerSettings.h"
#include "commands/GnssCommandSupport.h"
#include "commands/GnssCommands.h"
#include "config/ConfigKeys.h"
#include "config/WriteBatch.h"
#include "output/OutputMessage.h"
#include "runtime/Trace.h"

using gnsscmd::IsPlainQuery;
using gnsscmd::Given;
using gnsscmd::Model;

namespace {

// The port of the device's power unit: the only one whose PMU replies count.
constexpr uint8_t kPowerUnitPort = 'T';

// A set form of exactly one field, given.
bool ParseOne(const CommandRecord& record, const char* format, CGNSSValue& value) {
  CGNSSValue values[1];
  // Refuses queries, replies and any field count other than one; the caller's value is set only on
  // success.
  if (record.mode != kCommandModeSet || record.fieldCount != 1) return false;
  if (ParseArgs(record, format, values) != CGNSSStatusOk || !Given(values[0])) return false;
  value = values[0];
  return true;
}

CommandStatus AnswerInt(CGNSSPortStream& port, const char* keyword, long value) {
  char text[48];
  // E.g. keyword "ELM" with value 10 sends "$PQRVR,ELM,10" with its checksum.
  std::snprintf(text, sizeof text, "$PQRVR,%s,%ld", keyword, value);
  return port.SendAnswer(text, 1);
}

// One unsigned item: "%u08"/"%u16" set, "$PQRVR,<kw>,%d" query.
CommandStatus UnsignedSetting(CGNSSPortStream& port, const CommandRecord& record, const char* keyword,
                              const char* format, const cfg::Key<uint8_t>& key) {
  if (IsPlainQuery(record)) return AnswerInt(port, keyword, cfg::Get(key));
  CGNSSValue value;
  if (!ParseOne(record, format, value)) return CGNSSStatusRefused;
  return cfg::Set(key, value.AsUInt32());
}

// A PPS period: below 1 s a multiple of 0.1 s, from 1 s on whole seconds up
// to 60.
bool PpsPeriodAccepted(double p) {
  if (p < 1.0) {
    // E.g. 0.3 gives 3.0 tenths and is accepted, while 0.25 gives 2.5 and is refused; the 1e-6
    // tolerance absorbs binary rounding. Negative periods are refused.
    const double tenths = p * 10.0;
    return p >= 0.0 && std::fabs(tenths - std::round(tenths)) < 1e-6;
  }
  // Whole seconds from 1 to 60 pass, e.g. 60 is accepted while 60.5 and 61 are refused.
  return p == std::trunc(p) && p < 61.0;
}

void ResetOutputRates() {
  // Every element of the output rates is set to 1.0 for the KELP instances 1, 2 and 7, the raw
  // instances 0 and 1, and every NMEA instance; each write's status is ignored.
  for (uint32_t instance : {1u, 2u, 7u}) {
    for (uint32_t e = 0; e < cfg::kelp_output_message::outputRate.elements; ++e) {
      (void)cfg::Set(cfg::kelp_output_message::outputRate, 1.0, instance, e, false);
    }
  }
  for (uint32_t instance : {0u, 1u}) {
    for (uint32_t e = 0; e < cfg::raw_output_message::outputRate.elements; ++e) {
      (void)cfg::Set(cfg::raw_output_message::outputRate, 1.0, instance, e, false);
    }
  }
  for (uint32_t instance = 0; instance < cfg::outputNMEAMsg::kGroup.instances; ++instance) {
    for (uint32_t e = 0; e < cfg::outputNMEAMsg::outputRate.elements; ++e) {
      (void)cfg::Set(cfg::outputNMEAMsg::outputRate, 1.0, instance, e, false);
    }
  }
}

}  // namespace

CommandStatus OnCommandELM(CGNSSPortStream& port, CommandRecord& record) {
  return UnsignedSetting(port, record, "ELM", "%u08", cfg::elevation_mask::elevation_value);
}

CommandStatus OnCommandPEM(CGNSSPortStream& port, CommandRecord& record) {
  const auto& key = cfg::satellite_elevation_mask::elevation_satellite;
  if (IsPlainQuery(record)) return AnswerInt(port, "PEM", cfg::Get(key));
  CGNSSValue value;
  if (!ParseOne(record, "%i16", value)) return CGNSSStatusRefused;
  // Taken as a signed value: a negative mask is refused by the item's range.
  return cfg::Write(key.group, 0, key.item, 0, CGNSSValue::Int(value.AsInt32()), true);
}

CommandStatus OnCommandDYN(CGNSSPortStream& port, CommandRecord& record) {
  // DYN is parsed as %u16 but stored through UnsignedSetting into an item read as uint8_t.
  return UnsignedSetting(port, record, "DYN", "%u16", cfg::fonction_DYN::dynamics_rcv);
}

CommandStatus OnCommandPPS(CGNSSPortStream& port, CommandRecord& record) {
  // Model 3 refuses every PPS form, the query included.
  if (Model() == 3) return CGNSSStatusRefused;
  if (IsPlainQuery(record)) {
    char text[64];
    std::snprintf(text, sizeof text, "$PQRVR,PPS,%.1f,%.4f,%c", cfg::Get(cfg::PPS_settings::rate),
                  cfg::Get(cfg::PPS_settings::offset), cfg::Get(cfg::PPS_settings::edge));
    return port.SendAnswer(text, 1);
  }
  // One to three fields; a field left empty is not given and keeps its stored value, and the
  // period is checked before anything is batched.
  if (record.mode != kCommandModeSet || record.fieldCount < 1 || record.fieldCount > 3) return CGNSSStatusRefused;
  CGNSSValue values[3];
  if (ParseArgs(record, "%f64,%f64,%c08", values) != CGNSSStatusOk) return CGNSSStatusRefused;
  if (Given(values[0]) && !PpsPeriodAccepted(values[0].AsDouble())) return CGNSSStatusRefused;
  // The given values are stored together or not at all: a refused offset or
  // edge leaves the period as it was.
  cfg::WriteBatch batch;
  if (Given(values[0])) (void)batch.Set(cfg::PPS_settings::rate, values[0].AsDouble());
  if (Given(values[1])) (void)batch.Set(cfg::PPS_settings::offset, values[1].AsDouble());
  if (Given(values[2])) (void)batch.Set(cfg::PPS_settings::edge, values[2].value.c);
  return batch.Commit();
}

CommandStatus OnCommandPHE(CGNSSPortStream& port, CommandRecord& record) {
  // PHE exists only on model 2; any other model refuses both query and set.
  if (Model() != 2) return CGNSSStatusRefused;
  if (IsPlainQuery(record)) {
    char text[32];
    std::snprintf(text, sizeof text, "$PQRVR,PHE,%c", cfg::Get(cfg::event_marker::edge));
    return port.SendAnswer(text, 1);
  }
  CGNSSValue value;
  if (!ParseOne(record, "%c08", value)) return CGNSSStatusRefused;
  return cfg::Set(cfg::event_marker::edge, value.value.c);
}

CommandStatus OnCommandPOP(CGNSSPortStream& port, CommandRecord& record) {
  // A POP reply is accepted without effect.
  if (record.mode == kCommandModeReply) return CGNSSStatusOk;
  if (IsPlainQuery(record)) return AnswerInt(port, "POP", cfg::Get(cfg::pop_info::pop));
  CGNSSValue value;
  if (!ParseOne(record, "%u32", value)) return CGNSSStatusRefused;
  // The output rates are reset only when the stored value actually changes; setting the same value
  // again leaves them as they are.
  const uint32_t before = cfg::Get(cfg::pop_info::pop);
  if (cfg::Set(cfg::pop_info::pop, value.AsUInt32()) != CGNSSStatusOk) return CGNSSStatusRefused;
  if (value.AsUInt32() != before) ResetOutputRates();
  return CGNSSStatusOk;
}

CommandStatus OnCommandLCS(CGNSSPortStream& port, CommandRecord& record) {
  if (IsPlainQuery(record)) {
    char text[32];
    std::snprintf(text, sizeof text, "$PQRVR,LCS,%s", cfg::Get(cfg::LCS_system::state).c_str());
    return port.SendAnswer(text, 1);
  }
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  CGNSSValue values[2];
  // A single field sets the state itself; two fields set one of the residual signs, chosen by HOR
  // or VER.
  if (record.fieldCount == 1) {
    if (ParseArgs(record, "%s08", values) != CGNSSStatusOk || !Given(values[0])) return CGNSSStatusRefused;
    if (cfg::Set(cfg::LCS_system::state, values[0].AsString()) != CGNSSStatusOk) return CGNSSStatusFailed;
    // The residual signs are saved and passed on again.
    if (std::strcmp(values[0].AsString(), "ON") == 0) (void)cfg::MarkChanged(cfg::LCS_sign_of_residual::kGroup);
    return CGNSSStatusOk;
  }
  if (record.fieldCount != 2 || ParseArgs(record, "%s08,%s08", values) != CGNSSStatusOk || !Given(values[0]) ||
      !Given(values[1])) {
    return CGNSSStatusRefused;
  }
  if (std::strcmp(values[0].AsString(), "HOR") == 0) {
    return cfg::Set(cfg::LCS_sign_of_residual::sign_hor, values[1].AsString());
  }
  if (std::strcmp(values[0].AsString(), "VER") == 0) {
    return cfg::Set(cfg::LCS_sign_of_residual::sign_ver, values[1].AsString());
  }
  return CGNSSStatusRefused;
}

CommandStatus OnCommandPMU(CGNSSPortStream& port, CommandRecord& record) {
  // Only the reply form is handled; a query or set of PMU is refused.
  if (record.mode != kCommandModeReply) return CGNSSStatusRefused;
  // Only the power unit's port may change the thresholds; any other port
  // could rewrite them with a forged reply.
  if (port.Letter() != kPowerUnitPort) {
    TracePrintf("PMU reply on port %c not applied: not the power unit's port\n", port.Letter());
    return CGNSSStatusOk;
  }
  // Without a power settings object, the reply is accepted and dropped.
  if (gl_PowerSettings == nullptr) return CGNSSStatusOk;
  CGNSSValue values[13];
  // Fields 0, 1, 3, 5, 7, 9 and 11 are the fixed keywords, so the numbers land at the even indices
  // 2 to 12.
  const bool parsed = record.fieldCount == 13 &&
                      ParseArgs(record, "PAR,EXT,%f64,BAT,%f64,SYS,%f64,MIN,%f64,MAX,%f64,ASW,%u08", values) ==
                          CGNSSStatusOk;
  bool allGiven = parsed;
  for (uint32_t i : {2u, 4u, 6u, 8u, 10u, 12u}) allGiven = allGiven && Given(values[i]);
  // A short, misparsed or incomplete reply leaves the stored thresholds untouched but marks them
  // invalid.
  if (!allGiven) {
    gl_PowerSettings->SetPowerParamsValid(false);
    return CGNSSStatusOk;
  }
  // EXT, MIN, MAX and ASW are stored; BAT and SYS must be present but are not kept.
  gl_PowerSettings->SetExternalPowerThreshold(static_cast<float>(values[2].AsDouble()));
  gl_PowerSettings->SetLowPowerOnVoltage(static_cast<float>(values[8].AsDouble()));
  gl_PowerSettings->SetHighPowerOnVoltage(static_cast<float>(values[10].AsDouble()));
  gl_PowerSettings->SetPowerAutoSwitch(values[12].AsUInt32() != 0);
  // Validity is set last, after every threshold has been stored.
  gl_PowerSettings->SetPowerParamsValid(true);
  return CGNSSStatusOk;
}
