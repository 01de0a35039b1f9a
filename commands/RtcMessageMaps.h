// The range test that command handlers apply to a parsed real argument, and
// the two maps between a differential correction message's numbers: its RTCM
// message number, its internal message index (shared with the differential
// tasks) and its row in the base message table (group `base_RTCMsg`), which
// is also the message's bit in the message-type lines of the listings.
//
// The maps are not inverses: the index map knows messages that have no row,
// and the RTCM 2 pairs 18/19 and 20/21 share one row each.
#pragma once

#include <cstdint>

#include "config/Value.h"

// The result of both maps for a message they do not know.
inline constexpr uint16_t kRtcUnknownMessage = 65535;
// The highest row of the base message table.
inline constexpr uint16_t kRtcLastRow = 42;

// 1 when the value is valid (status 0) and min <= v <= max, v being its
// 8-byte field read as a double; 0 otherwise, also for a value that is not a
// number. Both bounds are inclusive.
int IsInRange(const CGNSSValue& value, double min, double max);

// The RTCM message number of an internal message index; 65535 for an index
// no message has (0 to 4, 26 to 57, 95 and above).
uint16_t RtcIndexToMessageNumber(uint32_t index);

// The row of the base message table (0 to 42) of an RTCM message number;
// 0 gives 230 and 1000 gives 300; every other unknown number 65535.
uint16_t RtcMessageNumberToBit(int32_t number);
