// The receiver's current GNSS week, against which the RTCM 3 decoders resolve
// week numbers that the wire carries modulo 1024.
#pragma once

#include <cstdint>

// The GPS week of the receiver's current GNSS time.
uint32_t Rtcm3CurrentGpsWeek();
