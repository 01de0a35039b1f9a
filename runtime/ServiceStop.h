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
#include <memory>

namespace runtime {

class cWaitScope;

// Begins the stop: the calling thread runs it, unless a stop was begun
// already (then nothing changes) or announced (then the calling thread
// takes it over and runs it). Wakes every wait that gives way to it: those
// for room in a registered mailbox, those of the wakers added and every wait
// of runtime/Wait.h; every work's asker gets its cancel answer.
void BeginServiceStop();
// Announces the stop that a power-off or reboot just decided, before the
// thread that runs it begins it: every work ends and every wait gives way
// from now on (all of them: no thread runs the stop yet), as at the stop's
// begin, so that nothing the ACKed command ended goes on meanwhile. The
// thread that then calls BeginServiceStop runs the stop and keeps its waits.
void AnnounceServiceStop();
// Whether the stop has begun.
bool ServiceStopping();
// Whether the calling thread runs the stop.
bool RunsServiceStop();
// Whether a wait of the calling thread gives way now: the stop has begun and
// this thread does not run it.
bool WaitGivesWayToStop();
// Sleeps for ms service milliseconds, or until the stop begins (not at all
// once it has): for a pause that only lets a device settle, which nobody
// needs once the service stops (on every thread, the stop's own too).
// Answers whether the pause ran whole.
bool PauseUnlessStopping(uint32_t ms);
// Forgets the stop (a new run of the kernel: InitKernel).
void ResetServiceStop();

// Runs `wake` when the stop begins (at once when it has begun), until the
// waker is removed; for a wait that no mailbox wakes (a line's writer
// waiting for its reader). Removal waits for a wake under way. A wait
// registered with the one wait's scope (runtime/Wait.h) for the stop alone.
class cStopWaker {
 public:
  explicit cStopWaker(std::function<void()> wake);
  ~cStopWaker();
  cStopWaker(const cStopWaker&) = delete;
  cStopWaker& operator=(const cStopWaker&) = delete;

 private:
  std::unique_ptr<cWaitScope> m_scope;
};

}  // namespace runtime
