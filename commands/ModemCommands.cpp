// MDM, MWD and MDP.
//
// The modem's status record, as the handlers read it from port E's link and
// the line service:
// - network type: the access technology of "+COPS" (0 2G, 2 3G, -1 none);
// - operator, firmware ("AT+CGMR"), model ("AT+CGMM"): the module facts,
//   read in command mode (the last values while a call holds the line);
// - signal level: the rssi of "AT+CSQ" (99, unknown, reads -1), -2.0 while
//   a dial runs;
// - first state word: 2 while the link dials or the radio is on and not yet
//   registered (the link is being set up), else 0;
// - second state word: the link status of the status block (4 dialling);
// - network known: the modem is registered or searching;
// - protocol: the stored protocol (1 packet data).
#include "commands/ModemCommands.h"
#include "commands/WorkStarts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "IO/command/CommandRecord.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/Receiver.h"
#include "commands/GnssCommandSupport.h"
#include "commands/NetworkCommands.h"
#include "commands/PortCommands.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "config/SecretText.h"
#include "config/WriteBatch.h"
#include "net/GsmLink.h"
#include "net/GsmTask.h"
#include "net/NtripRequest.h"
#include "platform/Telephony.h"
#include "runtime/MailBox.h"
#include "runtime/Wait.h"

using gnsscmd::ReadNumber;

namespace {

// The link letter of the GSM modem: every request here names port E as the link, and ModemLink
// looks its connection up by it.
constexpr uint8_t kModemPort = 'E';
// The instance index that port E's baud-rate code is read with in the state line.
constexpr uint32_t kPortEInstance = 4;
// PAR carries at most this many name/value pairs, at fields 1 and 2, 3 and 4, and so on up to
// fields 23 and 24.
constexpr size_t kMaxPairs = 12;
constexpr uint8_t kMaxParFields = 30;
constexpr uint8_t kRefusedParFields = 24;
// ReadModemRecord puts this signal level in the record while the link dials; StateWord and the STS
// answer test for it.
constexpr float kDiallingLevel = -2.0F;

bool IsHandheld() { return config::ReceiverModelCode() == kModelHandheld; }
bool Is800() { return config::ReceiverIsBoardTypeIn(config::kBoardTypeMask800); }

// Null when port E has no connection or its connection is not a GSM link; every handler that needs
// the link fails on null.
CGNSSConnectionGSM* ModemLink() { return dynamic_cast<CGNSSConnectionGSM*>(GetConnectionByPort(kModemPort)); }

// An absent or null field reads as "", so callers can strcmp it without a null check; Present
// tells an empty field from an absent one.
const char* Field(const CommandRecord& record, size_t i) {
  return i < record.fieldCount && record.fields[i] != nullptr ? record.fields[i] : "";
}

bool Present(const CommandRecord& record, size_t i) { return i < record.fieldCount && record.fields[i] != nullptr; }

// A decimal number as "%d" reads it (leading digits); false when none.

// A request to the Gsm task: 33 when its mailbox does not exist. One that
// `supersedes` (a dial, a hang-up, the switch-off) first ends the modem's work
// in flight: a dial's attempts and its redial pause end at once.
CommandStatus PostGsm(uint32_t code, const CGNSSPortStream& port, bool supersedes = false) {
  if (GetMailBox(kGsmMailBoxId) == nullptr) return CGNSSStatusFailed;
  const runtime::cGeneration generation = supersedes ? runtime::Supersede(LinkOwner(kModemPort)) : 0;
  return PostLinkRequest(code, kModemPort, port.Letter(), generation) == CGNSSStatusOk ? CGNSSStatusOk
                                                                                      : CGNSSStatusFailed;
}

bool PacketProtocol() { return cfg::Get(cfg::gsm_param::protocol) == 1; }

struct ModemRecord {
  int32_t networkType = -1;
  std::string operatorName;
  float signal = -1.0F;
  uint32_t state = 0;
  uint32_t linkStatus = 0;
  uint32_t networkKnown = 0;
  std::string firmware;
  std::string imei;
  std::string model;
};

// The link's status request. The link's GetSettings takes the record's
// status block as its own: the block is filled from the link first, so that
// a dial in progress keeps its "4 dialling".
ModemRecord ReadModemRecord(CGNSSConnectionGSM& link) {
  // The refresh comes before the block is copied, so linkStatus is current when the dial test
  // below reads it.
  link.RefreshStatus();
  ModemRecord r;
  const CGNSSGsmStatusBlock block = link.StatusBlock();
  r.linkStatus = block.linkStatus;
  const bool dialling = block.linkStatus == kGsmLinkDialling;
  platform::ModemFacts facts;
  // Without a telephony service, facts keeps its default-constructed values and the record is
  // built from them.
  if (const std::shared_ptr<platform::Telephony> telephony = platform::AcquireTelephony()) {
    facts = telephony->ReadModuleFacts();
  }
  r.networkType = facts.accessTechnology;
  r.operatorName = facts.operatorName;
  r.firmware = facts.firmware;
  r.imei = facts.imei;
  r.model = facts.model;
  // Any nonzero registration value counts as known, so the record only holds 0 or 1.
  r.networkKnown = facts.registration != 0 ? 1 : 0;
  // The dial wins over the rssi; otherwise 99 means unknown. For example rssi 17 gives 17.0, rssi
  // 99 gives -1.0, and any rssi during a dial gives -2.0.
  r.signal = dialling ? kDiallingLevel : facts.rssi == 99 ? -1.0F : static_cast<float>(facts.rssi);
  // The phone is on, but the link's network class is not yet 2.
  const bool settingUp = link.GetPhoneState() != 0 && link.NetworkClass() != 2;
  r.state = dialling || settingUp ? 2 : 0;
  return r;
}

// Maps the module's model string to the name that answers show; an unknown model gives "", which
// leaves MOD= empty.
const char* ModelText(const std::string& model) {
  if (model == "Q2687H") return "Q2687";
  if (model == "Q26EX001") return "Q26 Extreme";
  return "";
}

// The state word with its comma ("" when it cannot be told).
std::string StateWord(CGNSSConnectionGSM& link, const ModemRecord& r) {
  // An online link is reported first, whatever the radio or dial state.
  if (link.GetLinkState() != 0) return "ONLINE,";
  if (!IsHandheld()) {
    if (link.GetPhoneState() == 0) return "OFF,";
    // Only ReadModemRecord's dialling level tells a dial from the set-up state; both set state 2.
    if (r.state == 2) return r.signal == kDiallingLevel ? "DIALING," : "INIT,";
    return "ON,";
  }
  uint32_t on = 0;
  CGNSSPhoneNetworkState network{};
  // The handheld reads its radio and network state from the platform and not from the link; when
  // either read fails, the word is left out.
  if (GetPhoneRadioOn(&on) != CGNSSStatusOk || GetPhoneNetworkState(network) != CGNSSStatusOk) return "";
  if (on == 0) return "OFF,";
  if (r.linkStatus == kGsmLinkDialling) return "DIALING,";
  if (network[1] == 2) return "INIT,";
  return "ON,";
}

// ---- the name/value pairs of PAR -----------------------------------------------

// The pairs gather their writes in `batch`: a command stores them only when
// every pair was accepted.
bool SetNumber(cfg::WriteBatch& batch, const cfg::Key<uint8_t>& key, const char* value) {
  // Names that use SetNumber may come with an empty value: that pair is accepted and its stored
  // value is kept.
  if (*value == '\0') return true;  // an empty number stores nothing
  long n = 0;
  if (!ReadNumber(value, &n)) return false;
  return batch.Set(key, static_cast<uint32_t>(n)) == CGNSSStatusOk;
}

bool SetText(cfg::WriteBatch& batch, const cfg::Key<cfg::Text>& key, const char* value) {
  return batch.Set(key, value) == CGNSSStatusOk;
}

bool ModemPair(const char* name, const char* value, cfg::WriteBatch& batch) {
  const bool handheld = IsHandheld();
  if (std::strcmp(name, "PWR") == 0) {
    if (handheld) return false;
    // On non-handheld models an empty PWR stores nothing, but an empty APN, LGN or PHN is stored
    // as empty text.
    return *value == '\0' || SetText(batch, cfg::gsm_param::power_mode, value);
  }
  // The mask an answer shows keeps the stored PIN or password.
  if (std::strcmp(name, "PIN") == 0) {
    return !handheld && (IsMaskedSecret(value) || SetText(batch, cfg::gsm_param::pin_code, value));
  }
  if (std::strcmp(name, "APN") == 0) return !handheld && SetText(batch, cfg::gsm_param::apn, value);
  if (std::strcmp(name, "LGN") == 0) return !handheld && SetText(batch, cfg::gsm_param::login, value);
  if (std::strcmp(name, "PWD") == 0) {
    return !handheld && (IsMaskedSecret(value) || SetText(batch, cfg::gsm_param::password, value));
  }
  // PHN, PTC, CBS, IPT, ADL and RNO are accepted on the handheld as well; the other names are
  // refused there.
  if (std::strcmp(name, "PHN") == 0) return SetText(batch, cfg::csd_mode::phone_number, value);
  if (std::strcmp(name, "PTC") == 0) {
    if (*value == '\0') return true;
    long n = 0;
    // Protocol 0 is refused on 800-series boards.
    if (!ReadNumber(value, &n) || (n == 0 && Is800())) return false;
    if (batch.Set(cfg::gsm_param::protocol, static_cast<uint32_t>(n)) != CGNSSStatusOk) return false;
    // The second write's result is ignored: only the protocol write decides whether the pair is
    // accepted.
    if (n == 0) (void)batch.Set(cfg::net_save::last_network_type_E_P, 5);
    return true;
  }
  if (std::strcmp(name, "CBS") == 0) return SetNumber(batch, cfg::gsm_param::csd_mode, value);
  if (std::strcmp(name, "IPT") == 0) return SetNumber(batch, cfg::gsm_param::type, value);
  if (std::strcmp(name, "BND") == 0) return !handheld && SetNumber(batch, cfg::gsm_param::band, value);
  if (std::strcmp(name, "ADL") == 0) {
    // Only the first character is stored: "1X" stores '1'.
    return *value == '\0' || batch.Set(cfg::csd_mode::auto_dial, value[0]) == CGNSSStatusOk;
  }
  if (std::strcmp(name, "RNO") == 0) {
    if (*value == '\0') return true;
    long n = 0;
    if (!ReadNumber(value, &n)) return false;
    // Only the low eight bits are kept: 300 stores 44.
    return batch.Set(cfg::csd_mode::number_of_redial, static_cast<uint32_t>(n) & 0xFF) == CGNSSStatusOk;
  }
  if (std::strcmp(name, "NET") == 0) {
    if (handheld) return false;
    if (*value == '\0') return true;
    long n = 0;
    if (!ReadNumber(value, &n) || (n != 0 && n != 1)) return false;
    // Only 0 and 1 are accepted; 0 stores "AUT" and 1 stores "2G", and the state line turns these
    // back into NET=0 and NET=1.
    return SetText(batch, cfg::gsm_param::network, n == 0 ? "AUT" : "2G");
  }
  // An unknown name refuses the pair, and so the whole PAR command.
  return false;
}

// ---- MDM ------------------------------------------------------------------------

CommandStatus MdmAction(CGNSSPortStream& port, const char* action) {
  CGNSSConnectionGSM* link = ModemLink();
  if (link == nullptr) return CGNSSStatusFailed;
  uint32_t status[2] = {0, 0};
  link->GetPhoneStatus(status);
  CommandStatus posted = CGNSSStatusRefused;
  if (std::strcmp(action, "ON") == 0) {
    // A posted request answers itself; a failed post returns the post's status.
    posted = PostGsm(gsm_mail::kModemOn, port);
    return posted == CGNSSStatusOk ? CGNSSStatusAnswered : posted;
  }
  if (std::strcmp(action, "OFF") == 0) {
    // Switching off supersedes the modem's work in flight, so a running dial ends before the modem
    // goes off.
    posted = PostGsm(gsm_mail::kModemOff, port, true);
    return posted == CGNSSStatusOk ? CGNSSStatusAnswered : posted;
  }
  if (std::strcmp(action, "RST") == 0) {
    // The module cannot be reset: the request changes nothing, so it is refused.
    posted = PostGsm(gsm_mail::kModemReset, port);
    return posted == CGNSSStatusOk ? CGNSSStatusRefused : posted;
  }
  if (std::strcmp(action, "INI") == 0) {
    // It ends no dial: during one it fails.
    return PostGsmAfterAck(port, gsm_mail::kModemInit, kModemPort, "$PQRVR,MDM,INI,FAIL", false);
  }
  return CGNSSStatusRefused;
}

CommandStatus MdmDial(CGNSSPortStream& port, const CommandRecord& record) {
  // The form is "DAL,0" or "DAL,1"; the value must be exactly one character.
  if (std::strcmp(Field(record, 0), "DAL") != 0) return CGNSSStatusRefused;
  if (Is800()) return CGNSSStatusFailed;
  const char* value = Field(record, 1);
  if ((value[0] != '0' && value[0] != '1') || value[1] != '\0') return CGNSSStatusRefused;
  // The "0" form stores network type 0 before the mailbox and link are checked, so that value
  // stays stored even when the command then fails.
  if (value[0] == '0' && cfg::Set(cfg::net_save::last_network_type_E_P, 0) != CGNSSStatusOk) {
    return CGNSSStatusFailed;
  }
  if (GetMailBox(kGsmMailBoxId) == nullptr || ModemLink() == nullptr) return CGNSSStatusFailed;
  if (value[0] == '1') {
    // A dial under way goes on: the dial asked again joins it.
    const CommandStatus status = PostGsm(gsm_mail::kCsdConnect, port);
    if (status != CGNSSStatusOk) return status;
    // Under the packet protocol the request answers itself (Answered); under the other protocols
    // the handler reports Ok.
    return PacketProtocol() ? CGNSSStatusAnswered : CGNSSStatusOk;
  }
  // Under the packet protocol a hang-up posts nothing and reports Ok.
  if (PacketProtocol()) return CGNSSStatusOk;
  const CommandStatus status = PostGsm(gsm_mail::kDisconnect, port, true);
  return status == CGNSSStatusOk ? CGNSSStatusAnswered : status;
}

CommandStatus MdmPairs(CGNSSPortStream& port, const CommandRecord& record) {
  if (std::strcmp(Field(record, 0), "PAR") != 0 || !Present(record, 1) || !Present(record, 2)) {
    return CGNSSStatusRefused;
  }
  // Every pair is checked before anything is stored: one refused pair
  // leaves every modem setting as it was.
  cfg::WriteBatch batch;
  bool failed = false;
  for (size_t pair = 0; pair < kMaxPairs; ++pair) {
    const size_t at = 1 + 2 * pair;
    // An absent name is no pair; a present name with no value field gets "".
    if (!Present(record, at)) continue;
    if (!ModemPair(record.fields[at], Field(record, at + 1), batch)) failed = true;
  }
  if (failed || batch.Commit() != CGNSSStatusOk) return CGNSSStatusRefused;
  // The Gsm task learns of the new settings only after the batch is committed; a refused command
  // posts nothing.
  const CommandStatus status = PostGsm(gsm_mail::kSettingsChanged, port);
  return status == CGNSSStatusOk ? CGNSSStatusAnswered : status;
}

CommandStatus MdmSet(CGNSSPortStream& port, const CommandRecord& record) {
  const uint8_t n = record.fieldCount;
  // The field count picks the form: 1 is a power or init action, 2 is a dial, and more is a PAR
  // list.
  if (n == 1) return MdmAction(port, Field(record, 0));
  if (n == 2) return MdmDial(port, record);
  // "PAR,PWR,<mode>" is stored on its own without notifying the Gsm task, and it reports Ok, not
  // Answered.
  if (n == 3 && std::strcmp(Field(record, 0), "PAR") == 0 && std::strcmp(Field(record, 1), "PWR") == 0) {
    if (ModemLink() == nullptr) return CGNSSStatusFailed;
    cfg::WriteBatch batch;
    return ModemPair("PWR", Field(record, 2), batch) && batch.Commit() == CGNSSStatusOk ? CGNSSStatusOk
                                                                                      : CGNSSStatusRefused;
  }
  // A count of 3 with any other PAR pair reaches MdmPairs; counts of 24 and above 30 are refused.
  if (n < 3 || n == kRefusedParFields || n > kMaxParFields) return CGNSSStatusRefused;
  return MdmPairs(port, record);
}

CommandStatus MdmStateLine(CGNSSPortStream& port) {
  CGNSSConnectionGSM* link = ModemLink();
  if (link == nullptr) return CGNSSStatusFailed;
  const bool handheld = IsHandheld();
  const ModemRecord r = ReadModemRecord(*link);
  // Secrets are shown in clear only to a client logged in on port I; every other port gets the
  // mask, which ModemPair then accepts as "keep".
  const bool shown = IsLoggedInPort(port);
  std::string line = "$PQRVR,MDM,E,";
  char part[160];
  if (handheld) {
    // The handheld reports baud code 9 without reading it from the configuration.
    line += "9,";
  } else {
    std::snprintf(part, sizeof part, "%d,", static_cast<int>(cfg::Get(cfg::config_port::code_baud_rate, kPortEInstance)));
    line += part;
  }
  // StateWord ends with a comma, or is "" when the handheld cannot read its state, and then the
  // next field follows directly.
  line += StateWord(*link, r);
  if (!handheld) {
    std::snprintf(part, sizeof part, "PWR=%s,PIN=%s,BND=%d,", cfg::Get(cfg::gsm_param::power_mode).c_str(),
                  ShownSecret(cfg::Get(cfg::gsm_param::pin_code), shown),
                  static_cast<int>(cfg::Get(cfg::gsm_param::band)));
    line += part;
  }
  std::snprintf(part, sizeof part, "PTC=%d,", static_cast<int>(cfg::Get(cfg::gsm_param::protocol)));
  line += part;
  if (!handheld) {
    std::snprintf(part, sizeof part, "CBS=%d,APN=%s,LGN=%s,PWD=%s,", static_cast<int>(cfg::Get(cfg::gsm_param::csd_mode)),
                  cfg::Get(cfg::gsm_param::apn).c_str(), cfg::Get(cfg::gsm_param::login).c_str(),
                  ShownSecret(cfg::Get(cfg::gsm_param::password), shown));
    line += part;
  }
  std::snprintf(part, sizeof part, "IPT=%d,PHN=%s,ADL=%c,RNO=%d", static_cast<int>(cfg::Get(cfg::gsm_param::type)),
                cfg::Get(cfg::csd_mode::phone_number).c_str(), cfg::Get(cfg::csd_mode::auto_dial),
                static_cast<int>(cfg::Get(cfg::csd_mode::number_of_redial)));
  line += part;
  if (!handheld) {
    line += ",MOD=";
    line += ModelText(r.model);
    line += cfg::Is(cfg::gsm_param::network, "AUT") ? ",NET=0" : ",NET=1";
  }
  port.SendAnswer(line.c_str(), 1);
  // The sent line may hold the PIN and password in clear, so its buffer is wiped before it is
  // released.
  ClearSecret(line.data(), line.size());
  return CGNSSStatusOk;
}

CommandStatus MdmQuery(CGNSSPortStream& port, const CommandRecord& record) {
  // With no field the query returns the full settings line; with one field, LVL, STS or VS picks
  // the answer.
  if (record.fieldCount == 0) return MdmStateLine(port);
  if (record.fieldCount != 1) return CGNSSStatusRefused;
  const char* what = Field(record, 0);
  char line[200];
  if (std::strcmp(what, "LVL") == 0) {
    uint32_t rssi = 0;
    // LVL reports the platform's raw reading and does not need port E's link.
    if (GetPhoneSignalRaw(&rssi) != CGNSSStatusOk) return CGNSSStatusFailed;
    std::snprintf(line, sizeof line, "$PQRVR,MDM,LVL,%u", rssi);
    port.SendAnswer(line, 1);
    return CGNSSStatusOk;
  }
  if (std::strcmp(what, "STS") != 0 && std::strcmp(what, "VS") != 0) return CGNSSStatusRefused;
  CGNSSConnectionGSM* link = ModemLink();
  if (link == nullptr) return CGNSSStatusFailed;
  const ModemRecord r = ReadModemRecord(*link);
  if (std::strcmp(what, "VS") == 0) {
    std::snprintf(line, sizeof line, "$PQRVR,MDM,VS,%s", r.firmware.c_str());
    port.SendAnswer(line, 1);
    return CGNSSStatusOk;
  }
  // The handheld sends no status line.
  if (IsHandheld()) return CGNSSStatusAnswered;
  // Access technology 0 is 2G and 2 is 3G. With any other value the type is UNKNOWN while the
  // modem is registered or searching, and 2G otherwise.
  const char* type = r.networkType == 0   ? ",2G,"
                     : r.networkType == 2 ? ",3G,"
                     : r.networkKnown != 0 ? ",UNKNOWN,"
                                           : ",2G,";
  // Both the unknown level (-1) and the dialling level (-2) are sent as -1.
  const int level = r.signal < 0 ? -1 : static_cast<int>(r.signal);
  std::snprintf(line, sizeof line, "$PQRVR,MDM,STS,%s%s%s%d", StateWord(*link, r).c_str(), r.operatorName.c_str(),
                type, level);
  port.SendAnswer(line, 1);
  return CGNSSStatusOk;
}

// ---- MWD and MDP ------------------------------------------------------------------

CommandStatus MwdCommand(CGNSSPortStream& port, const CommandRecord& record) {
  if (record.mode == kCommandModeSet) {
    long minutes = 0;
    // One field that parses as a number within the 16-bit signed range.
    if (record.fieldCount != 1 || !ReadNumber(Field(record, 0), &minutes) || minutes < -32768 || minutes > 32767) {
      return CGNSSStatusRefused;
    }
    // The store's own status is the command's result.
    return cfg::Set(cfg::modem_watchdog::modem_timeout, static_cast<uint32_t>(minutes));
  }
  if (record.fieldCount != 0) return CGNSSStatusRefused;
  char line[48];
  std::snprintf(line, sizeof line, "$PQRVR,MWD,%d", static_cast<int>(cfg::Get(cfg::modem_watchdog::modem_timeout)));
  port.SendAnswer(line, 1);
  return CGNSSStatusOk;
}

CommandStatus MdpCommand(CGNSSPortStream& port, const CommandRecord& record) {
  const bool letterA = std::strcmp(Field(record, 0), "A") == 0;
  if (record.mode == kCommandModeSet) {
    const char* type = Field(record, 1);
    // "A,232" or "A,422" only; other ports and line types are refused.
    if (record.fieldCount != 2 || !letterA || (std::strcmp(type, "232") != 0 && std::strcmp(type, "422") != 0)) {
      return CGNSSStatusRefused;
    }
    // Checked above: written without the store's range test.
    if (cfg::Set(cfg::config_port::type_serial, type, 0, 0, false) != CGNSSStatusOk) return CGNSSStatusFailed;
    // The stored line type takes effect on port A only after the port settings are applied again.
    ApplyPortSettings('A', 0);
    return CGNSSStatusOk;
  }
  if (record.fieldCount > 1) return CGNSSStatusRefused;
  // The query may name port A; without a field it is accepted only when it is asked from port A
  // itself.
  if (record.fieldCount == 1 ? !letterA : port.Letter() != 'A') return CGNSSStatusRefused;
  char line[48];
  // The stored type gets the "RS" prefix, e.g. "232" is sent as "RS232".
  std::snprintf(line, sizeof line, "$PQRVR,MDP,A,RS%s", cfg::Get(cfg::config_port::type_serial, 0).c_str());
  port.SendAnswer(line, 1);
  return CGNSSStatusOk;
}

}  // namespace

CommandStatus OnCommandMDM(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeSet) return MdmSet(port, record);
  if (record.mode == kCommandModeQuery) return MdmQuery(port, record);
  return CGNSSStatusRefused;
}

CommandStatus OnCommandMWD(CGNSSPortStream& port, CommandRecord& record) {
  // The handheld has no modem watchdog or port-A line type, so both commands are refused there in
  // every mode.
  if (IsHandheld() || (record.mode != kCommandModeSet && record.mode != kCommandModeQuery)) return CGNSSStatusRefused;
  return MwdCommand(port, record);
}

CommandStatus OnCommandMDP(CGNSSPortStream& port, CommandRecord& record) {
  if (IsHandheld() || (record.mode != kCommandModeSet && record.mode != kCommandModeQuery)) return CGNSSStatusRefused;
  return MdpCommand(port, record);
}

void RegisterModemCommands() {
  RegisterCommandHandler(kCommandClassProprietary, "MDM", OnCommandMDM, workstarts::MDM);
  RegisterCommandHandler(kCommandClassProprietary, "MWD", OnCommandMWD);
  RegisterCommandHandler(kCommandClassProprietary, "MDP", OnCommandMDP);
}

bool ReadModemModule(ModemModule& out) {
  CGNSSConnectionGSM* link = ModemLink();
  if (link == nullptr) return false;
  // Each call refreshes the link's status and reads the module facts again; nothing is cached
  // between calls.
  const ModemRecord r = ReadModemRecord(*link);
  out.name = ModelText(r.model);
  out.revision = r.firmware;
  out.imei = r.imei;
  return true;
}
