// The RINEX observation and navigation readers on arbitrary text: the first
// byte picks the reader. A read either succeeds within the limits or names a
// line and a reason; it never reads past the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sim/scenario/Rinex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  sim::RinexResult r;
  if ((data[0] & 1) == 0) {
    sim::RinexObservationFile obs;
    r = sim::ReadRinexObservations(text, obs);
    if (r.ok) {
      for (const sim::ObservationEpoch& e : obs.epochs) {
        if (e.satellites.size() > static_cast<std::size_t>(sim::kMaxRinexEpochSatellites)) {
          std::abort();
        }
      }
    }
  } else {
    sim::RinexNavigationFile nav;
    r = sim::ReadRinexNavigation(text, nav);
  }
  if (!r.ok && r.message.empty()) {
    std::abort();
  }
  return 0;
}
