// DRI: the recording interval, copied into the output rates of the raw and
// KELP messages on the recording ports.
#pragma once

// Enters the handler into the keyword table.
void RegisterRecordIntervalCommand();
