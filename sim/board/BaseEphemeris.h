// The simulated base's broadcast ephemeris messages: RTCM 3 message 1019 of a
// GPS ephemeris and 1020 of a GLONASS one, written with the base's own field
// writer from the scenario's navigation records.
//
// 1019: the week modulo 1024, the URA index of the accuracy in metres, angles
// in semicircles, toc and toe in units of 16 s; the fit interval flag is 1 for
// an interval above 4 hours.
// 1020: the frequency channel + 7; tk from the frame time and tb from toe,
// both in Moscow time (UTC + 3 h), tb in units of 900 s; position, velocity
// and acceleration in km, km/s and km/s^2 as sign-magnitude fields; tau_n is
// the clock bias (the negative of the file's -tau_n); Bn's first bit is the
// health; M is 1 (GLONASS-M), with N4 and NT the four-year interval and the
// day in it of tb's Moscow date; almanac, tau_c and tau_GPS fields are 0.
#pragma once

#include <string>

#include "sim/scenario/Ephemeris.h"

namespace sim {

// Appends one frame; false (nothing appended) when a field cannot hold it.
bool EncodeGpsEphemeris(const GpsEphemeris& eph, std::string& out);
bool EncodeGlonassEphemeris(const GlonassEphemeris& eph, std::string& out);

}  // namespace sim
