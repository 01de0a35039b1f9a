// The simulator's transcript: what the board received, with arrival times,
// in a stable text form that tests compare with golden transcripts.
//
// File <root>/run/board-sim.transcript, started empty by each run, one entry a
// line:
//
//   <ms> <kind> <text>\n
//
//   <ms>    whole milliseconds since the simulator started, on the host's
//           monotonic clock (the service's test clock runs in the service's
//           process and may be sped up: compare times bucketed or not at all);
//           never decreasing
//   <kind>  "rx"     a line received (without CR LF), as the board log
//                    writes it: printable ASCII as it is, '\' and other bytes
//                    as \xHH; a line cut at 512 bytes ends with "..."
//           "power"  the board's power changed: text "on" or "off"
//           "said"   the board put its start sentence on the line (text
//                    the sentence, without CR LF), before the line carried
//                    it: a receiver's answer to it comes after
//
// Example:
//   0 power on
//   100 said $PWTLGO
//   312 rx $PQRVQ,RID
//   365 rx $PQRVS,SPD,A,12
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class TranscriptKind : uint8_t { kReceived, kPower, kSaid };

struct TranscriptEntry {
  int64_t ms = 0;
  TranscriptKind kind = TranscriptKind::kReceived;
  std::string text;
};

// The line as the board log and the transcript keep it (no line end).
std::string EscapeLine(std::string_view line);

// One transcript line, with its LF.
std::string TranscriptLine(int64_t ms, TranscriptKind kind, std::string_view text);

// One transcript line (LF optional); nothing when it is not one.
std::optional<TranscriptEntry> ParseTranscriptLine(std::string_view line);

// The received lines of a whole transcript, in order, without their times.
std::vector<std::string> ReceivedLines(std::string_view transcript);

}  // namespace sim
