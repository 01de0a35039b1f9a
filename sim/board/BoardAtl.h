// The simulated board's internal logging (ATL): "$ATL," blocks at a period.
//
// Commands (the board's port is "A"; a script "atl.ini" that the receiver
// sends line by line reaches the board the same way):
//   $PQRVS,ATL,<field>,<period s>[,SCN,<n>][,...]  blocks every period; the
//                                  field after ATL is the port letter or
//                                  "ON"; without a period, every 1 s
//   $PQRVS,ATL,OFF  (or any ATL sentence with an "OFF" field)  no more blocks
// Any other field after ATL is taken as it comes. A period outside
// (0, 3600] s is refused (NAK).
//
// A block: "$ATL,", the body length L (u16, big-endian), the body, the 16-bit
// sum of the body's bytes (u16, big-endian), CR LF; L + 11 bytes in all. The
// body is the simulator's own: a running counter (u32, big-endian; 0 for the
// first block after each start), the time of week in ms of the block (u32,
// big-endian), the scenario number (u8), then filler bytes 0x00, 0x01, ...
// up to kAtlBodySize. A reader that sees the counters jump has lost blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/board/BoardResponder.h"

namespace sim {

inline constexpr std::size_t kAtlBodySize = 48;
inline constexpr std::size_t kAtlOverhead = 11;  // "$ATL,", length, sum, CR LF

// What an ATL sentence asks for.
struct AtlCommand {
  bool on = false;
  double period = 1.0;  // s
  uint32_t scenario = 0;
};

// Reads "$PQRVS,ATL,..." (checksum and line end, when present, ignored):
// kApplied with `command` filled, kRefused for a malformed ATL sentence,
// kNotOutput for any other sentence.
OutputCommand ParseAtlCommand(std::string_view sentence, AtlCommand& command);

// Appends one block with this counter, time of week (ms) and scenario.
void AppendAtlBlock(uint32_t counter, uint32_t towMs, uint8_t scenario, std::string& out);

class BoardAtl {
 public:
  OutputCommand Command(std::string_view sentence);
  void Reset();
  bool On() const { return on_; }
  double Period() const { return period_; }
  // Appends the blocks due at the epoch time `epochSeconds` (seconds since
  // the GPS epoch): one per period slot, none twice for one slot.
  void Produce(double epochSeconds, std::string& out);

 private:
  bool on_ = false;
  double period_ = 1.0;
  uint8_t scenario_ = 0;
  uint32_t counter_ = 0;
  int64_t lastSlot_ = INT64_MIN;
};

}  // namespace sim
