// RTKLIB's library (libRTKLib.so of Debian's librtklib-dev) for the
// benchmarks that run beside it. The library ships without its header: the
// functions used, with the signatures of RTKLIB 2.4.3's manual. rtcm_t is
// only ever handled by address, in a block larger than the library's own
// structure (about 1 MB: all systems, three frequencies).
//
// RtklibApp.cpp defines the functions the library expects its application
// to provide.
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
int input_rtcm2(void* rtcm, unsigned char data);
unsigned int rtk_crc24q(const unsigned char* buff, int len);
}

inline constexpr size_t kRtklibBlockSize = 8u << 20;
