// RDP. The handlers start requests on a port's radio driver (CRadio); the
// driver talks to the radio and answers the asking port itself when it ends,
// so those forms return 55.
//
// The command's view of the driver maps onto the driver's own state:
//   "busy"                        a state other than 0 (CRadio::Busy)
//   "ready and mode 2"            a pass-through request (kind 2) in state 2
//   read the channel table (1)    a query (kind 4) with reply form 2
//   read the parameters (4), flag 1 / 0   a query with reply form 1 / 0
//   answer PAR when a search ends the requesting port with reply form 1
#include "commands/RadioCommands.h"
#include "commands/WorkStarts.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "IO/command/ArgParser.h"
#include "IO/command/CommandRecord.h"
#include "IO/src/PortTable.h"
#include "IO/src/RadioAnswers.h"
#include "IO/src/Stream.h"
#include "app/LogManager.h"
#include "app/PowerSettings.h"
#include "app/Receiver.h"
#include "commands/GnssCommandSupport.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "config/WriteBatch.h"
#include "net/radio/RadioChannelTable.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/ServiceStop.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

using gnsscmd::Given;
using gnsscmd::Model;

namespace {

constexpr uint32_t kAlarmInvalidType = 201;
constexpr uint32_t kAlarmInvalidSpeed = 202;
constexpr uint32_t kAlarmInvalidFec = 203;
constexpr uint32_t kAlarmPowerNotAllowed = 196;
constexpr uint32_t kParWaitStepMs = 100;
// Beyond the radio's own 15 s time-out, so that a read that fails is seen.
constexpr uint32_t kParWaitMs = 20000;
constexpr uint32_t kMgcLowHz = 410000000;
constexpr uint32_t kMgcHighHz = 470000000;
constexpr uint32_t kMaxSetFields = 11;


// The port of the internal radio: B on the handheld, D otherwise.
uint8_t InternalPort() { return Model() == kModelHandheld ? 'B' : 'D'; }
// The device that powers the internal radio.
uint32_t InternalRadioDevice() { return Model() == kModelHandheld ? kDeviceSwitched : kDeviceInternalRadio; }

// The radio slot of a port on this model, or -1.
int Slot(uint8_t letter) {
  switch (Model()) {
    case kModelHandheld: return letter == 'B' ? 1 : -1;
    case kModelTessera: return letter == 'A' || letter == 'D' ? static_cast<int>(RadioIndexFromPort(letter)) : -1;
    default: {
      const uint32_t index = RadioIndexFromPort(letter);
      return index < 4 ? static_cast<int>(index) : -1;
    }
  }
}


std::string StoredType(int slot) { return cfg::Get(cfg::typeTD::typeTD, static_cast<uint32_t>(slot)); }

// A port's radio driver, used while the lock is held.
struct RadioAccess {
  CGNSSStream* stream = nullptr;
  std::unique_lock<std::recursive_mutex> lock;
  CRadio* radio = nullptr;
  explicit RadioAccess(uint8_t letter) : stream(GetStreamByPort(letter)) {
    if (stream == nullptr) return;
    lock = stream->Link().LockRadio();
    radio = stream->Link().Radio();
  }
};

CommandStatus RadioAnswer(CGNSSStream& port, const std::string& text) {
  const CGNSSStatus status = port.SendAnswer(text.c_str(), 1);
  return status == CGNSSStatusOk ? CGNSSStatusAnswered : status;
}

// A form refused because the radio runs a request: the log line
// "<form> refused on port <p>: the radio of port <r> is busy" names it.
void LogBusyRadio(const CGNSSStream& port, const char* form, uint8_t letter) {
  char line[96];
  std::snprintf(line, sizeof line, "%s refused on port %c: the radio of port %c is busy", form, port.Letter(), letter);
  CGNSSLogString::Write(line, 0);
}

void Appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Appendf(std::string& out, const char* format, ...) {
  char piece[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  out += piece;
}

bool IsType(const std::string& type, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (type == name) return true;
  }
  return false;
}

// Starts a query of the settings on a radio for `to`, with a reply form.
CGNSSStatus StartQuery(CRadio& radio, uint8_t replyForm, uint8_t to) {
  return radio.StartRequest(CGNSSRadioRequest{radio.Letter(), kRadioRequestQuery, 0, replyForm}, to);
}

// A newer command on the radio of port `letter` (RDP,OFF, a new type) ends
// its request through the one wait: the supersede ends the request's work,
// whose asker gets its NAK there, and wakes its pauses, before the port's
// link lock is taken (a request pauses under it). Under the lock the ended
// request is wound up (waiting ports NAK, driver reset); for a new type
// (`typeChanges`) the port's time-out is stopped first. A request begun
// between the supersede and the lock is of the new generation: superseded
// again there, where none of its pauses can run.
void SupersedeRadio(uint8_t letter, bool typeChanges) {
  const runtime::cOwner owner = runtime::cOwner::Radio(letter);
  runtime::Supersede(owner);
  RadioAccess access(letter);
  if (access.radio == nullptr || !access.radio->Busy()) return;
  if (!access.radio->RequestEnded()) runtime::Supersede(owner);
  if (!access.radio->RequestEnded()) return;
  if (typeChanges) {
    SendMailUrgent(GetMailBox(CGNSSMailBoxRadio), CGNSSMailRadioDone, letter, 0, nullptr);
    runtime::PauseUnlessStopping(10);
  }
  access.radio->EndEndedRequestNow();
  if (typeChanges) runtime::PauseUnlessStopping(1);
}

// ---------------------------------------------------------------------------
// Set forms

CommandStatus RdpSetPower(CGNSSPortStream& /*port*/, const char* word) {
  const uint32_t device = InternalRadioDevice();
  if (std::strcmp(word, "ON") == 0) {
    if (IsDevicePowered(device)) return CGNSSStatusOk;
    if (SwitchDeviceOn(device) != CGNSSStatusOk) return CGNSSStatusRefused;
    // The radio on port D (this system makes no stream D, so none here): a
    // PDL is returned to data mode, an ADL on model 2 manages its power.
    RadioAccess internal('D');
    if (internal.radio == nullptr) return CGNSSStatusOk;
    if (internal.radio->GetRadioType() == kRadioPDL) {
      internal.radio->DropToDataModeAndReset();
      internal.radio->Reset();
    } else if (internal.radio->GetRadioType() == kRadioADL && Model() == kModelVardine) {
      if (cMailBox* box = GetMailBox(CGNSSMailBoxRadio)) SendMail(box, CGNSSMailRadioPowerControl, 0, 0, nullptr);
    }
    return CGNSSStatusOk;
  }
  if (std::strcmp(word, "OFF") == 0) {
    // A request that runs on the internal radio ends here, answered: its
    // pauses end at once, and nothing more reaches the radio.
    SupersedeRadio(InternalPort(), false);
    return SwitchDeviceOff(device) == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusRefused;
  }
  return CGNSSStatusRefused;
}

CommandStatus RdpSendCommand(CGNSSPortStream& port, uint8_t letter, const CGNSSValue& type) {
  const int slot = Slot(letter);
  if (slot < 0) return CGNSSStatusRefused;
  const std::string stored = StoredType(slot);
  if (!IsType(stored, {"PDL", "KDL", "ADL"})) return CGNSSStatusRefused;
  if (Given(type) && stored != type.AsString()) return CGNSSStatusRefused;
  RadioAccess access(letter);
  if (access.radio == nullptr) return CGNSSStatusRefused;
  // A radio busy with another request takes none: the asking port gets NAK
  // rather than no answer at all.
  const CGNSSRadioRequest request{letter, kRadioRequestPassThrough, 0, 0};
  if (access.radio->StartRequest(request, port.Letter()) == CGNSSRadioBusy) {
    LogBusyRadio(port, "RDP,CMD", letter);
    return CGNSSRadioBusy;
  }
  return CGNSSStatusAnswered;
}

CommandStatus RdpSetTypeInternal(const std::string& type, int slot) {
  // Port D: no stream is made for it on this system, so no radio object can
  // exist there (and auto-detection would probe a port that does not
  // exist): every type but NONE is refused, before anything is stored.
  if (type != "NONE") return CGNSSStatusRefused;
  const auto index = static_cast<uint32_t>(slot);
  const CGNSSStatus stored = cfg::Set(cfg::typeTD::typeTD, type.c_str(), index);
  if (stored != CGNSSStatusOk) return stored;
  if (cfg::Is(cfg::configTD::power, "AUT", index)) SwitchDeviceOff(kDeviceInternalRadio);
  return CGNSSStatusOk;
}

CommandStatus RdpSetType(CGNSSPortStream& port, uint8_t letter, const CGNSSValue& typeValue) {
  const int slot = Slot(letter);
  if (slot < 0 || !Given(typeValue)) return CGNSSStatusRefused;
  const std::string type = typeValue.AsString();
  if (letter == 'D') return RdpSetTypeInternal(type, slot);
  const uint32_t model = Model();
  if (type == "UNKNOWN") return CGNSSStatusRefused;
  if (model == kModelHandheld && type == "KVL") return CGNSSStatusRefused;
  if (model != kModelHandheld && IsType(type, {"KVL", "KDL"}) && letter != 'A') return CGNSSStatusRefused;
  const auto index = static_cast<uint32_t>(slot);
  const bool changed = StoredType(slot) != type;
  // A port without a stream takes no radio: refused before anything is stored.
  CGNSSStream* stream = GetStreamByPort(letter);
  if (stream == nullptr) return CGNSSStatusRefused;
  // Everything that can refuse comes first, the stores last: a refused type
  // leaves the stored type, the radio's settings and the port's driver as
  // they were. A type without a driver (XDL) cannot be created.
  cfg::WriteBatch batch;
  CGNSSStatus s = CGNSSStatusOk;
  if ((s = batch.Set(cfg::typeTD::typeTD, type.c_str(), index)) != CGNSSStatusOk) return s;
  if ((s = batch.Set(cfg::configTD::validity, 0, index)) != CGNSSStatusOk) return s;
  if ((s = batch.Set(cfg::channelsTD::typeTableTD, "NONE", index)) != CGNSSStatusOk) return s;
  const uint32_t radioType = RadioModelFromName(type.c_str());
  if (type != "NONE" && !RadioDriverAvailable(radioType)) return CGNSSStatusRefused;
  // A request that runs ends here, answered: the driver is reset for a new
  // type (the port's time-out stopped first), or replaced below by a new
  // driver of the same type.
  SupersedeRadio(letter, changed);
  // The handheld's internal radio on port B is powered through device 8.
  const bool automatic = model == kModelHandheld && cfg::Is(cfg::configTD::power, "AUT", index);
  if (type != "NONE" && automatic) SwitchDeviceOn(kDeviceSwitched);
  {
    // The type is stored and its driver made or deleted under the port's
    // link lock: the start-up's radio step for a port that opens meanwhile
    // (AttachStoredRadio) sees both or neither.
    auto held = stream->Link().LockRadio();
    if (type == "NONE") {
      if ((s = batch.Commit()) != CGNSSStatusOk) return s;
      stream->DeleteRadioLink();
    } else {
      if (stream->CreateRadioLink(radioType) != CGNSSStatusOk) return CGNSSStatusRefused;
      if ((s = batch.Commit()) != CGNSSStatusOk) return s;
    }
  }
  if (type == "NONE") {
    if (automatic) SwitchDeviceOff(kDeviceSwitched);
    return CGNSSStatusOk;
  }
  port.SendAnswer("$PQRVR,ACK", 1);
  return CGNSSStatusAnswered;
}

CommandStatus RdpSetLevel(uint8_t letter, const CGNSSValue& type, const CGNSSValue& level, CGNSSPortStream& port) {
  const uint32_t model = Model();
  const bool accepted = letter == 'A' ? model != kModelHandheld
                                      : (letter == 'B' || letter == 'F') && (model == kModelVardine ||
                                                                             (model == kModelHandheld && letter == 'B'));
  const int slot = Slot(letter);
  if (!accepted || slot < 0 || !Given(type) || !Given(level)) return CGNSSStatusRefused;
  const std::string stored = StoredType(slot);
  if (!IsType(stored, {"LFE", "LFA"}) || stored != type.AsString() || level.AsUInt32() >= 3) {
    return CGNSSStatusRefused;
  }
  RadioAccess access(letter);
  if (access.radio != nullptr && access.radio->Busy()) LogBusyRadio(port, "RDP,LVL", letter);
  if (access.radio == nullptr || access.radio->Busy()) return RadioAnswer(port, "$PQRVR,NAK");
  const CGNSSStatus status = cfg::Set(cfg::configTD::RF_level, level.AsUInt32(), static_cast<uint32_t>(slot));
  if (status != CGNSSStatusOk) return status;
  access.radio->StartRequest(CGNSSRadioRequest{letter, kRadioRequestWrite, 0x80, 0}, port.Letter());
  return CGNSSStatusAnswered;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal text of even length to bytes; false when it is not.
bool HexBytes(const char* text, uint8_t* out, size_t capacity, size_t* count) {
  const size_t n = std::strlen(text);
  if (n == 0 || n % 2 != 0 || n / 2 > capacity) return false;
  for (size_t i = 0; i < n / 2; ++i) {
    const int hi = HexDigit(text[2 * i]);
    const int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  *count = n / 2;
  return true;
}

CommandStatus RdpSetPcc(CGNSSPortStream& port, const CGNSSValue* v) {
  // v: port, type, code, n, data.
  if (!Given(v[0]) || !Given(v[3]) || !Given(v[4]) || !Given(v[1])) return CGNSSStatusRefused;
  const auto letter = v[0].AsUInt8();
  const int slot = Slot(letter);
  if (slot < 0) return CGNSSStatusRefused;
  const std::string stored = StoredType(slot);
  if (!IsType(stored, {"PDL", "ADL"}) || stored != v[1].AsString()) return CGNSSStatusRefused;
  uint8_t code = 255;
  if (Given(v[2])) {
    size_t n = 0;
    uint8_t parsed[1];
    const std::string text = v[2].AsString();
    if (!HexBytes(text.size() == 1 ? ("0" + text).c_str() : text.c_str(), parsed, 1, &n)) return CGNSSStatusRefused;
    code = parsed[0];
  }
  uint8_t command[2 + CGNSSLinkProtocol::kRadioFrameSize];
  size_t count = 0;
  if (!HexBytes(v[4].AsString(), command + 2, sizeof command - 2, &count)) return CGNSSStatusRefused;
  const uint32_t length = v[3].AsUInt32();
  if (length > CGNSSLinkProtocol::kRadioFrameSize) return CGNSSStatusRefused;
  command[0] = code;
  command[1] = static_cast<uint8_t>(length);
  RadioAccess access(letter);
  CRadio* radio = access.radio;
  if (radio == nullptr || radio->RequestKind() != kRadioRequestPassThrough ||
      radio->State() != kRadioStatePassThrough) {
    return CGNSSStatusRefused;
  }
  radio->StartPassThrough(command, static_cast<uint32_t>(count + 2), port.Letter());
  return CGNSSStatusAnswered;
}

CommandStatus RdpSetMgc(CGNSSPortStream& port, const CGNSSValue* v) {
  // v: port, type, code, n, data: only type "KVL" and the data are given.
  if (Given(v[0]) || Given(v[2]) || Given(v[3]) || !Given(v[1]) || !Given(v[4])) return CGNSSStatusRefused;
  if (std::strcmp(v[1].AsString(), "KVL") != 0 || std::strlen(v[4].AsString()) != 16) return CGNSSStatusRefused;
  uint8_t frame[8];
  size_t count = 0;
  if (!HexBytes(v[4].AsString(), frame, sizeof frame, &count)) return CGNSSStatusRefused;
  if (frame[0] != 1 || frame[7] != PccChecksum(frame, 7)) return CGNSSStatusRefused;
  if (frame[1] != '7' && frame[1] != '9') return CGNSSStatusRefused;
  const uint8_t channel = frame[2];
  const uint32_t frequency = static_cast<uint32_t>(frame[3]) << 24 | static_cast<uint32_t>(frame[4]) << 16 |
                             static_cast<uint32_t>(frame[5]) << 8 | frame[6];
  uint8_t result = 0;
  if (channel > 15) {
    result = 1;
  } else if (frequency != 0 && (frequency < kMgcLowHz || frequency > kMgcHighHz)) {
    result = 2;
  } else {
    // The table is loaded first, so that the other stored channels survive.
    EnsureRadioChannelTableLoaded();
    CRadioChannelTable& table = RadioChannelTable();
    const uint32_t which = frame[1] == '7' ? CRadioChannelTable::kReceive : CRadioChannelTable::kTransmit;
    if (table.SetFrequency(which, frequency, channel) != CGNSSStatusOk ||
        table.SaveFromRadio(RadioChannelTablePath()) != CGNSSStatusOk) {
      result = 3;
    }
  }
  uint8_t answer[4] = {1, static_cast<uint8_t>(frame[1] + 0x80), result, 0};
  answer[3] = PccChecksum(answer, 3);
  char text[64];
  std::snprintf(text, sizeof text, "$PQRVR,RDP,MGC,,KVL,,,%02X%02X%02X%02X", answer[0], answer[1], answer[2], answer[3]);
  return RadioAnswer(port, text);
}

// The ADL modulation of a speed and protocol at a channel spacing, or null.
const char* AdlModulation(bool wide, uint32_t speed, uint32_t protocol) {
  struct Row {
    bool wide;
    uint32_t speed;
    uint16_t gmsk;  // bit p: GMSK for protocol p
    uint16_t fsk;   // bit p: 4FSK for protocol p
  };
  static constexpr Row kRows[] = {
      {false, 4800, 0b100110011, 0},       {false, 8000, 0b000100010, 0},
      {false, 9600, 0b101000000, 0b010001001}, {true, 4800, 0b000110010, 0},
      {true, 9600, 0b000100011, 0},         {true, 16000, 0b000100010, 0},
      {true, 19200, 0b001000000, 0b010001001},
  };
  for (const Row& row : kRows) {
    if (row.wide != wide || row.speed != speed || protocol > 15) continue;
    if ((row.gmsk >> protocol & 1U) != 0) return "GMSK";
    if ((row.fsk >> protocol & 1U) != 0) return "4FSK";
  }
  return nullptr;
}

// Waits for a started read of the settings to end (polling every 100 ms);
// a newer command on the radio or the stop ends the wait (`read` is of the
// radio's generation when the read began): then false.
bool WaitForSettings(const runtime::cWork& read, uint8_t letter, uint32_t index) {
  for (uint32_t waited = 0; waited < kParWaitMs; waited += kParWaitStepMs) {
    if (runtime::Pause(read, kParWaitStepMs) != runtime::cWaitEnd::kTimeout) return false;
    RadioAccess access(letter);
    if (access.radio == nullptr || !access.radio->Busy()) break;
  }
  return cfg::Get(cfg::configTD::validity, index) != 0;
}

CommandStatus RdpSetParameters(CGNSSPortStream& port, const CGNSSValue* v) {
  // v: port, type, channel, power mode, protocol, link speed, sensitivity,
  // scrambler, FEC, output power level.
  if (!Given(v[0])) return CGNSSStatusRefused;
  const auto letter = v[0].AsUInt8();
  const int slot = Slot(letter);
  if (slot < 0) return CGNSSStatusRefused;
  const auto index = static_cast<uint32_t>(slot);
  if (Given(v[3]) && !Given(v[2])) return cfg::Set(cfg::configTD::power, v[3].AsString(), index);
  if (!Given(v[1]) || !Given(v[2])) return CGNSSStatusRefused;
  const std::string type = v[1].AsString();
  if (type == "UNKNOWN" || type == "NONE") return CGNSSStatusRefused;
  if (StoredType(slot) != type) {
    runtime::RaiseAlarm(kAlarmInvalidType, 0);
    return CGNSSStatusRefused;
  }
  // The read this set may start, and the wait for it, belong to the radio as
  // it is now: a newer command on it ends them.
  const runtime::cWork read(runtime::cOwner::Radio(letter), 0);
  {
    RadioAccess access(letter);
    if (access.radio == nullptr) return CGNSSStatusRefused;
    if (access.radio->Busy()) {
      LogBusyRadio(port, "RDP,PAR", letter);
      return CGNSSRadioBusy;
    }
    if (cfg::Get(cfg::configTD::validity, index) == 0) {
      StartQuery(*access.radio, kRadioReplyNone, kRadioNoPort);
      // Asked on the radio's own port, waiting would hold up the task that
      // takes the radio's answers: the read runs on, the set is refused.
      if (letter == port.Letter()) return CGNSSStatusRefused;
    }
  }
  if (cfg::Get(cfg::configTD::validity, index) == 0 && !WaitForSettings(read, letter, index)) {
    return CGNSSStatusRefused;
  }

  const bool lf = IsType(type, {"LFE", "LFA"});
  const bool adl = type == "ADL";
  uint8_t mask = 0;
  // Every value is checked, and every write gathered, before the first
  // store: a refused set leaves the radio's stored settings as they were.
  cfg::WriteBatch batch;
  CGNSSStatus s = CGNSSStatusOk;
  if (Given(v[3])) {
    if (letter != InternalPort()) return CGNSSStatusRefused;
    if ((s = batch.Set(cfg::configTD::power, v[3].AsString(), index)) != CGNSSStatusOk) return s;
  }
  // Channel.
  const uint32_t channel = v[2].AsUInt32();
  const uint32_t low = adl ? 1 : 0;
  const uint32_t high = type == "LFE" ? 2 : type == "LFA" ? 49 : adl ? 32 : 15;
  if (channel < low || channel > high) return CGNSSStatusRefused;
  if (!lf && cfg::Get(cfg::channelsTD::receive_frq, index, channel) == 0 &&
      cfg::Get(cfg::channelsTD::transmit_frq, index, channel) == 0) {
    runtime::RaiseAlarm(CGNSSAlarmRadioChannel, 0);
    return CGNSSStatusRefused;
  }
  if ((s = batch.Set(cfg::configTD::channel, channel, index, 0, !lf)) != CGNSSStatusOk) return s;
  mask |= 0x01;
  const bool pdl = type == "PDL";
  const bool kdl = type == "KDL";
  if (!adl) {
    if (Given(v[4])) {
      const uint32_t protocol = v[4].AsUInt32();
      if (!(pdl || kdl) || protocol >= 3 || (kdl && protocol != 0 && protocol != 2)) return CGNSSStatusRefused;
      if ((s = batch.Set(cfg::configTD::protocolTD, protocol, index)) != CGNSSStatusOk) return s;
      mask |= 0x02;
    }
    if (Given(v[5])) {
      const uint32_t speed = v[5].AsUInt32();
      if (kdl) {
        // The protocol this set leaves: the one it gives, else the stored one.
        const uint32_t protocol = Given(v[4]) ? v[4].AsUInt32() : cfg::Get(cfg::configTD::protocolTD, index);
        if (speed != 4800 && speed != 7600 && speed != 9600) return CGNSSStatusRefused;
        if (speed != 4800 && protocol == 2) {
          runtime::RaiseAlarm(kAlarmInvalidSpeed, 0);
          return CGNSSStatusRefused;
        }
      } else if (pdl) {
        if (speed != 4800 && speed != 9600 && speed != 19200) return CGNSSStatusRefused;
        const uint32_t spacing = cfg::Get(cfg::configTD::channel_spacing, index);
        if (speed == 19200 && spacing == 2) {
          runtime::RaiseAlarm(kAlarmInvalidSpeed, 0);
          return CGNSSStatusRefused;
        }
        const bool fsk = speed == 19200 || (speed == 9600 && spacing == 2);
        (void)batch.Set(cfg::configTD::modulation, fsk ? "4FSK" : "GMSK", index);
      } else {
        return CGNSSStatusRefused;
      }
      if ((s = batch.Set(cfg::configTD::linkspeed, speed, index)) != CGNSSStatusOk) return s;
      mask |= 0x04;
    }
    if (Given(v[8])) {
      if (!pdl || v[8].AsUInt32() >= 2) return CGNSSStatusRefused;
      if ((s = batch.Set(cfg::configTD::FEC, v[8].AsUInt32(), index)) != CGNSSStatusOk) return s;
      mask |= 0x40;
    }
  } else {
    if (Given(v[4]) && (v[4].AsUInt32() >= 9 || v[4].AsUInt32() == 2)) return CGNSSStatusRefused;
    const uint32_t speed = Given(v[5]) ? v[5].AsUInt32() : cfg::Get(cfg::configTD::linkspeed, index);
    const uint32_t protocol = Given(v[4]) ? v[4].AsUInt32() : cfg::Get(cfg::configTD::protocolTD, index);
    const char* modulation = AdlModulation(cfg::Get(cfg::configTD::channel_spacing, index) == 1, speed, protocol);
    if (modulation == nullptr) {
      runtime::RaiseAlarm(kAlarmInvalidSpeed, 0);
      return CGNSSStatusRefused;
    }
    const uint32_t fec = Given(v[8]) ? v[8].AsUInt32() : cfg::Get(cfg::configTD::FEC, index);
    if (Given(v[8]) && fec >= 2) return CGNSSStatusRefused;
    const bool fecAllowed = protocol == 0 || protocol == 3 || protocol == 7;
    if (fec != 0 && !fecAllowed) {
      runtime::RaiseAlarm(kAlarmInvalidFec, 0);
      return CGNSSStatusRefused;
    }
    if (Given(v[8])) {
      (void)batch.Set(cfg::configTD::FEC, fecAllowed && fec != 0 ? 1 : 0, index);
      mask |= 0x40;
    }
    if (Given(v[5])) {
      if ((s = batch.Set(cfg::configTD::linkspeed, speed, index)) != CGNSSStatusOk) return s;
      mask |= 0x04;
    }
    if (Given(v[4])) {
      if ((s = batch.Set(cfg::configTD::protocolTD, protocol, index)) != CGNSSStatusOk) return s;
      mask |= 0x02;
    }
    if (cfg::Get(cfg::configTD::modulation, index) != modulation) {
      (void)batch.Set(cfg::configTD::modulation, modulation, index);
      mask |= 0x08;
    }
  }
  if (Given(v[6])) {
    if (!(pdl || kdl || adl)) return CGNSSStatusRefused;
    if ((s = batch.Set(cfg::configTD::sensitivity, v[6].AsString(), index)) != CGNSSStatusOk) return s;
    mask |= 0x10;
  }
  if (Given(v[7])) {
    if (!(pdl || adl)) return CGNSSStatusRefused;
    if ((s = batch.Set(cfg::configTD::scrambler, v[7].AsUInt32(), index)) != CGNSSStatusOk) return s;
    mask |= 0x20;
  }
  if (Given(v[9])) {
    const uint32_t level = v[9].AsUInt32();
    if (!adl || level >= 5) return CGNSSStatusRefused;
    const uint32_t modelId = cfg::Get(cfg::configTD::modelID, index);
    const uint32_t allowed = modelId == 1 ? 2 : (modelId == 2 || modelId == 3) ? 4 : 0;
    if (allowed == 0 || level > allowed) return CGNSSStatusRefused;
    TracePrintf("ADL model ID = %d and current power %d", static_cast<int>(modelId), static_cast<int>(level));
    if (modelId != 3 && level > cfg::Get(cfg::configTD::PWR_max, index)) {
      runtime::RaiseAlarm(kAlarmPowerNotAllowed, 0);
      return CGNSSStatusRefused;
    }
    (void)batch.Set(cfg::configTD::RF_level, level, index);
    if ((s = batch.Set(cfg::configTD::PWR_user, level, index)) != CGNSSStatusOk) return s;
    mask |= 0x80;
  }
  if ((s = batch.Set(cfg::configTD::validity, 1, index)) != CGNSSStatusOk) return s;
  {
    // The radio that will take the settings, checked before they are stored.
    RadioAccess access(letter);
    if (access.radio == nullptr) return CGNSSStatusRefused;
    if (access.radio->Busy()) {
      LogBusyRadio(port, "RDP,PAR", letter);
      return CGNSSRadioBusy;
    }
  }
  if ((s = batch.Commit()) != CGNSSStatusOk) return s;
  RadioAccess access(letter);
  if (access.radio == nullptr) return CGNSSStatusRefused;
  if (access.radio->StartRequest(CGNSSRadioRequest{letter, kRadioRequestWrite, mask, 0}, port.Letter()) ==
      CGNSSRadioBusy) {
    LogBusyRadio(port, "RDP,PAR", letter);
    return CGNSSRadioBusy;
  }
  return CGNSSStatusAnswered;
}

// ---------------------------------------------------------------------------
// Queries

CommandStatus RdpTypeReply(CGNSSStream& port, uint8_t letter) {
  const int slot = Slot(letter);
  if (slot < 0) return CGNSSStatusRefused;
  std::string text = "$PQRVR,RDP,TYP";
  Appendf(text, ",%c,%s", letter, StoredType(slot).c_str());
  return RadioAnswer(port, text);
}

const char* PowerText(uint32_t code, bool maximum) {
  static constexpr const char* kTexts[] = {"100mW", "500mW", "1W", "2W", "4W", "8W", "16W", "25W", "35W"};
  const uint32_t limit = maximum ? 9 : 5;
  return code < limit ? kTexts[code] : "---";
}

CommandStatus RdpLevelReply(CGNSSStream& port, uint8_t letter) {
  const int slot = Slot(letter);
  if (slot < 0 || !IsType(StoredType(slot), {"KDL", "ADL", "LFE", "LFA"})) return CGNSSStatusRefused;
  RadioAccess access(letter);
  if (access.radio != nullptr && access.radio->Busy()) LogBusyRadio(port, "RDP,LVL", letter);
  if (access.radio == nullptr || access.radio->Busy()) return RadioAnswer(port, "$PQRVR,NAK");
  access.radio->StartRequest(CGNSSRadioRequest{letter, kRadioRequestLevel, 0, 0}, port.Letter());
  return CGNSSStatusAnswered;
}

CommandStatus RdpPowerReply(CGNSSStream& port, uint8_t letter) {
  const int slot = Slot(letter);
  if (slot < 0) return CGNSSStatusRefused;
  const auto index = static_cast<uint32_t>(slot);
  const std::string type = cfg::Get(cfg::advancedPower::typeTD, index);
  std::string text = "$PQRVR,RDP,PWR," + type;
  if (type == "ADL") {
    const uint32_t count = cfg::Get(cfg::advancedPower::nb_power, index);
    Appendf(text, ",%u", count);
    for (uint32_t i = 0; i < count && i < cfg::advancedPower::power.elements; ++i) {
      const double watts = cfg::Get(cfg::advancedPower::power, index, i);
      if (watts < 1.0) {
        Appendf(text, ",%u,%.1f", i, watts);
      } else {
        Appendf(text, ",%u,%.0f", i, watts);
      }
    }
  } else {
    text += ",0";
  }
  return RadioAnswer(port, text);
}

// The version text from its last 'V'.
std::string VersionTail(const std::string& version) {
  const size_t v = version.rfind('V');
  return v == std::string::npos ? version : version.substr(v);
}

// Asks the radio for its settings for the asking port (validity 0 or 3).
CommandStatus ReadForReply(CGNSSStream& port, uint8_t letter, uint8_t replyForm) {
  RadioAccess access(letter);
  if (access.radio == nullptr) return RadioAnswer(port, "$PQRVR,NAK");
  if (access.radio->Busy()) {
    if (replyForm == kRadioReplyChannelTable) {
      LogBusyRadio(port, "RDP,CHT", letter);
      return RadioAnswer(port, "$PQRVR,NAK");
    }
    TracePrintf("WARNING Search in Progress\r\nSend response at the end !!!\r\n");
    access.radio->AnswerParametersWhenDone(port.Letter());
    return CGNSSStatusAnswered;
  }
  StartQuery(*access.radio, replyForm, port.Letter());
  return CGNSSStatusAnswered;
}

void ParReplyFromDriver(CRadio& radio, uint8_t to) {
  if (CGNSSStream* port = GetStreamByPort(to)) RdpParReply(*port, radio.Letter());
}

void ChannelTableReplyFromDriver(CRadio& radio, uint8_t to) {
  if (CGNSSStream* port = GetStreamByPort(to)) RdpChannelTableReply(*port, radio.Letter());
}

}  // namespace

CommandStatus RdpParReply(CGNSSStream& asking, uint8_t letter) {
  const int slot = Slot(letter);
  if (slot < 0) return CGNSSStatusRefused;
  const auto index = static_cast<uint32_t>(slot);
  const std::string type = StoredType(slot);
  const bool internal = letter == InternalPort();
  const char* powered = IsDevicePowered(InternalRadioDevice()) ? "ON" : "OFF";
  std::string text = "$PQRVR,RDP,PAR";
  Appendf(text, ",%c,%s", letter, type.c_str());
  if (type == "UNKNOWN" || type == "NONE") {
    if (internal) Appendf(text, ",%s,,%s", powered, cfg::Get(cfg::configTD::power, index).c_str());
    return RadioAnswer(asking, text);
  }
  const uint32_t validity = cfg::Get(cfg::configTD::validity, index);
  if (validity == 0 || validity == 3) return ReadForReply(asking, letter, kRadioReplyParameters);

  const bool pdl = type == "PDL";
  const bool adl = type == "ADL";
  const bool kdl = type == "KDL";
  const bool lf = IsType(type, {"LFE", "LFA"});
  const uint32_t channel = cfg::Get(cfg::configTD::channel, index);
  text += ",";
  if (internal) text += powered;
  Appendf(text, ",%u", channel);
  if (letter == 'D' || Model() == kModelHandheld) {
    Appendf(text, ",%s", cfg::Get(cfg::configTD::power, index).c_str());
  } else {
    text += ",";
  }
  if (!lf) {
    Appendf(text, ",%u,%lu", static_cast<unsigned>(cfg::Get(cfg::configTD::protocolTD, index)),
            static_cast<unsigned long>(cfg::Get(cfg::configTD::linkspeed, index)));
  } else {
    text += ",,";
  }
  text += ",";
  if (pdl || adl || kdl) text += cfg::Get(cfg::configTD::sensitivity, index);
  const uint32_t count = cfg::Get(cfg::channelsTD::nb_channel, index);
  const bool tabled = !cfg::Is(cfg::channelsTD::typeTableTD, "NONE", index) && (adl ? count >= channel : count > channel);
  if (tabled && channel < cfg::channelsTD::receive_frq.elements) {
    Appendf(text, ",%.4f,%.4f", cfg::Get(cfg::channelsTD::receive_frq, index, channel) / 1e6,
            cfg::Get(cfg::channelsTD::transmit_frq, index, channel) / 1e6);
  } else {
    text += ",,";
  }
  if ((pdl || adl) && cfg::Get(cfg::configTD::channel_spacing, index) == 1) {
    text += ",25.0";
  } else if (lf) {
    text += ",";
  } else {
    text += ",12.5";
  }
  if (pdl || adl) {
    Appendf(text, ",%s", cfg::Get(cfg::configTD::RFband, index).c_str());
  } else {
    text += ",";
  }
  Appendf(text, ",%s", VersionTail(cfg::Get(cfg::configTD::version, index)).c_str());
  if (kdl) Appendf(text, ",%.4f", cfg::Get(cfg::configTD::bandwidth, index) / 1e6);
  const uint32_t scrambler = cfg::Get(cfg::configTD::scrambler, index);
  const uint32_t fec = cfg::Get(cfg::configTD::FEC, index);
  if (pdl) Appendf(text, ",,%u,%u", scrambler, fec);
  if (adl) Appendf(text, ",,%u,%s", scrambler, fec != 0 ? "1" : "0");
  const uint32_t level = cfg::Get(cfg::configTD::RF_level, index);
  const uint32_t modelId = cfg::Get(cfg::configTD::modelID, index);
  if (lf) {
    static constexpr const char* kLfPower[] = {",,,,100mW", ",,,,200mW", ",,,,500mW"};
    text += level < 3 ? kLfPower[level] : ",,,,---mW";
  } else if (adl) {
    if (modelId == 1) {
      Appendf(text, ",%s", level < 3 ? PowerText(level, false) : "---");
    } else if (modelId == 2) {
      Appendf(text, ",%s", PowerText(level, false));
    } else if (modelId == 3) {
      Appendf(text, ",%dW", static_cast<int>(cfg::Get(cfg::advancedPower::power, index, level)));
    } else {
      text += ",";
    }
  } else if (pdl) {
    text += ",";
  }
  if (adl && modelId != 0) {
    Appendf(text, ",%s", PowerText(cfg::Get(cfg::configTD::PWR_max, index), true));
  } else if (adl || pdl) {
    text += ",";
  }
  if (pdl || adl) Appendf(text, ",%s", cfg::Get(cfg::configTD::modulation, index).c_str());
  if (adl) {
    Appendf(text, ",%u", modelId);
    if (modelId != 0) Appendf(text, ",%u", level);
  }
  return RadioAnswer(asking, text);
}

CommandStatus RdpChannelTableReply(CGNSSStream& asking, uint8_t letter) {
  const int slot = Slot(letter);
  if (slot < 0) return CGNSSStatusRefused;
  const auto index = static_cast<uint32_t>(slot);
  const std::string type = StoredType(slot);
  if (type == "LFA") return CGNSSStatusRefused;
  std::string text = "$PQRVR,RDP,CHT," + type;
  if (type == "NONE" || type == "UNKNOWN") return RadioAnswer(asking, text + ",0");
  const uint32_t validity = cfg::Get(cfg::configTD::validity, index);
  if (validity == 0 || validity == 3) return ReadForReply(asking, letter, kRadioReplyChannelTable);
  const uint32_t count = cfg::Get(cfg::channelsTD::nb_channel, index);
  if (cfg::Is(cfg::channelsTD::typeTableTD, "NONE", index) || count == 0) return RadioAnswer(asking, text + ",0");
  Appendf(text, ",%u", count);
  for (uint32_t c = type == "ADL" ? 1 : 0; c < cfg::channelsTD::receive_frq.elements; ++c) {
    const uint32_t rx = cfg::Get(cfg::channelsTD::receive_frq, index, c);
    const uint32_t tx = cfg::Get(cfg::channelsTD::transmit_frq, index, c);
    if (rx != 0 || tx != 0) Appendf(text, ",%u,%.4f,%.4f", c, rx / 1e6, tx / 1e6);
  }
  return RadioAnswer(asking, text);
}

CommandStatus OnCommandRDP(CGNSSPortStream& port, CommandRecord& record) {
  const uint32_t count = record.fieldCount;
  const char* keyword = count > 0 && record.fields[0] != nullptr ? record.fields[0] : "";
  if (record.mode == kCommandModeQuery) {
    CGNSSValue v[2];
    if (count != 2 || ParseArgs(record, "%s08,%c08", v) != CGNSSStatusOk || !Given(v[1])) return CGNSSStatusRefused;
    const auto letter = v[1].AsUInt8();
    if (std::strcmp(keyword, "TYP") == 0) return RdpTypeReply(port, letter);
    if (std::strcmp(keyword, "PAR") == 0) return RdpParReply(port, letter);
    if (std::strcmp(keyword, "CHT") == 0) return RdpChannelTableReply(port, letter);
    if (std::strcmp(keyword, "LVL") == 0) return RdpLevelReply(port, letter);
    if (std::strcmp(keyword, "PWR") == 0) return RdpPowerReply(port, letter);
    return CGNSSStatusRefused;
  }
  if (record.mode != kCommandModeSet || count == 0 || count > kMaxSetFields) return CGNSSStatusRefused;
  CGNSSValue v[kMaxSetFields];
  if (count == 1) {
    if (ParseArgs(record, "%s08", v) != CGNSSStatusOk || !Given(v[0])) return CGNSSStatusRefused;
    return RdpSetPower(port, v[0].AsString());
  }
  const bool handheld = Model() == kModelHandheld;
  if ((count == 2 || count == 3) && std::strcmp(keyword, "CMD") == 0) {
    if (handheld || ParseArgs(record, "CMD,%c08,%s08", v) != CGNSSStatusOk || !Given(v[1])) return CGNSSStatusRefused;
    return RdpSendCommand(port, v[1].AsUInt8(), v[2]);
  }
  if ((count == 2 || count == 3) && std::strcmp(keyword, "TYP") == 0) {
    if (ParseArgs(record, "TYP,%c08,%s08", v) != CGNSSStatusOk || !Given(v[1])) return CGNSSStatusRefused;
    return RdpSetType(port, v[1].AsUInt8(), v[2]);
  }
  if (count == 4 && std::strcmp(keyword, "LVL") == 0) {
    if (ParseArgs(record, "LVL,%c08,%s08,%u08", v) != CGNSSStatusOk || !Given(v[1])) return CGNSSStatusRefused;
    return RdpSetLevel(v[1].AsUInt8(), v[2], v[3], port);
  }
  if (count == 6 && std::strcmp(keyword, "PCC") == 0) {
    if (handheld || ParseArgs(record, "PCC,%c08,%s08,%s08,%u08,%s08", v) != CGNSSStatusOk) return CGNSSStatusRefused;
    return RdpSetPcc(port, v + 1);
  }
  if (count == 6 && std::strcmp(keyword, "MGC") == 0) {
    if (handheld || ParseArgs(record, "MGC,%c08,%s08,%s08,%u08,%s08", v) != CGNSSStatusOk) return CGNSSStatusRefused;
    return RdpSetMgc(port, v + 1);
  }
  if (std::strcmp(keyword, "PAR") != 0 ||
      ParseArgs(record, "PAR,%c08,%s08,%u08,%s08,%u08,%u16,%s08,%u08,%u08,%u08", v) != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  return RdpSetParameters(port, v + 1);
}

CommandStatus OnNmeaMSK(CGNSSPortStream& port, CommandRecord& record) {
  if (record.fieldCount < 2) return CGNSSStatusRefused;
  CGNSSValue v[5];
  if (ParseArgs(record, "%f64,%c08,%u32,%c08,%f64", v) != CGNSSStatusOk) return CGNSSStatusRefused;
  return ApplyRadioMsk(port, v[0], v[1], v[2], v[3]);
}

CommandStatus ApplyRadioMsk(CGNSSStream& port, const CGNSSValue& frequency, const CGNSSValue& mode1,
                            const CGNSSValue& bitRate, const CGNSSValue& mode2) {
  CGNSSLinkProtocol& link = port.Link();
  auto lock = link.LockRadio();
  if (!link.AwaitingMsk()) return CGNSSStatusOk;
  link.SetAwaitingMsk(false);
  constexpr double kLowestKHz = 410000.0;
  constexpr double kHighestKHz = 470000.0;
  constexpr uint32_t kLowestRate = 1200;
  constexpr uint32_t kHighestRate = 4800;
  const auto modeOk = [](const CGNSSValue& mode) {
    return !Given(mode) || mode.value.c == 'A' || mode.value.c == 'M';
  };
  bool ok = Given(frequency) && Given(bitRate);
  const double khz = frequency.AsDouble();
  ok = ok && khz >= kLowestKHz && khz <= kHighestKHz;
  ok = ok && bitRate.AsUInt32() >= kLowestRate && bitRate.AsUInt32() <= kHighestRate;
  ok = ok && modeOk(mode1) && modeOk(mode2);
  CRadio* radio = link.Radio();
  if (radio == nullptr) return CGNSSStatusOk;
  if (ok) radio->SetFrequencyAndRate(static_cast<uint32_t>(khz * 1000.0), bitRate.AsUInt32());
  radio->DispatchEvent(ok ? CGNSSRadioEventAnswer : CGNSSRadioEventRefused, nullptr, 0);
  return CGNSSStatusOk;
}

void RegisterRadioCommands() {
  RegisterCommandHandler(kCommandClassProprietary, "RDP", OnCommandRDP, workstarts::RDP);
  RegisterCommandHandler(kCommandClassNmea, "MSK", OnNmeaMSK);
  CGNSSRadioReplies replies;
  replies.parameters = ParReplyFromDriver;
  replies.channelTable = ChannelTableReplyFromDriver;
  SetRadioReplies(replies);
}
