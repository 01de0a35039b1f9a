/*
 * Registers the receiver's keyword handlers. A constant table pairs each keyword with its command
 * class, its handler and an optional work-start hook. RegisterReceiverCommands walks that table in
 * array order, then calls the register functions of the other command groups. Most rows use the
 * proprietary class; IDENT and DEBUG are the maintenance-class rows.
 */
#include "commands/ReceiverCommands.h"

#include "IO/command/CommandRecord.h"
#include "commands/DebugCommands.h"
#include "commands/GnssCommands.h"
#include "commands/ParListing.h"
#include "commands/PortCommands.h"
#include "commands/ResetCommands.h"
#include "commands/RadioCommands.h"
#include "commands/WorkStarts.h"

namespace {

// One registration row. `starts` defaults to null, so a row written with three values registers no
// work-start hook.
struct ReceiverRegistration {
  int32_t commandClass;
  const char* keyword;
  CommandHandler handler;
  CommandWorkStart starts = nullptr;
};

// Seven rows name their own hook from workstarts: DEBUG, PWR, HDB, INI, ECP, CAN and PAR. RST uses
// StartsWorkAlways, and every other row leaves the hook null.
constexpr ReceiverRegistration kReceiverHandlers[] = {
    {kCommandClassProprietary, "RID", OnCommandRID},
    {kCommandClassProprietary, "VERSION", OnCommandVERSION},
    {kCommandClassProprietary, "WARN", OnCommandWARN},
    {kCommandClassProprietary, "WAK", OnCommandWAK},
    {kCommandClassMaintenance, "IDENT", OnZudoIDENT},
    {kCommandClassMaintenance, "DEBUG", OnZudoDEBUG, workstarts::DEBUG},
    {kCommandClassProprietary, "PWR", OnCommandPWR, workstarts::PWR},
    {kCommandClassProprietary, "HDB", OnCommandHDB, workstarts::HDB},
    {kCommandClassProprietary, "LOG", OnCommandLOG},
    {kCommandClassProprietary, "LTZ", OnCommandLTZ},
    {kCommandClassProprietary, "CFG", OnCommandCFG},
    {kCommandClassProprietary, "OCC", OnCommandOCC},
    {kCommandClassProprietary, "OBI", OnCommandOBI},
    {kCommandClassProprietary, "RST", OnCommandRST, StartsWorkAlways},
    {kCommandClassProprietary, "INI", OnCommandINI, workstarts::INI},
    {kCommandClassProprietary, "PRT", OnCommandPRT},
    {kCommandClassProprietary, "CTS", OnCommandCTS},
    {kCommandClassProprietary, "BTH", OnCommandBTH},
    {kCommandClassProprietary, "ECP", OnCommandECP, workstarts::ECP},
    {kCommandClassProprietary, "CAN", OnCommandCAN, workstarts::CAN},
    {kCommandClassProprietary, "BRD", OnCommandBRD},
    {kCommandClassProprietary, "SPY", OnCommandSPY},
    {kCommandClassProprietary, "DSY", OnCommandDSY},
    {kCommandClassProprietary, "BEEP", OnCommandBEEP},
    {kCommandClassProprietary, "AGB", OnCommandAGB},
    {kCommandClassProprietary, "PAR", OnCommandPAR, workstarts::PAR},
};

}  // namespace

void RegisterReceiverCommands() {
  // Each row is passed to RegisterCommandHandler with its given hook or with null. The group
  // functions that follow add the NMEA, raw, KELP, base output, RTC, base position, radio and GNSS
  // keywords.
  for (const ReceiverRegistration& row : kReceiverHandlers) RegisterCommandHandler(row.commandClass, row.keyword, row.handler, row.starts);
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
