/*
 * Adds one process-wide atomic offset to the host's UTC milliseconds, so threads read the board's
 * time while another sets it.
 */
#include "sim/board/BoardClock.h"

#include <atomic>

#include "platform/Clock.h"

namespace sim {
namespace {
std::atomic<int64_t> g_offsetMs{0};
}  // namespace

int64_t BoardUtcNowMs() { return platform::UtcNowMs() + g_offsetMs.load(std::memory_order_relaxed); }

void SetBoardClockOffsetMs(int64_t offsetMs) { g_offsetMs.store(offsetMs, std::memory_order_relaxed); }

}  // namespace sim
