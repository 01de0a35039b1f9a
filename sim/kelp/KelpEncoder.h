// The board simulator's KELP output: the board's binary PVT, STA and DAT
// messages, each a message 4095 frame inside a length-prefixed KELP frame.
//
// KELP frame: "$PQRVR," + the 3-letter name + ",", the body length (16 bits,
// big-endian), the body, the 16-bit sum of the body's big-endian words, CR LF
// (17 bytes more than the body). The body is a whole RTCM 3 frame of message
// 4095 (preamble, length, payload, CRC-24Q):
//   PVT  sub-type 3, the block list (position, velocity, clock, DOPs, the
//        board's week and leap seconds, the satellite views);
//   STA  sub-type 13 kind 2, the differential status of one correction stream;
//   DAT  sub-type 6, navigation sub-frames, pages and data blocks.
// The message 4095 writers take the same records that the service's decoder
// fills, in the same layouts, so that a frame written here decodes to the
// record it was written from.
//
// Every encoder writes into the caller's buffer and returns the length
// written, or 0 when the buffer is too small or the record cannot be carried
// (a count beyond its field, a block longer than 255 bytes). Values beyond a
// field's range are carried as the nearest value the field holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "corrections/Msg4095Record.h"
#include "sim/scenario/Scenario.h"

namespace sim::kelp {

// Room for the largest KELP frame: a 1023-byte payload in its RTCM 3 frame.
inline constexpr size_t kMaxKelpFrame = 17 + 6 + 1023;

// ---- message 4095 frames from records ------------------------------------------
// Sub-type 3 (version 0 to 2): header and the blocks of types 1 to 8, 13, 14
// and 15 (sub-kind 1); other block types go as their code and blockLength - 2
// zero bytes.
size_t EncodeBlockList(const CGNSSMsg4095Record& record, uint8_t* out, size_t capacity);
// Sub-type 13, kinds 1 and 2.
size_t EncodeFixedRecord(const CGNSSMsg4095Record& record, uint8_t* out, size_t capacity);
// Sub-type 6, kinds 1 to 4, 9, 10 and 11.
size_t EncodeNavigationFrame(const CGNSSMsg4095Record& record, uint8_t* out, size_t capacity);

// Wraps a body into a KELP frame named `name` (three letters).
size_t WrapKelp(const char* name, const uint8_t* body, size_t length, uint8_t* out, size_t capacity);

// ---- the scenario's messages ----------------------------------------------------
// The PVT record of an epoch: time of week in GPS time, the position of the
// epoch's solution (or the station's known position where it failed) with
// PDOP, HDOP and TDOP, the velocity, the receiver clock (offset and drift in
// metres and m/s), the week and leap seconds, and one satellite view per
// system (GPS and GLONASS, signal codes 2 for L1 and 9 or 8 for L2, C/N0 per
// cell (the recording's, or one usual for the elevation where it has none);
// satellites used have status 1, the others 16).
// The position outputs read every field of it: the header's reduction type is
// 1 (the solution is the antenna phase centre); block 1 gives mode 1
// (stand-alone) with a 3-D fix, the GPS and GLONASS used flags, PDOP, HDOP, no
// correction age (1023) and station 0; block 3 the ECEF velocity; block 4 the
// clock and TDOP; block 5 a latency of kPvtLatencyMs; block 8 no geoid
// separation (-327.67) and no magnetic variation (-327.68).
inline constexpr uint16_t kPvtLatencyMs = 20;
void BuildPvt(const EpochRecord& epoch, CGNSSMsg4095Record& out);

// One correction stream's status, as the board reports it.
struct DiffStatus {
  struct Entry {
    uint16_t messageId = 0;   // such as 1004
    uint32_t intervalMs = 0;  // between messages
    uint32_t ageMs = 0;       // since the last one
  };
  uint8_t stream = 0;        // 0..2
  uint8_t format = 1;        // 0 RT2, 1 RT3, 2 CMR, 3 DBN, 4 TPZ, 5 KLP
  uint8_t sequence = 0;      // lock-time indicator of the stream, 0..127
  std::vector<Entry> entries;  // at most 63
};

// The status record (sub-type 13, kind 2) at an epoch.
void BuildDiffStatus(const EpochRecord& epoch, const DiffStatus& status, CGNSSMsg4095Record& out);

size_t EncodeKelpPvt(const EpochRecord& epoch, uint8_t* out, size_t capacity);
size_t EncodeKelpSta(const EpochRecord& epoch, const DiffStatus& status, uint8_t* out, size_t capacity);
// A DAT frame of a sub-type 6 record.
size_t EncodeKelpDat(const CGNSSMsg4095Record& record, uint8_t* out, size_t capacity);

}  // namespace sim::kelp
