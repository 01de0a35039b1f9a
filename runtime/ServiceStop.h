// The service's stop, and the waits for room that give way to it.
//
// A writer that must lose nothing waits for room: a correction on its way
// to the GNSS board (mailboxes 9 and 12, the board's line), an answer for a
// port's line. Those waits last while the service runs. Once it stops (a
// power-off, a reboot, a quit), nobody is to take what they wait to hand
// on: they give up at once, so that the stop's tasks end by themselves and
// the board's line is free for the stop's own last commands. The task that
// runs the stop keeps its waits: its sentences to the board still wait for
// room, and for a board that reads slowly, within their own time-out.
#pragma once

#include <cstdint>
#include <functional>

namespace runtime {

// Begins the stop: the calling thread runs it, unless a stop was begun
// already (then nothing changes). Wakes every wait that gives way to it:
// those for room in a registered mailbox and those of the wakers added.
void BeginServiceStop();
// Whether the stop has begun.
bool ServiceStopping();
// Whether the calling thread runs the stop.
bool RunsServiceStop();
// Whether a wait of the calling thread gives way now: the stop has begun and
// this thread does not run it.
bool WaitGivesWayToStop();
// Sleeps for ms service milliseconds, or until the stop begins (not at all
// once it has): for a pause that only lets a device settle, which nobody
// needs once the service stops. Answers whether the pause ran whole.
bool PauseUnlessStopping(uint32_t ms);
// Forgets the stop (a new run of the kernel: InitKernel).
void ResetServiceStop();

// Runs `wake` once when the stop begins (at once when it has begun), until
// the waker is removed; for a wait that no mailbox wakes (a line's writer
// waiting for its reader). Removal waits for a wake under way.
class cStopWaker {
 public:
  explicit cStopWaker(std::function<void()> wake);
  ~cStopWaker();
  cStopWaker(const cStopWaker&) = delete;
  cStopWaker& operator=(const cStopWaker&) = delete;

 private:
  uint64_t m_id;
};

}  // namespace runtime
