// The GPS almanac as NMEA 0183 ALM sentences, the way the simulated board
// answers "$PQRVQ,ALM": one "$GPALM" sentence per satellite, numbered 1..n
// of n, each with its checksum and CR LF.
//
// Fields after the two counts: satellite (2 decimal digits), GPS week
// (decimal), health (2 hex digits), then in hexadecimal with the GPS almanac
// scale factors: eccentricity (4 digits, 2^-21), reference time (2, 2^12 s),
// inclination offset from 0.3 semicircles (4, 2^-19 semicircles), rate of
// right ascension (4, 2^-38 semicircles/s), square root of the semi-major
// axis (6, 2^-11 m^0.5), argument of perigee, longitude of the ascending
// node and mean anomaly (6 each, 2^-23 semicircles), af0 (3, 2^-20 s) and
// af1 (3, 2^-38 s/s). A value is rounded as |value| / scale + 0.5, then
// truncated; a negative one is the two's complement cut to the field's digits.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "sim/replay/BoardFormat.h"

namespace sim {

// The hexadecimal field of a value: `digits` digits of value / lsb.
std::string AlmanacHex(double value, double lsb, int digits);

// The whole series, in the order given.
std::string GpsAlmanacSeries(std::span<const SalSentence> almanac);

}  // namespace sim
