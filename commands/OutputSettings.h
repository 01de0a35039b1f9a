// What the output settings commands (NME/NMO, RAW/RWO, KLP/ATO) share: the
// output period rule and the port-state column of their overviews.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "config/ConfigKeys.h"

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

// True when correction output family `family` (0 RTCM 2, 1 RTCM 3, 2 CMR,
// 3 CMR+, 4 KELP, 5 DBN) is on for a port (elements 0..11 of group 26), or
// for a streaming output I1..I9 whose data streaming is on.
bool IsAnyOutputOn(uint32_t family);
// The KELP differential output (family 4).
bool IsAnyKelpDifferentialOutputOn();

// Appends one slot line of the RAW and KLP listings to block: "MEMx: " for
// M, S, U and R, "In:   " for a client digit (model type 2 only: on other
// models nothing is appended), "PRTx: " otherwise; then "%-3s " with ON or
// OFF for rows firstRow..rowEnd-1 of `enable`; then the BAUD column and CR LF.
void AppendListingLine(std::string& block, const cfg::Key<cfg::Text>& enable, uint32_t firstRow, uint32_t rowEnd,
                       uint32_t slot, char letter, uint32_t model);

// A port letter of the RAW and KLP settings and the model types that accept
// it (a bit per type 1..3); the row's index is its output slot.
struct OutputSlotLetter {
  char letter;
  uint32_t models;
};

// The output slot of a one-letter port, or of "I1".."I9" (model type 2 only:
// slot 10 + the client digit); noSlot when the model does not accept it.
// Model types other than 1..3 count as `otherModels` (a type bit, or 0).
uint32_t OutputSlotOfLetter(const char* letter, uint32_t model, std::span<const OutputSlotLetter> letters,
                            uint32_t otherModels, uint32_t noSlot);
