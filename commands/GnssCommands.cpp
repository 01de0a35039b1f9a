/*
 * Enters every GNSS, station and antenna keyword in the proprietary command class: a constant
 * table pairs each keyword with its handler, and RegisterGnssCommands walks it once in table
 * order.
 */
#include "commands/GnssCommands.h"

namespace {

struct Registration {
  const char* keyword;
  CommandHandler handler;
};

// One row per keyword, 32 in all; a keyword added here needs its handler declared in the header.
constexpr Registration kHandlers[] = {
    {"STI", OnCommandSTI}, {"SIT", OnCommandSIT}, {"SBA", OnCommandSBA}, {"SOM", OnCommandSOM},
    {"SNM", OnCommandSNM}, {"SVM", OnCommandSVM}, {"UTS", OnCommandUTS}, {"UNT", OnCommandUNT},
    {"UDP", OnCommandUDP}, {"ELM", OnCommandELM}, {"PEM", OnCommandPEM}, {"DYN", OnCommandDYN},
    {"PPS", OnCommandPPS}, {"PHE", OnCommandPHE}, {"POP", OnCommandPOP}, {"LCS", OnCommandLCS},
    {"PMU", OnCommandPMU}, {"GPS", OnCommandGPS}, {"GNS", OnCommandGNS}, {"GLO", OnCommandGLO},
    {"GAL", OnCommandGAL}, {"PGS", OnCommandPGS}, {"PGN", OnCommandPGN},
    {"OUT", OnCommandOUT}, {"MET", OnCommandMET}, {"TLT", OnCommandTLT}, {"XDR", OnCommandXDR},
    {"ANR", OnCommandANR}, {"ANT", OnCommandANT}, {"ANH", OnCommandANH}, {"ANP", OnCommandANP},
    {"RCP", OnCommandRCP},
};

}  // namespace

void RegisterGnssCommands() {
  for (const Registration& row : kHandlers) RegisterCommandHandler(kCommandClassProprietary, row.keyword, row.handler);
}
