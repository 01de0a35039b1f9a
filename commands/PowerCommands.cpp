// PWR (power-off, sleep, thresholds, status) and HDB (the heading board).
#include <cstdio>
#include <string>

#include "IO/command/ArgParser.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/LogManager.h"
#include "app/PowerSettings.h"
#include "app/Receiver.h"
#include "app/Service.h"
#include "commands/GnssCommandSupport.h"
#include "commands/ReceiverCommands.h"
#include "commands/ResetCommands.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "gnss/BoardControl.h"
#include "record/RecordTask.h"
#include "runtime/GnssTime.h"
#include "runtime/ServiceStop.h"
#include "runtime/Trace.h"

using gnsscmd::Model;
using gnsscmd::kPmuPeerKind;

namespace {

// Pause between sending the wake-up timer to the power unit and switching the extension ports off
// again, used only when they were stored as off.
constexpr uint32_t kEcpSettleMs = 4000;
// Accepted range, inclusive at both ends, of the low and high power-on voltages in PwrSet2.
constexpr double kPowerOnVoltageMin = 9.0;
constexpr double kPowerOnVoltageMax = 36.0;


// Writes a text setting and reports only whether the store accepted it. Without a store it returns
// false and leaves *status untouched; `check` is passed straight to cfg::Set.
bool SetText(const cfg::Key<cfg::Text>& key, const char* text, bool check, CGNSSStatus* status = nullptr) {
  if (gl_Config == nullptr) return false;
  const CGNSSStatus result = cfg::Set(key, text, 0, 0, check);
  if (status != nullptr) *status = result;
  return result == CGNSSStatusOk;
}

// "OFF": the power-off holds from its answer on. The service's stop is
// announced: every work in flight ends (its asker answered), every wait
// gives way, and a newer command that would start, reset or dial something
// is refused. The state "OFF" is stored after a factory reset under way
// (which ends before it resets the store, or has reset it), answered, saved
// at once, and the service ends through its main window.
CommandStatus PwrSet(CGNSSPortStream& port, const char* text) {
  // Only the exact word "OFF" is taken; any other word is refused before the stop is announced.
  if (std::string(text) != "OFF") return CGNSSStatusRefused;
  runtime::AnnounceServiceStop();
  {
    // The hold lasts only for this block, so the "OFF" state is written while no factory reset is
    // part-way through the store.
    const auto held = HoldStoreReset();
    SetText(cfg::PowerOX::state, "OFF", false);
  }
  // The ACK goes out before the listings end, the save and the close message, so the asking port
  // gets its answer first.
  port.SendAnswer("$PQRVR,ACK", 1);
  // A log listing on task "back" ends here.
  EndLogListings();
  // Saved here, before the stop: the stop's own save may find a save of
  // earlier changes under way, which it waits for and does not repeat.
  if (gl_Receiver != nullptr) gl_Receiver->SaveConfigurationNow();
  PostToMainWindow(kMsgClose);
  return CGNSSStatusAnswered;
}

// Builds the sleep clock from the current calendar time; a month outside 1..12 is treated as
// January.
CGNSSSleepNow TodayUtc() {
  const CGNSSDateTime date = CGNSSTime::Now().ToCalendar();
  static constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  CGNSSSleepNow now;
  now.year = date.m_year;
  const int month = date.m_month >= 1 && date.m_month <= 12 ? date.m_month : 1;
  // Day of year from the month table, plus one after February when the year's last two digits
  // divide by 4; e.g. 1 March gives 59 + 1 = 60, or 61 in such a year.
  now.dayOfYear = kDaysBefore[month - 1] + date.m_day + (month > 2 && (date.m_year % 100) % 4 == 0 ? 1 : 0);
  now.secondsOfDay = static_cast<int>(date.m_secondsOfDay);
  return now;
}

// The sleep request: the power unit behind port 'T' wakes the receiver later.
CommandStatus PowerSet(CGNSSPortStream& /*port*/, uint32_t first, const uint32_t* second) {
  // Sleep is offered only on the Vardine model, and only when a port of the power unit's kind
  // exists.
  if (Model() != kModelVardine) return CGNSSStatusRefused;
  if (!HasPortOfKind(kPmuPeerKind)) {
    CGNSSLogString::Write("Sleep Mode is requested while PMU is not detected", 0);
    TracePrintf("Sleep Mode is requested while PMU is not detected\n");
    return CGNSSStatusRefused;
  }
  // A negative delay means a time field was out of range; zero means there is nothing to wait for,
  // so nothing is switched.
  const int64_t delay = SleepDelaySeconds(first, second, TodayUtc());
  if (delay < 0) return CGNSSStatusRefused;
  if (delay == 0) return CGNSSStatusOk;
  char line[128];
  std::snprintf(line, sizeof line, "PWR,SLP received: PW OFF the receiver and wakeup in %ds", static_cast<int>(delay));
  CGNSSLogString::Write(line, 0);
  TracePrintf("%s\n", line);
  CGNSSStream* pmu = GetStreamByPort('T');
  CGNSSStream* portA = GetStreamByPort('A');
  if (pmu != nullptr) {
    // When the extension ports are stored as off, port A switches them on around the timer message
    // and off again after kEcpSettleMs.
    const bool ecpOff = cfg::Is(cfg::power_component::ECP_ports, "OFF");
    if (ecpOff && portA != nullptr) portA->ProcessCommand("$PQRVS,ECP,ON\r\n", 0);
    std::snprintf(line, sizeof line, "$PQRVS,PMU,TMR,%d\r\n", static_cast<int>(delay));
    pmu->WriteString(line, 0, 0);
    TracePrintf("Send TC to PMU %s\n", line);
    if (ecpOff && portA != nullptr) {
      runtime::PauseUnlessStopping(kEcpSettleMs);
      portA->ProcessCommand("$PQRVS,ECP,OFF\r\n", 0);
    }
  }
  // The record task is flagged before the power-off command reaches the power unit.
  if (auto* record = dynamic_cast<cTask_record*>(GetTask(kRecordTaskId)); record != nullptr) record->SetSleepFlag();
  if (pmu != nullptr) pmu->ProcessCommand("$PQRVS,PWR,OFF\r\n", 0);
  return CGNSSStatusOk;
}

// "PAR" with the battery threshold, and optionally the external one and the
// low and high power-on voltages.
CommandStatus PwrSet2(const char* name, const CGNSSValue* numbers, uint32_t count) {
  // Refused on the handheld, for any name but "PAR", and without a store. OnCommandPWR passes 1, 2
  // or 4 numbers.
  if (Model() == kModelHandheld || std::string(name) != "PAR" || gl_Config == nullptr) return CGNSSStatusRefused;
  const double oldBattery = cfg::Get(cfg::DC_source_level::min_battery_level);
  const double oldExternal = cfg::Get(cfg::DC_source_level::min_extsource_level);
  const double battery = numbers[0].AsDouble();
  CGNSSStatus status = cfg::Set(cfg::DC_source_level::min_battery_level, battery);
  if (status != CGNSSStatusOk) return status;
  // Puts both thresholds back to their values from before this call. It runs on every failure
  // after the battery threshold is stored, so a refused command changes neither threshold.
  auto restore = [&] {
    cfg::Set(cfg::DC_source_level::min_battery_level, oldBattery, 0, 0, false);
    cfg::Set(cfg::DC_source_level::min_extsource_level, oldExternal, 0, 0, false);
  };
  // An empty second field leaves the external threshold as stored.
  if (count >= 2 && numbers[1].status == CGNSSStatusOk) {
    status = cfg::Set(cfg::DC_source_level::min_extsource_level, numbers[1].AsDouble());
    if (status != CGNSSStatusOk) {
      restore();
      return status;
    }
  }
  // With fewer than four numbers the power-on voltages are left untouched.
  if (count < 4) return CGNSSStatusOk;
  // The low and high power-on voltages: kept in the power record when both
  // lie within 9..36 V and low is not above high; otherwise nothing changes.
  const double low = numbers[2].AsDouble();
  const double high = numbers[3].AsDouble();
  const bool valid = numbers[2].status == CGNSSStatusOk && numbers[3].status == CGNSSStatusOk &&
                     low >= kPowerOnVoltageMin && low <= kPowerOnVoltageMax && high >= kPowerOnVoltageMin &&
                     high <= kPowerOnVoltageMax && low <= high;
  if (!valid || gl_PowerSettings == nullptr) {
    restore();
    return CGNSSStatusRefused;
  }
  // Reached only when both voltages passed the check, so the pair is written only as low ≤ high.
  gl_PowerSettings->SetLowPowerOnVoltage(static_cast<float>(low));
  gl_PowerSettings->SetHighPowerOnVoltage(static_cast<float>(high));
  return CGNSSStatusOk;
}

// "%.01f," of a voltage and "%d," of a level.
std::string Volts(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.01f,", value);
  return text;
}

// e.g. Whole(3) gives "3,".
std::string Whole(int value) { return std::to_string(value) + ","; }

// Builds "$PQRVR,PWR,<min battery>,<min external>,<source>,...". Each piece carries its own
// trailing comma, and the last comma is dropped before the answer.
CommandStatus PowerStatusReply(CGNSSPortStream& port) {
  CGNSSPowerSettings* power = gl_PowerSettings;
  if (power == nullptr) return CGNSSStatusRefused;
  const bool pmu = HasPortOfKind(kPmuPeerKind);
  const uint32_t s = power->SourceState();
  const uint32_t t = power->SecondSourceState();
  std::string text = "$PQRVR,PWR," + Volts(cfg::Get(cfg::DC_source_level::min_battery_level)) +
                     Volts(cfg::Get(cfg::DC_source_level::min_extsource_level)) + Whole(static_cast<int>(s));
  float level = 0.0f;
  float voltage = 0.0f;
  // Battery voltage and level come from the active battery, or from battery A when on external
  // power with a second-source state of 1.
  if (s == kPowerBatteryA || s == kPowerBatteryB || (s == kPowerExternal && t == 1)) {
    power->GetBatteryLevel(s == kPowerExternal ? kPowerBatteryA : s, &level, &voltage);
    text += Volts(static_cast<double>(voltage)) + Whole(static_cast<int>(level));
  } else if (t == 0 || t == 3) {
    text += ",,";
  }
  float pmuLevel = 0.0f;
  // On external power the voltage comes from the power settings when no power-unit port exists, or
  // from the power unit's level when it reports one.
  if (s == kPowerExternal && !pmu) {
    power->GetBatteryLevel(kPowerExternal, &level, &voltage);
    text += Volts(static_cast<double>(voltage));
  } else if (s == kPowerExternal && power->GetPmuLevel(&pmuLevel)) {
    text += Volts(static_cast<double>(pmuLevel));
  } else {
    text += ",";  // not on external power, or no level from the power unit
  }
  // External power with second-source state 1 reports 2 here. States up to 2 report themselves,
  // and larger ones leave the field empty.
  if (s == kPowerExternal && t == 1) {
    text += Whole(2);
  } else if (t <= 2) {
    text += Whole(static_cast<int>(t));
  } else {
    text += ",";
  }
  text += Volts(static_cast<double>(power->ExternalVoltage()));
  text.pop_back();  // the last field has no comma after it
  // The low and high power-on voltages are appended only when a power-unit port exists, e.g.
  // ",9.0,36.0".
  if (pmu) {
    text += "," + Volts(static_cast<double>(power->GetLowPowerOnVoltage())) +
            Volts(static_cast<double>(power->GetHighPowerOnVoltage()));
    text.pop_back();
  }
  port.SendAnswer(text.c_str(), 1);
  return CGNSSStatusOk;
}

// The heading board's power-layer failures only trace: "<what> NOK - <error>".
void TraceLayerFailure(const char* what, CGNSSStatus status) {
  if (status == CGNSSStatusOk) return;
  char text[96];
  GetErrorText(static_cast<uint32_t>(status), text, sizeof text);
  TracePrintf("%s NOK - %s\n", what, text);
}

// Any word other than "ON" or "OFF" is refused. Without a power layer, only the store and the
// receiver are updated.
CommandStatus HdbSet(CGNSSPortStream& port, const char* value) {
  const std::string state = value;
  CGNSSPowerLayer* layer = gl_PowerSettings != nullptr ? &gl_PowerSettings->Layer() : nullptr;
  if (state == "ON") {
    // Turning the heading board on first turns the extension ports on if they are stored as off.
    // It then wakes the tasks behind ports B, F, H and J with an ack event.
    if (cfg::Is(cfg::power_component::ECP_ports, "OFF")) {
      SetText(cfg::power_component::ECP_ports, "ON", true);
      if (layer != nullptr) TraceLayerFailure("ECP,ON in HDB,ON", layer->SwitchExtensionPorts(true));
      for (uint8_t letter : {'B', 'F', 'H', 'J'}) {
        CGNSSStream* stream = GetStreamByPort(letter);
        const auto transport = stream != nullptr ? stream->Transport() : nullptr;
        if (cTask* task = transport ? transport->GetTask() : nullptr; task != nullptr) task->Signal(CGNSSEventAck);
      }
    }
    // A failed query counts as not powered.
    uint32_t powered = 0;
    if (layer != nullptr && layer->IsHeadingBoardPowered(&powered) != CGNSSStatusOk) powered = 0;
    // Already powered and stored ON means nothing to do. A failed query or a stored OFF sets the
    // store, the layer and the receiver again.
    if (powered != 0 && cfg::Is(cfg::power_component::heading, "ON")) return CGNSSStatusOk;
    CGNSSStatus status = CGNSSStatusOk;
    if (!SetText(cfg::power_component::heading, "ON", true, &status)) return status;
    if (layer != nullptr) TraceLayerFailure("HDB,ON", layer->SwitchHeadingBoard(true));
    if (gl_Receiver != nullptr) gl_Receiver->OnHeadingBoard(true);
    return CGNSSStatusOk;
  }
  if (state == "OFF") {
    // The receiver is told before the store changes and before the board loses power, the reverse
    // of the ON order.
    if (gl_Receiver != nullptr) gl_Receiver->OnHeadingBoard(false);
    CGNSSStatus status = CGNSSStatusOk;
    if (!SetText(cfg::power_component::heading, "OFF", true, &status)) return status;
    // The heading board's own line: the main board and its positions go on.
    SwitchGnssOff(kHeadingBoardPort, nullptr, &port);
    if (layer != nullptr) TraceLayerFailure("HDB,OFF", layer->SwitchHeadingBoard(false));
    return CGNSSStatusOk;
  }
  return CGNSSStatusRefused;
}

}  // namespace

// Seconds until wake-up. With no second field, `first` is the HHMM of a delay, from 5 minutes up
// to 95 h 59 min; e.g. 130 gives 5400 s and 4 gives -1. With a second field, `first` is a day of
// year (0..366) and *second the HHMM on that day.
int64_t SleepDelaySeconds(uint32_t first, const uint32_t* second, const CGNSSSleepNow& now) {
  if (second == nullptr) {
    const uint32_t hours = first / 100;
    const uint32_t minutes = first % 100;
    if (hours > 95 || minutes > 59 || (hours == 0 && minutes < 5)) return -1;
    return (static_cast<int64_t>(hours) * 60 + minutes) * 60;
  }
  const uint32_t targetDay = first;
  const uint32_t hours = *second / 100;
  const uint32_t minutes = *second % 100;
  if (targetDay > 366 || hours > 23 || minutes > 59) return -1;
  const bool leap = (now.year % 100) % 4 == 0;
  const int64_t target = (static_cast<int64_t>(hours) * 60 + minutes) * 60;
  // d counts whole days ahead of today; a target day before today wraps into next year.
  const int64_t d = static_cast<int64_t>(targetDay) - now.dayOfYear;
  int64_t n = 0;
  if (d < 0) {
    n = d + (leap ? 366 : 365) - 1;
  } else if (d == 0) {
    n = leap ? 365 : 364;
  } else {
    n = d - 1;
  }
  // e.g. day 100 at 3600 s with target day 102 at 0100: d = 2 and n = 1, so (86400 - 3600) + 86400
  // + 3600 = 172800 s. The same day with a later time returns just the gap.
  if (d != 0 || target <= now.secondsOfDay) return (86400 - now.secondsOfDay) + n * 86400 + target;
  return target - now.secondsOfDay;
}

// The query takes no fields and is refused on the handheld. Set forms are chosen by field count: 1
// for OFF, 2 or 3 for SLP or a named threshold with one or two numbers, and 5 for a name with four
// numbers.
CommandStatus OnCommandPWR(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeQuery) {
    if (record.fieldCount != 0 || Model() == kModelHandheld) return CGNSSStatusRefused;
    return PowerStatusReply(port);
  }
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  CGNSSValue values[5];
  const uint32_t count = record.fieldCount;
  if (count == 1) {
    if (ParseArgs(record, "%s08", values) != CGNSSStatusOk) return CGNSSStatusRefused;
    return PwrSet(port, values[0].AsString());
  }
  // The SLP form is tried first. When it does not parse, the same fields are read as a name and
  // numbers, and PwrSet2 refuses any name but PAR.
  if (count == 2 || count == 3) {
    if (ParseArgs(record, count == 2 ? "SLP,%u32" : "SLP,%u32,%u32", values) == CGNSSStatusOk &&
        values[1].status == CGNSSStatusOk) {
      const uint32_t second = values[2].AsUInt32();
      return PowerSet(port, values[1].AsUInt32(), count == 3 ? &second : nullptr);
    }
    CGNSSValue named[3];
    if (ParseArgs(record, count == 2 ? "%s08,%f64" : "%s08,%f64,%f64", named) != CGNSSStatusOk ||
        named[1].status != CGNSSStatusOk) {
      return CGNSSStatusRefused;
    }
    // named + 1 skips the name, and count - 1 is the number of values, 1 or 2.
    return PwrSet2(named[0].AsString(), named + 1, count - 1);
  }
  if (count == 5) {
    if (ParseArgs(record, "%s08,%f64,%f64,%f64,%f64", values) != CGNSSStatusOk || values[1].status != CGNSSStatusOk) {
      return CGNSSStatusRefused;
    }
    return PwrSet2(values[0].AsString(), values + 1, 4);
  }
  return CGNSSStatusRefused;
}

CommandStatus OnCommandHDB(CGNSSPortStream& port, CommandRecord& record) {
  if (Model() != kModelVardine) return CGNSSStatusRefused;
  // Vardine only: the set form takes one word and the query none.
  if (record.mode == kCommandModeSet && record.fieldCount == 1) {
    CGNSSValue value[1];
    if (ParseArgs(record, "%s08", value) != CGNSSStatusOk || value[0].status != CGNSSStatusOk) {
      return CGNSSStatusRefused;
    }
    return HdbSet(port, value[0].AsString());
  }
  // The query answers with the stored heading state, not the board's measured power.
  if (record.mode == kCommandModeQuery && record.fieldCount == 0) {
    const std::string text = "$PQRVR,HDB," + cfg::Get(cfg::power_component::heading);
    return port.SendAnswer(text.c_str(), 1);
  }
  return CGNSSStatusRefused;
}
