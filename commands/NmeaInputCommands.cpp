// Received standard NMEA sentences: "$GPALM" goes to the "Pvt out" task,
// which relays it to the ports that asked for the almanac.
#include <cstdio>
#include <cstring>

#include "IO/src/Stream.h"
#include "commands/ReceiverCommands.h"
#include "output/PvtOutTask.h"
#include "runtime/MailBox.h"

namespace {

// The payload of the "Pvt out" mailbox: a longer text is refused, not cut.
constexpr size_t kAlmanacTextMax = 220;

CommandStatus OnNmeaALM(CGNSSPortStream& port, CommandRecord& record) {
  char text[kAlmanacTextMax];
  size_t used = 0;
  const auto append = [&text, &used](const char* piece) {
    const size_t n = std::strlen(piece);
    if (used + n >= sizeof text) return false;
    std::memcpy(text + used, piece, n);
    used += n;
    text[used] = '\0';
    return true;
  };
  bool fits = append("$") && append(record.talker) && append(record.keyword);
  for (uint32_t i = 0; i < record.fieldCount && fits; ++i) {
    // An empty field is a null pointer of the record.
    fits = append(",") && append(record.fields[i] != nullptr ? record.fields[i] : "");
  }
  uint8_t sum = 0;
  for (size_t i = 1; i < used; ++i) sum ^= static_cast<uint8_t>(text[i]);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  if (!fits || !append(tail)) return CGNSSStatusRefused;
  if (cMailBox* box = GetMailBox(kPvtOutMailBox); box != nullptr) {
    (void)SendMail(box, kPvtOutAlmanac, port.Letter(), static_cast<uint32_t>(used + 1), text);
  }
  return CGNSSStatusOk;
}

}  // namespace

void RegisterNmeaInputCommands() { RegisterCommandHandler(kCommandClassNmea, "ALM", OnNmeaALM); }
