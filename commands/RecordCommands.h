// The recording commands: REC (recording on or off), MEM (recording memory),
// DRD (data recording duration).
#pragma once

// Enters the handlers into the keyword table.
void RegisterRecordCommands();
