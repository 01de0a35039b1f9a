#include "commands/ReceiverCommands.h"

#include "IO/command/CommandRecord.h"
#include "commands/DebugCommands.h"
#include "commands/GnssCommands.h"
#include "commands/ParListing.h"
#include "commands/PortCommands.h"
#include "commands/ResetCommands.h"
#include "commands/RadioCommands.h"

namespace {

struct ReceiverRegistration {
  int32_t commandClass;
  const char* keyword;
  CommandHandler handler;
};

constexpr ReceiverRegistration kReceiverHandlers[] = {
    {kCommandClassProprietary, "RID", OnCommandRID},
    {kCommandClassProprietary, "VERSION", OnCommandVERSION},
    {kCommandClassProprietary, "WARN", OnCommandWARN},
    {kCommandClassProprietary, "WAK", OnCommandWAK},
    {kCommandClassMaintenance, "IDENT", OnZudoIDENT},
    {kCommandClassMaintenance, "DEBUG", OnZudoDEBUG},
    {kCommandClassProprietary, "PWR", OnCommandPWR},
    {kCommandClassProprietary, "HDB", OnCommandHDB},
    {kCommandClassProprietary, "LOG", OnCommandLOG},
    {kCommandClassProprietary, "LTZ", OnCommandLTZ},
    {kCommandClassProprietary, "CFG", OnCommandCFG},
    {kCommandClassProprietary, "OCC", OnCommandOCC},
    {kCommandClassProprietary, "OBI", OnCommandOBI},
    {kCommandClassProprietary, "RST", OnCommandRST},
    {kCommandClassProprietary, "INI", OnCommandINI},
    {kCommandClassProprietary, "PRT", OnCommandPRT},
    {kCommandClassProprietary, "CTS", OnCommandCTS},
    {kCommandClassProprietary, "BTH", OnCommandBTH},
    {kCommandClassProprietary, "ECP", OnCommandECP},
    {kCommandClassProprietary, "CAN", OnCommandCAN},
    {kCommandClassProprietary, "BRD", OnCommandBRD},
    {kCommandClassProprietary, "SPY", OnCommandSPY},
    {kCommandClassProprietary, "DSY", OnCommandDSY},
    {kCommandClassProprietary, "BEEP", OnCommandBEEP},
    {kCommandClassProprietary, "AGB", OnCommandAGB},
    {kCommandClassProprietary, "PAR", OnCommandPAR},
};

}  // namespace

void RegisterReceiverCommands() {
  for (const ReceiverRegistration& row : kReceiverHandlers) RegisterCommandHandler(row.commandClass, row.keyword, row.handler);
  RegisterNmeaOutputCommands();
  RegisterNmeaInputCommands();
  RegisterRawOutputCommands();
  RegisterKelpOutputCommands();
  RegisterBaseOutputCommands();
  RegisterRtcCommand();
  RegisterBasePositionCommands();
  RegisterRadioCommands();
  RegisterGnssCommands();
}
