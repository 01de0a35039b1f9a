// RDP: the radio modems' type, parameters, channel table and power.
#pragma once

#include <cstdint>

#include "IO/command/KeywordTable.h"

class CGNSSStream;

CommandStatus OnCommandRDP(CGNSSPortStream& port, CommandRecord& record);

// The parameter reply and the channel-table reply of the radio on port
// `letter`, sent to `asking`: 55, or 6. The radio drivers call them (through
// SetRadioReplies) when a read for a waiting port ends.
CommandStatus RdpParReply(CGNSSStream& asking, uint8_t letter);
CommandStatus RdpChannelTableReply(CGNSSStream& asking, uint8_t letter);

// Enters RDP in the keyword table and hands the replies to the drivers.
void RegisterRadioCommands();
