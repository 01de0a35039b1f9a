// Parses arbitrary bytes as an external position line and checks the
// record: texts terminated within their fields, a refused line keeps the
// position, an accepted one leaves a valid position with finite angles.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "output/ExternalPosition.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CExternalPosition record;
  const double keptX = record.position.Wgs84().position.X();
  const bool keptValid = record.position.Wgs84().position.Valid();
  const uint32_t status = ParseExternalPositionSentence(record, data, size);
  Check(status == 0 || status == kExternalPositionRefused);
  Check(std::memchr(record.headerText, 0, sizeof record.headerText) != nullptr);
  Check(std::memchr(record.keywordText, 0, sizeof record.keywordText) != nullptr);
  Check(record.type == CExternalPosition::kType);
  const CGNSSPosition& p = record.position.Wgs84().position;
  if (status != 0) {
    Check(p.Valid() == keptValid);
    Check(p.X() == keptX || (std::isnan(keptX) && std::isnan(p.X())));
  } else {
    Check(p.Valid() && std::isfinite(record.latitude) && std::isfinite(record.longitude));
  }
  double v1, v2, v3, azimuth, distance;
  GetExternalPositionFields(record, v1, v2, v3, azimuth, distance);
  return 0;
}
