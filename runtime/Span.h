// Output spans, for measuring the service's own share of a block's way: the
// time from the board port's read-task wake to the write of the block on a
// port's device (the line, or the raw file).
//
// The board port's read task stamps each wake as its thread's origin. Every
// mail posted while an origin is current carries it beside the record, and
// the task that takes the mail makes it its own origin, so the stamp follows
// a block through the mailboxes and tasks it passes. A port's write records
// the span since its thread's origin.
//
// Off unless switched on at start (tq5 --spans FILE): then a fixed table of
// the latest spans of each port letter is kept (no allocation on the way)
// and written out at the end. Off, a wake stamps nothing and a write records
// nothing.
#pragma once

#include <cstdint>
#include <span>

namespace runtime {

// Nanoseconds of the host's monotonic clock.
int64_t SpanClockNs();

// The calling thread's origin (0: none), and its change.
int64_t SpanOrigin();
void SetSpanOrigin(int64_t originNs);

bool SpansOn();
// Switches spans on (the table is made once); for the start of the program.
void EnableSpans();
// Stamps now as the calling thread's origin, when spans are on.
void StampSpanOrigin();
// Records the span from the calling thread's origin to now for port
// `letter` ('A'..'Z'), when spans are on and an origin is current.
void RecordSpan(uint8_t letter);
// The same, to `endNs` (SpanClockNs) instead of now.
void RecordSpanTo(uint8_t letter, int64_t endNs);
// For a write of several mails: the span of each of their `origins` to
// `endNs` (the calling thread's origin when there are none). The thread's
// origin is the last one's afterwards.
void RecordSpansTo(uint8_t letter, std::span<const int64_t> origins, int64_t endNs);

// Writes the recorded spans to `path`, a line each: the port letter and the
// span in nanoseconds ("A 41250"), oldest first per port. False when spans
// are off or the file cannot be written.
bool WriteSpans(const char* path);

}  // namespace runtime
