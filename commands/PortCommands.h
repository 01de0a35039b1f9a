// Keyword handlers of the serial ports and peripherals: PRT (speed and, on the
// handheld, port on/off), CTS (handshake), BTH (Bluetooth PIN, address, name
// and port), ECP (extension port power, model 2), CAN (CAN controller, model
// 2), BRD (bridge of a network input port to a serial port), BEEP (beeper)
// and AGB (GLONASS bias switch); and the port taps SPY and DSY.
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
CommandStatus OnCommandBTH(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandCAN(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandBRD(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandSPY(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandDSY(CGNSSPortStream& port, CommandRecord& record);
