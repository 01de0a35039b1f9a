// The host's scheduling of a thread, which the task priorities map onto: its
// time slice in the normal class (sched_setattr(2)), or the real-time class on
// the output path's processor (sched_setscheduler(2), sched_setaffinity(2)).
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace platform {

// How a thread stands on the output path, the tasks that carry an epoch from
// the board's line to the ports (Thread::SetHostPath).
enum class HostPath : uint8_t {
  kNone,  // not on it
  kTask,    // takes epochs, or their blocks, from the board's line to a port's device
  kBehind,  // works for the path, on its processor, only while no path task is ready
};

// Asks the host to run thread `hostId` (0: the calling thread) in the normal
// class with a slice of `sliceNs` (0: the host's default), keeping its nice
// value. False when the host refuses (an old kernel, a sandbox); the thread's
// scheduling is then unchanged.
bool SetHostSlice(pid_t hostId, uint64_t sliceNs);

// The calling thread's slice in the normal class; 0 for the host's default,
// another class, or a host that does not report it.
uint64_t HostSliceNs();

// Asks the host to run thread `hostId` (0: the calling thread) in its
// real-time class (first in, first out, at `rtPriority`, 1..99) on the one
// processor that the output path shares (HostPathCpu). Threads and processes
// it creates start in the normal class. False when the host refuses the
// class (no privilege): the thread's scheduling is then unchanged. Where only
// the processor is refused, the class stays.
bool SetHostRealTime(pid_t hostId, int rtPriority);
// The processor the output path shares: one of those the process started
// with (-1: none known).
int HostPathCpu();
// Gives thread `hostId` (0: the calling thread) every processor the process
// started with again, once a path thread has been given its one processor.
void LeaveHostPathCpu(pid_t hostId);
// The calling thread's real-time priority; 0 in the normal class.
int HostRealTimePriorityNow();
// Puts thread `hostId` (0: the calling thread) on the output path's processor
// in the normal class, so that it runs there only while no path thread is
// ready (HostPath::kBehind). False, and nothing changes, until a path thread
// has that processor.
bool SetHostBehindPath(pid_t hostId);

}  // namespace platform
