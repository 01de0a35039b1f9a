// RTKLIB's library (libRTKLib.so of Debian's librtklib-dev) ships without its
// header: the functions the benchmarks use, with the signatures of RTKLIB
// 2.4.3's manual, and the functions the library expects its application to
// provide. rtcm_t is only ever handled by address, in a block larger than the
// library's own structure. Include it in one source file of a benchmark.
#pragma once

#include <cstddef>
#include <ctime>

extern "C" {
struct RtklibTime {  // gtime_t
  time_t time;
  double sec;
};
int init_rtcm(void* rtcm);
void free_rtcm(void* rtcm);
int input_rtcm3(void* rtcm, unsigned char data);
unsigned int rtk_crc24q(const unsigned char* buff, int len);

// Progress messages and the time span of a conversion, not needed here.
int showmsg(char*, ...) { return 0; }
void settspan(RtklibTime, RtklibTime) {}
void settime(RtklibTime) {}
}

// RTKLIB 2.4.3's rtcm_t is about 1 MB (all systems, three frequencies).
inline constexpr std::size_t kRtklibBlockSize = 8u << 20;
