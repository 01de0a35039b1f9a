// "$ZUDO,DEBUG", the maintenance sentence: its dispatcher and the diagnostic
// forms it runs. Each form handler takes the asking port, the record and the
// values its format parsed (slot 0 is the form's first word).
#pragma once

#include "IO/command/KeywordTable.h"
#include "config/Value.h"

CommandStatus OnZudoDEBUG(CGNSSPortStream& port, CommandRecord& record);

namespace debug {

using Values = const CGNSSValue*;

// Board control lines: set (RESET, BOOT, WAKEUP with LOW/HIGH, POWER with
// ON/OFF) and read back.
CommandStatus BoardLine(CGNSSPortStream& port, const CommandRecord& record, Values v);
CommandStatus BoardLineQuery(CGNSSPortStream& port, const CommandRecord& record, Values v);
// CONFIG,DEL: both configuration slots removed, then the reboot without save.
CommandStatus Config(CGNSSPortStream& port, const CommandRecord& record, Values v);
// The two board tests of the supervision (at most one on) and their periods.
CommandStatus CpdResetTest(CGNSSPortStream& port, const CommandRecord& record, Values v);
CommandStatus BoardIniTest(CGNSSPortStream& port, const CommandRecord& record, Values v);
CommandStatus ModemIpOptionRead(CGNSSPortStream& port, const CommandRecord& record, Values v);
CommandStatus ModemIpOptionWrite(CGNSSPortStream& port, const CommandRecord& record, Values v);
CommandStatus ModemLevel(CGNSSPortStream& port, const CommandRecord& record, Values v);
CommandStatus ModemStatus(CGNSSPortStream& port, const CommandRecord& record, Values v);
// The alarm history: listed, cleared, or its logging set per alarm.
CommandStatus AlarmLog(CGNSSPortStream& port, const CommandRecord& record, Values v);
CommandStatus RadioTable(CGNSSPortStream& port, const CommandRecord& record, Values v);
// ETH: the Ethernet status line; ETH,INIT restarts the interface.
CommandStatus Ethernet(CGNSSPortStream& port, const CommandRecord& record, Values v);
CommandStatus ObiTest(CGNSSPortStream& port, const CommandRecord& record, Values v);
CommandStatus ObiTestQuery(CGNSSPortStream& port, const CommandRecord& record, Values v);
CommandStatus Time(CGNSSPortStream& port, const CommandRecord& record, Values v);
// UPDATE: the memory check of volume record 1 (number 0) or 2 (number 2).
CommandStatus Update(CGNSSPortStream& port, const CommandRecord& record, Values v);
CommandStatus PartNumber(CGNSSPortStream& port, const CommandRecord& record, Values v);
CommandStatus PartNumberQuery(CGNSSPortStream& port, const CommandRecord& record, Values v);
CommandStatus GpioWrite(CGNSSPortStream& port, const CommandRecord& record, Values v);
CommandStatus GpioRead(CGNSSPortStream& port, const CommandRecord& record, Values v);

}  // namespace debug
