// The ring and record-file commands: RFT (record file type: the D file
// beside the raw file), RFM (ring-file memory: the storage check removes the
// oldest files) and RFB (ring-file buffer: ring recording and its period).
#pragma once

// Enters the handlers into the keyword table.
void RegisterRingCommands();
