// The output period rule and the port state of the output overviews.
#include "commands/OutputSettings.h"

#include <cmath>
#include <cstdint>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "record/MassStorage.h"
#include "record/StorageManager.h"

bool OutputPeriodAccepted(double p) {
  if (!std::isfinite(p)) return false;
  if (p < 0.1) return p == 0.05 && cfg::Get(cfg::pop_info::pop) == 20;
  if (std::trunc(p) < 1.0) return static_cast<uint32_t>(p * 100.0) % 10 == 0;
  return std::trunc(p) < 1000.0 && p == std::trunc(p);
}

bool UsbMediumPresent() { return GetMassStorage(kVolumeUsb) != nullptr && GetUsbManager()->IsPresent(); }

bool SdCardMediumPresent() { return GetMassStorage(kVolumeSdCard) != nullptr && GetSdCardManager()->IsPresent(); }

int OutputPortState(const char* letter) {
  const char c = letter[0];
  if (c == '\0') return 0;
  if (letter[1] != '\0') {  // I1..I9
    return cfg::Is(cfg::data_streaming::enable, "ON", static_cast<uint32_t>(letter[1] - '1')) ? 1 : 0;
  }
  switch (c) {
    case 'M': return 1;
    case 'U': return UsbMediumPresent() ? 1 : 0;
    case 'S': return SdCardMediumPresent() ? 1 : 0;
    case 'R': return cfg::Get(cfg::ses_par::use) != 'N' ? 1 : 0;
    case 'O':
    case 'P':
    case 'Q': return 0;
    case 'C': {
      const CGNSSStream* stream = GetStreamByPort('C');
      return stream != nullptr && stream->IsOpen() ? 1 : 0;
    }
    default:
      if (c >= 'A' && c <= 'K') return cfg::Get(cfg::config_port::code_baud_rate, static_cast<uint32_t>(c - 'A'));
      return 0;
  }
}

bool IsAnyKelpDifferentialOutputOn() {
  constexpr uint32_t kKelpInstance = 4;
  for (uint32_t e = 0; e < cfg::outputDIFMsg::enable.elements; ++e) {
    if (cfg::Is(cfg::outputDIFMsg::enable, "ON", kKelpInstance, e)) return true;
  }
  return false;
}
