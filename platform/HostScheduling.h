// The host's time slice of a thread in the normal scheduling class
// (sched_setattr(2) and sched_getattr(2)), which the task priorities map onto.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace platform {

// Asks the host to run thread `hostId` (0: the calling thread) in the normal
// class with a slice of `sliceNs` (0: the host's default), keeping its nice
// value. False when the host refuses (an old kernel, a sandbox); the thread's
// scheduling is then unchanged.
bool SetHostSlice(pid_t hostId, uint64_t sliceNs);

// The calling thread's slice in the normal class; 0 for the host's default,
// another class, or a host that does not report it.
uint64_t HostSliceNs();

}  // namespace platform
