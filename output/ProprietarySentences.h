// The proprietary status, attitude, binary position, satellite, vector and
// differential sentences (A2D, WTI, OBI, ATT, PBN, SAT, SGP, SGL, SGA, VEC,
// DPO, CRT, DCR, RRE, DDS).
#pragma once

#include <cstdint>
#include <memory>

#include "output/OutputMessage.h"

// The object of one of these kinds, or null for another kind.
std::unique_ptr<COutputMessage> CreateProprietarySentence(uint32_t kind);

// A vector (ECEF dX, dY, dZ) turned into north, east and up at a latitude
// and longitude (radians).
void LocalVector(double lat, double lon, const double d[3], double neu[3]);

// The PBN block of an epoch (big-endian, with its word sum and CR LF); the
// position is that of `reduction`, 0 when the site's position is not valid.
inline constexpr uint32_t kPbnBlockBytes = 58;
void PbnBlock(const COutputEpoch& epoch, uint32_t reduction, uint8_t block[kPbnBlockBytes]);
