// Keyword handlers of the GSM modem of port E and of port A's line type:
// MDM (modem settings, power, initialisation, dialling and state), MWD
// (modem watchdog) and MDP (RS-232 or RS-422 on port A). The actions are
// requests to the Gsm task (mailbox 22) in its form: param the link's
// letter 'E', aux the asking port.
#pragma once

#include <string>

#include "IO/command/KeywordTable.h"

void RegisterModemCommands();

CommandStatus OnCommandMDM(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandMWD(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandMDP(CGNSSPortStream& port, CommandRecord& record);

// The GSM module behind port E's network link, as the version listing shows
// it: the module name ("Q2687" for a "Q2687H", "Q26 Extreme" for a
// "Q26EX001", else empty), its firmware revision and IMEI, read through the
// link's status request. False when port E has no network link.
struct ModemModule {
  std::string name;
  std::string revision;
  std::string imei;
};
bool ReadModemModule(ModemModule& out);
