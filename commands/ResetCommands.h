// Keyword handlers RST and INI: the factory reset with the service running
// and the board initialisation (on models 1 and 2 followed by a receiver
// reboot), with the two routines that close the network links and switch the
// modem off first. Each runs on the read task of the asking port and blocks
// it for the whole sequence (up to about two minutes).
#pragma once

#include <cstdint>
#include <mutex>

#include "IO/command/KeywordTable.h"

class cTask;
namespace runtime {
class cWork;
}

CommandStatus OnCommandRST(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandINI(CGNSSPortStream& port, CommandRecord& record);
// INI with its parsed value: 6 above 3 and for 3 on the handheld.
CommandStatus IniExecute(CGNSSPortStream& port, uint32_t value);

// Closes the network link of the port through the Gsm task and waits for its
// answer (events 2 and 3 of `task`, at most 60 s, unless `work` ends).
void CloseStreamConnection(cTask* task, uint8_t letter, const runtime::cWork& work);
// Closes the links of 'E', 'P' and 'Q', then switches the modem off through
// the Gsm task and waits for event 4 (at most 60 s); not on the handheld.
// Nothing more is asked, nor waited for, once `work` has ended.
void ModemSwitchOffAndWait(cTask* task, const runtime::cWork& work);

// Held while the power-off stores its "OFF": a factory reset of the store
// under way has happened before, or happens no more (the power-off has
// ended it).
std::unique_lock<std::mutex> HoldStoreReset();
