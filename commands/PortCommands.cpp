// Port and peripheral keywords PRT, CTS, ECP, BEEP and AGB: the serial ports'
// speed, state and handshake, the extension ports' power, the beeper and the
// GLONASS bias switch. Settings live in the configuration store and are
// applied to the port streams.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "IO/BT/src/StreamIOBT.h"
#include "IO/command/ArgParser.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/Receiver.h"
#include "commands/GnssCommandSupport.h"
#include "commands/PortCommands.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "config/SecretText.h"
#include "platform/Clock.h"
#include "runtime/Hooks.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

using gnsscmd::In;
using gnsscmd::Model;
using gnsscmd::kControlPowerOff;
using gnsscmd::kTransportEventPower;

namespace {

// Control request posted to a port's stream to switch it off; PrtState sends it for every port
// except I, which gets kControlPowerOff instead.
constexpr uint32_t kControlPortOff = 4;
// The highest letter PrtQueryPort accepts, so a PRT query covers ports A to J at most.
constexpr uint32_t kLastQueryPort = 'J';

// Bluetooth requests to port C's transport.
constexpr uint32_t kControlBthPinSwitch = 6;  // payload: uint32_t 0 off, 1 on
constexpr uint32_t kControlBthPinText = 7;    // payload: the 20-byte PIN record
constexpr uint32_t kControlBthAddress = 9;    // payload: the six address bytes
constexpr uint32_t kControlBthName = 11;      // payload: the name, NUL-terminated
// Raised by BthRejected, tagged with the asking port's letter, when a NAME set arrives while a
// peer is linked; kAlarmBthPinRejected does the same for a PIN set.
constexpr uint32_t kAlarmBthNameRejected = 90;
constexpr uint32_t kAlarmBthPinRejected = 91;
// BthName refuses a name only when strlen exceeds this, so a name of exactly 64 characters is
// accepted.
constexpr size_t kBthNameMax = 64;
// Wait after the CAN controller is stored ON; CanSet sleeps only when that store succeeds.
constexpr uint32_t kCanPowerPauseMs = 100;
// The bridge of BRD is copy target 1 of its input port (copy target 0 is the
// board's logging copy).
constexpr uint32_t kBridgeCopy = 1;
// The board-type mask of the 800 variants.
constexpr uint8_t kBoardType800Mask = 0xE0;


// Maps a port letter to its row in the store, 'A' to 0 and 'D' to 3, with no range check; every
// caller first checks the letter against a model's port set.
uint32_t Instance(char letter) { return static_cast<uint32_t>(letter - 'A'); }

// The ports a model accepts in a PRT set.
std::string_view PrtSetPorts(uint32_t model) {
  // Letters are membership sets for In; a model not listed gets an empty set.
  switch (model) {
    case kModelTessera: return "AD";
    case kModelVardine: return "ABDF";
    case kModelHandheld: return "ABCFI";
    default: return "";
  }
}

// The ports a model answers a PRT query for.
bool PrtQueryPort(uint32_t model, char letter) {
  // Worked through, the handheld answers A, B, C, F, G and I; Vardine answers A to H and J; every
  // other model answers A, C, D, E and G.
  if (letter < 'A' || letter > static_cast<char>(kLastQueryPort)) return false;
  if (model == kModelHandheld) return !In("DEHJ", letter);
  if (letter == 'I') return false;
  if (In("BFHJ", letter)) return model == kModelVardine;
  return true;
}

// The ports whose handshake a model sets and answers.
std::string_view CtsPorts(uint32_t model) {
  // Like PrtSetPorts, a set of letters per model; the same set governs both the CTS set and the
  // CTS query.
  switch (model) {
    case kModelTessera: return "A";
    case kModelVardine: return "ABF";
    case kModelHandheld: return "B";
    default: return "";
  }
}


// Null when the port has no stream, the stream has no transport, or the transport has no task, so
// callers only need to test the result.
cTask* TransportTask(char letter) {
  CGNSSStream* stream = GetStreamByPort(static_cast<uint8_t>(letter));
  const auto transport = stream != nullptr ? stream->Transport() : nullptr;
  return transport ? transport->GetTask() : nullptr;
}

// The field's first character, or 0 for an empty or absent field.
char FieldLetter(const CommandRecord& record, uint32_t index) {
  // Bounds check first, so a record with fewer fields, or a null field, reads as empty instead of
  // being indexed.
  if (index >= record.fieldCount || record.fields[index] == nullptr) return '\0';
  return record.fields[index][0];
}

bool FieldEmpty(const CommandRecord& record, uint32_t index) { return FieldLetter(record, index) == '\0'; }

// ---- PRT --------------------------------------------------------------------------

// The handheld's port switch: ON or OFF is stored, then applied; any other
// text (an empty field too) is refused before anything is stored.
CommandStatus PrtState(char letter, const char* text) {
  // Only the exact texts ON and OFF pass; the check comes before cfg::Set so a refused state never
  // reaches the store.
  if (text == nullptr || (std::strcmp(text, "ON") != 0 && std::strcmp(text, "OFF") != 0)) return CGNSSStatusRefused;
  // The text is stored before the stream is touched, so the stored state is kept even when the
  // port has no stream.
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

// Accepts one to three fields: the port letter, an optional rate code (required except on the
// handheld), and on the handheld a third ON/OFF state field.
CommandStatus PrtSet(CommandRecord& record) {
  const uint32_t model = Model();
  const uint32_t count = record.fieldCount;
  if (count < 1 || count > 3) return CGNSSStatusRefused;
  const char letter = FieldLetter(record, 0);
  // The letter field must be exactly one character that is in the model's PRT set; for example
  // "AB" fails the second-character test.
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
    // Example: on Vardine, port B with code 12 is refused (limit 9), while port A with 12 is
    // accepted (limit 15); every handheld port allows up to 15.
    const uint32_t highest = lv || letter == 'A' ? 15 : 9;
    if (code > highest) return CGNSSStatusRefused;
  }
  // Only the handheld reads a third field; other models ignore it. The state is applied before the
  // code is stored, so a refused state leaves the stored rate unchanged.
  if (lv && count == 3) {
    const CommandStatus status = PrtState(letter, record.fields[2]);
    if (status != CGNSSStatusOk) return status;
  }
  if (hasCode) {
    // The code is stored first, because ApplyPortSettings reads the rate back from the store
    // instead of taking it as an argument.
    cfg::Set(cfg::config_port::code_baud_rate, code, Instance(letter), 0, false);
    ApplyPortSettings(static_cast<uint8_t>(letter), Instance(letter));
  }
  return CGNSSStatusOk;
}

// With no field, the asking port's own letter is answered; one field must be a single letter; more
// fields are refused.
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
  // Example: on Tessera, port A with code 5 and out_ID "NTV" answers "$PQRVR,PRT,A,5"; any other
  // out_ID is appended, and the handheld always appends its ON/OFF state.
  const std::string tail = model == kModelHandheld ? cfg::Get(cfg::config_port::state, instance)
                                                   : cfg::Get(cfg::config_port::out_ID, instance);
  if (model == kModelHandheld || tail != "NTV") std::snprintf(text + n, sizeof text - n, ",%s", tail.c_str());
  return port.SendAnswer(text, 1);
}

// ---- CTS --------------------------------------------------------------------------

// The port of a CTS form: the field's letter, or the asking port for an
// empty or absent field.
char CtsPort(CGNSSPortStream& port, const CommandRecord& record) {
  // A field longer than one character gives '\0', which the caller then tests against the model's
  // CTS set.
  if (FieldEmpty(record, 0)) return static_cast<char>(port.Letter());
  return record.fields[0][1] == '\0' ? FieldLetter(record, 0) : '\0';
}

// ---- ECP --------------------------------------------------------------------------

CommandStatus EcpSet(const std::string& value) {
  // Only ON and OFF go further; when the store already holds the requested value, Ok returns
  // before anything is signalled or stored.
  if (value != "ON" && value != "OFF") return CGNSSStatusRefused;
  if (cfg::Is(cfg::power_component::ECP_ports, value.c_str())) return CGNSSStatusOk;
  // ON is stored first; the transports of B, F, H and J get their power event only once that store
  // succeeds.
  if (value == "ON") {
    const CGNSSStatus status = cfg::Set(cfg::power_component::ECP_ports, "ON");
    if (status != CGNSSStatusOk) return status;
    // The extension power switch is the platform's empty operation.
    for (char letter : {'B', 'F', 'H', 'J'}) {
      if (cTask* task = TransportTask(letter); task != nullptr) task->Signal(kTransportEventPower);
    }
    return CGNSSStatusOk;
  }
  // OFF is refused while the CAN controller, heading or extended memory is stored ON; CanSet
  // switches ECP on for CAN, so OFF cannot go through while CAN is on.
  if (cfg::Is(cfg::power_component::CAN_controller, "ON") || cfg::Is(cfg::power_component::heading, "ON") ||
      cfg::Is(cfg::exm::extend_memory, "ON")) {
    return CGNSSStatusRefused;
  }
  // The power-off requests go to B, F, H, J and T whatever the store returned; the store's status
  // is what the caller receives.
  const CGNSSStatus status = cfg::Set(cfg::power_component::ECP_ports, "OFF");
  for (char letter : {'B', 'F', 'H', 'J', 'T'}) {
    if (CGNSSStream* stream = GetStreamByPort(static_cast<uint8_t>(letter)); stream != nullptr) {
      stream->PostControl(kControlPowerOff, nullptr);
    }
  }
  // The ports' time to switch off; the stop ends the wait.
  (void)runtime::Pause(runtime::StopOnlyWork(), 1000);
  return status;
}

// One text field of a set, or null.
const char* OneText(CommandRecord& record, CGNSSValue (&value)[1]) {
  // Exactly one field, parsed as text; any other count or a parse failure yields null, and the
  // callers turn that into Refused.
  if (record.fieldCount != 1 || ParseArgs(record, "%s08", value) != CGNSSStatusOk ||
      value[0].status != CGNSSStatusOk) {
    return nullptr;
  }
  return value[0].AsString();
}

// Folds every store error into Failed, so AGB and BEEP answer Failed, not Refused, for a value the
// store rejects.
CommandStatus StoreOrFailed(CGNSSStatus status) { return status == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusFailed; }

// ---- BTH --------------------------------------------------------------------------

CGNSSStream* PortC() { return GetStreamByPort('C'); }

// A Bluetooth connection is open while a peer is linked to port C's device.
// A transport that cannot tell counts as linked while it is open.
bool BluetoothConnected(CGNSSStream& portC) {
  // No transport, or a closed one, means no connection.
  const auto transport = portC.Transport();
  if (!transport || !transport->IsOpen()) return false;
  const auto* bluetooth = dynamic_cast<const CGNSSStreamIOBT*>(transport.get());
  // A transport that is not a CGNSSStreamIOBT cannot report a peer, so while open it counts as
  // connected and PIN and NAME sets are rejected.
  return bluetooth == nullptr || bluetooth->PeerLinked();
}

// Raises the alarm and sends the NAK itself, then returns Answered rather than Refused, with the
// NAK already sent.
CommandStatus BthRejected(CGNSSPortStream& port, uint32_t alarm) {
  runtime::RaiseAlarm(alarm, port.Letter());
  port.SendAnswer("$PQRVR,NAK", 1);
  return CGNSSStatusAnswered;
}

// The empty string fails, so "COM" with no number is refused in BthPortName.
bool AllDigits(const char* text) {
  if (*text == '\0') return false;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// The checks run in a fixed order: port C must exist, no peer may be linked, the masked text
// changes nothing, and only then is the PIN stored and posted.
CommandStatus BthPin(CGNSSPortStream& port, const char* pin) {
  CGNSSStream* portC = PortC();
  if (portC == nullptr) return CGNSSStatusRefused;
  if (BluetoothConnected(*portC)) return BthRejected(port, kAlarmBthPinRejected);
  // The mask the query and the listing show keeps the stored PIN: nothing changes.
  if (IsMaskedSecret(pin)) return CGNSSStatusOk;
  // Switching the PIN off stores the off text and posts only the switch with 0; no PIN record is
  // sent.
  if (std::strcmp(pin, kBluetoothPinOff) == 0) {
    cfg::Set(cfg::BTH::pin, kBluetoothPinOff);
    const uint32_t off = 0;
    portC->PostControl(kControlBthPinSwitch, &off);
    return CGNSSStatusOk;
  }
  // The PIN is stored before it is posted; a non-digit PIN or a failed store is refused before
  // port C receives anything.
  if (!AllDigits(pin) || cfg::Set(cfg::BTH::pin, pin) != CGNSSStatusOk) return CGNSSStatusRefused;
  const uint32_t on = 1;
  // Zero-filled 20-byte record; snprintf copies at most 19 characters, so the record always ends
  // in NUL and a longer PIN is cut short in the posted copy.
  char record[20] = {};
  std::snprintf(record, sizeof record, "%s", pin);
  // The switch goes out before the PIN text, in that order.
  portC->PostControl(kControlBthPinSwitch, &on);
  portC->PostControl(kControlBthPinText, record);
  return CGNSSStatusOk;
}

CommandStatus BthAddress(const char* text) {
  unsigned bytes[6] = {};
  // Each %02x reads one or two hex digits, so "01:02:03:0a:0b:0c" gives bytes 1, 2, 3, 10, 11, 12;
  // anything after the sixth pair is not checked.
  const int read = std::sscanf(text, "%02x:%02x:%02x:%02x:%02x:%02x", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                               &bytes[4], &bytes[5]);
  if (read != 6) {
    TracePrintf("BTH,MAC sscanf error %d\n", read);
    return CGNSSStatusRefused;
  }
  CGNSSStream* portC = PortC();
  if (portC == nullptr) return CGNSSStatusRefused;
  // The receiver keeps the address as the typed text; port C gets the six parsed bytes.
  if (gl_Receiver != nullptr) gl_Receiver->SetBluetoothAddress(text);
  uint8_t address[6];
  for (int i = 0; i < 6; ++i) address[i] = static_cast<uint8_t>(bytes[i]);
  portC->PostControl(kControlBthAddress, address);
  return CGNSSStatusOk;
}

CommandStatus BthName(CGNSSPortStream& port, const char* name) {
  CGNSSStream* portC = PortC();
  // The connection test comes before the length test, so while a peer is linked even a valid name
  // is answered with NAK and an alarm.
  if (portC != nullptr && BluetoothConnected(*portC)) return BthRejected(port, kAlarmBthNameRejected);
  if (portC == nullptr || std::strlen(name) > kBthNameMax) return CGNSSStatusRefused;
  if (gl_Receiver != nullptr) gl_Receiver->SetBluetoothName(name);
  portC->PostControl(kControlBthName, name);
  return CGNSSStatusOk;
}

// "NONE" or "COM" and a number up to 99, shorter than 6 characters.
bool BthPortName(const char* text) {
  // Length under six, then "NONE", or "COM" and one or two digits: "COM7" passes, "COM123" fails
  // on length, and "COM" fails because AllDigits refuses an empty number.
  if (std::strlen(text) >= 6) return false;
  if (std::strcmp(text, "NONE") == 0) return true;
  if (std::strncmp(text, "COM", 3) != 0) return false;
  const char* number = text + 3;
  return AllDigits(number) && std::strlen(number) <= 2;
}

// Handheld only, via OnCommandBTH. NONE is always stored; a name equal to the stored one returns
// Ok without touching the transport.
CommandStatus BthPort(const char* name) {
  CGNSSStream* portC = PortC();
  if (portC == nullptr || !BthPortName(name)) return CGNSSStatusRefused;
  if (std::strcmp(name, "NONE") == 0) {
    cfg::Set(cfg::BTH::port, name);
    return CGNSSStatusOk;
  }
  if (cfg::Is(cfg::BTH::port, name)) return CGNSSStatusOk;
  cfg::Set(cfg::BTH::port, name);
  // The Bluetooth port's settings again: its defaults, the live line
  // settings, and the new device.
  const auto bt = std::dynamic_pointer_cast<CGNSSStreamIOBT>(portC->Transport());
  // Only a Bluetooth transport gets the new device name; its current config is read first so other
  // settings survive, and a longer name is cut to fit deviceName.
  if (bt) {
    CGNSSBTPortConfig settings;
    bt->GetConfig(settings);
    std::snprintf(settings.deviceName, sizeof settings.deviceName, "%s", name);
    bt->SetConfig(settings);
  }
  return CGNSSStatusOk;
}

// ---- CAN --------------------------------------------------------------------------

CommandStatus CanSet(const std::string& value) {
  // With ECP stored OFF, CAN ON first stores ECP ON and signals B, F, H and J, so the ECP OFF
  // refusal above then holds while CAN stays on.
  if (value == "ON") {
    if (cfg::Is(cfg::power_component::ECP_ports, "OFF")) {
      // The extension ports first, as ECP ON does; the power switches are the
      // platform's empty operations.
      cfg::Set(cfg::power_component::ECP_ports, "ON");
      for (char letter : {'B', 'F', 'H', 'J'}) {
        if (cTask* task = TransportTask(letter); task != nullptr) task->Signal(kTransportEventPower);
      }
    }
    const CGNSSStatus status = cfg::Set(cfg::power_component::CAN_controller, "ON");
    if (status == CGNSSStatusOk) platform::SleepMs(kCanPowerPauseMs);
    return status;
  }
  // OFF only stores the switch; ECP stays as it is, and anything other than ON or OFF is refused.
  if (value == "OFF") return cfg::Set(cfg::power_component::CAN_controller, "OFF");
  return CGNSSStatusRefused;
}

// ---- BRD --------------------------------------------------------------------------

void ClearBridges() {
  // Clears copy target 1 on every possible bridge input (E, P and Q), so at most one bridge is
  // active once a new one is set after this.
  for (char letter : {'E', 'P', 'Q'}) {
    if (CGNSSStream* stream = GetStreamByPort(static_cast<uint8_t>(letter))) stream->SetCopyTarget(kBridgeCopy, nullptr);
  }
}

// E is an input on every model; P and Q only on Vardine.
bool BrdInputPort(uint32_t model, char letter) { return letter == 'E' || (model == kModelVardine && In("PQ", letter)); }

// The handheld bridges only to B; other models to A, and Vardine also to B, F, and to D when the
// receiver's board type is in the 800 mask.
bool BrdOutputPort(uint32_t model, char letter) {
  if (model == kModelHandheld) return letter == 'B';
  if (letter == 'A') return true;
  if (model != kModelVardine) return false;
  if (In("BF", letter)) return true;
  return letter == 'D' && gl_Receiver != nullptr && gl_Receiver->IsBoardTypeIn(kBoardType800Mask);
}

// ON rebuilds the bridge from the stored input and output letters without clearing other bridges
// first; the same letter for both, or a missing stream, is refused.
CommandStatus BrdOneField(const std::string& state) {
  if (state == "ON") {
    const char input = cfg::Get(cfg::brd_setting::input_port);
    const char output = cfg::Get(cfg::brd_setting::output_port);
    CGNSSStream* from = GetStreamByPort(static_cast<uint8_t>(input));
    CGNSSStream* to = GetStreamByPort(static_cast<uint8_t>(output));
    if (input == output || from == nullptr || to == nullptr) return CGNSSStatusRefused;
    from->SetCopyTarget(kBridgeCopy, to);
  } else if (state == "OFF") {
    ClearBridges();
  } else {
    return CGNSSStatusRefused;
  }
  // The state is stored only after the bridge was set or cleared successfully, so a refused ON
  // leaves the stored state as it was.
  cfg::Set(cfg::brd_setting::state, state.c_str(), 0, 0, false);
  return CGNSSStatusOk;
}

// The four-field form. Every field is checked before anything changes. The
// port checks govern: the stored letters are written without the store's
// range, whose sets ({E} and {B}) are narrower than the ports the form
// accepts.
CommandStatus BrdFourFields(CommandRecord& record) {
  // Fields are state, mode, input letter and output letter; any field that fails to parse refuses
  // the whole command.
  CGNSSValue values[4];
  if (ParseArgs(record, "%s08,%u16,%c08,%c08", values) != CGNSSStatusOk) return CGNSSStatusRefused;
  for (const CGNSSValue& value : values) {
    if (value.status != CGNSSStatusOk) return CGNSSStatusRefused;
  }
  const uint32_t model = Model();
  const std::string state = values[0].AsString();
  const uint32_t mode = values[1].AsUInt32();
  const char input = FieldLetter(record, 2);
  const char output = FieldLetter(record, 3);
  CGNSSStream* from = GetStreamByPort(static_cast<uint8_t>(input));
  CGNSSStream* to = GetStreamByPort(static_cast<uint8_t>(output));
  // The port checks come before the state and mode checks; for example, input E with output A on
  // Tessera passes, while output B there is refused.
  if (!BrdInputPort(model, input) || !BrdOutputPort(model, output) || from == nullptr || to == nullptr) {
    return CGNSSStatusRefused;
  }
  if (state != "ON" && state != "OFF") return CGNSSStatusRefused;
  // A mode above 1 answers Failed rather than Refused, after the ports and state have passed.
  if (mode > 1) return CGNSSStatusFailed;
  // Old bridges are cleared before the new one is set; with OFF, clearing them is all that happens
  // to the streams.
  ClearBridges();
  if (state == "ON") from->SetCopyTarget(kBridgeCopy, to);
  if (cfg::Set(cfg::brd_setting::state, state.c_str()) != CGNSSStatusOk ||
      cfg::Set(cfg::brd_setting::mode, mode) != CGNSSStatusOk ||
      cfg::Set(cfg::brd_setting::input_port, input, 0, 0, false) != CGNSSStatusOk ||
      cfg::Set(cfg::brd_setting::output_port, output, 0, 0, false) != CGNSSStatusOk) {
    return CGNSSStatusFailed;
  }
  return CGNSSStatusOk;
}

}  // namespace

// Reads the port's line settings from the store (its row of port settings) and
// hands them to its stream.
void ApplyPortSettings(uint8_t letter, uint32_t instance) {
  CGNSSStream* stream = GetStreamByPort(letter);
  if (stream == nullptr) return;
  // Only the first three characters of the stored flow and interface texts are handed on.
  const std::string flow = cfg::Get(cfg::config_port::cts_protocol, instance).substr(0, 3);
  const std::string type = cfg::Get(cfg::config_port::type_serial, instance).substr(0, 3);
  CGNSSPortUpdate update;
  update.baudCode = cfg::Get(cfg::config_port::code_baud_rate, instance);
  // flow and interface point into the local strings, which live only until this function returns,
  // so UpdatePort must use them within the call.
  update.flow = flow.c_str();
  update.interface = type.c_str();
  stream->UpdatePort(update);
}

CommandStatus OnCommandPRT(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeSet) return PrtSet(record);
  if (record.mode == kCommandModeQuery) return PrtQuery(port, record);
  return CGNSSStatusRefused;
}

// CTS set needs exactly two fields with a non-empty second field; an empty first field means the
// asking port.
CommandStatus OnCommandCTS(CGNSSPortStream& port, CommandRecord& record) {
  const uint32_t model = Model();
  if (record.mode == kCommandModeSet) {
    if (record.fieldCount != 2 || FieldEmpty(record, 1)) return CGNSSStatusRefused;
    const char letter = CtsPort(port, record);
    if (!In(CtsPorts(model), letter)) return CGNSSStatusRefused;
    // The store validates the handshake text; the port is updated only when the store accepts it.
    const CGNSSStatus status = cfg::Set(cfg::config_port::cts_protocol, record.fields[1], Instance(letter));
    if (status == CGNSSStatusOk) ApplyPortSettings(static_cast<uint8_t>(letter), Instance(letter));
    return status;
  }
  if (record.mode != kCommandModeQuery || record.fieldCount > 1) return CGNSSStatusRefused;
  char letter = CtsPort(port, record);
  // With no field on Tessera, the answer is always port A, whichever port asked.
  if (record.fieldCount == 0 && model == kModelTessera) letter = 'A';
  if (!In(CtsPorts(model), letter)) return CGNSSStatusRefused;
  const std::string text = "$PQRVR,CTS," + cfg::Get(cfg::config_port::cts_protocol, Instance(letter));
  return port.SendAnswer(text.c_str(), 1);
}

CommandStatus OnCommandECP(CGNSSPortStream& port, CommandRecord& record) {
  // ECP exists only on Vardine; every other model is refused for both the query and the set.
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
  // BEEP set takes the state alone, or the state and a signed time-out.
  if (record.mode != kCommandModeSet || record.fieldCount < 1 || record.fieldCount > 2) return CGNSSStatusRefused;
  CGNSSValue values[2];
  const char* format = record.fieldCount == 1 ? "%s08" : "%s08,%i16";
  if (ParseArgs(record, format, values) != CGNSSStatusOk || values[0].status != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  if (record.fieldCount == 2 && values[1].status != CGNSSStatusOk) return CGNSSStatusRefused;
  // Every field is checked before the first store: a refused command leaves
  // the beeper as it was. A negative time-out is outside the item's range.
  const char* state = values[0].AsString();
  const bool withTimeout = record.fieldCount == 2;
  // The time-out is read signed so a negative value can be caught before the cast to unsigned
  // below.
  const int32_t timeout = withTimeout ? values[1].AsInt32() : 0;
  if (!cfg::Admits(cfg::beep_enable::beeper_state, state) ||
      (withTimeout &&
       (timeout < 0 || !cfg::Admits(cfg::beep_enable::beeper_timeout, static_cast<uint32_t>(timeout))))) {
    return CGNSSStatusFailed;
  }
  // Once the checks pass, the state is stored first; a failed time-out store leaves the new state
  // in place.
  if (cfg::Set(cfg::beep_enable::beeper_state, state) != CGNSSStatusOk) return CGNSSStatusFailed;
  if (!withTimeout) return CGNSSStatusOk;
  return StoreOrFailed(cfg::Set(cfg::beep_enable::beeper_timeout, static_cast<uint32_t>(timeout)));
}

CommandStatus OnCommandAGB(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeQuery && record.fieldCount == 0) {
    const std::string text = "$PQRVR,AGB," + cfg::Get(cfg::GlnBias::state);
    return port.SendAnswer(text.c_str(), 1);
  }
  CGNSSValue value[1];
  const char* text = record.mode == kCommandModeSet ? OneText(record, value) : nullptr;
  // AGB leaves the value check to the store; any text the store rejects answers Failed.
  if (text == nullptr) return CGNSSStatusRefused;
  return StoreOrFailed(cfg::Set(cfg::GlnBias::state, text));
}

CommandStatus OnCommandBTH(CGNSSPortStream& port, CommandRecord& record) {
  const bool lv = Model() == kModelHandheld;
  // A reply form is accepted and ignored.
  if (record.mode == kCommandModeReply) return CGNSSStatusOk;
  if (record.mode == kCommandModeQuery && record.fieldCount == 0) {
    char text[64];
    // The handheld reports only its port name, in the fifth field; other models report only the
    // shown PIN, in the fourth.
    if (lv) {
      std::snprintf(text, sizeof text, "$PQRVR,BTH,,,,%s", cfg::Get(cfg::BTH::port).c_str());
    } else {
      // The PIN is a secret: a stored one reads "########", a PIN switched
      // off "-1".
      std::snprintf(text, sizeof text, "$PQRVR,BTH,,,%s", ShownBluetoothPin(cfg::Get(cfg::BTH::pin)));
    }
    return port.SendAnswer(text, 1);
  }
  // Set needs exactly two fields: the setting name and its text.
  if (record.mode != kCommandModeSet || record.fieldCount != 2 || record.fields[0] == nullptr) {
    return CGNSSStatusRefused;
  }
  CGNSSValue values[2];
  if (ParseArgs(record, "%s08,%s08", values) != CGNSSStatusOk || values[1].status != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  const std::string_view what = record.fields[0];
  const char* text = values[1].AsString();
  // PRT is handheld-only, and PIN, MAC and NAME are refused on the handheld; unknown names are
  // refused.
  if (what == "PRT") return lv ? BthPort(text) : CGNSSStatusRefused;
  if (lv) return CGNSSStatusRefused;
  if (what == "PIN") return BthPin(port, text);
  if (what == "MAC") return BthAddress(text);
  if (what == "NAME") return BthName(port, text);
  return CGNSSStatusRefused;
}

CommandStatus OnCommandCAN(CGNSSPortStream& port, CommandRecord& record) {
  // CAN exists only on Vardine.
  if (Model() != kModelVardine) return CGNSSStatusRefused;
  if (record.mode == kCommandModeQuery) {
    if (record.fieldCount == 0) {
      const std::string text = "$PQRVR,CAN," + cfg::Get(cfg::power_component::CAN_controller);
      return port.SendAnswer(text.c_str(), 1);
    }
    if (record.fieldCount != 1 || record.fields[0] == nullptr) return CGNSSStatusRefused;
    const std::string_view what = record.fields[0];
    // RID answers port J's first identification name, or NONE when the name is empty or port J has
    // no stream.
    if (what == "RID") {
      const CGNSSStream* portJ = GetStreamByPort('J');
      const CGNSSIdentName name = portJ != nullptr ? portJ->GetIdentName(0) : CGNSSIdentName();
      const std::string text = std::string("$PQRVR,CAN,RID,") + (*name.c_str() != '\0' ? name.c_str() : "NONE");
      return port.SendAnswer(text.c_str(), 1);
    }
    if (what == "DBG") return port.SendAnswer("$PQRVR,CAN,DBG,not yet defined", 1);
    // Any other single query field gets an empty answer rather than a refusal.
    return port.SendAnswer("", 1);
  }
  // A reply must hold four fields starting with RID; the name joins the second and third values,
  // and values that fail to parse count as empty.
  if (record.mode == kCommandModeReply) {
    CGNSSValue values[4];
    if (record.fieldCount != 4 || ParseArgs(record, "RID,%s08,%s08,%s08", values) != CGNSSStatusOk) {
      return CGNSSStatusRefused;
    }
    const char* a = values[1].status == CGNSSStatusOk ? values[1].AsString() : "";
    const char* b = values[2].status == CGNSSStatusOk ? values[2].AsString() : "";
    const char* c = values[3].status == CGNSSStatusOk ? values[3].AsString() : "";
    TracePrintf("Receive CAN RID %s %s %s\n", a, b, c);
    const std::string name = std::string(b) + c;
    // The receiver's count rises only when AddIdentification returns 1.
    if (port.AddIdentification("CAN", name.c_str(), "") == 1 && gl_Receiver != nullptr) {
      gl_Receiver->CountCanIdentification();
    }
    return CGNSSStatusOk;
  }
  CGNSSValue value[1];
  const char* text = record.mode == kCommandModeSet ? OneText(record, value) : nullptr;
  return text != nullptr ? CanSet(text) : CGNSSStatusRefused;
}

CommandStatus OnCommandBRD(CGNSSPortStream& port, CommandRecord& record) {
  // The query reports the stored state, mode and both letters, not the live copy targets.
  if (record.mode == kCommandModeQuery && record.fieldCount == 0) {
    char text[64];
    std::snprintf(text, sizeof text, "$PQRVR,BRD,%s,%d,%c,%c", cfg::Get(cfg::brd_setting::state).c_str(),
                  static_cast<int>(cfg::Get(cfg::brd_setting::mode)), cfg::Get(cfg::brd_setting::input_port),
                  cfg::Get(cfg::brd_setting::output_port));
    return port.SendAnswer(text, 1);
  }
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  // Four fields take the full form; anything else must be the single ON/OFF form, which reuses the
  // stored ports.
  if (record.fieldCount == 4) return BrdFourFields(record);
  CGNSSValue value[1];
  const char* text = OneText(record, value);
  return text != nullptr ? BrdOneField(text) : CGNSSStatusRefused;
}
