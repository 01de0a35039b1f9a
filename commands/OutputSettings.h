// What the output settings commands (NME/NMO, RAW/RWO, KLP/ATO) share: the
// output period rule and the port-state column of their overviews.
#pragma once

// The output period rule: 0.05 (only at 20 Hz), 0.1 to 0.9 in tenths, or a
// whole number of seconds 1 to 999.
bool OutputPeriodAccepted(double period);

// The state of a port letter ("A".."K", "M", "U", "S", "R", "I1".."I9") as
// the overviews show it: the port's baud-rate code, or 1/0 for a medium,
// the session port, a Bluetooth link or a data-streaming client.
int OutputPortState(const char* letter);

// True when the USB volume exists and its medium is present.
bool UsbMediumPresent();
// True when the SD-card volume exists and its medium is present.
bool SdCardMediumPresent();

// True when the KELP differential output (group 26 instance 4) is on for
// some port.
bool IsAnyKelpDifferentialOutputOn();
