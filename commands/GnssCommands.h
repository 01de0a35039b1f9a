// Keyword handlers of the GNSS engine, the station and the antenna: the
// receiver settings (ZDA set form, STI, SIT, SBA, SOM, SNM, SVM, UTS, UNT,
// UDP), the constellations and signals (GPS, GNS, GLO, GAL, PGS, PGN), the
// engine settings (ELM, PEM, DYN, PPS, PHE, POP, PMU, LCS) and the external
// sensors (OUT, MET, TLT and the XDR query); the antenna (ANR, ANT, ANH,
// ANP) and the receiver code biases (RCP). Each runs on the read task of
// the asking port and answers there;
// settings go to the configuration store, and the ones the board must learn
// at once are written to port 'G' without waiting for its answer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "IO/command/KeywordTable.h"

class CGNSSTime;
struct CGNSSAntennaRecord;
struct CGNSSReceiverRecord;

// Enters the handlers in the keyword tables (RegisterReceiverCommands does).
void RegisterGnssCommands();

// ZDA's set form: the user's date and time (the query form is the on-demand
// sentence, which hands the set form over to this).
CommandStatus OnZdaSet(CGNSSPortStream& port, CommandRecord& record);
// The board's date and time sentence "$PQRVS,ZDA,hhmmss.ss,dd,mm,yyyy" (no
// line end) for a GNSS time, in UTC; the snprintf count.
int FormatBoardDateTime(const CGNSSTime& time, char* out, size_t size);

CommandStatus OnCommandSTI(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandSIT(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandSBA(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandSOM(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandSNM(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandSVM(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandUTS(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandUNT(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandUDP(CGNSSPortStream& port, CommandRecord& record);

CommandStatus OnCommandELM(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandPEM(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandDYN(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandPPS(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandPHE(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandPOP(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandLCS(CGNSSPortStream& port, CommandRecord& record);
// PMU is a reply of the power unit; it is applied only on that unit's port.
CommandStatus OnCommandPMU(CGNSSPortStream& port, CommandRecord& record);

CommandStatus OnCommandGPS(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandGNS(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandGLO(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandGAL(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandPGS(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandPGN(CGNSSPortStream& port, CommandRecord& record);

CommandStatus OnCommandOUT(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandMET(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandTLT(CGNSSPortStream& port, CommandRecord& record);
// XDR's query form: one reading of every sensor in use for the asking port.
CommandStatus OnCommandXDR(CGNSSPortStream& port, CommandRecord& record);

CommandStatus OnCommandANR(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandANT(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandANH(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandANP(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandRCP(CGNSSPortStream& port, CommandRecord& record);

// The user-antenna forms of ANP (PCO, ED1, ED2): checks the set record and
// fills the table values, the SetUserAntenna selector and the board sentence
// (no line end); 0, or 6 for a form that is not one of them or is refused.
CommandStatus PrepareUserAntenna(const CommandRecord& record, CGNSSAntennaRecord& values, uint32_t& selector,
                                 char* sentence, size_t size);
// The same for RCP's GB1 and GB2.
CommandStatus PrepareUserReceiver(const CommandRecord& record, CGNSSReceiverRecord& values, uint32_t& selector,
                                  char* sentence, size_t size);
// The antenna listing (ANP query without argument), pausing `pauseMs` after
// each line of names: 0, or 6 when a write failed.
CommandStatus SendAntennaListing(CGNSSPortStream& port, uint32_t pauseMs);
