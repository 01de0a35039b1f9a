/*
 * Keeps one service time line under a mutex, anchored to the host's steady clock, and derives from
 * it the monotonic milliseconds, the 32-bit tick count and UTC, which is stored only as an offset
 * from that line. Advancing moves the anchor's service time, and changing the speed re-anchors
 * first, so the line stays continuous. Durations and deadlines for real waits divide service
 * milliseconds by the current speed.
 */
#include "platform/Clock.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace platform {
namespace {

using Steady = std::chrono::steady_clock;

// The service time line is anchored to the host's steady clock:
//   service_ms = anchorServiceMs + (steady_now - anchorSteady) * speed
// Changing the speed re-anchors, so the time line never jumps.
struct ClockState {
  // Guards every field below; each accessor holds it for its whole read or update.
  std::mutex lock;
  Steady::time_point anchorSteady = Steady::now();
  double anchorServiceMs = 0.0;
  double speed = 1.0;
  int64_t utcMinusMonotonic = 0;  // UTC ms = monotonic ms + this
  int32_t zoneMinutes = 0;

  // The time line reads 0 at construction, so this offset makes UTC equal the host's UTC at that
  // moment.
  ClockState() { utcMinusMonotonic = HostUtcMs(); }

  static int64_t HostUtcMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }

  // Caller holds the lock. Example: anchor at 1000 ms, 500 ms of real time since, speed 4, gives
  // 1000 + 500 * 4 = 3000 ms.
  double ServiceMsLocked(Steady::time_point now) const {
    const double realMs = std::chrono::duration<double, std::milli>(now - anchorSteady).count();
    return anchorServiceMs + realMs * speed;
  }
};

ClockState& State() {
  // Built on first use, so the service time line starts at 0 on the first call of any clock
  // function.
  static ClockState state;
  return state;
}

}  // namespace

int64_t MonotonicMs() {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return static_cast<int64_t>(s.ServiceMsLocked(Steady::now()));
}

// Keeps the low 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days.
uint32_t TickCount() { return static_cast<uint32_t>(static_cast<uint64_t>(MonotonicMs())); }

int64_t UtcNowMs() {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return static_cast<int64_t>(s.ServiceMsLocked(Steady::now())) + s.utcMinusMonotonic;
}

void SetUtcNowMs(int64_t utcMs) {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // Only the offset changes, so UtcNowMs returns utcMs now and then runs with the service line, at
  // its speed.
  s.utcMinusMonotonic = utcMs - static_cast<int64_t>(s.ServiceMsLocked(Steady::now()));
}

int32_t TimeZoneOffsetMinutes() {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.zoneMinutes;
}

void SetTimeZoneOffsetMinutes(int32_t minutes) {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.zoneMinutes = minutes;
}

void ClockAdvance(int64_t ms) {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // The UTC offset is left alone, so UTC moves by the same ms as the monotonic time.
  s.anchorServiceMs += static_cast<double>(ms);
}

void ClockSetSpeed(double factor) {
  // Rejects zero, negative and NaN factors, since NaN fails the comparison; RealDuration relies on
  // the speed staying above 0.
  if (!(factor > 0.0)) return;
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  const Steady::time_point now = Steady::now();
  // Re-anchoring at the current service time before the new speed applies keeps the line
  // continuous: at 3000 ms and speed 4, switching to 1 continues from 3000 ms.
  s.anchorServiceMs = s.ServiceMsLocked(now);
  s.anchorSteady = now;
  s.speed = factor;
}

double ClockSpeed() {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.speed;
}

void ClockReset() {
  ClockState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  const Steady::time_point now = Steady::now();
  s.anchorServiceMs = s.ServiceMsLocked(now);
  s.anchorSteady = now;
  s.speed = 1.0;
  // The time line has moved on (advanced, sped up): UTC is the host's again.
  s.utcMinusMonotonic = ClockState::HostUtcMs() - static_cast<int64_t>(s.anchorServiceMs);
  s.zoneMinutes = 0;
}

std::chrono::nanoseconds RealDuration(uint32_t ms) {
  const double speed = ClockSpeed();
  // Example: 60000 service ms at speed 1000 gives 60,000,000 ns, that is 60 ms of real time.
  return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(ms) * 1.0e6 / speed));
}

Steady::time_point RealDeadline(uint32_t ms) { return Steady::now() + RealDuration(ms); }

int PollTimeoutMs(Steady::time_point deadline) {
  const auto left = deadline - Steady::now();
  if (left <= Steady::duration::zero()) return 0;
  // Rounding up keeps a poll from waking before the deadline; the clamp fits the int time-out of
  // poll().
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<int64_t>(ms, 0x7FFFFFFF));
}

// The real length is fixed at the start, so a speed change during the sleep does not shorten it.
void SleepMs(uint32_t ms) { std::this_thread::sleep_for(RealDuration(ms)); }

}  // namespace platform
