// "$ZUDO,DEBUG": the maintenance sentence. One table of forms, tried in order;
// the first whose format parses and whose field count matches runs. The
// diagnostics (board lines, test timers, GSM, Ethernet, time, storage, part
// number, SPI, alarm log, OBI test, radio table) are in DebugDiagnostics.cpp.
#include "commands/DebugCommands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "IO/command/ArgParser.h"
#include "IO/command/Dispatch.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/AlarmManager.h"
#include "app/Receiver.h"
#include "app/Supervision.h"
#include "commands/GnssCommandSupport.h"
#include "config/ConfigKeys.h"
#include "platform/Clock.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

using gnsscmd::StreamOf;

namespace {

using debug::Values;

constexpr uint32_t kHelpPauseMs = 20;
constexpr uint32_t kTracePostWaitMs = 2000;
constexpr uint32_t kHighestAlarm = 212;
constexpr uint32_t kRelayControlTarget = 1;

// The help lines, in order; texts are 8-bit, and "à" is the Latin-1 byte 0xE0.
constexpr const char* kHelpLines[] = {
    "$ZUDO,DEBUG,TRACE,ON",
    "$ZUDO,DEBUG,TRACE,OFF",
    "$ZUDO,DEBUG,TRACE,SAVE",
    "$ZUDO,DEBUG,TRACE,VIEW,Nom composant (optionnel)",
    "$ZUDO,DEBUG,TRACE,SET,Nom composant (ou *),niveau (1 \xE0 6),valeur (0 ou 1)",
    "$ZUDO,DEBUG,TRACE,CONFIG,TERMINAL,terminal (0:QUORLE, 1:autre)",
    "$ZUDO,DEBUG,TRACE,CONFIG,PORT,port (A,B, C ou D)",
    "$ZUDO,DEBUG,EVT,numero evenement",
    "$ZUDO,DEBUG,MAIL,mailBox ID, command",
    "$ZUDO,DEBUG,GNSS,RESET,LOW",
    "$ZUDO,DEBUG,GNSS,RESET,HIGH",
    "$ZUDO,DEBUG,GNSS,BOOT,LOW",
    "$ZUDO,DEBUG,GNSS,BOOT,HIGH",
    "$ZUDO,DEBUG,GNSS,WAKEUP,LOW",
    "$ZUDO,DEBUG,GNSS,WAKEUP,HIGH",
    "$ZUDO,DEBUG,GNSS,POWER,ON",
    "$ZUDO,DEBUG,GNSS,POWER,OFF",
    "$ZUDO,DEBUG,CONFIG,DEL",
    "$ZUDO,DEBUG,CPDRST,ON,period in second",
    "$ZUDO,DEBUG,CPDRST,OFF",
    "$ZUDO,DEBUG,GNSSINI0,ON,period in second",
    "$ZUDO,DEBUG,GNSSINI0,OFF",
    "$ZUDO,DEBUG,GSM,IPCONFIG,option num",
    "$ZUDO,DEBUG,GSM,IPCONFIG,option num,value",
    "$ZUDO,DEBUG,LOG",
    "$ZUDO,DEBUG,LOG,0",
    "$ZUDO,DEBUG,FORMAT[,NAND]",
    "$ZUDO,DEBUG,ALARM",
    "$ZUDO,DEBUG,ALARM,LEVEL,HIGH or MEDIUM or LOW",
    "$ZUDO,DEBUG,TEE,src,dest (data ouputed on src are outputed on dest)",
    "$ZUDO,DEBUG,SPY,src,dest",
    "$ZUDO,DEBUG,SPY,src,OFF",
    "$ZUDO,DEBUG,DSY,src,dest (data received on src are outputed on dest without process)",
    "$ZUDO,DEBUG,DSY,src,OFF",
    "$ZUDO,DEBUG,SPYMES,src,des,mode",
    "$ZUDO,DEBUG,SPYMES,src,OFF",
    "$ZUDO,DEBUG,VST,src,des (src A, D or E; des A, U or M)",
    "$ZUDO,DEBUG,GSM,LEVEL",
    "$ZUDO,DEBUG,GSM,STATUS",
    "$ZUDO,DEBUG,PRT,prt,speed",
    "$ZUDO,DEBUG,RDP,KVL,DEL",
    "$ZUDO,DEBUG,ETH",
    "$ZUDO,DEBUG,ETH,INIT",
    "$ZUDO,DEBUG,TELNET",
    "$ZUDO,DEBUG,REDIROUT,ON",
    "$ZUDO,DEBUG,REDIROUT,OFF",
    "$ZUDO,DEBUG,REDIROUT,FILE",
    "$ZUDO,DEBUG,BT,cmd",
    "$ZUDO,DEBUG,OBI,ON,x.x (Distance In Km)",
    "$ZUDO,DEBUG,OBI,OFF",
    "$ZUDO,DEBUG,OBI",
    "$ZUDO,DEBUG,UPDATE,MEM,<memory>",
    "$ZUDO,DEBUG,GRID,LOD,<msg number>,<file name>",
    "$ZUDO,DEBUG,GRID,DEL,<msg number>",
    "$ZUDO,DEBUG,GRID,DEL/ON/OFF/GEN",
    "$ZUDO,DEBUG,PART,<part_number>",
    "$ZUDO,DEBUG,SYSTEM,<commande line>",
    "$ZUDO,DEBUG,SPI,<1:gpioA/0:gpioB>,<gpioIndex (0 to 7)>,<value 0 or 1>",
    "$ZUDO,DEBUG,SPYGSM,ON/OFF/FILE",
    "$ZUDO,DEBUG,DSYGSM,\"string\"",
    "$ZUDO,DEBUG,CHKGSM,ON/OFF",
    "$ZUDO,DEBUG,FTPGSM,mode(1 Get,2 Push),address,port,user,passwd,destfile,srcFile",
};
static_assert(std::size(kHelpLines) == 62);

// ---- trace mails ---------------------------------------------------------------

CommandStatus PostTrace(uint32_t code, const char* text) {
  cMailBox* box = GetMailBox(kMailBoxTraceDebug);
  if (box == nullptr) return CGNSSStatusRefused;
  const uint32_t length = text != nullptr ? static_cast<uint32_t>(std::strlen(text)) + 1 : 0;
  // A burst of requests waits for the trace task to take the earlier ones.
  return SendMailWithin(box, code, 0, length, text, kTracePostWaitMs);
}

const char* Text(Values v, uint32_t index) { return v[index].status == CGNSSStatusOk ? v[index].AsString() : ""; }

// The switch takes effect before the ACK: a trace line written after the
// answer is shown (ON) or not (OFF), whatever the trace task is doing.
CommandStatus SwitchTrace(uint32_t code) {
  CGNSSMail mail;
  mail.InitData(code, 0, 0, nullptr);
  ServeTraceMail(mail);
  return CGNSSStatusOk;
}
CommandStatus TraceOn(CGNSSPortStream&, const CommandRecord&, Values) { return SwitchTrace(CGNSSMailTraceOn); }
CommandStatus TraceOff(CGNSSPortStream&, const CommandRecord&, Values) { return SwitchTrace(CGNSSMailTraceOff); }
CommandStatus TraceSave(CGNSSPortStream&, const CommandRecord&, Values) {
  return PostTrace(CGNSSMailTraceSave, nullptr);
}
CommandStatus TraceView(CGNSSPortStream&, const CommandRecord& record, Values v) {
  return PostTrace(CGNSSMailTraceView, record.fieldCount == 3 ? Text(v, 2) : "");
}
CommandStatus TraceSet(CGNSSPortStream&, const CommandRecord&, Values v) {
  char text[256];
  std::snprintf(text, sizeof text, "%s %s %s", Text(v, 2), Text(v, 3), Text(v, 4));
  return PostTrace(CGNSSMailTraceSet, text);
}
CommandStatus TraceTerminal(CGNSSPortStream&, const CommandRecord&, Values v) {
  return PostTrace(CGNSSMailTraceTerminal, Text(v, 3));
}
CommandStatus TracePort(CGNSSPortStream&, const CommandRecord&, Values v) {
  return PostTrace(CGNSSMailTracePort, Text(v, 3));
}

// ---- raw tasks and mailboxes ---------------------------------------------------------

CommandStatus Event(CGNSSPortStream&, const CommandRecord&, Values v) {
  // A task that does not exist, or an event the mask has no bit for, is no error.
  SignalTask(v[1].AsUInt32(), v[2].AsUInt32());
  return CGNSSStatusOk;
}

CommandStatus Mail(CGNSSPortStream&, const CommandRecord&, Values v) {
  // By id: the mailbox may be another port's, which that port's close deletes.
  const CGNSSStatus status = SendMailTo(v[1].AsUInt32(), v[2].AsUInt32(), 0, 0, nullptr);
  return status == CGNSSStatusFailed ? CGNSSStatusRefused : status;
}

CommandStatus Help(CGNSSPortStream& port, const CommandRecord&, Values) {
  // The pacing gives way to the service's stop, which ends the help.
  const runtime::cWork paced(runtime::cOwner::Port(port.Letter()), 0);
  for (const char* line : kHelpLines) {
    port.SendAnswer(line, 1);
    if (runtime::Pause(paced, kHelpPauseMs) != runtime::cWaitEnd::kTimeout) break;
  }
  return CGNSSStatusOk;
}

CommandStatus Accepted(CGNSSPortStream&, const CommandRecord&, Values) { return CGNSSStatusOk; }
CommandStatus Refused(CGNSSPortStream&, const CommandRecord&, Values) { return CGNSSStatusRefused; }

// As written the form never returns and stops the asking port's input for
// good; it serves no user, so it is refused.
CommandStatus Crash(CGNSSPortStream& port, const CommandRecord&, Values) {
  char line[64];
  std::snprintf(line, sizeof line, "$ZUDO,DEBUG,CRASH refused on %c", port.Letter());
  runtime::LogLine(line);
  return CGNSSStatusRefused;
}

// ---- alarms ------------------------------------------------------------------------

CommandStatus AlarmOne(CGNSSPortStream&, const CommandRecord&, Values v) {
  const uint32_t code = v[1].AsUInt32();
  if (code > kHighestAlarm) return CGNSSStatusRefused;
  RaiseAlarm(static_cast<int32_t>(code), 0);
  return CGNSSStatusOk;
}

CommandStatus AlarmRange(CGNSSPortStream&, const CommandRecord&, Values v) {
  const uint32_t a = v[1].AsUInt32();
  const uint32_t b = v[2].AsUInt32();
  const uint32_t last = std::min(std::max(a, b), kHighestAlarm);
  for (uint32_t code = std::min(a, b); code <= last; ++code) RaiseAlarm(static_cast<int32_t>(code), 0);
  return CGNSSStatusOk;
}

CommandStatus AlarmLevelQuery(CGNSSPortStream& port, const CommandRecord&, Values) {
  const int32_t level = GetAlarmLevel();
  const char* name = level == 1 ? "LOW" : level == 2 ? "MEDIUM" : level == 3 ? "HIGH" : nullptr;
  if (name != nullptr) {
    char text[64];
    std::snprintf(text, sizeof text, "$ZUDO,DEBUG,ALRM,LEVEL,%s\r\n", name);
    WriteCommandAnswer(port, text);
  }
  return CGNSSStatusOk;
}

CommandStatus AlarmLevelSet(CGNSSPortStream&, const CommandRecord&, Values v) {
  const std::string_view text = Text(v, 2);
  const int32_t level = text == "LOW" ? 1 : text == "MEDIUM" ? 2 : text == "HIGH" ? 3 : 0;
  if (level == 0) return CGNSSStatusRefused;
  SetAlarmLevel(level);
  return CGNSSStatusOk;
}

// ---- port taps ----------------------------------------------------------------------
// The stream's names: the spy target is its TEE target, the link target its
// SPY target, the chain-off flag DecodeEnabled, the tap mode flag SpyRawMode.

char Letter(Values v, uint32_t index) { return v[index].status == CGNSSStatusOk ? v[index].value.c : '\0'; }
bool Between(char letter, char first, char last) { return letter >= first && letter <= last; }

CommandStatus Tee(CGNSSPortStream&, const CommandRecord&, Values v) {
  const char source = Letter(v, 1);
  const char target = Letter(v, 2);
  if (!Between(source, 'A', 'Q') || !Between(target, 'A', 'U')) return CGNSSStatusRefused;
  CGNSSStream* from = StreamOf(source);
  if (from == nullptr) return CGNSSStatusRefused;
  return from->SetTeeTarget(StreamOf(target)) == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusRefused;
}

CommandStatus TeeOff(CGNSSPortStream&, const CommandRecord&, Values v) {
  const char source = Letter(v, 1);
  CGNSSStream* from = Between(source, 'A', 'Q') ? StreamOf(source) : nullptr;
  if (from == nullptr) return CGNSSStatusRefused;
  from->SetTeeTarget(nullptr);
  return CGNSSStatusOk;
}

CommandStatus Spy(CGNSSPortStream&, const CommandRecord&, Values v) {
  CGNSSStream* from = StreamOf(Letter(v, 1));
  CGNSSStream* to = StreamOf(Letter(v, 2));
  if (from == nullptr || to == nullptr || to->SpyTarget() == from) return CGNSSStatusRefused;
  if (from->SetTeeTarget(to) != CGNSSStatusOk) return CGNSSStatusRefused;
  from->SetSpyTarget(to);
  from->SetDecodeEnabled(true);
  from->SetSpyRawMode(true);
  return CGNSSStatusOk;
}

CommandStatus SpyOff(CGNSSPortStream&, const CommandRecord&, Values v) {
  CGNSSStream* from = StreamOf(Letter(v, 1));
  if (from == nullptr) return CGNSSStatusRefused;
  from->SetSpyTarget(nullptr);
  from->SetTeeTarget(nullptr);
  from->SetDecodeEnabled(true);
  from->SetSpyRawMode(true);
  return CGNSSStatusOk;
}

CommandStatus Dsy(CGNSSPortStream&, const CommandRecord&, Values v) {
  CGNSSStream* from = StreamOf(Letter(v, 1));
  CGNSSStream* to = StreamOf(Letter(v, 2));
  if (from == nullptr || to == nullptr) return CGNSSStatusRefused;
  from->SetSpyTarget(to);
  from->SetDecodeEnabled(false);
  from->SetSpyRawMode(true);
  return CGNSSStatusOk;
}

CommandStatus DsyOff(CGNSSPortStream&, const CommandRecord&, Values v) {
  CGNSSStream* from = StreamOf(Letter(v, 1));
  if (from == nullptr) return CGNSSStatusRefused;
  from->SetSpyTarget(nullptr);
  from->SetDecodeEnabled(true);
  from->SetSpyRawMode(true);
  return CGNSSStatusOk;
}

bool SpyMesPort(char letter, char last) { return Between(letter, 'A', last) && letter != 'B'; }

CommandStatus SpyMes(CGNSSPortStream&, const CommandRecord&, Values v) {
  const char source = Letter(v, 1);
  const char target = Letter(v, 2);
  if (!SpyMesPort(source, 'Q') || !SpyMesPort(target, 'U')) return CGNSSStatusRefused;
  CGNSSStream* from = StreamOf(source);
  if (from == nullptr) return CGNSSStatusRefused;
  const uint32_t mode = v[3].status == CGNSSStatusOk ? v[3].AsUInt32() : 1;
  if (mode > 1) return CGNSSStatusRefused;
  from->SetSpyRawMode(mode == 0);
  from->SetDecodeEnabled(true);
  from->SetSpyTarget(StreamOf(target));
  return CGNSSStatusOk;
}

CommandStatus SpyMesOff(CGNSSPortStream&, const CommandRecord&, Values v) {
  const char source = Letter(v, 1);
  CGNSSStream* from = SpyMesPort(source, 'Q') ? StreamOf(source) : nullptr;
  if (from == nullptr) return CGNSSStatusRefused;
  from->SetSpyTarget(nullptr);
  from->SetDecodeEnabled(true);
  from->SetSpyRawMode(true);
  return CGNSSStatusOk;
}

bool VstSource(char letter) { return letter == 'A' || letter == 'D' || letter == 'E'; }

// The relay link of a port is the relay port's copy target: received data
// also go to port Z, which frames them for its destination. An ACK means the
// relay runs: refused while port Z is not open (the first moments of the
// start-up, before the relay's tasks are there to take its destination), and
// when the destination's writes would come back to port Z (a loop). Nothing
// changes on a refusal.
CommandStatus Vst(CGNSSPortStream&, const CommandRecord&, Values v) {
  const char source = Letter(v, 1);
  const char target = Letter(v, 2);
  if (!VstSource(source) || (target != 'A' && target != 'U' && target != 'M') || source == target) {
    return CGNSSStatusRefused;
  }
  CGNSSStream* from = StreamOf(source);
  CGNSSStream* relay = StreamOf('Z');
  CGNSSStream* destination = StreamOf(target);
  if (from == nullptr || relay == nullptr || destination == nullptr || !relay->IsOpen()) return CGNSSStatusRefused;
  CGNSSStream* const before = relay->RelayTarget();
  if (relay->SetRelayTarget(destination) != CGNSSStatusOk) return CGNSSStatusRefused;
  // The relay answers 0 when its mailbox refused the mail.
  if (relay->PostControl(kRelayControlTarget, &destination) == 0) {
    relay->SetRelayTarget(before);
    return CGNSSStatusRefused;
  }
  from->SetCopyTarget(0, relay);
  return CGNSSStatusOk;
}

CommandStatus VstOff(CGNSSPortStream&, const CommandRecord&, Values v) {
  const char source = Letter(v, 1);
  CGNSSStream* from = VstSource(source) ? StreamOf(source) : nullptr;
  CGNSSStream* relay = StreamOf('Z');
  if (from == nullptr || relay == nullptr) return CGNSSStatusRefused;
  // A relay whose mailbox refused the mail keeps its destination: so does
  // the link the loop check follows, and the source keeps feeding it.
  CGNSSStream* none = nullptr;
  if (relay->PostControl(kRelayControlTarget, &none) == 0) return CGNSSStatusRefused;
  from->SetCopyTarget(0, nullptr);
  relay->SetRelayTarget(nullptr);
  return CGNSSStatusOk;
}

// ---- port speed ---------------------------------------------------------------------

CommandStatus Prt(CGNSSPortStream&, const CommandRecord&, Values v) {
  const char letter = Letter(v, 1);
  const uint32_t code = v[2].AsUInt32();
  uint32_t lowest = 0;
  uint32_t highest = 0;
  switch (letter) {
    case 'A': highest = 15; break;
    case 'B':
    case 'D':
    case 'F': highest = 9; break;
    case 'G': highest = 13; break;
    case 'H':
    case 'J': lowest = 2; highest = 9; break;
    default: return CGNSSStatusRefused;
  }
  if (code < lowest || code > highest) return CGNSSStatusRefused;
  const uint32_t instance = static_cast<uint32_t>(letter - 'A');
  cfg::Set(cfg::config_port::code_baud_rate, code, instance, 0, false);
  CGNSSStream* stream = StreamOf(letter);
  if (letter == 'G' && stream != nullptr) {
    char text[40];
    // The board's own port A is its link to the service.
    std::snprintf(text, sizeof text, "$PQRVS,SPD,%c,%d\r\n", 'A', static_cast<int>(code));
    stream->WriteString(text, 0, 0);
    // The board's time to change its speed; the stop ends the wait.
    (void)runtime::Pause(runtime::StopOnlyWork(), 3000);
  }
  if (stream != nullptr) {
    CGNSSPortSummary summary;
    ReadPortSettings(static_cast<uint8_t>(letter), summary);
    CGNSSPortUpdate update;
    update.baudCode = summary.baudCode;
    update.flow = summary.handshake;
    update.interface = summary.serialType;
    stream->UpdatePort(update);
    (void)runtime::Pause(runtime::StopOnlyWork(), 500);
  }
  return CGNSSStatusOk;
}

// ---- the table -------------------------------------------------------------------------

using FormHandler = CommandStatus (*)(CGNSSPortStream&, const CommandRecord&, Values);

struct Form {
  const char* format;
  uint32_t minFields;  // fields after DEBUG
  uint32_t maxFields;
  FormHandler handler;
};

constexpr uint32_t kAny = 0xFFFFFFFF;

constexpr Form kForms[] = {
    {"TRACE,ON", 2, 2, TraceOn},
    {"TRACE,OFF", 2, 2, TraceOff},
    {"TRACE,SAVE", 2, 2, TraceSave},
    {"TRACE,VIEW,%s08*", 2, 3, TraceView},
    {"TRACE,SET,%s08*", 5, 5, TraceSet},
    {"TRACE,CONFIG,TERMINAL,%s08", 4, 4, TraceTerminal},
    {"TRACE,CONFIG,PORT,%s08", 4, 4, TracePort},
    {"EVT,%u08,%u08", 3, 3, Event},
    {"MAIL,%u08,%u08", 3, 3, Mail},
    {"HELP", 1, 1, Help},
    {"GNSS,%s08,%s08", 3, 3, debug::BoardLine},
    {"GNSS,%s08", 2, 2, debug::BoardLineQuery},
    {"CONFIG,%s08", 2, 2, debug::Config},
    {"CPDRST,%s08,%s08", 3, 3, debug::CpdResetTest},
    {"CPDRST,%s08", 2, 2, debug::CpdResetTest},
    {"CPDRST", 1, 1, debug::CpdResetTest},
    {"GNSSINI0,%s08,%s08", 3, 3, debug::BoardIniTest},
    {"GNSSINI0,%s08", 2, 2, debug::BoardIniTest},
    {"GNSSINI0", 1, 1, debug::BoardIniTest},
    {"GSM,IPCONFIG,%u32", 3, 3, debug::ModemIpOptionRead},
    {"GSM,IPCONFIG,%u32,%u32", 4, 4, debug::ModemIpOptionWrite},
    {"LOG", 1, kAny, debug::AlarmLog},
    {"FORMAT", 1, 1, Accepted},
    {"FORMAT,%s08", 2, 2, Accepted},
    {"ALARM,%u08", 2, 2, AlarmOne},
    {"ALARM,LEVEL", 2, 2, AlarmLevelQuery},
    {"ALARM,%u08,%u08", 3, 3, AlarmRange},
    {"ALARM,LEVEL,%s08", 3, 3, AlarmLevelSet},
    {"TEE,%c08,%c08", 3, 3, Tee},
    {"TEE,%c08,OFF", 3, 3, TeeOff},
    {"SPY,%c08,%c08", 3, 3, Spy},
    {"SPY,%c08,OFF", 3, 3, SpyOff},
    {"DSY,%c08,%c08", 3, 3, Dsy},
    {"DSY,%c08,OFF", 3, 3, DsyOff},
    {"SPYMES,%c08,%c08,%u08", 4, 4, SpyMes},
    {"SPYMES,%c08,OFF", 3, 3, SpyMesOff},
    {"VST,%c08,%c08", 3, 3, Vst},
    {"VST,%c08,OFF", 3, 3, VstOff},
    {"PRT,%c08,%u32", 3, 3, Prt},
    {"CRASH,%u08", 2, 2, Crash},
    {"GSM,LEVEL", 2, 2, debug::ModemLevel},
    {"GSM,STATUS", 2, 2, debug::ModemStatus},
    {"RDP,KVL,%s08", 1, kAny, debug::RadioTable},
    {"ETH,%s08", 1, 2, debug::Ethernet},
    {"TELNET", 1, 1, Accepted},
    {"REDIROUT,%s08", 2, 2, Accepted},
    {"BT,%s", 2, 2, Accepted},
    {"OBI,%s08,%f64", 3, 3, debug::ObiTest},
    {"OBI,%s08", 2, 2, debug::ObiTest},
    {"OBI", 1, 1, debug::ObiTestQuery},
    {"TIME", 1, 1, debug::Time},
    {"UPDATE,%s08", 2, 2, debug::Update},
    {"GRID,%s08", 2, 2, Refused},
    {"GRID,%s08,%u32,%s08", 3, 4, Refused},
    {"PART,%s08", 2, 2, debug::PartNumber},
    {"PART", 1, 1, debug::PartNumberQuery},
    {"SYSTEM,%s08,%u08", 2, 3, Refused},
    {"SPI,%u08,%u08,%u08", 4, 4, debug::GpioWrite},
    {"SPI,%u08,%u08", 3, 3, debug::GpioRead},
    {"SPYGSM,%s08", 2, 2, Accepted},
    {"SPYBT,%s08", 2, 2, Accepted},
    {"DSYGSM,%s08", 2, 2, Accepted},
    {"DSYBT,%s08", 2, 2, Accepted},
    {"CHKGSM,%s08", 2, 2, Accepted},
    {"FTPGSM,%s08,%u32,%s08,%s08,%s08,%s08", 7, 7, Accepted},
};

constexpr size_t kMostValues = 8;

}  // namespace

CommandStatus OnZudoDEBUG(CGNSSPortStream& port, CommandRecord& record) {
  TracePrintf("$ZUDO,DEBUG\n");
  const uint32_t n = record.fieldCount;
  if (n == 0 || record.mode != kCommandModeSet) return CGNSSStatusRefused;
  // Every form needs each of its fields: an empty one matches none. Only the
  // component name of TRACE,VIEW may be empty: it names none.
  const auto empty = [&record](uint32_t i) { return record.fields[i] == nullptr || record.fields[i][0] == '\0'; };
  const bool viewAll = n == 3 && !empty(0) && !empty(1) && std::strcmp(record.fields[0], "TRACE") == 0 &&
                       std::strcmp(record.fields[1], "VIEW") == 0;
  for (uint32_t i = 0; i < n && i < kCommandFieldsMax; ++i) {
    if (empty(i) && !(viewAll && i == 2)) return CGNSSStatusRefused;
  }
  for (const Form& form : kForms) {
    if (n < form.minFields || n > form.maxFields) continue;
    CGNSSValue values[kMostValues];
    const uint32_t slots = std::min<uint32_t>(n, kMostValues);
    if (ParseArgs(record, form.format, std::span<CGNSSValue>(values, slots)) != CGNSSStatusOk) continue;
    return form.handler(port, record, values);
  }
  return CGNSSStatusRefused;
}
