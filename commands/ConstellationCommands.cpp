// The constellation and signal keywords GPS, GNS, GLO, GAL, PGS and PGN, and
// the signal configuration preset CFG. The settings live in the
// configuration store; the board takes them at its next configuration run.
// A GNS preset runs the matching CFG, GLO and GPS sentences through port A's
// interpreter, as if typed there with no answer wanted.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "IO/command/ArgParser.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/LogManager.h"
#include "commands/GnssCommandSupport.h"
#include "commands/GnssCommands.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "gnss/BoardConfig.h"
#include "output/OutputMessage.h"
#include "output/PvtOutTask.h"
#include "runtime/MailBox.h"

using gnsscmd::IsPlainQuery;
using gnsscmd::Given;
using gnsscmd::Model;

namespace {

bool Equal(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

// The 800-variant board; on model 3 every board but code "0200" counts as one.
bool Board800() {
  if (Model() == 3) {
    char code[5];
    config::ReceiverBoardCode(code);
    return std::strcmp(code, "0200") != 0;
  }
  return config::ReceiverIsBoardTypeIn(config::kBoardTypeMask800);
}

CommandStatus AnswerText(CGNSSPortStream& port, const char* keyword, const std::string& value) {
  char text[64];
  std::snprintf(text, sizeof text, "$PQRVR,%s,%s", keyword, value.c_str());
  return port.SendAnswer(text, 1);
}

// A set form of one given "%s08" field.
bool ParseWord(const CommandRecord& record, const char*& word) {
  CGNSSValue values[1];
  if (record.mode != kCommandModeSet || record.fieldCount != 1) return false;
  if (ParseArgs(record, "%s08", values) != CGNSSStatusOk || !Given(values[0])) return false;
  word = values[0].AsString();
  return true;
}

// The GPS signal rules, in their order; true when the set is acceptable.
bool GpsSignalsAccepted(const char* first, const char* second, const char* third) {
  const bool hasSecond = second[0] != '\0', hasThird = third[0] != '\0';
  if (!Equal(first, "1C")) return false;
  if (hasSecond) {
    if (!Equal(second, "2L") && !Equal(second, "2W") && !Equal(second, "2LW")) return false;
    if (Equal(second, "2LW") && Model() != 3 && !Board800()) return false;
    if (cfg::Is(cfg::CFG_tracking::signal_type, "SSL")) return false;
  }
  if (hasThird) {
    if (Model() == 3 || !Board800()) return false;
    if (!Equal(third, "2L")) return false;  // "5Q" is named but not tracked
    if (cfg::Is(cfg::CFG_tracking::signal_type, "SSL") || cfg::Is(cfg::CFG_tracking::signal_type, "DSL")) {
      return false;
    }
    if (Equal(second, third)) return false;
  }
  return true;
}

CommandStatus GpsSet(const CommandRecord& record) {
  if (record.fieldCount < 1 || record.fieldCount > 4) return CGNSSStatusRefused;
  CGNSSValue values[4];
  if (ParseArgs(record, "%s08,%s08,%s08,%s08", values) != CGNSSStatusOk || !Given(values[0])) {
    return CGNSSStatusRefused;
  }
  const char* state = values[0].AsString();
  const char* first = Given(values[1]) ? values[1].AsString() : "";
  const char* second = Given(values[2]) ? values[2].AsString() : "";
  const char* third = Given(values[3]) ? values[3].AsString() : "";
  if ((third[0] != '\0' && (first[0] == '\0' || second[0] == '\0')) || (second[0] != '\0' && first[0] == '\0')) {
    return CGNSSStatusRefused;
  }
  if (Equal(state, "OFF")) {
    if (!Board800()) return CGNSSStatusRefused;
    return cfg::Set(cfg::GPS_tracking::state, "OFF") == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusRefused;
  }
  if (!Equal(state, "ON")) return CGNSSStatusRefused;
  if (first[0] == '\0') {
    return cfg::Set(cfg::GPS_tracking::state, "ON") == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusRefused;
  }
  if (!GpsSignalsAccepted(first, second, third)) return CGNSSStatusRefused;
  if (cfg::Set(cfg::GPS_tracking::state, "ON") != CGNSSStatusOk) return CGNSSStatusRefused;
  (void)cfg::Set(cfg::GPS_tracking::first_signal, first);
  (void)cfg::Set(cfg::GPS_tracking::second_signal, second);
  (void)cfg::Set(cfg::GPS_tracking::third_signal, third);
  return CGNSSStatusOk;
}

CommandStatus GpsQuery(CGNSSPortStream& port) {
  const std::string state = cfg::Get(cfg::GPS_tracking::state);
  if (state == "OFF") return port.SendAnswer("$PQRVR,GPS,OFF", 1);
  std::string text = "$PQRVR,GPS," + state + "," + cfg::Get(cfg::GPS_tracking::first_signal);
  const std::string second = cfg::Get(cfg::GPS_tracking::second_signal);
  const std::string third = cfg::Get(cfg::GPS_tracking::third_signal);
  if (!second.empty() || !third.empty()) text += "," + second;
  if (!third.empty()) text += "," + third;
  return port.SendAnswer(text.c_str(), 1);
}

// The preset that the stored settings match.
int CurrentPreset() {
  const bool glonass = cfg::Is(cfg::fonction_GLO::glonass_track, "ON");
  if (cfg::Is(cfg::CFG_tracking::signal_type, "SSL")) return glonass ? 1 : 0;
  if (!cfg::Is(cfg::GPS_tracking::second_signal, "2L")) return glonass ? 4 : 2;
  return glonass ? 5 : 3;
}

struct Preset {
  const char* commands[3];
  const char* trace;  // the daily log's line, or null
};

constexpr Preset kPresets[] = {
    {{"$PQRVS,CFG,SSL\r\n", "$PQRVS,GLO,OFF\r\n", "$PQRVS,GPS,ON\r\n"}, "Receive GNS; case 0"},
    {{"$PQRVS,CFG,SSL\r\n", "$PQRVS,GLO,ON\r\n", "$PQRVS,GPS,ON\r\n"}, nullptr},
    {{"$PQRVS,CFG,DSL\r\n", "$PQRVS,GLO,OFF\r\n", "$PQRVS,GPS,ON,1C,2W\r\n"}, "Receive GNS; case 2"},
    {{"$PQRVS,CFG,DSL\r\n", "$PQRVS,GLO,OFF\r\n", "$PQRVS,GPS,ON,1C,2L\r\n"}, "Receive GNS; case 3"},
    {{"$PQRVS,CFG,DSL\r\n", "$PQRVS,GLO,ON\r\n", "$PQRVS,GPS,ON,1C,2W\r\n"}, nullptr},
    {{"$PQRVS,CFG,DSL\r\n", "$PQRVS,GLO,ON\r\n", "$PQRVS,GPS,ON,1C,2L\r\n"}, nullptr},
};

CommandStatus GnsPreset(uint32_t preset) {
  if (preset >= std::size(kPresets)) return CGNSSStatusRefused;
  auto* portA = dynamic_cast<CGNSSPortStream*>(GetStreamByPort('A'));
  if (portA != nullptr) {
    // Each sentence's own refusal raises its alarm on port A.
    (void)portA->ProcessCommand("$PQRVS,GAL,OFF\r\n", 0);
    for (const char* command : kPresets[preset].commands) (void)portA->ProcessCommand(command, 0);
  }
  if (kPresets[preset].trace != nullptr) CGNSSLogString::Write(kPresets[preset].trace, 0);
  return CGNSSStatusOk;
}

}  // namespace

CommandStatus OnCommandGPS(CGNSSPortStream& port, CommandRecord& record) {
  if (IsPlainQuery(record)) return GpsQuery(port);
  if (record.mode != kCommandModeSet) return CGNSSStatusRefused;
  return GpsSet(record);
}

CommandStatus OnCommandGNS(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode == kCommandModeReply) return CGNSSStatusOk;
  if (IsPlainQuery(record)) {
    const uint32_t kind = kOutGns;
    // A full mailbox raises its own alarm; the query is still accepted.
    (void)SendMail(GetMailBox(kPvtOutMailBox), kPvtOutOnDemand, port.Letter(), sizeof kind, &kind);
    return CGNSSStatusOk;
  }
  if (Model() == 3) return CGNSSStatusRefused;
  if (record.mode == kCommandModeQuery && record.fieldCount == 1) {
    char text[32];
    std::snprintf(text, sizeof text, "$PQRVR,GNS,CFG,%d", CurrentPreset());
    return port.SendAnswer(text, 1);
  }
  CGNSSValue values[2];
  if (record.mode != kCommandModeSet || record.fieldCount != 2 || ParseArgs(record, "CFG,%u08", values) != CGNSSStatusOk ||
      !Given(values[1])) {
    return CGNSSStatusRefused;
  }
  return GnsPreset(values[1].AsUInt32());
}

CommandStatus OnCommandGLO(CGNSSPortStream& port, CommandRecord& record) {
  if (IsPlainQuery(record)) return AnswerText(port, "GLO", cfg::Get(cfg::fonction_GLO::glonass_track));
  const char* word = nullptr;
  if (!ParseWord(record, word) || (!Equal(word, "ON") && !Equal(word, "OFF"))) return CGNSSStatusRefused;
  // Where the stored preset has no GLONASS (the handheld with DSL), every
  // start switches it off again: ON is refused, with nothing changed.
  if (Equal(word, "ON") && BoardConfig().StoredPresetExcludesGlonass(Model())) return CGNSSStatusRefused;
  return cfg::Set(cfg::fonction_GLO::glonass_track, word);
}

CommandStatus OnCommandGAL(CGNSSPortStream& port, CommandRecord& record) {
  if (Model() == 3) return CGNSSStatusRefused;
  if (IsPlainQuery(record)) return port.SendAnswer("$PQRVR,GAL,OFF", 1);
  const char* word = nullptr;
  if (!ParseWord(record, word)) return CGNSSStatusRefused;
  if (Equal(word, "OFF")) return cfg::Set(cfg::GAL_tracking::state, "OFF");
  if (Equal(word, "ON")) {
    // Galileo is not tracked: the refusal is the only answer.
    (void)port.SendAnswer("$PQRVR,NAK", 1);
    return CGNSSStatusAnswered;
  }
  return CGNSSStatusRefused;
}

CommandStatus OnCommandPGS(CGNSSPortStream& port, CommandRecord& record) {
  if (IsPlainQuery(record)) return AnswerText(port, "PGS", cfg::Get(cfg::primary_system::system));
  const char* word = nullptr;
  if (!ParseWord(record, word)) return CGNSSStatusRefused;
  if (!Board800() && !Equal(word, "GPS")) return CGNSSStatusRefused;
  return cfg::Set(cfg::primary_system::system, word) == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusRefused;
}

CommandStatus OnCommandPGN(CGNSSPortStream& /*port*/, CommandRecord& record) {
  if (Model() == 2 && record.mode == kCommandModeSet) {
    CGNSSValue values[2];
    (void)ParseArgs(record, "%u08,%s08", values);
  }
  return CGNSSStatusRefused;
}

