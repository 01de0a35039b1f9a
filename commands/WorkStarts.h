// What each command starts, for the interpreter's refusal once the receiver
// stops (IO/command/KeywordTable.h, CommandWorkStart).
//
// Every keyword whose lines can start work registers one of these with its
// handler: a link (a connect, a source table), a dial or the modem, a
// recording or a script, the board's or a radio's operation, a power switch
// that would outlast the power-off, a reboot. Each answers -1 for a line that
// starts nothing (a setting, a query of stored values, a switch-off), else
// how many of its first fields name the work in the refusal's log line.
#pragma once

#include "IO/command/CommandRecord.h"

namespace workstarts {

int NTR(const CommandRecord& record);   // NTR,MTP and NTR,LOD; the source table NTR,TBL
int DIP(const CommandRecord& record);   // DIP,ON
int DDN(const CommandRecord& record);   // DDN,SET: the dynamic DNS polls
int ETH(const CommandRecord& record);   // ETH,ON
int MDM(const CommandRecord& record);   // MDM,ON, MDM,INI, MDM,RST, MDM,DAL,1
int REC(const CommandRecord& record);   // REC,Y and REC,R
int ATL(const CommandRecord& record);   // ATL,ON and ATL,AUT: the diagnostic recording
int NRC(const CommandRecord& record);   // NRC,ON
int CMD(const CommandRecord& record);   // CMD,LOD: a script
int PWR(const CommandRecord& record);   // PWR,SLP: a wake-up later
int HDB(const CommandRecord& record);   // HDB,ON
int ECP(const CommandRecord& record);   // ECP,ON
int CAN(const CommandRecord& record);   // CAN,ON (powers the extension ports too)
int RDP(const CommandRecord& record);   // RDP,ON, RDP,TYP other than NONE, RDP,CMD
int INI(const CommandRecord& record);   // every INI: a reset and a reboot
int PAR(const CommandRecord& record);   // PAR,LOD: a reboot on the loaded settings
int DEBUG(const CommandRecord& record);  // the $ZUDO,DEBUG forms that start work
// RST: StartsWorkAlways (IO/command/KeywordTable.h).

}  // namespace workstarts
