// The NRC command: the NMEA record file on a storage volume.
#pragma once

// Enters the handler into the keyword table.
void RegisterNrcCommand();
