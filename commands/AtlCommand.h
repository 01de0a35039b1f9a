// The ATL command: the board's internal logging (diagnostic data recording)
// into an ATL file of the recording port (record/AtlRecording.h).
#pragma once

// Enters the handler into the keyword table.
void RegisterAtlCommand();
