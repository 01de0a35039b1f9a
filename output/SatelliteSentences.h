// The satellite and accuracy sentences (GSA, GSV, GST, GRS) and the error
// ellipse of the accuracy words.
#pragma once

#include <cstdint>
#include <memory>

#include "output/OutputMessage.h"

// The object of one of the satellite sentence kinds, or null for another kind.
std::unique_ptr<COutputMessage> CreateSatelliteSentence(uint32_t kind);

// The standard deviations (m) of the site's accuracy words, each 1048.575
// (as the float) when missing, and the error ellipse: semi-axes (m) and the
// orientation of the major axis (degrees from north towards east, 0 to 180),
// 0 when not computed; rms 0 without the up deviation or a PDOP.
struct CErrorEllipse {
  double sigmaN = 1048.574951171875, sigmaE = 1048.574951171875, sigmaU = 1048.574951171875;
  double rms = 0.0, major = 0.0, minor = 0.0, orientation = 0.0;
};
CErrorEllipse ComputeErrorEllipse(const float accuracy[7], float pdop);
