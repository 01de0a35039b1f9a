// The output period rule and the port state of the output overviews.
#include "commands/OutputSettings.h"

#include <cmath>
#include <cstdio>
#include <cstdint>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "record/MassStorage.h"
#include "record/StorageManager.h"

bool OutputPeriodAccepted(double p) {
  // NaN and infinities are refused.
  if (!std::isfinite(p)) return false;
  // Below 0.1, only 0.05 is accepted, and only while the pop item is 20.
  if (p < 0.1) return p == 0.05 && cfg::Get(cfg::pop_info::pop) == 20;
  // From 0.1 to under 1, p*100 is truncated and must be a multiple of 10: 0.5 gives 50 and passes,
  // 0.25 gives 25 and fails.
  if (std::trunc(p) < 1.0) return static_cast<uint32_t>(p * 100.0) % 10 == 0;
  // From 1 up, only whole numbers below 1000 are accepted: 2 passes, 1.5 and 1000 fail.
  return std::trunc(p) < 1000.0 && p == std::trunc(p);
}

bool UsbMediumPresent() { return GetMassStorage(kVolumeUsb) != nullptr && GetUsbManager()->IsPresent(); }

bool SdCardMediumPresent() { return GetMassStorage(kVolumeSdCard) != nullptr && GetSdCardManager()->IsPresent(); }

int OutputPortState(const char* letter) {
  const char c = letter[0];
  if (c == '\0') return 0;
  // A second character marks a client: the digit picks the data streaming row, so "I1" reads row
  // 0.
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
      // The other letters A..K answer their stored baud code, so the state can be more than 0 or
      // 1.
      if (c >= 'A' && c <= 'K') return cfg::Get(cfg::config_port::code_baud_rate, static_cast<uint32_t>(c - 'A'));
      return 0;
  }
}

bool IsAnyOutputOn(uint32_t family) {
  constexpr uint32_t kOutputPortElements = 12;
  constexpr uint32_t kStreams = 9;
  // Elements 0..11 are port slots and count whenever enabled. The 9 elements after them are stream
  // clients and count only while their data streaming switch is also ON.
  for (uint32_t e = 0; e < kOutputPortElements; ++e) {
    if (cfg::Is(cfg::outputDIFMsg::enable, "ON", family, e)) return true;
  }
  for (uint32_t i = 0; i < kStreams; ++i) {
    if (cfg::Is(cfg::outputDIFMsg::enable, "ON", family, kOutputPortElements + i) &&
        cfg::Is(cfg::data_streaming::enable, "ON", i)) {
      return true;
    }
  }
  return false;
}

bool IsAnyKelpDifferentialOutputOn() {
  constexpr uint32_t kKelpFamily = 4;
  return IsAnyOutputOn(kKelpFamily);
}

namespace {

// The BAUD column of a listing line: client slots (above 10) show their data
// streaming switch; R shows whether its session port can record now.
int BaudColumn(char letter, uint32_t slot) {
  constexpr uint32_t kSlotOfR = 10;
  // Client slots map to streaming rows from 0: slot 11 reads row 0.
  if (slot > kSlotOfR) return cfg::Is(cfg::data_streaming::enable, "ON", slot - 11) ? 1 : 0;
  if (letter == 'R') {
    constexpr uint8_t kUsbMemory = 2;
    // R shows 1 when its stream exists and its session memory is not USB (2) or a USB medium is
    // present.
    return GetStreamByPort('R') != nullptr && (cfg::Get(cfg::ses_par::memory) != kUsbMemory || UsbMediumPresent())
               ? 1
               : 0;
  }
  const char text[2] = {letter, '\0'};
  return OutputPortState(text);
}

}  // namespace

// A line is a prefix, then one 4-character ON/OFF column per row in [firstRow, rowEnd), then the
// BAUD column and CRLF. Lines for clients '1'..'9' are written only on model 2.
void AppendListingLine(std::string& block, const cfg::Key<cfg::Text>& enable, uint32_t firstRow, uint32_t rowEnd,
                       uint32_t slot, char letter, uint32_t model) {
  char line[32];
  int n = 0;
  if (letter == 'M' || letter == 'S' || letter == 'U' || letter == 'R') {
    n = std::snprintf(line, sizeof line, "MEM%c: ", letter);
  } else if (letter >= '1' && letter <= '9') {
    if (model != 2) return;
    n = std::snprintf(line, sizeof line, "I%c:   ", letter);
  } else {
    n = std::snprintf(line, sizeof line, "PRT%c: ", letter);
  }
  // The length snprintf returns is used, so only the prefix itself is appended.
  block.append(line, static_cast<size_t>(n));
  for (uint32_t row = firstRow; row < rowEnd; ++row) block += cfg::Is(enable, "ON", row, slot) ? "ON  " : "OFF ";
  block += std::to_string(BaudColumn(letter, slot));
  block += "\r\n";
}

uint32_t OutputSlotOfLetter(const char* letter, uint32_t model, std::span<const OutputSlotLetter> letters,
                            uint32_t otherModels, uint32_t noSlot) {
  if (letter == nullptr || letter[0] == '\0') return noSlot;
  const uint32_t modelBit = model >= 1 && model <= 3 ? 1u << model : otherModels;
  if (letter[1] == '\0') {
    for (uint32_t slot = 0; slot < letters.size(); ++slot) {
      if (letters[slot].letter != letter[0]) continue;
      return (letters[slot].models & modelBit) != 0 ? slot : noSlot;
    }
    return noSlot;
  }
  if (letter[0] == 'I' && letter[1] >= '1' && letter[1] <= '9' && letter[2] == '\0' && model == 2) {
    return 10 + static_cast<uint32_t>(letter[1] - '0');
  }
  return noSlot;
}
