// Port and peripheral keywords PRT, CTS, ECP, BEEP and AGB: the serial ports'
// speed, state and handshake, the extension ports' power, the beeper and the
// GLONASS bias switch. Settings live in the configuration store and are
// applied to the port streams.
#include <cstdio>
#include <string>
#include <string_view>

#include "IO/command/ArgParser.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/Receiver.h"
#include "commands/PortCommands.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "platform/Clock.h"

namespace {

constexpr uint32_t kTransportEventPower = 1;
constexpr uint32_t kControlPowerOff = 1;
constexpr uint32_t kControlPortOff = 4;
constexpr uint32_t kLastQueryPort = 'J';

uint32_t Model() { return config::ReceiverModelCode(); }

uint32_t Instance(char letter) { return static_cast<uint32_t>(letter - 'A'); }

bool In(std::string_view letters, char letter) { return letter != '\0' && letters.find(letter) != std::string_view::npos; }

// The ports a model accepts in a PRT set.
std::string_view PrtSetPorts(uint32_t model) {
  switch (model) {
    case kModelTessera: return "AD";
    case kModelVardine: return "ABDF";
    case kModelHandheld: return "ABCFI";
    default: return "";
  }
}

// The ports a model answers a PRT query for.
bool PrtQueryPort(uint32_t model, char letter) {
  if (letter < 'A' || letter > static_cast<char>(kLastQueryPort)) return false;
  if (model == kModelHandheld) return !In("DEHJ", letter);
  if (letter == 'I') return false;
  if (In("BFHJ", letter)) return model == kModelVardine;
  return true;
}

// The ports whose handshake a model sets and answers.
std::string_view CtsPorts(uint32_t model) {
  switch (model) {
    case kModelTessera: return "A";
    case kModelVardine: return "ABF";
    case kModelHandheld: return "B";
    default: return "";
  }
}


cTask* TransportTask(char letter) {
  CGNSSStream* stream = GetStreamByPort(static_cast<uint8_t>(letter));
  const auto transport = stream != nullptr ? stream->Transport() : nullptr;
  return transport ? transport->GetTask() : nullptr;
}

// The field's first character, or 0 for an empty or absent field.
char FieldLetter(const CommandRecord& record, uint32_t index) {
  if (index >= record.fieldCount || record.fields[index] == nullptr) return '\0';
  return record.fields[index][0];
}

bool FieldEmpty(const CommandRecord& record, uint32_t index) { return FieldLetter(record, index) == '\0'; }

// ---- PRT --------------------------------------------------------------------------

// The handheld's port switch: the text is stored first, then applied.
CommandStatus PrtState(char letter, const char* text) {
  cfg::Set(cfg::config_port::state, text, Instance(letter), 0, false);
  const std::string state = text;
  CGNSSStream* stream = GetStreamByPort(static_cast<uint8_t>(letter));
  if (state == "ON") {
    if (letter == 'I') {
      if (cTask* task = TransportTask(letter); task != nullptr) task->Signal(kTransportEventPower);
    } else if (const auto transport = stream != nullptr ? stream->Transport() : nullptr; transport) {
      transport->Wake();
    }
    return CGNSSStatusOk;
  }
  if (state == "OFF") {
    if (stream != nullptr) stream->PostControl(letter == 'I' ? kControlPowerOff : kControlPortOff, nullptr);
    return CGNSSStatusOk;
  }
  return CGNSSStatusRefused;
}

CommandStatus PrtSet(CommandRecord& record) {
  const uint32_t model = Model();
  const uint32_t count = record.fieldCount;
  if (count < 1 || count > 3) return CGNSSStatusRefused;
  const char letter = FieldLetter(record, 0);
  if (FieldEmpty(record, 0) || record.fields[0][1] != '\0' || !In(PrtSetPorts(model), letter)) {
    return CGNSSStatusRefused;
  }
  const bool lv = model == kModelHandheld;
  const bool hasCode = count >= 2 && !FieldEmpty(record, 1);
  if (!lv && !hasCode) return CGNSSStatusRefused;
  uint32_t code = 0;
  if (hasCode) {
    CGNSSValue values[2];
    if (ParseArgs(record, "%c08,%u32", values) != CGNSSStatusOk || values[1].status != CGNSSStatusOk) {
      return CGNSSStatusRefused;
    }
    code = values[1].AsUInt32();
    const uint32_t highest = lv || letter == 'A' ? 15 : 9;
    if (code > highest) return CGNSSStatusRefused;
  }
  if (lv && count == 3) {
    const CommandStatus status = PrtState(letter, record.fields[2]);
    if (status != CGNSSStatusOk) return status;
  }
  if (hasCode) {
    cfg::Set(cfg::config_port::code_baud_rate, code, Instance(letter), 0, false);
    ApplyPortSettings(static_cast<uint8_t>(letter), Instance(letter));
  }
  return CGNSSStatusOk;
}

CommandStatus PrtQuery(CGNSSPortStream& port, CommandRecord& record) {
  if (record.fieldCount > 1) return CGNSSStatusRefused;
  char letter = static_cast<char>(port.Letter());
  if (record.fieldCount == 1) {
    if (FieldEmpty(record, 0) || record.fields[0][1] != '\0') return CGNSSStatusRefused;
    letter = FieldLetter(record, 0);
  }
  const uint32_t model = Model();
  if (!PrtQueryPort(model, letter)) return CGNSSStatusRefused;
  const uint32_t instance = Instance(letter);
  char text[64];
  int n = std::snprintf(text, sizeof text, "$PQRVR,PRT,%c,%d", letter,
                        static_cast<int>(cfg::Get(cfg::config_port::code_baud_rate, instance)));
  const std::string tail = model == kModelHandheld ? cfg::Get(cfg::config_port::state, instance)
                                                   : cfg::Get(cfg::config_port::out_ID, instance);
  if (model == kModelHandheld || tail != "NTV") std::snprintf(text + n, sizeof text - n, ",%s", tail.c_str());
  return port.SendAnswer(text, 1);
}

// ---- CTS --------------------------------------------------------------------------

// The port of a CTS form: the field's letter, or the asking port for an
// empty or absent field.
char CtsPort(CGNSSPortStream& port, const CommandRecord& record) {
  if (FieldEmpty(record, 0)) return static_cast<char>(port.Letter());
  return record.fields[0][1] == '\0' ? FieldLetter(record, 0) : '\0';
}

// ---- ECP --------------------------------------------------------------------------

CommandStatus EcpSet(const std::string& value) {
  if (value != "ON" && value != "OFF") return CGNSSStatusRefused;
  if (cfg::Is(cfg::power_component::ECP_ports, value.c_str())) return CGNSSStatusOk;
  if (value == "ON") {
    const CGNSSStatus status = cfg::Set(cfg::power_component::ECP_ports, "ON");
    if (status != CGNSSStatusOk) return status;
    // The extension power switch is the platform's empty operation.
    for (char letter : {'B', 'F', 'H', 'J'}) {
      if (cTask* task = TransportTask(letter); task != nullptr) task->Signal(kTransportEventPower);
    }
    return CGNSSStatusOk;
  }
  if (cfg::Is(cfg::power_component::CAN_controller, "ON") || cfg::Is(cfg::power_component::heading, "ON") ||
      cfg::Is(cfg::exm::extend_memory, "ON")) {
    return CGNSSStatusRefused;
  }
  const CGNSSStatus status = cfg::Set(cfg::power_component::ECP_ports, "OFF");
  for (char letter : {'B', 'F', 'H', 'J', 'T'}) {
    if (CGNSSStream* stream = GetStreamByPort(static_cast<uint8_t>(letter)); stream != nullptr) {
      stream->PostControl(kControlPowerOff, nullptr);
    }
  }
  platform::SleepMs(1000);
  return status;
}

// One text field of a set, or null.
const char* OneText(CommandRecord& record, CGNSSValue (&value)[1]) {
  if (record.fieldCount != 1 || ParseArgs(record, "%s08", value) != CGNSSStatusOk ||
      value[0].status != CGNSSStatusOk) {
    return nullptr;
  }
  return value[0].AsString();
}

CommandStatus StoreOrFailed(CGNSSStatus status) { return status == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusFailed; }

}  // namespace

// Reads the port's line settings from the store (its row of port settings) and
// hands them to its stream.
void ApplyPortSettings(uint8_t letter, uint32_t instance) {
  CGNSSStream* stream = GetStreamByPort(letter);
  if (stream == nullptr) return;
  const std::string flow = cfg::Get(cfg::config_port::cts_protocol, instance).substr(0, 3);
  const std::string type = cfg::Get(cfg::config_port::type_serial, instance).substr(0, 3);
  CGNSSPortUpdate update;
  update.baudCode = cfg::Get(cfg::config_port::code_baud_rate, instance);
  update.flow = flow.c_str();
  update.interface = type.c_str();
  stream->UpdatePort(update);
}

CommandStatus OnCommandPRT(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeSet) return PrtSet(record);
  if (record.mode == kCommandModeQuery) return PrtQuery(port, record);
  return CGNSSStatusRefused;
}

CommandStatus OnCommandCTS(CGNSSPortStream& port, CommandRecord& record) {
  const uint32_t model = Model();
  if (record.mode == kCommandModeSet) {
    if (record.fieldCount != 2 || FieldEmpty(record, 1)) return CGNSSStatusRefused;
    const char letter = CtsPort(port, record);
    if (!In(CtsPorts(model), letter)) return CGNSSStatusRefused;
    const CGNSSStatus status = cfg::Set(cfg::config_port::cts_protocol, record.fields[1], Instance(letter));
    if (status == CGNSSStatusOk) ApplyPortSettings(static_cast<uint8_t>(letter), Instance(letter));
    return status;
  }
  if (record.mode != kCommandModeQuery || record.fieldCount > 1) return CGNSSStatusRefused;
  char letter = CtsPort(port, record);
  if (record.fieldCount == 0 && model == kModelTessera) letter = 'A';
  if (!In(CtsPorts(model), letter)) return CGNSSStatusRefused;
  const std::string text = "$PQRVR,CTS," + cfg::Get(cfg::config_port::cts_protocol, Instance(letter));
  return port.SendAnswer(text.c_str(), 1);
}

CommandStatus OnCommandECP(CGNSSPortStream& port, CommandRecord& record) {
  if (Model() != kModelVardine) return CGNSSStatusRefused;
  if (record.mode == kCommandModeQuery && record.fieldCount == 0) {
    const std::string text = "$PQRVR,ECP," + cfg::Get(cfg::power_component::ECP_ports);
    return port.SendAnswer(text.c_str(), 1);
  }
  CGNSSValue value[1];
  const char* text = record.mode == kCommandModeSet ? OneText(record, value) : nullptr;
  return text != nullptr ? EcpSet(text) : CGNSSStatusRefused;
}

CommandStatus OnCommandBEEP(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeQuery && record.fieldCount == 0) {
    char text[64];
    std::snprintf(text, sizeof text, "$PQRVR,BEEP,%s,%d", cfg::Get(cfg::beep_enable::beeper_state).c_str(),
                  static_cast<int>(cfg::Get(cfg::beep_enable::beeper_timeout)));
    return port.SendAnswer(text, 1);
  }
  if (record.mode != kCommandModeSet || record.fieldCount < 1 || record.fieldCount > 2) return CGNSSStatusRefused;
  CGNSSValue values[2];
  const char* format = record.fieldCount == 1 ? "%s08" : "%s08,%i16";
  if (ParseArgs(record, format, values) != CGNSSStatusOk || values[0].status != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  if (record.fieldCount == 2 && values[1].status != CGNSSStatusOk) return CGNSSStatusRefused;
  if (cfg::Set(cfg::beep_enable::beeper_state, values[0].AsString()) != CGNSSStatusOk) return CGNSSStatusFailed;
  if (record.fieldCount == 2) {
    const int32_t timeout = values[1].AsInt32();
    // A negative time-out is outside the item's range, as the store says.
    const CGNSSStatus status = timeout < 0 ? CGNSSStatusRefused
                                          : cfg::Set(cfg::beep_enable::beeper_timeout, static_cast<uint32_t>(timeout));
    return StoreOrFailed(status);
  }
  return CGNSSStatusOk;
}

CommandStatus OnCommandAGB(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeQuery && record.fieldCount == 0) {
    const std::string text = "$PQRVR,AGB," + cfg::Get(cfg::GlnBias::state);
    return port.SendAnswer(text.c_str(), 1);
  }
  CGNSSValue value[1];
  const char* text = record.mode == kCommandModeSet ? OneText(record, value) : nullptr;
  if (text == nullptr) return CGNSSStatusRefused;
  return StoreOrFailed(cfg::Set(cfg::GlnBias::state, text));
}
