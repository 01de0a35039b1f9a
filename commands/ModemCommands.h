// Keyword handlers of the GSM modem of port E and of port A's line type:
// MDM (modem settings, power, initialisation, dialling and state), MWD
// (modem watchdog) and MDP (RS-232 or RS-422 on port A). The actions are
// requests to the Gsm task (mailbox 22) in its form: param the link's
// letter 'E', aux the asking port.
#pragma once

#include "IO/command/KeywordTable.h"

void RegisterModemCommands();

CommandStatus OnCommandMDM(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandMWD(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandMDP(CGNSSPortStream& port, CommandRecord& record);
