// Keyword handlers of the receiver's identity, alarms, power, log, time zone,
// tracking preset and occupations: RID, VERSION, WARN, WAK, "$ZUDO,IDENT",
// PWR, HDB, LOG, LTZ, CFG, OCC and OBI. Each runs on the read task of the
// asking port and answers there.
#pragma once

#include "config/Value.h"

#include <cstdint>

#include "IO/command/KeywordTable.h"

// Enters the handlers in the keyword tables; call before the ports open.
void RegisterReceiverCommands();

// The NMEA output settings NME, NMO, NPT and PTT and the on-demand sentence
// queries whose sentences are built (RegisterReceiverCommands enters them).
void RegisterNmeaOutputCommands();

// The received standard NMEA sentences with a handler of their own ("$GPALM").
void RegisterNmeaInputCommands();
CommandStatus OnCommandNME(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandNMO(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandNPT(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandPTT(CGNSSPortStream& port, CommandRecord& record);

// The raw output settings RAW and RWO (RegisterReceiverCommands enters them).
void RegisterRawOutputCommands();
// The KELP output settings KLP, ATO and RNX (RegisterReceiverCommands enters them).
void RegisterKelpOutputCommands();
// The base output commands BAS, BDS, CMR, DBN, MSM, ATD and REF, the RTC
// command, and the base position commands POS, KPI, CPD and CP2
// (RegisterReceiverCommands enters them).
void RegisterBaseOutputCommands();
void RegisterRtcCommand();
void RegisterBasePositionCommands();

CommandStatus OnCommandRID(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandVERSION(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandWARN(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandWAK(CGNSSPortStream& port, CommandRecord& record);
class CGNSSStream;
CommandStatus OnZudoIDENT(CGNSSPortStream& port, CommandRecord& record);
// A radio's identification answer: taken by the port's radio driver while
// it waits for one (the KVL radio), which it ends with event 1 or 4.
CommandStatus ZudoIdentApply(CGNSSStream& port, const CGNSSValue& number1, const CGNSSValue& number2,
                             const char* model, const char* region);
CommandStatus OnCommandPWR(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandHDB(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandLOG(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandLTZ(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandCFG(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandOCC(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandOBI(CGNSSPortStream& port, CommandRecord& record);

// The delay of a sleep request in seconds: the duration form (second number
// absent: HHMM, 5 minutes to 95 h 59) or the day-and-time form (day of year
// 1..366 and HHMM of that day, counted from `now`); -1 when refused.
struct CGNSSSleepNow {
  int dayOfYear = 1;  // today, 1-based
  int year = 2026;
  int secondsOfDay = 0;
};
int64_t SleepDelaySeconds(uint32_t first, const uint32_t* second, const CGNSSSleepNow& now);
