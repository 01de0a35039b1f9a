// Ring recording on a recording volume.
//
// A ring recording keeps only the last periods of the raw data: the data go
// into "GRing.current" in the volume's folder; once the ring's period (the
// ring-file duration, minutes) has passed, the rotation closes it as
// "GRing.last" (the one before is dropped) and opens a new "GRing.current".
// The same holds for "DRing.*", the D file of a ring. When the ring recording
// ends, and at the next start after a recording that did not end, the ring
// files become one ordinary raw-data file named by the date of the ring's
// last write.
//
// Who does what:
//   - the recording task's epoch tick (MarkRingSwitchDue) sets the volume's
//     switch-due word when the period has passed since the volume's time
//     stamp (taken at the ring's open and at each rotation), measured on the
//     service's monotonic clock: the receiver's time may jump when it is set
//     from the board, the period must not;
//   - the next write to the port sees the word, marks the switch pending and
//     posts the rotation mail to the write thread as an ordinary mail, so
//     that it follows the data queued before it into the old file; the new
//     ring file starts there, and, as every new raw file, begins with the
//     station blocks (record/FileStart.h): the writes taken meanwhile, that
//     one's too, are held behind them;
//   - the write thread rotates (RotateRing) between two mails and asks the
//     Gnssout task for the station blocks of the other ports;
//   - the file thread converts the ring files at the ring's close and on
//     request 106, and answers the ring status "$PQRVR,RFB" (request 107).
//
// A conversion joins ".last" and ".current" byte for byte into a temporary
// file, renamed to the raw-data name only when it is whole; the ring files go
// after that. A conversion cut short (a kill) leaves the ring files to be
// converted again at the next start.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/Status.h"

class CGNSSMassStorage;
class CGNSSStreamIOMassStorage;

// Requests of the file thread (PostControl) and the write thread's mail.
inline constexpr uint32_t kStorageRequestRingConvert = 106;  // no payload
inline constexpr uint32_t kStorageRequestRingStatus = 107;   // CGNSSRingStatusRequest
inline constexpr uint32_t kMailRingRotate = 107;             // write thread, no payload

// The ring file names of a volume's folder.
inline constexpr const char* kRingCurrentName = "GRing.current";
inline constexpr const char* kRingBases[] = {"GRing", "DRing"};

// Year and day of the year (1..366, UTC) of the last write of the ring set
// `base` (a path without suffix): its ".current", else its ".last"; false
// when neither is there. A ring set's raw-data file is named by it.
bool RingSetDate(const std::string& base, int* year, int* dayOfYear);

// Request 107: the ring state letter and duration to report, and the letter
// of the asking port, which the answer goes to (12 bytes).
struct CGNSSRingStatusRequest {
  uint32_t letter = 'N';
  uint32_t duration = 0;
  uint32_t port = 0;
};
static_assert(sizeof(CGNSSRingStatusRequest) == 12);

// The ring flags of a transport: set and cleared by its file thread (open,
// close) and its write thread (rotation); read by writers.
struct CGNSSRingState {
  std::atomic<bool> active{false};   // a ring is being recorded
  std::atomic<bool> pending{false};  // a rotation mail is on its way
  std::atomic<uint32_t> rotations{0};
};

// The "$PQRVR,RFB" text (without checksum): with the sum of the ring
// ".current" and ".last" files in KiB when the volume is mounted and holds a
// "*.current" file, else the letter and the number alone.
void FormatRingStatus(const CGNSSMassStorage& volume, char letter, uint32_t number, std::string* text);

// The recording task's epoch tick while a raw file is open on `io`: sets the
// volume's switch-due word when the transport records a ring and the ring's
// duration (minutes) has passed since the volume's time stamp.
void MarkRingSwitchDue(CGNSSStreamIOMassStorage* io, uint32_t durationMinutes);
