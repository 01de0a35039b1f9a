// The recording commands: REC (recording on or off), MEM (recording memory),
// DRD (data recording duration) and FIL,CUR (the file being recorded).
#pragma once

// Enters the handlers into the keyword table.
void RegisterRecordCommands();
