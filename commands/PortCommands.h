// Keyword handlers of the serial ports and peripherals: PRT (speed and, on the
// handheld, port on/off), CTS (handshake), ECP (extension port power, model
// 2), BEEP (beeper) and AGB (GLONASS bias switch).
#pragma once

#include <cstdint>

#include "IO/command/KeywordTable.h"

// Reads the port's line settings from the store (its row of port settings) and
// hands them to its stream.
void ApplyPortSettings(uint8_t letter, uint32_t instance);

CommandStatus OnCommandPRT(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandCTS(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandECP(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandBEEP(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandAGB(CGNSSPortStream& port, CommandRecord& record);
