// RDP: the radio modems' type, parameters, channel table and power.
#pragma once

#include <cstdint>

#include "IO/command/KeywordTable.h"
#include "config/Value.h"

class CGNSSStream;

CommandStatus OnCommandRDP(CGNSSPortStream& port, CommandRecord& record);

// The parameter reply and the channel-table reply of the radio on port
// `letter`, sent to `asking`: 55, or 6. The radio drivers call them (through
// SetRadioReplies) when a read for a waiting port ends.
CommandStatus RdpParReply(CGNSSStream& asking, uint8_t letter);
CommandStatus RdpChannelTableReply(CGNSSStream& asking, uint8_t letter);

// A radio modem's "$GPMSK" report (the standard NMEA row MSK): 6 for an
// unparsable sentence, else 0 after ApplyRadioMsk.
CommandStatus OnNmeaMSK(CGNSSPortStream& port, CommandRecord& record);
// Hands the report to the port's radio driver while the port awaits one:
// its frequency (kHz) and bit rate, then event 1 (accepted) or 4 (a value
// out of range, a mode letter other than A or M). Nothing without a report
// awaited.
CommandStatus ApplyRadioMsk(CGNSSStream& port, const CGNSSValue& frequency, const CGNSSValue& mode1,
                            const CGNSSValue& bitRate, const CGNSSValue& mode2);

// Enters RDP and MSK in the keyword tables and hands the replies to the drivers.
void RegisterRadioCommands();
