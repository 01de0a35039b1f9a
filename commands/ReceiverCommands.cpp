#include "commands/ReceiverCommands.h"

#include "IO/command/CommandRecord.h"
#include "commands/RadioCommands.h"

namespace {

struct Registration {
  int32_t commandClass;
  const char* keyword;
  CommandHandler handler;
};

constexpr Registration kHandlers[] = {
    {kCommandClassProprietary, "RID", OnCommandRID},
    {kCommandClassProprietary, "VERSION", OnCommandVERSION},
    {kCommandClassProprietary, "WARN", OnCommandWARN},
    {kCommandClassProprietary, "WAK", OnCommandWAK},
    {kCommandClassMaintenance, "IDENT", OnZudoIDENT},
    {kCommandClassProprietary, "PWR", OnCommandPWR},
    {kCommandClassProprietary, "HDB", OnCommandHDB},
    {kCommandClassProprietary, "LOG", OnCommandLOG},
    {kCommandClassProprietary, "LTZ", OnCommandLTZ},
};

}  // namespace

void RegisterReceiverCommands() {
  for (const Registration& row : kHandlers) RegisterCommandHandler(row.commandClass, row.keyword, row.handler);
  RegisterRadioCommands();
}
