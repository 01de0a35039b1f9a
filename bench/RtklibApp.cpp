// The functions RTKLIB's library expects its application to provide: progress
// messages and the time span of a conversion, not needed by the benchmarks.
#include "bench/Rtklib.h"

extern "C" {
int showmsg(char*, ...) { return 0; }
void settspan(RtklibTime, RtklibTime) {}
void settime(RtklibTime) {}
}
