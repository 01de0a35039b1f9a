// The simulated board's clock: the host's UTC, moved by an offset that the
// recording-time option sets at start, so that the replay (and the time the
// board gives the receiver) runs at the recording's own time.
#pragma once

#include <cstdint>

namespace sim {

// The board's UTC now, in ms since 1970.
int64_t BoardUtcNowMs();
// Moves the board's clock by offsetMs from the host's (0: the host's time).
void SetBoardClockOffsetMs(int64_t offsetMs);

}  // namespace sim
