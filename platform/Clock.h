// The one clock of the service.
//
// Every kernel wait, sleep, timer, tick count and the system time come from
// here. The clock runs at real speed from the host's monotonic clock, but a
// test can shift it (ClockAdvance) and speed it up (ClockSetSpeed), so that a
// 20 s supervision period or a 60 s wait takes milliseconds. Setting the
// "system time" moves this clock only, never the host's.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// Milliseconds since the clock started, on the service's time line (never
// goes back; shifted by ClockAdvance, scaled by the speed factor).
int64_t MonotonicMs();

// The 32-bit wrapping millisecond tick count (GetTickCount).
uint32_t TickCount();

// Milliseconds since 1970-01-01 00:00:00 UTC on the service's time line.
int64_t UtcNowMs();

// Sets the service's UTC time; the host's clock is left alone.
void SetUtcNowMs(int64_t utcMs);

// The time zone: minutes to add to UTC to get local time (UTC+2 gives 120).
int32_t TimeZoneOffsetMinutes();
void SetTimeZoneOffsetMinutes(int32_t minutes);

// ---- test controls ----------------------------------------------------
// Moves the service's time line forward (or back) by ms; the tick count and
// UTC move with it. Waits in progress keep their real deadlines.
void ClockAdvance(int64_t ms);

// Makes service time run `factor` times faster than real time (1.0 is real
// time). Timed waits started afterwards last timeout/factor real time.
void ClockSetSpeed(double factor);
double ClockSpeed();

// Restores real speed, host UTC and time zone 0; the time line keeps its
// position, so it never goes back.
void ClockReset();

// Real (host) duration that a service-time span of ms takes at the current speed.
std::chrono::nanoseconds RealDuration(uint32_t ms);

// The absolute host deadline of a wait of ms service milliseconds from now.
std::chrono::steady_clock::time_point RealDeadline(uint32_t ms);

// The time-out of a poll() that ends at the host `deadline`: the real
// milliseconds left, rounded up (a poll never wakes before the deadline), 0
// once it has passed.
int PollTimeoutMs(std::chrono::steady_clock::time_point deadline);

// Sleeps for ms service milliseconds.
void SleepMs(uint32_t ms);

}  // namespace platform
